#pragma once
// A small process-wide set of helper threads that share the per-chunk work of
// one file (encoding, decoding) with the thread that runs the operation.
//
// The caller always takes part, so a call makes progress even when every
// helper is busy with another operation; the helpers only add speed. Each
// helper keeps its own codec scratch state for the life of the process (the
// codec's tables are per thread), so nothing is shared between chunks but
// the index counter. The number of helpers is fixed (a few, never more than
// the machine has cores), so concurrent operations of the batch service do
// not multiply threads.
//
// Thread-safe: any number of threads may call forEach at once.
//
// A forked child gets helpers of its own the first time it shares out work,
// and may end through exit() like any program; the parent's helpers and the
// jobs they were on stay behind in the parent.

#include <cstddef>
#include <functional>
#include <memory>

namespace tolvane::compression {

class ChunkWorkers {
public:
    struct Job;

    // Runs task(i) once for every i in [0, count), on the calling thread and
    // the helpers, in no particular order; returns when all have finished.
    // If tasks throw, the remaining ones still run to completion (each may
    // check for itself whether to skip its work) and the first exception is
    // rethrown here.
    static void forEach(std::size_t count, const std::function<void(std::size_t)>& task);

    // One task offered to the helpers while the calling thread does other
    // work (waits on the file system, say). wait() runs it on the calling
    // thread if no helper has begun it, so it never waits for a helper to
    // become free. Destroyed without wait(), it still waits for the task
    // (whose captures may die with the caller) and drops its exception.
    //
    // In a process forked after the task was offered, wait() and the
    // destructor run the task on the calling thread unless it had finished
    // before the fork, from the start even if a helper of the parent was
    // midway through it: a task must give the same result when run again.
    class Background {
    public:
        explicit Background(std::function<void()> task);
        ~Background();
        Background(const Background&) = delete;
        Background& operator=(const Background&) = delete;

        // Returns once the task has run; rethrows its exception.
        void wait();

    private:
        void finish();

        std::function<void(std::size_t)> m_task;
        std::shared_ptr<Job> m_job;
        bool m_waited = false;
    };
};

}  // namespace tolvane::compression
