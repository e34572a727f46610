/*
 * Reads status.json into a list of stops, chooses between the bundled and the fetched copy, and
 * finds the stop that applies to a pair of versions. parse is strict about the frame, where a
 * wrong root, schema, serial or stops type refuses the whole document, and lenient inside it,
 * where a bad stop is skipped and a bad latest dropped. select puts both copies through parse
 * before it compares serials. The helpers pass absent members along as nullptr and report unusable
 * values as nothing.
 */
#include "gate/StatusList.h"

#include "gate/HttpsUrl.h"
#include "gate/Resources.h"
#include "support/Log.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tolvane::gate {

using nlohmann::json;
using support::statusLog;

namespace {

// Integral and representable as a signed 64-bit integer: 1 and 1.0 are, 1.5,
// 1e30, "1" and true are not.
std::optional<std::int64_t> integerValue(const json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    // The library reports unsigned numbers as integers too, and parses numbers without a minus
    // sign as unsigned. They are left to the next branch, whose range check refuses
    // 9223372036854775808 instead of letting it wrap to a negative value.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // 2^63 is exact as a double; the range is [-2^63, 2^63).
        constexpr double limit = 9223372036854775808.0;
        // These tests must come before the cast, since converting an out-of-range double to an
        // integer is undefined. The upper test is >= because the largest signed 64-bit integer has
        // no exact double and would round up to 2^63.
        if (!std::isfinite(number) || number < -limit || number >= limit || std::trunc(number) != number) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// The pointer leads into the object, so it is good only while that object lives unchanged. A
// member holding JSON null is found and gives a non-null pointer.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> urlMember(const json& object) {
    const json* url = member(object, "url");
    if (url == nullptr || !url->is_string()) {
        return std::nullopt;
    }
    return httpsUrl(url->get_ref<const std::string&>());
}

// Absent gives no range; a string holding a range gives it; anything else
// fails the entry (outer nothing).
std::optional<std::optional<VersionRange>> rangeMember(const json& object, const char* key) {
    const json* value = member(object, key);
    // Only true absence ends here: "appVersions": null goes on to the string test and fails the
    // entry.
    if (value == nullptr) {
        return std::optional<VersionRange>();
    }
    if (!value->is_string()) {
        return std::nullopt;
    }
    std::optional<VersionRange> range = VersionRange::parse(value->get_ref<const std::string&>());
    if (!range) {
        return std::nullopt;
    }
    return range;
}

std::optional<StopEntry> makeStopEntry(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto appVersions = rangeMember(value, "appVersions");
    // Tests the outer optional only; an absent range passes, with the inner one empty.
    if (!appVersions) {
        return std::nullopt;
    }
    auto osVersions = rangeMember(value, "osVersions");
    if (!osVersions) {
        return std::nullopt;
    }
    StopEntry entry;
    entry.appVersions = std::move(*appVersions);
    entry.osVersions = std::move(*osVersions);
    // Unlike the ranges, message, id and url cannot fail the entry; a value of the wrong type is
    // left out. A message {"en": "Hi", "de": 5} keeps just en.
    if (const json* message = member(value, "message"); message != nullptr && message->is_object()) {
        for (const auto& [language, text] : message->items()) {
            if (text.is_string()) {
                entry.message.emplace(language, text.get<std::string>());
            }
        }
    }
    if (const json* id = member(value, "id"); id != nullptr && id->is_string()) {
        entry.id = id->get<std::string>();
    }
    entry.url = urlMember(value);
    return entry;
}

std::optional<StatusList::Latest> makeLatest(const json* value) {
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    const json* version = member(*value, "version");
    std::optional<VersionNumber> parsed;
    if (version != nullptr && version->is_string()) {
        parsed = VersionNumber::parse(version->get_ref<const std::string&>());
    }
    // A missing, non-string or unparsable version drops latest as a whole, whereas an unusable url
    // leaves only the url empty.
    if (!parsed) {
        statusLog.error("status.json: ignored latest with invalid version");
        return std::nullopt;
    }
    return StatusList::Latest{std::move(*parsed), urlMember(*value)};
}

}  // namespace

