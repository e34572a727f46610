#include "volume/DecodeWorkers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tolvane::volume {

namespace {

// One forEach call, on its caller's stack.
struct Job {
    void (*invoke)(void*, std::size_t) = nullptr;
    void* context = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};

    // Guarded by the pool's mutex.
    unsigned helpers = 0;  // helpers working on it now
    bool queued = false;
    Job* later = nullptr;  // the next job in the queue

    [[nodiscard]] bool exhausted() const { return next.load(std::memory_order_relaxed) >= count; }

    void work() {
        for (;;) {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count)
                return;
            invoke(context, index);
        }
    }
};

// Four decoders at once, the caller included, bring a 1 MiB read near the
// speed of the copies around it; more would take cores from the requests
// the volume answers meanwhile.
unsigned helperCount() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1u, 3u);
}

class Pool {
public:
    Pool() {
        const unsigned helpers = helperCount();
        for (unsigned i = 0; i < helpers; ++i)
            m_threads.emplace_back([this](const std::stop_token& stop) { run(stop); });
    }
    ~Pool() {
        for (std::jthread& thread : m_threads)
            thread.request_stop();
        m_wake.notify_all();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void submit(Job& job) {
        {
            const std::lock_guard lock(m_mutex);
            job.queued = true;
            job.later = nullptr;
            if (m_tail != nullptr)
                m_tail->later = &job;
            else
                m_head = &job;
            m_tail = &job;
        }
        m_wake.notify_all();
    }

    // Returns once no helper works on `job` or can still find it.
    void finish(Job& job) {
        std::unique_lock lock(m_mutex);
        if (job.queued)
            unlink(job);
        m_left.wait(lock, [&] { return job.helpers == 0; });
    }

private:
    // Called with m_mutex held.
    void unlink(Job& job) {
        Job* before = nullptr;
        for (Job* at = m_head; at != nullptr; before = at, at = at->later) {
            if (at != &job)
                continue;
            (before != nullptr ? before->later : m_head) = job.later;
            if (m_tail == &job)
                m_tail = before;
            break;
        }
        job.queued = false;
        job.later = nullptr;
    }

    void run(const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, stop, [this] { return m_head != nullptr; });
            if (stop.stop_requested())
                return;
            Job& job = *m_head;
            // An exhausted job leaves the queue; one with chunks left stays
            // there for the other helpers.
            if (job.exhausted()) {
                unlink(job);
                continue;
            }
            ++job.helpers;
            lock.unlock();
            job.work();
            lock.lock();
            if (--job.helpers == 0)
                m_left.notify_all();
        }
    }

    std::mutex m_mutex;  // taken alone
    std::condition_variable_any m_wake;
    std::condition_variable m_left;
    Job* m_head = nullptr;                // guarded by m_mutex
    Job* m_tail = nullptr;                // guarded by m_mutex
    std::vector<std::jthread> m_threads;  // last: stopped before the rest goes
};

Pool& pool() {
    static Pool instance;
    return instance;
}

}  // namespace

unsigned DecodeWorkers::width() {
    return helperCount() + 1;
}

void DecodeWorkers::run(std::size_t count, void (*invoke)(void*, std::size_t), void* context) {
    if (count <= 1) {
        if (count == 1)
            invoke(context, 0);
        return;
    }
    Job job;
    job.invoke = invoke;
    job.context = context;
    job.count = count;
    Pool& helpers = pool();
    helpers.submit(job);
    job.work();
    helpers.finish(job);
}

}  // namespace tolvane::volume
