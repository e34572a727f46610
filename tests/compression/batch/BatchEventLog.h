/*
 * Turns the event stream of a batch run into per-file counts that a test can wait on during the
 * run and check after it. Events enter through the handler on whichever thread delivers them, and
 * one mutex guards the list, the counts and the in-flight figures together. The readers return
 * copies, so their results stay valid while more events arrive.
 */
#pragma once
// Records a batch run's events for tests.

#include "compression/batch/CompressionBatchService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::compression::testing {

// Collects events from the worker threads and checks their shape as they
// arrive: one started and then one finished per file, and how many files
// were between the two at once.
class BatchEventLog {
public:
    // The handler keeps a pointer to this log, so the log must outlive every run that uses it.
    CompressionBatchService::EventHandler handler() {
        return [this](const BatchEvent& event) { record(event); };
    }

    void record(const BatchEvent& event) {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        if (const auto* started = std::get_if<BatchStarted>(&event)) {
            ++m_state[started->item.id].started;
            // Start, start, finish, start moves the current figure through 1, 2, 1, 2 and leaves
            // the peak at 2.
            m_maxBetween = std::max(m_maxBetween, ++m_between);
        } else {
            const auto& finished = std::get<BatchFinished>(event);
            // An unknown ID gets a fresh entry with zero starts, which makes the next check fail.
            auto& state = m_state[finished.item.id];
            EXPECT_EQ(state.started, 1) << finished.item.id << " finished without starting";
            ++state.finished;
            --m_between;
        }
        m_changed.notify_all();
    }

    void waitForStarted(int count) {
        std::unique_lock lock(m_mutex);
        // A timeout fails the test but returns only from this method, so the caller carries on.
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return startedCount() >= count; }));
    }

    [[nodiscard]] std::vector<BatchEvent> events() const {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    [[nodiscard]] std::vector<BatchFinished> finished() const {
        const std::lock_guard lock(m_mutex);
        std::vector<BatchFinished> out;
        for (const BatchEvent& event : m_events) {
            if (const auto* f = std::get_if<BatchFinished>(&event)) {
                out.push_back(*f);
            }
        }
        return out;
    }
    [[nodiscard]] int maxBetween() const {
        const std::lock_guard lock(m_mutex);
        return m_maxBetween;
    }
    // Every file that started finished, each exactly once.
    void expectBalanced(std::size_t files) const {
        // Call it once the run is over, as a file still in progress has no finish yet. Items
        // sharing an ID share one entry and would fail both checks.
        const std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_state.size(), files);
        for (const auto& [id, state] : m_state) {
            EXPECT_EQ(state.started, 1) << id;
            EXPECT_EQ(state.finished, 1) << id;
        }
    }

private:
    struct FileState {
        int started = 0;
        int finished = 0;
    };
    // The caller must hold the mutex; locking it again here would deadlock, as it is not
    // recursive.
    int startedCount() const {
        int count = 0;
        for (const auto& entry : m_state) {
            count += entry.second.started;
        }
        return count;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<BatchEvent> m_events;
    std::map<std::string, FileState> m_state;
    int m_between = 0;
    int m_maxBetween = 0;
};

}  // namespace tolvane::compression::testing
