// The dialog box's placement, the password prompt (masked, never copied,
// handed to its handler; Cancel and Connect through real button presses)
// and the download page's percent and bar.
#include "tq_surf/launcher/launcher_dialog.h"

#include <gtest/gtest.h>

#include "support/test_root.h"
#include "tq_core/util/tqrect.h"
#include "tq_surf/launcher/launcher_download.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_text.h"

namespace {

// The tests drive real dialog objects under a test root and read back the rectangles, text and
// counts that result. Two small recorders stand in for the outside world: one takes what the
// password prompt hands over, the other replaces the process's clipboard. The fixture owns the
// root and empties it after each test, while its press helper sends pointer events straight to a
// button. Layout has to come first, since both the placement checks and the press helper work from
// a widget's current rectangle.
class Handler : public CPasswordHandler {
public:
    virtual ~Handler() = default;
    void OnPasswordEntered(const std::u16string& text) override { entered.push_back(text); }
    void OnPasswordCancelled() override { ++cancelled; }
    // Every answer is kept in order, so an empty password handed over differs from no answer at
    // all.
    std::vector<std::u16string> entered;
    int cancelled = 0;
};

class Clipboard : public CSurfClipboard {
public:
    bool SetText(const std::u16string& t) override
    {
        text = t;
        ++sets;
        return true;
    }
    bool GetText(std::u16string* t) override
    {
        *t = text;
        return true;
    }
    std::u16string text;
    // Counts calls rather than comparing text, so even a copy of an empty string would show.
    int sets = 0;
};

class DialogTest : public ::testing::Test {
protected:
    // Runs also when a fatal assertion ended the test early, so a dialog still linked under the
    // root is cleared either way.
    void TearDown() override
    {
        root.DeleteChildren();
        root.ProcessGarbage();
    }
    // A press and a release in the middle of a button.
    static void Press(CSurfButton* b)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        const CDXYRect r = b->GetRect(0);
        CSurf* p = b->GetParent();
        const int x = r.dx / 2, y = r.dy / 2;
        // Coordinates are relative to the button, hence half its size without its position. A
        // result of 2 fails the press; the assertion then leaves only this helper, without the
        // release, and the calling test goes on.
        ASSERT_NE(b->OnPointerDown(0, x, y, 1, &clip), 2) << "at " << p->GetRootX(0, r.x) + x;
        b->OnPointerUp(0, x, y, 1);
    }
    CTestRoot root;
};

TEST_F(DialogTest, TheBoxIsCentredAndOnlyShrinks)
{
    struct Case {
        // 1024 x 576 leaves (1024 - 640) / 2 = 192 and (576 - 480) / 2 = 48 around the full box;
        // 300 x 200 is smaller than the box, which then fills it.
        CTQRect place, outer;
    } cases[] = {
        {CTQRect(0, 0, 1024, 576), CTQRect(192, 48, 640, 480)},
        {CTQRect(0, 0, 300, 200), CTQRect(0, 0, 300, 200)},
    };
    for (const Case& c : cases) {
        auto* d = new CLauncherDialog(&root, u"Title");
        root.AppendChild(d);
        d->PlaceInRect(c.place, 0);
        const CDXYRect outer = d->GetOuterPanel()->GetRect(0);
        EXPECT_EQ(outer.x, c.outer.x);
        EXPECT_EQ(outer.y, c.outer.y);
        EXPECT_EQ(outer.dx, c.outer.dx);
        EXPECT_EQ(outer.dy, c.outer.dy);
        // The title strip: 48 high, 10 in, inside the 2-pixel frame.
        const CDXYRect title = d->GetTitle()->GetRect(0);
        EXPECT_EQ(title.x, c.outer.x + 2 + 10);
        EXPECT_EQ(title.dy, 48);
        // Unlinked before deletion, so the root holds no pointer to it when the next case starts.
        delete root.RemoveChild(d);
    }
}

