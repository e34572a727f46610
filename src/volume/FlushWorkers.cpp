#include "volume/FlushWorkers.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tolvane::volume {

namespace {

// Enough for every flush of one file at once with the caller (content,
// record, fork and their two folders).
constexpr unsigned kHelpers = 4;

// The kinds named in BRISMA_VOLUME_FAIL_FLUSH, each failing once.
class InjectedFailures {
public:
    InjectedFailures() {
        const char* value = std::getenv("BRISMA_VOLUME_FAIL_FLUSH");
        if (value == nullptr)
            return;
        std::string_view rest(value);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view kind = rest.substr(0, comma);
            if (!kind.empty())
                m_kinds.emplace_back(kind);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        m_spent = std::make_unique<std::atomic<bool>[]>(m_kinds.size());
    }

    // True once for each listed kind: the flush of that kind fails.
    bool take(std::string_view kind) {
        for (std::size_t i = 0; i < m_kinds.size(); ++i) {
            if (m_kinds[i] == kind && !m_spent[i].exchange(true))
                return true;
        }
        return false;
    }

private:
    std::vector<std::string> m_kinds;
    std::unique_ptr<std::atomic<bool>[]> m_spent;
};

InjectedFailures& injected() {
    static InjectedFailures instance;
    return instance;
}

int flushOne(const FlushWorkers::Flush& flush) {
    if (injected().take(flush.kind))
        return EIO;
    return ::fsync(flush.fd) == 0 ? 0 : errno;
}

// One syncAll call. Owned jointly by its caller and the helpers that took
// part, so a helper that finds it exhausted after the caller returned still
// touches valid memory; `flushes` is read only while entries remain, which
// the caller outlives.
struct Job {
    explicit Job(std::span<const FlushWorkers::Flush> list) : flushes(list), errors(list.size(), 0) {}

    const std::span<const FlushWorkers::Flush> flushes;
    std::atomic<std::size_t> next{0};

    std::mutex mutex;  // taken alone
    std::condition_variable allDone;
    std::size_t finished = 0;  // guarded by mutex
    std::vector<int> errors;   // entry i written only by whoever flushed i; read after allDone

    // Flushes entries until none are left; true if any were flushed here.
    bool work() {
        bool flushedAny = false;
        for (;;) {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= flushes.size())
                return flushedAny;
            flushedAny = true;
            const int error = flushOne(flushes[index]);
            const std::lock_guard lock(mutex);
            errors[index] = error;
            if (++finished == flushes.size())
                allDone.notify_all();
        }
    }
};

class Pool {
public:
    Pool() {
        for (unsigned i = 0; i < kHelpers; ++i)
            m_threads.emplace_back([this](const std::stop_token& stop) { run(stop); });
    }
    ~Pool() {
        for (std::jthread& thread : m_threads)
            thread.request_stop();
        m_wake.notify_all();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void submit(const std::shared_ptr<Job>& job) {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(job);
        }
        m_wake.notify_all();
    }

private:
    void run(const std::stop_token& stop) {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, stop, [this] { return !m_jobs.empty(); });
                if (stop.stop_requested())
                    return;
                job = m_jobs.front();
                // An exhausted job leaves the queue; one with entries left
                // stays for the other helpers.
                if (job->next.load(std::memory_order_relaxed) >= job->flushes.size()) {
                    m_jobs.pop_front();
                    continue;
                }
            }
            if (!job->work()) {
                const std::lock_guard lock(m_mutex);
                if (!m_jobs.empty() && m_jobs.front() == job)
                    m_jobs.pop_front();
            }
        }
    }

    std::mutex m_mutex;  // taken alone
    std::condition_variable_any m_wake;
    std::deque<std::shared_ptr<Job>> m_jobs;  // guarded by m_mutex
    std::vector<std::jthread> m_threads;      // last: stopped before the rest goes
};

Pool& pool() {
    static Pool instance;
    return instance;
}

}  // namespace

int FlushWorkers::sync(const Flush& flush) {
    return flushOne(flush);
}

int FlushWorkers::syncAll(std::span<const Flush> flushes) {
    if (flushes.empty())
        return 0;
    if (flushes.size() == 1)
        return flushOne(flushes[0]);
    const auto job = std::make_shared<Job>(flushes);
    pool().submit(job);
    job->work();
    std::unique_lock lock(job->mutex);
    job->allDone.wait(lock, [&] { return job->finished == job->flushes.size(); });
    for (const int error : job->errors) {
        if (error != 0)
            return error;
    }
    return 0;
}

}  // namespace tolvane::volume