std::optional<StatusList::Parsed> StatusList::parse(std::span<const std::byte> document) {
    json root;
    try {
        const auto* begin = reinterpret_cast<const unsigned char*>(document.data());
        // An empty document is a parse error as well and ends in the handler below.
        root = json::parse(begin, begin + document.size());
    } catch (const json::exception& error) {
        statusLog.error("status.json: invalid JSON: %{public}s", error.what());
        return std::nullopt;
    }
    // JSON null counts as primitive; an array does not and is refused by the next test.
    if (root.is_primitive()) {
        statusLog.error("status.json: invalid JSON: %{public}s", "a scalar at the top level");
        return std::nullopt;
    }
    if (!root.is_object()) {
        statusLog.error("status.json: root is not an object");
        return std::nullopt;
    }
    // An empty optional is unequal to every number, so this also refuses a missing or non-integral
    // schema.
    if (integerValue(member(root, "schema")) != supportedSchema) {
        statusLog.error("status.json: unsupported schema");
        return std::nullopt;
    }
    const std::optional<std::int64_t> serial = integerValue(member(root, "serial"));
    if (!serial) {
        statusLog.error("status.json: missing serial");
        return std::nullopt;
    }
    Parsed parsed;
    parsed.list.schema = supportedSchema;
    parsed.list.serial = *serial;
    if (const json* stops = member(root, "stops"); stops != nullptr) {
        if (!stops->is_array()) {
            statusLog.error("status.json: stops is not an array");
            return std::nullopt;
        }
        std::int64_t index = 0;
        for (const json& element : *stops) {
            if (std::optional<StopEntry> entry = makeStopEntry(element)) {
                parsed.list.stops.push_back(std::move(*entry));
            } else {
                parsed.skippedStopIndices.push_back(index);
                statusLog.error("status.json: skipped invalid stop at index %{public}ld", index);
            }
            // Skipped elements count too, so the recorded indices are positions in the JSON array:
            // if only the second of three stops is invalid, two entries are kept and index 1 is
            // recorded.
            ++index;
        }
    }
    parsed.list.latest = makeLatest(member(root, "latest"));
    return parsed;
}

std::optional<StatusList> StatusList::select(const std::optional<Bytes>& bundled, const std::optional<Bytes>& fetched) {
    const auto listOf = [](const std::optional<Bytes>& bytes) -> std::optional<StatusList> {
        if (!bytes) {
            return std::nullopt;
        }
        std::optional<Parsed> parsed = parse(*bytes);
        if (!parsed) {
            return std::nullopt;
        }
        return std::move(parsed->list);
    };
    std::optional<StatusList> shipped = listOf(bundled);
    std::optional<StatusList> stored = listOf(fetched);
    if (shipped && stored) {
        // The fetched copy wins a tie: serial 7 against a bundled 7 gives the fetched list, 6
        // against 7 the bundled one.
        return stored->serial < shipped->serial ? shipped : stored;
    }
    // At most one copy was usable; with neither, the result is empty.
    return stored ? stored : shipped;
}

std::optional<Bytes> StatusList::bundledData() {
    const std::span<const unsigned char> resource = resources::statusJson();
    if (resource.empty()) {
        statusLog.error("bundled status.json not found");
        return std::nullopt;
    }
    const auto* begin = reinterpret_cast<const std::byte*>(resource.data());
    return Bytes(begin, begin + resource.size());
}

std::optional<StopEntry> StatusList::matchingStop(const VersionNumber& appVersion,
                                                  const VersionNumber& osVersion) const {
    // Document order decides when several stops match: the first is returned, as a copy.
    for (const StopEntry& stop : stops) {
        if (stop.matches(appVersion, osVersion)) {
            return stop;
        }
    }
    return std::nullopt;
}

}  // namespace tolvane::gate
