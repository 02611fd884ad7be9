// A text atlas page (a type-0 surf with style 0x100000) drawn into an
// offscreen framebuffer: its texts come from one texture made from the
// FreeType server's software drawing, drawn as one textured rectangle, and
// rebuilt only when a text or the layout changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/os/clock.h"
#include "support/ft_reference.h"
#include "support/gl_call_counter.h"
#include "support/gl_harness.h"
#include "support/test_root.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/ft_fontserver.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/text_atlas.h"

namespace {

constexpr int kSide = 256;
constexpr int kTextSize = 20;

// A text box of the atlas: it adds its box to the bounds and draws its
// text through the global server into the atlas image.
class CAtlasText : public CSurf {
public:
    // The same rectangle serves both layouts, so a layout switch moves the page but not the texts
    // within it. The text joins the page first, then takes over the page's atlas root and
    // registers with its atlas.
    CAtlasText(CSurf* page, uint32_t id, const CTQRect& r, const std::u16string& text, uint32_t colour)
        : CSurf(page, id, r, r, 0), m_text(text), m_colour(colour)
    {
        page->AppendChild(this);
        SetAtlasRoot(page->GetAtlasRoot());
        page->AttachTextAtlas(this);
    }
    void SetText(const std::u16string& text)
    {
        // The text is stored before the root is told. Nothing is drawn here: the atlas only turns
        // dirty, and the next frame draws its image again.
        m_text = text;
        GetAtlasRoot()->UpdateTextAtlas();
    }
    void MeasureTextBounds(int layout, int x, int y, CSurfTextBounds* b) override
    {
        // Bounds only grow, so the order of the texts does not matter. Hello ends at (4 + 120, 6 +
        // 30) = (124, 36) and World at (170, 80), which leaves x2 = 170 and y2 = 80.
        CDXYRect r = GetRect(layout);
        b->found = 1;
        b->x2 = std::max(b->x2, x + r.dx);
        b->y2 = std::max(b->y2, y + r.dy);
    }
    void RenderTextToDib(int layout, int x, int y, int alpha, CAlphaDIB* image) override
    {
        // Counts software drawings, which is how the tests tell a rebuilt atlas from a reused one.
        ++renders;
        CTextParams p = Params(layout);
        GetFontServer()->DrawTextToDib(CTQString(m_text.c_str()), &p, x, y, image, alpha);
    }
    // Used for the atlas image and for the reference image alike, so the two can differ only in
    // the way they reach the screen.
    CTextParams Params(int layout) const
    {
        CTextParams p;
        p.size = kTextSize;
        p.width = GetRect(layout).dx;
        p.colour = m_colour;
        return p;
    }
    const std::u16string& Text() const { return m_text; }

    int renders = 0;

private:
    std::u16string m_text;
    uint32_t m_colour;
};

class TextAtlasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.Init(kSide, kSide)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
        ResetSurfStencilCache();
        // The factory has to be in place before the first text attaches, or the cast to CTextAtlas
        // below would not find this class.
        previousFactory = SetSurfTextAtlasFactory(CTextAtlas::Create);
        CFT_FontServer* ft = new CFT_FontServer();
        ASSERT_TRUE(ft->LoadFont(kestrel_test::ArialFile().c_str()));
        // SetFontServer hands back the server it replaces, which is deleted here; TearDown deletes
        // this one the same way.
        delete SetFontServer(ft);

        page = new CSurf(&root, 1, CTQRect(16, 8, 220, 200), CTQRect(0, 0, 200, 220), 0);
        root.AppendChild(page);
        // The style comes before the texts because their constructors ask the page for its atlas
        // root.
        page->SetStyle(SURF_STYLE_ATLAS_ROOT);
        hello = new CAtlasText(page, 2, CTQRect(4, 6, 120, 30), u"Hello", 0xFFFFFF);
        world = new CAtlasText(page, 3, CTQRect(20, 50, 150, 30), u"World", 0x00FFFF);
        atlas = dynamic_cast<CTextAtlas*>(page->GetTextAtlas());
        ASSERT_NE(atlas, nullptr);
    }
    void TearDown() override
    {
        // The surfs go while the font server, the shader programs and the GL context still exist;
        // the context goes last.
        root.DeleteChildren();
        delete SetFontServer(nullptr);
        SetSurfTextAtlasFactory(previousFactory);
        DeleteShaderPrograms();
        gl.Shutdown();
    }
    void Frame(int layout = 0)
    {
        // Clearing to opaque black matters for the comparison, whose reference is premultiplied
        // colour over black.
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        float projection[16];
        gl.PixelProjection(projection);
        CSurfDrawState ds;
        ds.layout = layout;
        EXPECT_EQ(root.Draw(255, &clip, projection, &ds), 1);
    }
    // The page as the font server draws it in software: both texts at
    // their boxes in one premultiplied image over black.
    void ExpectFramebufferShowsTheTexts(int layout)
    {
        // The reference image is in page coordinates, so its pixel (x, y) is looked up at (x +
        // at.x, y + at.y). In layout 0 the page sits at (16, 8), and the corner of Hello's box,
        // (4, 6), is framebuffer pixel (20, 14). The loop limits keep both lookups inside their
        // images.
        CDXYRect at = page->GetRect(layout);
        CAlphaDIB image(kSide, kSide);
        int inked = 0;
        for (CAtlasText* t : {hello, world}) {
            CDXYRect r = t->GetRect(layout);
            CTextParams p = t->Params(layout);
            ASSERT_TRUE(GetFontServer()->DrawTextToDib(CTQString(t->Text().c_str()), &p, r.x, r.y, &image, 255));
        }
        std::vector<uint32_t> pixels = gl.ReadPixels();
        for (int y = 0; y + at.y < kSide && y < image.GetDY(); ++y) {
            for (int x = 0; x + at.x < kSide && x < image.GetWidth(); ++x) {
                uint32_t want = *image.GetPixelPtr(x, y);
                uint32_t got = pixels[size_t(y + at.y) * kSide + size_t(x + at.x)];
                inked += want != 0;
                // Compares the three colour bytes and leaves out alpha; a difference of 2 per
                // channel is allowed for rounding in the blend.
                for (int shift = 0; shift < 24; shift += 8) {
                    int d = int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF);
                    ASSERT_LE(std::abs(d), 2) << x << ", " << y << ": " << PixelText(got);
                }
            }
        }
        // Guards against an empty pass: a blank reference would match a blank framebuffer.
        EXPECT_GT(inked, 100);
    }

    GLHarness gl;
    // The clock is declared before the override that points to it, so it also outlives it.
    platform::ManualClock clock{5000, 50'000'000};
    platform::ScopedClockOverride clockOverride{&clock};
    CTestRoot root{kSide, kSide};
    SurfTextAtlasFactory previousFactory = nullptr;
    CSurf* page = nullptr;
    CAtlasText* hello = nullptr;
    CAtlasText* world = nullptr;
    CTextAtlas* atlas = nullptr;
};

