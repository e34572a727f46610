/*
 * Decides whether a stop applies to a pair of versions and picks the text that explains it. An
 * absent range places no limit on its version, and empty texts are passed over in the search.
 */
#include "gate/StopEntry.h"

#include <array>

namespace tolvane::gate {

bool StopEntry::matches(const VersionNumber& appVersion, const VersionNumber& osVersion) const {
    if (appVersions && !appVersions->contains(appVersion)) {
        return false;
    }
    return !osVersions || osVersions->contains(osVersion);
}

std::optional<std::string> StopEntry::localizedMessage(std::string_view languageCode) const {
    // Leading separators are skipped, so "_en-US" still yields "en".
    const std::size_t begin = languageCode.find_first_not_of("-_");
    std::string wanted;
    if (begin != std::string_view::npos) {
        const std::size_t end = languageCode.find_first_of("-_", begin);
        wanted = languageCode.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        for (char& c : wanted) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    const std::array<std::string_view, 3> preferred{wanted, "en", "ja"};
    for (const std::string_view key : preferred) {
        // Keys are compared as written in the document: a key "EN" is not found by "en", though
        // the loop below can still return its text.
        const auto found = message.find(std::string(key));
        if (found != message.end() && !found->second.empty()) {
            return found->second;
        }
    }
    // std::map orders UTF-8 keys bytewise, which is code-point order.
    for (const auto& [key, text] : message) {
        if (!text.empty()) {
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace tolvane::gate
