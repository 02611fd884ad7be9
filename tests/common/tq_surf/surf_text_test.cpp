// The text surf: its record, where it places the text (pixels), wrapping and
// the "..." cut, the caret and its blink, taps, its reports, text groups,
// the marquee on a manual clock and texts drawn by an atlas root.
#include "tq_surf/surf_text.h"

#include <gtest/gtest.h>

#include "surf_text_fixture.h"
#include "tq_graphics/ft_fontserver.h"
#include "tq_surf/surf_marquee.h"
#include "tq_surf/surf_mirror.h"
#include "tq_surf/text_atlas.h"

namespace {

CSurfText* AsText(CSurf* s)
{
    return dynamic_cast<CSurfText*>(s);
}

class SurfTextTest : public TextGLTest {};

TEST_F(SurfTextTest, RecordOfEachType)
{
    TextRecord rec;
    rec.flags = 0x12;
    rec.wrap = 1;
    rec.lines = 3;
    rec.outlineOpacity = 200;
    rec.outlineWidth = 2;
    rec.outlineColour = 0x0000FF;
    rec.secondSize = 77;
    for (int type : {6, 24, 51, 55}) {
        SCOPED_TRACE(type);
        CSurfText* t = AsText(BuildText(10 + type, type, CTQRect(0, 0, 100, 40), 0, rec));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetTextUnits(), u"Hello");
        EXPECT_EQ(t->GetColor(), 0xFFFFFFu);
        EXPECT_EQ(t->GetFontSize(0), 20);
        EXPECT_EQ(t->GetFontSize(1), 20);
        EXPECT_EQ(t->GetTextFlags(), 0x12);
        EXPECT_EQ(t->GetWrapMode(), 1);
        EXPECT_EQ(t->GetMaxLines(), 3);
        EXPECT_EQ(t->GetOutlineWidth(), type == 6 ? 0 : 2);
        EXPECT_EQ(t->GetCaretIndex(), -1);
    }
    // Sizes from the wire are held to 1..1000.
    rec.size = 0;
    EXPECT_EQ(AsText(BuildText(90, 51, CTQRect(0, 0, 10, 10), 0, rec))->GetFontSize(0), 1);
    rec.size = 5000000;
    EXPECT_EQ(AsText(BuildText(91, 51, CTQRect(0, 0, 10, 10), 0, rec))->GetFontSize(0), 1000);
}

TEST_F(SurfTextTest, ChangeTestAndCaretClamp)
{
    TextRecord rec;
    rec.text = u"abc";
    CSurfText* t = AsText(BuildText(1, 6, CTQRect(0, 0, 100, 40), 0, rec));
    // Kind 1 data: the caret index, stored without a report.
    CTQMSG data(0, SURF_MSG_WIDGET_EVENT, 0, 1);
    data.PutU32(1);
    data.PutU32(5);
    data.Rewind();
    t->OnDataMessage(&data);
    EXPECT_EQ(t->GetCaretIndex(), 2) << "clamped to the last character";
    EXPECT_TRUE(Events().empty());

    auto reinit = [&](const TextRecord& r) {
        PageWriter page;
        PutTextRecord(page, 6, r);
        auto msg = page.Message();
        t->InitFromMessage(msg.get(), 0);
    };
    // Flags alone are no change.
    TextRecord flagsOnly = rec;
    flagsOnly.flags = 0x02;
    reinit(flagsOnly);
    EXPECT_EQ(t->GetTextFlags(), 0);

    TextRecord shorter = rec;
    shorter.text = u"ab";
    reinit(shorter);
    EXPECT_EQ(t->GetCaretIndex(), 1);
    TextRecord empty = rec;
    empty.text = u"";
    reinit(empty);
    EXPECT_EQ(t->GetCaretIndex(), -1);
}

