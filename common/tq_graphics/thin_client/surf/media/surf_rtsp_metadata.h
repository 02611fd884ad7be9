// CVideoMetaData: up to 16 labelled boxes the controller draws over a
// camera picture (the detections of a camera's analytics), each a record
// of 26 bytes: label (16 bytes, zero-terminated), value, left, right, top,
// bottom (16-bit little-endian each; the edges in per mille of the picture
// rectangle). Drawn as red outlines with the label "label (value)" at each
// box's left-top corner.
//
// Threads: the main thread (the data message arrives under the render
// lock; the draw). GL names are made at the first draw and handed to the
// GL release queues.
#pragma once

#include <cstddef>
#include <cstdint>

class CClipStack;
class CSurf;
class CSurfText;
class CTQMSG;
struct CSurfDrawState;

constexpr int kMetaDataBoxes = 16;
constexpr int kMetaDataBoxBytes = 26;

class CVideoMetaData {
public:
    // The labels are text surfs under `root` that are not linked into the
    // tree: only the box drawing draws them.
    explicit CVideoMetaData(CSurf* root);
    virtual ~CVideoMetaData();
    CVideoMetaData(const CVideoMetaData&) = delete;
    CVideoMetaData& operator=(const CVideoMetaData&) = delete;

    // u32 length (at most 16 boxes, and no more than the message holds),
    // then the box records.
    void Update(CTQMSG* msg);
    // Outlines and labels over width x height; matrix places the camera
    // view, parentMatrix its parent (the labels are placed in it at the
    // view's offset x, y).
    void Draw(int x, int y, int width, int height, const float* matrix, const float* parentMatrix, CClipStack* clip,
              CSurfDrawState* ds);

    int GetCount() const { return m_count; }
    // Box i's edges in per mille: left, right, top, bottom.
    void GetBox(int i, int edges[4]) const;
    // Box i's label as shown.
    const char* GetLabelText(int i) const;

private:
    uint8_t m_boxes[kMetaDataBoxes * kMetaDataBoxBytes] = {};
    int m_count = 0;
    uint32_t m_lineBuffer = 0xFFFFFFFFu;
    bool m_dirty = false;
    int m_builtWidth = 0;
    int m_builtHeight = 0;
    CSurfText* m_labels[kMetaDataBoxes] = {};
    char m_labelText[kMetaDataBoxes][40] = {};
};
