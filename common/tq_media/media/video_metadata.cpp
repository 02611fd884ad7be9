/*
 * Turns analytics records into outlined boxes with text labels over a video picture. Update parses
 * the bytes into m_boxes, refreshes the labels whose text changed and sets m_dirty; it makes no GL
 * call itself. Draw rebuilds the outline vertices when that flag is set or the picture's size
 * differs from the last build, then draws all outlines in one call and the labels one by one. Both
 * work on the first m_count entries of the same arrays.
 */
#include "tq_media/media/video_metadata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/byteorder.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

namespace {

constexpr uint32_t kLabelId = 1;
constexpr int kLabelFontSize = 12;
constexpr int kLabelFlags = 17;
constexpr uint32_t kLabelColour = 0xFFFFFF;

// A text surf the boxes place and draw themselves.
class CMetaLabel : public CSurfText {
public:
    // The 1 x 1 rectangles are placeholders: Draw gives the label its real place before drawing
    // it.
    explicit CMetaLabel(CSurf* parent)
        : CSurfText(parent, kLabelId, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), kSurfTypeText)
    {}
    void Show(const std::u16string& text) { ApplyRecord(text, kLabelColour, kLabelFontSize, kLabelFlags, 0, 0); }
};

// A label's corner along one side of the picture: the box edge's per mille
// of the side, worked out in 64 bits (a wide-rect surf can be 2^31 pixels
// across) and kept where the label's rectangle cannot overflow; a corner
// that far out is off every screen either way.
int LabelCorner(int extent, int16_t permille)
{
    // 2^30 leaves room to add the label's width or height within an int. In a 640 pixel wide
    // picture 250 per mille gives 160, and -50 gives -32, left of the picture.
    constexpr int64_t kFarthest = int64_t(1) << 30;
    if (extent <= 0)
        return 0;
    return int(std::clamp<int64_t>(int64_t(extent) * permille / 1000, -kFarthest, kFarthest));
}

} // namespace

CVideoMetaData::CVideoMetaData()
{
    CSurfRoot* root = GetSurfRoot();
    CSurf* top = root != nullptr ? root->GetRootSurf() : nullptr;
    for (CSurfText*& label : m_labels)
        label = new CMetaLabel(top);
}

CVideoMetaData::~CVideoMetaData()
{
    if (m_lineBuffer != 0)
        GetGLReleaseQueues().ReleaseBuffer(m_lineBuffer);
    for (CSurfText* label : m_labels)
        delete label;
}

bool CVideoMetaData::Update(CTQMSG* msg)
{
    const uint32_t length = msg->GetU32();
    // Checked before anything is parsed, which is what keeps the old boxes on a short message. The
    // 64-bit comparison keeps a length of 2^31 or more from turning negative.
    if (msg->GetError() || int64_t(length) > msg->GetRemaining())
        return false;
    const uint32_t used = std::min(length, kMaxBytes);
    // The records are parsed in place, so this has to come before the read position moves. With a
    // length of 500, 416 bytes are parsed and all 500 are passed over.
    Update(msg->GetReadPointer(), used);
    msg->GetBytes(nullptr, int(length));
    return true;
}

void CVideoMetaData::Update(const uint8_t* data, size_t length)
{
    length = std::min<size_t>(length, kMaxBytes);
    // An incomplete record at the end is ignored: 60 bytes make 2 boxes and leave 8 bytes unread.
    // No data makes 0 boxes, which clears the overlay.
    m_count = int(length / kBoxBytes);
    for (int i = 0; i < m_count; ++i) {
        const uint8_t* at = data + size_t(i) * kBoxBytes;
        Box& b = m_boxes[size_t(i)];
        std::memcpy(b.label, at, 16);
        b.label[16] = 0;
        b.value = int16_t(tqbytes::GetLE16(at + 16));
        b.left = int16_t(tqbytes::GetLE16(at + 18));
        b.right = int16_t(tqbytes::GetLE16(at + 20));
        b.top = int16_t(tqbytes::GetLE16(at + 22));
        b.bottom = int16_t(tqbytes::GetLE16(at + 24));
        const std::u16string text = LabelText(i);
        // Applying a text record is skipped for an unchanged label, as when a box only moves.
        if (m_labels[i]->GetTextUnits() != text)
            static_cast<CMetaLabel*>(m_labels[i])->Show(text);
    }
    m_dirty = true;
}

std::u16string CVideoMetaData::LabelText(int i) const
{
    // The longest text is 25 characters (16 of label, 6 for -32768, 3 of punctuation) and its
    // terminator.
    char text[48];
    std::snprintf(text, sizeof text, "%s (%d)", m_boxes[size_t(i)].label, int(m_boxes[size_t(i)].value));
    return std::u16string(text, text + std::strlen(text));
}

std::vector<float> CVideoMetaData::Outlines(int width, int height) const
{
    std::vector<float> v;
    v.reserve(size_t(m_count) * 24);
    auto x = [width](int permille) { return width > 0 ? float(width) * float(permille) / 1000.0f : 0.0f; };
    auto y = [height](int permille) { return height > 0 ? float(height) * float(permille) / 1000.0f : 0.0f; };
    for (int i = 0; i < m_count; ++i) {
        const Box& b = m_boxes[size_t(i)];
        const float l = x(b.left), r = x(b.right), t = y(b.top), btm = y(b.bottom);
        // GL_LINES takes vertices in pairs, so each corner appears twice; in return separate boxes
        // share one buffer without being joined. At 640 x 480, edges of 100, 500, 200 and 400 per
        // mille (left, right, top, bottom) give x 64 and 320, y 96 and 192.
        const float points[8][2] = {{l, t}, {l, btm}, {l, btm}, {r, btm}, {r, btm}, {r, t}, {r, t}, {l, t}};
        for (const auto& p : points)
            v.insert(v.end(), {p[0], p[1], 0.0f});
    }
    return v;
}

void CVideoMetaData::Draw(CClipStack* clip, const float* matrix, CSurfDrawState* ds, int width, int height)
{
    // Leaving here keeps m_dirty set, so the outlines are still built once the shader exists.
    if (m_count == 0 || g_pShaderFill == nullptr)
        return;
    if (m_dirty || width != m_builtWidth || height != m_builtHeight) {
        const std::vector<float> v = Outlines(width, height);
        if (m_lineBuffer == 0)
            glGenBuffers(1, &m_lineBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_lineBuffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(float)), v.data(), GL_DYNAMIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        m_lineVertices = int(v.size() / 3);
        m_builtWidth = width;
        m_builtHeight = height;
        m_dirty = false;
    }
    glLineWidth(1.0f);
    g_pShaderFill->Draw(ds, matrix, 255, int(kLineColour), m_lineBuffer, GL_LINES, m_lineVertices, 3 * sizeof(float), 0,
                        0);
    const int layout = ds->layout == 1 ? 1 : 0;
    for (int i = 0; i < m_count; ++i) {
        const Box& b = m_boxes[size_t(i)];
        const int lx = LabelCorner(width, b.left);
        const int ly = LabelCorner(height, b.top);
        // Placed at every draw because Update does not know the picture's size, and that can
        // change without new boxes.
        m_labels[i]->SetLayoutRect(layout, CTQRect(lx, ly, kLabelWidth, kLabelHeight), 1);
        m_labels[i]->Draw(255, clip, matrix, ds);
    }
}
