// The message and confirm dialogs: where the box, the text, the separators
// and the buttons go, which answer each button gives (through real presses),
// that nothing else answers, and that the dimming layer takes the presses
// meant for what lies below.
#include "tq_surf/launcher/launch_dialogs.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "support/test_root.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_text.h"

namespace {

// Rectangles compared and printed as (x, y, dx, dy).
std::array<int, 4> Q(const CTQRect& r)
{
    return {r.x, r.y, r.dx, r.dy};
}

class Answers : public CDialogHandler {
public:
    virtual ~Answers() = default;
    void OnDialogOK() override { ++ok; }
    void OnDialogCancel() override { ++cancel; }
    int ok = 0;
    int cancel = 0;
};

// A handler that closes (deletes) the dialog from its answer, as the
// launcher page and the main window do.
class Closer : public CDialogHandler {
public:
    virtual ~Closer() = default;
    void OnDialogOK() override { Close(); }
    void OnDialogCancel() override { Close(); }
    void Close()
    {
        dialog->GetParent()->RemoveChild(dialog);
        delete dialog;
        dialog = nullptr;
        ++closes;
    }
    CSurf* dialog = nullptr;
    int closes = 0;
};

class LaunchDialogsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        root.DeleteChildren();
        root.ProcessGarbage();
    }
    // A press and a release at a root point, routed from the root as the
    // main window routes pointer input: 1 when something took the press.
    int Click(int x, int y)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        const int down = root.OnPointerDown(0, x, y, 1, &clip);
        root.OnPointerUp(0, x, y, 1);
        return down;
    }
    static CDXYRect RootRect(CSurf* s)
    {
        const CDXYRect r = s->GetRect(0);
        return CDXYRect(s->GetParent()->GetRootX(0, r.x), s->GetParent()->GetRootY(0, r.y), r.dx, r.dy);
    }
    int ClickMiddle(CSurf* s)
    {
        const CDXYRect r = RootRect(s);
        return Click(r.x + r.dx / 2, r.y + r.dy / 2);
    }
    template <class T>
    T* Show(std::unique_ptr<T> dialog)
    {
        T* d = dialog.release();
        root.AppendChild(d);
        d->Relayout();
        return d;
    }

    CTestRoot root;
    Answers answers;
};

TEST_F(LaunchDialogsTest, BoxIsCentredWithTheButtonStripBelowTheText)
{
    const CTQRect page(0, 0, 1024, 576);
    struct Case {
        bool confirm;
        CTQRect rect;
        CDXYRect box;
    } cases[] = {
        {false, page, CDXYRect(312, 213, 400, 150)},
        {true, page, CDXYRect(312, 213, 400, 150)},
        // A smaller page keeps the box inside it.
        {true, CTQRect(0, 0, 300, 100), CDXYRect(0, 0, 300, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.confirm ? "confirm" : "message");
        CLauncherModalDialog* d =
            c.confirm
                ? static_cast<CLauncherModalDialog*>(new CConfirmDialog(&root, c.rect, c.rect, u"Sure?", &answers))
                : new CMessageDialog(&root, c.rect, c.rect, u"Done.", &answers);
        root.AppendChild(d);
        d->Relayout();
        CMessageDialogContent* box = d->GetContent();
        EXPECT_EQ(Q(d->GetDim()->GetRect(0)), Q(CDXYRect(0, 0, c.rect.dx, c.rect.dy)));
        EXPECT_EQ(d->GetDim()->GetAlpha(), 128);
        EXPECT_EQ(Q(box->GetRect(0)), Q(c.box));
        // Inside the box (inset 2): a 60-pixel strip whose top row is the
        // separator, the text above it.
        const int inner = c.box.dx - 4;
        const int stripTop = c.box.dy - 2 - 60;
        const CDXYRect text = box->GetText()->GetRect(0);
        EXPECT_EQ(text.y + text.dy, stripTop - 4);
        EXPECT_EQ(text.x, 2 + 10);
        EXPECT_EQ(box->GetText()->GetColor(), 0xFFFFFFu);
        EXPECT_EQ(box->GetText()->GetMaxLines(), CMessageDialogContent::kMaxLines);
        const CDXYRect ok = box->GetOk()->GetRect(0);
        if (c.confirm) {
            const CDXYRect cancel = box->GetCancel()->GetRect(0);
            // Cancel on the left, a 1-pixel line, Ok on the right.
            EXPECT_EQ(Q(cancel), Q(CDXYRect(2, stripTop + 1, inner - inner / 2 - 1, 59)));
            EXPECT_EQ(Q(ok), Q(CDXYRect(2 + inner - inner / 2, stripTop + 1, inner / 2, 59)));
        } else {
            EXPECT_EQ(box->GetCancel(), nullptr);
            EXPECT_EQ(Q(ok), Q(CDXYRect(2, stripTop + 1, inner, 59)));
        }
        root.DeleteChildren();
    }
}

TEST_F(LaunchDialogsTest, ButtonsAnswerThroughTheHandlerAndNothingElseDoes)
{
    const CTQRect page(0, 0, 1024, 576);
    auto* confirm = Show(std::make_unique<CConfirmDialog>(&root, page, page, u"Delete x, are you sure?", &answers));
    CMessageDialogContent* box = confirm->GetContent();
    EXPECT_EQ(box->GetText()->GetTextUnits(), u"Delete x, are you sure?");
    EXPECT_EQ(box->GetOk()->GetLabel()->GetTextUnits(), u"Ok");
    EXPECT_EQ(box->GetCancel()->GetLabel()->GetTextUnits(), u"Cancel");

    ClickMiddle(box->GetCancel());
    EXPECT_EQ(answers.cancel, 1);
    EXPECT_EQ(answers.ok, 0);
    ClickMiddle(box->GetOk());
    EXPECT_EQ(answers.ok, 1);
    // The text, the dimming layer and a stranger answer nothing.
    ClickMiddle(box->GetText());
    EXPECT_EQ(Click(5, 5), 1) << "the dimming layer takes the press";
    EXPECT_EQ(box->OnChildCommand(box->GetText()), 0);
    EXPECT_EQ(box->OnChildCommand(&root), 0);
    EXPECT_EQ(answers.ok, 1);
    EXPECT_EQ(answers.cancel, 1);
    // The dialog does not close itself.
    EXPECT_EQ(confirm->GetParent(), &root);

    root.DeleteChildren();
    auto* message = Show(std::make_unique<CMessageDialog>(&root, page, page, u"Saved.", &answers));
    ClickMiddle(message->GetContent()->GetOk());
    EXPECT_EQ(answers.ok, 2);
    EXPECT_EQ(answers.cancel, 1);
}

TEST_F(LaunchDialogsTest, HandlerMayDeleteTheDialogFromItsAnswer)
{
    // The second form starts at 1 x 1 and is given its place by the page.
    for (bool ok : {true, false}) {
        Closer closer;
        auto* d = new CConfirmDialog(&root, u"Delete x, are you sure?", &closer);
        EXPECT_EQ(Q(d->GetRect(0)), Q(CDXYRect(0, 0, 1, 1)));
        root.AppendChild(d);
        d->SetLayoutRect(0, CTQRect(0, 0, 1024, 576), 1);
        d->Relayout();
        closer.dialog = d;
        ClickMiddle(ok ? d->GetContent()->GetOk() : d->GetContent()->GetCancel());
        EXPECT_EQ(closer.closes, 1);
        EXPECT_EQ(root.GetFirstChild(), nullptr);
    }
}

} // namespace
