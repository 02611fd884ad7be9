// The edit field: its record, focus and its reports, keys and characters
// by input mode and range, Tab order, the clipboard (password fields never
// copy; an oversized paste is refused), masking with the reveal of the last
// character, the hit test, and the selection and caret on screen.
#include "tq_surf/surf_edit_text.h"

#include <gtest/gtest.h>

#include "surf_text_fixture.h"
#include "tq_surf/surf_gradient.h"
#include "tq_surf/surf_rect.h"

namespace {

// Clipboard kept in memory. The sets counter lets a test show that a refused copy made no SetText
// call at all, and holds = false makes GetText fail as if there were no text to take.
class FakeClipboard : public CSurfClipboard {
public:
    bool SetText(const std::u16string& t) override
    {
        text = t;
        ++sets;
        return true;
    }
    bool GetText(std::u16string* t) override
    {
        // On failure *t is left alone, so the caller must go by the result and not by the string.
        if (!holds)
            return false;
        *t = text;
        return true;
    }
    std::u16string text;
    bool holds = true;
    int sets = 0;
};

// The report's string (after id and sub-code) as UTF-16 units.
std::u16string ReportString(const std::vector<uint32_t>& words)
{
    // A report needs id, sub-code and length word before a string can be read. Shorter reports
    // give a marker text, which keeps them apart from a report that holds an empty string.
    if (words.size() < 3)
        return u"<none>";
    // The low 31 bits are a length in bytes, not characters, and the top bit says two bytes per
    // character. "ab" is length word 2 with the data word 0x6261 in the narrow form, and
    // 0x80000004 with 0x00620061 in the wide one.
    uint32_t n = words[2] & 0x7FFFFFFF;
    bool wide = (words[2] & 0x80000000u) != 0;
    std::u16string s;
    std::vector<uint8_t> bytes;
    for (size_t i = 3; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(uint8_t(words[i] >> (8 * b)));
    // The bytes come four to a word, low byte first, so the last word may hold padding that n cuts
    // off. In the wide form i is even and the byte count is a multiple of four, so i + 1 stays
    // inside the vector.
    for (uint32_t i = 0; i < n && i < bytes.size(); i += wide ? 2 : 1)
        s.push_back(wide ? char16_t(bytes[i] | bytes[i + 1] << 8) : char16_t(bytes[i]));
    return s;
}

// Fixture for fields built from records under the test root. It registers the edit field's type
// and puts its own clipboard in place of the current one, both of which are state outside the
// fixture that TearDown has to undo.
class EditTextTest : public TextGLTest {
protected:
    void SetUp() override
    {
        TextGLTest::SetUp();
        RegisterSurfEditTextTypes();
        // The old clipboard is kept because the replacement is a member of the fixture and dies
        // with it. A pointer left behind would dangle in the next test.
        previous = SetSurfClipboard(&clipboard);
    }
    void TearDown() override
    {
        SetSurfClipboard(previous);
        // Registering a null function takes type 63, the edit field, out of the type table again.
        RegisterSurfType(63, nullptr);
        TextGLTest::TearDown();
    }

    // Sends one record through AddSurfTrees rather than calling the constructor, so the type part
    // is read as it would be from a message. The result is null if the field was not built, since
    // FindSurf then finds nothing to cast. Both layouts get the same rectangle.
    CSurfEditText* Build(uint32_t id, const std::u16string& text, int mode = 0, uint32_t style = 0, int minimum = 0,
                         int maximum = 0, const CTQRect& r = CTQRect(10, 10, 200, 30))
    {
        PageWriter page;
        page.Item(0).Record(id, 63, 0, r, r, style, 255);
        // The type part follows the common record in a fixed order: input mode, text, colour, font
        // size 20 and three single bytes. The reader goes by position, so a field moved here would
        // shift all those after it.
        page.U32(uint32_t(mode));
        PutRecordString(page, text, true);
        page.Color(0xFFFFFF).U32(20).U8(0x11).U8(3).U8(0);
        // Only modes 1 (decimal) and 3 (hexadecimal) carry a range. Written for another mode, the
        // two words would be left over in the message. A negative bound such as -5 travels as
        // 0xFFFFFFFB.
        if (mode == 1 || mode == 3)
            page.U32(uint32_t(minimum)).U32(uint32_t(maximum));
        auto msg = page.Message();
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        return dynamic_cast<CSurfEditText*>(root.FindSurf(id));
    }
    // One OnChar call for each UTF-16 unit, so a character outside the basic plane arrives as two
    // calls, high surrogate first.
    void Type(CSurfEditText* e, const std::u16string& chars, uint32_t flags = 0)
    {
        for (char16_t c : chars)
            e->OnChar(c, flags);
    }
    // Sub-codes of the reports so far.
    std::vector<uint32_t> SubCodes()
    {
        // A report without a sub-code counts as 0 instead of being left out, so positions here
        // match positions in Events().
        std::vector<uint32_t> out;
        for (const auto& e : Events())
            out.push_back(e.size() > 1 ? e[1] : 0);
        return out;
    }
    std::u16string LastText()
    {
        // Searches from the newest report back and passes over focus and key reports, so the
        // answer is the latest text even when something else was reported after it.
        auto events = Events();
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if ((*it)[1] == kEditReportText)
                return ReportString(*it);
        return u"<none>";
    }
    // Presses at x in the field's own coordinates, the same ones XOfIndex returns, so 0 is the
    // left edge of a field placed at 10. The clip covers the whole test surface and so cuts
    // nothing off; y is fixed at 5.
    int Press(CSurfEditText* e, int x)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        return e->OnPointerDown(0, x, 5, 1, &clip);
    }

    FakeClipboard clipboard;
    CSurfClipboard* previous = nullptr;
};

// The record's text is taken over differently by style. Multi-line fields turn each \r\n into \n,
// so the six units of "a\r\nb\r\n" become four, while a single-line field keeps both units.
TEST_F(EditTextTest, RecordModesAndLineBreaks)
{
    CSurfEditText* e = Build(1, u"12", 1, 0, 0, 100);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetInputMode(), 1);
    EXPECT_EQ(e->GetText(), u"12");
    EXPECT_EQ(e->GetAtlasRoot(), nullptr);
    EXPECT_EQ(e->GetCaretSurf()->GetId(), kEditCaretId);
    CSurfEditText* multi = Build(2, u"a\r\nb\r\n", 0, SURF_EDIT_MULTI_LINE);
    EXPECT_EQ(multi->GetText(), u"a\nb\n");
    CSurfEditText* single = Build(3, u"a\r\nb", 0, 0);
    EXPECT_EQ(single->GetText(), u"a\r\nb");
}

