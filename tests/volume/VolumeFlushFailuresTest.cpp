// A flush that fails on the way to the disk: the fsync or the replacement
// that asked for it fails with the device's error, nothing is renamed over
// the user's file, and the next attempt flushes everything again. Failures
// come from the volume's fault injection (BRISMA_VOLUME_FAIL_FLUSH), each
// kind failing its first flush.

#include "platform/Platform.h"
#include "support/MountedVolume.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolume;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

// A volume that logs its durability steps and fails the first flush of each
// kind named in `failing`.
std::unique_ptr<MountedVolume> volumeFailing(const std::string& failing) {
    ::setenv("BRISMA_VOLUME_TRACE", "1", 1);
    ::setenv("BRISMA_VOLUME_FAIL_FLUSH", failing.c_str(), 1);
    // In the foreground, where its trace reaches the log.
    auto volume = std::make_unique<MountedVolume>(MountedVolume::Mode::foreground);
    ::unsetenv("BRISMA_VOLUME_FAIL_FLUSH");
    ::unsetenv("BRISMA_VOLUME_TRACE");
    return volume;
}

// The durability steps the volume logged for inode `ino` after the first
// `from` characters of its log.
std::vector<std::string> stepsOf(const MountedVolume& volume, ino_t ino, std::size_t from) {
    const std::string prefix = "brisma-volume: trace ";
    const std::string suffix = " " + std::to_string(ino);
    std::vector<std::string> steps;
    std::istringstream lines(volume.logText().substr(from));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix) && line.ends_with(suffix))
            steps.push_back(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
    }
    return steps;
}

