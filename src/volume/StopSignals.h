#pragma once
// How the volume program takes a request to stop (SIGTERM from systemd or
// kill, SIGINT from a terminal, SIGHUP when that terminal goes): as a
// success, whatever moment it comes at.
//
// The signals stay blocked in every thread for the whole life of the
// process and are taken by sigwait on a thread of their own, never by a
// handler. A handler's default action ends the process wherever it is (after
// the serving loop, say, with the device closed and the mount not yet gone:
// every access then fails until someone unmounts by hand); and a flag set by
// a handler that ran on a thread not reading requests leaves the loop
// waiting for the next request to notice it. The blocked set is inherited by
// the fusermount3 the unmount runs, so the signals systemd sends the
// service's processes after its stop command cannot end that either.

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

struct fuse_session;

namespace tolvane::volume {

class StopSignals {
public:
    // Blocks the stop signals in the calling thread: construct it first
    // thing in main, before any thread starts, so that every thread (and
    // every program started from one) inherits the block.
    StopSignals();
    // Joins the watcher, if it runs.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Takes a stop asked for before the volume serves, if one was: the
    // program then ends without mounting.
    [[nodiscard]] bool takePending();
    // From now on a stop signal ends `session`'s loop, which the calling
    // thread is about to run. Start it after the program went into the
    // background (a fork keeps only the thread that forked).
    void watch(fuse_session* session);
    // The loop has returned: the watcher stops waking it, and ends.
    void loopEnded();

private:
    void run();

    sigset_t m_stops{};
    fuse_session* m_session = nullptr;
    pthread_t m_loopThread{};
    std::atomic<bool> m_loopEnded{false};
    std::thread m_watcher;
};

}  // namespace tolvane::volume
