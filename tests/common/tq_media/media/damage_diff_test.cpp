// Frames that redraw only what changed (CSurfDamage) against whole frames
// of the same tree, pixel for pixel.
//
// Pages come from the surf fuzz corpus (every widget type the factory makes,
// nested clips, alpha, render-to-texture, text atlases, scroll views, plan
// views, live backgrounds, batches and jogs, the records that change them)
// and from pages of our own with camera views showing pictures, images,
// texts, edit fields and scroll views. Each is played record by record, then
// taken through random changes (moves, resizes, alpha, style bits, tint and
// dim, removals, new subtrees, reordering, scrolling, new pictures, new
// texts, an edit field's caret and typing), and after each step a
// frame is drawn as the main window draws it, over the last frame kept in
// one target, while a whole frame of the same tree is drawn into another:
// the two must match everywhere. Pages of surfs that draw on their own
// clock (a scope and a spectrum fed the same samples again and again, a
// background whose effect follows the clock, wait animations, camera views
// given pictures of a repeating row) in every state (shown, transparent,
// in a transparent parent, outside the window, scrolled out, under another
// surf) are compared as time passes as well, not only after records. Where the damage cannot be worked out the
// frame is whole, which matches by construction; the test counts the
// damaged frames so that it cannot pass by drawing only whole ones.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/tq_surf/audio_levels_source.h"
#include "common/tq_surf/surf_misc_parts.h"
#include "common/tq_surf/surf_page_writer.h"
#include "fuzz/surf_fuzz.h"
#include "support/ft_reference.h"
#include "support/fuzz_corpus.h"
#include "support/gl_harness.h"
#include "platform/gfx/keys.h"
#include "support/png_writer.h"
#include "support/poll.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/win32/windows_fontserver.h"
#include "tq_media/media/media_types.h"
#include "tq_media/media/surf_rtsp.h"
#include "tq_surf/surf_audio_fft.h"
#include "tq_surf/surf_audio_fx.h"
#include "tq_surf/surf_damage.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_edit_text.h"
#include "tq_surf/surf_livebackground.h"
#include "tq_surf/surf_image_store.h"
#include "tq_surf/surf_scroll.h"
#include "tq_surf/surf_text.h"
#include "tq_surf/text_atlas.h"
#include "yuv_picture.h"

