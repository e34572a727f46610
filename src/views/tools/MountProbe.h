#pragma once
// The part of volume detection that touches the mounted file system itself,
// and so can hang on a stuck network or FUSE mount: statvfs() and asking the
// volume whether it offers transparent compression.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::views {

struct ProbeResult {
    std::uint64_t fragmentSize = 0;  // f_frsize
    std::uint64_t blocks = 0;
    std::uint64_t freeBlocks = 0;       // f_bfree, including the superuser's reserve
    std::uint64_t availableBlocks = 0;  // f_bavail
    std::uint64_t files = 0;
    std::uint64_t freeFiles = 0;
    unsigned long flags = 0;  // f_flag
    bool supportsCompression = false;
    // The root answered FS_IOC_GETFLAGS: the file system keeps chattr's
    // flags (immutable, append-only) and enforces them.
    bool supportsFileFlags = false;

    bool operator==(const ProbeResult&) const = default;
};

// Probes one mount point; none when the file system cannot be asked. Runs on
// a thread of its own and may never return: it must own everything it uses.
using MountProbe = std::function<std::optional<ProbeResult>(const std::filesystem::path& mountPoint)>;

// The machine's probe: statvfs(), platform::supportsTransparentCompression()
// and FS_IOC_GETFLAGS on the mount point (reads only; changes nothing).
[[nodiscard]] std::optional<ProbeResult> probeMountPoint(const std::filesystem::path& mountPoint);

// Runs the probes of many mounts at once, each on its own thread, and waits
// for them up to a deadline. A probe still running at the deadline is
// abandoned (its thread holds only its own copies) and remembered: while it
// stays stuck its mount gets no answer at once and no second probe, so one
// hung mount costs the deadline once, not on every detection.
// Thread-safe: one runner may serve concurrent detections.
class ProbeRunner {
public:
    struct Request {
        std::string key;  // identifies the mount while it stays mounted
        std::filesystem::path mountPoint;
    };

    ProbeRunner(MountProbe probe, std::chrono::milliseconds deadline);
    ~ProbeRunner();
    ProbeRunner(const ProbeRunner&) = delete;
    ProbeRunner& operator=(const ProbeRunner&) = delete;

    // One answer per request, in order; none for a failed, late or still
    // stuck probe. `meanwhile` runs on the calling thread while the probes
    // run, within the same deadline. Returns at the deadline at the latest
    // (or when `meanwhile` returns, if that takes longer).
    [[nodiscard]] std::vector<std::optional<ProbeResult>> run(const std::vector<Request>& requests,
                                                              const std::function<void()>& meanwhile = {});

    // How many probes were started so far (for tests and benchmarks).
    [[nodiscard]] std::size_t probesStarted() const;

private:
    struct Batch;
    struct Pending {
        std::shared_ptr<Batch> batch;
        std::size_t index = 0;
    };

    MountProbe m_probe;
    std::chrono::milliseconds m_deadline;
    // Guards m_stuck and m_started. Lock order: m_mutex, then a Batch mutex;
    // never held while waiting for a batch.
    mutable std::mutex m_mutex;
    std::map<std::string, Pending> m_stuck;
    std::size_t m_started = 0;
};

}  // namespace tolvane::views
