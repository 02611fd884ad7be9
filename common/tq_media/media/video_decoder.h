// The decoder interfaces every compressed picture passes through.
//
// A CVideoDecoder turns one compressed unit (a JPEG picture, an H.264 or
// H.265 access unit or NAL unit) into an RGB buffer (GetMode() 0,
// DecodePacket) or a planar YUV frame (GetMode() 1, Decode). Decode fills a
// YUVFrame (the decoded-frame record, yuv.h) that points into memory the
// decoder owns: the pointers stay valid until the decoder's next call, so a
// receiver copies the planes at once (CRenderObject::SetFrame does).
//
// A surf that shows pictures implements CRenderObjectOwner, so that a
// decoder can fetch (or have the owner make) the YUV render object it
// writes into; CVideoDecoderSink takes a described frame into its holder's
// render object.
//
// Threads: decoding is synchronous on the calling thread (a camera view's
// playback thread, the thread that delivers a controller or relayed-stream
// message, a media decode thread); a decoder is used by one thread at a
// time and never touches GL. OnDraw runs on the main thread: the owner
// keeps it from overlapping a replacement of the decoder (the image surf
// does both under the root's render lock).
#pragma once

#include "tq_graphics/opengl/yuv.h"

#include <cstddef>
#include <cstdint>

class CRGBBuf;
class CRenderObject;
class CRenderObjectOwner;
class CVideoDecoderSink;

// Result codes of CVideoDecoder::Decode.
enum : int {
    kDecodeNone = 0,          // no picture (an error, or data taken without output)
    kDecodeBusy = 1,          // no picture yet, the decoder is still busy
    kDecodeFrame = 2,         // the frame record describes a picture
    kDecodeWritten = 3,       // the picture is already in the owner's render object
    kDecodeSizeChanged = 4,   // the stream's picture size changed: make a new decoder
    kDecodeUnusable = 5,      // the decoder can no longer be used
    kDecodeFailedForGood = 6, // the decoder failed for good
};

// Output kinds (GetMode).
enum : int {
    kDecoderModeRGB = 0,
    kDecoderModeYUV = 1,
};

class CVideoDecoder {
public:
    CVideoDecoder() = default;
    virtual ~CVideoDecoder() = default;
    CVideoDecoder(const CVideoDecoder&) = delete;
    CVideoDecoder& operator=(const CVideoDecoder&) = delete;

    // Called just before the owner deletes the decoder, with the source
    // code the owner received its data with. No decoder here needs it.
    virtual void Shutdown(int source) {}
    // True for a decoder that uses decoding hardware; none here does.
    virtual bool IsAccelerated() { return false; }
    // One compressed picture as a new RGB buffer owned by the caller, or
    // null. A target of 0 x 0 means the natural size; a decoder may scale
    // down towards the target.
    virtual CRGBBuf* DecodePacket(const uint8_t* data, size_t length, int targetWidth, int targetHeight)
    {
        return nullptr;
    }
    // One compressed unit into the zeroed frame record (a result code).
    // flag and source are the caller's (read by no decoder here); owner is
    // the caller's render-object owner or null.
    virtual int Decode(const uint8_t* data, size_t length, YUVFrame* frame, int flag, CRenderObjectOwner* owner,
                       int source)
    {
        return kDecodeNone;
    }
    // The image surf's flush request; nothing to do in the base.
    virtual void Flush() {}
    // Two queries no caller reads; the JPEG decoder answers 0 and 1.
    virtual int QueryA() { return 0; }
    virtual int QueryB() { return 0; }
    // Main thread, at the start of every draw of the owner's content.
    virtual void OnDraw() {}
    virtual int GetMode() { return m_mode; }

    CVideoDecoderSink* GetSink() const { return m_sink; }
    void SetSink(CVideoDecoderSink* sink) { m_sink = sink; }

protected:
    int m_mode = kDecoderModeYUV;
    CVideoDecoderSink* m_sink = nullptr; // not owned; the surfs here never set it
};

// A surf that owns the render object its decoders write into.
class CRenderObjectOwner {
public:
    virtual ~CRenderObjectOwner() = default;

    // The current render object or null (no reference added).
    virtual CRenderObject* GetRenderObject() = 0;
    // Gives an object up for release on the main thread; when it is the
    // current one, the owner forgets it first.
    virtual void ReleaseRenderObject(CRenderObject* object) = 0;
    // Replaces the pointer without releasing the old one.
    virtual void SetRenderObject(CRenderObject* object) = 0;
    // Gives up the current object as ReleaseRenderObject does and makes a
    // new YUV one, which becomes the current one.
    virtual CRenderObject* AllocRenderObjectYUV() = 0;
    // 3 for a camera view or an image surf with a relayed stream, else 2.
    virtual int GetOwnerKind() = 0;
};

// Takes a described frame into the receiver's render object.
class CVideoDecoderSink {
public:
    virtual ~CVideoDecoderSink() = default;
    virtual void OnFrame(const YUVFrame* frame) = 0;
};
