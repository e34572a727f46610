#include "support/HomeDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tolvane::support {

namespace {

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::filesystem::path homeDirectory() {
    // A relative $HOME would make every derived path depend on the working
    // directory: fall back to the account's entry instead.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return withoutTrailingSlashes(home);
    }
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return withoutTrailingSlashes(result->pw_dir);
    }
    return "/";
}

std::string abbreviatingHome(std::string_view path, std::string_view home) {
    if (home.empty() || home == "/") {
        // Every absolute path lies below "/": abbreviating it would only hide
        // the leading slash.
        return std::string(path);
    }
    if (path == home) {
        return "~";
    }
    if (path.size() > home.size() && path.substr(0, home.size()) == home && path[home.size()] == '/') {
        return "~" + std::string(path.substr(home.size()));
    }
    return std::string(path);
}

}  // namespace tolvane::support