TEST_F(TextAtlasTest, ThePageDrawsItsTextsFromOneTextureBuiltOnce)
{
    Frame();
    EXPECT_EQ(hello->renders, 1);
    EXPECT_EQ(world->renders, 1);
    ASSERT_NE(atlas->GetTexture(), nullptr);
    // The image covers the text boxes: (20 + 150) x (50 + 30), plus one.
    EXPECT_EQ(atlas->GetWidth(), 171);
    EXPECT_EQ(atlas->GetHeight(), 81);
    ExpectFramebufferShowsTheTexts(0);

    // Later frames: no drawing in software, no buffer made or filled, one
    // buffer bound for the one rectangle.
    const CGLDIB* texture = atlas->GetTexture();
    // Created after the first frame, so the buffer work of the initial build is not counted.
    GLCallCounter counter;
    Frame();
    Frame();
    EXPECT_EQ(hello->renders, 1);
    EXPECT_EQ(atlas->GetTexture(), texture);
    EXPECT_EQ(counter.genBuffers, 0);
    EXPECT_EQ(counter.Uploads(), 0);
    EXPECT_EQ(counter.bindBuffer, 2) << "one textured draw a frame";
    ExpectFramebufferShowsTheTexts(0);
}

TEST_F(TextAtlasTest, ATextChangeRebuildsTheTextureAndKeepsTheRectangleOfTheSameSize)
{
    Frame();
    const CVBO* vbo = atlas->GetVertexBuffer();
    ASSERT_NE(vbo, nullptr);
    GLCallCounter counter;
    // The box stays the same, so the image is still 171 x 81 and the old rectangle fits the new
    // texture.
    hello->SetText(u"Hellp");
    EXPECT_TRUE(atlas->IsDirty());
    Frame();
    EXPECT_EQ(hello->renders, 2);
    EXPECT_EQ(world->renders, 2) << "the whole image is drawn again";
    EXPECT_FALSE(atlas->IsDirty());
    EXPECT_EQ(atlas->GetVertexBuffer(), vbo);
    EXPECT_EQ(counter.genBuffers, 0);
    EXPECT_EQ(counter.Uploads(), 0);
    ExpectFramebufferShowsTheTexts(0);

    // A bigger box: a new image size, a new rectangle.
    world->SetLayoutRect(0, CDXYRect(20, 90, 150, 30), 0);
    page->UpdateTextAtlas();
    counter.Reset();
    Frame();
    EXPECT_EQ(atlas->GetHeight(), 121);
    EXPECT_GT(counter.Uploads(), 0);
    ExpectFramebufferShowsTheTexts(0);
}

TEST_F(TextAtlasTest, ALayoutSwitchRebuildsWithoutAnInvalidate)
{
    Frame(0);
    // Nothing marks the atlas dirty between these frames; the changed layout alone must cause the
    // second drawing. The third frame keeps layout 1 and so draws nothing anew.
    Frame(1);
    EXPECT_EQ(hello->renders, 2);
    EXPECT_EQ(atlas->GetLayout(), 1);
    ExpectFramebufferShowsTheTexts(1);
    Frame(1);
    EXPECT_EQ(hello->renders, 2);
}

TEST_F(TextAtlasTest, APageWithoutTextsKeepsNoTexture)
{
    // This deletes the fixture's page and texts, so page, hello, world and atlas must not be used
    // from here on.
    root.DeleteChildren();
    CSurf* empty = new CSurf(&root, 5, CTQRect(0, 0, 50, 50), CTQRect(0, 0, 50, 50), 0);
    root.AppendChild(empty);
    empty->SetStyle(SURF_STYLE_ATLAS_ROOT);
    // Attaching no text still gives the page an atlas, one with nothing to measure or draw.
    empty->AttachTextAtlas(nullptr);
    CTextAtlas* a = dynamic_cast<CTextAtlas*>(empty->GetTextAtlas());
    ASSERT_NE(a, nullptr);
    GLCallCounter counter;
    Frame();
    EXPECT_EQ(a->GetTexture(), nullptr);
    // The frame settles the atlas even though it made no texture, so an empty page is not tried
    // again each time.
    EXPECT_FALSE(a->IsDirty());
    EXPECT_EQ(counter.Total(), 0);
}

} // namespace
