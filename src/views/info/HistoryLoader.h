#pragma once
// Reads the history off the GUI thread and hands each reading to the window.
//
// reload() starts a reading unless one is running; a request made while one
// runs starts exactly one more after it, so a run saving many entries costs a
// few readings, not one per save. Only the newest reading is delivered.
// GUI thread; the reader runs on a worker and must not touch QObjects.

#include "views/info/HistorySnapshot.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

namespace tolvane::views {

class HistoryLoader final : public QObject {
    Q_OBJECT
public:
    // Any thread; throws on failure; may return early once stop is requested.
    using Reader = std::function<std::vector<LogRow>(std::stop_token)>;

    explicit HistoryLoader(Reader reader, QObject* parent = nullptr);
    // Stops and joins a running reading; its result is dropped.
    ~HistoryLoader() override;

    void reload();
    // Keeps a history the window no longer shows until the next reading,
    // which frees it on its worker instead of the GUI thread.
    void retire(HistorySnapshot snapshot);
    [[nodiscard]] bool isReading() const { return m_reading; }

signals:
    // On the GUI thread, after each successful reading.
    void loaded(const tolvane::views::HistorySnapshot& snapshot);
    // On the GUI thread, after a reading that failed (logged on "data").
    void failed();

private:
    void start();
    void finish(std::uint64_t generation, std::optional<HistorySnapshot> snapshot);

    Reader m_reader;
    std::uint64_t m_generation = 0;
    bool m_reading = false;
    bool m_again = false;
    std::vector<HistorySnapshot> m_retired;
    std::jthread m_worker;
};

}  // namespace tolvane::views
