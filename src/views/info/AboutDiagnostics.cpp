/*
 * Gathers the figures for the About diagnostics: sizes on disk, memory, launch data, the
 * self-check result and the status list serial. collect() reads only through the Sources it is
 * given, and defaultSources() fills those for the running program, so other folders, settings or
 * callbacks can be put in their place. A figure that cannot be read falls back to a plain value
 * instead of failing the whole collection.
 */
#include "views/info/AboutDiagnostics.h"

#include "app/BuildInfo.h"
#include "gate/SelfCheckRecordStore.h"
#include "gate/StatusList.h"
#include "gate/StatusListFetcher.h"
#include "models/DataDirectory.h"
#include "views/info/ProcessFigures.h"

#include <QDateTime>
#include <QVariant>

#include <sys/stat.h>

#include <limits>
#include <system_error>

namespace tolvane::views {

namespace {

// Compares with the room left above `a`, since a + b itself could wrap: with `a` one below the
// maximum, b = 1 gives the maximum exactly and b = 2 is capped to it.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Allocated bytes of `path` when it is a regular file (never followed
// through a link), else 0.
std::uint64_t regularFileBlocks(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_blocks < 0) {
        return 0;
    }
    // st_blocks counts units of 512 bytes whatever the file system's block size, so a file holding
    // one 4096-byte block reports 8. A sparse file counts for less than its length.
    return static_cast<std::uint64_t>(info.st_blocks) * 512U;
}

std::filesystem::path resolvedProgramFile() {
    std::error_code error;
    // The kernel's link to the running executable; on an error the path is empty, which later
    // steps count as size 0.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program;
}

}  // namespace

std::uint64_t AboutDiagnostics::allocatedSize(const std::filesystem::path& place) {
    if (place.empty()) {
        return 0;
    }
    // Counts `place` when it is itself a file. The iterator below then fails on it and this total
    // is returned; for a folder this adds 0 and the walk does the counting.
    std::uint64_t total = regularFileBlocks(place);
    std::error_code error;
    // Folders that may not be read are passed over, and links to folders are not entered, so the
    // walk stays inside `place`.
    std::filesystem::recursive_directory_iterator it(place, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
    if (error) {
        return total;
    }
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            error.clear();
            continue;
        }
        total = saturatingAdd(total, regularFileBlocks(it->path()));
    }
    return total;
}

std::uint64_t AboutDiagnostics::databaseSize(const std::filesystem::path& dataDirectory) {
    const std::filesystem::path base = dataDirectory / models::storeFileName;
    std::uint64_t total = 0;
    // SQLite keeps recent writes in "-wal" and its index in "-shm" beside the main file, so the
    // main file alone can understate the size. Missing files add nothing.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path file = base;
        // Appends to the file name; the / operator would make the suffix a path component of its
        // own.
        file += suffix;
        struct stat info {};
        // Unlike allocatedSize, this follows links and adds up file lengths, not allocated blocks.
        if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            total = saturatingAdd(total, static_cast<std::uint64_t>(info.st_size));
        }
    }
    return total;
}

AboutDiagnostics::Sources AboutDiagnostics::defaultSources() {
    const std::filesystem::path program = resolvedProgramFile();
    // <prefix>/bin/brisma → <prefix>/share/brisma
    const std::filesystem::path resources =
        program.empty() ? std::filesystem::path() : program.parent_path().parent_path() / "share" / "brisma";
    // Paths and the self-check key are settled here, while the callbacks run only when collect()
    // calls them, so memory and the stored status are read at that time.
    return Sources{
        .programFile = program,
        .resourceFolder = resources,
        .dataDirectory = models::dataDirectory(),
        .defaults = gate::UserDefaults::standard(),
        .selfCheckKey = gate::SelfCheckKey::current(TOLVANE_SHORT_VERSION, TOLVANE_BUILD_NUMBER),
        .bundledStatus = [] { return gate::StatusList::bundledData(); },
        .storedStatus =
            [] {
                const gate::StatusListFetcher fetcher(nullptr, gate::StatusListFetcher::defaultStoreURL(),
                                                      std::nullopt);
                return fetcher.loadStored();
            },
        .residentBytes = [] { return currentResidentBytes(); },
        .processStart = [] { return currentProcessStart(); },
    };
}

AboutDiagnostics AboutDiagnostics::collect(const Sources& sources) {
    AboutDiagnostics result;
    result.bundleSizeBytes = regularFileBlocks(sources.programFile);
    std::error_code error;
    // With an error code given, a missing folder is simply "not a directory" and throws nothing.
    if (!sources.resourceFolder.empty() && std::filesystem::is_directory(sources.resourceFolder, error)) {
        result.bundleSizeBytes = saturatingAdd(result.bundleSizeBytes, allocatedSize(sources.resourceFolder));
    }
    result.dbSizeBytes = databaseSize(sources.dataDirectory);
    // The callbacks may be empty, here and below; each then counts as having no value.
    result.residentMemoryBytes = sources.residentBytes ? sources.residentBytes() : 0;

    bool isInteger = false;
    // A missing or non-numeric setting clears the flag and the count becomes 0.
    const qint64 launches = sources.defaults.value("launchCount").toLongLong(&isInteger);
    result.launchCount = isInteger ? launches : 0;

    result.selfCheckPassed = gate::SelfCheckRecordStore(sources.defaults).hasPassed(sources.selfCheckKey);

    const std::optional<gate::StatusList> list =
        gate::StatusList::select(sources.bundledStatus ? sources.bundledStatus() : std::nullopt,
                                 sources.storedStatus ? sources.storedStatus() : std::nullopt);
    // With no list selected, the serial keeps its initial value.
    if (list) {
        result.statusListSerial = list->serial;
    }

    const QVariant previous = sources.defaults.value("previousLaunchAt");
    // The type is checked before converting, so a text that merely looks like a date is not taken
    // as one.
    if (previous.typeId() == QMetaType::QDateTime && previous.toDateTime().isValid()) {
        result.previousLaunchAt =
            std::chrono::system_clock::time_point(std::chrono::milliseconds(previous.toDateTime().toMSecsSinceEpoch()));
    }

    const std::optional<std::chrono::system_clock::time_point> started =
        sources.processStart ? sources.processStart() : std::nullopt;
    // When the start time is unknown, the current time stands in, so a running time computed from
    // it begins near zero.
    result.processStartedAt = started.value_or(std::chrono::system_clock::now());
    result.applicationSupportDir = QString::fromStdString(sources.dataDirectory.string());
    return result;
}

}  // namespace tolvane::views
