#include "views/tools/MountProbe.h"

#include "platform/Platform.h"

#include <condition_variable>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tolvane::views {

// The answers of one run. Shared by the waiting detection and the probe
// threads; an abandoned thread keeps it alive until its probe returns.
struct ProbeRunner::Batch {
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::optional<ProbeResult>> results;
    std::vector<bool> done;
    std::size_t remaining = 0;
};

namespace {

// Asked of the file system rather than looked up by type: FUSE volumes, our
// own included, keep no chattr flags (ENOTTY), and an ext4 image mounted by
// a FUSE driver may differ from the kernel's.
bool answersFileFlags(const std::filesystem::path& mountPoint) {
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool answered = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return answered;
}

}  // namespace

std::optional<ProbeResult> probeMountPoint(const std::filesystem::path& mountPoint) {
    struct statvfs info {};
    if (::statvfs(mountPoint.c_str(), &info) != 0)
        return std::nullopt;
    ProbeResult result;
    result.fragmentSize = info.f_frsize;
    result.blocks = info.f_blocks;
    result.freeBlocks = info.f_bfree;
    result.availableBlocks = info.f_bavail;
    result.files = info.f_files;
    result.freeFiles = info.f_ffree;
    result.flags = info.f_flag;
    result.supportsCompression = platform::supportsTransparentCompression(mountPoint.c_str());
    result.supportsFileFlags = answersFileFlags(mountPoint);
    return result;
}

ProbeRunner::ProbeRunner(MountProbe probe, std::chrono::milliseconds deadline)
    : m_probe(std::move(probe)), m_deadline(deadline) {}

ProbeRunner::~ProbeRunner() = default;

std::size_t ProbeRunner::probesStarted() const {
    const std::lock_guard lock(m_mutex);
    return m_started;
}

std::vector<std::optional<ProbeResult>> ProbeRunner::run(const std::vector<Request>& requests,
                                                         const std::function<void()>& meanwhile) {
    const auto deadline = std::chrono::steady_clock::now() + m_deadline;
    auto batch = std::make_shared<Batch>();
    batch->results.resize(requests.size());
    batch->done.assign(requests.size(), true);

    std::vector<std::size_t> toProbe;
    {
        const std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (const auto it = m_stuck.find(requests[i].key); it != m_stuck.end()) {
                Batch& old = *it->second.batch;
                const std::lock_guard oldLock(old.mutex);
                if (!old.done[it->second.index])
                    continue;  // still stuck: no answer, no second probe
                m_stuck.erase(it);
            }
            toProbe.push_back(i);
        }
        m_started += toProbe.size();
    }

    {
        const std::lock_guard lock(batch->mutex);
        for (const std::size_t i : toProbe)
            batch->done[i] = false;
        batch->remaining = toProbe.size();
    }
    for (const std::size_t i : toProbe) {
        const auto finish = [batch, i](std::optional<ProbeResult> result) {
            const std::lock_guard lock(batch->mutex);
            batch->results[i] = std::move(result);
            batch->done[i] = true;
            if (--batch->remaining == 0)
                batch->finished.notify_all();
        };
        try {
            std::thread([probe = m_probe, point = requests[i].mountPoint, finish]() {
                std::optional<ProbeResult> result;
                try {
                    result = probe(point);
                } catch (...) {
                    // A probe that throws has no answer, like one that fails.
                }
                finish(std::move(result));
            }).detach();
        } catch (const std::system_error&) {
            finish(std::nullopt);  // no thread to spare: this mount gets the defaults
        }
    }

    if (meanwhile)
        meanwhile();

    std::vector<std::optional<ProbeResult>> answers;
    std::vector<std::size_t> late;
    {
        std::unique_lock lock(batch->mutex);
        batch->finished.wait_until(lock, deadline, [&] { return batch->remaining == 0; });
        for (const std::size_t i : toProbe) {
            if (!batch->done[i])
                late.push_back(i);
        }
        answers = batch->results;
    }
    if (!late.empty()) {
        const std::lock_guard lock(m_mutex);
        for (const std::size_t i : late)
            m_stuck[requests[i].key] = Pending{batch, i};
    }
    return answers;
}

}  // namespace tolvane::views