TEST_F(DialogTest, PasswordIsMaskedNeverCopiedAndHandedOver)
{
    Handler handler;
    Clipboard clipboard;
    // The replacement is a local object, so the previous clipboard must be back before the test
    // returns.
    CSurfClipboard* previous = SetSurfClipboard(&clipboard);
    auto* dlg = new CPasswordDlg(&root, u"Enter Password for Home", &handler);
    root.AppendChild(dlg);
    dlg->PlaceInRect(CTQRect(0, 0, 1024, 576), 0);
    CPasswordDialogContent* box = dlg->GetContent();
    EXPECT_EQ(box->GetTitle()->GetTextUnits(), u"Enter Password for Home");
    EXPECT_EQ(box->GetRect(0).dx, 400);
    EXPECT_EQ(box->GetRect(0).dy, 150);

    // "Connect" with an empty field hands over an empty text.
    Press(box->GetConnect());
    ASSERT_EQ(handler.entered.size(), 1u);
    EXPECT_EQ(handler.entered[0], u"");

    CSurfEditText* field = box->GetField()->GetField();
    for (char16_t c : std::u16string(u"s3cret"))
        field->OnChar(c, 0);
    // Masked, the character just typed shown for a moment.
    EXPECT_EQ(field->MaskedText(), std::u16string(5, char16_t(0x25CF)) + u"t");
    // Copy needs a selection to have something to refuse.
    field->SelectAll();
    field->Copy();
    EXPECT_EQ(clipboard.sets, 0) << "a password never reaches the clipboard";

    Press(box->GetConnect());
    ASSERT_EQ(handler.entered.size(), 2u);
    // The handler gets the typed characters, not the mask.
    EXPECT_EQ(handler.entered[1], u"s3cret");
    Press(box->GetCancel());
    EXPECT_EQ(handler.cancelled, 1);
    SetSurfClipboard(previous);
}

TEST_F(DialogTest, DownloadPercentAndBar)
{
    struct Case {
        int64_t done, total;
        // A total of 0 gives 0 instead of a division, and excess progress stops at 100. In the
        // last case done * 100 is 200,000,000,000, beyond 32 bits; the quotient 95.2 becomes 95.
        int percent;
    } cases[] = {
        {0, 100, 0}, {50, 0, 0}, {50, 100, 50}, {150, 100, 100}, {2'000'000'000, 2'100'000'000, 95},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSurfDownloadTracker::Percent(c.done, c.total), c.percent) << c.done << "/" << c.total;

    auto* page = new CSurfDownloadTracker(&root, CTQRect(0, 0, 1024, 576), CTQRect(0, 0, 1024, 576), u"movie.mp4");
    CDownloadDialog* d = page->GetDialog();
    // Wakes are compared with a snapshot, as building the page may already have caused some.
    const int wakes = root.GetWakeCount();
    page->OnProgress(25, 100);
    EXPECT_EQ(d->GetPercent(), 25);
    EXPECT_GT(root.GetWakeCount(), wakes);
    const int after = root.GetWakeCount();
    page->OnProgress(25, 100);
    EXPECT_EQ(root.GetWakeCount(), after) << "the same percent asks for no redraw";

    // The next draw places the bar: the fill a quarter of the track.
    page->Relayout();
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    // An identity matrix, so drawing adds no offset or scale.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    CSurfDrawState ds;
    ds.noClip = 1;
    d->Draw(0, &clip, m, &ds);
    const CDXYRect track = d->GetTrack()->GetRect(0);
    EXPECT_EQ(track.dy, 2);
    EXPECT_EQ(d->GetFill()->GetRect(0).dx, track.dx / 4);
    // The glow's full width is 18 more than the track's, and the same quarter is taken of that
    // sum.
    EXPECT_EQ(d->GetGlow()->GetRect(0).dx, (track.dx + 18) / 4);
    // Never appended to the root here, so the test deletes the page itself.
    delete page;
}

} // namespace
