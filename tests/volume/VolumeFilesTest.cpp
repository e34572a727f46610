// A mounted volume behaves as a plain directory tree for ordinary Linux calls.

#include "support/MountedVolumeTest.h"
#include "volume/VolumeTestUtil.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolumeTest;
namespace fs = std::filesystem;

// Drives a mounted volume with plain system calls and checks the answers against what Linux gives
// for an ordinary directory. The tests write through the mount at m_dir and, where it matters,
// look at or change the same files in the directory behind it, m_volume->backing(). The first
// group covers names, metadata, locks, ACLs, hidden names and ownership; the VolumeCache group
// covers data already read once. Both fixtures add nothing to their base and only group the tests.
class VolumeFiles : public MountedVolumeTest {};

TEST_F(VolumeFiles, ShowsAsFuseBrismaWithTheBackingDirectoryAsSource) {
    const std::string mountinfo = readFile("/proc/self/mountinfo");
    // The spaces on both sides match a whole field, so a longer path that merely starts with m_dir
    // is not taken for this mount.
    const std::string expected = " " + m_dir.string() + " ";
    const auto line = mountinfo.find(expected);
    ASSERT_NE(line, std::string::npos);
    // Cut to the end of this mount's line, so the type and source found below cannot come from
    // another mount. They are searched for because a varying number of optional fields stands
    // before the " - ".
    const std::string rest = mountinfo.substr(line, mountinfo.find('\n', line) - line);
    EXPECT_NE(rest.find(" - fuse.brisma " + m_volume->backing().string() + " "), std::string::npos) << rest;
}

TEST_F(VolumeFiles, FilesDirectoriesLinksAndRenames) {
    writeFile(m_dir / "a.txt", "first");
    fs::create_directories(m_dir / "sub" / "deeper");
    fs::create_symlink("a.txt", m_dir / "link");
    fs::create_hard_link(m_dir / "a.txt", m_dir / "sub" / "hard");
    EXPECT_EQ(readFile(m_dir / "link"), "first");
    EXPECT_EQ(fs::read_symlink(m_dir / "link"), "a.txt");
    EXPECT_EQ(fs::hard_link_count(m_dir / "a.txt"), 2u);
    EXPECT_EQ(readFile(m_dir / "sub" / "hard"), "first");

    writeFile(m_dir / "b.txt", "second");
    fs::rename(m_dir / "b.txt", m_dir / "a.txt");  // over an existing file
    EXPECT_EQ(readFile(m_dir / "a.txt"), "second");
    // The rename replaced only the name a.txt; the old inode lives on under its second name.
    EXPECT_EQ(readFile(m_dir / "sub" / "hard"), "first");
    EXPECT_FALSE(fs::exists(m_dir / "b.txt"));

    // Swaps the two names in one step: a.txt held "second" and sub/hard "first", so a.txt reads
    // "first" afterwards.
    EXPECT_EQ(::renameat2(AT_FDCWD, (m_dir / "a.txt").c_str(), AT_FDCWD, (m_dir / "sub/hard").c_str(), RENAME_EXCHANGE),
              0);
    EXPECT_EQ(readFile(m_dir / "a.txt"), "first");
    fs::remove(m_dir / "a.txt");
    fs::remove_all(m_dir / "sub");
    EXPECT_EQ(readFile(m_volume->backing() / "link"), "");  // dangling now
    // is_symlink looks at the link itself, so it holds although the target is gone.
    EXPECT_TRUE(fs::is_symlink(m_volume->backing() / "link"));
    EXPECT_FALSE(fs::exists(m_volume->backing() / "sub"));
}

