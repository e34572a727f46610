// A work file's metadata in one request: times, permission bits, flags,
// creation time and the compression attribute arrive together, the answer
// is the file's new status, and all of it stays after the writer closes; a
// bad request changes none of them; only the owner or the super-user may
// send one, and super-user flags and foreign set-group-ID bits follow the
// rules of chflags(2) and chmod(2).

#include "platform/Platform.h"
#include "platform/VolumeProtocol.h"
#include "support/MountedVolumeTest.h"
#include "volume/VolumeTestUtil.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolumeTest;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;
namespace protocol = tolvane::platform::protocol;

// Exercises the volume's metadata request for work files from three sides: a complete request,
// requests with one thing wrong, and requests from users other than root. The tests make a file,
// usually with makeWorkFile, send the request on its open descriptor, then read the result back by
// path through pf::lstat and decmpfsOf. The first and last tests call pf::setWorkFileMetadata,
// while the bad requests go through the raw ioctl. The mount folder and the volume come from the
// base fixture.
class VolumeWorkMetadata : public MountedVolumeTest {
protected:
    // A new marked work file `name` in the mount (or in `folder`), open for
    // writing: this process is its run.
    int makeWorkFile(const std::string& name, const fs::path& folder = {}) {
        const int dir = ::open((folder.empty() ? m_dir : folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(dir, 0);
        EXPECT_EQ(pf::createMarkedWorkFile(dir, name.c_str()), 0) << std::strerror(errno);
        // Opened for writing because the request is refused with EBADF on a read-only descriptor,
        // as a case below checks.
        const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CLOEXEC);
        ::close(dir);
        // EXPECT is used because ASSERT cannot return from a function with a result, so callers
        // must test for a negative descriptor themselves.
        EXPECT_GE(fd, 0) << std::strerror(errno);
        return fd;
    }

    // The three times differ in seconds and in nanoseconds, so swapped fields or times rounded to
    // microseconds (123'456'789 becoming 123'456'000) fail the comparison.
    static pf::WorkFileMetadata sample() {
        pf::WorkFileMetadata metadata;
        metadata.atime = {1'600'000'000, 123'456'789};
        metadata.mtime = {1'500'000'000, 987'654'321};
        metadata.birthtime = {1'400'000'000, 5};
        metadata.mode = 0644;
        metadata.flags = pf::UF_HIDDEN | pf::UF_COMPRESSED;
        return metadata;
    }

    static bool sameTime(const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }

    // A negative result and an empty value both come back as an empty string. The longest value
    // written here is 59 bytes, well within the buffer.
    static std::string decmpfsOf(const fs::path& file) {
        char value[256] = {};
        const ssize_t n = pf::getxattr(file.c_str(), pf::kDecmpfsXattr, value, sizeof value, 0,
                                       pf::XATTR_SHOWCOMPRESSION | pf::XATTR_NOFOLLOW);
        return n >= 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
    }

    // Runs `body` as user and group 4321 (with no other group) and returns
    // its exit code.
    static int asOtherUser(const std::function<int()>& body) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Groups go first and the user last, since a process that has given up root may no
            // longer change its groups. Exit code 100 keeps a failure here apart from the small
            // codes of the bodies.
            if (::setgroups(0, nullptr) != 0 || ::setgid(4321) != 0 || ::setuid(4321) != 0)
                ::_exit(100);
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal gives -1, which no caller takes for success. Results travel
        // as exit codes because a failed EXPECT in the child would not be recorded in this
        // process.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(VolumeWorkMetadata, EveryFieldArrivesAndStaysAfterTheWriterCloses) {
    const std::string content = "the content as the compressed form holds it";
    // A 16-byte header followed by the 43 bytes of content. The test never writes to the file
    // itself, so the size and text that check() expects can only come from this attribute.
    const std::string decmpfs = decmpfsHeader(kUncompressedAttr, content.size()) + content;
    const fs::path file = m_dir / "f.slimtmp";
    const int fd = makeWorkFile("f.slimtmp");
    ASSERT_GE(fd, 0);
    const pf::WorkFileMetadata wanted = sample();
    struct stat answered {};
    ASSERT_EQ(pf::setWorkFileMetadata(fd, wanted, decmpfs.data(), decmpfs.size(), &answered), 0)
        << std::strerror(errno);
    // The answer is what a status read gets afterwards.
    struct stat read {};
    ASSERT_EQ(::fstat(fd, &read), 0);
    EXPECT_EQ(answered.st_size, read.st_size);
    EXPECT_EQ(answered.st_blocks, read.st_blocks);
    EXPECT_TRUE(sameTime(answered.st_atim, read.st_atim));
    EXPECT_TRUE(sameTime(answered.st_mtim, read.st_mtim));

    // Runs once with the writer still open and once after the restart. The first pass reads the
    // content, so the second also shows that the access time outlasts that read.
    const auto check = [&] {
        pf::FileStatus status;
        ASSERT_EQ(pf::lstat(file.c_str(), &status), 0);
        EXPECT_EQ(status.mode & 07777, wanted.mode);
        EXPECT_TRUE(sameTime(status.atime, wanted.atime));
        EXPECT_TRUE(sameTime(status.mtime, wanted.mtime));
        EXPECT_TRUE(sameTime(status.birthtime, wanted.birthtime));
        EXPECT_EQ(status.flags, wanted.flags);
        EXPECT_EQ(status.size, static_cast<off_t>(content.size()));
        EXPECT_EQ(decmpfsOf(file), decmpfs);
        EXPECT_EQ(readFile(file), content);
    };
    check();
    ASSERT_EQ(::close(fd), 0);
    m_volume->restart();
    check();
}

TEST_F(VolumeWorkMetadata, ABadRequestChangesNothing) {
    // Each case either spoils one field of an otherwise valid request or leaves the request whole
    // and changes the file or the descriptor.
    struct Case {
        const char* name;
        std::function<void(protocol::WorkMetadataRequest&)> spoil;
        int error = EINVAL;
        bool unmarked = false;
        bool readOnly = false;
    };
    const Case cases[] = {
        {"access time past a second", [](auto& r) { r.atime.nsec = 1'000'000'000; }},
        {"negative modification nanoseconds", [](auto& r) { r.mtime.nsec = -1; }},
        {"creation time past a second", [](auto& r) { r.birthtime.nsec = 2'000'000'000; }},
        {"a file type in the mode", [](auto& r) { r.mode = S_IFREG | 0644; }},
        {"a form longer than its buffer", [](auto& r) { r.decmpfsSize = sizeof r.decmpfs + 1; }},
        {"reserved bits", [](auto& r) { r.reserved = 1; }},
        {"a file without the marker", [](auto&) {}, EINVAL, true},
        {"a descriptor open for reading", [](auto&) {}, EBADF, false, true},
    };
    const std::string form = decmpfsHeader(kUncompressedAttr, 1) + "x";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index comes from the element's address, so `c` must stay a reference into the array.
        // It gives each case its own file, bad-0 to bad-7.
        const std::string name = std::string("bad-") + std::to_string(&c - cases) + ".slimtmp";
        const fs::path file = m_dir / name;
        int fd = c.unmarked ? ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : makeWorkFile(name);
        ASSERT_GE(fd, 0);
        if (c.readOnly) {
            ::close(fd);
            fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
        }
        // Taken after any reopening and just before the request, so a difference later on is due
        // to the request alone.
        pf::FileStatus before;
        ASSERT_EQ(pf::lstat(file.c_str(), &before), 0);

        protocol::WorkMetadataRequest request;
        request.atime = {1'600'000'000, 1};
        request.mtime = {1'500'000'000, 2};
        request.birthtime = {1'400'000'000, 3};
        request.mode = 0444;
        request.flags = pf::UF_HIDDEN | pf::UF_COMPRESSED;
        request.decmpfsSize = static_cast<std::uint32_t>(form.size());
        std::memcpy(request.decmpfs, form.data(), form.size());
        // Runs last, so none of the valid values above overwrites the spoiled one.
        c.spoil(request);
        EXPECT_EQ(::ioctl(fd, protocol::kWorkMetadataIoctl, &request), -1);
        EXPECT_EQ(errno, c.error);

        pf::FileStatus after;
        ASSERT_EQ(pf::lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_TRUE(sameTime(after.atime, before.atime));
        EXPECT_TRUE(sameTime(after.mtime, before.mtime));
        EXPECT_TRUE(sameTime(after.birthtime, before.birthtime));
        // Compared with zero because a new file has no flags, while the request asked for two.
        EXPECT_EQ(after.flags, 0u);
        EXPECT_EQ(decmpfsOf(file), "");
        ::close(fd);
    }
    // Nor does one sent to a folder.
    const int folder = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    protocol::WorkMetadataRequest request;
    EXPECT_EQ(::ioctl(folder, protocol::kWorkMetadataIoctl, &request), -1);
    // The descriptor is read-only, yet the expected error is EINVAL and not the EBADF of a
    // read-only file.
    EXPECT_EQ(errno, EINVAL);
    ::close(folder);
}

TEST_F(VolumeWorkMetadata, TheOwnerSendsItUnderTheRulesOfChflagsAndChmod) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    // The owner's file, in a group the owner is not in (the folder's), made
    // by the owner's run.
    const fs::path folder = m_dir / "shared";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 0, 5555), 0);
    // A separate chmod, because the umask would trim the mode given to mkdir. The set-group-ID bit
    // hands group 5555 down to new files, and write permission for all lets user 4321 create one.
    ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
    const fs::path file = folder / "owned.slimtmp";
    // The file is made inside the child so that user 4321 owns it. The exit code tells which step
    // failed.
    const int ownerCode = asOtherUser([&] {
        const int fd = makeWorkFile("owned.slimtmp", folder);
        if (fd < 0)
            return 1;
        pf::WorkFileMetadata metadata = sample();
        metadata.flags = pf::SF_ARCHIVED | pf::UF_HIDDEN;
        if (pf::setWorkFileMetadata(fd, metadata) != -1 || errno != EPERM)
            return 2;
        metadata.flags = pf::UF_HIDDEN;
        // The request succeeds although 02000 is not granted: 02755 arrives as 0755, as chmod(2)
        // does for a caller outside the file's group.
        metadata.mode = 02755;
        if (pf::setWorkFileMetadata(fd, metadata) != 0)
            return 3;
        return 0;
    });
    EXPECT_EQ(ownerCode, 0);
    pf::FileStatus status;
    ASSERT_EQ(pf::lstat(file.c_str(), &status), 0);
    EXPECT_EQ(status.mode & 07777, 0755u);  // the set-group-ID bit of a foreign group is dropped
    EXPECT_EQ(status.flags, pf::UF_HIDDEN);
    EXPECT_TRUE(sameTime(status.mtime, sample().mtime));

    // Somebody else's file, writable to all, stays as it is.
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    // Open to all, so that the open below succeeds and the EPERM comes from the request itself.
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    const int otherCode = asOtherUser([&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return 1;
        pf::WorkFileMetadata metadata = sample();
        // Differs from the UF_HIDDEN already set, as 0644 does from 0666, so a request that took
        // effect would show in the checks below.
        metadata.flags = 0;
        return pf::setWorkFileMetadata(fd, metadata) == -1 && errno == EPERM ? 0 : 2;
    });
    EXPECT_EQ(otherCode, 0);
    ASSERT_EQ(pf::lstat(file.c_str(), &status), 0);
    EXPECT_EQ(status.mode & 07777, 0666u);
    EXPECT_EQ(status.flags, pf::UF_HIDDEN);
}

}  // namespace