std::string recordIdOf(const fs::path& backingFile) {
    char buffer[64] = {};
    const ssize_t n = ::getxattr(backingFile.c_str(), kIdAttribute, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Gives the file open at `fd` a resource fork, so that its flush covers a
// record, a fork and both of their folders.
void giveFork(int fd) {
    const int fork = pf::openResourceFork(fd, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fork, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fork, "fork bytes", 10), 10);
    ASSERT_EQ(::close(fork), 0);
}

// The engine's work file for `name` in `folder`: made marked, opened for
// writing and given `content`. Its descriptor, or -1 with errno set.
int startWorkFile(const fs::path& folder, const std::string& name, std::string_view content) {
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    const std::string workName = name + ".slimtmp";
    const int work = pf::createMarkedWorkFile(dir, workName.c_str()) == 0
                         ? ::openat(dir, workName.c_str(), O_WRONLY | O_CLOEXEC)
                         : -1;
    ::close(dir);
    if (work >= 0 && ::write(work, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        ::close(work);
        return -1;
    }
    return work;
}

constexpr const char* kBeforeRename[] = {"data", "sidecar", "folder"};

TEST(VolumeFlushFailures, AFailedFlushFailsTheFsyncAndTheNextFsyncFlushesEverythingAgain) {
    TOLVANE_REQUIRE_FUSE();
    for (const char* kind : kBeforeRename) {
        SCOPED_TRACE(kind);
        const auto volume = volumeFailing(kind);
        const fs::path file = volume->path() / "file";
        writeFile(file, "content");
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        giveFork(fd);
        ASSERT_EQ(::write(fd, "+", 1), 1);
        ASSERT_EQ(::fsetxattr(fd, "com.apple.x", "1", 1, 0), 0);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        const std::size_t logged = volume->logText().size();
        errno = 0;
        EXPECT_EQ(::fsync(fd), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(stepsOf(*volume, st.st_ino, logged), std::vector<std::string>{});
        // Nothing counts as flushed: the record and fork are flushed again.
        EXPECT_EQ(::fsync(fd), 0) << std::strerror(errno);
        EXPECT_EQ(stepsOf(*volume, st.st_ino, logged), (std::vector<std::string>{"sync-data", "sync-record"}));
        ::close(fd);
        EXPECT_EQ(readFile(file), "content+");
    }
}

// The replacement flushes a work file nobody flushed before it renames it: a
// flush that fails there leaves the user's file as it was and the work file
// under its own name, and a second try replaces the file.
TEST(VolumeFlushFailures, AFailedFlushBeforeTheRenameLeavesTheOldFileWhole) {
    TOLVANE_REQUIRE_FUSE();
    for (const char* kind : kBeforeRename) {
        SCOPED_TRACE(kind);
        const auto volume = volumeFailing(kind);
        const fs::path file = volume->path() / "doc.txt";
        writeFile(file, "old content");
        ASSERT_EQ(::setxattr(file.c_str(), "com.apple.x", "old", 3, 0), 0);
        pf::FileStatus before;
        ASSERT_EQ(pf::lstat(file.c_str(), &before), 0);
        const int work = startWorkFile(volume->path(), "doc.txt", "new");
        ASSERT_GE(work, 0) << std::strerror(errno);
        giveFork(work);
        struct stat workStat {};
        ASSERT_EQ(::fstat(work, &workStat), 0);
        const std::size_t logged = volume->logText().size();

        errno = 0;
        EXPECT_EQ(pf::replaceWithWorkFile(work, "doc.txt", before), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(readFile(file), "old content");
        char value[8] = {};
        EXPECT_EQ(::getxattr(file.c_str(), "com.apple.x", value, sizeof value), 3);
        EXPECT_EQ(std::string(value), "old");
        EXPECT_TRUE(fs::exists(volume->path() / "doc.txt.slimtmp"));
        EXPECT_EQ(stepsOf(*volume, workStat.st_ino, logged), std::vector<std::string>{});

        EXPECT_EQ(pf::replaceWithWorkFile(work, "doc.txt", before), 0) << std::strerror(errno);
        ::close(work);
        EXPECT_EQ(readFile(file), "new");
        EXPECT_FALSE(fs::exists(volume->path() / "doc.txt.slimtmp"));
        const std::vector<std::string> steps = stepsOf(*volume, workStat.st_ino, logged);
        ASSERT_GE(steps.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 4),
                  (std::vector<std::string>{"sync-data", "sync-record", "rename", "sync-directory"}));
    }
}

// After the rename only the folder's flush is left: when it fails, the
// caller learns it, the file reads its new content whole, and the replaced
// file's record stays, since a power loss may still bring that file back.
TEST(VolumeFlushFailures, AFailedFolderFlushAfterTheRenameFailsTheReplacementAndKeepsTheOldRecord) {
    TOLVANE_REQUIRE_FUSE();
    const auto volume = volumeFailing("directory");
    const fs::path file = volume->path() / "doc.txt";
    writeFile(file, "old content");
    ASSERT_EQ(::setxattr(file.c_str(), "com.apple.x", "old", 3, 0), 0);
    const std::string oldId = recordIdOf(volume->backing() / "doc.txt");
    ASSERT_FALSE(oldId.empty());
    const fs::path oldRecord = volume->backing() / ".brisma-volume" / "meta" / oldId;
    ASSERT_TRUE(fs::exists(oldRecord));
    pf::FileStatus before;
    ASSERT_EQ(pf::lstat(file.c_str(), &before), 0);
    const int work = startWorkFile(volume->path(), "doc.txt", "new");
    ASSERT_GE(work, 0) << std::strerror(errno);
    struct stat workStat {};
    ASSERT_EQ(::fstat(work, &workStat), 0);
    const std::size_t logged = volume->logText().size();

    errno = 0;
    EXPECT_EQ(pf::replaceWithWorkFile(work, "doc.txt", before), -1);
    EXPECT_EQ(errno, EIO);
    ::close(work);
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(stepsOf(*volume, workStat.st_ino, logged),
              (std::vector<std::string>{"sync-data", "sync-record", "rename"}));
    EXPECT_TRUE(fs::exists(oldRecord));
}

}  // namespace