// Focus can come from a press, which puts the caret at the point, or from a data message, which
// selects all the text. The root holds one focused field at a time, and a field losing it reports
// 23 before the next one reports 22.
TEST_F(EditTextTest, FocusByPressDataAndAnotherField)
{
    CSurfEditText* a = Build(1, u"abc");
    CSurfEditText* b = Build(2, u"xyz", 0, 0, 0, 0, CTQRect(10, 60, 200, 30));
    EXPECT_EQ(Press(a, 500), 2) << "outside";
    EXPECT_EQ(Press(a, 0), 1);
    EXPECT_TRUE(a->IsFocused());
    EXPECT_EQ(root.GetFocusedEditText(), a);
    EXPECT_EQ(a->GetCaret(), 0);
    EXPECT_EQ(SubCodes(), (std::vector<uint32_t>{22}));
    EXPECT_EQ(Events()[0], (std::vector<uint32_t>{1, 22}));

    // Kind 25 is queued and applied on the main thread by id.
    CTQMSG data(0, SURF_MSG_WIDGET_EVENT, 0, 1);
    data.PutU32(kEditDataFocus);
    // Writing leaves the position behind the word. Without the rewind the field would start
    // reading at the end of the data.
    data.Rewind();
    b->OnDataMessage(&data);
    EXPECT_FALSE(b->IsFocused());
    root.RunFocusRequests();
    EXPECT_TRUE(b->IsFocused());
    EXPECT_FALSE(a->IsFocused()) << "the new focus took it from the old one";
    EXPECT_EQ(b->GetAnchor(), 0);
    EXPECT_EQ(b->GetCaret(), 3) << "everything selected";
    // The first 22 is from the press on field 1. The request then adds 23 from field 1 and 22 from
    // field 2, in that order, as the ids checked below confirm.
    EXPECT_EQ(SubCodes(), (std::vector<uint32_t>{22, 23, 22}));
    EXPECT_EQ(Events()[1][0], 1u);
    EXPECT_EQ(Events()[2][0], 2u);

    CTQMSG blur(0, SURF_MSG_WIDGET_EVENT, 0, 1);
    blur.PutU32(kEditDataBlur);
    blur.Rewind();
    b->OnDataMessage(&blur);
    root.RunFocusRequests();
    EXPECT_FALSE(b->IsFocused());
    EXPECT_EQ(root.GetFocusedEditText(), nullptr);
    // A field that goes drops the focus with it.
    Press(a, 0);
    // The caller owns what RemoveChild returns. The root keeps a plain pointer to the focused
    // field, so it has to be cleared on the way or the next key would go to a deleted object.
    delete root.RemoveChild(a);
    EXPECT_EQ(root.GetFocusedEditText(), nullptr);
}

