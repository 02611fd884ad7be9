// The panel surf: a stored image or another surf's render object sampled at
// the pane's place on the screen, at the panel alpha; the faded edge of
// type 36; a source surf that goes; a resize; panels and image surfs
// inside an image surf keep the image they hold when the store's images
// change.
#include "tq_surf/surf_panel.h"

#include <cstring>

#include "surf_widget_gl_fixture.h"
#include "tq_graphics/gifdecode.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_surf/surf_image_store.h"

namespace {

// A surf with a render object of one colour, as a video surf would have.
class CPictureSurf : public CSurf {
public:
    CPictureSurf(CSurf* parent, uint32_t id) : CSurf(parent, id, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), 0) {}
    ~CPictureSurf() override
    {
        if (m_object)
            m_object->Release();
    }
    void Show(uint8_t r, uint8_t g, uint8_t b)
    {
        if (!m_object)
            m_object = new CRGBDIB();
        auto* buf = new CRGBBuf(8, 8, 3);
        for (int i = 0; i < 64; ++i) {
            buf->GetPixels()[i * 3] = r;
            buf->GetPixels()[i * 3 + 1] = g;
            buf->GetPixels()[i * 3 + 2] = b;
        }
        m_object->SetRGBBuf(buf);
        m_object->UpdateGL();
    }
    CRenderObject* GetRenderObject() override { return m_object; }

private:
    CRGBDIB* m_object = nullptr;
};

class PanelTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfPanelTypes();
        g_PanelAlpha = 0;
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        for (int code : {25, 28, 36})
            RegisterSurfType(code, nullptr);
        g_PanelAlpha = 0;
    }
    CSurfPanel* Panel(uint32_t id, int type, const CTQRect& r, uint32_t style, const std::vector<uint32_t>& fields)
    {
        PageWriter page;
        page.Item(0).Record(id, type, 0, r, style);
        for (uint32_t f : fields)
            page.U32(f);
        Build(page);
        return static_cast<CSurfPanel*>(root.FindSurf(id));
    }
};

TEST_F(PanelTest, AStoredImageSampledAtThePanesPlace)
{
    // 32 x 32: the left half red, the right half green. Spread over the
    // 128-pixel target, each image column covers 4 pixels.
    std::vector<uint32_t> halves(32 * 32, 0xFF0000FFu);
    for (int y = 0; y < 32; ++y)
        for (int x = 16; x < 32; ++x)
            halves[size_t(y * 32 + x)] = 0xFF00FF00u;
    AddPng(5, 32, 32, halves);
    CSurfPanel* p = Panel(1, 25, CTQRect(32, 0, 64, 64), SURF_PANEL_FULL_ALPHA, {5});
    ASSERT_NE(p->GetSourceImage(), nullptr);
    Frame();
    EXPECT_PIXEL(40, 10, 0x0000FF);
    EXPECT_PIXEL(90, 10, 0x00FF00);
    EXPECT_PIXEL(10, 10, 0x000000) << "outside the pane";
    EXPECT_PIXEL(110, 10, 0x000000);
    EXPECT_EQ(g_PanelAlpha, 0) << "given back";

    // Without style 0x10000 the pane waits for the streamed-image surf's
    // panel alpha.
    p->SetStyle(0);
    Frame();
    EXPECT_PIXEL(40, 10, 0x000000);
    g_PanelAlpha = 128;
    Frame();
    EXPECT_PIXEL(40, 10, 0x000080, 3);
}