namespace {

// The pages' reference screen: what the corpus pages are laid out for.
constexpr int kWidth = 512;
constexpr int kHeight = 288;
// Random changes after each page's own records.
constexpr int kChanges = 10;
// Frames after time alone has passed, on pages that change by themselves.
constexpr int kTimeSteps = 12;
// The scroll view's property that sets its vertical place (layout 0).
constexpr uint32_t kScrollY = 0x3000000;

// A colour, depth and stencil target of the window's size.
class Target {
public:
    bool Make(int width, int height)
    {
        m_width = width;
        m_height = height;
        glGenRenderbuffers(1, &m_colour);
        glBindRenderbuffer(GL_RENDERBUFFER, m_colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glGenRenderbuffers(1, &m_depth);
        glBindRenderbuffer(GL_RENDERBUFFER, m_depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
        glGenFramebuffers(1, &m_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depth);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_depth);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    void Release()
    {
        glDeleteFramebuffers(1, &m_fbo);
        glDeleteRenderbuffers(1, &m_colour);
        glDeleteRenderbuffers(1, &m_depth);
        m_fbo = m_colour = m_depth = 0;
    }
    void Bind()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glViewport(0, 0, m_width, m_height);
    }
    // Rows top-down, as the window shows them.
    std::vector<uint32_t> Read()
    {
        Bind();
        std::vector<uint32_t> rows(size_t(m_width) * m_height);
        glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        std::vector<uint32_t> out(rows.size());
        for (int y = 0; y < m_height; ++y)
            std::copy_n(rows.begin() + std::ptrdiff_t(size_t(m_height - 1 - y) * m_width), m_width,
                        out.begin() + std::ptrdiff_t(size_t(y) * m_width));
        return out;
    }

private:
    GLuint m_fbo = 0, m_colour = 0, m_depth = 0;
    int m_width = 0, m_height = 0;
};

// The fuzz programs' root, keeping damage as the main window does: a view
// with a new picture waits for the next frame, which marks it (the window
// draws it over the kept page, or as damage when the page cannot be kept or
// anything else is drawn).
class DamageRoot : public surf_fuzz::FuzzRoot {
public:
    explicit DamageRoot(platform::ManualClock* clock) : surf_fuzz::FuzzRoot(clock) { SetDamageTracking(true); }
    void RequestPictureRedraw(uint32_t surfId) override { m_pictures.push_back(surfId); }
    // The surfs drawn continuously change in every frame.
    void AddFrameRateClient(CSurf* surf, uint32_t intervalMs) override
    {
        surf_fuzz::FuzzRoot::AddFrameRateClient(surf, intervalMs);
        m_continuous.push_back(surf);
    }
    void RemoveFrameRateClient(CSurf* surf) override
    {
        surf_fuzz::FuzzRoot::RemoveFrameRateClient(surf);
        std::erase(m_continuous, surf);
    }
    // What changes by itself, before a frame: as the main window marks
    // them, the surfs drawn continuously that can change a pixel now.
    void MarkContinuous(int layout)
    {
        for (CSurf* s : m_continuous)
            if (s->CanShowPixels(this, layout))
                s->NoteChanged();
        for (uint32_t id : m_pictures)
            if (CSurf* view = FindSurf(id))
                view->NoteChanged();
        m_pictures.clear();
    }
    size_t GetRateClientCount() const { return m_continuous.size(); }

private:
    std::vector<CSurf*> m_continuous;
    std::vector<uint32_t> m_pictures;
};

void WriteFile(const char* name, const std::vector<uint8_t>& bytes)
{
    if (FILE* f = std::fopen(name, "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Surfs of a tree in pre-order, the root left out.
std::vector<CSurf*> Surfs(CSurf* root)
{
    std::vector<CSurf*> out, stack;
    for (CSurf* c = root->GetFirstChild(); c; c = c->GetNextSibling())
        stack.push_back(c);
    while (!stack.empty()) {
        CSurf* s = stack.back();
        stack.pop_back();
        out.push_back(s);
        for (CSurf* c = s->GetFirstChild(); c; c = c->GetNextSibling())
            stack.push_back(c);
    }
    return out;
}

class DamageDiffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.Init(kWidth, kHeight)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
        ResetSurfStencilCache();
        surf_fuzz::RegisterWidgets();
        RegisterMediaSurfTypes();
        delete SetFontServer(new CWindowsFontServer(kestrel_test::ArialFile()));
        m_atlasFactory = SetSurfTextAtlasFactory(CTextAtlas::Create);
        store.SetHost(&host);
        SetGraphicStore(&store);
        ASSERT_TRUE(kept.Make(kWidth, kHeight));
        ASSERT_TRUE(whole.Make(kWidth, kHeight));
    }
    void TearDown() override
    {
        SetGraphicStore(nullptr);
        store.ReleaseAll();
        kept.Release();
        whole.Release();
        GetGLReleaseQueues().FlushDeletes();
        SetSurfTextAtlasFactory(m_atlasFactory);
        delete SetFontServer(nullptr);
        DeleteShaderPrograms();
        gl.Shutdown();
        std::fprintf(stderr, "frames: %d damaged, %d whole, %d with nothing to draw, %d drawn again whole\n", m_damaged,
                     m_whole, m_empty, m_escapes);
    }

    void DrawTree(CSurf* root, CSurfDamage* damage)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kWidth, kHeight));
        float projection[16];
        gl.PixelProjection(projection);
        CSurfDrawState ds;
        ds.layout = m_layout;
        ds.damage = damage;
        root->Draw(255, &clip, projection, &ds);
    }
    void Clear()
    {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // The frame the main window draws: what changed over the kept frame, or
    // whole (the first frame, a redraw asked for on the root, damage not
    // known); whole again when it drew outside what it planned. True when
    // the frame drew only parts (or nothing).
    bool KeptFrame(DamageRoot* root)
    {
        const bool asked = m_first || (root->GetState() & SURF_STATE_REDRAW);
        root->MarkContinuous(m_layout);
        root->ClearState(SURF_STATE_REDRAW | SURF_STATE_DAMAGED);
        kept.Bind();
        m_damage->Begin(root, {}, kWidth, kHeight, m_layout, asked);
        m_first = false;
        if (m_damage->IsWhole()) {
            ResetSurfStencilCache();
            Clear();
            DrawTree(root, m_damage.get());
            m_damage->End(true);
            ++m_whole;
            return false;
        }
        if (m_damage->GetRects().empty()) {
            m_damage->End(true);
            ++m_empty;
            return true;
        }
        for (size_t i = 0; i < m_damage->GetRects().size(); ++i) {
            m_damage->BeginPass(int(i));
            Clear();
            DrawTree(root, m_damage.get());
            m_damage->EndPass();
        }
        if (m_damage->End(true)) {
            ++m_damaged;
            return true;
        }
        ++m_escapes;
        int type = 0;
        uint32_t id = 0;
        m_damage->GetLastEscape(&type, &id);
        std::fprintf(stderr, "%s: drawn again whole (surf 0x%08X type %d)\n", m_step.c_str(), id, type);
        m_damage->Begin(root, {}, kWidth, kHeight, m_layout, true);
        ResetSurfStencilCache();
        Clear();
        DrawTree(root, m_damage.get());
        m_damage->End(true);
        return false;
    }

    // A kept frame and, when it drew only parts, a whole one, compared (a
    // whole frame is the whole frame).
    void Frame(DamageRoot* root, const std::string& step)
    {
        if (::testing::Test::HasFailure())
            return;
        m_step = step;
        const bool parts = KeptFrame(root);
        if (!parts) {
            GetGLReleaseQueues().FlushDeletes();
            return;
        }
        const std::vector<uint32_t> a = kept.Read();
        whole.Bind();
        ResetSurfStencilCache();
        Clear();
        DrawTree(root, nullptr);
        const std::vector<uint32_t> b = whole.Read();
        ResetSurfStencilCache();
        GetGLReleaseQueues().FlushDeletes();
        while (glGetError() != GL_NO_ERROR) {
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if ((a[i] & 0xFFFFFF) == (b[i] & 0xFFFFFF))
                continue;
            std::string planned;
            for (const CDXYRect& r : m_damage->GetRects())
                planned += " (" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.dx) +
                           " x " + std::to_string(r.dy) + ")";
            if (std::getenv("KESTREL_DAMAGE_DUMP") != nullptr) {
                WriteFile("damage_kept.png", kestrel_test::EncodeRGBAPng(kWidth, kHeight, a));
                WriteFile("damage_whole.png", kestrel_test::EncodeRGBAPng(kWidth, kHeight, b));
            }
            // The surfs whose last paint holds the pixel (or is not known).
            const int px = int(i % kWidth), py = int(i / kWidth);
            for (CSurf* t : Surfs(root)) {
                CDXYRect paint;
                const bool known = t->GetPaint(&paint);
                if (!known || paint.Contains(px, py)) {
                    const CDXYRect rr = t->GetRootRect(m_layout);
                    std::fprintf(stderr, "  surf 0x%X type %d alpha %d at (%d, %d, %d x %d) drew %s(%d, %d, %d x %d)\n",
                                 t->GetId(), t->GetTypeCode(), t->GetAlpha(), rr.x, rr.y, rr.dx, rr.dy,
                                 known ? "" : "anywhere ", paint.x, paint.y, paint.dx, paint.dy);
                }
            }
            ADD_FAILURE() << step << ": pixel (" << i % kWidth << ", " << i / kWidth << ") " << PixelText(a[i])
                          << " against a whole frame's " << PixelText(b[i]) << "; the frame drew"
                          << (planned.empty() ? std::string(" whole or nothing") : planned);
            return;
        }
    }