TEST_F(SurfTextTest, PlacementPixels)
{
    const CTQRect r(20, 30, 160, 60);
    const int w = Width(u"Hello");
    ASSERT_EQ(w, 41) << "Hello at 20 on the start-up server";
    struct Case {
        const char* name;
        int flags;
        int dx, dy; // from the left, top placement
    } cases[] = {
        {"left, top", 0, 0, 0},
        {"centre", 0x02, 160 / 2 - 41 / 2, 0},
        {"centre (0x40)", 0x40, 160 / 2 - 41 / 2, 0},
        {"right", 0x04, 160 - 41, 0},
        // Centre line 10: 30 - 10 = 20, within both limits.
        {"vertical centre", 0x10, 0, 60 / 2 - 10},
        {"centre both", 0x12, 160 / 2 - 41 / 2, 20},
    };
    InkBox base;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextRecord rec;
        rec.flags = c.flags;
        root.DeleteChildren();
        CSurfText* t = AsText(BuildText(1, 6, r, 0, rec));
        Frame();
        EXPECT_EQ(t->GetMeasuredWidth(), 41);
        EXPECT_EQ(t->GetMeasuredHeight(), 20);
        InkBox ink = Ink();
        ASSERT_TRUE(ink.Found());
        if (c.flags == 0) {
            base = ink;
            EXPECT_GE(ink.x1, r.x);
            EXPECT_LE(ink.x1, r.x + 3);
            EXPECT_GE(ink.y1, r.y);
            EXPECT_LE(ink.y2, r.y + 20);
            continue;
        }
        EXPECT_EQ(ink.x1 - base.x1, c.dx);
        EXPECT_EQ(ink.x2 - base.x2, c.dx);
        EXPECT_EQ(ink.y1 - base.y1, c.dy);
    }
}

TEST_F(SurfTextTest, InsideAMirrorTheTextIsReflectedBelowTheLine)
{
    RegisterSurfMirrorTypes();
    // A mirror over the target whose line lies at root y 60 (offset 60 from
    // its top), reflection alpha 128 in layout 0 and none in layout 1.
    PageWriter page;
    page.Item(0).Record(1, 9, 0, CTQRect(0, 0, kSide, kSide), CTQRect(0, 0, kSide, kSide), 0, 255);
    page.U8(128).U8(0).U16(60).U16(60).Color(0);
    ASSERT_EQ(AddSurfTrees(&root, page.Message().get(), 0), 1);
    TextRecord rec;
    rec.colour = 0x00FF00;
    BuildText(2, 6, CTQRect(20, 30, 160, 30), 0, rec, 1);
    Frame();
    const InkBox text = Ink(CTQRect(0, 0, kSide, 60));
    const InkBox mirrored = Ink(CTQRect(0, 60, kSide, kSide - 60), 1, 30);
    ASSERT_TRUE(text.Found());
    ASSERT_TRUE(mirrored.Found()) << "no reflection";
    // Upside down about y 60: a row y lands on 119 - y.
    EXPECT_EQ(mirrored.x1, text.x1);
    EXPECT_EQ(mirrored.x2, text.x2);
    EXPECT_EQ(mirrored.y1, 119 - text.y2);
    EXPECT_EQ(mirrored.y2, 119 - text.y1);
    // At half strength: the brightest green below is about half the text's.
    auto brightest = [&](const InkBox& b) {
        std::vector<uint32_t> px = gl.ReadPixels();
        int best = 0;
        for (int y = b.y1; y <= b.y2; ++y)
            for (int x = b.x1; x <= b.x2; ++x)
                best = std::max(best, int((px[size_t(y) * kSide + size_t(x)] >> 8) & 0xFF));
        return best;
    };
    EXPECT_NEAR(brightest(mirrored), 128, 3);
    EXPECT_NEAR(brightest(text), 255, 3);

    // Layout 1's mirror has no reflection.
    Frame(1);
    EXPECT_FALSE(Ink(CTQRect(0, 60, kSide, kSide - 60), 1, 30).Found());
    RegisterSurfType(9, nullptr);
}

