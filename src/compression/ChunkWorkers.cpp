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

// One forEach call, or one Background task. Owned jointly by its caller and the helpers that work on
// it, so a helper that finds it exhausted after the caller returned still
// touches valid memory; `task` itself is used only while indices remain,
// which the caller outlives.
struct ChunkWorkers::Job {
    Job(std::size_t total, const std::function<void(std::size_t)>& work) : count(total), task(&work) {}

    const std::size_t count;
    const std::function<void(std::size_t)>* const task;
    std::atomic<std::size_t> next{0};

    // Lock order: Job::mutex is never held together with Pool::m_mutex.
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
};

namespace {

using Job = ChunkWorkers::Job;

class Pool {
public:
    Pool() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned helpers = std::min(3u, cores - 1);
        for (unsigned i = 0; i < helpers; ++i) {
            m_threads.emplace_back([this](std::stop_token stop) { run(stop); });
        }
        // A child forked while a helper held the queue's lock would wait for
        // it forever; and none of the helpers lives on in the child.
        s_instance = this;
        static const bool forkSafe = ::pthread_atfork(
                                         [] {
                                             if (s_instance != nullptr) {
                                                 s_instance->m_mutex.lock();
                                             }
                                         },
                                         [] {
                                             if (s_instance != nullptr) {
                                                 s_instance->m_mutex.unlock();
                                             }
                                         },
                                         [] {
                                             if (s_instance != nullptr) {
                                                 s_instance->m_mutex.unlock();
                                                 s_instance->forgetHelpers();
                                             }
                                         }) == 0;
        (void)forkSafe;
    }
    ~Pool() {
        s_instance = nullptr;
        for (std::jthread& thread : m_threads) {
            thread.request_stop();
        }
        m_wake.notify_all();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void submit(const std::shared_ptr<Job>& job) {
        if (m_threads.empty()) {
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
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
    // In a forked child: the helpers are the parent's, and do not live on in
    // it (a jthread let go would join them), nor do the callers of the jobs
    // queued. Every job is its caller's from now on.
    void forgetHelpers() {
        static auto* const orphans = new std::vector<std::jthread>();
        for (std::jthread& thread : m_threads) {
            orphans->push_back(std::move(thread));
        }
        m_threads.clear();
        m_jobs.clear();
    }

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

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<std::shared_ptr<Job>> m_jobs;  // guarded by m_mutex
    std::vector<std::jthread> m_threads;      // last: stopped before the rest goes
    static inline Pool* s_instance = nullptr;
};

Pool& pool() {
    static Pool instance;
    return instance;
}

}  // namespace

void ChunkWorkers::forEach(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) {
        return;
    }
    const auto job = std::make_shared<Job>(count, task);
    if (count > 1) {
        pool().submit(job);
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
    pool().submit(m_job);
}

ChunkWorkers::Background::~Background() {
    if (!m_waited) {
        (void)m_job->work();
        m_job->waitAll();
    }
}

void ChunkWorkers::Background::wait() {
    m_waited = true;
    // Run here if no helper has begun it; else this thread joins the work
    // the task shares out, as a caller of forEach would.
    if (!m_job->work()) {
        pool().helpUntilDone(*m_job);
    }
    m_job->waitAll();
    if (m_job->error) {
        std::rethrow_exception(m_job->error);
    }
}

}  // namespace tolvane::compression
