// macOS metadata on a mounted volume, through the platform layer and through
// plain attribute calls: attributes with macOS names, BSD flags, creation
// times, resource forks and clones.

#include "platform/Platform.h"
#include "support/MountedVolumeTest.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <vector>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolume;
using tolvane::testsupport::MountedVolumeTest;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

// The list comes back as names laid end to end, each closed by a NUL, and keeps the order the
// platform layer gave. A failed call returns -1, so the loop never runs and the result is empty,
// just as for a file without attributes. A caller that expects an empty list therefore cannot tell
// the two apart.
std::vector<std::string> names(const fs::path& path, int options = 0) {
    char buffer[65536];
    const ssize_t n = pf::listxattr(path.c_str(), buffer, sizeof buffer, options);
    std::vector<std::string> out;
    for (ssize_t i = 0; i < n;) {
        out.emplace_back(buffer + i);
        // Steps over the name and its NUL: after "empty" the index moves on by 6.
        i += static_cast<ssize_t>(out.back().size()) + 1;
    }
    return out;
}

// Reads through the kernel's plain call, not the platform layer, so it shows what an ordinary
// program gets. A failure comes back as text such as "errno=61", which makes a mismatch readable
// in the test's output and keeps a missing attribute apart from an empty one, which gives "". The
// buffer holds 65536 bytes, the largest value Linux allows.
std::string xattr(const fs::path& path, const char* name) {
    std::string value(65536, '\0');
    const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0)
        return "errno=" + std::to_string(errno);
    value.resize(static_cast<std::size_t>(n));
    return value;
}

// Counts what the store keeps by reading the backing directory, not the mount. An attribute record
// and a resource fork count separately, so a file that has both adds 2. Tests compare with a count
// taken earlier rather than with a fixed number.
std::size_t sidecarCount(const MountedVolume& volume) {
    std::size_t n = 0;
    for (const char* dir : {"meta", "forks"}) {
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(volume.backing() / ".brisma-volume" / dir))
            ++n;
    }
    return n;
}

class VolumeMetadata : public MountedVolumeTest {};