TEST_F(SurfTextTest, WrappingAndEllipsis)
{
    TextRecord rec;
    rec.text = u"Hello Hello Hello";
    rec.wrap = 1;
    CSurfText* wrapped = AsText(BuildText(1, 6, CTQRect(0, 0, 60, 100), 0, rec));
    Frame();
    EXPECT_EQ(wrapped->GetMeasuredHeight(), 60) << "three lines of 20";
    EXPECT_LE(wrapped->GetMeasuredWidth(), 60);
    InkBox ink = Ink();
    EXPECT_GT(ink.y2, 40);

    rec.lines = 2;
    root.DeleteChildren();
    wrapped = AsText(BuildText(1, 6, CTQRect(0, 0, 60, 100), 0, rec));
    Frame();
    EXPECT_EQ(wrapped->GetMeasuredHeight(), 40) << "the line limit";

    rec.wrap = 0;
    rec.lines = 0;
    root.DeleteChildren();
    CSurfText* cut = AsText(BuildText(1, 6, CTQRect(0, 0, 70, 30), 0, rec));
    Frame();
    EXPECT_EQ(cut->GetMeasuredHeight(), 20);
    EXPECT_LE(cut->GetMeasuredWidth(), 70);
    EXPECT_GT(cut->GetMeasuredWidth(), 40) << "cut with \"...\", not emptied";
    EXPECT_LE(Ink().x2, 70);
}

TEST_F(SurfTextTest, OutlinedTextOnTheFreeTypeServer)
{
    auto* ft = new CFT_FontServer();
    ASSERT_TRUE(ft->LoadFont(kestrel_test::ArialFile().c_str()));
    delete SetFontServer(ft);
    TextRecord rec;
    rec.size = 30;
    rec.colour = 0x00FF00;
    rec.outlineOpacity = 255;
    rec.outlineWidth = 3;
    rec.outlineColour = 0x0000FF;
    BuildText(1, 24, CTQRect(20, 20, 200, 60), 0, rec);
    Frame();
    InkBox green = Ink(CTQRect(0, 0, kSide, kSide), 1, 150);
    InkBox red = Ink(CTQRect(0, 0, kSide, kSide), 0, 150);
    ASSERT_TRUE(green.Found());
    ASSERT_TRUE(red.Found()) << "the outline is drawn";
    EXPECT_LT(red.x1, green.x1) << "the outline surrounds the fill";
    EXPECT_GT(red.x2, green.x2);
    EXPECT_LT(red.y1, green.y1);
}

TEST_F(SurfTextTest, CaretBlinksAndTapsChooseTheIndex)
{
    TextRecord rec;
    rec.colour = 0x00FF00;
    CSurfText* t = AsText(BuildText(1, 6, CTQRect(10, 10, 200, 40), SURF_TEXT_CARET, rec));
    Frame(); // tick 10000: the first half second shows the caret
    const int hello = Width(u"Hello");
    // Caret 2 pixels wide (20 / 10) centred on the end of the text.
    InkBox ink = Ink();
    EXPECT_EQ(ink.x2, 10 + hello - 1 + 1) << "caret right edge";
    EXPECT_EQ(ink.y2, 10 + 19);
    clock.AdvanceMs(600);
    EXPECT_GE(root.RunTimers(clock.PerfCounter()), 0);
    Frame();
    EXPECT_LT(Ink().x2, 10 + hello) << "hidden in the second half second";

    // Taps: left of the text 0, right of it -1, between: the nearest
    // boundary.
    CClipStack clip;
    clip.Init(CTQRect(0, 0, kSide, kSide));
    EXPECT_EQ(t->OnPointerDown(0, 150, 5, 0, &clip), 1);
    EXPECT_EQ(t->GetCaretIndex(), -1);
    EXPECT_TRUE(Events().empty()) << "already -1: no report";
    const int he = Width(u"He");
    EXPECT_EQ(t->OnPointerDown(0, he + 1, 5, 0, &clip), 1);
    EXPECT_EQ(t->GetCaretIndex(), 2);
    EXPECT_EQ(t->OnPointerDown(0, 0, 5, 0, &clip), 1);
    EXPECT_EQ(t->GetCaretIndex(), 0);
    auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (std::vector<uint32_t>{1, 1, 2}));
    EXPECT_EQ(events[1], (std::vector<uint32_t>{1, 1, 0}));
    // A tie keeps the longer prefix.
    const int h = Width(u"H");
    if ((he - h) % 2 == 0) {
        t->OnPointerDown(0, h + (he - h) / 2, 5, 0, &clip);
        EXPECT_EQ(t->GetCaretIndex(), 2);
    }
}