    // ---- random changes ---------------------------------------------------------
    std::unique_ptr<CTQMSG> Record(uint16_t code, std::initializer_list<uint32_t> words, int items = 1)
    {
        auto msg = std::make_unique<CTQMSG>(uint16_t(items - 1), code);
        for (uint32_t w : words)
            msg->PutU32(w);
        msg->Rewind();
        return msg;
    }
    // A new subtree of rectangles (an outlined or rounded one among them)
    // under `parent`.
    std::unique_ptr<CTQMSG> NewRects(uint32_t parentId, std::mt19937& rng)
    {
        auto msg = std::make_unique<CTQMSG>(0, 20114);
        auto u8 = [&](uint32_t v) { msg->PutByte(uint8_t(v)); };
        auto u16 = [&](uint32_t v) { msg->PutU16(uint16_t(v)); };
        auto rect = [&](int x, int y, int w, int h) {
            for (int l = 0; l < 2; ++l) {
                u16(uint32_t(x));
                u16(uint32_t(y));
                u16(uint32_t(w));
                u16(uint32_t(h));
            }
        };
        msg->PutU32(parentId);
        const int kids = int(rng() % 3);
        const int x = int(rng() % 600), y = int(rng() % 400);
        const uint32_t id = m_nextId++;
        const int type = (rng() % 3 == 0) ? 58 : 1;
        msg->PutU32(id);
        msg->PutU32(uint32_t(type) | (uint32_t(kids) << 8) | (uint32_t(128 + rng() % 128) << 20));
        rect(x, y, 40 + int(rng() % 200), 30 + int(rng() % 150));
        msg->PutU32((rng() % 2) ? 0x2000u : 0u);
        for (int i = 0; i < 6; ++i)
            u8(rng());
        u8(uint32_t(rng() % 12));
        if (type == 58) {
            msg->PutU32(3);
            msg->PutU32(0x5);
            msg->PutU32(2);
        }
        for (int k = 0; k < kids; ++k) {
            msg->PutU32(m_nextId++);
            msg->PutU32(1u | (255u << 20));
            rect(int(rng() % 80) - 20, int(rng() % 60) - 10, 20 + int(rng() % 80), 20 + int(rng() % 60));
            msg->PutU32(0);
            for (int i = 0; i < 6; ++i)
                u8(rng());
            u8(0);
        }
        msg->Rewind();
        return msg;
    }