TEST_F(VolumeFiles, ModeOwnerTimesAndTruncate) {
    const fs::path file = m_dir / "f";
    writeFile(file, "0123456789");
    ASSERT_EQ(::truncate(file.c_str(), 4), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(::chown(file.c_str(), 1234, 5678), 0);
    // Access time first, then modification time. They are set after the truncate, which would
    // itself move the modification time, and use all nine nanosecond digits so that any rounding
    // shows.
    const timespec times[2] = {{1000000000, 123456789}, {1500000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    // Read last, since reading may update the access time checked above.
    EXPECT_EQ(readFile(file), "0123");
}

TEST_F(VolumeFiles, SparseFilesStaySparse) {
    const fs::path file = m_dir / "sparse";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // One byte at offset 67108864 leaves a 64 MiB hole before it and makes the size 67108865.
    ASSERT_EQ(::pwrite(fd, "x", 1, 64 << 20), 1);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (64 << 20) + 1);
    // st_blocks counts units of 512 bytes, so the limit is 512 KiB, far below the apparent size.
    EXPECT_LT(st.st_blocks, 1024);
}

TEST_F(VolumeFiles, ExclusiveNoFollowCreation) {
    const fs::path file = m_dir / "work";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    fs::create_symlink("work", m_dir / "ln");
    // O_NOFOLLOW refuses a symlink as the last path component, even though its target exists.
    EXPECT_EQ(::open((m_dir / "ln").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ELOOP);
}

TEST_F(VolumeFiles, FlockExcludesAcrossDescriptors) {
    writeFile(m_dir / "locked", "x");
    const int a = ::open((m_dir / "locked").c_str(), O_RDONLY | O_CLOEXEC);
    // flock locks belong to the open file, not the process, so two separate opens conflict within
    // one process.
    const int b = ::open((m_dir / "locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(a, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(::flock(b, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(::flock(b, LOCK_SH | LOCK_NB), -1);
    ::close(a);
    // Closing the only descriptor of the first open dropped its lock.
    EXPECT_EQ(::flock(b, LOCK_EX | LOCK_NB), 0);
    ::close(b);
}

TEST_F(VolumeFiles, StatfsReportsTheBackingFileSystem) {
    struct statvfs mounted {
    }, backing{};
    ASSERT_EQ(::statvfs(m_dir.c_str(), &mounted), 0);
    ASSERT_EQ(::statvfs(m_volume->backing().c_str(), &backing), 0);
    // Block counts are in units of f_frsize, so the products compare bytes. The total is used
    // because free space can change between the two calls.
    EXPECT_EQ(mounted.f_blocks * mounted.f_frsize, backing.f_blocks * backing.f_frsize);
}

TEST_F(VolumeFiles, PosixAccessAcls) {
    writeFile(m_dir / "acl", "x");
    // An entry for a named user requires a mask entry; without m:: the ACL would be invalid.
    acl_t acl = ::acl_from_text("u::rw-,u:4242:r--,g::r--,m::r--,o::---");
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(::acl_set_file((m_dir / "acl").c_str(), ACL_TYPE_ACCESS, acl), 0) << std::strerror(errno);
    ::acl_free(acl);
    acl_t back = ::acl_get_file((m_dir / "acl").c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(back, nullptr);
    char* text = ::acl_to_any_text(back, nullptr, ',', 0);
    // The text form spells the tag out, so u:4242 returns as user:4242. The number stays only
    // where no account has that id.
    EXPECT_NE(std::string(text).find("user:4242:r--"), std::string::npos) << text;
    ::acl_free(text);
    ::acl_free(back);
}

TEST_F(VolumeFiles, PrivateFolderIsNeitherListedNorReachable) {
    writeFile(m_dir / "visible", "x");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir))
        names.push_back(entry.path().filename());
    // Requires a root that was empty when the test began.
    EXPECT_EQ(names, std::vector<std::string>{"visible"});
    struct stat st {};
    EXPECT_EQ(::stat((m_dir / ".brisma-volume").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(::stat((m_dir / ".brisma-volume/meta").c_str(), &st), -1);
    // Lookups report the name as absent, yet creating it is refused.
    EXPECT_EQ(::mkdir((m_dir / ".brisma-volume").c_str(), 0700), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(::open((m_dir / ".brisma-volume-token.0123456789abcdef0123456789abcdef").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    // Below the root the name is an ordinary one.
    fs::create_directory(m_dir / "sub");
    writeFile(m_dir / "sub" / ".brisma-volume", "fine");
    EXPECT_EQ(readFile(m_dir / "sub" / ".brisma-volume"), "fine");
}

TEST_F(VolumeFiles, CallersOwnWhatTheyCreate) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    fs::create_directory(m_dir / "shared");
    ::chmod((m_dir / "shared").c_str(), 0777);
    // Changing user cannot be undone, so it happens in a child, which leaves through _exit and
    // never runs the test's teardown.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (::setgid(4321) != 0 || ::setuid(4321) != 0)
            ::_exit(2);
        ::umask(022);
        const int fd = ::open((m_dir / "shared" / "mine").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / "shared" / "mine").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
    // The child asked for 0666 under umask 022, which leaves 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

class VolumeCache : public MountedVolumeTest {};

TEST_F(VolumeCache, ChangesBehindTheVolumesBackAreSeenAtTheNextOpen) {
    const fs::path file = m_dir / "f";
    writeFile(file, "through the volume");
    EXPECT_EQ(readFile(file), "through the volume");
    // 23 bytes against the earlier 18, so a stale cached size would cut the text short.
    writeFile(m_volume->backing() / "f", "behind its back, longer");
    EXPECT_EQ(readFile(file), "behind its back, longer");
}

TEST_F(VolumeCache, ReadersSeeWhatWriteOnlyDescriptorsWrite) {
    const fs::path file = m_dir / "f";
    writeFile(file, std::string(100000, 'a'));
    const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string buffer(100000, '\0');
    ASSERT_EQ(::pread(reader, buffer.data(), buffer.size(), 0), 100000);  // now cached
    const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::pwrite(writer, "XYZ", 3, 50000), 3);
    char back[3];
    ASSERT_EQ(::pread(reader, back, 3, 50000), 3);
    EXPECT_EQ(std::string(back, 3), "XYZ");
    // Starts exactly at the old end, so the reader's descriptor must also learn the new size,
    // 100004.
    ASSERT_EQ(::pwrite(writer, "tail", 4, 100000), 4);
    struct stat st {};
    ASSERT_EQ(::fstat(reader, &st), 0);
    EXPECT_EQ(st.st_size, 100004);
    ::close(writer);
    ::close(reader);
    // Takes one byte on each side of the write at 50000 to show that its neighbours are untouched.
    EXPECT_EQ(readFile(file).substr(49999, 5), "aXYZa");
}

}  // namespace
