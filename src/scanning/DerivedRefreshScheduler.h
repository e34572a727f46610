#pragma once
// Decides when the table's rows and totals are recomputed. The window asks
// for a refresh whenever one of their inputs changes (many times a second
// during a scan); the scheduler turns any burst into at most one run at a
// time and at most one run start per `minInterval`, and the last request is
// always followed by a run that starts after it.
//
// A run is asynchronous: it receives a completion callback and ends when it
// calls it (when its background result has been applied). Requests made
// while a run is in progress or while the scheduler waits only mark a
// refresh as pending; the newest run function passed is the one called.
//
// GUI thread only. Destroying the scheduler stops its timer: no run is
// started afterwards, and a completion that arrives later is ignored.

#include "support/ContinuousClock.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane::scanning {

class DerivedRefreshScheduler final : public QObject {
    Q_OBJECT
public:
    using Clock = support::ContinuousClock;
    using Duration = Clock::duration;
    using Instant = Clock::time_point;
    using Now = std::function<Instant()>;
    // Calls `wake` on the GUI thread after the duration.
    using Sleep = std::function<void(Duration, std::function<void()> wake)>;
    using Done = std::function<void()>;
    using Run = std::function<void(Done done)>;

    static constexpr Duration defaultMinInterval = std::chrono::milliseconds(300);

    // `now` defaults to the continuous clock, `sleep` to a precise
    // single-shot timer owned by the scheduler.
    explicit DerivedRefreshScheduler(Duration minInterval = defaultMinInterval, Now now = {}, Sleep sleep = {},
                                     QObject* parent = nullptr);
    ~DerivedRefreshScheduler() override;

    // Stores `run` as the refresh and asks for one; returns at once.
    void request(Run run);
    // Asks for a refresh with the stored run (at first one that does
    // nothing and completes at once).
    void request();

    [[nodiscard]] bool isDraining() const { return m_draining; }
    [[nodiscard]] bool isPending() const { return m_pending; }
    [[nodiscard]] std::optional<Instant> lastStartedAt() const { return m_lastStartedAt; }

private:
    void startDrain();
    // One step of the drain: idle when nothing is pending, else wait out
    // the rest of the interval, then run.
    void drainStep();
    void startRun();
    // Wraps `step` so that it does nothing once the scheduler is gone or
    // when it belongs to an earlier step.
    std::function<void()> guarded(std::function<void()> step);

    Duration m_minInterval;
    Now m_now;
    Sleep m_sleep;
    Run m_run;
    bool m_draining = false;
    bool m_pending = false;
    std::optional<Instant> m_lastStartedAt;
    // Tags the one sleep or run the drain waits for; older callbacks are
    // ignored.
    std::uint64_t m_step = 0;
    // Set while the run function is being called, to tell a completion
    // made inside that call from a later one.
    bool m_inRunCall = false;
    bool m_completedInRunCall = false;
    // Expires with the scheduler; callbacks hold it weakly.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace tolvane::scanning
