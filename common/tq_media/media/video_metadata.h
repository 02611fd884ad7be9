// CVideoMetaData: up to 16 labelled boxes drawn over a video picture (the
// analytics a camera or the controller attaches to a stream).
//
// An update carries u32 length (at most 416) and that many bytes: records
// of 26 bytes, each a label (16 bytes, zero-terminated), then value, left,
// right, top and bottom as little-endian i16, the edges in per mille of the
// picture rectangle. The boxes are outlined in red, one line loop each, and
// each label ("label (value)") is a text surf placed at its box's top-left
// corner, 100 x 14, drawn by the boxes only (the labels hang off the root
// surf but are not in the tree).
//
// Threads: Update on the thread that delivers the data, Draw on the main
// thread; the owner serialises them (the image surf does both under the
// render lock). The outline buffer is made and filled on the main thread
// and handed to the GL release queues when the boxes go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/gl.h"

class CClipStack;
class CSurfText;
class CTQMSG;
struct CSurfDrawState;

class CVideoMetaData {
public:
    static constexpr int kMaxBoxes = 16;
    static constexpr int kBoxBytes = 26;
    static constexpr uint32_t kMaxBytes = kMaxBoxes * kBoxBytes;
    static constexpr int kLabelWidth = 100;
    static constexpr int kLabelHeight = 14;
    static constexpr uint32_t kLineColour = 0x0000FF; // red, 0x00BBGGRR

    struct Box {
        char label[17] = {}; // 16 bytes as sent, always terminated here
        int16_t value = 0;
        int16_t left = 0;
        int16_t right = 0;
        int16_t top = 0;
        int16_t bottom = 0;
    };

    CVideoMetaData();
    virtual ~CVideoMetaData();
    CVideoMetaData(const CVideoMetaData&) = delete;
    CVideoMetaData& operator=(const CVideoMetaData&) = delete;

    // Reads u32 length and the bytes from the message; a length past 416 is
    // cut to 416 (the rest of its bytes are read past). False when the
    // message is shorter than it says; the boxes are then unchanged.
    bool Update(CTQMSG* msg);
    void Update(const uint8_t* data, size_t length);

    int GetCount() const { return m_count; }
    const Box& GetBox(int i) const { return m_boxes[size_t(i)]; }
    // "label (value)" of box i.
    std::u16string LabelText(int i) const;

    // The outlines for a width x height rectangle: four lines (8 vertices
    // of x, y, z) per box, the edges' per mille scaled to the rectangle.
    std::vector<float> Outlines(int width, int height) const;

    // Over a width x height rectangle whose corner the matrix maps (main
    // thread).
    void Draw(CClipStack* clip, const float* matrix, CSurfDrawState* ds, int width, int height);

private:
    std::array<Box, kMaxBoxes> m_boxes{};
    int m_count = 0;
    bool m_dirty = false;
    int m_builtWidth = -1;
    int m_builtHeight = -1;
    int m_lineVertices = 0;
    GLuint m_lineBuffer = 0;
    CSurfText* m_labels[kMaxBoxes] = {};
};
