// Entry point: picks the run mode and hands over. Help and version print and
// exit before anything else is opened; the headless run needs no
// application object at all; only the window mode starts Qt's GUI.

#include "app/CommandLineText.h"
#include "app/HeadlessLaunch.h"
#include "app/RunMode.h"
#include "app/UserDefaults.h"

#ifdef TOLVANE_HAS_WINDOWS
#include "views/main/WindowMode.h"
#endif

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

void writeAllToStdout(std::string_view text) {
    // One write of the whole text, as the usage and version outputs are
    // read by scripts; the outcome is not examined.
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolvane::app;
    const std::vector<std::string> arguments(argv, argv + argc);
    const RunMode mode = detectRunMode(arguments);
    switch (mode) {
    case RunMode::help: writeAllToStdout(CommandLineHelp::text()); return 0;
    case RunMode::version: writeAllToStdout(CommandLineVersion::text()); return 0;
    case RunMode::headlessAutoRecompress: configureUserDefaults(); return runHeadlessMode();
    case RunMode::gui: break;
    }
    configureUserDefaults();
#ifdef TOLVANE_HAS_WINDOWS
    return tolvane::views::runWindowMode(argc, argv);
#else
    std::fputs("ERROR: this build has no windows; use --auto-recompress, --help or --version.\n", stderr);
    return 1;
#endif
}