TEST_F(VolumeMetadata, MacNamedAttributesIncludingEmptyAndLargeValues) {
    const fs::path file = m_dir / "f";
    writeFile(file, "content");
    // As long as Linux lets one value be, and exactly the size of the buffer in xattr().
    const std::string large(65536, 'L');
    ASSERT_EQ(::setxattr(file.c_str(), "com.apple.FinderInfo", "abc", 3, 0), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "com.quillhart.tolvane.slimtmp", "\x01", 1, 0), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "empty", "", 0, 0), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "user.large", large.data(), large.size(), 0), 0);
    EXPECT_EQ(xattr(file, "com.apple.FinderInfo"), "abc");
    EXPECT_EQ(xattr(file, "com.quillhart.tolvane.slimtmp"), "\x01");
    EXPECT_EQ(xattr(file, "empty"), "");
    EXPECT_EQ(xattr(file, "user.large"), large);
    EXPECT_EQ(xattr(file, "missing"), "errno=" + std::to_string(ENODATA));
    // The comparison depends on order. The expected order is both the one in which the attributes
    // were set and the alphabetical one.
    EXPECT_EQ(names(file), (std::vector<std::string>{"com.apple.FinderInfo", "com.quillhart.tolvane.slimtmp", "empty",
                                                     "user.large"}));
    // An attribute with an empty value still exists, so creating it again must fail. Replacing one
    // that was never set must fail as well.
    EXPECT_EQ(::setxattr(file.c_str(), "empty", "x", 1, XATTR_CREATE), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(::setxattr(file.c_str(), "absent", "x", 1, XATTR_REPLACE), -1);
    EXPECT_EQ(errno, ENODATA);
    ASSERT_EQ(::removexattr(file.c_str(), "com.quillhart.tolvane.slimtmp"), 0);
    EXPECT_EQ(::removexattr(file.c_str(), "com.quillhart.tolvane.slimtmp"), -1);
    EXPECT_EQ(errno, ENODATA);
    char small[2];
    // The value has 3 bytes and the buffer 2: the call must fail rather than cut the value short.
    // With size 0 it only reports the length, 3.
    EXPECT_EQ(::getxattr(file.c_str(), "com.apple.FinderInfo", small, sizeof small), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(::getxattr(file.c_str(), "com.apple.FinderInfo", nullptr, 0), 3);
}

TEST_F(VolumeMetadata, ChannelNamesAreNeverListedAndForeignNamespacesRefused) {
    const fs::path file = m_dir / "f";
    writeFile(file, "content");
    ASSERT_EQ(pf::chflags(file.c_str(), pf::UF_HIDDEN), 0);
    char buffer[4096];
    const ssize_t n = ::listxattr(file.c_str(), buffer, sizeof buffer);
    // Zero is a successful call with an empty list; an error would give -1. The hidden flag set
    // above must not show up as an attribute either.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(::setxattr(file.c_str(), "trusted.x", "1", 1, 0), -1);
    EXPECT_EQ(::setxattr(file.c_str(), "security.x", "1", 1, 0), -1);
}

TEST_F(VolumeMetadata, MetadataFollowsRenamesAndHardLinksAndSurvivesRestart) {
    writeFile(m_dir / "a", "x");
    ASSERT_EQ(::setxattr((m_dir / "a").c_str(), "com.apple.metadata:kMDItemWhereFroms", "w", 1, 0), 0);
    ASSERT_EQ(pf::chflags((m_dir / "a").c_str(), pf::UF_HIDDEN | pf::UF_NODUMP), 0);
    // The odd 42 ns shows whether the part below a second is kept too.
    const timespec birth{123456789, 42};
    ASSERT_EQ(pf::setCreationTime((m_dir / "a").c_str(), birth, true), 0);
    fs::create_directory(m_dir / "d");
    fs::rename(m_dir / "a", m_dir / "d" / "b");
    fs::create_hard_link(m_dir / "d" / "b", m_dir / "c");
    // Whatever the volume held only in memory ends here, so the values read below must come from
    // what it stored. The rename and the new link come first, so that they have to survive as
    // well.
    m_volume->restart();
    // Both names lead to one inode, so both must show the same metadata.
    for (const fs::path& path : {m_dir / "d" / "b", m_dir / "c"}) {
        EXPECT_EQ(xattr(path, "com.apple.metadata:kMDItemWhereFroms"), "w") << path;
        pf::FileStatus st;
        ASSERT_EQ(pf::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.flags, pf::UF_HIDDEN | pf::UF_NODUMP);
        EXPECT_EQ(st.birthtime.tv_sec, 123456789);
        EXPECT_EQ(st.birthtime.tv_nsec, 42);
    }
}

TEST_F(VolumeMetadata, MetadataGoesWithTheLastLinkAndNeverAttachesToAnotherFile) {
    const std::size_t before = sidecarCount(*m_volume);
    writeFile(m_dir / "a", "x");
    ASSERT_EQ(::setxattr((m_dir / "a").c_str(), "com.apple.x", "1", 1, 0), 0);
    ASSERT_EQ(pf::setxattr((m_dir / "a").c_str(), pf::kResourceForkXattr, "fork", 4, 0, 0), 0);
    fs::create_hard_link(m_dir / "a", m_dir / "b");
    fs::remove(m_dir / "a");
    EXPECT_EQ(xattr(m_dir / "b", "com.apple.x"), "1");
    writeFile(m_dir / "c", "y");
    fs::rename(m_dir / "c", m_dir / "b");  // replaces the last link
    // The file moved here never had metadata, and what belonged to the replaced one must not pass
    // to it by name. The count below shows that the replaced file's record and fork are gone from
    // the store too.
    EXPECT_EQ(names(m_dir / "b"), std::vector<std::string>{});
    EXPECT_EQ(sidecarCount(*m_volume), before);

    // A copy of a backing file made behind the volume's back carries the
    // same id, but the record names the original's inode.
    writeFile(m_dir / "orig", "z");
    // Gives the file metadata, and with it the id that the copy below takes along as an attribute
    // of the backing file.
    ASSERT_EQ(::setxattr((m_dir / "orig").c_str(), "com.apple.x", "2", 1, 0), 0);
    ASSERT_EQ(std::system(("cp --preserve=xattr " + quoted(m_volume->backing() / "orig") + " " +
                           quoted(m_volume->backing() / "copy"))
                              .c_str()),
              0);
    EXPECT_EQ(names(m_dir / "copy"), std::vector<std::string>{});
    EXPECT_EQ(xattr(m_dir / "orig", "com.apple.x"), "2");
    // Writing to the copy is the harder case: if it still used the id it was copied with,
    // "com.apple.y" would land in the original's record and show in its listing.
    ASSERT_EQ(::setxattr((m_dir / "copy").c_str(), "com.apple.y", "3", 1, 0), 0);
    EXPECT_EQ(names(m_dir / "orig"), std::vector<std::string>{"com.apple.x"});

    // A file removed behind the volume's back, its inode number reused.
    fs::remove(m_volume->backing() / "orig");
    // Whether the inode number really is reused is up to the backing filesystem. The new file must
    // start without attributes either way.
    writeFile(m_dir / "new", "n");
    EXPECT_EQ(names(m_dir / "new"), std::vector<std::string>{});
}

TEST_F(VolumeMetadata, FlagsAndTheSuperUserRule) {
    const fs::path file = m_dir / "f";
    writeFile(file, "x");
    pf::FileStatus st;
    ASSERT_EQ(pf::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.flags, 0u);
    EXPECT_NE(st.birthtime.tv_sec, 0);
    ASSERT_EQ(pf::chflags(file.c_str(), pf::UF_HIDDEN | pf::UF_IMMUTABLE), 0);
    ASSERT_EQ(pf::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.flags, pf::UF_HIDDEN | pf::UF_IMMUTABLE);
    // The checks above hold for any user. Those below change owners and switch user ids, which
    // only root may do.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to compare with another user";
    // Sets the whole set of flags, not one more: the two user flags from above are cleared by it.
    ASSERT_EQ(pf::chflags(file.c_str(), pf::SF_ARCHIVED), 0);
    ASSERT_EQ(::chown(file.c_str(), 4321, 4321), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);  // the owner needs no write access
    // The child reports through its exit code, since a failed assertion there would not reach the
    // parent's results. Each check has a code of its own, so the number names the one that failed.
    // Leaving with _exit skips the destructors and exit handlers inherited from the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user id is no longer root's, changing the group would be
        // refused.
        if (::setgid(4321) != 0 || ::setuid(4321) != 0)
            ::_exit(10);
        // The owner may change user flags, never super-user ones.
        if (pf::chflags(file.c_str(), pf::SF_ARCHIVED | pf::UF_HIDDEN) != 0)
            ::_exit(11);
        if (pf::setCreationTime(file.c_str(), timespec{77, 0}, true) != 0)
            ::_exit(14);
        // Leaving SF_ARCHIVED out of the set would clear it, and clearing a super-user flag is
        // refused just as setting one is.
        if (pf::chflags(file.c_str(), pf::UF_HIDDEN) != -1 || errno != EPERM)
            ::_exit(12);
        // Keeps the flag already there but adds another super-user flag, which must be refused.
        if (pf::chflags(file.c_str(), pf::SF_ARCHIVED | pf::SF_IMMUTABLE) != -1 || errno != EPERM)
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(pf::lstat(file.c_str(), &st), 0);
    // This is the set from the child's first, permitted call: the two refused ones must have
    // changed nothing.
    EXPECT_EQ(st.flags, pf::SF_ARCHIVED | pf::UF_HIDDEN);
    EXPECT_EQ(st.birthtime.tv_sec, 77);
    // Nobody but the owner and root changes flags or creation times.
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    // Everyone may now write the file, so a refusal below can come only from the ownership rule,
    // not from missing write access.
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        if (::setgid(4321) != 0 || ::setuid(4321) != 0)
            ::_exit(10);
        if (pf::chflags(file.c_str(), 0) != -1 || errno != EPERM)
            ::_exit(1);
        ::_exit(pf::setCreationTime(file.c_str(), timespec{1, 0}, true) == -1 && errno == EPERM ? 0 : 2);
    }
    ::waitpid(other, &status, 0);
    // Exit code 1 stands for the flags, 2 for the creation time.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(VolumeMetadata, ResourceForksOfAnyLength) {
    const fs::path file = m_dir / "f";
    writeFile(file, "x");
    EXPECT_EQ(pf::getxattr(file.c_str(), pf::kResourceForkXattr, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(errno, pf::kENOATTR);
    // 3 MiB, far above the 64 KiB that Linux allows for one attribute value.
    const std::string fork = patternText(3u << 20, 7);
    ASSERT_EQ(pf::setxattr(file.c_str(), pf::kResourceForkXattr, fork.data(), fork.size(), 0, 0), 0);
    EXPECT_EQ(pf::getxattr(file.c_str(), pf::kResourceForkXattr, nullptr, 0, 0, 0), static_cast<ssize_t>(fork.size()));
    std::string back(fork.size(), '\0');
    ASSERT_EQ(pf::getxattr(file.c_str(), pf::kResourceForkXattr, back.data(), back.size(), 0, 0),
              static_cast<ssize_t>(fork.size()));
    EXPECT_TRUE(back == fork);
    char middle[10];
    // The argument after the size is the position in the fork where reading starts.
    ASSERT_EQ(pf::getxattr(file.c_str(), pf::kResourceForkXattr, middle, sizeof middle, 1000000, 0), 10);
    EXPECT_EQ(std::string(middle, 10), fork.substr(1000000, 10));
    // Written at an offset as a stream, the way the engine streams chunks.
    const int fd = pf::openResourceForkPath(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // The end is written before the beginning, so the fork must accept chunks out of order and
    // leave a gap between them.
    ASSERT_EQ(::pwrite(fd, "tail", 4, 200000), 4);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ::close(fd);
    // 200000 + 4 bytes. Had O_TRUNC not emptied the 3 MiB fork first, the length would still be
    // 3145728.
    EXPECT_EQ(pf::getxattr(file.c_str(), pf::kResourceForkXattr, nullptr, 0, 0, 0), 200004);
    const int in = pf::openResourceForkPath(file.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    char bytes[4];
    ASSERT_EQ(::pread(in, bytes, 4, 200000), 4);
    EXPECT_EQ(std::string(bytes, 4), "tail");
    ::close(in);
    // A small fork goes through the kernel's attribute calls as well.
    ASSERT_EQ(pf::setxattr(file.c_str(), pf::kResourceForkXattr, "small", 5, 0, 0), 0);
    EXPECT_EQ(xattr(file, pf::kResourceForkXattr), "small");
    EXPECT_EQ(names(file), std::vector<std::string>{pf::kResourceForkXattr});
    ASSERT_EQ(pf::removexattr(file.c_str(), pf::kResourceForkXattr, 0), 0);
    EXPECT_EQ(names(file), std::vector<std::string>{});
}

TEST_F(VolumeMetadata, ForkTokensAreSingleUseAndNotGuessable) {
    const fs::path file = m_dir / "f";
    writeFile(file, "x");
    // Room for the 32 characters of a token and a NUL, since it is appended to a file name as a C
    // string below.
    char token[33] = {};
    ASSERT_EQ(pf::setxattr(file.c_str(), pf::kResourceForkXattr, "f", 1, 0, 0), 0);
    ASSERT_EQ(::getxattr(file.c_str(), "com.quillhart.tolvane.volume.fork-read", token, 32), 32);
    const fs::path entry = m_dir / (std::string(".brisma-volume-token.") + token);
    const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The first open used the token up, so the same name must not open again.
    EXPECT_EQ(::open(entry.c_str(), O_RDONLY | O_CLOEXEC), -1);
    // A read token never opens for writing.
    ASSERT_EQ(::getxattr(file.c_str(), "com.quillhart.tolvane.volume.fork-read", token, 32), 32);
    // This needs the fresh token fetched above: with the spent one the open would fail anyway and
    // prove nothing about writing.
    EXPECT_EQ(::open((m_dir / (std::string(".brisma-volume-token.") + token)).c_str(), O_WRONLY | O_CLOEXEC), -1);
    EXPECT_EQ(::setxattr(file.c_str(), "com.quillhart.tolvane.volume.fork-write", "short", 5, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(VolumeMetadata, ClonesShareContentUntilWritten) {
    const fs::path source = m_dir / "source";
    writeFile(source, patternText(100000));
    ASSERT_EQ(::setxattr(source.c_str(), "com.apple.x", "1", 1, 0), 0);
    std::uint32_t count = 0;
    bool supported = false;
    ASSERT_EQ(pf::cloneReferenceCount(source.c_str(), &count, &supported), 0);
    EXPECT_TRUE(supported);
    // A file counts itself, so one without clones has 1.
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(pf::clonefile(source.c_str(), (m_dir / "clone").c_str()), 0) << std::strerror(errno);
    // An existing target is refused, not replaced. The count of 2 below also shows that the failed
    // attempt added nothing.
    EXPECT_EQ(pf::clonefile(source.c_str(), (m_dir / "clone").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(m_dir / "clone"), readFile(source));
    EXPECT_EQ(xattr(m_dir / "clone", "com.apple.x"), "1");
    for (const fs::path& path : {source, m_dir / "clone"}) {
        ASSERT_EQ(pf::cloneReferenceCount(path.c_str(), &count, &supported), 0);
        EXPECT_EQ(count, 2u) << path;
    }
    ASSERT_EQ(pf::clonefile(source.c_str(), (m_dir / "third").c_str()), 0);
    ASSERT_EQ(pf::cloneReferenceCount(source.c_str(), &count, &supported), 0);
    EXPECT_EQ(count, 3u);
    writeFile(m_dir / "third", "changed");  // writing leaves the group
    fs::remove(m_dir / "clone");
    ASSERT_EQ(pf::cloneReferenceCount(source.c_str(), &count, &supported), 0);
    // Of the group of 3, one left by being written and one was removed, so the source is alone
    // again.
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(pf::cloneReferenceCount((m_dir / "third").c_str(), &count, &supported), 0);
    EXPECT_EQ(count, 1u);
}

// The kernel caches attributes for a while: a change the volume makes to a
// file while serving a request about another one (here the clone's source
// gets its id) must not leave it a stale ctime, or an identity check that
// compares two stats would see the file change under it.
TEST_F(VolumeMetadata, AttributesStayFreshWhenTheVolumeTouchesAnotherFile) {
    const fs::path source = m_dir / "source";
    writeFile(source, "content");
    struct stat before {
    }, after{}, backing{};
    // Brings the source's attributes into the kernel's cache before the clone is made. Without
    // this call nothing stale could be found afterwards.
    ASSERT_EQ(::stat(source.c_str(), &before), 0);
    ASSERT_EQ(pf::clonefile(source.c_str(), (m_dir / "clone").c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::stat(source.c_str(), &after), 0);
    // The backing file's own status, read past the mount, is the truth to compare with.
    ASSERT_EQ(::stat((m_volume->backing() / "source").c_str(), &backing), 0);
    EXPECT_EQ(after.st_ctim.tv_sec, backing.st_ctim.tv_sec);
    // The change can fall within the same second, so comparing seconds alone could miss a stale
    // time.
    EXPECT_EQ(after.st_ctim.tv_nsec, backing.st_ctim.tv_nsec);
}

TEST_F(VolumeMetadata, SupportsTransparentCompression) {
    EXPECT_TRUE(pf::supportsTransparentCompression(m_dir.c_str()));
    writeFile(m_dir / "f", "x");
    EXPECT_TRUE(pf::supportsTransparentCompression((m_dir / "f").c_str()));
    // The support comes from the volume: the same directory reached without it has none.
    EXPECT_FALSE(pf::supportsTransparentCompression(m_volume->backing().c_str()));
}

}  // namespace

// An unlink takes the last link's record and fork with it, whether the
// volume knows the file (its metadata already read) or meets it for the first
// time after a restart.
TEST_F(VolumeMetadata, UnlinkTakesTheRecordWithItKnownOrNot) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "known");
        const std::size_t before = sidecarCount(*m_volume);
        writeFile(m_dir / "a", "x");
        ASSERT_EQ(::setxattr((m_dir / "a").c_str(), "com.apple.x", "1", 1, 0), 0);
        ASSERT_EQ(pf::setxattr((m_dir / "a").c_str(), pf::kResourceForkXattr, "fork", 4, 0, 0), 0);
        // One record in "meta" and one fork in "forks".
        EXPECT_EQ(sidecarCount(*m_volume), before + 2);
        if (restart)
            m_volume->restart();
        ASSERT_EQ(::unlink((m_dir / "a").c_str()), 0);
        EXPECT_EQ(sidecarCount(*m_volume), before);
        // A file made again under the name starts without metadata.
        writeFile(m_dir / "a", "y");
        EXPECT_EQ(names(m_dir / "a"), std::vector<std::string>{});
        // Frees the name for the second round, which takes its own starting count.
        ASSERT_EQ(::unlink((m_dir / "a").c_str()), 0);
    }
}
