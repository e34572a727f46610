/*
 * Scans one preset's folder on a worker thread and keeps the candidates, sort order and selection
 * for the page on the GUI thread. startScan clears the old results and starts a thread that works
 * on its own copies and writes to the scan's mailbox. The flush timer moves the mailbox's contents
 * into the list, sorts the front whenever a step of 200 is crossed and calls finishScan once the
 * thread has reported its end. A changed filter goes through startScan again, which first retires
 * the running scan. Both threads use the mailbox, so its fields are read and written under its
 * mutex.
 */
#include "views/tools/WizardScanModel.h"

#include "registration/Errors.h"
#include "support/Utf8Text.h"
#include "views/shared/ErrorDescription.h"

#include <ctime>
#include <mutex>
#include <variant>

namespace tolvane::views {

namespace {

// Matches and progress reach the page at this pace at most.
constexpr int flushIntervalMs = 100;

// `now` minus `days` calendar days in local time: the same wall-clock time,
// so a change of daylight-saving time in between does not shift it.
std::optional<registration::Date> daysBefore(registration::Date now, int days) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return std::nullopt;
    }
    // The day may drop to zero or below; mktime carries it into the month before. 5 May minus 7
    // gives day -2, which becomes 28 April.
    local.tm_mday -= days;
    // Lets mktime work out daylight-saving time for the earlier date instead of reusing today's
    // flag.
    local.tm_isdst = -1;
    const std::time_t earlier = std::mktime(&local);
    if (earlier == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    // time_t holds whole seconds, so the part lost in the conversion is added back to the result.
    const auto fraction = now - std::chrono::system_clock::from_time_t(seconds);
    return std::chrono::time_point_cast<registration::Date::duration>(std::chrono::system_clock::from_time_t(earlier) +
                                                                      fraction);
}

}  // namespace

// What the scanning thread hands over. Guarded by `mutex`, held only to add
// or to swap out, never across a wait.
struct WizardScanModel::Mailbox {
    std::mutex mutex;
    std::vector<WizardCandidate> matches;
    std::optional<registration::SearchProgress> progress;
    bool ended = false;
    bool failed = false;
    std::string failure;  // the error's description
};

// Destroying a Scan joins its thread, so one is dropped only after its thread has ended or when
// waiting is acceptable. The thread is declared last and so destroyed first; it also holds its own
// reference to the mailbox.
struct WizardScanModel::Scan {
    std::uint64_t generation = 0;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    std::jthread thread;
};

// The starting age comes from m_preset, not from the parameter, which has been moved from by then.
// This relies on m_preset being declared before m_minimumAgeDays. No scan starts here; the timer
// only gets its interval.
WizardScanModel::WizardScanModel(WizardPreset preset, models::ModelContext& context, OnRegistered onRegistered,
                                 CompressionChecker checker, std::string home, QObject* parent)
    : QObject(parent),
      m_preset(std::move(preset)),
      m_context(context),
      m_onRegistered(std::move(onRegistered)),
      m_checker(std::move(checker)),
      m_home(std::move(home)),
      m_minimumAgeDays(m_preset.recommendedMinimumAgeDays.value_or(0)) {
    m_flushTimer.setInterval(flushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &WizardScanModel::flush);
}

// Every thread is asked to stop before the first join, so they wind down side by side and the wait
// is not the sum of their endings.
WizardScanModel::~WizardScanModel() {
    if (m_scan) {
        m_scan->thread.request_stop();
    }
    for (auto& scan : m_retired) {
        scan->thread.request_stop();
    }
    // The threads are joined as the scans go; none touches this object.
    m_scan.reset();
    m_retired.clear();
}

std::span<const WizardScanModel::AgeChoice> WizardScanModel::ageChoices() {
    // Static storage, because the returned span only points at the array. The 0 entry matches the
    // test in criteria(), which sets no age limit unless the days are above 0.
    static constexpr AgeChoice choices[] = {{0, "制限なし"},     {7, "7 日以上前"},   {14, "14 日以上前"},
                                            {30, "30 日以上前"}, {90, "90 日以上前"}, {365, "1 年以上前"}};
    return choices;
}

std::span<const WizardCandidate> WizardScanModel::displayedCandidates() const {
    // first() must not be asked for more than there is: 350 candidates give 200 rows, 40 give 40.
    // The span points into m_candidates, so an append, a sort or a new scan makes it stale.
    return std::span(m_candidates).first(std::min(m_candidates.size(), shownRowLimit));
}

bool WizardScanModel::hasPriorityExtensions() const {
    return m_preset.priorityExtensions && !m_preset.priorityExtensions->empty();
}

