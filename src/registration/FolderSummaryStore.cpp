/*
 * Keeps folder summaries in a JSON file that holds a format version and an object of items keyed
 * by folder id. Saving filters the summaries down to the registered folders, encodes them and
 * replaces the file in one step; loading reads the whole file, decodes it and brings the ids to
 * their standard spelling. Neither passes a failure of the file or its content to the caller: it
 * is logged, and a failed load gives an empty map. The helpers that decode signal bad content by
 * throwing, and load catches that in one place.
 */
#include "registration/FolderSummaryStore.h"

#include "models/DataDirectory.h"
#include "models/Uuid.h"
#include "support/AtomicFile.h"
#include "support/Log.h"
#include "support/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <stdexcept>

namespace tolvane::registration {

namespace {

using support::dataLog;
using Json = nlohmann::json;

// Dates are written as seconds since 2001-01-01 00:00:00 UTC.
constexpr std::int64_t referenceDateUnixSeconds = 978'307'200;

double secondsSinceReferenceDate(std::chrono::system_clock::time_point date) {
    // The offset is subtracted in whole nanoseconds before the change to double, so less precision
    // is lost. A time 1.5 seconds after the start of 2001 gives 1.5.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    return static_cast<double>(nanoseconds - referenceDateUnixSeconds * 1'000'000'000) / 1e9;
}

std::chrono::system_clock::time_point dateFromReferenceSeconds(double seconds) {
    // Far enough from the limits of 64-bit nanoseconds since 1970 that the
    // conversion below cannot overflow, with the offset of 2001 added.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 8e9) {
        throw std::out_of_range("checkedAt is out of range");
    }
    // At the limit this is 8e18 plus about 0.98e18, or 8.98e18, still below the 64-bit maximum of
    // about 9.22e18.
    const auto nanoseconds = std::llround(seconds * 1e9) + referenceDateUnixSeconds * 1'000'000'000;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

std::string errnoText(std::string_view step, int error) {
    return fmt::format("{}: {}", step, std::strerror(error));
}

// The result refers into `object`, which must outlive it.
const Json& member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw std::invalid_argument(fmt::format("missing \"{}\"", key));
    }
    return *found;
}

std::int64_t signedMember(const Json& object, const char* key) {
    const Json& value = member(object, key);
    // is_number_integer is true for signed and unsigned values alike. The parser stores
    // non-negative numbers as unsigned, and one above INT64_MAX would turn negative when
    // converted, so it is refused. A number written as 3.0 is a float and is refused too.
    if (value.is_number_integer() && (value.is_number_unsigned() ? value.get<std::uint64_t>() <= INT64_MAX : true)) {
        return value.get<std::int64_t>();
    }
    throw std::invalid_argument(fmt::format("\"{}\" is not an integer", key));
}

std::uint64_t unsignedValue(const Json& value, const char* key) {
    // A value stored as signed is accepted as long as it is not negative.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        return value.get<std::uint64_t>();
    }
    throw std::invalid_argument(fmt::format("\"{}\" is not an unsigned integer", key));
}

FolderSummary decodeSummary(const Json& object) {
    if (!object.is_object()) {
        throw std::invalid_argument("a summary is not an object");
    }
    FolderSummary summary;
    const Json& checkedAt = member(object, "checkedAt");
    if (!checkedAt.is_number()) {
        throw std::invalid_argument("\"checkedAt\" is not a number");
    }
    summary.checkedAt = dateFromReferenceSeconds(checkedAt.get<double>());
    // A missing key and an explicit null both leave the value unset, while a value of the wrong
    // type is still an error.
    if (const auto bytes = object.find("compressableBytes"); bytes != object.end() && !bytes->is_null()) {
        summary.compressableBytes = unsignedValue(*bytes, "compressableBytes");
    }
    summary.compressableCount = signedMember(object, "compressableCount");
    summary.compressedCount = signedMember(object, "compressedCount");
    summary.fileCount = signedMember(object, "fileCount");
    summary.totalLogical = unsignedValue(member(object, "totalLogical"), "totalLogical");
    summary.totalPhysical = unsignedValue(member(object, "totalPhysical"), "totalPhysical");
    return summary;
}

Json encodeSummary(const FolderSummary& summary) {
    Json object = Json::object();
    object["checkedAt"] = secondsSinceReferenceDate(summary.checkedAt);
    // An unset value is left out rather than written as 0, so that loading can tell "unknown" from
    // "none".
    if (summary.compressableBytes) {
        object["compressableBytes"] = *summary.compressableBytes;
    }
    object["compressableCount"] = summary.compressableCount;
    object["compressedCount"] = summary.compressedCount;
    object["fileCount"] = summary.fileCount;
    object["totalLogical"] = summary.totalLogical;
    object["totalPhysical"] = summary.totalPhysical;
    return object;
}

}  // namespace

