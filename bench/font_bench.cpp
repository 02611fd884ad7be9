// Text: measuring and rendering a 1,000-character paragraph, and rebuilding
// a text atlas of 200 texts.
//
// The paragraph is measured and drawn into coverage (wrapped at 600 pixels,
// size 20) by the FreeType server and by the start-up server, beside a bare
// FreeType loop over the same text in the same process: FT_Load_Char with
// rendering and a copy of each bitmap into a buffer, wrapping at the same
// width. x_freetype is our time over the loop's (aim: within 1.5).
//
// The atlas rebuild measures the 200 text boxes of a page, draws the texts
// in software through the FreeType server into one image and uploads it
// (what the tree drawing does when a text changed); beside it, the same 200
// texts made into 200 textures of their own (x_separate = ours over that).
//
// Runs on a hidden window's context (under xvfb-run, Mesa's software
// renderer); the ratios are what carry over.
#include "bench/bench_gl_scene.h"
#include "platform/gfx/fonts.h"
#include "platform/gfx/gl.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/ft_fontserver.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/win32/windows_fontserver.h"
#include "tq_surf/surf.h"
#include "tq_surf/text_atlas.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSize = 20;
constexpr int kWidth = 600;

std::u16string Paragraph()
{
    static const char16_t kWords[] =
        u"The living room lights dim to forty percent while the front door camera shows a visitor. ";
    std::u16string text;
    while (text.size() < 1000)
        text += kWords;
    text.resize(1000);
    return text;
}

const std::string& FontFile()
{
    static const std::string file = platform::FindFontFile("Arial");
    return file;
}

bool HaveContext()
{
    return BenchHaveContext("font bench");
}

// The bare loop: every character loaded and rendered by FreeType, its
// bitmap copied into the page, lines wrapped at the width.
void BareFreeType(FT_Face face, const std::u16string& text, std::vector<uint8_t>* page, int pageWidth, int lineHeight,
                  int ascender)
{
    std::fill(page->begin(), page->end(), 0);
    const int rows = int(page->size()) / pageWidth;
    int pen = 0, top = 0;
    for (char16_t c : text) {
        if (FT_Load_Char(face, c, FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER) != 0)
            continue;
        FT_GlyphSlot g = face->glyph;
        const int advance = int((g->advance.x + 32) >> 6);
        if (pen + advance > kWidth) {
            pen = 0;
            top += lineHeight;
        }
        for (int y = 0; y < int(g->bitmap.rows); ++y) {
            const int row = top + ascender + 1 - g->bitmap_top + y;
            const int col = pen + std::max(g->bitmap_left, 0);
            if (row < 0 || row >= rows || col >= pageWidth)
                continue;
            const int n = std::min(int(g->bitmap.width), pageWidth - col);
            std::memcpy(&(*page)[size_t(row) * size_t(pageWidth) + size_t(col)],
                        g->bitmap.buffer + ptrdiff_t(y) * g->bitmap.pitch, size_t(n));
        }
        pen += advance;
    }
}

// FreeType on its own, set up as the FreeType server asks for glyphs of
// size 20: the pixel size is the line height of the real-dimension request.
struct BareFace {
    BareFace()
    {
        if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, FontFile().c_str(), 0, &face) != 0) {
            face = nullptr;
            return;
        }
        FT_Size_RequestRec req = {};
        req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
        req.width = req.height = kSize * 64;
        FT_Request_Size(face, &req);
        lineHeight = int(face->size->metrics.height >> 6);
        ascender = int(face->size->metrics.ascender >> 6);
        FT_Set_Pixel_Sizes(face, FT_UInt(lineHeight), FT_UInt(lineHeight));
        page.resize(size_t(kWidth) * 40 * size_t(lineHeight));
    }
    ~BareFace()
    {
        if (face != nullptr)
            FT_Done_Face(face);
        if (library != nullptr)
            FT_Done_FreeType(library);
    }
    void Run(const std::u16string& text) { BareFreeType(face, text, &page, kWidth, lineHeight, ascender); }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int lineHeight = 0;
    int ascender = 0;
    std::vector<uint8_t> page;
};

