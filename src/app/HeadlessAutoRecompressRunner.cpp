/*
 * Recompresses the registered items without a window and reports the outcome as an exit status.
 * run() asks the gate first, then fetches the items and handles them one by one: resolve the
 * bookmark, list the files, open the place's folder, drop files that are too new or too large, and
 * hand the rest to the batch service. Results add up in one BatchSummary, which afterwards
 * supplies the incompressible records, the summary line and the status. An item that cannot be
 * resolved, searched or opened is logged and passed over, while a volume of another build ends the
 * loop.
 */
#include "app/HeadlessAutoRecompressRunner.h"

#include "app/BuildInfo.h"
#include "compression/FileCompressor.h"
#include "compression/PlaceRoot.h"
#include "compression/batch/CompressionBatchService.h"
#include "models/IncompressibleFile.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/RegisteredItem.h"
#include "registration/Errors.h"
#include "registration/ExcludedFolder.h"
#include "registration/FileSystemSearcher.h"
#include "registration/SecurityScopedBookmark.h"
#include "support/Format.h"
#include "support/Log.h"

#include <fmt/format.h>

#include <cerrno>
#include <exception>
#include <sys/stat.h>
#include <unordered_set>

namespace tolvane::app {

using compression::BatchItem;
using compression::BatchSummary;
using gate::LineWriter;
using support::cliLog;
using Clock = std::chrono::system_clock;

namespace {

// An empty field means the value is unknown, and eligibleItems() does not filter on an unknown
// value.
struct FileFacts {
    std::optional<Clock::time_point> modificationDate;
    std::optional<std::int64_t> size;
};

// The file's own values, not those of a link's target; a failed read gives
// no values at all.
FileFacts readFacts(const std::filesystem::path& url) {
    struct stat status {};
    if (::lstat(url.c_str(), &status) != 0) {
        return {};
    }
    FileFacts facts;
    // Seconds and nanoseconds are added before the cast, so the comparison with the cut-off also
    // sees the fraction of a second.
    facts.modificationDate = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    // Only a regular file has a size to judge; for a link or a directory it stays empty and the
    // size limit is not applied.
    if (S_ISREG(status.st_mode)) {
        facts.size = static_cast<std::int64_t>(status.st_size);
    }
    return facts;
}

// The files of one registered item to consider, or nothing when its folder
// search failed (logged).
std::optional<std::vector<std::filesystem::path>> urlsOf(const models::RegisteredItem& item,
                                                         const std::filesystem::path& resolved,
                                                         Clock::time_point cutOff) {
    // Any kind other than "folder" is treated as a single file. Its age is not looked at here;
    // eligibleItems() does that for both kinds.
    if (item.kind() != "folder") {
        // The application's own files (its open store above all) are never
        // rewritten; the search leaves out the data directory by itself.
        if (registration::ExcludedFolder::dataDirectory().contains(resolved)) {
            cliLog.debug("skip data directory: %{private}s", resolved);
            // An empty list, not nullopt: leaving this item out is intended and not a failed
            // search. The caller opens no place for either.
            return std::vector<std::filesystem::path>{};
        }
        return std::vector<std::filesystem::path>{resolved};
    }
    registration::SearchCriteria criteria;
    criteria.rootURL = resolved;
    criteria.recursive = item.includeSubfolders();
    criteria.modifiedBefore = cutOff;
    criteria.excludeAlreadyCompressed = true;
    criteria.excludeHidden = true;
    try {
        const registration::FileSystemSearcher searcher(&registration::alwaysNotCompressed);
        std::vector<std::filesystem::path> urls;
        for (auto& candidate : searcher.search(criteria)) {
            urls.emplace_back(std::move(candidate.location));
        }
        return urls;
    } catch (const std::exception& error) {
        cliLog.notice("search failed for %{private}s: %{public}s", item.displayName(), error.what());
        return std::nullopt;
    }
}

// Reads each file afresh, so one modified after the folder search listed it is still held back. A
// file whose facts cannot be read stays in the list, and the batch service deals with it.
std::vector<BatchItem> eligibleItems(const std::vector<std::filesystem::path>& urls, Clock::time_point cutOff,
                                     const std::shared_ptr<const compression::PlaceRoot>& place) {
    std::vector<BatchItem> items;
    for (const auto& url : urls) {
        const FileFacts facts = readFacts(url);
        // The comparison is strict: with a cut-off of 02:30:00, a file changed at 02:30:01 is
        // skipped and one changed at exactly 02:30:00 is kept.
        if (facts.modificationDate && *facts.modificationDate > cutOff) {
            cliLog.debug("skip recently modified: %{private}s", url);
            continue;
        }
        // A file of exactly the largest size still qualifies.
        if (facts.size && *facts.size > HeadlessAutoRecompressRunner::largestCandidateSize) {
            cliLog.debug("skip oversized: %{private}s", url);
            continue;
        }
        items.push_back({url.native(), url, url.filename().native(), facts.size, place});
    }
    return items;
}

std::string summaryLine(std::int64_t candidates, const BatchSummary& total, double elapsedSeconds) {
    return fmt::format(
        "[Brisma] --auto-recompress 完了: 走査 {} 件 / 成功 {} / 失敗 {} / 既圧縮スキップ {} / 縮まずスキップ {} / "
        "使用中スキップ {} / 削減 {} / 所要 {:.1f} 秒",
        candidates, total.succeeded, total.failed, total.skippedAlreadyDone, total.skippedIncompressible,
        total.skippedInUse, support::formatBytes(total.savedBytes), elapsedSeconds);
}

}  // namespace

HeadlessAutoRecompressRunner::Environment HeadlessAutoRecompressRunner::defaultEnvironment() {
    Environment environment;
    // A factory and not a finished gate, so nothing of the gate is built until evaluateGate()
    // runs.
    environment.makeGate = [] {
        return gate::AutoRecompressGate::makeDefault(TOLVANE_SHORT_VERSION, TOLVANE_BUILD_NUMBER);
    };
    environment.compressor = std::make_shared<compression::FileCompressor>();
    return environment;
}

HeadlessAutoRecompressRunner::HeadlessAutoRecompressRunner(models::ModelContainer& container, Environment environment)
    : m_container(container), m_environment(std::move(environment)) {}

std::optional<int> HeadlessAutoRecompressRunner::evaluateGate() const {
    gate::AutoRecompressGate gate = m_environment.makeGate();
    // The gate writes through the runner's own writer, so replacing the environment's output
    // redirects its messages too.
    gate.output = m_environment.output;
    return gate.evaluate();
}

int HeadlessAutoRecompressRunner::run() {
    cliLog.info("--auto-recompress start");
    // No value means go ahead; a value is the exit status of the whole run, returned before the
    // store is read.
    if (const auto status = evaluateGate()) {
        return *status;
    }

    models::ModelContext context(m_container);
    std::vector<std::shared_ptr<models::RegisteredItem>> items;
    try {
        items = context.fetch<models::RegisteredItem>();
    } catch (const std::exception& error) {
        m_environment.output.writeLine(std::string("ERROR: 登録項目の読み込みに失敗しました: ") + error.what(),
                                       LineWriter::Stream::standardError);
        cliLog.error("auto-recompress fetch failed: %{public}s", error.what());
        return 1;
    }
    m_environment.output.writeLine(fmt::format("[Brisma] --auto-recompress: 登録項目 {} 件を走査します", items.size()),
                                   LineWriter::Stream::standardOutput);

    // The cut-off is fixed once for all items, however long the run takes. With a grace of 1800
    // seconds and a start at 03:00:00 it is 02:30:00.
    const Clock::time_point cutOff = m_environment.now() - std::chrono::duration_cast<Clock::duration>(
                                                               std::chrono::duration<double>(recentEditGraceSeconds));
    // Read once before the loop; what this run finds incompressible is recorded after it and so
    // can matter only to a later run.
    const std::unordered_set<std::string> excludedPaths = models::IncompressibleFile::allPaths(context);
    const compression::CompressionBatchService service(*m_environment.compressor);
    BatchSummary total;
    // Taken after the gate and the fetch, so the time in the summary line leaves out a self-check
    // the gate may have run.
    const Clock::time_point start = m_environment.now();
    std::int64_t candidates = 0;

    for (const auto& item : items) {
        registration::SecurityScopedBookmark::Resolved resolved;
        try {
            resolved = registration::SecurityScopedBookmark::resolve(item->bookmark());
        } catch (const std::exception&) {
            cliLog.notice("bookmark resolve failed for %{private}s", item->displayName());
            // One bookmark that does not resolve costs only its own item; access has not started
            // yet, so there is nothing to release.
            continue;
        }
        // Access starts before the search and the opening of the place, and is released below only
        // if it was granted. From here to that release the loop body must not `continue` or
        // `break`.
        const bool accessing = registration::SecurityScopedBookmark::startAccessing(resolved.url);
        auto urls = urlsOf(*item, resolved.url, cutOff);
        // Every file the run touches is reached from the place's folder,
        // whatever the paths found lead to by then; the folder opened must
        // be the place registered, not what took its name since it was
        // resolved. A registered file's place is its folder.
        std::shared_ptr<const compression::PlaceRoot> place;
        if (urls && !urls->empty()) {
            const bool isFolder = item->kind() == "folder";
            // For a registered file /a/b/c.txt the place is /a/b.
            const std::filesystem::path folder = isFolder ? resolved.url : resolved.url.parent_path();
            const auto identity = registration::SecurityScopedBookmark::workFolder(item->bookmark(), isFolder);
            // With a known identity the device and inode go along to the open; without one the
            // path alone decides.
            place = identity ? compression::PlaceRoot::open(folder, {identity->device, identity->inode})
                             : compression::PlaceRoot::open(folder);
            if (!place) {
                // Saved at once, because the logging call may itself change errno.
                const int error = errno;
                cliLog.notice("place open failed for %{private}s: errno=%d", item->displayName(), error);
                // Dropping the list skips the batch yet still passes through the release of access
                // below.
                urls.reset();
            }
        }
        if (urls) {
            const auto batch = compression::batchItems(eligibleItems(*urls, cutOff, place), excludedPaths);
            // Counts what is handed to the service, so files removed by the age and size checks do
            // not appear in the summary's first number.
            candidates += static_cast<std::int64_t>(batch.size());
            if (!batch.empty()) {
                total.merge(service.run(batch, compression::BatchOperationKind::compress, 1, {}));
            }
        }
        if (accessing) {
            registration::SecurityScopedBookmark::stopAccessing(resolved.url);
        }
        // Tested after access is released, so leaving the loop does not keep the item's access
        // open.
        if (total.volumeOfAnotherBuild) {
            break;
        }
    }

    // Done before the early return below, so the findings of a run that was stopped midway are
    // kept as well.
    if (!total.incompressibleItems.empty()) {
        std::vector<models::IncompressibleFile::PathAndSize> records;
        records.reserve(total.incompressibleItems.size());
        for (const BatchItem& item : total.incompressibleItems) {
            // An unknown size is recorded as 0.
            records.emplace_back(item.url, item.logicalSize.value_or(0));
        }
        models::IncompressibleFile::record(records, context);
        try {
            context.save();
        } catch (const std::exception& error) {
            // A failed save is only logged and leaves the exit status alone: the compression
            // itself is already done.
            cliLog.error("incompressible record save failed: %{public}s", error.what());
        }
    }

    if (total.volumeOfAnotherBuild) {
        // Not a run with a summary: it stopped at the first file it met
        // there, and every night would stop the same way until the volume is
        // restarted. Told as the gate tells a self-check that failed.
        m_environment.output.writeLine("[Brisma] " + compression::volumeOfAnotherBuildText(*total.volumeOfAnotherBuild),
                                       LineWriter::Stream::standardError);
        cliLog.notice("auto-recompress stopped: volume of another build, exit %{public}d",
                      gate::AutoRecompressGate::exitSelfCheckFailed);
        return gate::AutoRecompressGate::exitSelfCheckFailed;
    }

    const double elapsed = std::chrono::duration<double>(m_environment.now() - start).count();
    m_environment.output.writeLine(summaryLine(candidates, total, elapsed), LineWriter::Stream::standardOutput);
    cliLog.info("--auto-recompress done: candidates=%ld succeeded=%ld failed=%ld saved=%lld", candidates,
                total.succeeded, total.failed, total.savedBytes);
    // Only failed files give 1. Items passed over in the loop, and files skipped as in use or
    // incompressible, do not change the status.
    return total.failed > 0 ? 1 : 0;
}

}  // namespace tolvane::app
