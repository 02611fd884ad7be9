// The on-screen text entry without drawing: the request record (wire order,
// the title's 63-character cut, every cut of the record), the page shift
// that keeps the target clear of the header, the surf it moves, Enter and
// the close button, a target deleted while the entry is open, and the
// header's voice controls with their reports (voice off whenever an entry
// goes).
#include "tq_surf/surf_textentry.h"

#include <gtest/gtest.h>

#include "support/test_root.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_edit_text.h"
#include "tq_surf/surf_text.h"

namespace {

void PutRequest(CTQMSG& msg, const uint32_t wire[9], const std::u16string& title)
{
    for (int i = 0; i < 9; ++i)
        msg.PutU32(wire[i]);
    msg.PutString(TextFromUnits(title));
    msg.Rewind();
}

TEST(TextEntryRequest, WireOrderTitleCutAndEveryCut)
{
    // On the wire: words 0, 1, 2, 8, then 3 to 7.
    const uint32_t wire[9] = {10, 11, 12, 18, 13, 14, 15, 16, 17};
    const std::u16string title(100, u'x');
    CTQMSG msg(0, 21203, 0, 1);
    PutRequest(msg, wire, title);
    TextEntryRequest r;
    ASSERT_TRUE(ReadTextEntryRequest(&msg, &r));
    for (int w = 0; w < 9; ++w)
        EXPECT_EQ(r.words[w], uint32_t(10 + w)) << "word " << w;
    EXPECT_EQ(r.title, std::u16string(63, u'x')) << "the first 63 characters";

    // Every cut of the record fails instead of reading past its end (up to
    // the title's last byte; zeros pad the record after it).
    CTQMSG whole(0, 21203, 0, 1);
    PutRequest(whole, wire, u"Name");
    const int content = 9 * 4 + 4 + 4;
    ASSERT_GE(whole.GetLength(), content);
    for (int cut = 0; cut < content; ++cut) {
        CTQMSG part(0, 21203, 0, 1);
        part.PutBytes(whole.GetData(), cut);
        part.Rewind();
        TextEntryRequest cutRequest;
        const bool read = ReadTextEntryRequest(&part, &cutRequest);
        EXPECT_FALSE(read) << "cut at " << cut << " of " << whole.GetLength();
    }
}

TEST(TextEntryShift, KeepsTheTargetClearOfTheHeaderAndOnScreen)
{
    struct Case {
        int top, bottom, expected;
    } cases[] = {
        {30, 70, 38},    // 68 - 30
        {200, 240, 0},   // clear already
        {540, 596, -20}, // 20 below the bottom
        {68, 100, 0},    // just clear
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSurfTextEntry::ComputeShift(c.top, c.bottom, 576, 68), c.expected) << c.top << ".." << c.bottom;
}

class TextEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = new CSurf(&root, 1, CTQRect(0, 0, 1024, 576), CTQRect(0, 0, 1024, 576), 0);
        root.AppendChild(page);
        target = new CSurfText(page, 2, CTQRect(100, 30, 300, 40), CTQRect(100, 30, 300, 40), 6);
        target->SetLook(u"old", 0xFFFFFF, 20, 0x10, 0, 0);
        page->AppendChild(target);
    }
    void TearDown() override
    {
        root.DeleteChildren();
        root.ProcessGarbage();
    }
    CSurfTextEntry* Open(uint32_t movedId = 0)
    {
        TextEntryRequest request;
        request.words[7] = movedId;
        request.title = u"Name";
        auto* entry = new CSurfTextEntry(&root, root.GetRect(0), root.GetRect(1), target, request);
        root.AppendChild(entry);
        entry->Show(0, 0);
        return entry;
    }
    void Type(CSurfTextEntry* e, const std::u16string& s)
    {
        for (char16_t c : s)
            e->OnChar(c, 0);
    }

    CTestRoot root;
    CSurf* page = nullptr;
    CSurfText* target = nullptr;
};

TEST_F(TextEntryTest, EnterWritesTheTargetAndReportsIt)
{
    CSurfTextEntry* e = Open();
    EXPECT_EQ(e->GetTargetId(), 2u);
    EXPECT_EQ(e->GetShift(), 38) << "the target's top at 30 lies under the header";
    EXPECT_EQ(e->GetMovedId(), 1u) << "the page below the root moves";
    EXPECT_EQ(e->GetField()->GetText(), u"old") << "preloaded";
    // The preloaded text is selected: typing replaces it.
    Type(e, u"ab");
    Type(e, u"\r");
    EXPECT_EQ(target->GetTextUnits(), u"ab") << "the target takes the text at once";
    ASSERT_EQ(root.GetTextEntryResults().size(), 1u);
    EXPECT_EQ(root.GetTextEntryResults()[0].id, 2u);
    EXPECT_EQ(root.GetTextEntryResults()[0].accepted, 1);
    EXPECT_EQ(root.GetTextEntryResults()[0].text, u"ab");
}