TEST_F(SurfTextTest, BadgeIsADiscWithTheTextCutOut)
{
    TextRecord rec;
    rec.text = u"7";
    rec.colour = 0x00FF00;
    CSurfText* t = AsText(BuildText(1, 6, CTQRect(20, 20, 100, 60), SURF_TEXT_BADGE, rec));
    Frame();
    // The 7's ink, as the server draws it.
    CTextParams p;
    p.size = 20;
    p.width = 100;
    p.height = 60;
    CTextBitmap seven;
    ASSERT_TRUE(font->RenderCoverage(CTQString(u"7"), &p, &seven));
    int x1 = seven.width, x2 = -1;
    for (int y = 0; y < seven.height; ++y)
        for (int x = 0; x < seven.width; ++x)
            if (seven.At(x, y) != 0) {
                x1 = std::min(x1, x);
                x2 = std::max(x2, x);
            }
    const int k = (x2 - x1 + 1 + 4 + 3) / 4 * 4;
    EXPECT_EQ(t->GetMeasuredWidth(), k);
    EXPECT_EQ(t->GetMeasuredHeight(), k);
    EXPECT_EQ(t->GetCentreLine(), k / 2);
    // A green disc at the top-left of the surf (no text flags): its
    // middle column holds the cut-out digit, a point left of the digit
    // but inside the disc is green.
    InkBox disc = Ink(CTQRect(0, 0, kSide, kSide), 1, 100);
    EXPECT_EQ(disc.x1, 20);
    EXPECT_EQ(disc.y1, 20);
    EXPECT_EQ(disc.x2, 20 + k - 1);
    EXPECT_EQ(gl.Pixel(20 + 1, 20 + k / 2) & 0xFF00, 0xFF00u);
    int dark = 0;
    for (int y = 20 + 2; y < 20 + k - 2; ++y)
        dark += (gl.Pixel(20 + k / 2, y) & 0xFF00) < 0x4000;
    EXPECT_GT(dark, 0) << "the digit is cut out of the disc";
}

TEST_F(SurfTextTest, SizeReportsOnlyWhenTheSizeChanges)
{
    TextRecord rec;
    CSurfText* t = AsText(BuildText(1, 6, CTQRect(0, 0, 200, 40), SURF_TEXT_SIZE_REPORTS, rec));
    Frame();
    t->SetText(CTQString(u"Hello"));
    Frame();
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::vector<uint32_t>{1, 2, 0, 41, 20}));
    t->SetText(CTQString(u""));
    Frame();
    events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], (std::vector<uint32_t>{1, 2, 0, 0, 0}));
}

