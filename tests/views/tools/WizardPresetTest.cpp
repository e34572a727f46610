/*
 * Pins the built-in wizard presets to a table, then checks how their paths are shortened for
 * display, how categories convert to and from text, and how presets compare. Most tests pass a
 * made-up home folder, which keeps the expected paths the same on every machine. One test goes
 * through the HOME variable instead, and changes it for the whole process while it runs.
 */
#include "support/HomeDirectory.h"
#include "views/tools/WizardPreset.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolvane::views {
namespace {

using Extensions = std::vector<std::string>;

// One row of the expected table. `relativePath` is joined to the home folder by the test, and
// `hasWarning` records only whether a warning exists, so its wording is free to change. An empty
// `age` or `extensions` means that the preset sets none.
struct ExpectedPreset {
    std::string id;
    std::string relativePath;
    std::string reduction;
    std::optional<int> age;
    std::optional<Extensions> extensions;
    WizardPreset::Category category;
    bool hasWarning;
};

TEST(WizardPresetTest, TheNinePresetsInTheirOrder) {
    using enum WizardPreset::Category;
    // The order is part of the check, as rows are compared by index. Other tests also pick presets
    // by position, such as 4 for the caches and 6 for the downloads, so moving a row means
    // changing them too.
    const std::vector<ExpectedPreset> expected = {
        {"deriveddata", "Library/Developer/Xcode/DerivedData", "想定削減 40–60%", 7,
         Extensions{"o", "swiftmodule", "swiftdoc", "swiftsourceinfo", "framework", "dSYM"}, build, true},
        {"iosdevsupport", "Library/Developer/Xcode/iOS DeviceSupport", "想定削減 50–70%", std::nullopt,
         Extensions{"dylib", "framework", "dSYM"}, archive, false},
        {"archives", "Library/Developer/Xcode/Archives", "想定削減 30–50%", std::nullopt,
         Extensions{"xcarchive", "dSYM", "app"}, archive, false},
        {"coresimulator", "Library/Developer/CoreSimulator", "想定削減 30–50%", 7,
         Extensions{"app", "dylib", "framework"}, archive, true},
        {"caches", "Library/Caches", "想定削減 20–40%", 14, std::nullopt, cache, true},
        {"logs", "Library/Logs", "想定削減 60–85%", 30, Extensions{"log", "txt", "ips"}, logs, true},
        {"downloads", "Downloads", "想定削減 5–20%", std::nullopt,
         Extensions{"pkg", "ipa", "txt", "log", "json", "csv"}, download, false},
        {"iphonebackup", "Library/Application Support/MobileSync/Backup", "想定削減 15–35%", 7, std::nullopt, archive,
         true},
        {"garageband", "Library/Audio/Apple Loops", "想定削減 20–40%", std::nullopt,
         Extensions{"caf", "aif", "aiff", "wav"}, archive, false},
    };
    const auto presets = WizardPreset::all("/home/ann");
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(presets.size(), expected.size());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // Adds the preset's id to any failure inside the loop, which would otherwise show only the
        // differing values.
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(presets[i].id, expected[i].id);
        EXPECT_EQ(presets[i].resolvedPath, "/home/ann/" + expected[i].relativePath);
        EXPECT_EQ(presets[i].expectedReductionText(), expected[i].reduction);
        EXPECT_EQ(presets[i].recommendedMinimumAgeDays, expected[i].age);
        EXPECT_EQ(presets[i].priorityExtensions, expected[i].extensions);
        EXPECT_EQ(presets[i].category, expected[i].category);
        EXPECT_EQ(presets[i].volatilityWarning.has_value(), expected[i].hasWarning);
        EXPECT_FALSE(presets[i].title.empty());
        EXPECT_FALSE(presets[i].subtitle.empty());
    }
    EXPECT_EQ(presets[0].title, "Xcode DerivedData");
    EXPECT_EQ(presets[0].icon, "hammer.fill");
    EXPECT_EQ(presets[4].title, "ユーザー Caches");
}

