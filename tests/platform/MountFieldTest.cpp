/*
 * Checks that unescapeMountField turns a backslash with three octal digits into one byte, "\040"
 * into a space for example, and leaves sequences too short or not octal as they stand.
 */
#include "platform/MountField.h"

#include <gtest/gtest.h>

namespace tolvane::platform {
namespace {

TEST(MountFieldTest, OctalEscapesBecomeTheirBytes) {
    struct Case {
        std::string_view field;
        std::string expected;
    };
    const Case cases[] = {
        {"/media/ann/USB\\040STICK", "/media/ann/USB STICK"},
        {"a\\011b\\012c\\134d", "a\tb\nc\\d"},
        {"trailing\\04", "trailing\\04"},  // too short to be an escape
        {"\\999", "\\999"},                // not octal
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unescapeMountField(c.field), c.expected) << c.field;
}

}  // namespace
}  // namespace tolvane::platform
