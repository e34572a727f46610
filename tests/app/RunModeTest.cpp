/*
 * Checks how a whole argument list is mapped to one run mode, which modes show the main window,
 * and which mode the test process itself gets. The table pairs argument lists with expected modes,
 * and the other tests cover the two functions that build on such a mode.
 */
#include "app/RunMode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvane::app;

TEST(RunMode, DetectsFromWholeArgumentsWithPrecedence) {
    // Help beats version and version beats auto-recompress, whatever their order. An option counts
    // only as a whole, case-sensitive argument, so "-hV" and "--version=2" stay with the window
    // mode. The last row shows that the first element is examined too, not skipped as a program
    // name.
    const std::pair<std::vector<std::string>, RunMode> cases[] = {
        {{"brisma"}, RunMode::gui},
        {{"brisma", "foo", "-psn_0_1234"}, RunMode::gui},
        {{"brisma", "--help"}, RunMode::help},
        {{"brisma", "-h"}, RunMode::help},
        {{"brisma", "--version", "--help"}, RunMode::help},
        {{"brisma", "-V", "--auto-recompress"}, RunMode::version},
        {{"brisma", "--auto-recompress", "--version"}, RunMode::version},
        {{"brisma", "--auto-recompress"}, RunMode::headlessAutoRecompress},
        {{"brisma", "--auto-recompress", "x", "--auto-recompress"}, RunMode::headlessAutoRecompress},
        {{"brisma", "--HELP"}, RunMode::gui},
        {{"brisma", "-help"}, RunMode::gui},
        {{"brisma", "-auto-recompress"}, RunMode::gui},
        {{"brisma", "--auto-recompress=1"}, RunMode::gui},
        {{"brisma", "--version=2"}, RunMode::gui},
        {{"brisma", "-hV"}, RunMode::gui},
        {{"brisma", "-v"}, RunMode::gui},
        {{"--help"}, RunMode::help},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(detectRunMode(arguments), expected) << testing::PrintToString(arguments);
    }
}

TEST(RunMode, OnlyTheWindowModeShowsTheMainWindow) {
    EXPECT_TRUE(showsMainWindow(RunMode::gui));
    EXPECT_FALSE(showsMainWindow(RunMode::headlessAutoRecompress));
    EXPECT_FALSE(showsMainWindow(RunMode::help));
    EXPECT_FALSE(showsMainWindow(RunMode::version));
}

TEST(RunMode, CurrentReadsThisProcessArguments) {
    EXPECT_EQ(currentRunMode(), RunMode::gui);  // the test runner gets no recognised option
}
