// A StatusScope reuses the volume's answer about a file within one operation:
// every change made through the platform layer is seen by the next call, a
// name that comes to lead to another file is asked again, and nothing is
// reused once the scope ends.

#include "platform/Platform.h"
#include "platform/StatusScope.h"
#include "support/MountedVolume.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace pf = tolvane::platform;

ssize_t forkSize(const fs::path& file) {
    return pf::getxattr(file.c_str(), pf::kResourceForkXattr, nullptr, 0, 0, pf::XATTR_SHOWCOMPRESSION);
}

// A fresh volume holding one file, a.txt, that reads "a".
struct AFileOnAVolume {
    AFileOnAVolume() { std::ofstream(file) << "a"; }

    tolvane::testsupport::MountedVolume volume;
    const fs::path file = volume.path() / "a.txt";
};

// Each change, made inside a scope after the file's status was read there,
// is what the next read in the scope reports, by path and by descriptor.
TEST(StatusScope, ChangesMadeThroughTheLayerAreSeenAtOnce) {
    TOLVANE_REQUIRE_FUSE();
    tolvane::testsupport::MountedVolume volume;
    struct Case {
        const char* name;
        std::function<void(const fs::path&, int fd)> change;
        std::function<void(const fs::path&, int fd)> check;
    };
    const std::vector<Case> cases{
        {"flags", [](const fs::path& f, int) { ASSERT_EQ(pf::chflags(f.c_str(), pf::UF_HIDDEN), 0); },
         [](const fs::path& f, int fd) {
             pf::FileStatus byPath, byFd;
             ASSERT_EQ(pf::lstat(f.c_str(), &byPath), 0);
             ASSERT_EQ(pf::fstat(fd, &byFd), 0);
             EXPECT_EQ(byPath.flags, pf::UF_HIDDEN);
             EXPECT_EQ(byFd.flags, pf::UF_HIDDEN);
         }},
        {"flags by descriptor", [](const fs::path&, int fd) { ASSERT_EQ(pf::fchflags(fd, pf::UF_NODUMP), 0); },
         [](const fs::path& f, int) {
             pf::FileStatus st;
             ASSERT_EQ(pf::lstat(f.c_str(), &st), 0);
             EXPECT_EQ(st.flags, pf::UF_NODUMP);
         }},
        {"creation time",
         [](const fs::path& f, int) {
             ASSERT_EQ(pf::setCreationTime(f.c_str(), {1234567, 89}, false), 0);
         },
         [](const fs::path& f, int fd) {
             pf::FileStatus byPath, byFd;
             ASSERT_EQ(pf::lstat(f.c_str(), &byPath), 0);
             ASSERT_EQ(pf::fstat(fd, &byFd), 0);
             EXPECT_EQ(byPath.birthtime.tv_sec, 1234567);
             EXPECT_EQ(byFd.birthtime.tv_nsec, 89);
         }},
        {"fork set",
         [](const fs::path& f, int) { ASSERT_EQ(pf::setxattr(f.c_str(), pf::kResourceForkXattr, "abc", 3, 0, 0), 0); },
         [](const fs::path& f, int) { EXPECT_EQ(forkSize(f), 3); }},
        {"fork streamed",
         [](const fs::path& f, int) {
             const int fork = pf::openResourceForkPath(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
             ASSERT_GE(fork, 0);
             const std::string bytes(100'000, 'r');
             ASSERT_EQ(::write(fork, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
             ASSERT_EQ(::close(fork), 0);
         },
         [](const fs::path& f, int) { EXPECT_EQ(forkSize(f), 100'000); }},
        {"fork removed",
         [](const fs::path& f, int) {
             ASSERT_EQ(pf::setxattr(f.c_str(), pf::kResourceForkXattr, "abc", 3, 0, 0), 0);
             EXPECT_EQ(forkSize(f), 3);
             ASSERT_EQ(pf::removexattr(f.c_str(), pf::kResourceForkXattr, 0), 0);
         },
         [](const fs::path& f, int) {
             EXPECT_EQ(forkSize(f), -1);
             EXPECT_EQ(errno, pf::kENOATTR);
         }},
        {"clone",
         [](const fs::path& f, int) { ASSERT_EQ(pf::clonefile(f.c_str(), (f.native() + ".clone").c_str()), 0); },
         [](const fs::path& f, int) {
             std::uint32_t count = 0;
             bool supported = false;
             ASSERT_EQ(pf::cloneReferenceCount(f.c_str(), &count, &supported), 0);
             EXPECT_EQ(count, 2u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = volume.path() / (std::string(c.name) + ".txt");
        std::ofstream(file) << "content";
        const int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        {
            const pf::StatusScope scope;
            pf::FileStatus before;
            ASSERT_EQ(pf::lstat(file.c_str(), &before), 0);
            ASSERT_EQ(pf::fstat(fd, &before), 0);
            EXPECT_EQ(forkSize(file), -1);
            c.change(file, fd);
            c.check(file, fd);
        }
        c.check(file, fd);  // and the volume agrees
        ::close(fd);
    }
}

// The place a volume is mounted is remembered for its device. The kernel
// hands a device number out again once its mount is gone, so volumes mounted
// one after another at other places usually share one: each must still have
// its forks found, never the place of the one before.
TEST(StatusScope, ForksOpenOnEachOfVolumesMountedOneAfterAnother) {
    TOLVANE_REQUIRE_FUSE();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        tolvane::testsupport::MountedVolume volume;
        const fs::path file = volume.path() / "forked";
        std::ofstream(file) << "content";
        const pf::StatusScope scope;
        pf::FileStatus status;
        ASSERT_EQ(pf::lstat(file.c_str(), &status), 0);
        const int fork = pf::openResourceForkPath(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_GE(fork, 0) << std::strerror(errno);
        EXPECT_EQ(::write(fork, "fork", 4), 4);
        EXPECT_EQ(::close(fork), 0);
        EXPECT_EQ(forkSize(file), 4);
    }
}

// A name that comes to lead to another file is asked about again; a change
// made elsewhere is seen once the scope has ended.
TEST(StatusScope, OtherFilesAndLaterChangesAreAskedAgain) {
    TOLVANE_REQUIRE_FUSE();
    const AFileOnAVolume a;
    const fs::path other = a.volume.path() / "b.txt";
    std::ofstream(other) << "b";
    ASSERT_EQ(pf::chflags(other.c_str(), pf::UF_HIDDEN), 0);
    const pf::StatusScope outer;
    {
        const pf::StatusScope scope;
        pf::FileStatus st;
        ASSERT_EQ(pf::lstat(a.file.c_str(), &st), 0);
        EXPECT_EQ(st.flags, 0u);
        ASSERT_EQ(::rename(other.c_str(), a.file.c_str()), 0);
        ASSERT_EQ(pf::lstat(a.file.c_str(), &st), 0);
        EXPECT_EQ(st.flags, pf::UF_HIDDEN);
        // Changed by another thread, which has no scope of its own.
        std::thread([&] { ASSERT_EQ(pf::chflags(a.file.c_str(), pf::UF_NODUMP), 0); }).join();
    }
    // The outer scope still holds the reply from before the other thread's
    // change; only when it ends is the file asked again.
    pf::FileStatus st;
    ASSERT_EQ(pf::lstat(a.file.c_str(), &st), 0);
    EXPECT_EQ(st.flags, pf::UF_HIDDEN);
}

// Inside a scope, a file forgotten is asked again, as it is now (here, open
// for writing, which moves no time the kernel shows).
TEST(StatusScope, AForgottenFileIsAskedAgain) {
    TOLVANE_REQUIRE_FUSE();
    const AFileOnAVolume a;
    const pf::StatusScope scope;
    pf::FileStatus before;
    pf::FileStatus st;
    ASSERT_EQ(pf::lstat(a.file.c_str(), &before), 0);
    EXPECT_FALSE(before.openForWriting);
    const int fd = ::open(a.file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pf::lstat(a.file.c_str(), &st), 0);
    EXPECT_FALSE(st.openForWriting);
    pf::StatusScope::forget(before.dev, before.ino);
    ASSERT_EQ(pf::lstat(a.file.c_str(), &st), 0);
    EXPECT_TRUE(st.openForWriting);
    ::close(fd);
}

TEST(StatusScope, NothingIsKeptOnceTheLastScopeEnds) {
    TOLVANE_REQUIRE_FUSE();
    const AFileOnAVolume a;
    {
        const pf::StatusScope scope;
        pf::FileStatus st;
        ASSERT_EQ(pf::lstat(a.file.c_str(), &st), 0);
        std::thread([&] { ASSERT_EQ(pf::chflags(a.file.c_str(), pf::UF_NODUMP), 0); }).join();
    }
    pf::FileStatus st;
    ASSERT_EQ(pf::lstat(a.file.c_str(), &st), 0);
    EXPECT_EQ(st.flags, pf::UF_NODUMP);
}

}  // namespace
