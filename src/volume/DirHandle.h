#pragma once
// An open listing of a folder (VolumeListing.cpp, VolumeListingAhead.cpp):
// its stream and the entries read ahead of the kernel.

#include "volume/Volume.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::volume {

namespace listing {
using Clock = std::chrono::steady_clock;
// Prepared entries older than this are read again: a listing tells how the
// folder was a moment ago, not a while ago.
constexpr auto kPreparedLifetime = std::chrono::milliseconds(100);
// Entries prepared at once when nothing tells how many the next reply takes.
constexpr std::size_t kFirstBatch = 64;

// What the preparation ahead of requests achieved, for the trace at the
// volume's end: listings prepared before they were opened, and how many of
// them a request used; entries prepared for a next request, and how many of
// them were read again instead (stale or at another position).
struct Counts {
    std::atomic<std::uint64_t> aheadStarted{0};
    std::atomic<std::uint64_t> aheadUsed{0};
    std::atomic<std::uint64_t> aheadEntries{0};
    std::atomic<std::uint64_t> aheadEntriesUsed{0};
    std::atomic<std::uint64_t> nextPrepared{0};
    std::atomic<std::uint64_t> entriesDropped{0};
    void add(std::atomic<std::uint64_t>& counter, std::uint64_t n = 1) {
        counter.fetch_add(n, std::memory_order_relaxed);
    }
};
inline Counts counts;
}  // namespace listing

// An entry read from the folder, with its attributes and registered Inode
// when the listing carries attributes (no lookup counted until it is given
// to the kernel).
struct DirEntry {
    std::string name;
    off_t next = 0;
    fuse_entry_param param{};
    std::shared_ptr<Inode> inode;
};

// The entries read ahead, oldest first, in one buffer that serves reply
// after reply: a walk prepares an entry for every file it meets.
class PreparedEntries {
public:
    [[nodiscard]] bool empty() const { return m_head == m_entries.size(); }
    [[nodiscard]] std::size_t size() const { return m_entries.size() - m_head; }
    DirEntry& front() { return m_entries[m_head]; }
    DirEntry& operator[](std::size_t i) { return m_entries[m_head + i]; }
    DirEntry& emplace_back() { return m_entries.emplace_back(); }
    void pop_front() {
        ++m_head;
        // The entries given out go once they outnumber those left.
        if (m_head == m_entries.size()) {
            clear();
        } else if (m_head >= 64 && 2 * m_head >= m_entries.size()) {
            m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
    }
    void clear() {
        m_entries.clear();
        m_head = 0;
    }
    auto begin() { return m_entries.begin() + static_cast<std::ptrdiff_t>(m_head); }
    auto end() { return m_entries.end(); }

private:
    std::vector<DirEntry> m_entries;
    std::size_t m_head = 0;
};

// An open directory: its stream, and the entries read ahead of the kernel.
// `mutex` serialises the requests on the handle and the worker preparing it.
struct DirHandle {
    std::mutex mutex;
    DIR* dir = nullptr;
    std::shared_ptr<Inode> folder;
    bool atRoot = false;
    off_t position = 0;        // where the next reply starts
    PreparedEntries prepared;  // the entries from `position` on
    listing::Clock::time_point preparedAt;
    bool ended = false;     // the stream is at its end
    bool plus = false;      // the last request asked for attributes
    std::size_t batch = 0;  // entries the last reply took (0: none yet)
    bool closed = false;
    // Requests waiting for `mutex`: the worker preparing ahead lets them go
    // first.
    std::atomic<int> waiting{0};
    // The last folder among the entries prepared: the next one listed
    // becomes its Inode::nextFolder.
    std::shared_ptr<Inode> lastFolder;
    std::shared_ptr<Inode> firstFolder;
    bool walkedOn = false;  // the folder a walk opens next was named
    // When a request opened it, and whether it was prepared ahead for a walk.
    listing::Clock::time_point openedAt;
    bool walked = false;
    // Prepared ahead (no request opened it yet): the folder's times and the
    // count of changing requests when its entries were first read.
    bool ahead = false;
    bool stamped = false;
    timespec folderCtime{};
    timespec folderMtime{};
    std::uint64_t changes = 0;

    DirHandle() = default;
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    ~DirHandle() {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

// The stream of the folder open at `folderFd`; throws SysError.
DIR* openListingStream(int folderFd);

}  // namespace tolvane::volume
