#pragma once
// The volume program's diagnostics: one line to standard error.

#include <fmt/core.h>

#include <cstdio>
#include <utility>

namespace tolvane::volume {

template <typename... Args>
void logError(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(stderr, "brisma-volume: {}\n", fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tolvane::volume