    void Change(DamageRoot* root, std::mt19937& rng, std::string* what)
    {
        std::vector<CSurf*> surfs = Surfs(root);
        if (surfs.empty()) {
            auto msg = NewRects(0, rng);
            surf_fuzz::HandleRecord(*root, msg.get());
            *what = "new rectangles";
            return;
        }
        CSurf* s = surfs[rng() % surfs.size()];
        const uint32_t id = s->GetId();
        const CDXYRect r = s->GetRect(m_layout);
        std::unique_ptr<CTQMSG> msg;
        switch (rng() % 13) {
        case 0:
            msg = Record(uint16_t(20118 + m_layout),
                         {id, uint32_t(r.x + int(rng() % 61) - 30), uint32_t(r.y + int(rng() % 61) - 30),
                          uint32_t(std::max(1, r.dx + int(rng() % 41) - 20)),
                          uint32_t(std::max(1, r.dy + int(rng() % 41) - 20))});
            *what = "moved";
            break;
        case 1:
            msg = Record(20120, {id, 1, uint32_t(rng() % 256), 0});
            *what = "alpha";
            break;
        case 2:
            msg = Record(20120, {id, (rng() % 2) ? 8u : 0x2000u, uint32_t(rng() % 2), 0});
            *what = "texture or stencil style";
            break;
        case 3:
            msg = Record(20120, {id, 0x300000, uint32_t(rng() & 0xFFFFFF), 0});
            surf_fuzz::HandleRecord(*root, msg.get());
            msg = Record(20120, {id, 0x400000, uint32_t(rng() % 256), 0});
            *what = "tint";
            break;
        case 4:
            msg = Record(20120, {id, 0x20000000, uint32_t(rng() % 256), 0});
            *what = "dim";
            break;
        case 5:
            msg = Record(20115, {s->GetParent()->GetId(), id});
            *what = "removed";
            break;
        case 6:
            msg = NewRects(id, rng);
            *what = "new rectangles";
            break;
        case 7:
            msg = Record(21226, {s->GetParent()->GetId(), 0});
            *what = "children sorted";
            break;
        case 8:
            msg = Record(20124, {id});
            *what = "invalidated";
            break;
        case 9:
            msg = Record(uint16_t(20118 + m_layout),
                         {id, uint32_t(int(rng() % 900)), uint32_t(int(rng() % 500)), uint32_t(r.dx), uint32_t(r.dy)});
            *what = "moved far";
            break;
        default:
            break;
        }
        if (msg != nullptr) {
            surf_fuzz::HandleRecord(*root, msg.get());
            return;
        }
        // Changes the widgets make themselves.
        CTQLock render(&root->GetRenderLock());
        if (rng() % 2) {
            // The caret comes, moves, and the text grows under it.
            std::vector<CSurfEditText*> edits;
            for (CSurf* t : surfs)
                if (auto* edit = dynamic_cast<CSurfEditText*>(t))
                    edits.push_back(edit);
            if (!edits.empty()) {
                CSurfEditText* edit = edits[rng() % edits.size()];
                if (!edit->IsFocused())
                    edit->SetFocus();
                else if (rng() % 2)
                    edit->OnKeyDown(rng() % 2 ? VK_LEFT : VK_RIGHT, 0);
                else
                    edit->OnChar(char16_t('a' + rng() % 26), 0);
                *what = "caret";
                return;
            }
        }
        for (CSurf* t : surfs) {
            if (auto* scroll = dynamic_cast<CSurfScroll*>(t); scroll != nullptr && rng() % 2) {
                // A page on (animated) or a place set at once.
                if (rng() % 2)
                    scroll->ScrollTo(m_layout, int(rng() % 4));
                else
                    scroll->SetProperty(kScrollY, -int(rng() % 200), 0);
                *what = "scrolled";
                return;
            }
            if (auto* text = dynamic_cast<CSurfText*>(t); text != nullptr && rng() % 3 == 0) {
                const std::string words[] = {"Kitchen", "21:04", "Lights on", "", "A longer line of text"};
                text->SetText(CTQString(words[rng() % 5].c_str()));
                *what = "new text";
                return;
            }
            if (auto* view = dynamic_cast<CSurfRTSP*>(t); view != nullptr) {
                media_test::Picture picture(int(rng() % 5));
                view->OnPicture(&picture.frame);
                *what = "new picture";
                return;
            }
        }
        *what = "nothing";
    }

    // Plays a page's records, then random changes, a frame after each step.
    // With `tick`, which gives the surfs drawn on their own clock their next
    // input, that comes before each frame of the changes, and then frames
    // after time alone has passed.
    void Play(const std::string& name, const std::vector<uint8_t>& script, uint32_t seed,
              const std::function<void(DamageRoot*)>& build = {}, const std::function<void(DamageRoot*)>& tick = {})
    {
        platform::ManualClock clock(5000, 50'000'000);
        platform::ScopedClockOverride clockOverride(&clock);
        m_layout = script.empty() ? 0 : script[0] & 1;
        m_damage = std::make_unique<CSurfDamage>();
        m_first = true;
        DamageRoot root(&clock);
        root.SetLayoutIndex(m_layout);
        if (build)
            build(&root);
        int step = 0;
        surf_fuzz::ReadScript(
            script.data(), script.size(), surf_fuzz::kCodes, surf_fuzz::kCodeCount,
            [&](CTQMSG* msg) {
                const uint16_t code = msg->GetCode();
                surf_fuzz::HandleRecord(root, msg);
                root.Pass();
                Frame(&root, name + " record " + std::to_string(step++) + " (" + std::to_string(code) + ")");
            },
            [&](uint32_t ms) {
                root.Advance(ms);
                Frame(&root, name + " after " + std::to_string(ms) + " ms");
            });
        std::mt19937 rng(seed);
        for (int i = 0; i < kChanges && !::testing::Test::HasFailure(); ++i) {
            std::string what;
            Change(&root, rng, &what);
            root.Advance(surf_fuzz::kFrameMs);
            if (tick)
                tick(&root);
            Frame(&root, name + " change " + std::to_string(i) + " (" + what + ")");
        }
        for (int i = 0; tick && i < kTimeSteps && !::testing::Test::HasFailure(); ++i) {
            root.Advance(surf_fuzz::kFrameMs);
            tick(&root);
            Frame(&root, name + " " + std::to_string(uint32_t(i + 1) * surf_fuzz::kFrameMs) + " ms later");
        }
        for (int i = 0; i < 10 && !root.IsAnimatingListEmpty() && !::testing::Test::HasFailure(); ++i) {
            root.Advance(50);
            Frame(&root, name + " settling");
        }
        root.DeleteChildren();
        root.ProcessGarbage();
        m_damage.reset();
    }

