// CSurfImageLocal: the widget that shows pictures and video the controller
// pushes (surf types 3 and 43).
//
// Still pictures arrive in chunks (20140, and 20165 which also stores the
// finished picture in the resource cache under a key); encoded frames
// (GIF, JPEG, PNG, H.264, H.265) and vector drawings arrive as per-surf
// data items (20125), whose low 16 flag bits name the encoder mode and
// whose flags 0x80000 (the data is a cache key) and 0x100000 (store the
// data under the key that follows) reach the resource cache. Type 43 reads
// a relayed-stream description in its record (below). Metadata items
// (mode 18) carry labelled boxes drawn over the picture.
//
// The surf decodes on the thread that delivers the data, keeps one render
// object (an RGB one for GIF, PNG and RGB-mode JPEG, a YUV one for the
// rest) and draws it on the main thread with the layout's view rectangle
// (a zoom window in per mille of the picture), aspect fit (style 0x20000),
// a fill amount that grows the fitted picture towards the rectangle, and a
// rotation code from the style. It reports the picture size (20221, once
// per change) for H.264 pictures always and for JPEG pictures when the
// style has 0x800000, and shows an information text in a child text surf
// (type 38) when the controller makes one.
//
// Chunked pictures: offset and length are checked in 64 bits against the
// announced total, which is capped at kImageLocalMaxImageBytes; a chunk
// that does not fit is ignored and the assembly goes on. A new total
// restarts the assembly.
//
// Frame-rate limit (property 0x10000000): a decoded video picture that
// comes sooner than 1000 / limit ms after the last one shown is decoded
// (the decoder needs it as a reference) but not shown; the delivering
// thread never sleeps, since it may hold the render lock that the main
// thread draws under.
//
// Type 43 opens its own relayed stream from the description in its record
// and handles the records it carries on the stream's thread: 20120 (a
// property), 20125 (a data item for this surf; the style gains 0x800000)
// and 20135 (handed to the shell's dispatcher). The stream's receiver is a
// small link object, not the surf: a delivery takes the render lock, and
// the surf is deleted under it, so the surf only cuts the link (under the
// render lock) and closes the stream; detaching and releasing it, which
// waits for a delivery in progress and for the stream's thread, happens on
// a release thread of its own, never on a thread holding the render lock.
//
// Video target: an ancestor may offer one at construction (a floor plan's
// video map, through its overlay); the surf names itself to it, and names
// none when it goes. The map then draws the surf's picture over its own
// mesh through the video source operations, on the main thread.
//
// Threads: data handling (chunks, data items, SetImage) runs under the
// root's render lock, which the controller's data dispatch already holds
// and the other paths take here; so replacing a decoder, the render object
// or the vector drawing never overlaps the main thread's draw. The decoded
// pixels reach the main thread through the render object's own copy and
// the upload-pending flag.
#pragma once

#include "tq_cfgdata/planlayout.h"
#include "tq_media/media/video_decoder.h"
#include "tq_surf/surf.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CGraphicEncoder;
class CH264Decoder;
class CImageLocalStreamLink;
class CTURNStream;
class CSurfText;
class CTurboJPEGDecoder;
class CVideoMetaData;
class CTQMSG;

// Largest chunked picture (the controller's pictures are far smaller).
constexpr uint32_t kImageLocalMaxImageBytes = 64u << 20;
// JPEG data below this size is not a picture the controller sends.
constexpr size_t kImageLocalMinJpegBytes = 1024;
// Entries of the information text's statistics ring.
constexpr int kImageLocalStatsEntries = 75;
// The size report.
constexpr uint16_t kMsgVideoSize = 20221;

// Style bits of the image and video surf.
enum : uint32_t {
    kImageLocalTargetWidth = 0x10000,    // with 0x20000: RGB JPEG decoded towards the drawn size
    kImageLocalAspectFit = 0x20000,      // the picture keeps its aspect ratio
    kImageLocalYUVJpeg = 0x800000,       // JPEG as YUV planes; JPEG sizes reported (set by relayed data)
    kImageLocalRotate180 = 0x1000000,    // rotation code 2
    kImageLocalSoftwareOnly = 0x2000000, // property 0x2000000
    kImageLocalPanelAlpha = 0x8000000,   // sets the panels' alpha (g_PanelAlpha) as it draws
    kImageLocalRotate90 = 0x40000000,    // rotation code 3
    kImageLocalRotate270 = 0x80000000u,  // rotation code 4
};

