// A file's change count, as the status answer gives it, is final once a
// writer's close() has returned: a program that writes, closes and looks at
// the file at once is told the count a replacement is checked against later,
// however late the kernel lets go of the writer's handle. What is written
// after a close through what outlived it moves the count again.

#include "compression/codec/DecmpfsInline.h"
#include "platform/Platform.h"
#include "platform/VolumeProtocol.h"
#include "support/MountedVolumeTest.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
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

// Makes the kernel forget the volume's nodes, as memory pressure does: each
// file is looked up afresh. False where this process may not (not root).
// A name used just now survives one pass (it is marked recently used).
bool dropCaches() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool done = true;
    for (int pass = 0; pass < 3 && done; ++pass)
        done = ::pwrite(fd, "2", 1, 0) == 1;
    ::close(fd);
    return done;
}

bool rewrite(const fs::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    return fd >= 0 && writeAll(fd, text) && ::close(fd) == 0;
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

// The kernel forgets a node it no longer needs (memory pressure), and looks
// the file up again when it is next used: nobody changed the file, so its
// count is the one a run was told, however often that happens, also for a
// file written just before. Whatever changed it still moves it, to a value
// it never had.
TEST_F(VolumeChangeCount, TheCountOfAFileNobodyChangedOutlivesTheKernelForgettingIt) {
    if (!dropCaches())
        GTEST_SKIP() << "the kernel's caches can be dropped only by the super-user";
    struct File {
        const char* name;
        // Made once; `again`, if any, changes it through the volume before a
        // round's first look.
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&, int)> again;
    };
    const std::vector<File> files = {
        {"written.txt", [](const fs::path& f) { writeFile(f, patternText(3000, 1)); }, nullptr},
        {"compressed.txt",
         [](const fs::path& f) {
             writeFile(f, "plain");
             compress(f, asString(tolvane::codec::DecmpfsInline::encodeLZFSE(asBytes(patternText(5000, 2)))));
         },
         nullptr},
        {"flagged.txt",
         [](const fs::path& f) {
             writeFile(f, patternText(100, 3));
             ASSERT_EQ(pf::chflags(f.c_str(), pf::UF_NODUMP), 0);
         },
         nullptr},
        {"rewritten each round.txt", [](const fs::path& f) { writeFile(f, patternText(3000, 4)); },
         [](const fs::path& f, int round) {
             return rewrite(f, patternText(3000, static_cast<std::uint32_t>(round % 2)));
         }},
        {"flag toggled each round.txt", [](const fs::path& f) { writeFile(f, patternText(100, 5)); },
         [](const fs::path& f, int round) { return pf::chflags(f.c_str(), round % 2 == 0 ? pf::UF_NODUMP : 0) == 0; }},
    };
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        file.make(m_dir / file.name);
    }
    constexpr int kRounds = 40;
    std::map<std::string, std::set<std::uint64_t>> seen;
    std::map<std::string, std::uint64_t> last;
    int moved = 0;
    pf::FileStatus examined;
    for (int round = 0; round < kRounds; ++round) {
        std::map<std::string, std::uint64_t> before;
        for (const File& file : files) {
            const fs::path path = m_dir / file.name;
            if (file.again) {
                ASSERT_TRUE(file.again(path, round)) << file.name;
            }
            before[file.name] = statusAnswer(path).change;
        }
        ASSERT_EQ(pf::lstat((m_dir / "written.txt").c_str(), &examined), 0);
        ASSERT_TRUE(dropCaches());
        for (const File& file : files) {
            SCOPED_TRACE(std::string(file.name) + ", round " + std::to_string(round));
            const std::uint64_t now = statusAnswer(m_dir / file.name).change;
            if (now != before[file.name])
                ++moved;
            EXPECT_EQ(now, before[file.name]) << "moved as the kernel forgot the file";
            if (file.again) {
                EXPECT_TRUE(seen[file.name].insert(now).second) << "a count seen before a change";
            } else if (round > 0) {
                EXPECT_EQ(now, last[file.name]);
            }
            last[file.name] = now;
        }
    }
    // A run that examined the file before the last forgetting goes ahead.
    EXPECT_EQ(replaceAsARunWould("written.txt", examined), 0);
    EXPECT_EQ(readFile(m_dir / "written.txt"), "replacement");
    std::printf("[ figures  ] %zu files x %d rounds: the count moved as the kernel forgot a file in %d\n", files.size(),
                kRounds, moved);
}

