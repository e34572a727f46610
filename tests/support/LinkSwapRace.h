#pragma once
// The race both kinds of run (the window's and --auto-recompress) are held
// to: while a run works in a place, a thread swaps the place's folders and
// files for links to namesakes outside it and back. The outside files are
// the canaries: a run led through a link would rewrite them. Kept here so
// the two tests race the same way.
//
//   LinkSwapTree tree{volume.path() / "place", volume.path() / "outside"};
//   tree.make();
//   const auto canaries = tree.snapshotOutside();
//   LinkSwapper swapper(tree);
//   ... run ...
//   const long swaps = swapper.stop();
//   expectUnchanged(canaries);

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <thread>

namespace tolvane::testsupport {

// `lines` lines of text that compress well; the seed makes them differ.
inline std::string compressibleText(std::size_t lines, int seed) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        text += "line " + std::to_string(i * 7 + seed) + " of a text that compresses well, again and again\n";
    }
    return text;
}

// What a rewrite of a file or folder would change.
struct Seen {
    std::string content;
    ino_t ino = 0;
    timespec mtime{};
    std::uint32_t flags = 0;

    bool operator==(const Seen& other) const {
        return content == other.content && ino == other.ino && mtime.tv_sec == other.mtime.tv_sec &&
               mtime.tv_nsec == other.mtime.tv_nsec && flags == other.flags;
    }
};

inline void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "{" << seen.content.size() << " bytes, inode " << seen.ino << ", modified " << seen.mtime.tv_sec << "."
         << seen.mtime.tv_nsec << ", flags " << seen.flags << "}";
}

inline Seen seen(const std::filesystem::path& path) {
    platform::FileStatus status;
    EXPECT_EQ(platform::lstat(path.c_str(), &status), 0) << path;
    std::string content;
    if (S_ISREG(status.mode)) {
        std::ifstream in(path, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    return {content, status.ino, status.mtime, status.flags};
}

// A place of `folders` folders (d0, d1, ...) and the same folders outside
// it, each outside one holding `files` text files (f0.txt, f1.txt, ...).
struct LinkSwapTree {
    static constexpr int folders = 4;
    static constexpr int files = 12;

    std::filesystem::path place;
    std::filesystem::path outside;

    static std::string folderName(int i) { return "d" + std::to_string(i); }
    static std::string fileName(int k) { return "f" + std::to_string(k) + ".txt"; }

    // The place's folders (empty) and the outside tree with its files.
    void make() const {
        for (int i = 0; i < folders; ++i) {
            std::filesystem::create_directories(place / folderName(i));
            std::filesystem::create_directories(outside / folderName(i));
            for (int k = 0; k < files; ++k) {
                std::ofstream(outside / folderName(i) / fileName(k), std::ios::binary)
                    << compressibleText(600, -i * 100 - k);
            }
        }
    }

    // Every folder and file outside, as it stands now.
    [[nodiscard]] std::map<std::filesystem::path, Seen> snapshotOutside() const {
        std::map<std::filesystem::path, Seen> canaries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(outside)) {
            canaries[entry.path()] = seen(entry.path());
        }
        canaries[outside] = seen(outside);
        return canaries;
    }
};

// Nothing of the snapshot changed.
inline void expectUnchanged(const std::map<std::filesystem::path, Seen>& canaries) {
    for (const auto& [path, before] : canaries) {
        EXPECT_EQ(seen(path), before) << path;
    }
}

// From its making until stop(): each folder of the place swapped for a link
// to its namesake outside and back, and a file of it for a link to its
// namesake, over and over.
class LinkSwapper {
public:
    explicit LinkSwapper(const LinkSwapTree& tree)
        : m_thread([this, tree](const std::stop_token& stop) { swapUntil(tree, stop); }) {}

    // Ends the swapping; returns how many swaps were made.
    long stop() {
        m_thread.request_stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_swaps.load();
    }

private:
    void swapUntil(const LinkSwapTree& tree, const std::stop_token& stop) {
        namespace fs = std::filesystem;
        for (int turn = 0; !stop.stop_requested(); ++turn) {
            const int i = turn % LinkSwapTree::folders;
            const std::string name = LinkSwapTree::folderName(i);
            const std::string fileName = LinkSwapTree::fileName(turn % LinkSwapTree::files);
            const fs::path folder = tree.place / name;
            const fs::path away = tree.place / (".away-" + name);
            std::error_code error;
            fs::rename(folder, away, error);
            fs::create_directory_symlink(tree.outside / name, folder, error);
            std::this_thread::yield();
            fs::remove(folder, error);
            fs::rename(away, folder, error);
            const fs::path file = folder / fileName;
            const fs::path fileAway = folder / (".away-" + fileName);
            fs::rename(file, fileAway, error);
            fs::create_symlink(tree.outside / name / fileName, file, error);
            std::this_thread::yield();
            fs::remove(file, error);
            fs::rename(fileAway, file, error);
            m_swaps += 2;
        }
    }

    std::atomic<long> m_swaps{0};
    std::jthread m_thread;
};

}  // namespace tolvane::testsupport