TEST_F(SurfTextTest, TextGroupsShareTheFittedSize)
{
    TextRecord rec;
    rec.size = 40;
    rec.text = u"Hello";
    CSurfText* a = AsText(BuildText(1, 6, CTQRect(0, 0, 200, 40), 0x10000 | SURF_TEXT_GROUP_CLEAR, rec));
    rec.text = u"Hello Hello";
    CSurfText* b = AsText(BuildText(2, 6, CTQRect(0, 50, 100, 40), 0x10000 | SURF_TEXT_GROUP_APPLY, rec));
    const int fitted = b->FindFittingFont(0);
    ASSERT_GT(fitted, 0);
    ASSERT_LT(fitted, 40);
    EXPECT_LT(Width(u"Hello Hello", fitted), 100);
    EXPECT_GE(Width(u"Hello Hello", fitted + 1), 100);
    EXPECT_EQ(a->GetFontSize(0), fitted);
    EXPECT_EQ(b->GetFontSize(1), fitted);
    // Keys 0x50000-0x70000 select no group.
    rec.text = u"x";
    CSurfText* c = AsText(BuildText(3, 6, CTQRect(0, 100, 100, 40), 0x50000 | SURF_TEXT_GROUP_APPLY, rec));
    EXPECT_EQ(c->GetFontSize(0), 40);
    // A member that goes leaves its group.
    EXPECT_EQ(root.GetTextGroup(0x10000)->GetCount(), 2);
    delete root.RemoveChild(a);
    EXPECT_EQ(root.GetTextGroup(0x10000)->GetCount(), 1);
}

TEST_F(SurfTextTest, MarqueeScrollsOnTheClock)
{
    TextRecord rec;
    rec.text = u"Hello Hello Hello Hello";
    rec.wrap = SURF_TEXT_MARQUEE;
    CSurfText* t = AsText(BuildText(1, 6, CTQRect(10, 10, 100, 40), 0, rec));
    Frame();
    ASSERT_NE(t->GetMarquee(), nullptr);
    const int overflow = t->GetMeasuredWidth() - 100;
    ASSERT_GT(overflow, 0);
    EXPECT_EQ(t->GetMarquee()->state, CMarqueeVBO::kWaitStart);
    InkBox start = Ink();
    EXPECT_LE(start.x2, 110) << "the window shows the text's start";

    // Runs the main loop's timer and animation steps in 10 ms passes until
    // the marquee reaches the state; the time it took.
    auto runUntil = [&](int state) {
        for (uint32_t ms = 0; ms < 10000; ms += 10) {
            root.RunTimers(clock.PerfCounter());
            root.StepAnimations(clock.PerfCounter());
            if (t->GetMarquee()->state == state)
                return ms;
            clock.AdvanceMs(10);
        }
        return 99999u;
    };
    uint32_t ms = runUntil(CMarqueeVBO::kForward);
    EXPECT_GE(ms, 1000u);
    EXPECT_LE(ms, 1020u);
    // overflow x 400 / 20 ms, in whole seconds.
    const uint32_t forward = uint32_t((overflow * 400 / 20 + 999) / 1000 * 1000);
    ms = runUntil(CMarqueeVBO::kWaitEnd);
    EXPECT_GE(ms, forward);
    EXPECT_LE(ms, forward + 20);
    EXPECT_EQ(t->GetMarquee()->offset, overflow);
    Frame();
    InkBox end = Ink();
    EXPECT_GE(end.x1, 10);
    EXPECT_LE(end.x2, 110);
    EXPECT_GT(end.x2, 100) << "the text's end reaches the right edge";
    ms = runUntil(CMarqueeVBO::kBack);
    EXPECT_GE(ms, 1000u);
    EXPECT_LE(ms, 1520u);
    ms = runUntil(CMarqueeVBO::kWaitStart);
    EXPECT_GE(ms, 200u) << "the way back: 1000 / 20 per pixel, at most 200 ms";
    EXPECT_LE(ms, 220u);
    EXPECT_EQ(t->GetMarquee()->offset, 0);

    // Wide enough: the marquee goes at the next draw.
    t->SetLayoutRect(0, CTQRect(10, 10, 240, 40), 0);
    Frame();
    EXPECT_EQ(t->GetMarquee(), nullptr);
}