    GLHarness gl;
    CSurfGraphicStoreHost host;
    CGraphicStore store;
    Target kept, whole;
    std::unique_ptr<CSurfDamage> m_damage;
    SurfTextAtlasFactory m_atlasFactory = nullptr;
    int m_layout = 0;
    bool m_first = true;
    uint32_t m_nextId = 0x7000000;
    std::string m_step;
    int m_damaged = 0, m_whole = 0, m_empty = 0, m_escapes = 0;
};

// A page of nested rectangles (clipped and not), texts, images and camera
// views showing pictures, at random places and alphas.
class PageMaker {
public:
    PageMaker(std::mt19937* rng, uint32_t* nextId) : m_rng(*rng), m_nextId(*nextId) {}

    std::unique_ptr<CTQMSG> Page(int containers)
    {
        m_msg = std::make_unique<CTQMSG>(0, 20114);
        U32(0);
        Record(m_nextId++, 1, containers + 1, CTQRect(0, 0, kWidth, kHeight), 0, 255);
        RectPart(1, 0);
        // A full-window translucent layer, then the containers.
        Record(m_nextId++, 1, 0, CTQRect(0, 0, kWidth, kHeight), 0, 120);
        RectPart(1, 0);
        for (int i = 0; i < containers; ++i)
            Container(2);
        m_msg->Rewind();
        return std::move(m_msg);
    }

    static constexpr uint32_t kImageIds[3] = {501, 502, 503};

private:
    int R(int n) { return int(m_rng() % uint32_t(n)); }
    void U8(uint32_t v) { m_msg->PutByte(uint8_t(v)); }
    void U16(uint32_t v) { m_msg->PutU16(uint16_t(v)); }
    void U32(uint32_t v) { m_msg->PutU32(v); }
    void Record(uint32_t id, int type, int children, const CTQRect& r, uint32_t style, int alpha, bool oneId = false)
    {
        U32(id);
        U32(uint32_t(type) | (uint32_t(children) << 8) | (uint32_t(alpha) << 20) | (oneId ? 0x2u << 28 : 0u));
        for (int l = 0; l < 2; ++l) {
            U16(uint32_t(r.x));
            U16(uint32_t(r.y));
            U16(uint32_t(r.dx));
            U16(uint32_t(r.dy));
        }
        U32(style);
    }
    void RectPart(int type, int radius)
    {
        for (int i = 0; i < 6; ++i)
            U8(m_rng());
        U8(uint32_t(radius));
        if (type == 41 || type == 58 || type == 69)
            U32(2 + uint32_t(R(4)));
        if (type == 58 || type == 69)
            U32(0x5);
        if (type == 58)
            U32(2);
        if (type == 69) {
            U32(200);
            U32(40);
        }
    }
    void EditPart(const char* text)
    {
        U32(0);
        const std::u16string units(text, text + std::char_traits<char>::length(text));
        U32(uint32_t(units.size() * 2) | 0x80000000u);
        for (char16_t c : units)
            U16(c);
        if (units.size() % 2)
            U16(0);
        for (uint32_t c : {255u, 255u, 255u})
            U8(c);
        U32(16);
        U8(0x11);
        U8(3);
        U8(0);
    }
    void TextPart(int type, const char* text)
    {
        const std::u16string units(text, text + std::char_traits<char>::length(text));
        U32(uint32_t(units.size() * 2) | 0x80000000u);
        for (char16_t c : units)
            U16(c);
        if (units.size() % 2)
            U16(0);
        for (uint32_t c : {255u, 200u, 100u})
            U8(c);
        U8(10 + uint32_t(R(20)));
        U8(R(2) ? 0x12 : 0x11);
        U8(type == 24 ? 4 : 1);
        U8(2);
        if (type == 24) {
            for (uint32_t v : {200u, 0u, 2u, 0u, 0u, 255u})
                U8(v);
        }
    }
    CTQRect Place(int w, int h) { return CTQRect(R(w) - 20, R(h) - 20, 30 + R(w / 2), 20 + R(h / 2)); }
    void Container(int depth)
    {
        const int children = 2 + R(4);
        // A scroll view over content twice its size, a clipped plain surf
        // or a rectangle, clipped or not.
        const int kind = R(3);
        const uint32_t style = kind == 0 || R(2) ? 0x2000u : 0u;
        const CTQRect place = Place(kWidth - 100, kHeight - 80);
        Record(m_nextId++, kind == 0 ? 5 : kind == 1 ? 1 : 0, children, place, style, 128 + R(128));
        if (kind == 0) {
            for (int l = 0; l < 2; ++l) {
                U32(uint32_t(place.dx * 2));
                U32(uint32_t(place.dy * 2));
            }
            for (int i = 0; i < 8; ++i)
                U32(0);
        } else if (kind == 1) {
            RectPart(1, R(3) == 0 ? 8 : 0);
        }
        for (int i = 0; i < children; ++i) {
            switch (depth > 0 ? R(7) : R(6)) {
            case 0: {
                const int types[] = {1, 41, 58, 69, 39};
                const int type = types[R(5)];
                Record(m_nextId++, type, 0, Place(300, 200), 0, 64 + R(192));
                if (type != 39)
                    RectPart(type, R(2) ? 10 : 0);
                break;
            }
            case 1:
            case 2: {
                const char* words[] = {"21:04", "Living room", "Lights", "A longer label than its box"};
                const int type = R(3) == 0 ? 24 : 6;
                Record(m_nextId++, type, 0, Place(300, 200), 0, 255);
                TextPart(type, words[R(4)]);
                break;
            }
            case 3:
                Record(m_nextId++, 2, 0, Place(300, 200), 0, 128 + R(128), true);
                U32(kImageIds[R(3)]);
                break;
            case 4:
                Record(m_nextId++, 1, 0, Place(300, 200), 0, 255);
                RectPart(1, 0);
                break;
            case 5:
                Record(m_nextId++, 63, 0, Place(300, 200), 0, 255);
                EditPart(R(2) ? "Front door" : "");
                break;
            default:
                Container(depth - 1);
                break;
            }
        }
    }

