/*
 * Checks the textual clean-up of paths and the set that uses it to recognise different spellings
 * of one path.
 */
#include "scanning/StandardPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::scanning {
namespace {

TEST(StandardPathsTest, Standardised) {
    // Dots count only as a whole component, so ".b" and "..b" stay. Going up from the root stays
    // at the root, and relative or empty paths are not made absolute.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/a/b", "/a/b"},  {"/a/./b", "/a/b"}, {"/a//b/", "/a/b"}, {"/a/b/../c", "/a/c"},
        {"/../a", "/a"},   {"/", "/"},         {"/a/.b", "/a/.b"}, {"/a/..b/c.", "/a/..b/c."},
        {"/a/b/..", "/a"}, {"a/./b", "a/b"},   {"./a", "a"},       {"", ""},
    };
    for (const auto& [path, standard] : cases) {
        EXPECT_EQ(standardizedPath(path), standard) << path;
    }
}

TEST(StandardPathsTest, SetCountsEachStandardPathOnce) {
    StandardPathSet set;
    std::vector<std::string> paths;
    for (int i = 0; i < 5000; ++i) {
        paths.push_back("/data/f" + std::to_string(i));
    }
    for (const auto& path : paths) {
        EXPECT_TRUE(set.insert(path));
    }
    EXPECT_FALSE(set.insert("/data/./f17"));
    EXPECT_FALSE(set.insert("/data//f4999"));
    EXPECT_TRUE(set.insert("/data/x/../f5000"));
    EXPECT_FALSE(set.insert("/data/f5000"));
    EXPECT_TRUE(set.insert(""));
    EXPECT_FALSE(set.insert(""));
    // The 5000 numbered files, f5000 and the empty path; the four refused spellings add nothing.
    EXPECT_EQ(set.size(), 5002u);
}

}  // namespace
}  // namespace tolvane::scanning
