/*
 * Keeps a stock of unnamed files for each folder and refills it on one background thread. take()
 * pops a file under m_mutex, starts the thread if it isn't running and wakes it. makeAhead() finds
 * a folder below its depth, opens one file there and looks again, sleeping once no folder wants
 * more.
 */
#include "volume/SpareFiles.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvane::volume {

SpareFiles::SpareFiles(std::vector<int> folderFds, std::size_t depth) : m_depth(depth) {
    for (const int fd : folderFds)
        m_folders.push_back(Folder{fd, {}, false});
}

SpareFiles::~SpareFiles() {
    if (m_maker.joinable()) {
        // The stop request also ends the wait on m_wake, which is given the stop token; an openat
        // under way finishes first.
        m_maker.request_stop();
        m_maker.join();
    }
}

UniqueFd SpareFiles::take(int folderFd, Times times) {
    UniqueFd spare;
    {
        std::lock_guard lock(m_mutex);
        const auto folder =
            std::find_if(m_folders.begin(), m_folders.end(), [&](const Folder& f) { return f.fd == folderFd; });
        if (folder == m_folders.end())
            return {};
        folder->failed = false;
        if (!folder->ready.empty()) {
            spare = std::move(folder->ready.back());
            folder->ready.pop_back();
            ++m_taken;
        }
        // Tested under the lock, so two first takes cannot both start a thread.
        if (!m_maker.joinable())
            m_maker = std::jthread([this](const std::stop_token& stop) { makeAhead(stop); });
    }
    m_wake.notify_one();
    // A file made ahead shows the time it is taken, as a file made now would
    // (its birth time alone stays a moment earlier).
    if (spare.isValid() && times == Times::OfTheTake && ::futimens(spare.get(), nullptr) != 0)
        return {};
    return spare;
}

std::size_t SpareFiles::taken() const {
    std::lock_guard lock(m_mutex);
    return m_taken;
}

void SpareFiles::makeAhead(const std::stop_token& stop) {
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        // Folders fill in order: with depth 2 and two empty ones, the first gets both its files
        // before the second gets any.
        const auto wanting = std::find_if(m_folders.begin(), m_folders.end(),
                                          [&](const Folder& f) { return !f.failed && f.ready.size() < m_depth; });
        if (wanting == m_folders.end()) {
            m_wake.wait(lock, stop, [&] {
                return std::any_of(m_folders.begin(), m_folders.end(),
                                   [&](const Folder& f) { return !f.failed && f.ready.size() < m_depth; });
            });
            continue;
        }
        const int folderFd = wanting->fd;
        // Takes go on during the slow open. They only shrink the stock, and only this thread adds
        // to it, so it never exceeds m_depth.
        lock.unlock();
        UniqueFd made(::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        lock.lock();
        // m_folders never changes after construction: the folder is still there.
        const auto folder =
            std::find_if(m_folders.begin(), m_folders.end(), [&](const Folder& f) { return f.fd == folderFd; });
        if (made.isValid()) {
            folder->ready.push_back(std::move(made));
        } else {
            // Without this mark the loop would retry a failing folder without pause.
            folder->failed = true;
        }
    }
}

}  // namespace tolvane::volume