double BaselineNsPerParagraph()
{
    static double ns = [] {
        BareFace bare;
        if (bare.face == nullptr)
            return 0.0;
        const std::u16string text = Paragraph();
        const int runs = 200;
        auto start = Clock::now();
        for (int i = 0; i < runs; ++i) {
            bare.Run(text);
            benchmark::DoNotOptimize(bare.page.data());
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / runs;
    }();
    return ns;
}

void BM_Baseline_FreeTypeLoadAndCopy(benchmark::State& state)
{
    BareFace bare;
    if (bare.face == nullptr) {
        state.SkipWithError("no font");
        return;
    }
    const std::u16string text = Paragraph();
    for (auto _ : state) {
        bare.Run(text);
        benchmark::DoNotOptimize(bare.page.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_Baseline_FreeTypeLoadAndCopy);

template <typename Work>
void RunParagraph(benchmark::State& state, Work work)
{
    const std::u16string text = Paragraph();
    work(text); // fills the server's caches, as a running viewer has them
    const auto start = Clock::now();
    for (auto _ : state)
        work(text);
    const double ours =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * int64_t(text.size()));
    const double baseline = BaselineNsPerParagraph();
    if (baseline > 0)
        state.counters["x_freetype"] = ours / baseline;
}

void BM_FreeTypeServerParagraph(benchmark::State& state)
{
    CFT_FontServer server;
    if (!server.LoadFont(FontFile().c_str())) {
        state.SkipWithError("no font");
        return;
    }
    RunParagraph(state, [&server](const std::u16string& text) {
        CTextExtent e = server.MeasureChars(kSize, 0, text.data(), int(text.size()), 1, 0, 1);
        benchmark::DoNotOptimize(e);
        CTextParams r;
        r.size = kSize;
        r.width = kWidth;
        r.wrapMode = kTextWrap;
        r.maxLines = 100;
        r.height = 100 * kSize;
        CTextBitmap b;
        server.RenderBitmap(text.data(), int(text.size()), &r, &b);
        benchmark::DoNotOptimize(b.pixels.get());
    });
}
BENCHMARK(BM_FreeTypeServerParagraph);

void BM_StartUpServerParagraph(benchmark::State& state)
{
    CWindowsFontServer server;
    CTQString paragraph(Paragraph().c_str());
    RunParagraph(state, [&server, &paragraph](const std::u16string& text) {
        CTextExtent e = server.MeasureChars(kSize, 0, text.data(), int(text.size()), 1, 0, 1);
        benchmark::DoNotOptimize(e);
        CTextParams r;
        r.size = kSize;
        r.width = kWidth;
        r.wrapMode = kTextWrap;
        r.maxLines = 100;
        r.height = 100 * kSize;
        CTextBitmap b;
        server.RenderCoverage(paragraph, &r, &b);
        benchmark::DoNotOptimize(b.pixels.get());
    });
}
BENCHMARK(BM_StartUpServerParagraph);

// ---- the atlas --------------------------------------------------------------------

constexpr int kAtlasTexts = 200;

// A text box drawn into its atlas root's image.
class CBenchText : public CSurf {
public:
    CBenchText(CSurf* page, uint32_t id, const CTQRect& r, std::u16string text)
        : CSurf(page, id, r, r, 0), m_text(CTQString(text.c_str()))
    {
        page->AppendChild(this);
        SetAtlasRoot(page);
    }
    void MeasureTextBounds(int layout, int x, int y, CSurfTextBounds* b) override
    {
        CDXYRect r = GetRect(layout);
        b->found = 1;
        b->x2 = std::max(b->x2, x + r.dx);
        b->y2 = std::max(b->y2, y + r.dy);
    }
    void RenderTextToDib(int layout, int x, int y, int alpha, CAlphaDIB* image) override
    {
        GetFontServer()->DrawTextToDib(m_text, Params(), x, y, image, alpha);
    }
    CTextParams* Params()
    {
        m_params = CTextParams();
        m_params.size = 16;
        m_params.width = GetRect(0).dx;
        m_params.colour = 0xFFFFFF;
        return &m_params;
    }
    const CTQString& Text() const { return m_text; }

private:
    CTQString m_text;
    CTextParams m_params;
};

struct AtlasPage {
    AtlasPage()
    {
        page = std::make_unique<CSurf>(nullptr, 1, CTQRect(0, 0, 1000, 560), CTQRect(0, 0, 1000, 560), 0);
        page->SetStyle(SURF_STYLE_ATLAS_ROOT);
        for (int i = 0; i < kAtlasTexts; ++i) {
            std::u16string label = u"Sensor ";
            for (char c : std::to_string(i))
                label.push_back(char16_t(c));
            texts.push_back(new CBenchText(page.get(), uint32_t(10 + i),
                                           CTQRect(5 + (i % 8) * 124, 4 + (i / 8) * 22, 120, 20), label));
        }
    }
    std::unique_ptr<CSurf> page;
    std::vector<CBenchText*> texts;
};

bool InstallFreeType()
{
    if (dynamic_cast<CFT_FontServer*>(GetFontServer()) != nullptr)
        return true;
    auto* server = new CFT_FontServer();
    if (!server->LoadFont(FontFile().c_str())) {
        delete server;
        return false;
    }
    delete SetFontServer(server);
    return true;
}

double SeparateNsPerPage()
{
    static double ns = [] {
        AtlasPage page;
        auto once = [&page] {
            for (CBenchText* t : page.texts) {
                CGLDIB* texture = GetFontServer()->RenderText(t->Text(), t->Params());
                if (texture != nullptr)
                    texture->Release();
            }
            GetGLReleaseQueues().FlushDeletes();
        };
        once();
        const int runs = 20;
        auto start = Clock::now();
        for (int i = 0; i < runs; ++i)
            once();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / runs;
    }();
    return ns;
}

void BM_AtlasRebuild200Texts(benchmark::State& state)
{
    if (!HaveContext() || !InstallFreeType()) {
        state.SkipWithError("no GL context or no font");
        return;
    }
    AtlasPage page;
    CTextAtlas atlas;
    auto rebuild = [&page, &atlas] {
        CSurfTextBounds bounds;
        page.page->MeasureTextBounds(0, 0, 0, &bounds);
        CAlphaDIB image(bounds.x2 + 1, bounds.y2 + 1);
        image.FillRect(0, CTQRect(0, 0, bounds.x2 + 1, bounds.y2 + 1));
        page.page->RenderTextToDib(0, 0, 0, 255, &image);
        atlas.SetImage(&image);
        atlas.SetBuilt(0);
    };
    rebuild();
    const auto start = Clock::now();
    for (auto _ : state) {
        rebuild();
        GetGLReleaseQueues().FlushDeletes();
    }
    const double ours =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kAtlasTexts);
    state.counters["x_separate"] = ours / SeparateNsPerPage();
}
BENCHMARK(BM_AtlasRebuild200Texts)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
