// Listings: a walk that has read one folder finds the folder it opens next
// prepared ahead; that listing must still show every change made since,
// through the volume or behind its back.

#include "support/MountedVolumeTest.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolumeTest;
namespace fs = std::filesystem;

class VolumeListing : public MountedVolumeTest {
protected:
    // The entries of `folder` in the order listed, each with its status as
    // a walk sees it (from the listing, not from a lookup of its own).
    static std::vector<std::pair<std::string, struct stat>> list(const fs::path& folder) {
        std::vector<std::pair<std::string, struct stat>> seen;
        DIR* dir = ::opendir(folder.c_str());
        EXPECT_NE(dir, nullptr) << folder;
        if (dir == nullptr)
            return seen;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            EXPECT_EQ(::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW), 0) << name;
            seen.emplace_back(name, st);
        }
        ::closedir(dir);
        return seen;
    }
};

TEST_F(VolumeListing, AFolderPreparedAheadShowsEveryChangeMadeSince) {
    struct Case {
        const char* what;
        // Changes the second folder: its path on the volume, and in the
        // backing directory.
        std::function<void(const fs::path&, const fs::path&)> change;
        std::vector<std::string> names;  // what its listing then shows
        off_t sizeOfF;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const fs::path&, const fs::path&) {}, {"f", "x"}, 3},
        {"created through the volume",
         [](const fs::path& v, const fs::path&) { writeFile(v / "new", "n"); },
         {"f", "new", "x"},
         3},
        {"removed through the volume", [](const fs::path& v, const fs::path&) { fs::remove(v / "x"); }, {"f"}, 3},
        {"renamed through the volume",
         [](const fs::path& v, const fs::path&) { fs::rename(v / "x", v / "y"); },
         {"f", "y"},
         3},
        {"written through the volume",
         [](const fs::path& v, const fs::path&) { writeFile(v / "f", "longer"); },
         {"f", "x"},
         6},
        {"created behind the volume's back",
         [](const fs::path&, const fs::path& b) { writeFile(b / "new", "n"); },
         {"f", "new", "x"},
         3},
        {"removed behind the volume's back", [](const fs::path&, const fs::path& b) { fs::remove(b / "x"); }, {"f"}, 3},
        {"renamed behind the volume's back",
         [](const fs::path&, const fs::path& b) { fs::rename(b / "x", b / "y"); },
         {"f", "y"},
         3},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const char* folder : {"one", "two"}) {
            const fs::path at = m_dir / ("case-" + std::to_string(i)) / folder;
            fs::create_directories(at);
            writeFile(at / "f", "abc");
            writeFile(at / "x", "x");
        }
    }
    // Folders changed a moment ago are never prepared ahead.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const fs::path parent = m_dir / ("case-" + std::to_string(i));
        std::vector<std::string> order;
        for (const auto& [name, st] : list(parent)) {
            order.push_back(name);
            // The C library sizes its listing buffer by it: a walk then
            // reads large folders in few requests.
            EXPECT_GE(st.st_blksize, 256 * 1024);
        }
        ASSERT_EQ(order.size(), 2u);
        // The walk reads the first folder listed (it holds no folder): the
        // second is prepared meanwhile.
        DIR* first = ::opendir((parent / order[0]).c_str());
        ASSERT_NE(first, nullptr);
        (void)::readdir(first);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const fs::path relative = fs::relative(parent / order[1], m_dir);
        cases[i].change(m_dir / relative, m_volume->backing() / relative);

        std::vector<std::string> names;
        off_t sizeOfF = -1;
        for (const auto& [name, st] : list(parent / order[1])) {
            names.push_back(name);
            if (name == "f")
                sizeOfF = st.st_size;
        }
        ::closedir(first);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, cases[i].names);
        EXPECT_EQ(sizeOfF, cases[i].sizeOfF);
    }
}

}  // namespace

namespace {

using tolvane::testsupport::MountedVolume;

// The counts of listings prepared ahead and used that a volume with its
// trace on logged at its end, since the first `from` characters of its log.
std::pair<int, int> aheadCounts(const MountedVolume& volume, std::size_t from) {
    const std::string log = volume.logText().substr(from);
    const std::string marker = "listings prepared ahead: ";
    const std::size_t at = log.find(marker);
    int prepared = -1;
    int used = -1;
    if (at != std::string::npos)
        (void)std::sscanf(log.c_str() + at + marker.size(), "%d (used %d)", &prepared, &used);
    return {prepared, used};
}

// Only a walk, which opens one folder right after another, has the folder it
// opens next prepared ahead; folders listed now and then prepare nothing that
// would go unused.
TEST(VolumeListingAhead, OnlyAWalkHasFoldersPreparedAhead) {
    TOLVANE_REQUIRE_FUSE();
    // Each start of the volume below takes its trace setting from here.
    ::setenv("BRISMA_VOLUME_TRACE", "1", 1);
    struct Unset {
        ~Unset() { ::unsetenv("BRISMA_VOLUME_TRACE"); }
    } unset;
    // In the foreground, where its trace reaches the log.
    MountedVolume volume(MountedVolume::Mode::foreground);
    const fs::path tree = volume.path() / "tree";
    for (int i = 0; i < 6; ++i) {
        fs::create_directories(tree / ("folder-" + std::to_string(i)));
        for (int j = 0; j < 3; ++j)
            writeFile(tree / ("folder-" + std::to_string(i)) / std::to_string(j), "x");
    }
    const auto listWhole = [](const fs::path& folder) {
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        EXPECT_NE(dir, nullptr) << folder;
        while (dir != nullptr) {
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr)
                break;
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        if (dir != nullptr)
            ::closedir(dir);
        return names;
    };
    volume.restart();
    std::size_t logged = volume.logText().size();
    // Now and then (the folders' order is known from a listing of theirs).
    EXPECT_EQ(listWhole(tree).size(), 6u);
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(listWhole(tree / ("folder-" + std::to_string(i))).size(), 3u);
    }
    volume.restart();
    EXPECT_EQ(aheadCounts(volume, logged), std::make_pair(0, 0));

    // A walk, pausing a little at each folder as one that reads its files
    // would.
    logged = volume.logText().size();
    std::size_t seen = 0;
    for (const std::string& name : listWhole(tree)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen += listWhole(tree / name).size();
    }
    EXPECT_EQ(seen, 18u);
    volume.restart();
    const auto [prepared, used] = aheadCounts(volume, logged);
    EXPECT_GE(prepared, 4);
    EXPECT_GE(used, 3);
}

}  // namespace