    std::mt19937& m_rng;
    uint32_t& m_nextId;
    std::unique_ptr<CTQMSG> m_msg;
};

TEST_F(DamageDiffTest, CorpusPagesMatchWholeFrames)
{
    const auto files = kestrel_test::FuzzCorpusFiles("surf");
    ASSERT_FALSE(files.empty());
    uint32_t seed = 1;
    for (const auto& file : files) {
        const std::vector<uint8_t> script = kestrel_test::ReadCorpusFile(file);
        Play(file.filename().string(), script, seed++);
        if (HasFailure())
            return;
    }
    EXPECT_GT(m_damaged, 150) << "frames draw only what changed";
}

TEST_F(DamageDiffTest, PagesWithCamerasTextsAndImagesMatchWholeFrames)
{
    // Images: opaque, translucent and with a hole.
    std::vector<uint32_t> ramp(32 * 24), hole(32 * 24, 0xFF2080F0u);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0x80000000u | uint32_t((i * 2654435761u) >> 8 & 0x7F7F7F);
    for (int y = 8; y < 16; ++y)
        for (int x = 10; x < 22; ++x)
            hole[size_t(y * 32 + x)] = 0;
    const std::vector<uint32_t> solid(32 * 24, 0xFF40C020u);
    for (int i = 0; i < 3; ++i) {
        const auto png = kestrel_test::EncodeRGBAPng(32, 24, i == 0 ? solid : i == 1 ? ramp : hole);
        CTQMSG msg(0, CGraphicStore::kAddImage, 0, 1);
        msg.PutU32(PageMaker::kImageIds[i]);
        msg.PutU32(kImageFlagPosition);
        msg.PutU32(0);
        msg.PutU32(0);
        msg.PutU32(0); // PNG
        msg.PutU32(uint32_t(png.size()));
        msg.PutBytes(png.data(), int(png.size()));
        store.OnMessage(msg);
    }
    for (uint32_t seed = 1; seed <= 24 && !HasFailure(); ++seed) {
        std::mt19937 rng(seed * 7919);
        Play("made page " + std::to_string(seed), {}, seed, [&](DamageRoot* root) {
            PageMaker maker(&rng, &m_nextId);
            auto page = maker.Page(3 + int(rng() % 3));
            ASSERT_EQ(AddSurfTrees(root, page.get(), 0), 1);
            // Camera views, over the page and inside a container.
            const std::vector<CSurf*> surfs = Surfs(root);
            for (int i = 0; i < 2; ++i) {
                CSurf* parent = i == 0 ? static_cast<CSurf*>(root) : surfs[rng() % surfs.size()];
                const CTQRect r(int(rng() % 400), int(rng() % 200), 64 + int(rng() % 100), 48 + int(rng() % 80));
                auto* view = new CSurfRTSP(parent, m_nextId++, r, r);
                parent->AppendChild(view);
                view->AllocRenderObjectYUV();
                media_test::Picture picture(int(rng() % 5));
                view->OnPicture(&picture.frame);
            }
        });
    }
    EXPECT_GT(m_damaged, 120) << "frames draw only what changed";
}