// State bit: SetImage is ignored while it is set (property 0x200000).
constexpr uint32_t kImageLocalStateNoSetImage = 0x8000;

// Properties of the image and video surf (SetProperty); the others go on to
// the base.
enum : int {
    kImageLocalPropFill = 0x40000,            // fill amount 0-1000, animated
    kImageLocalPropNoSetImage = 0x200000,     // sets or clears kImageLocalStateNoSetImage
    kImageLocalPropSoftwareOnly = 0x2000000,  // sets or clears kImageLocalSoftwareOnly
    kImageLocalPropMaxFrameRate = 0x10000000, // frames per second, 0-1000
};

// Encoder modes: the low 16 bits of a data item's flags.
enum : int {
    kModeGIF = 1,
    kModeJPEG = 2,
    kModePNG = 5,
    kModeDrawing = 7,
    kModeJPEGRotated = 8,
    kModeH264 = 9,
    kModeH264Full = 12,
    kModeH264Half = 13,
    kModeH264Quarter = 14,
    kModeH265 = 17,
    kModeMetaData = 18,
    kModeClear = 100,
    kModeFlush = 101,
};

// Data item flags.
constexpr uint32_t kImageDataFromCache = 0x80000;
constexpr uint32_t kImageDataStoreInCache = 0x100000;

// The view rectangle's property kind (SetPropertyRect) and animation kinds.
constexpr int kImageLocalViewRectKind = 1;
constexpr int kAnimImageLocalViewRect = 62;
constexpr int kAnimImageLocalFill = 27;

