#pragma once
// Responsiveness probes for the window benchmarks: a 1 ms heartbeat timer on
// the GUI thread whose largest gap is the longest stall, event-loop helpers,
// and the GUI thread's own CPU time (on a loaded machine wall time also
// counts the time the thread waited for a core).

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace tolvane::bench {

inline double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Measures with wall time by default; given threadCpuMs it measures the GUI
// thread's own CPU time between two ticks, the work that blocked it, without
// the time it waited for a core on a loaded machine.
class Heartbeat {
public:
    explicit Heartbeat(double (*nowMs)() = wallMs) : m_nowMs(nowMs), m_last(nowMs()) {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
        m_timer.start();
    }
    void reset() {
        m_last = m_nowMs();
        m_largest = 0;
    }
    void tick() {
        const double now = m_nowMs();
        m_largest = std::max(m_largest, now - m_last);
        m_last = now;
    }
    // The largest gap so far, counting the time since the last tick.
    [[nodiscard]] double largest() {
        tick();
        return m_largest;
    }

private:
    QTimer m_timer;
    double (*m_nowMs)();
    double m_last;
    double m_largest = 0;
};

inline void runFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

inline void waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

}  // namespace tolvane::bench
