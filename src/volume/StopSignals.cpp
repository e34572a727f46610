#include "volume/StopSignals.h"

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <ctime>

namespace tolvane::volume {

namespace {

// Sent to the thread running the loop once its session has been told to
// exit: the signal interrupts the wait it may be in (its sem_wait for the
// request threads, or in the single-threaded loop its read of the device),
// so that it looks at the exit flag instead of waiting for a request.
int wakeSignal() {
    return SIGRTMIN;
}

void onWake(int) {}

}  // namespace

StopSignals::StopSignals() {
    ::sigemptyset(&m_stops);
    for (const int stop : {SIGTERM, SIGINT, SIGHUP})
        ::sigaddset(&m_stops, stop);
    ::pthread_sigmask(SIG_BLOCK, &m_stops, nullptr);

    struct sigaction wake{};
    wake.sa_handler = onWake;  // no SA_RESTART: the interrupted wait returns
    ::sigemptyset(&wake.sa_mask);
    ::sigaction(wakeSignal(), &wake, nullptr);
    // As libfuse's own handlers would have had it: a reader gone from a pipe
    // is an error to report, not a reason to end.
    ::signal(SIGPIPE, SIG_IGN);
}

StopSignals::~StopSignals() {
    if (m_watcher.joinable())
        loopEnded();
}

bool StopSignals::takePending() {
    const timespec now{};
    return ::sigtimedwait(&m_stops, nullptr, &now) > 0;
}

void StopSignals::watch(fuse_session* session) {
    m_session = session;
    m_loopThread = ::pthread_self();
    m_watcher = std::thread([this] { run(); });
}

void StopSignals::loopEnded() {
    m_loopEnded = true;
    // Wakes the watcher from its wait, whichever it is in; it stops waking
    // the loop thread before the join returns, so nothing interrupts the
    // unmount that comes next.
    ::pthread_kill(m_watcher.native_handle(), SIGTERM);
    m_watcher.join();
}

void StopSignals::run() {
    while (::sigwaitinfo(&m_stops, nullptr) < 0) {
    }
    if (m_loopEnded)
        return;
    ::fuse_session_exit(m_session);
    // The loop thread may have looked at the flag just before it was set and
    // be about to wait: wake it again until it has returned. More stop
    // signals meanwhile ask for nothing new.
    const timespec pause{0, 20'000'000};
    while (!m_loopEnded) {
        ::pthread_kill(m_loopThread, wakeSignal());
        (void)::sigtimedwait(&m_stops, nullptr, &pause);
    }
}

}  // namespace tolvane::volume