// Characters come through OnChar and editing keys through OnKeyDown with virtual key codes: 35
// End, 36 Home, 37 and 39 Left and Right, 46 Delete. An edit that changes nothing still sends a
// text report, so listeners cannot take a report as proof of a change.
TEST_F(EditTextTest, CharactersAndKeys)
{
    CSurfEditText* e = Build(1, u"");
    Press(e, 0);
    Type(e, u"ab");
    EXPECT_EQ(e->GetText(), u"ab");
    EXPECT_EQ(LastText(), u"ab");
    EXPECT_EQ(e->GetCaret(), 2);
    Type(e, u"\x1b\x01\x03\x16\x10");
    EXPECT_EQ(e->GetText(), u"ab") << "Escape, the Ctrl characters and 16 do nothing";
    Type(e, u"\x08");
    EXPECT_EQ(e->GetText(), u"a");
    // The count is taken first because the text alone cannot show that Delete at the end did
    // anything; only the extra report can.
    const size_t before = Events().size();
    e->OnKeyDown(46, 0); // Delete at the end
    EXPECT_EQ(e->GetText(), u"a");
    EXPECT_EQ(Events().size(), before + 1) << "a text report all the same";
    e->OnKeyDown(36, 0); // Home
    Type(e, u"\x08");
    EXPECT_EQ(LastText(), u"a") << "Backspace at 0 reports the text unchanged";
    Type(e, u"\r");
    EXPECT_EQ(e->GetText(), u"a") << "Enter inserts nothing in a single line";
    // UTF-16 units arrive as they are, a surrogate pair as two.
    e->OnKeyDown(35, 0);
    // The four arguments to OnChar after "a" are é, the euro sign and the two surrogates D83D and
    // DE00. The report has to use the wide form here, as the last three do not fit in a byte.
    Type(e, u"\u00e9\u20ac\U0001F600");
    EXPECT_EQ(LastText(), u"a\u00e9\u20ac\U0001F600");
    // A key the field does not use is reported with its key word.
    e->OnKeyDown(0x70, 0x3B0001);
    EXPECT_EQ(Events().back(), (std::vector<uint32_t>{1, 24, 0x70, 0x3B0001}));

    // Read only: no characters, Delete or paste, but the caret moves.
    e->SetProperty(kPropReadOnly, 1, 0);
    // Each way of changing the text is tried in turn. Home comes before Delete so that there is a
    // character after the caret to remove, and so that the Right key below goes from 0 to 1.
    Type(e, u"zz");
    e->OnKeyDown(36, 0);
    e->OnKeyDown(46, 0);
    clipboard.text = u"pasted";
    e->Paste();
    EXPECT_EQ(e->GetText(), u"a\u00e9\u20ac\U0001F600");
    e->OnKeyDown(39, 0);
    EXPECT_EQ(e->GetCaret(), 1);
}