// Red = the effect's time / 4 s: a background that changes with the clock
// alone (the clock is the test's, so both frames of a step draw the same).
const char kClockShader[] = "#version 100\n"
                            "precision mediump float;\n"
                            "uniform float time;\n"
                            "varying vec2 TexCoordOut;\n"
                            "void main() { gl_FragColor = vec4(fract(time / 4.0), TexCoordOut.x, 0.5, 1.0); }\n";

// A text of a record: u32 length, the bytes, padding to 4.
PageWriter& RecordText(PageWriter& w, const std::string& text)
{
    w.U32(uint32_t(text.size()));
    for (char c : text)
        w.U8(uint8_t(c));
    for (size_t i = text.size(); i % 4 != 0; ++i)
        w.U8(0);
    return w;
}

// The widgets that draw on their own clock besides camera views (each asks
// for a frame at its rate), and the states camera views are put in.
enum class ClockKind { Scope, Spectrum, Background, WaitRings, WaitDots, Count };
enum class ViewState { Shown, Transparent, TransparentParent, OutsideWindow, ScrolledOut, Covered, Count };

const char* StateName(ViewState s)
{
    const char* names[] = {"shown",        "transparent",       "in a transparent parent", "outside the window",
                           "scrolled out", "under another surf"};
    return names[int(s)];
}