TEST_F(TextEntryTest, CloseCancelsAndKeepsTheTarget)
{
    CSurfTextEntry* e = Open();
    Type(e, u"xyz");
    CKeyboardHeader* h = e->GetHeader();
    EXPECT_EQ(h->OnChildCommand(h->GetCloseButton()), 1);
    EXPECT_EQ(target->GetTextUnits(), u"old");
    ASSERT_EQ(root.GetTextEntryResults().size(), 1u);
    EXPECT_EQ(root.GetTextEntryResults()[0].accepted, 0);
    EXPECT_EQ(root.GetTextEntryResults()[0].text, u"");
}

TEST_F(TextEntryTest, ATargetDeletedWhileOpenIsStillReportedByItsId)
{
    CSurfTextEntry* e = Open(12345); // an unknown moved surf: the page instead
    EXPECT_EQ(e->GetMovedId(), 1u);
    delete page->RemoveChild(target);
    target = nullptr;
    Type(e, u"ab\r");
    ASSERT_EQ(root.GetTextEntryResults().size(), 1u);
    EXPECT_EQ(root.GetTextEntryResults()[0].id, 2u);
    EXPECT_EQ(root.GetTextEntryResults()[0].accepted, 1);
    EXPECT_EQ(root.GetTextEntryResults()[0].text, u"ab");
}

// Every entry that goes reports voice input off with its voice id, those
// without voice controls (0x7FFF) too.
TEST_F(TextEntryTest, EveryEntryReportsVoiceOffWhenItGoes)
{
    CSurfTextEntry* e = Open();
    EXPECT_TRUE(root.Sent(TQMSG_TEXT_ENTRY_VOICE).empty());
    delete root.RemoveChild(e);
    const auto sent = root.Sent(TQMSG_TEXT_ENTRY_VOICE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0x7F, 0, 0}));
}

TEST_F(TextEntryTest, FreeStandingEntryVoiceControls)
{
    CTQMSG msg(0, 20132, 0, 1);
    msg.PutU32(77);
    msg.PutString(TextFromUnits(u"Search"));
    msg.PutString(TextFromUnits(u"start"));
    msg.PutU32(5);
    msg.PutU32(0);
    msg.PutU32(0);
    msg.PutU32(0);
    msg.PutU32(9); // voice id
    msg.PutU32(0); // keyboard first
    msg.Rewind();
    auto* e = new CSurfTextEntry(&root, root.GetRect(0), root.GetRect(1), &msg);
    root.AppendChild(e);
    CKeyboardHeader* h = e->GetHeader();
    EXPECT_TRUE(h->IsFreeStanding());
    EXPECT_EQ(h->GetReportedId(), 77u);
    EXPECT_EQ(e->GetField()->GetText(), u"start");
    EXPECT_EQ(h->GetVoiceMode(), 0);
    EXPECT_TRUE(root.Sent(TQMSG_TEXT_ENTRY_VOICE).empty()) << "keyboard mode starts silent";

    // 21133 kind 0 in keyboard mode changes nothing; kind 1 replaces the
    // text.
    CTQMSG ended(0, 21133, 0, 1);
    ended.PutU32(0);
    ended.Rewind();
    e->OnDataMessage(&ended);
    EXPECT_EQ(h->GetVoiceMode(), 0);
    EXPECT_TRUE(root.Sent(TQMSG_TEXT_ENTRY_VOICE).empty());
    CTQMSG text(0, 21133, 0, 1);
    text.PutU32(1);
    text.PutString(TextFromUnits(u"spoken"));
    text.Rewind();
    e->OnDataMessage(&text);
    EXPECT_EQ(e->GetField()->GetText(), u"spoken");

    // Voice mode by the microphone button, back by 21133 kind 0: each
    // change reports (on/off, voice id).
    CSurf* mic = nullptr;
    for (CSurf* c = h->GetFirstChild(); c; c = c->GetNextSibling())
        if (auto* b = dynamic_cast<CLauncherButton*>(c);
            b != nullptr && b->GetIcon() != nullptr && b != h->GetCloseButton())
            mic = b;
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(h->OnChildCommand(mic), 1);
    EXPECT_EQ(h->GetVoiceMode(), 1);
    ended.Rewind();
    e->OnDataMessage(&ended);
    EXPECT_EQ(h->GetVoiceMode(), 0);
    const auto sent = root.Sent(TQMSG_TEXT_ENTRY_VOICE);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{1, 0, 0, 0, 9, 0, 0, 0}));
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{0, 0, 0, 0, 9, 0, 0, 0}));

    // Enter reports the header's id with the text.
    e->OnChar(13, 0);
    ASSERT_EQ(root.GetTextEntryResults().size(), 1u);
    EXPECT_EQ(root.GetTextEntryResults()[0].id, 77u);
    EXPECT_EQ(root.GetTextEntryResults()[0].text, u"spoken");
}

} // namespace
