/*
 * Each call to inhibit raises a running total and a live count, and the handle it returns lowers
 * the live count when destroyed, so a test can tell handing out from releasing. The counters are
 * atomic and the last reason sits behind a mutex, so calls may come from several threads.
 */
#pragma once
// An idle inhibitor that counts the inhibitions it hands out and holds.

#include "operations/IdleInhibitor.h"

#include <atomic>
#include <mutex>

namespace tolvane::operations::testing {

class FakeIdleInhibitor final : public IdleInhibitor {
public:
    std::unique_ptr<IdleInhibition> inhibit(const QString& reason) override {
        {
            const std::lock_guard lock(m_mutex);
            m_lastReason = reason;
        }
        ++m_acquired;
        ++m_held;
        return std::make_unique<Held>(m_held);
    }

    [[nodiscard]] int acquired() const { return m_acquired.load(); }
    [[nodiscard]] int held() const { return m_held.load(); }
    [[nodiscard]] QString lastReason() const {
        const std::lock_guard lock(m_mutex);
        return m_lastReason;
    }

private:
    // Refers to the inhibitor's own counter, so a handle must be destroyed before the inhibitor
    // that made it.
    class Held final : public IdleInhibition {
    public:
        explicit Held(std::atomic<int>& count) : m_count(count) {}
        ~Held() override { --m_count; }

    private:
        std::atomic<int>& m_count;
    };

    mutable std::mutex m_mutex;
    QString m_lastReason;
    std::atomic<int> m_acquired{0};
    std::atomic<int> m_held{0};
};

}  // namespace tolvane::operations::testing
