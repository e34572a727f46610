/*
 * Tests small helpers for text and places: the repair of broken UTF-8, the form of new and parsed
 * UUIDs, and the choice of the data directory from environment variables.
 */
#include "models/DataDirectory.h"
#include "support/Utf8Text.h"
#include "models/Uuid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

namespace tolvane::models {
namespace {

TEST(TextTest, InvalidUtf8IsReplacedAndValidTextKept) {
    // Some literals are split because a hex escape swallows every hex digit after it, and b is
    // one. In these cases each bad byte becomes its own U+FFFD: two for the overlong pair, three
    // for the surrogate.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F", "caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},                                  // truncated
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::validUtf8(c.in), c.out) << c.in;
    }
}

TEST(UuidTest, FreshIdentifiersAreVersionFourInStandardForm) {
    // The fixed 4 is the version digit. [89AB] is the variant, whose top two bits are 10.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = makeUuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    // Parsing raises lower case to upper case, but gives nothing without hyphens or with a non-hex
    // digit such as g.
    EXPECT_EQ(standardUuidText("6f9619ff-8b86-4011-b42d-00c04fc964ff"), "6F9619FF-8B86-4011-B42D-00C04FC964FF");
    EXPECT_FALSE(standardUuidText("6f9619ff8b864011b42d00c04fc964ff"));
    EXPECT_FALSE(standardUuidText("6f9619ff-8b86-4011-b42d-00c04fc964fg"));
}

TEST(DataDirectoryTest, FollowsXdgDataHomeAndFallsBackToHome) {
    ::setenv("HOME", "/home/tester", 1);
    ::setenv("XDG_DATA_HOME", "/data/xdg", 1);
    EXPECT_EQ(dataDirectory(), "/data/xdg/Tolvane");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    // XDG demands absolute paths, so a relative value counts as unset.
    EXPECT_EQ(dataDirectory(), "/home/tester/.local/share/Tolvane");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(dataDirectory(), "/home/tester/.local/share/Tolvane");
}

}  // namespace
}  // namespace tolvane::models
