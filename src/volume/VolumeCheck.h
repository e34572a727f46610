#pragma once
// brisma-volume --check BACKING: reads a backing directory the way the volume
// would serve it, without serving it, and says what would not read as it was
// stored: damaged or missing records and forks, records and forks nothing
// links to, files marked compressed or carrying an id without a record they
// may use, and ids that two files carry. It reads through the same calls as
// the volume (MetaStore, CompressedContent), so whatever those prove about a
// record or a fork is proven here too. Nothing is written: the store is
// opened read-only and holds its lock shared, so no volume starts meanwhile.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::volume {

struct CheckFinding {
    std::string path;  // relative to the backing directory ("" for the directory itself)
    std::string problem;
};

struct CheckReport {
    std::vector<CheckFinding> findings;  // sorted by path
    // What a volume stopped in the middle of a replacement left, which no
    // file needs and its next start removes (VolumeLeftovers.h); sorted by
    // path. Not problems: the exit status does not count them.
    std::vector<CheckFinding> leftovers;
    std::size_t files = 0;    // files and folders looked at
    std::size_t records = 0;  // records read
    std::size_t forks = 0;    // forks read
};

struct CheckProgress {
    bool listing = true;  // still walking the tree
    std::size_t done = 0;
    std::size_t total = 0;
};

// Checks `backing`. Throws SysError: EBUSY when a volume serves it, ENOTDIR,
// ENOENT and the like when it cannot be read at all. `progress`, if set, is
// called now and then from the calling thread.
[[nodiscard]] CheckReport checkBacking(const std::string& backing,
                                       const std::function<void(const CheckProgress&)>& progress = {});

// The command: one line per finding on standard output ("PATH: problem"),
// then a summary line; a progress line on standard error while it is a
// terminal. Returns the exit status: 0 when nothing was found, 1 otherwise.
[[nodiscard]] int runCheckCommand(const std::string& backing);

}  // namespace tolvane::volume
