/*
 * Runs a file search on its own thread and brings its findings to the GUI thread in batches. The
 * walk writes into a mutex-guarded exchange that it shares with this object; flush(), driven by a
 * timer, empties the exchange into the results and progress and closes the run once an end is
 * recorded. The members of SearchRun are touched on the GUI side only, since the walk captures the
 * exchange and not `this`. Starting again swaps in a new exchange, which cuts the old walk off.
 */
#include "views/tools/SearchRun.h"

#include "registration/Errors.h"
#include "views/shared/ErrorDescription.h"
#include "views/tools/SearchCompressionChecker.h"

#include <exception>
#include <mutex>

namespace tolvane::views {

using registration::FileCandidate;
using registration::SearchProgress;

// What one walk hands to the GUI thread. Its own for each search, so a walk
// that was left behind writes only into an exchange nobody reads.
struct SearchRun::Exchange {
    enum class End { running, completed, cancelled, failed };

    std::uint64_t generation = 0;
    std::mutex mutex;  // guards the fields below; held only to move values in or out
    std::vector<FileCandidate> matches;
    std::optional<SearchProgress> progress;
    End end = End::running;
    std::exception_ptr error;
};

SearchRun::SearchRun(SearcherFactory makeSearcher, QObject* parent)
    : QObject(parent), m_makeSearcher(std::move(makeSearcher)) {
    if (!m_makeSearcher) {
        m_makeSearcher = [] { return registration::FileSystemSearcher(makeSearchCompressionChecker()); };
    }
    m_flushTimer.setInterval(100);
    connect(&m_flushTimer, &QTimer::timeout, this, &SearchRun::flush);
}

SearchRun::~SearchRun() {
    abandonRunningSearch();
}

// The thread is detached because a std::jthread that is still joinable joins when it is destroyed
// or assigned to, which would block on the walk. The walk's own shared_ptr keeps its exchange
// alive after the reset here.
void SearchRun::abandonRunningSearch() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.detach();
    }
    m_exchange.reset();
    m_flushTimer.stop();
}

void SearchRun::start(registration::SearchCriteria criteria) {
    abandonRunningSearch();
    ++m_generation;
    m_results.clear();
    // clear() alone would keep the memory of a large previous result.
    m_results.shrink_to_fit();
    m_progress = {};
    m_error.reset();
    m_isSearching = true;

    auto exchange = std::make_shared<Exchange>();
    exchange->generation = m_generation;
    m_exchange = exchange;
    // The searcher is made here, on the calling thread, as the lambda is built; only the search
    // itself runs on the new one.
    m_thread = std::jthread(
        [exchange, criteria = std::move(criteria), searcher = m_makeSearcher()](const std::stop_token& stop) {
            // Called after search() has returned or thrown, so when flush() sees an end, the last
            // matches are already in the exchange and are taken under the same lock.
            auto finish = [&](Exchange::End end, std::exception_ptr error) {
                const std::lock_guard lock(exchange->mutex);
                exchange->end = end;
                exchange->error = std::move(error);
            };
            try {
                (void)searcher.search(
                    criteria, stop,
                    [&](const SearchProgress& progress) {
                        const std::lock_guard lock(exchange->mutex);
                        exchange->progress = progress;
                    },
                    [&](const FileCandidate& match) {
                        const std::lock_guard lock(exchange->mutex);
                        exchange->matches.push_back(match);
                    });
                finish(Exchange::End::completed, nullptr);
            } catch (const registration::OperationCancelled&) {
                finish(Exchange::End::cancelled, nullptr);
            } catch (...) {
                // An exception that left the thread function would terminate the program; it is
                // carried to flush() instead.
                finish(Exchange::End::failed, std::current_exception());
            }
        });
    m_flushTimer.start();
    emit updated(0);
}

void SearchRun::cancel() {
    // The exchange stays in place, so the timer goes on delivering matches until the walk records
    // its end.
    if (m_isSearching && m_thread.joinable()) {
        m_thread.request_stop();
    }
}

void SearchRun::flush() {
    if (!m_exchange || m_exchange->generation != m_generation) {
        return;
    }
    std::vector<FileCandidate> matches;
    std::optional<SearchProgress> progress;
    Exchange::End end = Exchange::End::running;
    std::exception_ptr error;
    {
        const std::lock_guard lock(m_exchange->mutex);
        // Swapping with an empty vector keeps the lock short however many matches have gathered;
        // the copying into the results happens outside it.
        matches.swap(m_exchange->matches);
        progress = std::exchange(m_exchange->progress, std::nullopt);
        end = m_exchange->end;
        error = m_exchange->error;
    }
    // Taken before the append: with 40 files shown and 5 new ones, updated(40) is emitted and
    // results() holds 45.
    const std::size_t first = m_results.size();
    bool changed = !matches.empty();
    if (m_results.empty()) {
        m_results = std::move(matches);
    } else {
        m_results.insert(m_results.end(), std::make_move_iterator(matches.begin()),
                         std::make_move_iterator(matches.end()));
    }
    // A report is never older than one already shown within one search; the
    // guard keeps the count from moving back all the same.
    if (progress && progress->scanned > m_progress.scanned) {
        m_progress = *progress;
        changed = true;
    }
    if (changed) {
        emit updated(first);
    }
    if (end == Exchange::End::running) {
        return;
    }
    if (end == Exchange::End::failed) {
        // A cancelled run sets no error, so afterwards it looks like a completed one with fewer
        // files.
        m_error = QStringLiteral("検索失敗: ") + errorDescription(error);
    }
    m_flushTimer.stop();
    m_exchange.reset();
    if (m_thread.joinable()) {
        m_thread.join();  // the walk has returned: only its last instructions are left
    }
    // Set before ended(), whose receivers ask isSearching() to choose what to show.
    m_isSearching = false;
    emit ended();
}

}  // namespace tolvane::views
