#pragma once
// How the one executable runs, chosen by its command-line arguments.

#include <span>
#include <string>
#include <string_view>

namespace tolvane::app {

enum class RunMode { gui, headlessAutoRecompress, help, version };

// Pure: "--help"/"-h" wins over "--version"/"-V", which wins over
// "--auto-recompress"; options match only as whole, case-sensitive
// arguments, anywhere and however often. Everything else is ignored.
[[nodiscard]] RunMode detectRunMode(std::span<const std::string> arguments);

// detectRunMode over this process's arguments, read afresh on each call.
[[nodiscard]] RunMode currentRunMode();

[[nodiscard]] constexpr bool showsMainWindow(RunMode mode) {
    return mode == RunMode::gui;
}

}  // namespace tolvane::app
