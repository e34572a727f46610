/*
 * Drives one drain loop by queued calls and timer wake-ups rather than by blocking. A request
 * marks work as pending and, if no drain is active, posts the first step. A step goes idle, sleeps
 * out the interval or starts a run, and the run's completion leads to the next step. The callbacks
 * share one step counter, so issuing a new one retires the one before.
 */
#include "scanning/DerivedRefreshScheduler.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace tolvane::scanning {

DerivedRefreshScheduler::DerivedRefreshScheduler(Duration minInterval, Now now, Sleep sleep, QObject* parent)
    : QObject(parent),
      m_minInterval(minInterval),
      m_now(std::move(now)),
      m_sleep(std::move(sleep)),
      m_run([](const Done& done) { done(); }) {
    if (!m_now) {
        m_now = [] { return Clock::now(); };
    }
    if (!m_sleep) {
        // Parented to the scheduler: destroying it deletes a pending timer.
        m_sleep = [this](Duration duration, std::function<void()> wake) {
            // Rounded up because the wake-up calls startRun() without reading the clock again:
            // 179.2 ms becomes 180, not 179.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
            QTimer::singleShot(ms, Qt::PreciseTimer, this, std::move(wake));
        };
    }
}

DerivedRefreshScheduler::~DerivedRefreshScheduler() {
    Q_ASSERT(QThread::currentThread() == thread());
    m_alive.reset();
}

std::function<void()> DerivedRefreshScheduler::guarded(std::function<void()> step) {
    const std::uint64_t tag = ++m_step;
    return [this, tag, alive = std::weak_ptr<int>(m_alive), step = std::move(step)] {
        // The lifetime test has to come first: m_step is read through this, which dangles once the
        // scheduler is destroyed.
        if (alive.expired() || tag != m_step) {
            return;
        }
        step();
    };
}

void DerivedRefreshScheduler::request(Run run) {
    Q_ASSERT(QThread::currentThread() == thread());
    m_run = std::move(run);
    request();
}

void DerivedRefreshScheduler::request() {
    Q_ASSERT(QThread::currentThread() == thread());
    m_pending = true;
    if (!m_draining) {
        startDrain();
    }
}

void DerivedRefreshScheduler::startDrain() {
    m_draining = true;
    // The drain begins once the event loop takes it up, not inside the
    // caller's call.
    QMetaObject::invokeMethod(this, guarded([this] { drainStep(); }), Qt::QueuedConnection);
}

void DerivedRefreshScheduler::drainStep() {
    if (!m_pending) {
        m_draining = false;
        return;
    }
    if (m_lastStartedAt) {
        // With a 300 ms interval and a run started 120 ms ago, the next one waits 180 ms.
        const Duration elapsed = m_now() - *m_lastStartedAt;
        if (elapsed < m_minInterval) {
            m_sleep(m_minInterval - elapsed, guarded([this] { startRun(); }));
            return;
        }
    }
    startRun();
}

void DerivedRefreshScheduler::startRun() {
    // Cleared before the call, so a request made during the run sets it again and leads to another
    // run.
    m_pending = false;
    m_lastStartedAt = m_now();
    // Copied: the run may replace m_run through a new request.
    const Run run = m_run;
    const std::uint64_t tag = ++m_step;
    const std::weak_ptr<int> alive = m_alive;
    m_inRunCall = true;
    m_completedInRunCall = false;
    run([this, tag, alive] {
        if (alive.expired() || tag != m_step) {
            return;
        }
        ++m_step;  // a second call of the same completion does nothing
        // Only noted here, so the next step begins after the run function has returned.
        if (m_inRunCall) {
            m_completedInRunCall = true;
            return;
        }
        drainStep();
    });
    if (alive.expired()) {
        return;  // the run tore the scheduler down
    }
    m_inRunCall = false;
    if (m_completedInRunCall) {
        drainStep();
    }
}

}  // namespace tolvane::scanning
