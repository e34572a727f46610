/*
 * Loads one registered folder: resolves its bookmark, lists its files on a worker thread, builds
 * the table rows on a second worker and then has them inspected. Control runs from start() through
 * listed() and built() to inspected(), and both workers hand over their results by calls queued to
 * this object's thread, where the scan state is changed. Each of the later steps first asks
 * superseded(), so a load replaced by a newer one publishes nothing more. finish() ends the load
 * and reports its outcome; the destructor ends a load that is dropped midway.
 */
#include "scanning/FolderLoad.h"
#include "scanning/RequestStop.h"

#include "compression/ExtensionCategory.h"
#include "compression/batch/SlimtmpSweeper.h"
#include "registration/Errors.h"
#include "registration/FileSystemSearcher.h"
#include "registration/SecurityScopedBookmark.h"
#include "scanning/FileStatusCache.h"
#include "support/Log.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <utility>

namespace tolvane::scanning {

using registration::FileCandidate;

namespace {

constexpr double workFileMinimumAge = 3600;

// The last component of a path, as std::filesystem::path::filename() gives
// it, without building a path (and its components) per file.
std::string_view fileName(std::string_view location) {
    // "/a/b" gives "b", while "/a/b/" gives an empty name.
    if (location.empty() || location.back() == '/') {
        return {};
    }
    const std::size_t slash = location.rfind('/');
    return slash == std::string_view::npos ? location : location.substr(slash + 1);
}

// The extension of a file name, as std::filesystem::path::extension()
// gives it: from the last dot on, except for a leading dot, "." and "..".
std::string_view nameExtension(std::string_view name) {
    // Without this test ".." would yield ".", because its last dot is not at position 0.
    if (name == "." || name == "..") {
        return {};
    }
    // "a.tar.gz" gives ".gz", "a." gives the bare dot, and ".profile" gives nothing.
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

bool isWorkFile(std::string_view location) {
    // The comparison is exact in letter case, and a file named just ".slimtmp" does not count,
    // since a leading dot starts no extension.
    return nameExtension(fileName(location)) == ".slimtmp";
}

// The stars of the extensions a listing has met: a folder holds few
// distinct extensions, so classifying each file's anew is wasted work.
class ExtensionStars {
public:
    std::int64_t of(std::string_view name) {
        const std::string_view extension = nameExtension(name);
        // Covers names without an extension and the bare dot of "a."; past this point substr(1) is
        // never empty.
        if (extension.size() <= 1) {
            return 0;
        }
        // Extensions are compared as spelled, so ".TXT" and ".txt" take separate slots.
        for (const auto& [known, stars] : m_known) {
            if (known == extension) {
                return stars;
            }
        }
        const compression::ExtensionCategory category = compression::classify(extension.substr(1));
        const std::int64_t stars =
            category == compression::ExtensionCategory::unknown ? 0 : compression::stars(category);
        // Once the table is full, further extensions are classified each time they occur, which
        // keeps the linear search above short. The key is stored as a copy because the view points
        // into the caller's name.
        if (m_known.size() < maximumKnown) {
            m_known.emplace_back(extension, stars);
        }
        return stars;
    }

private:
    static constexpr std::size_t maximumKnown = 16;
    std::vector<std::pair<std::string, std::int64_t>> m_known;
};

std::string childIDPrefix(const std::string& itemID) {
    std::string prefix;
    // The 7 extra bytes are the six of "child-" and the dash after the identifier.
    prefix.reserve(itemID.size() + 7);
    prefix += "child-";
    prefix += itemID;
    prefix += '-';
    return prefix;
}

DisplayRow childRow(std::string_view idPrefix, const FileCandidate& candidate, const StatusEntries& entries,
                    ExtensionStars& stars) {
    const std::string_view name = fileName(candidate.location);
    std::optional<DisplayRow::Date> mtime;
    // distantPast() marks a candidate without a known date; it becomes an absent date instead of
    // being shown as a real one.
    if (candidate.modificationDate != registration::distantPast()) {
        mtime = candidate.modificationDate;
    }
    DisplayRow row = DisplayRow::fileRow(idPrefix, candidate.location, name, mtime, candidate.size, stars.of(name));
    // The row's own key is used for the search, so the entry found belongs to exactly this row.
    // Without a stored entry the row stays as fileRow() made it.
    if (const StampedStatusEntry* stored = entries.find(row.statusKey())) {
        row.setStatusFigures(stored->entry);
    }
    return row;
}

}  // namespace

FolderItem FolderItem::of(const models::RegisteredItem& item) {
    return {item.id(), item.displayName(), item.bookmark(), item.includeSubfolders()};
}

std::string folderAccessFailureText(const std::string& displayName) {
    return "「" + displayName +
           "」にアクセスできませんでした。\n対処: フォルダが移動または削除されていないか確認し、登録し直してください。";
}

std::string folderContentsFailureText(const std::string& displayName, const std::exception& error) {
    std::string detail = error.what();
    // Errors of any other type keep their what() text as the detail.
    if (const auto* search = dynamic_cast<const registration::FileSystemSearchError*>(&error)) {
        switch (search->kind()) {
        case registration::FileSystemSearchError::Kind::rootNotFound: detail = "フォルダが見つかりません。"; break;
        case registration::FileSystemSearchError::Kind::rootNotADirectory: detail = "フォルダではありません。"; break;
        case registration::FileSystemSearchError::Kind::rootPermissionDenied:
            detail = "フォルダを読み取る権限がありません。所有者や権限を確認してください。";
            break;
        }
    }
    return "「" + displayName +
           "」の中身を取得できませんでした。\n対処: フォルダがまだ存在するか確認してください。\n詳細: " + detail;
}

// Goes through the same childRow() as a whole listing, so a single row built here has the same
// identifier and figures as it would have there. The star table is new on each call and saves
// nothing for one file.
DisplayRow folderChildRow(const std::string& itemID, const FileCandidate& candidate, const StatusEntries& entries) {
    ExtensionStars stars;
    return childRow(childIDPrefix(itemID), candidate, entries, stars);
}

std::vector<std::filesystem::path> folderWorkFiles(std::span<const FileCandidate> files) {
    std::vector<std::filesystem::path> workFiles;
    for (const FileCandidate& file : files) {
        // Selected by name alone; how old a file must be is left to the sweep.
        if (isWorkFile(file.location)) {
            workFiles.push_back(file.url());
        }
    }
    return workFiles;
}

DisplayRows folderChildRows(const std::string& itemID, std::span<const FileCandidate> files,
                            const StatusEntries& entries) {
    // The prefix and the star table are made once and shared by all rows of the listing.
    const std::string prefix = childIDPrefix(itemID);
    ExtensionStars stars;
    DisplayRows rows;
    rows.reserve(files.size());
    for (const FileCandidate& file : files) {
        rows.push_back(childRow(prefix, file, entries, stars));
    }
    return rows;
}

// The listing's result, handed from the worker to the GUI thread.
struct FolderLoad::Listing {
    // Filled by the first worker. The second one removes swept work files from it, builds the rows
    // and then frees it.
    std::vector<FileCandidate> files;
    std::optional<std::string> failure;     // the user's text
    std::optional<std::string> failureLog;  // the failure's own description
    bool cancelled = false;
};

FolderLoad::FolderLoad(ScanState& state, FileStatusCache& cache, FolderLoadOptions options, QObject* parent)
    : QObject(parent), m_state(&state), m_cache(&cache), m_options(std::move(options)) {
    // Each hook left empty in the options gets its default here, so start() and listed() call them
    // without checking.
    if (!m_options.resolve) {
        m_options.resolve = [](const models::BookmarkData& bookmark) {
            return registration::SecurityScopedBookmark::resolve(bookmark).url;
        };
    }
    if (!m_options.search) {
        m_options.search = [](const registration::SearchCriteria& criteria, std::stop_token stop,
                              const std::function<void(const registration::SearchProgress&)>& onProgress) {
            return registration::FileSystemSearcher(registration::alwaysNotCompressed)
                .search(criteria, std::move(stop), onProgress);
        };
    }
    if (!m_options.sweep) {
        m_options.sweep = compression::removeSlimtmpLeftovers;
    }
    if (!m_options.now) {
        m_options.now = [] { return std::chrono::system_clock::now(); };
    }
}

FolderLoad::~FolderLoad() {
    Q_ASSERT(QThread::currentThread() == thread());
    // The stop comes first so that a running walk can end early, then the inspection goes, then
    // the worker is joined. The join must happen while this object still exists, because the
    // worker posts its calls to it.
    m_stop.request_stop();
    m_inspection.reset();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    // Ends a load that began but never reached finish(); the done handler is not called on this
    // path.
    if (!m_finished && m_state && m_ticket.generation != 0) {
        m_state->endLoad(m_item.id, m_ticket.generation);
    }
}

bool FolderLoad::superseded() const {
    // A scan state that is gone counts as superseded too, which is why the steps can use m_state
    // without a check after this test.
    return !m_state || !m_state->isCurrentLoad(m_item.id, m_ticket.generation);
}

// When the bookmark cannot be resolved, the done handler runs before this method returns, so a
// caller must be ready for it at the time of the call. In the other cases the outcome arrives
// later, after the worker has posted its result.
void FolderLoad::start(FolderItem item, ScanActivity* activity, std::stop_token stop, DoneHandler done) {
    Q_ASSERT(QThread::currentThread() == thread());
    m_item = std::move(item);
    m_activity = activity;
    m_done = std::move(done);
    support::uiLog.info("loadChildren start: %{private}s [%s]", m_item.displayName, m_item.id);
    m_ticket = m_state->beginLoad(m_item.id, std::move(stop));
    // Passes a stop of the ticket on to m_stop, whose token the walk and the inspection watch. If
    // the stop was requested already, the callback runs at once, inside its constructor.
    m_forwardStop = std::make_shared<std::stop_callback<RequestStop>>(m_ticket.stop, RequestStop{m_stop});

    std::filesystem::path root;
    try {
        root = m_options.resolve(m_item.bookmark);
    } catch (const std::exception&) {
        support::uiLog.error("loadChildren: bookmark resolution failed for %{private}s", m_item.displayName);
        m_state->setErrorMessage(folderAccessFailureText(m_item.displayName));
        // The empty list replaces rows of an earlier load, so a failed folder does not go on
        // showing them.
        m_state->setFolderChildren(m_item.id, std::make_shared<const DisplayRows>());
        m_state->setFolderCondition(m_item.id, ScanState::FolderCondition::failed);
        finish(Outcome::failed);
        return;
    }

    registration::SearchCriteria criteria;
    criteria.rootURL = root;
    criteria.recursive = m_item.includeSubfolders;
    criteria.excludeHidden = true;
    const bool reportProgress = activity != nullptr;
    // The hook and the name are captured as copies, so the worker reads no members; it uses this
    // object only as the target of queued calls.
    m_worker = std::jthread([this, criteria, reportProgress, search = m_options.search, token = m_stop.get_token(),
                             name = m_item.displayName] {
        auto listing = std::make_shared<Listing>();
        // Posted, never awaited: the walk does not wait for the GUI thread.
        const auto onProgress = [this](const registration::SearchProgress& progress) {
            QMetaObject::invokeMethod(
                this,
                [this, scanned = progress.scanned] {
                    if (!m_activity || superseded()) {
                        return;
                    }
                    // A report only raises the count, and only while the phase is still
                    // enumerating. With 500 found, a late report of 300 is ignored, and one that
                    // arrives after the phase has moved on cannot turn it back.
                    const ScanActivity::Phase& phase = m_activity->phase();
                    if (phase.kind == ScanActivity::Phase::Kind::enumerating && phase.found >= scanned) {
                        return;
                    }
                    if (phase.kind == ScanActivity::Phase::Kind::enumerating) {
                        m_activity->setPhase(ScanActivity::Phase::enumerating(scanned));
                    }
                },
                Qt::QueuedConnection);
        };
        try {
            // Without an activity the search gets an empty function, so no progress calls are
            // queued.
            listing->files =
                search(criteria, token,
                       reportProgress ? std::function<void(const registration::SearchProgress&)>(onProgress)
                                      : std::function<void(const registration::SearchProgress&)>());
        } catch (const registration::OperationCancelled&) {
            // Kept apart from failures, since listed() ends a cancelled walk without an error
            // message.
            listing->cancelled = true;
        } catch (const std::exception& error) {
            listing->failure = folderContentsFailureText(name, error);
            listing->failureLog = error.what();
        }
        // Posted for success, failure and cancellation alike, as listed() is what carries the load
        // on to an outcome.
        QMetaObject::invokeMethod(
            this, [this, listing] { listed(listing); }, Qt::QueuedConnection);
    });
}

void FolderLoad::listed(std::shared_ptr<Listing> listing) {
    // Posting this call was the worker's last step, so the join hardly waits. It leaves m_worker
    // free for the second worker below.
    if (m_worker.joinable()) {
        m_worker.join();
    }
    if (superseded()) {
        finish(Outcome::superseded);
        return;
    }
    // A cancelled walk sets neither rows nor a condition, unlike a failed one.
    if (listing->cancelled) {
        support::uiLog.info("loadChildren cancelled: %{private}s", m_item.displayName);
        finish(Outcome::cancelled);
        return;
    }
    if (listing->failure) {
        // failureLog is set together with failure in the same handler, so it can be read here.
        support::uiLog.error("loadChildren failed: %{private}s: %{public}s", m_item.displayName, *listing->failureLog);
        m_state->setErrorMessage(*listing->failure);
        m_state->setFolderChildren(m_item.id, std::make_shared<const DisplayRows>());
        m_state->setFolderCondition(m_item.id, ScanState::FolderCondition::failed);
        finish(Outcome::failed);
        return;
    }
    support::uiLog.info("loadChildren: %{private}s found %ld candidates", m_item.displayName,
                        static_cast<std::int64_t>(listing->files.size()));
    // Taken now, on the GUI thread, so the rows show the figures the cache
    // holds when the listing returns.
    StatusEntries entries = m_cache ? m_cache->entries() : StatusEntries();
    // Read before the second worker starts, as that thread does not touch the scan state. While an
    // operation is shown, the work files are left alone and appear as rows.
    const bool sweep = !m_state->operationShown();
    m_worker = std::jthread([this, listing, entries = std::move(entries), sweep, sweeper = m_options.sweep,
                             now = m_options.now, itemID = m_item.id] {
        std::vector<FileCandidate>& files = listing->files;
        const std::vector<std::filesystem::path> workFiles = folderWorkFiles(files);
        // The files are looked at again only when the sweep returns more than 0; otherwise the
        // listing is used as it is.
        if (sweep && !workFiles.empty() && sweeper(workFiles, workFileMinimumAge, now()) > 0) {
            // Drops just the work files that are gone from disk, so one the sweep left in place
            // keeps its row. symlink_status() does not follow links, so a link with a missing
            // target still counts as there.
            std::erase_if(files, [](const FileCandidate& file) {
                std::error_code error;
                return isWorkFile(file.location) &&
                       !std::filesystem::exists(std::filesystem::symlink_status(file.url(), error));
            });
        }
        auto rows = std::make_shared<DisplayRows>(folderChildRows(itemID, files, entries));
        QMetaObject::invokeMethod(
            this, [this, rows = std::shared_ptr<const DisplayRows>(std::move(rows))] { built(rows); },
            Qt::QueuedConnection);
        // Freed here, after the rows are on their way, rather than on the GUI
        // thread should it drop the listing last.
        std::vector<FileCandidate>().swap(files);
    });
}

void FolderLoad::built(std::shared_ptr<const DisplayRows> rows) {
    // The worker may still be freeing the file list after posting this call, in which case the
    // join waits for that.
    if (m_worker.joinable()) {
        m_worker.join();
    }
    if (superseded()) {
        finish(Outcome::superseded);
        return;
    }
    // A stop that arrived while the rows were built ends the load before they are shown.
    if (m_stop.stop_requested()) {
        support::uiLog.info("loadChildren cancelled: %{private}s", m_item.displayName);
        finish(Outcome::cancelled);
        return;
    }
    m_state->setFolderChildren(m_item.id, rows);
    // Pending until its inspection has run to the end.
    m_state->setFolderCondition(m_item.id, ScanState::FolderCondition::cutShort);
    if (!m_cache) {
        finish(Outcome::cutShort);
        return;
    }
    InspectionOptions inspection = m_options.inspection;
    // A newer load of the folder publishes its own results.
    inspection.acceptBatch = [this] { return !superseded(); };
    m_inspection = std::make_unique<ParallelInspection>(*m_cache, std::move(inspection));
    // The inspection gets the same stop token as the walk, so one request reaches whichever of
    // them is running.
    m_inspection->start(rows, m_state->incompressiblePaths(), m_activity, m_stop.get_token(),
                        [this](const InspectionStats&) { inspected(); });
}

void FolderLoad::inspected() {
    if (superseded()) {
        finish(Outcome::superseded);
        return;
    }
    if (m_stop.stop_requested()) {
        // The rows stay in place, and the condition remains the cutShort that built() set.
        finish(Outcome::cutShort);
        return;
    }
    m_state->setFolderCondition(m_item.id, ScanState::FolderCondition::complete);
    finish(Outcome::completed);
}

void FolderLoad::finish(Outcome outcome) {
    // Keeps the destructor from ending the same load a second time.
    m_finished = true;
    if (m_state) {
        // The generation says which load ends, as a newer one of the same folder may be running
        // already.
        m_state->endLoad(m_item.id, m_ticket.generation);
    }
    support::uiLog.info("loadChildren done: %{private}s", m_item.displayName);
    if (m_done) {
        // Moved into a local first, so the handler is taken out of the member before it runs and
        // stays alive for the whole call.
        auto done = std::move(m_done);
        done(outcome);
    }
}

}  // namespace tolvane::scanning
