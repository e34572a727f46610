// Entry point: picks the run mode and hands over. Help and version print and
// exit before anything else is opened.

#include "app/CommandLineText.h"
#include "app/RunMode.h"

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
    switch (detectRunMode(arguments)) {
    case RunMode::help:
        writeAllToStdout(CommandLineHelp::text());
        return 0;
    case RunMode::version:
        writeAllToStdout(CommandLineVersion::text());
        return 0;
    case RunMode::headlessAutoRecompress:
    case RunMode::gui:
        break;
    }
    std::fputs("ERROR: this build offers only --help and --version.\n", stderr);
    return 1;
}
