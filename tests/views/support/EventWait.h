#pragma once
// Waiting in tests for work that finishes on other threads and reports back
// through the event loop.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

namespace tolvane::testing {

// Runs the event loop until `done` holds or `limitMs` pass. A `pauseMs`
// between rounds leaves a busy machine's cores to the worker threads.
template <typename Predicate>
bool waitFor(Predicate done, int limitMs = 5000, int pauseMs = 0) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return done();
}

}  // namespace tolvane::testing