registration::SearchCriteria WizardScanModel::criteria(registration::Date now) const {
    registration::SearchCriteria criteria;
    criteria.rootURL = m_preset.resolvedPath;
    criteria.recursive = true;
    if (m_minimumAgeDays > 0) {
        // If the date cannot be computed, the limit stays empty, just as with 0 days.
        criteria.modifiedBefore = daysBefore(now, m_minimumAgeDays);
    }
    criteria.minSize = minimumFileSize;
    // The second test also guards the dereference below: it is true only when the optional holds a
    // list with at least one extension.
    if (m_useExtensionFilter && hasPriorityExtensions()) {
        criteria.extensionFilter =
            registration::ExtensionFilter{registration::ExtensionFilter::Mode::includeOnly,
                                          registration::normalizedExtensionSet(*m_preset.priorityExtensions)};
    }
    criteria.excludeAlreadyCompressed = true;
    criteria.excludeHidden = true;
    return criteria;
}

// Retiring comes first: it empties m_scan and clears m_isScanning, so the early return for a
// missing folder leaves the model idle. That return still emits all three signals, because the
// rows and the selection have been cleared.
void WizardScanModel::startScan() {
    retire();
    m_candidates.clear();
    m_sortedLength = 0;
    m_selection.clear();
    m_scanError.reset();
    m_progress = {};
    if (!m_preset.isFolderPresent()) {
        m_scanError = "対象フォルダが見つかりません: " + support::validUtf8(m_preset.displayPath(m_home));
        emit rowsChanged();
        emit selectionChanged();
        emit stateChanged();
        return;
    }
    m_isScanning = true;
    auto scan = std::make_unique<Scan>();
    scan->generation = ++m_generation;
    // Everything is captured by value and the criteria are built here on the GUI thread. The
    // worker never holds `this`, which is what lets a replaced scan run on while the model
    // changes.
    scan->thread = std::jthread([mailbox = scan->mailbox, criteria = criteria(std::chrono::system_clock::now()),
                                 checker = m_checker, home = m_home](std::stop_token stop) {
        const registration::FileSystemSearcher searcher(checker);
        // Matches wait here and move to the mailbox with each progress report
        // (every 100 entries): one lock per hundred entries, not per match.
        std::vector<WizardCandidate> batch;
        // Moves the batch over and leaves it empty for the next matches. With an empty mailbox a
        // swap is enough; otherwise flush has not come by yet and the batch goes behind what is
        // waiting.
        const auto handOver = [&](const registration::SearchProgress* progress) {
            const std::lock_guard lock(mailbox->mutex);
            if (mailbox->matches.empty()) {
                mailbox->matches.swap(batch);
            } else {
                mailbox->matches.insert(mailbox->matches.end(), std::make_move_iterator(batch.begin()),
                                        std::make_move_iterator(batch.end()));
                batch.clear();
            }
            if (progress != nullptr) {
                mailbox->progress = *progress;
            }
        };
        const auto onProgress = [&](const registration::SearchProgress& progress) { handOver(&progress); };
        const auto onMatch = [&](const registration::FileCandidate& found) {
            batch.push_back(WizardCandidate::from(found, home));
        };
        bool failed = false;
        std::string failure;
        try {
            (void)searcher.search(criteria, stop, onProgress, onMatch);
        } catch (const registration::OperationCancelled&) {
            // Stopped: ends like a finished scan.
        } catch (const std::exception& error) {
            failed = true;
            failure = errorDescription(error).toStdString();
        }
        handOver(nullptr);  // what a stop or a failure left behind
        // `ended` is set only after the last matches are in, and under one lock with the failure.
        // A flush that sees it therefore has the complete result and can join the thread.
        const std::lock_guard lock(mailbox->mutex);
        mailbox->ended = true;
        mailbox->failed = failed;
        mailbox->failure = std::move(failure);
    });
    m_scan = std::move(scan);
    m_flushTimer.start();
    emit rowsChanged();
    emit selectionChanged();
    emit stateChanged();
}

// From here on flush reads only `ended` from the old mailbox; matches still in it are dropped
// along with the scan.
void WizardScanModel::retire() {
    if (!m_scan) {
        return;
    }
    // The old thread may be deep in a slow file: stop it without waiting.
    m_scan->thread.request_stop();
    m_retired.push_back(std::move(m_scan));
    m_isScanning = false;
}

// Leaves m_scan and the timer alone, so what the thread hands over while stopping still reaches
// the list, and isScanning() stays true until flush sees the end.
void WizardScanModel::stop() {
    if (m_scan) {
        m_scan->thread.request_stop();
    }
}

