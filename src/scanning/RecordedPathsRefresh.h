#pragma once
// When the files recorded as not shrinking change while the window shows
// listed folders (the nightly job recorded some, a run dropped some), the
// rows of exactly those files are inspected again against the new records,
// so they read as a scan of their folder would show them without waiting
// for one. Every other row is left alone: a file fetched as it is on disk
// ("最新の状態を取得") stays so while its record does not change.
//
// The comparison and the inspections run on a thread of their own; the
// results reach the status cache on the GUI thread in one apply, stamped
// when each inspection began, so a newer scan result is never undone.
// Refreshes do not stop one another, as each covers only its own changes.
//
// GUI thread only. The destructor stops and joins the threads; what they
// posted is then dropped.

#include "scanning/DisplayRow.h"
#include "scanning/InspectionOutcome.h"
#include "scanning/ScanState.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <list>
#include <memory>
#include <thread>
#include <vector>

namespace tolvane::scanning {

class FileStatusCache;

// The file rows of `folders` whose path is in exactly one of `before` and
// `after`, folder by folder in order.
[[nodiscard]] std::vector<DisplayRow> rowsWithChangedRecords(const ScanState::FolderChildren& folders,
                                                             const IncompressiblePaths& before,
                                                             const IncompressiblePaths& after);

class RecordedPathsRefresh final : public QObject {
    Q_OBJECT
public:
    // `inspect` empty: FileCompressionInspector::inspect.
    explicit RecordedPathsRefresh(FileStatusCache& cache, FileInspection inspect = {}, QObject* parent = nullptr);
    ~RecordedPathsRefresh() override;

    // Inspects again the rows of `folders` whose record differs between
    // `before` and `after`, entering each as the scan would with `after`.
    // A null `before` (nothing was read yet, so no row was shown against
    // records) or the same list twice does nothing.
    void refresh(ScanState::FolderChildren folders, SharedIncompressiblePaths before, SharedIncompressiblePaths after);

private:
    QPointer<FileStatusCache> m_cache;
    FileInspection m_inspect;
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::list<Worker> m_workers;
};

}  // namespace tolvane::scanning