// Left and Right step one past the selection's edge instead of stopping on it: with 2..5 selected,
// Left gives 2 - 1 = 1 and Right gives 5 + 1 = 6. Eight characters leave room for both.
TEST_F(EditTextTest, ArrowsCollapseTheSelection)
{
    CSurfEditText* e = Build(1, u"abcdefgh");
    Press(e, 0);
    struct Case {
        uint32_t key;
        int caret;
    } cases[] = {{37, 1}, {39, 6}};
    for (const Case& c : cases) {
        // Selection 2..5 through the pointer: press at 2, drag to 5,
        // release there.
        const int x5 = e->XOfIndex(0, 5);
        // More than 200 ms must pass between rounds. Otherwise the second round's release would
        // pair with the first one's and select everything.
        clock.AdvanceMs(300);
        Press(e, e->XOfIndex(0, 2));
        e->OnPointerMove(0, x5, 5, 1);
        e->OnPointerUp(0, x5, 5, 0);
        ASSERT_EQ(e->GetAnchor(), 2);
        ASSERT_EQ(e->GetCaret(), 5);
        e->OnKeyDown(c.key, 0);
        EXPECT_EQ(e->GetCaret(), c.caret);
        EXPECT_EQ(e->GetAnchor(), c.caret);
    }
}

TEST_F(EditTextTest, DecimalAndHexModes)
{
    CSurfEditText* e = Build(1, u"10", 1, 0, 0, 100);
    Press(e, 500 - 400 + 100);
    e->OnKeyDown(35, 0);
    // With "10" in the field, 5 would make 105, above 100. The refusal still sends a text report;
    // no other text report came before it, so LastText would give the marker if it did not.
    Type(e, u"5");
    EXPECT_EQ(e->GetText(), u"10") << "105 is above the range";
    EXPECT_EQ(e->GetCaret(), 2);
    EXPECT_EQ(LastText(), u"10");
    // A period is not put into a decimal field but passed on as a key report, sub-code 24 with the
    // character code.
    Type(e, u".");
    EXPECT_EQ(Events().back(), (std::vector<uint32_t>{1, 24, '.', 0}));
    e->OnKeyDown(190, 0);
    EXPECT_EQ(Events().back(), (std::vector<uint32_t>{1, 24, '.', 0})) << "the period key itself is silent";
    // Backspace first turns "10" into "1", then the minus is added behind it. The hex escape ends
    // at the minus because that is not a hex digit.
    Type(e, u"\x08-");
    EXPECT_EQ(e->GetText(), u"1-") << "1- reads as 1 (the C library's way): in range";

    // No range when the minimum is not below the maximum; a long run of
    // digits does not overflow the check.
    CSurfEditText* open = Build(2, u"", 1, 0, 0, 0);
    Press(open, 0);
    Type(open, u"99999999999999999999");
    EXPECT_EQ(open->GetText(), u"99999999999999999999");
    CSurfEditText* big = Build(3, u"", 1, 0, -5, 5);
    Press(big, 0);
    // The lone minus has to be accepted on the way, or -5 could not be typed. Each 9 after it
    // would make -59, below the minimum, so the text stays as it was for every one of them.
    Type(big, u"-5");
    Type(big, u"9999999999999999999");
    EXPECT_EQ(big->GetText(), u"-5");

    CSurfEditText* hex = Build(4, u"", 3, 0, 0, 0xFF);
    Press(hex, 0);
    // f is 15 and fF is 255, just the maximum, with the case kept as typed. After g is dropped, 1
    // would make 0xFF1 = 4081.
    Type(hex, u"fFg1");
    EXPECT_EQ(hex->GetText(), u"fF") << "g is refused, FF1 is above 0xFF";
    EXPECT_EQ(Events().back()[1], kEditReportText);
}

TEST_F(EditTextTest, TabMovesToTheNextFieldOrReports)
{
    CSurfEditText* a = Build(1, u"abc");
    CSurfEditText* b = Build(2, u"xyz", 0, 0, 0, 0, CTQRect(10, 60, 200, 30));
    Press(a, 0);
    // With no next field set, Tab goes out as key report 9. Its last word is 0, or 1 with Shift.
    Type(a, u"\t");
    EXPECT_EQ(Events().back(), (std::vector<uint32_t>{1, 24, 9, 0}));
    Type(a, u"\t", EDIT_CHAR_SHIFT);
    EXPECT_EQ(Events().back(), (std::vector<uint32_t>{1, 24, 9, 1})) << "no previous field";
    // Neighbours are given by surf id, not by pointer. Once a target exists, Tab moves the focus
    // there.
    a->SetNextField(2);
    Type(a, u"\t");
    EXPECT_FALSE(a->IsFocused());
    EXPECT_TRUE(b->IsFocused());
    EXPECT_EQ(root.GetFocusedEditText(), b);
    b->SetPreviousField(1);
    b->SetEnabled(false);
    EXPECT_FALSE(b->IsFocused()) << "disabling kills the focus";
}