FolderSummaryStore::FolderSummaryStore(std::filesystem::path fileURL, AccessObserver onAccess)
    : m_fileURL(std::move(fileURL)), m_onAccess(std::move(onAccess)) {}

std::filesystem::path FolderSummaryStore::defaultFileURL() {
    return models::dataDirectory() / "folder-summaries.json";
}

void FolderSummaryStore::reportAccess() const {
    if (m_onAccess) {
        // On Linux the thread id equals the process id only on the main thread, so the observer
        // receives true exactly there.
        m_onAccess(::gettid() == ::getpid());
    }
}

void FolderSummaryStore::save(const std::map<std::string, FolderSummary>& summaries,
                              const std::set<std::string>& registeredIds) const {
    // Reported before any work, so the observer hears of an access even when it then fails.
    reportAccess();
    std::set<std::string> registered;
    for (const auto& id : registeredIds) {
        // Both sides are compared in the standard spelling, so an id written differently still
        // matches. Text that is not an id is dropped.
        if (auto standard = models::standardUuidText(id)) {
            registered.insert(std::move(*standard));
        }
    }
    try {
        Json items = Json::object();
        for (const auto& [id, summary] : summaries) {
            const auto standard = models::standardUuidText(id);
            // Summaries of folders no longer registered disappear from the file with the next
            // save.
            if (standard && registered.contains(*standard)) {
                items[*standard] = encodeSummary(summary);
            }
        }
        // nlohmann's objects keep their keys sorted; dump() adds no spaces.
        const Json content = {{"items", std::move(items)}, {"version", 1}};
        const std::string bytes = content.dump();
        // The directory may not exist yet; a failure here throws and ends in the log message
        // below.
        std::filesystem::create_directories(m_fileURL.parent_path());
        if (const auto failure = support::writeFileAtomically(m_fileURL, std::as_bytes(std::span(bytes)))) {
            throw std::runtime_error(errnoText(failure->call, failure->error));
        }
    } catch (const std::exception& error) {
        dataLog.error("folder summaries save failed: %{public}s", error.what());
    }
}

std::map<std::string, FolderSummary> FolderSummaryStore::load() const {
    reportAccess();
    // The owner closes the descriptor on every return below, and O_CLOEXEC keeps it from programs
    // started by this process.
    const support::UniqueFd fd(::open(m_fileURL.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // A file standing where a folder of the path should be means no
        // summaries file either: nothing to report.
        if (errno != ENOENT && errno != ENOTDIR) {
            dataLog.notice("folder summaries unreadable: %{public}s", errnoText("open", errno));
        }
        return {};
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) {
                continue;
            }
            dataLog.notice("folder summaries unreadable: %{public}s", errnoText("read", errno));
            return {};
        }
        if (n == 0) {
            break;
        }
        // A read may deliver less than the buffer holds; only a result of 0 marks the end of the
        // file.
        bytes.append(buffer, static_cast<std::size_t>(n));
    }

    // Declared outside the try block because both are needed after it.
    std::int64_t version = 0;
    std::map<std::string, FolderSummary> decoded;
    try {
        const Json content = Json::parse(bytes);
        if (!content.is_object()) {
            throw std::invalid_argument("the file is not a JSON object");
        }
        version = signedMember(content, "version");
        const Json& items = member(content, "items");
        if (!items.is_object()) {
            throw std::invalid_argument("\"items\" is not an object");
        }
        for (const auto& [key, value] : items.items()) {
            // One summary that cannot be decoded throws out of the loop, so the whole file is
            // given up rather than loaded in part.
            decoded.emplace(key, decodeSummary(value));
        }
    } catch (const std::exception& error) {
        dataLog.notice("folder summaries unreadable: %{public}s", error.what());
        return {};
    }
    // Reached only once the items have been decoded, so content that does not fit this layout is
    // reported as unreadable whatever its version.
    if (version != 1) {
        dataLog.notice("folder summaries ignored: format version %{public}ld", version);
        return {};
    }
    std::map<std::string, FolderSummary> result;
    for (auto& [key, summary] : decoded) {
        if (auto id = models::standardUuidText(key)) {
            // Two spellings of the same id fall together here, and the one later in key order
            // wins.
            result.insert_or_assign(std::move(*id), summary);
        }
    }
    return result;
}

}  // namespace tolvane::registration