class CSurfImageLocal : public CSurf, public CRenderObjectOwner, public CVideoDecoderSink, public CPlanVideoSource {
public:
    CSurfImageLocal(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfImageLocal() override;

    // A JPEG picture handed over directly (the render lock is taken here).
    virtual void SetImage(const uint8_t* data, size_t length);

    // ---- CSurf ----
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void OnImageData(CTQMSG* msg) override;
    void OnControllerData(uint32_t flags, CTQMSG* msg) override;
    CSurf* CreateChild(int typeCode, uint32_t id, const CTQRect& rect0, const CTQRect& rect1) override;
    CDXYRect GetRootRect(int layout) override;
    CRenderObject* GetRenderObject() override;
    void ReleaseRenderObject() override;
    // With style 0x8000000 the surf sets the panels' alpha (the button
    // overlays and the panes that show through to it) to its own before it
    // draws, and leaves it so for what is drawn after it.
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    void SetZoom(int scale, int x, int y, int offsetX, int offsetY, int layout) override;
    void SetPropertyRect(int kind, int layout, const CTQRect& rect, uint32_t ms) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    int GetHeight(int layout, int availableWidth) override;
    CDXYRect GetPropertyRect(int kind, int layout) override;
    void SetRenderSink(CRenderDelegate* target) override;

    // ---- CRenderObjectOwner ----
    void ReleaseRenderObject(CRenderObject* object) override;
    void SetRenderObject(CRenderObject* object) override;
    CRenderObject* AllocRenderObjectYUV() override;
    int GetOwnerKind() override { return m_turnStream != nullptr ? 3 : 2; }

    // ---- CVideoDecoderSink ----
    void OnFrame(const YUVFrame* frame) override;

    // ---- CPlanVideoSource (main thread, render lock held) ----
    bool PrepareFrame() override;
    bool DrawPicture(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer,
                     int vertexCount) override;
    void DetachRenderSink() override;

    // A record from the surf's own relayed stream (render lock held).
    void ProcessTURNMessage(CTQMSG* msg);

    // ---- seen by tests ----
    CTURNStream* GetTURNStream() const { return m_turnStream; }
    CRenderDelegate* GetVideoTarget() const { return m_videoTarget; }
    const CVideoMetaData* GetMetaData() const { return m_metaData.get(); }
    int GetEncoderMode() const { return m_encoderMode; }
    int GetRotationCode() const { return m_rotationCode; }
    uint32_t GetPlaceholderId() const { return m_placeholderId; }
    int GetFillAmount() const { return m_fillAmount; }
    int GetMaxFrameRate() const { return m_maxFrameRate; }
    // The visible size of the picture shown (0 x 0 before the first).
    int GetPictureWidth() const { return m_pictureWidth; }
    int GetPictureHeight() const { return m_pictureHeight; }
    bool IsUploadPending() const { return m_uploadPending.load(); }
    CH264Decoder* GetH264Decoder() const { return m_h264.get(); }
    CTurboJPEGDecoder* GetJpegDecoder() const { return m_jpeg.get(); }
    CGraphicEncoder* GetVectorDrawing() const { return m_vectorDrawing.get(); }
    bool HasHeldDrawing() const { return m_heldDrawing != nullptr; }
    // Bytes of the chunked picture being assembled (0: none).
    size_t GetAssemblySize() const { return m_imageBuffer.size(); }
    CSurfText* GetInfoText() const { return m_infoText; }
    // The view rectangle actually used (0, 0, 1000, 1000 for an empty one).
    CDXYRect GetViewRect(int layout) const;
    // What the draw uses: the picture's area inside a layout rectangle of
    // width x height (aspect fit centred, else the whole rectangle) and the
    // scale about its centre from the fill amount (1 without).
    void GetPictureArea(int width, int height, CTQRect* area, float* scale) const;

private:
    // The data handler (render lock held); source 2 from the controller
    // link, 3 from a relayed stream.
    void HandleData(uint32_t flags, CTQMSG* msg, int source);
    // Decodes data by mode; true when a new picture is there.
    bool DecodeByMode(int mode, const uint8_t* data, size_t length, int source);
    void SetEncoderMode(int mode);
    void Clear(int source);
    bool ShowJpeg(const uint8_t* data, size_t length);
    bool ShowVideo(int mode, const uint8_t* data, size_t length, int source);
    bool ShowRGB(CTQDibDC* dib);
    // The RGB render object, made when the current one is missing or not
    // an RGB one.
    CRenderObject* RGBObject();
    void PictureShown(int width, int height);
    void ReportSize(int mode);
    void UpdateInfoText(int mode, int bytes);
    int RotationFromStyle() const;
    void DrawPlaceholder(CSurfDrawState* ds, const float* matrix, int alpha);
    // Cuts the link to the relayed stream and hands the stream to the
    // release thread (render lock held; never waits).
    void DropTURNStream();

    int m_encoderMode = -1;
    uint32_t m_placeholderId = 0;
    std::vector<uint8_t> m_imageBuffer;
    uint32_t m_imageTotal = 0;
    CRenderObject* m_renderObject = nullptr; // one reference
    bool m_renderObjectIsRGB = false;
    std::atomic<bool> m_uploadPending{false};
    int m_rotationCode = 0;
    std::unique_ptr<CH264Decoder> m_h264;
    std::unique_ptr<CTurboJPEGDecoder> m_jpeg;
    std::unique_ptr<CTQMSG> m_heldDrawing;
    std::unique_ptr<CGraphicEncoder> m_vectorDrawing;
    int m_lastJpegWidth = 0;
    int m_lastJpegHeight = 0;
    int m_pictureWidth = 0; // visible size of the picture shown
    int m_pictureHeight = 0;
    int m_viewX = 500;
    int m_viewY = 500;
    int m_fillAmount = 0;
    CSurfText* m_infoText = nullptr; // a child
    struct StatsEntry {
        uint32_t tick;
        uint32_t bytes;
    };
    StatsEntry m_stats[kImageLocalStatsEntries] = {};
    int m_statsIndex = 0;
    int m_reportedWidth = 0;
    int m_reportedHeight = 0;
    int m_maxFrameRate = 0;
    uint32_t m_lastFrameTick = 0;
    bool m_frameShown = false;
    CTQRect m_viewRect[2];
    std::unique_ptr<CVideoMetaData> m_metaData; // made by the first boxes
    CRenderDelegate* m_videoTarget = nullptr;   // not owned; it detaches itself when it goes
    CTURNStream* m_turnStream = nullptr;        // one reference
    std::shared_ptr<CImageLocalStreamLink> m_streamLink;
};

// Tests: waits until every relayed stream given up by a surf has been
// detached and released; false when that took longer than ms.
bool WaitForImageLocalStreamReleases(int ms);
// Tests: records the surfs' relayed streams have begun to deliver.
int CountImageLocalStreamDeliveries();

// Registers types 3 and 43 with the surf factory.
void RegisterSurfImageLocalTypes();