// Copy and paste work on the selection, and paste leaves the caret after what it put in. The size
// limit applies to the whole resulting text, in bytes at two per unit.
TEST_F(EditTextTest, ClipboardCopyPasteAndLimits)
{
    CSurfEditText* e = Build(1, u"hello");
    Press(e, 0);
    e->SelectAll();
    EXPECT_EQ(e->GetText(), u"hello");
    e->Copy();
    EXPECT_EQ(clipboard.text, u"hello");
    EXPECT_EQ(e->GetText(), u"hello") << "copying changes nothing";

    clipboard.text = u"XY";
    e->Paste();
    EXPECT_EQ(e->GetText(), u"XY") << "the selection is replaced";
    EXPECT_EQ(e->GetCaret(), 2);
    EXPECT_EQ(LastText(), u"XY");
    clipboard.holds = false;
    e->Paste();
    EXPECT_EQ(e->GetText(), u"XY");
    clipboard.holds = true;

    // A paste that would pass 20,000 bytes is refused whole.
    clipboard.text = std::u16string(9998, u'a');
    e->Paste();
    EXPECT_EQ(e->GetText().size(), 10000u) << "20,000 bytes: just allowed";
    clipboard.text = u"b";
    e->Paste();
    EXPECT_EQ(e->GetText().size(), 10000u) << "kept as it was";

    // A password field never copies.
    CSurfEditText* password =
        new CSurfEditText(&root, 9, CTQRect(0, 100, 200, 30), CTQRect(0, 100, 200, 30), u"secret", 20, nullptr);
    root.AppendChild(password);
    password->SetPasswordFlags(EDIT_PASSWORD_MASK);
    // Taking the focus selects everything, so Copy has a selection to refuse and the result does
    // not come from an empty one.
    password->SetFocus();
    const int sets = clipboard.sets;
    password->Copy();
    EXPECT_EQ(clipboard.sets, sets);
}

// The display text has as many characters as the real one: a new character shows plain and turns
// the one before it into a dot. The last one is hidden from a timer run, not by the typing.
TEST_F(EditTextTest, PasswordRevealsTheLastCharacterForASecond)
{
    CSurfEditText* e = new CSurfEditText(&root, 9, CTQRect(0, 0, 200, 30), CTQRect(0, 0, 200, 30), u"", 20, nullptr);
    root.AppendChild(e);
    e->SetPasswordFlags(EDIT_PASSWORD_MASK);
    e->SetFocus();
    root.RunTimers(clock.PerfCounter()); // starts the blink timer
    Type(e, u"abc");
    EXPECT_EQ(e->GetDisplayText(), u"\u25CF\u25CFc");
    EXPECT_TRUE(Events().empty()) << "the viewer's own fields report nothing";
    clock.AdvanceMs(1000);
    root.RunTimers(clock.PerfCounter());
    EXPECT_EQ(e->GetDisplayText(), u"\u25CF\u25CFc") << "not before 1000 ms";
    // 1250 ms after typing. The run at exactly 1000 ms still shows the character, so the time has
    // to be exceeded.
    clock.AdvanceMs(250);
    root.RunTimers(clock.PerfCounter());
    EXPECT_EQ(e->GetDisplayText(), u"\u25CF\u25CF\u25CF");
}