void WizardScanModel::flush() {
    // Replaced scans that have ended can be joined without waiting.
    std::erase_if(m_retired, [](const std::unique_ptr<Scan>& scan) {
        const std::lock_guard lock(scan->mailbox->mutex);
        return scan->mailbox->ended;
    });
    if (!m_scan) {
        // Reached when startScan retired a scan but found no folder for the new one. Retired
        // threads still running then wait for a later scan's flushes or for the destructor.
        m_flushTimer.stop();
        return;
    }
    std::vector<WizardCandidate> matches;
    std::optional<registration::SearchProgress> progress;
    bool ended = false;
    bool failed = false;
    std::string failure;
    {
        // Only swaps and copies happen under the lock; merging, sorting and signals come after it,
        // so the worker is not held up by the page.
        const std::lock_guard lock(m_scan->mailbox->mutex);
        matches.swap(m_scan->mailbox->matches);
        progress = m_scan->mailbox->progress;
        m_scan->mailbox->progress.reset();
        ended = m_scan->mailbox->ended;
        failed = m_scan->mailbox->failed;
        failure = m_scan->mailbox->failure;
    }
    bool stateChange = false;
    // startScan resets m_progress, so the first report with anything scanned counts as a change;
    // one with the same count emits nothing.
    if (progress && progress->scanned > m_progress.scanned) {
        m_progress = *progress;
        stateChange = true;
    }
    if (!matches.empty()) {
        const std::size_t before = m_candidates.size();
        if (m_candidates.empty()) {
            m_candidates = std::move(matches);
        } else {
            m_candidates.insert(m_candidates.end(), std::make_move_iterator(matches.begin()),
                                std::make_move_iterator(matches.end()));
        }
        // Sorted whenever the length reaches or passes a multiple of 200.
        if (m_candidates.size() / shownRowLimit > before / shownRowLimit) {
            // With a limit of 200, growing from 150 to 210 sorts (0 to 1), from 210 to 390 does
            // not (1 and 1), and from 390 to 400 does (1 to 2).
            sortAppended();
        }
        emit rowsChanged();
    }
    if (stateChange) {
        emit stateChanged();
    }
    if (ended) {
        finishScan(failed, std::move(failure));
    }
}

// Takes the scan down after its last matches were merged. After a failure the rows found so far
// stay in the order they have.
void WizardScanModel::finishScan(bool failed, std::string message) {
    m_flushTimer.stop();
    m_scan.reset();  // the thread has ended: joins at once
    if (failed) {
        m_scanError = "走査に失敗: " + message;
    } else {
        // Covers what came after the last step: a scan that found 150 files has not been sorted by
        // flush at all.
        sortAppended();
        emit rowsChanged();
    }
    m_isScanning = false;
    emit stateChanged();
}

// m_sortedLength marks where the new candidates begin, so it must be brought up to date after each
// sort.
void WizardScanModel::sortAppended() {
    sortFrontAfterAppend(m_candidates, m_sortOrder, shownRowLimit, m_sortedLength);
    m_sortedLength = m_candidates.size();
}

void WizardScanModel::setUseExtensionFilter(bool on) {
    if (on == m_useExtensionFilter) {
        return;
    }
    m_useExtensionFilter = on;
    startScan();
}

void WizardScanModel::setMinimumAgeDays(int days) {
    if (days == m_minimumAgeDays) {
        return;
    }
    m_minimumAgeDays = days;
    startScan();
}

// A new order makes the old front meaningless, so the whole list is considered, not just the tail.
// The scan keeps running, and later appends build on this front.
void WizardScanModel::setSortOrder(const WizardSortOrder& order) {
    m_sortOrder = order;
    sortFront(m_candidates, m_sortOrder, shownRowLimit);
    m_sortedLength = m_candidates.size();
    emit rowsChanged();
}

void WizardScanModel::setSelected(const std::string& url, bool selected) {
    // insert and erase both report whether the set really changed, so repeating a state emits
    // nothing.
    const bool changed = selected ? m_selection.insert(url).second : m_selection.erase(url) > 0;
    if (changed) {
        emit selectionChanged();
    }
}

// The selection is kept by url, not by row, so sorting does not disturb it. Selecting all,
// changing the order and selecting all again can leave more than 200 selected.
void WizardScanModel::selectAll() {
    for (const WizardCandidate& candidate : displayedCandidates()) {
        m_selection.insert(candidate.url);
    }
    emit selectionChanged();
}

void WizardScanModel::clearSelection() {
    m_selection.clear();
    emit selectionChanged();
}

void WizardScanModel::registerSelection() {
    std::vector<registration::PlaceRequest> places;
    places.reserve(m_selection.size());
    for (const std::string& url : m_selection) {
        places.push_back({url, registration::ItemKind::file, false});
    }
    const auto outcomes = m_coordinator.registerPlaces(places, m_context);
    // Only WillRegister outcomes are counted, so the number can be lower than that of the selected
    // files.
    const auto registered = std::count_if(outcomes.begin(), outcomes.end(), [](const auto& outcome) {
        return std::holds_alternative<registration::WillRegister>(outcome);
    });
    // Kept as the last step, since the callback may make the owner leave this page.
    if (m_onRegistered) {
        m_onRegistered(static_cast<int>(registered));
    }
}

std::string WizardScanModel::progressText() const {
    return "走査中: " + std::to_string(m_progress.scanned) + " 件、候補 " + std::to_string(m_progress.matched) + " 件";
}

// With 3 selected and 350 candidates this gives "3 件 選択中 / 表示 200 件（最大 200）". The first number
// counts the whole selection, including rows not shown at present.
std::string WizardScanModel::footerText() const {
    return std::to_string(m_selection.size()) + " 件 選択中 / 表示 " + std::to_string(displayedCandidates().size()) +
           " 件（最大 " + std::to_string(shownRowLimit) + "）";
}

}  // namespace tolvane::views
