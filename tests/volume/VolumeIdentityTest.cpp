// The volume holds no descriptor of the files the kernel knows: it reaches
// each through the names it was reached by and proves it is the same file.
// What could go wrong with that: a file renamed, linked or unlinked through
// the volume, a file replaced behind its back by another of the same name
// (even with the same inode number), and more folders than descriptors.

#include "platform/Platform.h"
#include "support/MountedVolume.h"
#include "support/MountedVolumeTest.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolumeTest;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

class VolumeIdentity : public MountedVolumeTest {
protected:
    // A descriptor of `path` on the volume that reaches its inode without
    // opening it (no handle: the volume must find the file by itself).
    static int pathFd(const fs::path& path) { return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }

    static std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

    // The value of attribute `name` of the inode behind `fd`, or "errno N".
    static std::string attribute(int fd, const char* name) {
        char value[256];
        const ssize_t n = ::getxattr(procPath(fd).c_str(), name, value, sizeof value);
        return n < 0 ? "errno " + std::to_string(errno) : std::string(value, static_cast<std::size_t>(n));
    }

    // What the kernel caches of a name and its attributes expires.
    static void outlastTheCache() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }
};

// Renamed through the volume, a file and a folder are reached through their
// inodes as before: attributes, status, and the files below the folder.
TEST_F(VolumeIdentity, RenamedFilesAndFoldersStayReachableThroughTheirInodes) {
    fs::create_directories(m_dir / "a");
    writeFile(m_dir / "a" / "file", "content");
    ASSERT_EQ(::setxattr((m_dir / "a" / "file").c_str(), "com.apple.note", "one", 3, 0), 0);
    const int file = pathFd(m_dir / "a" / "file");
    const int folder = ::open((m_dir / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_GE(folder, 0);

    fs::create_directories(m_dir / "b");
    fs::rename(m_dir / "a" / "file", m_dir / "b" / "moved");
    fs::rename(m_dir / "a", m_dir / "c");
    outlastTheCache();

    EXPECT_EQ(attribute(file, "com.apple.note"), "one");
    ASSERT_EQ(::setxattr(procPath(file).c_str(), "com.apple.note", "two", 3, 0), 0);
    EXPECT_EQ(attribute(file, "com.apple.note"), "two");
    struct stat st {};
    ASSERT_EQ(::fstat(file, &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_size, 7);
    EXPECT_EQ(readFile(m_dir / "b" / "moved"), "content");

    // The folder, now "c": made below it through its old inode.
    const int made = ::openat(folder, "new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(made, 0) << std::strerror(errno);
    ASSERT_EQ(::write(made, "x", 1), 1);
    ::close(made);
    EXPECT_EQ(readFile(m_dir / "c" / "new"), "x");
    EXPECT_EQ(readFile(m_volume->backing() / "c" / "new"), "x");
    ::close(file);
    ::close(folder);
}

// A hard-linked file keeps being reached after one of its names goes, and
// its record stays with the name that is left.
TEST_F(VolumeIdentity, AHardLinkedFileOutlivesTheNameItWasReachedBy) {
    const std::string text = "hard linked";
    ASSERT_NO_FATAL_FAILURE(writeFile(m_dir / "first", ""));
    const std::string attr = decmpfsHeader(kUncompressedAttr, text.size()) + text;
    ASSERT_EQ(pf::setxattr((m_dir / "first").c_str(), pf::kDecmpfsXattr, attr.data(), attr.size(), 0, 0), 0);
    ASSERT_EQ(pf::chflags((m_dir / "first").c_str(), pf::UF_COMPRESSED), 0);
    const int file = pathFd(m_dir / "first");
    ASSERT_GE(file, 0);
    ASSERT_EQ(::link((m_dir / "first").c_str(), (m_dir / "second").c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::unlink((m_dir / "first").c_str()), 0);
    outlastTheCache();

    struct stat st {};
    ASSERT_EQ(::fstat(file, &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_size, static_cast<off_t>(text.size()));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(readFile(m_dir / "second"), text);
    EXPECT_EQ(readFile(procPath(file)), text);
    EXPECT_FALSE(fs::exists(m_dir / "first"));
    ::close(file);
}

// A file replaced behind the volume's back by another of the same name is a
// new file: the old inode reaches nothing (ESTALE), the name serves the new
// file with nothing of the old one, also when the backing file system gave
// the new file the old one's inode number.
TEST_F(VolumeIdentity, AFileReplacedBehindTheVolumesBackIsANewFile) {
    const std::string text = patternText(5000, 7);
    writeFile(m_dir / "x", "");
    const std::string attr = decmpfsHeader(kUncompressedAttr, text.size()) + text;
    ASSERT_EQ(pf::setxattr((m_dir / "x").c_str(), pf::kDecmpfsXattr, attr.data(), attr.size(), 0, 0), 0);
    ASSERT_EQ(pf::chflags((m_dir / "x").c_str(), pf::UF_COMPRESSED), 0);
    ASSERT_EQ(::setxattr((m_dir / "x").c_str(), "com.apple.note", "old", 3, 0), 0);
    ASSERT_EQ(readFile(m_dir / "x"), text);
    const int old = pathFd(m_dir / "x");
    ASSERT_GE(old, 0);
    struct stat before {};
    ASSERT_EQ(::lstat((m_volume->backing() / "x").c_str(), &before), 0);

    // Removed and made again in the backing directory, where the freed
    // number is usually the next one given out.
    bool sameNumber = false;
    for (int attempt = 0; attempt < 20 && !sameNumber; ++attempt) {
        fs::remove(m_volume->backing() / "x");
        writeFile(m_volume->backing() / "x", "new");
        struct stat after {};
        ASSERT_EQ(::lstat((m_volume->backing() / "x").c_str(), &after), 0);
        sameNumber = after.st_ino == before.st_ino;
        if (!sameNumber)
            writeFile(m_volume->backing() / ("spare-" + std::to_string(attempt)), "");
    }
    RecordProperty("sameInodeNumber", sameNumber ? "yes" : "no");
    outlastTheCache();

    EXPECT_EQ(readFile(m_dir / "x"), "new");
    struct stat st {};
    ASSERT_EQ(::lstat((m_dir / "x").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    char value[16];
    EXPECT_LT(::getxattr((m_dir / "x").c_str(), "com.apple.note", value, sizeof value), 0);
    EXPECT_EQ(errno, ENODATA);
    pf::FileStatus status;
    ASSERT_EQ(pf::lstat((m_dir / "x").c_str(), &status), 0);
    EXPECT_EQ(status.flags & pf::UF_COMPRESSED, 0u);

    EXPECT_NE(::fstat(old, &st), 0);
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(attribute(old, "com.apple.note"), "errno " + std::to_string(ESTALE));
    ::close(old);
}

// The kernel keeps names of files for long, yet a file removed, renamed or
// replaced by a folder behind the volume's back is seen as it now is by the
// next call through its path once its cached attributes are stale (the call
// meets ESTALE and the kernel looks the path up again).
TEST_F(VolumeIdentity, PathCallsSeeFilesChangedBehindTheVolumesBack) {
    struct Case {
        const char* name;
        void (*change)(const fs::path& backingFile);
        bool exists;  // the name still leads somewhere
        bool isFolder;
    };
    const Case cases[] = {
        {"removed", [](const fs::path& f) { fs::remove(f); }, false, false},
        {"renamed", [](const fs::path& f) { fs::rename(f, f.parent_path() / (f.filename().native() + "-moved")); },
         false, false},
        {"replaced by a folder",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         true, true},
        {"replaced by a file",
         [](const fs::path& f) {
             writeFile(f.parent_path() / "spare", "newer");
             fs::rename(f.parent_path() / "spare", f);
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path name = m_dir / c.name;
        writeFile(name, "content");
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_EQ(readFile(name), "content");
        c.change(m_volume->backing() / c.name);
    }
    outlastTheCache();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path name = m_dir / c.name;
        struct stat st {};
        const int rc = ::lstat(name.c_str(), &st);
        const int statErrno = errno;
        const int openRc = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        const int openErrno = errno;
        if (openRc >= 0)
            ::close(openRc);
        if (!c.exists) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(statErrno, ENOENT);
            EXPECT_EQ(openRc, -1);
            EXPECT_EQ(openErrno, ENOENT);
            continue;
        }
        ASSERT_EQ(rc, 0) << std::strerror(statErrno);
        EXPECT_EQ(S_ISDIR(st.st_mode), c.isFolder);
        EXPECT_GE(openRc, 0) << std::strerror(openErrno);
        if (!c.isFolder) {
            EXPECT_EQ(readFile(name), "newer");
        }
    }
    EXPECT_EQ(readFile(m_dir / "renamed-moved"), "content");
}

// A reader's open reaches the file by its name: one put in its place behind
// the volume's back is read as itself, never under the old file's identity.
TEST_F(VolumeIdentity, AReaderOfANameReplacedBehindTheVolumesBackReadsTheNewFile) {
    const fs::path name = m_dir / "f";
    writeFile(name, "old content");
    ASSERT_EQ(readFile(name), "old content");
    writeFile(m_volume->backing() / "spare", "new");
    fs::rename(m_volume->backing() / "spare", m_volume->backing() / "f");
    // The kernel hands the volume a close (release) after close() has
    // returned: until it arrives, the old file is still open in the volume
    // and a new open is served through that handle. Wait until the volume
    // holds the replaced file no more.
    const std::string replaced = (m_volume->backing() / "f").string() + " (deleted)";
    const fs::path fds = fs::path("/proc") / std::to_string(m_volume->pid()) / "fd";
    const auto holdsReplaced = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(fds, error)) {
            if (fs::read_symlink(entry.path(), error).string() == replaced)
                return true;
        }
        return false;
    };
    for (int i = 0; i < 3000 && holdsReplaced(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(holdsReplaced());
    // No stat first: the kernel still takes the name for the old file.
    EXPECT_EQ(readFile(name), "new");
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
}

// A file read through a name that now leads to a FIFO (made behind the
// volume's back) is never waited for by the volume as a reader of that FIFO:
// the open meets the new file as it is, a FIFO of the kernel's own.
TEST_F(VolumeIdentity, AReaderOfANameThatNowLeadsToAFifoHoldsNoRequest) {
    const fs::path name = m_dir / "f";
    const fs::path backingName = m_volume->backing() / "f";
    writeFile(name, "content");
    ASSERT_EQ(readFile(name), "content");  // the kernel knows the name as a file now
    fs::remove(backingName);
    ASSERT_EQ(::mkfifo(backingName.c_str(), 0644), 0);
    std::atomic<bool> opened{false};
    std::thread reader([&] {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        opened = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A writer of the backing FIFO finds a reader only if the volume opened it.
    const int backingWriter = ::open(backingName.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_LT(backingWriter, 0);
    if (backingWriter >= 0)
        ::close(backingWriter);
    // The reader waits on the kernel's FIFO of the mount: a writer there frees it.
    for (int i = 0; i < 100 && !opened; ++i) {
        const int writer = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A name whose file went behind the volume's back can be made again through
// the volume at once, however long the kernel keeps names: making a name
// asks again, and an open of the stale name meets ESTALE and looks again.
TEST_F(VolumeIdentity, NamesRemovedBehindTheVolumesBackCanBeMadeAgainAtOnce) {
    const char* const names[] = {"exclusive", "opened", "folder", "link", "target"};
    for (const char* name : names) {
        writeFile(m_dir / name, "old");
        struct stat st {};
        ASSERT_EQ(::lstat((m_dir / name).c_str(), &st), 0);
        fs::remove(m_volume->backing() / name);
    }
    int fd = ::open((m_dir / "exclusive").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    fd = ::open((m_dir / "opened").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    EXPECT_EQ(::mkdir((m_dir / "folder").c_str(), 0755), 0) << std::strerror(errno);
    EXPECT_EQ(::symlink("opened", (m_dir / "link").c_str()), 0) << std::strerror(errno);
    writeFile(m_dir / "source", "new");
    EXPECT_EQ(::rename((m_dir / "source").c_str(), (m_dir / "target").c_str()), 0) << std::strerror(errno);

    EXPECT_TRUE(fs::is_regular_file(m_volume->backing() / "exclusive"));
    EXPECT_TRUE(fs::is_regular_file(m_volume->backing() / "opened"));
    EXPECT_TRUE(fs::is_directory(m_volume->backing() / "folder"));
    EXPECT_TRUE(fs::is_symlink(m_volume->backing() / "link"));
    EXPECT_EQ(readFile(m_dir / "target"), "new");
}

// More folders than the volume keeps descriptors for: each stays reachable,
// through its path and through an inode the kernel holds, also after a
// rename, twice over.
TEST(VolumeFolderBudget, MoreFoldersThanDescriptorsStayReachable) {
    TOLVANE_REQUIRE_FUSE();
    LoweredDescriptorLimit limit(128, 512);
    ASSERT_TRUE(limit.lowered());
    const rlim_t hard = limit.hard();
    tolvane::testsupport::MountedVolume volume;
    limit.restore();
    const fs::path root = volume.path();

    // Four times the descriptors the volume has in all, each folder two deep.
    const int folders = 4 * static_cast<int>(hard);
    for (int i = 0; i < folders; ++i) {
        const fs::path folder = root / ("f" + std::to_string(i % 16)) / ("g" + std::to_string(i));
        fs::create_directories(folder);
        writeFile(folder / "file", std::to_string(i));
    }
    // Held by the kernel while the volume's descriptors turn over.
    const int held = ::open((root / "f3" / "g3").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        for (int i = 0; i < folders; ++i) {
            const fs::path folder = root / ("f" + std::to_string(i % 16)) / ("g" + std::to_string(i));
            ASSERT_EQ(readFile(folder / "file"), std::to_string(i)) << folder;
            writeFile(folder / ("pass" + std::to_string(pass)), "p");
        }
        const std::string listing = run("find " + quoted(root) + " -type f | wc -l");
        EXPECT_EQ(std::stoi(listing), folders * (2 + pass));
    }
    fs::rename(root / "f3", root / "renamed");
    const int made = ::openat(held, "through-the-inode", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(made, 0) << std::strerror(errno);
    ::close(made);
    EXPECT_TRUE(fs::exists(volume.backing() / "renamed" / "g3" / "through-the-inode"));
    ::close(held);
}

// The volume's table of files is swept of files that are gone now and then
// (here after about a thousand files made and removed one by one). The
// file being registered at that moment keeps its place: a second name of it
// leads to the same file, whose attributes change for both names at once.
TEST_F(VolumeIdentity, AFileMadeWhileTheTableIsSweptKeepsOneInode) {
    const fs::path folder = m_dir / "churn";
    fs::create_directory(folder);
    const fs::path second = folder / "second";
    for (int i = 0; i < 1500; ++i) {
        const fs::path file = folder / ("f" + std::to_string(i));
        writeFile(file, "x");
        ASSERT_EQ(::link(file.c_str(), second.c_str()), 0) << i;
        char value[8];
        ASSERT_EQ(::getxattr(second.c_str(), "com.apple.note", value, sizeof value), -1) << i;
        ASSERT_EQ(::setxattr(file.c_str(), "com.apple.note", "n", 1, 0), 0) << i;
        ASSERT_EQ(::getxattr(second.c_str(), "com.apple.note", value, sizeof value), 1) << i;
        fs::remove(second);
        fs::remove(file);
    }
}

}  // namespace