TEST_F(EditTextTest, ReleasesHitTestAndScrolling)
{
    CSurfEditText* e = Build(1, u"Hello world");
    // Boundaries from the prefix widths, nearest first on ties.
    for (int i = 0; i <= 11; ++i) {
        // The x of boundary i is the width of the first i characters. IndexAtPoint and XOfIndex
        // must undo each other there, or a press on a caret position would land beside it.
        const int x = Width(std::u16string(u"Hello world").substr(0, size_t(i)));
        EXPECT_EQ(e->IndexAtPoint(0, x), i);
        EXPECT_EQ(e->XOfIndex(0, i), x);
    }
    Press(e, 0);
    e->OnPointerUp(0, 0, 5, 0);
    clock.AdvanceMs(150);
    e->OnPointerUp(0, 0, 5, 0);
    EXPECT_EQ(e->GetAnchor(), 0);
    EXPECT_EQ(e->GetCaret(), 11) << "two releases within 200 ms select everything";
    // A gap of exactly 200 ms no longer counts as a pair, so this release is a single one and puts
    // the caret at the point, 0.
    clock.AdvanceMs(200);
    e->OnPointerUp(0, 0, 5, 0);
    EXPECT_EQ(e->GetCaret(), 0);

    // Typing past the room scrolls; the caret stays inside the field.
    e->OnKeyDown(35, 0);
    Type(e, u" and more words to scroll");
    // XOfIndex takes the scroll into account, so the caret's x is compared with the field's width
    // of 200 and not with the width of the whole text.
    EXPECT_GT(e->GetScrollStart(), 0);
    EXPECT_LE(e->XOfIndex(0, e->GetCaret()), 200);
    e->OnKeyDown(36, 0);
    // More Left keys than needed: at index 0 further ones must change neither the caret nor the
    // scroll start.
    for (int i = 0; i < 40; ++i)
        e->OnKeyDown(37, 0);
    EXPECT_EQ(e->GetScrollStart(), 0);
}

// Reads pixels back after drawing. GetSelectionRect is in field coordinates, so each pixel
// position adds the field's origin of 10. The timers and animations must run before Frame, or the
// caret would still be part way through its fade.
TEST_F(EditTextTest, SelectionAndCaretOnScreen)
{
    CSurfEditText* e = Build(1, u"Hello");
    e->SetFocus(); // everything selected
    root.RunTimers(clock.PerfCounter());
    clock.AdvanceMs(300); // the caret's fade
    root.StepAnimations(clock.PerfCounter());
    Frame();
    const CTQRect sel = e->GetSelectionRect();
    EXPECT_EQ(sel.x, 0);
    EXPECT_EQ(sel.dx, Width(u"Hello"));
    EXPECT_EQ(sel.dy, 30);
    // Grey 0x808080 where the text leaves the selection bare (its bottom
    // rows, below the glyphs).
    const uint32_t p = gl.Pixel(10 + 2, 10 + 29);
    EXPECT_NEAR(int(p & 0xFF), 0x80, 2) << PixelText(p);
    EXPECT_NEAR(int((p >> 16) & 0xFF), 0x80, 2);
    // Three pixels on, to stay clear of the caret, which stands in the column right after the
    // selection.
    EXPECT_EQ(gl.Pixel(10 + sel.dx + 3, 10 + 29) & 0xFFFFFF, 0u) << "nothing past the selection";
    // The caret: one white column at the end of the text.
    const uint32_t c = gl.Pixel(10 + sel.dx, 10 + 1);
    EXPECT_EQ(c & 0xFFFFFF, 0xFFFFFFu) << PixelText(c);

    // The selection is the field's gradient child, under the caret: what
    // its colours say is what shows.
    CSurfGradient* g = e->GetSelectionSurf();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetId(), kEditSelectionId);
    EXPECT_EQ(g->GetParent(), e);
    EXPECT_EQ(g->GetNextSibling(), e->GetCaretSurf()) << "the selection lies below the caret";
    EXPECT_EQ(g->GetColor(0, 0), 0x808080u);
    EXPECT_EQ(g->GetColor(0, 1), 0x808080u);
    // Both ends get the same colour, so the gradient is flat and any bare pixel will do. The low
    // byte going from 0x80 to 0xFF shows that this child draws the selection. The grey is put back
    // below for the fade checks.
    g->SetColors(0x0000FF, 0x0000FF);
    Frame();
    EXPECT_NEAR(int(gl.Pixel(10 + 2, 10 + 29) & 0xFF), 0xFF, 2) << PixelText(gl.Pixel(10 + 2, 10 + 29));
    g->SetColors(0x808080, 0x808080);

    e->OnKeyDown(35, 0); // End: no selection
    Frame();
    EXPECT_EQ(e->GetSelectionRect().dx, 0);
    EXPECT_EQ(gl.Pixel(10 + 2, 10 + 29) & 0xFFFFFF, 0u);

    // Losing the focus fades a selection out over 250 ms: half-way at
    // 125 ms, gone after.
    e->SelectAll();
    Frame();
    EXPECT_NEAR(int(gl.Pixel(10 + 2, 10 + 29) & 0xFF), 0x80, 2);
    e->KillFocus();
    // 125 of 250 ms leaves half of 0x80 over black, 0x40. The next 200 ms bring the total to 325,
    // past the end.
    clock.AdvanceMs(125);
    root.StepAnimations(clock.PerfCounter());
    Frame();
    EXPECT_NEAR(int(gl.Pixel(10 + 2, 10 + 29) & 0xFF), 0x40, 3) << PixelText(gl.Pixel(10 + 2, 10 + 29));
    clock.AdvanceMs(200);
    root.StepAnimations(clock.PerfCounter());
    Frame();
    EXPECT_EQ(gl.Pixel(10 + 2, 10 + 29) & 0xFFFFFF, 0u);
}

