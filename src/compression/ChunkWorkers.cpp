#include "compression/ChunkWorkers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace tolvane::compression {

namespace {

// Counts the forks this process descends from since its pool began: a job
// made under an older count was made in a parent, whose helpers did not
// come along. Changed only in a newly forked child, while it has one thread.
unsigned forkGeneration = 0;

}  // namespace

// One forEach call, or one Background task. Owned jointly by its caller and the helpers that work on
// it, so a helper that finds it exhausted after the caller returned still
// touches valid memory; `task` itself is used only while indices remain,
// which the caller outlives.
struct ChunkWorkers::Job {
    Job(std::size_t total, const std::function<void(std::size_t)>& work) : count(total), task(&work) {}

    const std::size_t count;
    const std::function<void(std::size_t)>* const task;
    const unsigned generation = forkGeneration;
    std::atomic<std::size_t> next{0};

    // Lock order: Job::mutex is never held together with Helpers::m_mutex.
    std::mutex mutex;
    std::condition_variable allDone;
    std::size_t finished = 0;  // guarded by mutex
    std::exception_ptr error;  // guarded by mutex

    // Runs indices until none are left; true if any were run here.
    bool work() {
        bool ranAny = false;
        for (;;) {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count) {
                return ranAny;
            }
            ranAny = true;
            std::exception_ptr failure;
            try {
                (*task)(index);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(mutex);
            if (failure && !error) {
                error = failure;
            }
            if (++finished == count) {
                allDone.notify_all();
            }
        }
    }

    bool isDone() {
        const std::lock_guard lock(mutex);
        return finished == count;
    }

    void waitAll() {
        std::unique_lock lock(mutex);
        allDone.wait(lock, [&] { return finished == count; });
    }

    [[nodiscard]] bool isFromBeforeAFork() const { return generation != forkGeneration; }

    // For a single task made before this process was forked: a helper of the
    // parent may have held its lock at the fork, and will never finish what
    // it began; and nothing in this process but its caller can reach it, so
    // it is done here, without the lock. A task not known to have finished
    // runs again from the start: the copy of memory the child has of a run
    // cut short is in no state to go on from, and the tasks given to
    // Background (proving an encoding by decoding it, reading the first piece
    // of a file at its offset) read what they are given and write their own
    // result whole, so a second run gives what one run would have.
    void finishAlone() {
        if (finished == count) {
            return;
        }
        error = nullptr;
        try {
            (*task)(0);
        } catch (...) {
            error = std::current_exception();
        }
        next.store(count, std::memory_order_relaxed);
        finished = count;
    }
};

namespace {

using Job = ChunkWorkers::Job;

// One process's helper threads and the jobs queued for them.
class Helpers {
public:
    explicit Helpers(unsigned count) : m_count(count) {}
    ~Helpers() {
        for (std::jthread& thread : m_threads) {
            thread.request_stop();
        }
        m_wake.notify_all();
    }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

    void submit(const std::shared_ptr<Job>& job) {
        if (m_count == 0) {
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            // Started with the first job: a forked child that never shares
            // out work (one that goes on to exec, say) makes no threads.
            if (m_threads.empty()) {
                for (unsigned i = 0; i < m_count; ++i) {
                    m_threads.emplace_back([this](std::stop_token stop) { run(stop); });
                }
            }
            m_jobs.push_back(job);
        }
        // A single task needs one helper; waking the others only has them
        // queue up on the lock to find nothing left.
        if (job->count == 1) {
            m_wake.notify_one();
        } else {
            m_wake.notify_all();
        }
    }

    // Works on queued jobs (those `job`'s own task shares out, say) until
    // `job` has finished or nothing queued is left to join.
    void helpUntilDone(Job& job) {
        while (!job.isDone()) {
            std::shared_ptr<Job> other;
            {
                const std::lock_guard lock(m_mutex);
                for (const std::shared_ptr<Job>& queued : m_jobs) {
                    if (queued->next.load(std::memory_order_relaxed) < queued->count) {
                        other = queued;
                        break;
                    }
                }
            }
            if (!other) {
                return;
            }
            (void)other->work();
        }
    }

private:
    void run(const std::stop_token& stop) {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, stop, [this] { return !m_jobs.empty(); });
                if (stop.stop_requested()) {
                    return;
                }
                job = m_jobs.front();
                // An exhausted job leaves the queue; the others stay for
                // the remaining helpers.
                if (job->next.load(std::memory_order_relaxed) >= job->count) {
                    m_jobs.pop_front();
                    continue;
                }
            }
            if (!job->work()) {
                const std::lock_guard lock(m_mutex);
                if (!m_jobs.empty() && m_jobs.front() == job) {
                    m_jobs.pop_front();
                }
            }
        }
    }

    const unsigned m_count;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<std::shared_ptr<Job>> m_jobs;  // guarded by m_mutex
    std::vector<std::jthread> m_threads;      // guarded by m_mutex; last: stopped before the rest goes
};

class Pool {
public:
    Pool() : m_helpers(std::make_unique<Helpers>(helperCount())) {
        s_instance = this;
        static const bool forkSafe = ::pthread_atfork(nullptr, nullptr,
                                                      [] {
                                                          ++forkGeneration;
                                                          if (s_instance != nullptr) {
                                                              s_instance->leaveTheParentsHelpers();
                                                          }
                                                      }) == 0;
        (void)forkSafe;
    }
    ~Pool() { s_instance = nullptr; }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    Helpers& helpers() { return *m_helpers; }

private:
    static unsigned helperCount() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        return std::min(3u, cores - 1);
    }

    // In a forked child the parent's helpers are gone, and what they left is
    // never touched again: their wake-up still counts them as waiting, so
    // waking or destroying it would wait for them for good; one of them may
    // hold the queue's lock; a jthread would join them; and the jobs queued
    // are the parent's threads'. The child gets helpers of its own.
    void leaveTheParentsHelpers() {
        static auto* const leftBehind = new std::vector<std::unique_ptr<Helpers>>();
        leftBehind->push_back(std::move(m_helpers));
        m_helpers = std::make_unique<Helpers>(helperCount());
    }

    std::unique_ptr<Helpers> m_helpers;
    static inline Pool* s_instance = nullptr;
};

Helpers& helpers() {
    static Pool instance;
    return instance.helpers();
}

}  // namespace

void ChunkWorkers::forEach(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) {
        return;
    }
    const auto job = std::make_shared<Job>(count, task);
    if (count > 1) {
        helpers().submit(job);
    }
    job->work();
    job->waitAll();
    if (job->error) {
        std::rethrow_exception(job->error);
    }
}

ChunkWorkers::Background::Background(std::function<void()> task)
    : m_task([work = std::move(task)](std::size_t) { work(); }) {
    // Made only now that m_task has its final address: the job points to it.
    m_job = std::make_shared<Job>(1, m_task);
    helpers().submit(m_job);
}

ChunkWorkers::Background::~Background() {
    if (!m_waited) {
        finish();
    }
}

void ChunkWorkers::Background::wait() {
    m_waited = true;
    finish();
    if (m_job->error) {
        std::rethrow_exception(m_job->error);
    }
}

void ChunkWorkers::Background::finish() {
    if (m_job->isFromBeforeAFork()) {
        m_job->finishAlone();
        return;
    }
    // Run here if no helper has begun it; else this thread joins the work
    // the task shares out, as a caller of forEach would.
    if (!m_job->work()) {
        helpers().helpUntilDone(*m_job);
    }
    m_job->waitAll();
}

}  // namespace tolvane::compression
