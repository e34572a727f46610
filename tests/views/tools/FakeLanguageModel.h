/*
 * Lets a test decide when each snapshot arrives and how a run ends. The test fills in the plain
 * fields before the call, and streamResponse then walks that script on the caller's thread. While
 * it runs, the two sides talk through atomics: the test sets released, and the counters report
 * progress back. The request texts are kept under a mutex so they can be read from another thread.
 * A run does not reset released, so later runs pass the hold at once.
 */
#pragma once
// A language model for tests: streams scripted snapshots, may hold after a
// number of them until released or stopped, then completes, fails or
// stalls until stopped; records what it was asked.

#include "views/tools/LanguageModelProvider.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::views {

class FakeLanguageModel final : public LanguageModelProvider {
public:
    enum class Then { complete, fail, stall };

    std::optional<LanguageModelUnavailableReason> reason;
    std::vector<std::string> snapshots;
    std::size_t holdAfter = SIZE_MAX;  // snapshots sent before holding
    Then then = Then::complete;
    std::atomic<bool> released{false};
    std::atomic<int> sent{0};
    std::atomic<int> asks{0};
    std::atomic<int> availabilityChecks{0};

    [[nodiscard]] std::optional<LanguageModelUnavailableReason> unavailability() const override {
        ++const_cast<FakeLanguageModel*>(this)->availabilityChecks;
        return reason;
    }

    void streamResponse(const std::string& instructions, const std::string& prompt, std::stop_token stop,
                        const SnapshotCallback& onSnapshot) override {
        {
            const std::lock_guard lock(m_mutex);
            m_instructions = instructions;
            m_prompt = prompt;
        }
        // Counted after the request is stored, so a test that has seen the count rise can read the
        // prompt of that call.
        ++asks;
        for (std::size_t i = 0; i < snapshots.size(); ++i) {
            if (i == holdAfter) {
                waitUntil([&] { return released.load() || stop.stop_requested(); });
            }
            // A stop also ends the hold above, so this check keeps the next snapshot from going
            // out after a cancel.
            if (stop.stop_requested()) {
                return;
            }
            onSnapshot(snapshots[i]);
            ++sent;
        }
        // The loop never reaches an index equal to the script's length, so a hold after the last
        // snapshot, or with an empty script and holdAfter 0, happens here.
        if (snapshots.size() == holdAfter) {
            waitUntil([&] { return released.load() || stop.stop_requested(); });
        }
        if (then == Then::fail) {
            throw std::runtime_error("GenerationError.exceededContextWindowSize");
        }
        if (then == Then::stall) {
            waitUntil([&] { return stop.stop_requested(); });
        }
    }

    [[nodiscard]] std::string prompt() const {
        const std::lock_guard lock(m_mutex);
        return m_prompt;
    }
    [[nodiscard]] std::string instructions() const {
        const std::lock_guard lock(m_mutex);
        return m_instructions;
    }

private:
    template <typename Predicate>
    static void waitUntil(Predicate done) {
        while (!done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    mutable std::mutex m_mutex;
    std::string m_instructions;
    std::string m_prompt;
};

}  // namespace tolvane::views