TEST_F(PanelTest, ARenderObjectsPictureFoundAgainEachDraw)
{
    CSurfPanel* p = Panel(1, 28, CTQRect(0, 0, 64, 64), SURF_PANEL_FULL_ALPHA, {40});
    Frame();
    EXPECT_PIXEL(20, 20, 0x000000) << "no source surf yet";
    auto* source = new CPictureSurf(&root, 40);
    root.AppendChild(source);
    Frame();
    EXPECT_PIXEL(20, 20, 0x000000) << "no render object yet: tried again, still empty";
    source->Show(255, 0, 0);
    Frame();
    EXPECT_PIXEL(20, 20, 0x0000FF);
    EXPECT_EQ(p->GetBuildCount(), 1);

    p->SetLayoutRect(0, CTQRect(0, 0, 64, 32), 0);
    Frame();
    EXPECT_EQ(p->GetBuildCount(), 2) << "a resize rebuilds the buffer";
    EXPECT_PIXEL(20, 40, 0x000000);

    // The source goes, and its texture with it: the pane is empty.
    root.RemoveChild(source);
    delete source;
    GetGLReleaseQueues().FlushDeletes();
    Frame();
    EXPECT_PIXEL(20, 20, 0x000000);
}

TEST_F(PanelTest, FadedEdges)
{
    auto* source = new CPictureSurf(&root, 40);
    root.AppendChild(source);
    source->Show(255, 255, 255);
    // Shape 1: the lower 32 of 64 rows fade out; shape 2: the upper 32 fade in.
    Panel(1, 36, CTQRect(0, 0, 32, 64), SURF_PANEL_FULL_ALPHA, {40, 1, 32});
    Panel(2, 36, CTQRect(64, 0, 32, 64), SURF_PANEL_FULL_ALPHA, {40, 2, 32});
    Panel(3, 36, CTQRect(96, 0, 32, 64), SURF_PANEL_FULL_ALPHA, {40, 0, 32});
    Frame();
    EXPECT_PIXEL(16, 10, 0xFFFFFF);
    EXPECT_PIXEL(16, 48, 0x7B7B7B, 4); // row 48.5: 1 - 16.5 / 32
    EXPECT_PIXEL(16, 63, 0x040404, 4);
    EXPECT_PIXEL(80, 0, 0x040404, 4);
    EXPECT_PIXEL(80, 16, 0x848484, 4);
    EXPECT_PIXEL(80, 50, 0xFFFFFF);
    EXPECT_PIXEL(110, 10, 0xFFFFFF) << "shape 0: no fade";
    EXPECT_PIXEL(110, 60, 0xFFFFFF);
}

// An image surf tells no children of a change in the store: an image surf
// and a type-25 panel inside it keep showing the image they hold after the
// store replaced it, while the outer surf takes the store's images again.
TEST_F(PanelTest, SurfsInsideAnImageSurfKeepTheirImageWhenTheStoreChanges)
{
    RegisterSurfImageStoreTypes();
    AddPng(10, 32, 32, Solid(1024, 0xFF0000FFu));
    AddPng(11, 32, 32, Solid(1024, 0xFF00FF00u));
    PageWriter page;
    page.Item(0).Record(1, 2, 2, CTQRect(0, 0, 128, 128)).U32(10).U32(10);
    page.Record(2, 2, 0, CTQRect(0, 0, 32, 32)).U32(11).U32(11);
    page.Record(3, 25, 0, CTQRect(64, 64, 32, 32), SURF_PANEL_FULL_ALPHA).U32(11);
    Build(page);
    ASSERT_NE(root.FindSurf(3), nullptr);
    Frame();
    EXPECT_PIXEL(100, 16, 0x0000FF);
    EXPECT_PIXEL(16, 16, 0x00FF00);
    EXPECT_PIXEL(80, 80, 0x00FF00);

    // Image 11 is replaced by a blue one; image 10 by a white one.
    AddPng(11, 32, 32, Solid(1024, 0xFFFF0000u));
    AddPng(10, 32, 32, Solid(1024, 0xFFFFFFFFu));
    Frame();
    EXPECT_PIXEL(100, 16, 0xFFFFFF) << "the outer surf fetched its image again";
    EXPECT_PIXEL(16, 16, 0x00FF00) << "the inner image surf kept its image";
    EXPECT_PIXEL(80, 80, 0x00FF00) << "the panel kept its image";
    for (int code : {2, 42, 68})
        RegisterSurfType(code, nullptr);
}

} // namespace