// ---- multi-line and hexadecimal layouts ------------------------------------------

TEST_F(EditTextTest, MultiLineLayoutCaretAndWheel)
{
    CSurfEditText* e = Build(1, u"a\nb\n", 0, SURF_EDIT_MULTI_LINE, 0, 0, CTQRect(10, 10, 200, 80));
    // Breaks the text into lines at the given width, so the line count can be read without drawing
    // a frame.
    e->LayoutLines(200);
    ASSERT_EQ(e->GetLineCount(), 3);
    EXPECT_EQ(e->GetLine(0)->GetChars(), u"a\n");
    EXPECT_EQ(e->GetLine(1)->GetChars(), u"b\n");
    EXPECT_EQ(e->GetLine(2)->GetChars(), u"") << "a closing break leaves an empty last line";

    // A word wider than the field breaks where no more fits; Enter is a
    // line break.
    CSurfEditText* narrow = Build(2, u"", 0, SURF_EDIT_MULTI_LINE, 0, 0, CTQRect(10, 100, 60, 80));
    narrow->SetFocus();
    Type(narrow, u"HelloHello\rab");
    EXPECT_EQ(narrow->GetText(), u"HelloHello\nab");
    narrow->LayoutLines(60);
    ASSERT_GE(narrow->GetLineCount(), 3);
    // A line holds as many characters as stay below the field's 60 pixels. This line is below
    // that, and with the next line's first character it would reach it.
    EXPECT_LT(Width(narrow->GetLine(0)->GetChars()), 60);
    EXPECT_GE(Width(narrow->GetLine(0)->GetChars() + narrow->GetLine(1)->GetChars().substr(0, 1)), 60);
    // Up and Down move between lines at the caret's x.
    const int lines = narrow->GetLineCount();
    EXPECT_EQ(narrow->GetCaret(), 13);
    // Ten letters, a break and two letters put the caret at 13 on the last line, whose top is
    // (lines - 1) * 20. Key 38, Up, goes one line higher; key 40 is Down.
    narrow->OnKeyDown(38, 0);
    int x = 0, y = 0;
    narrow->CaretLinePosition(narrow->GetCaret(), &x, &y);
    EXPECT_EQ(y, (lines - 2) * 20);
    narrow->OnKeyDown(40, 0);
    EXPECT_EQ(narrow->GetCaret(), 13);
    narrow->OnKeyDown(40, 0);
    EXPECT_EQ(narrow->GetCaret(), 13) << "no line below";

    // The wheel: 10 lines, 4 visible.
    CSurfEditText* list =
        Build(3, u"0\n1\n2\n3\n4\n5\n6\n7\n8\n9", 0, SURF_EDIT_MULTI_LINE, 0, 0, CTQRect(0, 0, 100, 80));
    list->LayoutLines(100);
    // Ten lines of 20 in a height of 80 show four at a time, so 6 is the highest first line. The
    // wheel returns 1 when it scrolled and 0 when there was nowhere to go.
    ASSERT_EQ(list->GetLineCount(), 10);
    EXPECT_EQ(list->OnMouseWheel(0, 0, 0, 120), 0) << "at the top";
    EXPECT_EQ(list->OnMouseWheel(0, 0, 0, -120), 1);
    EXPECT_EQ(list->GetFirstLine(), 1);
    list->SetFirstLine(6);
    EXPECT_EQ(list->OnMouseWheel(0, 0, 0, -120), 0) << "the last lines show";
    EXPECT_EQ(list->GetFirstLine(), 6);
    // A point maps to its line.
    EXPECT_EQ(list->IndexAt(0, 0, 5), 12) << "line 6 starts at 12";
    EXPECT_EQ(list->IndexAt(0, 0, 500), 19) << "below the last line: the end";
    EXPECT_EQ(Build(4, u"x", 0, 0)->OnMouseWheel(0, 0, 0, -120), 0);
}

