// A file's change count, as the status answer gives it, is final once a
// writer's close() has returned: a program that writes, closes and looks at
// the file at once is told the count a replacement is checked against later,
// however late the kernel lets go of the writer's handle. What is written
// after a close through what outlived it moves the count again.

#include "platform/Platform.h"
#include "platform/VolumeProtocol.h"
#include "support/MountedVolumeTest.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolumeTest;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

// Processes that keep every core busy while they live, as other work on the
// machine does: the kernel then lets go of a closed file's handle later.
// Each stops by itself after a bounded count, and with the test process.
class BusyLoops {
public:
    explicit BusyLoops(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile std::uint64_t sink = 0;
                for (std::uint64_t n = 0; n < 40'000'000'000ULL; ++n)
                    sink = sink + n;
                ::_exit(0);
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// The volume's status answer for `file`, as one request asks it.
pf::protocol::StatusReply statusAnswer(const fs::path& file) {
    pf::protocol::StatusReply reply;
    EXPECT_EQ(::getxattr(file.c_str(), pf::protocol::kStatusName, &reply, sizeof reply),
              static_cast<ssize_t>(sizeof reply));
    return reply;
}

bool writeAll(int fd, const std::string& text) {
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

class VolumeChangeCount : public MountedVolumeTest {
protected:
    // Replaces `name` with a work file, as a run does once it has read the
    // file examined as `examined`: 0, or the errno (ESTALE: the count or
    // anything else examined moved since). The volume waits for the file's
    // writers to be gone first, so their last word is in.
    int replaceAsARunWould(const std::string& name, const pf::FileStatus& examined) {
        const std::string workName = name + ".slimtmp";
        const int dir = ::open(m_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return errno;
        int result = pf::createMarkedWorkFile(dir, workName.c_str()) == 0 ? 0 : errno;
        const int work = result == 0 ? ::openat(dir, workName.c_str(), O_WRONLY | O_CLOEXEC) : -1;
        if (result == 0 && (work < 0 || !writeAll(work, "replacement")))
            result = errno;
        if (result == 0 && pf::replaceWithWorkFile(work, name.c_str(), examined) != 0)
            result = errno;
        if (work >= 0)
            ::close(work);
        if (result != 0)
            (void)::unlinkat(dir, workName.c_str(), 0);
        ::close(dir);
        return result;
    }
};

struct Writer {
    const char* name;
    // Writes the file as a program would and closes every descriptor;
    // false when a call failed.
    std::function<bool(const fs::path&, const std::string&)> write;
};

TEST_F(VolumeChangeCount, AWritersCloseLeavesTheCountItWillKeep) {
    const std::vector<Writer> writers = {
        {"made, written and closed",
         [](const fs::path& file, const std::string& text) {
             const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
             return fd >= 0 && writeAll(fd, text) && ::close(fd) == 0;
         }},
        {"appended to and closed",
         [](const fs::path& file, const std::string& text) {
             const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             return fd >= 0 && writeAll(fd, text) && ::close(fd) == 0;
         }},
        {"written through two descriptors of one open, closed in turn",
         [](const fs::path& file, const std::string& text) {
             const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
             const int second = fd >= 0 ? ::dup(fd) : -1;
             return second >= 0 && writeAll(fd, text) && ::close(fd) == 0 &&
                    ::pwrite(second, "late", 4, 0) == 4 && ::close(second) == 0;
         }},
    };
    constexpr int kRounds = 100;
    const BusyLoops busy(8);
    int moved = 0;
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        for (int i = 0; i < kRounds; ++i) {
            const std::string name = "round-" + std::to_string(i) + ".txt";
            const fs::path file = m_dir / name;
            writeFile(file, patternText(2000, static_cast<std::uint32_t>(i)));
            ASSERT_TRUE(writer.write(file, patternText(3000, static_cast<std::uint32_t>(i + 1))));
            // The count at once, in one request, then as a run examines the
            // file: the same, and still so once the writer's handle is gone.
            const std::uint64_t atOnce = statusAnswer(file).change;
            pf::FileStatus examined;
            ASSERT_EQ(pf::lstat(file.c_str(), &examined), 0);
            EXPECT_FALSE(examined.beingWritten);
            const int result = replaceAsARunWould(name, examined);
            if (examined.change != atOnce || result != 0) {
                ++moved;
                ADD_FAILURE() << "round " << i << ": the count moved after close() ("
                              << (result != 0 ? std::strerror(result) : "before the look of a run") << ")";
            }
            ::unlink(file.c_str());
        }
    }
    std::printf("[ figures  ] %zu writers x %d rounds: the count moved after close() in %d\n", writers.size(), kRounds,
                moved);
}

// What is changed after a close, through a descriptor or a mapping that
// outlived it, is a change: the count moves, at the next close or when the
// last of them goes, and a replacement gives way to it.
TEST_F(VolumeChangeCount, WhatIsWrittenAfterACloseMovesTheCountAgain) {
    struct Case {
        const char* name;
        // Opens the file, writes, closes one descriptor and returns what is
        // left: `later` writes through it, `done` lets go of it.
        std::function<int(const fs::path&)> open;
        std::function<bool(int)> later;
        std::function<void(int)> done;
    };
    void* mapping = nullptr;
    const std::vector<Case> cases = {
        {"a second descriptor",
         [](const fs::path& file) {
             const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
             const int second = fd >= 0 ? ::dup(fd) : -1;
             EXPECT_TRUE(writeAll(fd, "first"));
             ::close(fd);
             return second;
         },
         [](int fd) { return ::pwrite(fd, "after", 5, 100) == 5; }, [](int fd) { ::close(fd); }},
        {"a shared mapping",
         [&](const fs::path& file) {
             const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
             mapping = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             EXPECT_NE(mapping, MAP_FAILED);
             EXPECT_TRUE(writeAll(fd, "first"));
             ::close(fd);
             return -1;
         },
         [&](int) {
             std::memcpy(static_cast<char*>(mapping) + 100, "after", 5);
             return ::msync(mapping, 4096, MS_SYNC) == 0;
         },
         [&](int) { ::munmap(mapping, 4096); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "later.txt";
        const fs::path file = m_dir / name;
        writeFile(file, patternText(3000, 7));
        const int left = c.open(file);
        pf::FileStatus examined;
        ASSERT_EQ(pf::lstat(file.c_str(), &examined), 0);
        ASSERT_TRUE(c.later(left));
        pf::FileStatus now;
        ASSERT_EQ(pf::lstat(file.c_str(), &now), 0);
        EXPECT_TRUE(now.beingWritten);
        c.done(left);
        const std::string written = readFile(file);
        EXPECT_EQ(written.substr(100, 5), "after");
        // Waits for the handle to be gone: by then the count has moved.
        EXPECT_EQ(replaceAsARunWould(name, examined), ESTALE);
        ASSERT_EQ(pf::lstat(file.c_str(), &now), 0);
        EXPECT_NE(now.change, examined.change);
        EXPECT_FALSE(now.beingWritten);
        EXPECT_EQ(readFile(file), written);
        ::unlink(file.c_str());
    }
}

}  // namespace
