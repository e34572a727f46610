/*
 * Turns the text of mountinfo into entries and picks the ones to show. parseMountInfo hands each
 * line to parseLine, which splits it into fields, checks their layout and copies them into an
 * entry. visibleMounts filters that list, while hasAutofsAt and hasOption only answer questions
 * about entries. No state is kept between calls.
 */
#include "views/tools/MountTable.h"

#include "platform/MountField.h"
#include "views/tools/FileSystemTypes.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

namespace tolvane::views {

namespace {

// Runs of separators yield no empty fields: "a,,b" gives a and b. The views point into `line` and
// last only as long as its text.
std::vector<std::string_view> splitFields(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        // Without a further separator find() gives npos; min() cuts it to the line's size, so the
        // last field ends there and the loop stops.
        const std::size_t end = std::min(line.find(separator, start), line.size());
        if (end > start)
            fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::vector<std::string> options(std::string_view field) {
    std::vector<std::string> out;
    for (const auto option : splitFields(field, ','))
        out.emplace_back(option);
    return out;
}

// The whole text must be digits: "8" passes, "8x" and "" fail. `*out` may change even on failure,
// as with "8x".
bool parseNumber(std::string_view text, unsigned* out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return error == std::errc() && end == text.data() + text.size();
}

bool parseLine(std::string_view line, MountEntry* entry) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    const auto fields = splitFields(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // Six fields or more come before the dash and at least two after it; the super options may be
    // absent.
    if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3)
        return false;
    const std::string_view device = fields[2];
    const std::size_t colon = device.find(':');
    if (colon == std::string_view::npos || !parseNumber(device.substr(0, colon), &entry->major) ||
        !parseNumber(device.substr(colon + 1), &entry->minor))
        return false;
    entry->mountId = std::string(fields[0]);
    // Unescaped only after splitting: a space in a path is written \040, and decoding it earlier
    // would cut the path in two.
    entry->root = platform::unescapeMountField(fields[3]);
    entry->mountPoint = platform::unescapeMountField(fields[4]);
    entry->mountOptions = options(fields[5]);
    entry->fsType = platform::unescapeMountField(dash[1]);
    entry->source = platform::unescapeMountField(dash[2]);
    entry->superOptions = dash + 3 < fields.end() ? options(dash[3]) : std::vector<std::string>{};
    return true;
}

// "/run" covers "/run" and "/run/user" but not "/runner", where no slash follows the prefix.
bool isAtOrBelow(const std::filesystem::path& point, std::string_view top) {
    const std::string& text = point.native();
    return text.starts_with(top) && (text.size() == top.size() || text[top.size()] == '/');
}

bool isSystemMountPoint(const std::filesystem::path& point) {
    // Must come first, since the /run test below covers this folder too.
    if (isAtOrBelow(point, "/run/media"))
        return false;
    return isAtOrBelow(point, "/proc") || isAtOrBelow(point, "/sys") || isAtOrBelow(point, "/dev") ||
           isAtOrBelow(point, "/run");
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    for (const auto line : splitFields(text, '\n')) {
        MountEntry entry;
        if (parseLine(line, &entry))
            entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<MountEntry> visibleMounts(const std::vector<MountEntry>& all) {
    std::vector<MountEntry> shown;
    std::set<std::tuple<unsigned, unsigned, std::string>> seen;
    for (const MountEntry& entry : all) {
        if (isPseudoFileSystem(entry.fsType) || isSystemMountPoint(entry.mountPoint))
            continue;
        // Follows the filter above so that a hidden mount doesn't claim the pair and suppress a
        // visible one later in the table.
        if (!seen.emplace(entry.major, entry.minor, entry.root).second)
            continue;
        shown.push_back(entry);
    }
    return shown;
}

bool hasAutofsAt(const std::vector<MountEntry>& all, const std::filesystem::path& point) {
    return std::any_of(all.begin(), all.end(),
                       [&](const MountEntry& e) { return e.fsType == "autofs" && e.mountPoint == point; });
}

// Options match whole: "ro" doesn't find "errors=remount-ro".
bool hasOption(const MountEntry& entry, std::string_view option) {
    const auto matches = [&](const std::string& o) { return o == option; };
    return std::any_of(entry.mountOptions.begin(), entry.mountOptions.end(), matches) ||
           std::any_of(entry.superOptions.begin(), entry.superOptions.end(), matches);
}

}  // namespace tolvane::views
