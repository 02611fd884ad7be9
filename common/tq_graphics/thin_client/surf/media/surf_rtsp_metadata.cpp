/*
 * Turns box records from a message into red outlines and text labels over a camera picture. Update
 * copies the raw records, refreshes the label texts that changed and marks the geometry stale,
 * without touching GL. Draw rebuilds the line buffer when the records or the picture size have
 * changed, then draws the outlines and after them the labels. Outlines and label positions both
 * come from the raw bytes through GetBox.
 */
#include "tq_graphics/thin_client/surf/media/surf_rtsp_metadata.h"

#include "platform/gfx/gl.h"
#include "tq_comm/tqmsg.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/thin_client/opengl/shaders_shape.h"
#include "tq_graphics/thin_client/surf/surf_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kNoBuffer = 0xFFFFFFFFu;
constexpr int kLabelWidth = 100;
constexpr int kLabelHeight = 14;
constexpr int kLabelFontSize = 12;
constexpr int kLabelTextFlags = 17;
constexpr int kOutlineColour = 0x0000FF; // red, 0x00BBGGRR

// The result is signed: bytes FF FF give -1. An edge may therefore lie outside 0 to 1000, and
// nothing here clamps it.
int16_t Get16(const uint8_t* p)
{
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

} // namespace

CVideoMetaData::CVideoMetaData(CSurf* root)
{
    const CTQRect unit(0, 0, 1, 1);
    for (CSurfText*& label : m_labels) {
        label = new CSurfText(root, 1, unit, unit, 38);
        label->SetLook(u"", 0xFFFFFF, kLabelFontSize, kLabelTextFlags, 0, 0);
    }
}

CVideoMetaData::~CVideoMetaData()
{
    if (m_lineBuffer != kNoBuffer)
        GetGLReleaseQueues().ReleaseBuffer(m_lineBuffer);
    for (CSurfText* label : m_labels)
        delete label;
}

void CVideoMetaData::Update(CTQMSG* msg)
{
    uint32_t length = msg->GetU32();
    if (msg->GetError())
        return;
    length = std::min<uint32_t>(length, sizeof m_boxes);
    // A negative remaining count becomes 0 before the cast, which would otherwise turn it into a
    // huge length and defeat the limit.
    length = std::min<uint32_t>(length, uint32_t(std::max(msg->GetRemaining(), 0)));
    std::memcpy(m_boxes, msg->GetReadPointer(), length);
    msg->GetBytes(nullptr, int(length));
    // Only whole records count: 60 bytes make two boxes, and the last 8 bytes are not drawn.
    m_count = int(length / kMetaDataBoxBytes);
    m_dirty = true;
    // Visits all 16 slots, not only the counted ones. A slot the message did not reach keeps its
    // old bytes, so its text compares equal and is skipped.
    for (int i = 0; i < kMetaDataBoxes; ++i) {
        const uint8_t* box = m_boxes + i * kMetaDataBoxBytes;
        char label[17];
        std::memcpy(label, box, 16);
        label[16] = 0;
        char text[40];
        std::snprintf(text, sizeof text, "%s (%d)", label, int(Get16(box + 16)));
        if (std::strcmp(text, m_labelText[i]) == 0)
            continue;
        std::memcpy(m_labelText[i], text, sizeof text);
        m_labels[i]->SetText(CTQString(text));
    }
}

void CVideoMetaData::GetBox(int i, int edges[4]) const
{
    const uint8_t* box = m_boxes + i * kMetaDataBoxBytes;
    for (int e = 0; e < 4; ++e)
        edges[e] = Get16(box + 18 + 2 * e);
}

const char* CVideoMetaData::GetLabelText(int i) const
{
    return m_labelText[i];
}

void CVideoMetaData::Draw(int x, int y, int width, int height, const float* matrix, const float* parentMatrix,
                          CClipStack* clip, CSurfDrawState* ds)
{
    if (m_count == 0 || g_pShaderFill == nullptr)
        return;
    // Whole-pixel result, cut toward zero: 255 per mille of 640 is 163. The 64-bit product cannot
    // overflow.
    auto px = [&](int permille) { return width > 0 ? float(int64_t(width) * permille / 1000) : 0.0f; };
    auto py = [&](int permille) { return height > 0 ? float(int64_t(height) * permille / 1000) : 0.0f; };
    if (m_dirty || width != m_builtWidth || height != m_builtHeight) {
        std::vector<float> v;
        v.reserve(size_t(m_count) * 24);
        for (int i = 0; i < m_count; ++i) {
            int e[4];
            GetBox(i, e);
            const float l = px(e[0]);
            const float r = px(e[1]);
            const float t = py(e[2]);
            const float b = py(e[3]);
            // Left-top to left-bottom, to right-bottom, to right-top, back.
            v.insert(v.end(), {l, t, 0, l, b, 0, l, b, 0, r, b, 0, r, b, 0, r, t, 0, r, t, 0, l, t, 0});
        }
        if (m_lineBuffer == kNoBuffer) {
            GLuint name = 0;
            glGenBuffers(1, &name);
            // Leaves m_dirty set, so the next Draw tries again.
            if (name == 0)
                return;
            m_lineBuffer = name;
        }
        glBindBuffer(GL_ARRAY_BUFFER, m_lineBuffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(float)), v.data(), GL_DYNAMIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        m_dirty = false;
        m_builtWidth = width;
        m_builtHeight = height;
    }
    glLineWidth(1.0f);
    // Each box has four edges of two vertices, three floats (12 bytes) each: two boxes make 16
    // vertices.
    g_pShaderFill->Draw(ds, matrix, 255, kOutlineColour, m_lineBuffer, GL_LINES, m_count * 8, 12, 0, 0);
    for (int i = 0; i < m_count; ++i) {
        int e[4];
        GetBox(i, e);
        // The outlines are relative to the view, but the labels are drawn with the parent's
        // matrix, so x and y are added here.
        const CTQRect at(x + int(px(e[0])), y + int(py(e[2])), kLabelWidth, kLabelHeight);
        m_labels[i]->SetRect(at, 0);
        m_labels[i]->SetRect(at, 1);
        m_labels[i]->Draw(255, clip, parentMatrix, ds);
    }
}