TEST(MarqueeVertices, FadesGrowWithTheOffset)
{
    float v[CMarqueeVBO::kMaxVertices * CMarqueeVBO::kFloatsPerVertex];
    // At the start: no left fade, a full right fade.
    int n = CMarqueeVBO::MakeVertices(100, 40, 300, 20, 1.0f, 1.0f, 0, 20, 0, v);
    ASSERT_EQ(n, 6);
    EXPECT_FLOAT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[1], 10.0f); // y0 = 20 - 10
    EXPECT_FLOAT_EQ(v[7], 30.0f); // y1
    EXPECT_FLOAT_EQ(v[2 * 6], 80.0f);
    EXPECT_FLOAT_EQ(v[4 * 6], 100.0f);
    EXPECT_FLOAT_EQ(v[4 * 6 + 5], 0.0f) << "the right edge fades out";
    // In the middle: both fades.
    n = CMarqueeVBO::MakeVertices(100, 40, 300, 20, 1.0f, 1.0f, 20, 20, 100, v);
    ASSERT_EQ(n, 8);
    EXPECT_FLOAT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[5], 0.0f);
    EXPECT_FLOAT_EQ(v[3], 100.0f / 300.0f);
    // At the end: no right fade.
    n = CMarqueeVBO::MakeVertices(100, 40, 300, 20, 1.0f, 1.0f, 20, 0, 200, v);
    EXPECT_EQ(n, 6);
}

TEST_F(SurfTextTest, TextsUnderAnAtlasRoot)
{
    auto* ft = new CFT_FontServer();
    ASSERT_TRUE(ft->LoadFont(kestrel_test::ArialFile().c_str()));
    delete SetFontServer(ft);
    SurfTextAtlasFactory previous = SetSurfTextAtlasFactory(CTextAtlas::Create);
    CSurf* page = new CSurf(&root, 1, CTQRect(0, 0, 256, 256), CTQRect(0, 0, 256, 256), 0);
    root.AppendChild(page);
    page->SetStyle(SURF_STYLE_ATLAS_ROOT);
    TextRecord rec;
    rec.flags = 0x02;
    CSurfText* t = AsText(BuildText(2, 6, CTQRect(20, 20, 160, 40), 0, rec, 1));
    ASSERT_EQ(t->GetAtlasRoot(), page);
    Frame();
    EXPECT_FALSE(t->HasTexture()) << "the root draws it";
    InkBox ink = Ink();
    ASSERT_TRUE(ink.Found());
    EXPECT_GE(ink.x1, 20 + 80 - 26);
    EXPECT_LE(ink.x2, 20 + 80 + 26);
    EXPECT_NEAR((ink.x1 + ink.x2) / 2, 100, 3) << "centred";
    // A new text rebuilds the atlas.
    t->SetText(CTQString(u"Hi"));
    Frame();
    EXPECT_LT(Ink().x2 - Ink().x1, ink.x2 - ink.x1);
    EXPECT_FALSE(t->HasTexture());

    // Wrapped height from the server's line count.
    rec.text = u"Hello Hello Hello";
    rec.wrap = 1;
    CSurfText* wrapped = AsText(BuildText(3, 6, CTQRect(0, 100, 60, 100), 0, rec, 1));
    EXPECT_EQ(wrapped->GetHeight(0, 60), 3 * ft->GetLineHeight(20, 0));

    // The start-up server draws into no image: the texts leave the atlas
    // and draw themselves.
    delete SetFontServer(new CWindowsFontServer(kestrel_test::ArialFile()));
    t->SetText(CTQString(u"Hello"));
    Frame();
    Frame();
    EXPECT_EQ(t->GetAtlasRoot(), nullptr);
    EXPECT_TRUE(t->HasTexture());
    EXPECT_TRUE(Ink().Found());
    root.DeleteChildren();
    SetSurfTextAtlasFactory(previous);
}

} // namespace
