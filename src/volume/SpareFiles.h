#pragma once
// Unnamed files made ahead of need. On ext4 without a journal, making an
// inode first passes over every inode of its block group freed in the last
// half minute, which a run that replaces file after file keeps full: a new
// inode then costs about a millisecond. A request that needs a new unnamed
// file (a work file, a record, a fork) takes one made ahead by a background
// thread instead, so that cost falls on idle time, not on the request.
//
// Thread-safety: all members may be called concurrently.

#include "volume/SysError.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tolvane::volume {

class SpareFiles {
public:
    // Keeps up to `depth` files ready in each folder of `folderFds` (held
    // open by the caller for the life of this object).
    SpareFiles(std::vector<int> folderFds, std::size_t depth);
    ~SpareFiles();
    SpareFiles(const SpareFiles&) = delete;
    SpareFiles& operator=(const SpareFiles&) = delete;

    // Whether a file handed out shows the time of the take (one call more),
    // or keeps the times it was made with (for files whose times nobody sees).
    enum class Times { OfTheTake, AsMade };
    // An unnamed 0600 file of `folderFd` made ahead, or an empty owner when
    // none is ready (the caller makes its own). Starts the background thread
    // on first use, so a process that forks after making this object keeps it.
    [[nodiscard]] UniqueFd take(int folderFd, Times times = Times::OfTheTake);

    // How many files were handed out made ahead (for tests).
    [[nodiscard]] std::size_t taken() const;

private:
    void makeAhead(const std::stop_token& stop);

    struct Folder {
        int fd;
        std::vector<UniqueFd> ready;
        // The last try failed (no unnamed files, no descriptor left): tried
        // again only after a later take.
        bool failed = false;
    };
    const std::size_t m_depth;
    mutable std::mutex m_mutex;  // guards the fields below; taken alone
    std::condition_variable_any m_wake;
    std::vector<Folder> m_folders;
    std::size_t m_taken = 0;
    std::jthread m_maker;  // last, so that it stops first
};

}  // namespace tolvane::volume
