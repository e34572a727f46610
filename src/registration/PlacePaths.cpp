/*
 * Turns paths into the texts that registration compares, working on the characters alone apart
 * from a possible lookup of the working directory. standardizedPath() comes first, and
 * trimmedPathText() then drops the trailing "/" it may have kept; lastPathComponent() builds on
 * the trimmed text.
 */
#include "registration/PlacePaths.h"

#include <string_view>
#include <vector>

namespace tolvane::registration {

std::filesystem::path standardizedPath(const std::filesystem::path& path) {
    std::string text = path.native();
    if (text.empty() || text.front() != '/') {
        std::error_code error;
        text = std::filesystem::absolute(path, error).native();
        // Without a usable working directory the text is read from the root instead, so "a/b"
        // becomes "/a/b" and the result still starts with "/".
        if (error || text.empty() || text.front() != '/') {
            text = "/" + path.native();
        }
    }
    // Noted now because splitting drops empty parts, the one after a final "/" included.
    const bool trailingSlash = text.size() > 1 && text.back() == '/';
    std::vector<std::string_view> parts;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        // Going up from the root stays there: "/a/../../b" gives "/b".
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto part : parts) {
        out += '/';
        out += part;
    }
    if (out.empty()) {
        return "/";
    }
    if (trailingSlash) {
        out += '/';
    }
    return out;
}

std::string trimmedPathText(const std::filesystem::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::string lastPathComponent(const std::filesystem::path& path) {
    const std::string text = trimmedPathText(path);
    const std::size_t slash = text.rfind('/');
    if (text == "/" || slash == std::string::npos) {
        return text;
    }
    return text.substr(slash + 1);
}

}  // namespace tolvane::registration