// Pages with camera views in every state beside surfs drawn on their own
// clock that draw nothing (transparent, or hidden in the layout): the
// frames of such pages are damaged ones, and the views' pictures must be
// in them. Midway one of those surfs shows for a while and hides again.
// A surf drawn on its own clock does not say where it draws, so while one
// shows the frames are whole.
TEST_F(DamageDiffTest, SurfsOnTheirOwnClockMatchWholeFramesAsTimePasses)
{
    constexpr int kKinds = int(ClockKind::Count), kStates = int(ViewState::Count);
    constexpr int kViewsPerPage = 2;
    SpectrumSource source;
    // The scope's samples: the same block every time.
    std::vector<int16_t> samples(128);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(12000.0 * std::sin(double(i) * 0.2) + 6000.0 * std::sin(double(i) * 1.3));
    const std::vector<uint32_t> levels = {400, 1800, 3200, 900, 2500, 120, 3000, 1500};
    int pictures = 0;
    for (int page = 0; page < kStates && !HasFailure(); ++page) {
        std::mt19937 rng(uint32_t(page + 1) * 104729u);
        std::vector<uint32_t> views, scopes, spectra, clocks;
        platform::SockAddrV4 viewer{};
        bool subscribed = false;
        int ticks = 0;
        const auto add = [&](DamageRoot* root, const PageWriter& w) {
            auto msg = w.Message(20114);
            ASSERT_EQ(AddSurfTrees(root, msg.get(), 0), 1);
        };
        const auto build = [&](DamageRoot* root) {
            PageMaker maker(&rng, &m_nextId);
            auto base = maker.Page(2);
            ASSERT_EQ(AddSurfTrees(root, base.get(), 0), 1);
            // The surfs on their own clock, transparent on even pages and
            // hidden in the layout on odd ones.
            for (int k = 0; k < kKinds; ++k) {
                const uint32_t id = m_nextId++;
                const CTQRect r(int(rng() % 380), int(rng() % 200), 60 + int(rng() % 120), 40 + int(rng() % 80));
                const uint32_t style = page % 2 ? uint32_t(SURF_STYLE_HIDDEN_LAYOUT0) : 0u;
                const int alpha = page % 2 ? 255 : 0;
                PageWriter w;
                w.Item(0);
                switch (ClockKind(k)) {
                case ClockKind::Scope:
                    w.Record(id, 21, 0, r, style, alpha);
                    misc_parts::Scope(w, 0x40FF40, uint32_t(samples.size()));
                    scopes.push_back(id);
                    break;
                case ClockKind::Spectrum: {
                    w.Record(id, 66, 0, r, style, alpha);
                    misc_parts::Spectrum sp;
                    sp.port = source.Port();
                    sp.lag = 1;
                    sp.depth = 1;
                    misc_parts::SpectrumPart(w, sp);
                    spectra.push_back(id);
                    break;
                }
                case ClockKind::Background:
                    w.Record(id, 49, 0, r, style | uint32_t(SURF_LIVEBG_OWN_SIZE), alpha);
                    w.U32(1);
                    RecordText(RecordText(w, "Model"), "GLSL");
                    for (int i = 0; i < 16; ++i)
                        w.U8(uint32_t(0x40 + page));
                    RecordText(w, kClockShader);
                    break;
                case ClockKind::WaitRings:
                    w.Record(id, 45, 0, r, style, alpha).Color(0xFFFFFF).U32(1).U32(1500).U32(1000).U32(80).U32(2);
                    break;
                default:
                    w.Record(id, 52, 0, r, style, alpha).Color(0x808080).Color(0xFF8080);
                    w.U32(1000).U32(1000).U32(3).U32(20).U32(200);
                    break;
                }
                ASSERT_NO_FATAL_FAILURE(add(root, w));
                clocks.push_back(id);
            }
            // A scope asks for frames once a block comes.
            {
                CTQLock render(&root->GetRenderLock());
                for (uint32_t id : scopes)
                    if (auto* scope = dynamic_cast<CSurfAudioFX*>(root->FindSurf(id)))
                        scope->ProcessAudio(samples.data(), int(samples.size()), 0, 0);
            }
            EXPECT_GE(root->GetRateClientCount(), 1u) << "the scope asks for frames at its rate";
            // The camera views, each in a holder that clips it (a scroll
            // view for the scrolled-out state, whose content lies below
            // what it shows).
            for (int v = 0; v < kViewsPerPage; ++v) {
                const auto state = ViewState((page * kViewsPerPage + v) % kStates);
                const uint32_t holder = m_nextId++, id = m_nextId++;
                const CTQRect place(int(rng() % 300), int(rng() % 150), 120 + int(rng() % 60), 90 + int(rng() % 40));
                const bool scroll = state == ViewState::ScrolledOut;
                PageWriter w;
                w.Item(0).Record(holder, scroll ? 5 : 0, 0, place, 0x2000,
                                 state == ViewState::TransparentParent ? 0 : 255);
                if (scroll) {
                    for (int l = 0; l < 2; ++l)
                        w.U32(uint32_t(place.dx)).U32(uint32_t(place.dy * 4));
                    for (int i = 0; i < 8; ++i)
                        w.U32(0);
                }
                ASSERT_NO_FATAL_FAILURE(add(root, w));
                CSurf* parent = root->FindSurf(holder);
                ASSERT_NE(parent, nullptr);
                const CTQRect inner(state == ViewState::OutsideWindow ? kWidth + 40 - place.x : 5,
                                    scroll ? place.dy * 2 : 5, place.dx - 10, place.dy - 10);
                auto* view = new CSurfRTSP(parent, id, inner, inner);
                parent->AppendChild(view);
                view->AllocRenderObjectYUV();
                if (state == ViewState::Transparent)
                    view->SetAlpha(0);
                views.push_back(id);
                if (state == ViewState::Covered) {
                    PageWriter cover;
                    cover.Item(0).Record(m_nextId++, 1, 0, place).Color(0x806040).Color(0x806040).U8(0);
                    ASSERT_NO_FATAL_FAILURE(add(root, cover));
                }
            }
        };
        // Before each frame: the same samples and levels again, the next of
        // a row of five pictures for every view; one of the clock's surfs
        // shows for a few frames midway.
        const auto tick = [&](DamageRoot* root) {
            const int step = ticks++;
            if (step == kChanges + 3 || step == kChanges + 7) {
                const uint32_t id = clocks[size_t(page) % clocks.size()];
                const bool show = step == kChanges + 3;
                if (page % 2) {
                    CTQLock render(&root->GetRenderLock());
                    if (CSurf* surf = root->FindSurf(id))
                        surf->SetStyle(show ? surf->GetStyle() & ~uint32_t(SURF_STYLE_HIDDEN_LAYOUT0)
                                            : surf->GetStyle() | uint32_t(SURF_STYLE_HIDDEN_LAYOUT0));
                } else {
                    auto msg = Record(20120, {id, 1, show ? 255u : 0u, 0});
                    surf_fuzz::HandleRecord(*root, msg.get());
                }
            }
            CTQLock render(&root->GetRenderLock());
            for (uint32_t id : scopes)
                if (auto* scope = dynamic_cast<CSurfAudioFX*>(root->FindSurf(id)))
                    scope->ProcessAudio(samples.data(), int(samples.size()), 0, 0);
            for (uint32_t id : views)
                if (auto* view = dynamic_cast<CSurfRTSP*>(root->FindSurf(id))) {
                    media_test::Picture picture(pictures++ % 5);
                    view->OnPicture(&picture.frame);
                }
            // A spectrum subscribes while it shows; it then takes the same
            // levels, and the frame waits until they are in.
            platform::SockAddrV4 from;
            while (!source.Receive(0, &from).empty()) {
                viewer = from;
                subscribed = true;
            }
            for (uint32_t id : spectra) {
                auto* fft = dynamic_cast<CSurfAudioFFT*>(root->FindSurf(id));
                if (!subscribed || fft == nullptr || !fft->IsReceiving())
                    continue;
                const int before = fft->GetWriteIndex();
                source.Send(SpectrumSource::Levels(levels), viewer);
                kestrel_test::PollUntil(
                    10000, [&] { return fft->GetWriteIndex() != before; }, kestrel_test::PollPause(1));
            }
        };
        Play("clock page " + std::to_string(page) + " (views " +
                 StateName(ViewState((page * kViewsPerPage) % kStates)) + ", " +
                 StateName(ViewState((page * kViewsPerPage + 1) % kStates)) + ")",
             {}, uint32_t(page + 1), build, tick);
    }
    // A random change may show a surf on its own clock for good: pages are
    // counted together.
    EXPECT_GT(m_damaged, kStates * kTimeSteps / 2) << "frames draw only what changed";
}

} // namespace
