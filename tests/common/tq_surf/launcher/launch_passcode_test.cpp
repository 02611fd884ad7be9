// The pass code's entry logic: each mode's walk through typed digits (what
// the prompt and the dots show, what is stored), and a store that fails,
// which must change no mode and say so.
#include "tq_surf/launcher/launch_passcode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A passcode.dat stand-in: the stored code and whether writes succeed.
struct Store {
    std::u16string code;
    bool writable = true;
    std::vector<std::u16string> writes;

    CPasscodeEntry Entry(int mode)
    {
        return CPasscodeEntry(
            mode, [this] { return CTQString(code.c_str()); },
            [this](const CTQString& c) {
                CTQString copy = c;
                const std::u16string text = copy.GetWide();
                writes.push_back(text);
                if (!writable)
                    return 0;
                code = text;
                return 1;
            });
    }
};

CPasscodeEntry::Outcome Type(CPasscodeEntry& e, const std::string& digits)
{
    CPasscodeEntry::Outcome last = CPasscodeEntry::kTaken;
    for (char c : digits)
        last = e.AddDigit(c - '0');
    return last;
}

TEST(PasscodeEntryTest, SettingsModeFollowsTheStoredCode)
{
    Store none;
    EXPECT_EQ(none.Entry(PASSCODE_SETTINGS).GetMode(), PASSCODE_DISABLED);
    Store set{u"1234"};
    EXPECT_EQ(set.Entry(PASSCODE_SETTINGS).GetMode(), PASSCODE_ENABLED);
    EXPECT_EQ(set.Entry(PASSCODE_LOCKED).GetPrompt(), u"Please enter passcode");
}

TEST(PasscodeEntryTest, WalksThroughTheModes)
{
    struct Step {
        std::string digits;
        int mode;  // after them
        int count; // dots shown
        CPasscodeEntry::Outcome outcome;
    };
    struct Case {
        const char* name;
        std::u16string stored;
        int mode;
        std::vector<Step> steps;
        std::u16string storedAfter;
    } cases[] = {
        {"locked, wrong codes clear the dots; the right one unlocks",
         u"1234",
         PASSCODE_LOCKED,
         {{"12", 0, 2, CPasscodeEntry::kTaken},
          {"35", 0, 0, CPasscodeEntry::kTaken},
          {"4321", 0, 0, CPasscodeEntry::kTaken},
          {"1234", 0, 0, CPasscodeEntry::kUnlocked}},
         u"1234"},
        {"a new code asked twice",
         u"",
         PASSCODE_SETTINGS,
         {{"987", 3, 3, CPasscodeEntry::kTaken},
          {"6", 4, 0, CPasscodeEntry::kTaken},
          {"98", 4, 2, CPasscodeEntry::kTaken},
          {"76", 5, 0, CPasscodeEntry::kTaken}},
         u"9876"},
        {"a different confirmation starts again and stores nothing",
         u"",
         PASSCODE_SETTINGS,
         {{"1111", 4, 0, CPasscodeEntry::kTaken}, {"1112", 3, 0, CPasscodeEntry::kTaken}},
         u""},
        {"the new code turns off again",
         u"",
         PASSCODE_SETTINGS,
         {{"24682468", 5, 0, CPasscodeEntry::kTaken},
          {"0000", 5, 0, CPasscodeEntry::kTaken},
          {"2468", 3, 0, CPasscodeEntry::kTaken}},
         u""},
        {"turning a stored code off",
         u"0420",
         PASSCODE_SETTINGS,
         {{"0421", 2, 0, CPasscodeEntry::kTaken},
          {"042", 2, 3, CPasscodeEntry::kTaken},
          {"0", 3, 0, CPasscodeEntry::kTaken}},
         u""},
        // A code of another length can never be typed.
        {"a stored five-digit code", u"12345", PASSCODE_LOCKED, {{"12345", 0, 1, CPasscodeEntry::kTaken}}, u"12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store{c.stored};
        CPasscodeEntry e = store.Entry(c.mode);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.digits);
            EXPECT_EQ(Type(e, s.digits), s.outcome);
            EXPECT_EQ(e.GetMode(), s.mode);
            EXPECT_EQ(e.GetCount(), s.count);
            EXPECT_EQ(e.GetPrompt(), CPasscodeEntry::PromptOf(s.mode));
        }
        EXPECT_EQ(store.code, c.storedAfter);
    }
}

TEST(PasscodeEntryTest, FailedSaveChangesNoModeAndSaysSo)
{
    // A new code: the confirmation that cannot be saved keeps asking for
    // it; once the store works the same confirmation is taken.
    Store store;
    store.writable = false;
    CPasscodeEntry e = store.Entry(PASSCODE_SETTINGS);
    Type(e, "5555");
    EXPECT_EQ(Type(e, "5555"), CPasscodeEntry::kSaveFailed);
    EXPECT_EQ(e.GetMode(), PASSCODE_CONFIRM);
    EXPECT_EQ(e.GetCount(), 0);
    EXPECT_EQ(store.writes, std::vector<std::u16string>{u"5555"});
    store.writable = true;
    EXPECT_EQ(Type(e, "5555"), CPasscodeEntry::kTaken);
    EXPECT_EQ(e.GetMode(), PASSCODE_NEW_ENABLED);
    EXPECT_EQ(store.code, u"5555");

    // Turning it off when that cannot be saved: still enabled.
    store.writable = false;
    EXPECT_EQ(Type(e, "5555"), CPasscodeEntry::kSaveFailed);
    EXPECT_EQ(e.GetMode(), PASSCODE_NEW_ENABLED);
    EXPECT_EQ(store.code, u"5555");
    Store stored{u"1234"};
    stored.writable = false;
    CPasscodeEntry off = stored.Entry(PASSCODE_SETTINGS);
    EXPECT_EQ(Type(off, "1234"), CPasscodeEntry::kSaveFailed);
    EXPECT_EQ(off.GetMode(), PASSCODE_ENABLED);
    EXPECT_EQ(off.GetCount(), 0);
}

} // namespace