// A change made while the kernel has forgotten the file, behind the
// volume's back in the backing folder, or through the volume just before,
// moves the count: a run that examined the file before gives way.
TEST_F(VolumeChangeCount, AChangeAroundTheKernelForgettingAFileMovesItsCount) {
    if (!dropCaches())
        GTEST_SKIP() << "the kernel's caches can be dropped only by the super-user";
    // Overwrites four bytes in place, then puts the times back: only the
    // change time, which the kernel sets, shows it.
    const auto rewriteInPlace = [](const fs::path& file) {
        struct stat was {};
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &was) != 0 || ::pwrite(fd, "XXXX", 4, 10) != 4 || ::close(fd) != 0)
            return false;
        const timespec times[2] = {was.st_atim, was.st_mtim};
        return ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    };
    struct Case {
        const char* name;
        bool behindTheVolume;  // else made through the volume, before the kernel forgets
        std::function<bool(const fs::path&)> change;
    };
    const std::vector<Case> cases = {
        {"appended to in the backing folder", true,
         [](const fs::path& f) {
             const int fd = ::open(f.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             return fd >= 0 && writeAll(fd, "more") && ::close(fd) == 0;
         }},
        {"rewritten in place in the backing folder, its size and time put back", true, rewriteInPlace},
        {"given other permissions in the backing folder", true,
         [](const fs::path& f) { return ::chmod(f.c_str(), 0600) == 0; }},
        {"rewritten in place through the volume, its size and time put back", false, rewriteInPlace},
        {"given a flag through the volume", false,
         [](const fs::path& f) { return pf::chflags(f.c_str(), pf::UF_NODUMP) == 0; }},
    };
    constexpr int kRounds = 5;
    for (int n = 0; n < kRounds * static_cast<int>(cases.size()); ++n) {
        const Case& c = cases[static_cast<std::size_t>(n) % cases.size()];
        SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(n / static_cast<int>(cases.size())));
        const std::string name = "changed-" + std::to_string(n) + ".txt";
        const fs::path file = m_dir / name;
        // Made in the backing folder: no writer's handle through the volume
        // holds the kernel's node past its close.
        writeFile(m_volume->backing() / name, patternText(3000, 9));
        pf::FileStatus examined;
        ASSERT_EQ(pf::lstat(file.c_str(), &examined), 0);
        const std::uint64_t before = statusAnswer(file).change;
        if (!c.behindTheVolume) {
            ASSERT_TRUE(c.change(file));
        }
        ASSERT_TRUE(dropCaches());
        if (c.behindTheVolume) {
            ASSERT_TRUE(c.change(m_volume->backing() / name));
        }
        const std::uint64_t after = statusAnswer(file).change;
        EXPECT_NE(after, before);
        EXPECT_EQ(replaceAsARunWould(name, examined), ESTALE);
        EXPECT_NE(readFile(file), "replacement");
    }
}

}  // namespace

// A run proves a file unchanged by asking its status through the descriptor
// it read the file by: the answer is the one the attribute gives, and asking
// it changes nothing. What may not read the file is not told through it.
TEST_F(VolumeChangeCount, TheStatusAskedThroughADescriptorIsTheAttributesOwn) {
    const fs::path file = m_dir / "asked.txt";
    writeFile(file, patternText(5000, 7));
    const auto asked = [](int fd, pf::protocol::StatusReply* reply) {
        return ::ioctl(fd, pf::protocol::kStatusIoctl, reply) == 0 ? 0 : errno;
    };
    const auto same = [](const pf::protocol::StatusReply& a, const pf::protocol::StatusReply& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    pf::protocol::StatusReply byHandle;
    ASSERT_EQ(asked(reader, &byHandle), 0);
    EXPECT_TRUE(same(byHandle, statusAnswer(file)));
    ASSERT_EQ(asked(reader, &byHandle), 0);
    EXPECT_TRUE(same(byHandle, statusAnswer(file))) << "asking moved the count";

    // While a writer is at work, and once it is gone.
    const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(writeAll(writer, "changed"));
    ASSERT_EQ(asked(reader, &byHandle), 0);
    EXPECT_TRUE(same(byHandle, statusAnswer(file)));
    EXPECT_EQ(byHandle.beingWritten, pf::protocol::kBeingWritten | pf::protocol::kOpenForWriting);
    pf::protocol::StatusReply refused;
    EXPECT_EQ(asked(writer, &refused), EBADF) << "a descriptor open only for writing";
    ASSERT_EQ(::close(writer), 0);
    // The kernel lets go of the writer's handle in its own time.
    for (int round = 0; round < 2000 && statusAnswer(file).beingWritten != 0; ++round)
        ::usleep(1000);
    ASSERT_EQ(asked(reader, &byHandle), 0);
    EXPECT_TRUE(same(byHandle, statusAnswer(file)));
    EXPECT_EQ(byHandle.beingWritten, 0U);

    const int path = ::open(file.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(path, 0);
    EXPECT_EQ(asked(path, &refused), EBADF);
    const int folder = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(asked(folder, &refused), ENOTTY) << "a folder's status is asked by name";
    ::close(folder);
    ::close(path);
    ::close(reader);
}
