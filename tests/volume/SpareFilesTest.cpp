// Unnamed files made ahead: each is a new, empty, unnamed 0600 file of its
// folder that shows the time it was taken; a folder that cannot give one
// leaves the caller to make its own.

#include "volume/SpareFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tolvane::volume::SpareFiles;
using tolvane::volume::UniqueFd;

class SpareFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brisma-spares-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_dirFd = UniqueFd(::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(m_dirFd);
    }
    void TearDown() override {
        m_dirFd = UniqueFd();
        fs::remove_all(m_dir);
    }

    // Takes until a file made ahead is handed out (the first take starts the
    // maker); the limit only ends a hung test.
    static UniqueFd takeMadeAhead(SpareFiles& spares, int folderFd) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (UniqueFd fd = spares.take(folderFd))
                return fd;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }

    static bool notBefore(const timespec& t, const timespec& limit) {
        return t.tv_sec > limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec >= limit.tv_nsec);
    }

    fs::path m_dir;
    UniqueFd m_dirFd;
};

TEST_F(SpareFilesTest, HandsOutNewUnnamedFilesShowingTheTimeOfTheTake) {
    SpareFiles spares({m_dirFd.get()}, 1);
    const UniqueFd first = takeMadeAhead(spares, m_dirFd.get());
    ASSERT_TRUE(first);
    // The next one is made while nobody asks; it waits long enough for its
    // own times to be visibly older than the take (a busy machine may make
    // it later, which the times below allow for too).
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    timespec beforeTake{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &beforeTake), 0);
    // The file system's clock is coarser than this one.
    beforeTake.tv_sec -= 1;
    beforeTake.tv_nsec = 999'000'000;
    const UniqueFd second = takeMadeAhead(spares, m_dirFd.get());
    ASSERT_TRUE(second) << "made ahead while idle";
    EXPECT_EQ(spares.taken(), 2U);

    struct stat folder {};
    ASSERT_EQ(::fstat(m_dirFd.get(), &folder), 0);
    struct stat a {
    }, b{};
    ASSERT_EQ(::fstat(first.get(), &a), 0);
    ASSERT_EQ(::fstat(second.get(), &b), 0);
    for (const struct stat* st : {&a, &b}) {
        EXPECT_TRUE(S_ISREG(st->st_mode));
        EXPECT_EQ(st->st_mode & 07777, 0600U);
        EXPECT_EQ(st->st_nlink, 0U) << "unnamed";
        EXPECT_EQ(st->st_size, 0);
        EXPECT_EQ(st->st_dev, folder.st_dev);
    }
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_TRUE(notBefore(b.st_mtim, beforeTake));
    EXPECT_TRUE(notBefore(b.st_atim, beforeTake));
    EXPECT_TRUE(notBefore(b.st_ctim, beforeTake));
    // Writable, and linkable into its folder like a file made on demand.
    ASSERT_EQ(::write(second.get(), "x", 1), 1);
    ASSERT_EQ(::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(second.get())).c_str(), m_dirFd.get(), "linked",
                       AT_SYMLINK_FOLLOW),
              0);
    EXPECT_EQ(fs::file_size(m_dir / "linked"), 1U);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1) << "nothing else named";
}

TEST_F(SpareFilesTest, AFolderItWasNotGivenOrThatCannotHoldUnnamedFilesGivesNone) {
    const UniqueFd notAFolder(::openat(m_dirFd.get(), "plain", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(notAFolder);
    const UniqueFd other(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(other);
    SpareFiles spares({notAFolder.get()}, 2);
    EXPECT_FALSE(spares.take(other.get()));
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(spares.take(notAFolder.get()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(spares.taken(), 0U);
}

}  // namespace