TEST_F(EditTextTest, HexGridCellsAndInput)
{
    // Cells of 10 in groups of 3 need 30 each, so 95 holds 3 whole groups, 9 cells. A height of 40
    // at size 20 gives 2 rows, 18 cells in all. In the second case both divisions give 0 and are
    // raised to 1.
    const CEditGridMetrics m = MakeGridMetrics(10, 3, 95, 40, 20);
    EXPECT_EQ(m.groups, 3);
    EXPECT_EQ(m.perRow, 9);
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.capacity, 18);
    EXPECT_EQ(MakeGridMetrics(10, 5, 20, 10, 20).capacity, 5) << "at least one group and one row";

    CSurfEditText* grid = Build(1, u"", 0, SURF_EDIT_HEX_GROUPS2, 0, 0, CTQRect(10, 10, 200, 40));
    const CEditGridMetrics g = grid->GridMetrics(0);
    ASSERT_GT(g.cellWidth, 0);
    EXPECT_EQ(g.perRow, int(200 / (3 * g.cellWidth)) * 3);
    grid->SetFocus();
    const size_t reports = Events().size();
    Type(grid, u"0g1 ");
    EXPECT_EQ(grid->GetText(), u"01 ") << "g is dropped";
    // 0, 1 and the space each report. The dropped g does not, unlike an out-of-range digit in a
    // decimal field.
    EXPECT_EQ(Events().size(), reports + 3) << "dropped silently";
    // Three cells are taken already, so the last three of these characters find no room.
    Type(grid, std::u16string(size_t(g.capacity), u'a'));
    EXPECT_EQ(int(grid->GetText().size()), g.capacity) << "nothing past the grid";
    // Cells: column (x + half a cell) / cell, row y / size.
    EXPECT_EQ(grid->IndexAt(0, g.cellWidth * 2 - 1, 25), g.perRow + 2);
    EXPECT_EQ(grid->IndexAt(0, 0, 0), 0);
}

TEST_F(EditTextTest, MultiLineAndGridOnScreen)
{
    CSurfEditText* e = Build(1, u"Hello\nHello", 0, SURF_EDIT_MULTI_LINE, 0, 0, CTQRect(10, 10, 200, 60));
    Frame();
    // The first line takes rows 10 to 29 and the second 30 to 49, so splitting the surface at 30
    // separates their ink. Both lines hold the same word, which makes their ink boxes comparable.
    InkBox first = Ink(CTQRect(0, 0, kSide, 30));
    InkBox second = Ink(CTQRect(0, 30, kSide, 30));
    ASSERT_TRUE(first.Found());
    ASSERT_TRUE(second.Found());
    EXPECT_EQ(second.y1 - first.y1, 20) << "one font size apart";
    EXPECT_EQ(second.x1, first.x1);
    // The grid below goes to the same place, and this field's ink would mix with its digits.
    delete root.RemoveChild(e);

    CSurfEditText* grid = Build(2, u"0A 5", 0, SURF_EDIT_HEX_GROUPS2, 0, 0, CTQRect(10, 10, 200, 40));
    grid->SetFocus(); // everything selected
    Frame();
    const int cell = grid->GridMetrics(0).cellWidth;
    // Grey behind the selected cells (all but the last's cell), digits in
    // white over it; the space's cell is empty.
    const uint32_t bare = gl.Pixel(10 + 2 * cell + cell / 2, 10 + 19);
    EXPECT_NEAR(int(bare & 0xFF), 0x80, 2) << PixelText(bare);
    InkBox digits = Ink(CTQRect(10, 10, 4 * cell, 20), 1, 200);
    ASSERT_TRUE(digits.Found());
    EXPECT_LT(digits.x1, 10 + cell);
    EXPECT_GE(digits.x2, 10 + 3 * cell) << "the 5 in the fourth cell";
    // One pixel is left out on each side, so a neighbouring digit that reaches the cell's edge is
    // not taken for ink of the space.
    EXPECT_EQ(Ink(CTQRect(10 + 2 * cell + 1, 10, cell - 2, 20), 1, 200).Found(), false) << "the space";
}

} // namespace