TEST(WizardPresetTest, DisplayPathShowsTheHomeFolderAsTilde) {
    WizardPreset preset = WizardPreset::all("/home/ann")[4];
    EXPECT_EQ(preset.displayPath("/home/ann"), "~/Library/Caches");
    // The home folder itself becomes a bare tilde, without a slash after it.
    preset.resolvedPath = "/home/ann";
    EXPECT_EQ(preset.displayPath("/home/ann"), "~");
    // "/home/anna" starts with the same characters as "/home/ann" but is another folder, so the
    // match has to end at a whole path component.
    preset.resolvedPath = "/home/anna/Downloads";
    EXPECT_EQ(preset.displayPath("/home/ann"), "/home/anna/Downloads");
    preset.resolvedPath = "/srv/data";
    EXPECT_EQ(preset.displayPath("/home/ann"), "/srv/data");
}

TEST(WizardPresetTest, TheHomeFolderFromHomeLosesItsTrailingSlash) {
    const char* saved = std::getenv("HOME");
    // Copied before the first setenv, which may invalidate the pointer that getenv returned.
    const std::string previous = saved ? saved : "";
    ::setenv("HOME", "/home/ann/", 1);
    EXPECT_EQ(support::homeDirectory(), "/home/ann");
    const auto presets = WizardPreset::all();
    // Neither all() nor displayPath() is given a home here, so both take it from HOME and have to
    // agree on it for the tilde to appear.
    EXPECT_EQ(presets[6].resolvedPath, "/home/ann/Downloads");
    EXPECT_EQ(presets[6].displayPath(), "~/Downloads");
    // A relative $HOME is not taken: the account's own folder is.
    ::setenv("HOME", "relative/home", 1);
    EXPECT_TRUE(support::homeDirectory().is_absolute());
    ::setenv("HOME", previous.c_str(), 1);
}

TEST(WizardPresetTest, CategoryRawValues) {
    using enum WizardPreset::Category;
    for (const auto category : {build, archive, cache, download, logs}) {
        // Goes to text and back, so a category missing from either conversion shows up here.
        EXPECT_EQ(categoryFromRawValue(rawValue(category)), category);
    }
    EXPECT_EQ(rawValue(download), "download");
    EXPECT_EQ(categoryFromRawValue("logs"), logs);
    // Matching is exact: another case or an empty text gives nullopt, not a fallback category.
    EXPECT_EQ(categoryFromRawValue("Logs"), std::nullopt);
    EXPECT_EQ(categoryFromRawValue("LOGS"), std::nullopt);
    EXPECT_EQ(categoryFromRawValue(""), std::nullopt);
}

TEST(WizardPresetTest, PresetsDifferingInOneOptionalFieldAreUnequal) {
    // The first preset has a warning, an age of 7 and six extensions. Each copy below changes just
    // one of them, so a comparison that left that field out would be caught.
    const WizardPreset base = WizardPreset::all("/home/ann")[0];
    EXPECT_EQ(base, WizardPreset::all("/home/ann")[0]);
    WizardPreset warning = base;
    warning.volatilityWarning.reset();
    WizardPreset age = base;
    age.recommendedMinimumAgeDays = 14;
    WizardPreset extensions = base;
    // Needs a preset whose extension list is set and not empty, as this one is.
    extensions.priorityExtensions->pop_back();
    for (const WizardPreset& other : {warning, age, extensions}) {
        EXPECT_NE(base, other);
    }
}

TEST(WizardPresetTest, MissingFoldersAreNotPresent) {
    // With a home that does not exist, the result does not depend on which folders the test
    // machine has.
    for (const WizardPreset& preset : WizardPreset::all("/nonexistent-home-for-tests")) {
        EXPECT_FALSE(preset.isFolderPresent()) << preset.id;
    }
}

}  // namespace
}  // namespace tolvane::views
