#include "tq_core/util/barename.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BareFileName, RefusesAnythingThatLeavesTheFolder)
{
    struct Case {
        std::u16string name;
        bool bare;
    };
    const Case cases[] = {
        {u"font.ttf", true},
        {u"a..b.bin", true},          // dots inside stay in the folder
        {u"\u00e9t\u00e9.ttf", true}, // beyond ASCII is no separator
        {u"", false},
        {u".", false},
        {u"..", false},
        {u".hidden", false},
        {u"../evil.ttf", false},
        {u"a/b.ttf", false},
        {u"a\\b.ttf", false},
        {u"x\ny", false},
        {u"tab\t", false},
        {u"unit\x1f", false},
        {std::u16string(u"a\0b", 3), false}, // an embedded NUL is a control character
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsBareFileName(c.name), c.bare) << std::string(c.name.begin(), c.name.end());
}

} // namespace
