#pragma once
// One condition search at a time, run off the GUI thread: the files found
// so far, the progress, and how the search ended. QtCore only.
//
// The walk runs on a std::jthread; it hands matches, progress and its end
// to an exchange of its own run, which a GUI timer empties every 100 ms, so
// the GUI sees at most ten updates a second whatever the walk finds. A new
// start, a cancel that is not yet answered and the destructor leave the old
// walk to end by itself: nothing of it reaches a later run, and nothing
// ever waits for it (a walk under a hung mount may not return at all).

#include "registration/FileSystemSearcher.h"
#include "registration/SearchCriteria.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tolvane::views {

class SearchRun : public QObject {
    Q_OBJECT

public:
    // Makes the searcher of one search with its compression checker (a
    // fresh one per search: the checker remembers devices).
    using SearcherFactory = std::function<registration::FileSystemSearcher()>;

    explicit SearchRun(SearcherFactory makeSearcher = {}, QObject* parent = nullptr);
    ~SearchRun() override;

    // Forgets the previous search's results, progress and error and starts
    // walking with `criteria`. A search still running is left to end alone.
    void start(registration::SearchCriteria criteria);
    // Asks the running search to stop; it ends as cancelled, keeping the
    // files found so far, once the walk notices.
    void cancel();

    [[nodiscard]] bool isSearching() const { return m_isSearching; }
    // The last progress report of this search (the scanned count only grows).
    [[nodiscard]] const registration::SearchProgress& progress() const { return m_progress; }
    // The matches of this search in the order found.
    [[nodiscard]] const std::vector<registration::FileCandidate>& results() const { return m_results; }
    // "検索失敗: " and the error's description after a failed search.
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    // Counts the searches started; each one's reports carry its number.
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }

    // Applies what the walk handed over since the last time (the timer does
    // this by itself; tests may call it).
    void flush();

signals:
    // Matches were appended at `first`, or the progress changed.
    void updated(std::size_t first);
    // The search ended (completed, cancelled or failed); isSearching() is false.
    void ended();

private:
    struct Exchange;

    void abandonRunningSearch();

    SearcherFactory m_makeSearcher;
    QTimer m_flushTimer;
    std::shared_ptr<Exchange> m_exchange;
    std::jthread m_thread;
    std::uint64_t m_generation = 0;
    bool m_isSearching = false;
    registration::SearchProgress m_progress;
    std::vector<registration::FileCandidate> m_results;
    std::optional<QString> m_error;
};

}  // namespace tolvane::views
