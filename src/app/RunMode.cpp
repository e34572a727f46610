/*
 * Chooses the run mode by looking for whole options in order of precedence, so
 * {"--auto-recompress", "-V"} gives version. The mode can also be found without main's arguments,
 * by splitting the process's own command line and applying the same search.
 */
#include "app/RunMode.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace tolvane::app {

RunMode detectRunMode(std::span<const std::string> arguments) {
    const auto has = [&](std::string_view option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    if (has("--help") || has("-h")) {
        return RunMode::help;
    }
    if (has("--version") || has("-V")) {
        return RunMode::version;
    }
    if (has("--auto-recompress")) {
        return RunMode::headlessAutoRecompress;
    }
    return RunMode::gui;
}

RunMode currentRunMode() {
    // /proc/self/cmdline holds the arguments as the kernel received them,
    // so nothing has to be captured from main().
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each argument ends with a NUL: "a\0-h\0" gives "a" and "-h", and the loop stops at the end
    // without adding an empty one. An unreadable file leaves the list empty, which means gui.
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        arguments.emplace_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return detectRunMode(arguments);
}

}  // namespace tolvane::app
