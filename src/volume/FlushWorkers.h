#pragma once
// Flushes of several files issued at once. A file made durable through the
// volume is several backing files and folders (its content, its record, its
// fork, their folders): none of their flushes waits for another, and each is
// a device flush that costs about as much for one file as for several issued
// together (the block layer merges flushes that wait at the same time). One
// after another, they cost the sum.
//
// A small process-wide set of helper threads (started on first use, so a
// process that forks after loading this keeps them) takes flushes while the
// calling thread works through the same list: a call always makes progress,
// even when every helper is busy with another caller's flushes.
//
// Fault injection for tests: BRISMA_VOLUME_FAIL_FLUSH, a comma-separated list
// of kinds (see Flush::kind), makes the first flush of each kind named there
// fail with EIO, as a device that lost a write would report it.
//
// Thread-safe: any number of threads may call syncAll at once.

#include <cstddef>
#include <span>

namespace tolvane::volume {

class FlushWorkers {
public:
    struct Flush {
        int fd;
        // What the descriptor holds, for fault injection: "data" (a file's
        // content), "sidecar" (its record or fork), "folder" (the store's
        // folder naming one), "directory" (a user's folder).
        const char* kind;
    };

    // fsync()s every descriptor of `flushes`, on the calling thread and the
    // helpers at once; returns when all have finished (each is tried, also
    // after one failed): 0, or the errno of the first of `flushes` (in their
    // order) that failed.
    [[nodiscard]] static int syncAll(std::span<const Flush> flushes);

    // The same for one descriptor, on the calling thread.
    [[nodiscard]] static int sync(const Flush& flush);
};

}  // namespace tolvane::volume
