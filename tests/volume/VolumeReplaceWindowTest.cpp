// The replacement of a file by its work file as one step: another process
// acting on the work name, or through a descriptor opened by it, between
// the replacement's proof of the work file and its rename, or between the
// rename and its answer, never reaches the file; and real runs raced at
// random moments leave every file as it was or as the run proved it, with a
// directory that checks clean. A work file another program moves, at any
// step before the replacement, makes its run give way and is an ordinary
// file under its new name. The volume stops at the named step
// (BRISMA_VOLUME_HOLD_AT) until the test lets it go.

#include "compression/FileCompressor.h"
#include "compression/WorkFile.h"
#include "platform/Platform.h"
#include "support/MountedVolume.h"
#include "support/StepHook.h"
#include "volume/VolumeCheckRun.h"
#include "volume/VolumeTestUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolvane::volumetest;
using ::testing::HasSubstr;
using tolvane::compression::FileCompressionError;
using tolvane::compression::FileCompressor;
using tolvane::compression::WorkFile;
using tolvane::testsupport::MountedVolume;
using tolvane::testsupport::StepHook;
using Kind = FileCompressionError::Kind;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

// Files at least this long take the streaming path in these tests.
constexpr std::int64_t kStreamingFrom = 16 * 1024;

// A volume that stops at `step` of every replacement until let go.
class HeldVolume {
public:
    explicit HeldVolume(const char* step) {
        char pattern[] = "/tmp/brisma-hold-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp");
        m_dir = pattern;
        for (const char* fifo : {"reached", "go"}) {
            if (::mkfifo((m_dir / fifo).c_str(), 0600) != 0)
                throw std::runtime_error("mkfifo");
        }
        ::setenv("BRISMA_VOLUME_HOLD_AT", step, 1);
        ::setenv("BRISMA_VOLUME_HOLD_DIR", m_dir.c_str(), 1);
        m_volume = std::make_unique<MountedVolume>();
        ::unsetenv("BRISMA_VOLUME_HOLD_AT");
        ::unsetenv("BRISMA_VOLUME_HOLD_DIR");
        // Never blocks: the volume's side blocks until this end is opened.
        m_reached = ::open((m_dir / "reached").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~HeldVolume() {
        letGo();
        m_volume.reset();
        ::close(m_reached);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    HeldVolume(const HeldVolume&) = delete;
    HeldVolume& operator=(const HeldVolume&) = delete;

    MountedVolume& volume() { return *m_volume; }

    // The step the volume stopped at, or nothing once `finished` says the
    // run ended without stopping there.
    std::optional<std::string> awaitHeld(const std::atomic<bool>& finished) {
        std::string step;
        for (;;) {
            pollfd p{m_reached, POLLIN, 0};
            (void)::poll(&p, 1, 50);
            char buffer[64];
            const ssize_t n = ::read(m_reached, buffer, sizeof buffer);
            if (n > 0) {
                step.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (!step.empty())
                return step;
            if (finished.load())
                return std::nullopt;
        }
    }
    // Lets a stopped volume go on (nothing when it is not stopped).
    void letGo() {
        const int go = ::open((m_dir / "go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (go >= 0) {
            (void)!::write(go, "1", 1);
            ::close(go);
        }
    }

private:
    fs::path m_dir;
    std::unique_ptr<MountedVolume> m_volume;
    int m_reached = -1;
};

// Runs `act` in a child process; returns the child, which exits with the
// errno of the action's failure, 0 when it succeeded.
pid_t startInAnotherProcess(const std::function<int()>& act) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(act() & 0xff);
    return child;
}

// The child's errno (0: the action succeeded), waiting for it.
int waitFor(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Waits a bounded number of rounds for `child` to end on its own; true
// when it did (its errno in `error`).
bool endedOnItsOwn(pid_t child, int& error) {
    for (int round = 0; round < 1000; ++round) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            error = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Another process that does `act` once the work name `work` exists, and
// looks no more once the run is over (`runOver`).
class OnceTheWorkNameExists {
public:
    static constexpr int kRunOverFirst = 200;
    OnceTheWorkNameExists(const fs::path& work, const std::function<int()>& act) {
        if (::pipe2(m_over, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        m_child = startInAnotherProcess([&] {
            ::close(m_over[1]);
            struct stat st {};
            pollfd over{m_over[0], POLLIN, 0};
            while (::lstat(work.c_str(), &st) != 0) {
                if (::poll(&over, 1, 0) != 0)
                    return kRunOverFirst;
                ::sched_yield();
            }
            return act();
        });
        ::close(m_over[0]);
    }
    ~OnceTheWorkNameExists() { (void)runOver(); }
    OnceTheWorkNameExists(const OnceTheWorkNameExists&) = delete;
    OnceTheWorkNameExists& operator=(const OnceTheWorkNameExists&) = delete;
    // The process's exit status (kRunOverFirst: the work name never
    // appeared to it), once it ends.
    int runOver() {
        if (m_over[1] >= 0) {
            ::close(m_over[1]);
            m_over[1] = -1;
            m_status = waitFor(m_child);
        }
        return m_status;
    }

private:
    int m_over[2] = {-1, -1};
    pid_t m_child = -1;
    int m_status = -1;
};

int failed(bool ok) {
    return ok ? 0 : (errno != 0 ? errno : EIO);
}

// What a user sees of a file: its bytes, mode, attributes, links and
// whether it is compressed.
struct Seen {
    std::string content;
    mode_t mode = 0;
    std::set<std::string> attributes;
    nlink_t links = 0;
    bool compressed = false;

    static Seen of(const fs::path& file) {
        Seen seen;
        seen.content = readFile(file);
        pf::FileStatus status;
        if (pf::lstat(file.c_str(), &status) == 0) {
            seen.mode = status.mode;
            seen.links = status.nlink;
            seen.compressed = (status.flags & pf::UF_COMPRESSED) != 0;
        }
        char names[4096];
        const ssize_t n = pf::listxattr(file.c_str(), names, sizeof names, 0);
        for (ssize_t at = 0; at < n;) {
            const std::string name(names + at);
            seen.attributes.insert(name);
            at += static_cast<ssize_t>(name.size()) + 1;
        }
        return seen;
    }
    // The same file, other than in its form.
    [[nodiscard]] bool sameAs(const Seen& other) const {
        return content == other.content && mode == other.mode && attributes == other.attributes && links == other.links;
    }
};

// What another process does to the work name `work`, or through `fd`, a
// descriptor opened by that name for reading; `beside` is a free name in
// the same folder.
struct Action {
    const char* name;
    std::function<int(const fs::path& work, int fd, const fs::path& beside)> act;
};

std::string procFd(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Opens `path` with `flags` (write-only) and writes `text` (at offset 0
// unless appending); the errno of the first failure, or 0.
int openAndWrite(const std::string& path, int flags, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
    const auto size = static_cast<ssize_t>(text.size());
    const bool done = fd >= 0 && ((flags & O_APPEND) != 0 ? ::write(fd, text.data(), text.size())
                                                          : ::pwrite(fd, text.data(), text.size(), 0)) == size;
    const int error = failed(done);
    ::close(fd);
    return error;
}

const std::vector<Action>& actions() {
    static const std::vector<Action> all{
        {"renamed over",
         [](const fs::path& work, int, const fs::path& beside) {
             const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             const bool made = fd >= 0 && ::write(fd, "planted\n", 8) == 8;
             ::close(fd);
             return failed(made && ::rename(beside.c_str(), work.c_str()) == 0);
         }},
        {"linked by name", [](const fs::path& work, int,
                              const fs::path& beside) { return failed(::link(work.c_str(), beside.c_str()) == 0); }},
        {"truncated by name",
         [](const fs::path& work, int, const fs::path&) { return failed(::truncate(work.c_str(), 10) == 0); }},
        {"written in place by name",
         [](const fs::path& work, int, const fs::path&) { return openAndWrite(work, 0, "XX"); }},
        {"appended to by name",
         [](const fs::path& work, int, const fs::path&) { return openAndWrite(work, O_APPEND, "appended\n"); }},
        {"opened with O_TRUNC by name",
         [](const fs::path& work, int, const fs::path&) { return openAndWrite(work, O_TRUNC, ""); }},
        {"chmod by name",
         [](const fs::path& work, int, const fs::path&) { return failed(::chmod(work.c_str(), 0777) == 0); }},
        {"user attribute by name",
         [](const fs::path& work, int, const fs::path&) {
             return failed(pf::setxattr(work.c_str(), "com.example.planted", "1", 1, 0, 0) == 0);
         }},
        {"fchmod of a descriptor",
         [](const fs::path&, int fd, const fs::path&) { return failed(::fchmod(fd, 0777) == 0); }},
        {"user attribute through a descriptor",
         [](const fs::path&, int fd, const fs::path&) {
             return failed(pf::fsetxattr(fd, "com.example.planted", "1", 1, 0, 0) == 0);
         }},
        {"descriptor reopened for writing, written",
         [](const fs::path&, int fd, const fs::path&) { return openAndWrite(procFd(fd), 0, "XX"); }},
        {"descriptor reopened for writing, truncated",
         [](const fs::path&, int fd, const fs::path&) {
             const int writer = ::open(procFd(fd).c_str(), O_WRONLY | O_CLOEXEC);
             const int error = failed(writer >= 0 && ::ftruncate(writer, 10) == 0);
             ::close(writer);
             return error;
         }},
        {"linked through a descriptor",
         [](const fs::path&, int fd, const fs::path& beside) {
             return failed(::linkat(AT_FDCWD, procFd(fd).c_str(), AT_FDCWD, beside.c_str(), AT_SYMLINK_FOLLOW) == 0);
         }},
        {"removed by name", [](const fs::path& work, int, const fs::path&) { return failed(::unlink(work.c_str()) == 0); }},
        {"moved onto its original's name",
         [](const fs::path& work, int, const fs::path&) {
             return failed(::rename(work.c_str(), fs::path(work).replace_extension().c_str()) == 0);
         }},
        {"moved to a name of its own", [](const fs::path& work, int, const fs::path& beside) {
             return failed(::rename(work.c_str(), beside.c_str()) == 0);
         }},
    };
    return all;
}

// Compresses `file` (by the streaming path if `streaming`); the failure, if any.
std::optional<FileCompressionError> compressionFailure(const fs::path& file, bool streaming) {
    try {
        (void)FileCompressor().compress(file, streaming ? kStreamingFrom : FileCompressor::streamingThresholdBytes, {});
    } catch (const FileCompressionError& failure) {
        return failure;
    }
    return std::nullopt;
}

// A run of `file` (by the streaming path unless told otherwise) while
// another process does `action` to its work file at the run's step `point`;
// `error` is told what the action met.
std::optional<FileCompressionError> compressedWithActionAt(std::string_view point, const Action& action,
                                                           const fs::path& file, const fs::path& beside, int* error,
                                                           bool streaming = true) {
    const fs::path work = WorkFile::pathFor(file);
    *error = -1;
    WorkFile::setLifecycleHookForTesting([&](std::string_view at) {
        if (at == point)
            *error = waitFor(startInAnotherProcess([&] { return action.act(work, -1, beside); }));
    });
    auto failure = compressionFailure(file, streaming);
    WorkFile::setLifecycleHookForTesting({});
    return failure;
}

std::string describe(const std::optional<FileCompressionError>& failure) {
    return failure ? std::string(failure->what()) : std::string("success");
}

TEST(VolumeReplaceWindow, NothingAnotherProcessDoesInsideTheReplacementReachesTheFile) {
    TOLVANE_REQUIRE_FUSE();
    const StepHook unhook;
    int round = 0;
    for (const char* step : {"replace-proven", "replace-renamed"}) {
        HeldVolume held(step);
        const fs::path folder = held.volume().path();
        for (const bool streaming : {false, true}) {
            for (const Action& action : actions()) {
                SCOPED_TRACE(std::string(step) + (streaming ? ", streaming, " : ", ") + action.name);
                const fs::path file = folder / ("file-" + std::to_string(++round) + ".txt");
                const fs::path work = WorkFile::pathFor(file);
                const fs::path beside = folder / ("beside-" + std::to_string(round));
                writeFile(file, patternText(60'000, static_cast<std::uint32_t>(round)));
                ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
                ASSERT_EQ(pf::setxattr(file.c_str(), "com.example.kept", "kept", 4, 0, 0), 0);
                const Seen before = Seen::of(file);
                // A reader's descriptor, opened as the run finished the work
                // file (a reader marks nothing).
                int reader = -1;
                WorkFile::setLifecycleHookForTesting([&](std::string_view at) {
                    if (at == "synced")
                        reader = ::open(work.c_str(), O_RDONLY | O_CLOEXEC);
                });
                std::atomic<bool> finished{false};
                std::optional<FileCompressionError> failure;
                std::thread run([&] {
                    failure = compressionFailure(file, streaming);
                    finished = true;
                });
                const auto stopped = held.awaitHeld(finished);
                if (!stopped || reader < 0) {
                    held.letGo();
                    run.join();
                    ::close(reader);
                    ADD_FAILURE() << "the run never reached " << step << ": " << describe(failure);
                    continue;
                }
                EXPECT_EQ(*stopped, step);
                const pid_t child = startInAnotherProcess([&] { return action.act(work, reader, beside); });
                int error = 0;
                // A change that waits for the replacement would wait forever
                // for a volume held here; but for a move onto the original's
                // name, which the replacement holds as its own.
                const bool waits = std::string_view(action.name) == "moved onto its original's name" &&
                                   std::string_view(step) == "replace-proven";
                const bool ended = !waits && endedOnItsOwn(child, error);
                held.letGo();
                if (!ended)
                    error = waitFor(child);
                run.join();
                WorkFile::setLifecycleHookForTesting({});
                ::close(reader);

                EXPECT_FALSE(failure.has_value()) << describe(failure);
                const Seen after = Seen::of(file);
                EXPECT_TRUE(after.sameAs(before))
                    << "errno " << error << ", mode " << std::oct << after.mode << ", links " << after.links << ", "
                    << after.content.size() << " bytes";
                EXPECT_TRUE(after.compressed);
                EXPECT_TRUE(ended || waits) << "the action waited for the replacement";
                // Refused, or (a rename once the work name is gone) done to
                // a name that leads to nothing of the file's.
                if (error == 0) {
                    EXPECT_STREQ(step, "replace-renamed");
                    EXPECT_STREQ(action.name, "renamed over");
                } else {
                    EXPECT_THAT(error, ::testing::AnyOf(ESTALE, ENOENT)) << std::strerror(error);
                }
            }
        }
        unmountAsUser(held.volume());
        const CheckRun checked = check(held.volume().backing());
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_EQ(checked.findings.size(), 0u) << checked.output;
    }
}

// A streaming run whose work name another process takes while the run
// writes its fork gives way, and leaves no fork behind.
TEST(VolumeReplaceWindow, AStreamingWorkFileRenamedOverGivesWayAndLeavesNoFork) {
    TOLVANE_REQUIRE_FUSE();
    const StepHook unhook;
    MountedVolume volume;
    int round = 0;
    for (const char* point : {"created", "synced"}) {
        SCOPED_TRACE(point);
        const fs::path file = volume.path() / ("stream-" + std::to_string(++round) + ".txt");
        const fs::path work = WorkFile::pathFor(file);
        const fs::path beside = volume.path() / ("planted-" + std::to_string(round));
        writeFile(file, patternText(300'000, static_cast<std::uint32_t>(round)));
        const Seen before = Seen::of(file);
        int error = -1;
        const auto failure = compressedWithActionAt(point, actions()[0], file, beside, &error);
        EXPECT_EQ(error, 0) << std::strerror(error);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), Kind::fileChangedDuringOperation) << failure->what();
        EXPECT_TRUE(Seen::of(file).sameAs(before));
        EXPECT_FALSE(Seen::of(file).compressed);
        // The other program's file stays where it put it.
        EXPECT_EQ(readFile(work), "planted\n");
    }
    unmountAsUser(volume);
    const CheckRun checked = check(volume.backing());
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.findings.size(), 0u) << checked.output;
    EXPECT_THAT(checked.summary, HasSubstr("0 forks")) << checked.output;
}

// A run of a new file `name` while another process does `action` to its
// work file at the run's step `point`: the run gives way, the file stays as
// it was.
void expectGivesWayAt(const MountedVolume& volume, std::string_view point, const Action& action,
                      const std::string& name, std::uint32_t seed, bool streaming) {
    const fs::path file = volume.path() / (name + ".txt");
    const fs::path beside = volume.path() / ("beside-" + name);
    writeFile(file, patternText(streaming ? 300'000 : 40'000, seed));
    const Seen before = Seen::of(file);
    int error = -1;
    const auto failure = compressedWithActionAt(point, action, file, beside, &error, streaming);
    EXPECT_EQ(error, 0) << std::strerror(error);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), Kind::fileChangedDuringOperation) << failure->what();
    EXPECT_TRUE(Seen::of(file).sameAs(before));
    EXPECT_FALSE(Seen::of(file).compressed);
}

// The moment between the volume making the work file under its name and the
// run opening it: whatever another process does to the name then (puts its
// own file there, removes or moves it, changes it) makes the run give way,
// never fail.
TEST(VolumeReplaceWindow, AWorkNameChangedBeforeTheRunOpensItGivesWay) {
    TOLVANE_REQUIRE_FUSE();
    const StepHook unhook;
    MountedVolume volume;
    std::vector<Action> acts(actions().begin(), actions().begin() + 8);  // by name
    for (const Action& action : actions())
        if (std::string_view(action.name) == "removed by name" || std::string_view(action.name) == "moved to a name of its own")
            acts.push_back(action);
    std::uint32_t round = 0;
    for (const bool streaming : {false, true}) {
        for (const Action& action : acts) {
            SCOPED_TRACE(std::string(action.name) + (streaming ? ", streaming" : ""));
            ++round;
            expectGivesWayAt(volume, "named", action, "named-" + std::to_string(round), round, streaming);
        }
    }
    unmountAsUser(volume);
    const CheckRun checked = check(volume.backing());
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.findings.size(), 0u) << checked.output;
}

// A streaming run reads its work file back before it replaces the file with
// it: what another process did to the work file by then shows there first,
// and the run gives way to it as to any other change.
TEST(VolumeReplaceWindow, AStreamingWorkFileChangedBeforeItIsReadBackGivesWay) {
    TOLVANE_REQUIRE_FUSE();
    const StepHook unhook;
    MountedVolume volume;
    constexpr std::uint32_t kByName = 8;
    for (std::uint32_t i = 0; i < kByName; ++i) {
        SCOPED_TRACE(actions()[i].name);
        expectGivesWayAt(volume, "written", actions()[i], "read-back-" + std::to_string(i), i, true);
    }
    unmountAsUser(volume);
    const CheckRun checked = check(volume.backing());
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.findings.size(), 0u) << checked.output;
}

// Real runs raced at random moments by another process acting on the work
// name: each file ends as it was or as its run proved it; no run reports
// success for changed bytes, nor a failure for another program's change.
TEST(VolumeReplaceWindow, RunsRacedAtRandomMomentsLeaveEveryFileAsItWasOrAsProven) {
    TOLVANE_REQUIRE_FUSE();
    MountedVolume volume;
    std::mt19937 random(20261218);
    const std::vector<Action>& byName = actions();
    constexpr std::size_t kByName = 8;  // the actions that need no descriptor
    int succeeded = 0;
    int gaveWay = 0;
    for (int round = 0; round < 300; ++round) {
        const bool streaming = round % 5 == 4;
        const Action& action = byName[random() % kByName];
        const unsigned delay = random() % 3000;
        SCOPED_TRACE("round " + std::to_string(round) + (streaming ? ", streaming, " : ", ") + action.name + " after " +
                     std::to_string(delay) + " us");
        const fs::path file = volume.path() / ("race-" + std::to_string(round) + ".txt");
        const fs::path work = WorkFile::pathFor(file);
        const fs::path beside = volume.path() / ("beside-" + std::to_string(round));
        writeFile(file, patternText(streaming ? 120'000 : 40'000, static_cast<std::uint32_t>(round)));
        ASSERT_EQ(pf::setxattr(file.c_str(), "com.example.kept", "kept", 4, 0, 0), 0);
        const Seen before = Seen::of(file);
        // Acts once the work name exists, after a random pause.
        OnceTheWorkNameExists other(work, [&] {
            ::usleep(delay);
            return action.act(work, -1, beside);
        });
        const auto failure = compressionFailure(file, streaming);
        (void)other.runOver();
        const Seen after = Seen::of(file);
        EXPECT_TRUE(after.sameAs(before))
            << describe(failure) << ", " << after.content.size() << " bytes, links " << after.links;
        if (!failure) {
            ++succeeded;
            EXPECT_TRUE(after.compressed);
        } else {
            ++gaveWay;
            EXPECT_EQ(failure->kind(), Kind::fileChangedDuringOperation) << failure->what();
            EXPECT_FALSE(after.compressed);
        }
    }
    std::printf("[ figures  ] 300 raced runs: %d replaced their file, %d gave way\n", succeeded, gaveWay);
    // Both ends were reached.
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(gaveWay, 0);
    unmountAsUser(volume);
    const CheckRun checked = check(volume.backing());
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.findings.size(), 0u) << checked.output;
}

// Moves `from` to `to` with mv in another process, as a user's shell does;
// mv's exit status.
int movedWithMv(const fs::path& from, const fs::path& to) {
    return waitFor(startInAnotherProcess([&] {
        ::execlp("mv", "mv", "-f", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
        return 127;
    }));
}

bool carriesWorkMarker(const fs::path& file) {
    return pf::getxattr(file.c_str(), tolvane::compression::kSlimtmpMarkerXattr, nullptr, 0, 0, pf::XATTR_NOFOLLOW) >= 0;
}

// What a work file became under a name another program gave it: a plain
// file that reads whole, as its original when it reads as compressed.
void expectOrdinaryFile(const fs::path& file, const std::string& original) {
    EXPECT_FALSE(carriesWorkMarker(file));
    EXPECT_EQ(readErrno(file), 0);
    if (Seen::of(file).compressed) {
        EXPECT_EQ(readFile(file), original);
    }
}

// Stops `volume` as a user does, finds its directory checking clean, and
// mounts it again.
void expectCheckedCleanAndRestarted(MountedVolume& volume) {
    unmountAsUser(volume);
    const CheckRun checked = check(volume.backing());
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.findings.size(), 0u) << checked.output;
    volume.restart();
}

// Another program moves the work file, onto its original's name or to a
// name of its own, at each step of its run up to the replacement (at a
// step of the run, or while the volume takes its metadata): the run gives
// way, and the file under its new name is an ordinary one, also to the
// next volume on the directory.
TEST(VolumeReplaceWindow, AWorkFileAnotherProgramMovesMakesItsRunGiveWayAndKeepsNoMarker) {
    TOLVANE_REQUIRE_FUSE();
    const StepHook unhook;
    struct Window {
        const char* point;
        bool streaming;
    };
    const Window atRunSteps[] = {{"created", false}, {"created", true},  {"written", true},
                                 {"synced", false},  {"synced", true}};
    const Window inVolume[] = {{"work-metadata", false}, {"work-metadata", true}};
    int round = 0;
    for (const bool held : {false, true}) {
        std::optional<HeldVolume> heldVolume;
        std::optional<MountedVolume> plainVolume;
        if (held) {
            heldVolume.emplace("work-metadata");
        } else {
            plainVolume.emplace();
        }
        MountedVolume& volume = held ? heldVolume->volume() : *plainVolume;
        std::vector<std::pair<fs::path, std::string>> moved;
        for (const Window& window : held ? std::span<const Window>(inVolume) : std::span<const Window>(atRunSteps)) {
            for (const bool ontoOriginal : {true, false}) {
                SCOPED_TRACE(std::string(window.point) + (window.streaming ? ", streaming, " : ", ") +
                             (ontoOriginal ? "onto its original's name" : "to a name of its own"));
                const std::string n = std::to_string(++round);
                const fs::path file = volume.path() / ("moved-" + n + ".txt");
                const fs::path work = WorkFile::pathFor(file);
                const fs::path to = ontoOriginal ? file : volume.path() / ("kept-" + n + ".txt");
                const std::string original = patternText(window.streaming ? 120'000 : 40'000, static_cast<std::uint32_t>(1000 + round));
                writeFile(file, original);
                const Seen before = Seen::of(file);
                int status = -1;
                std::optional<FileCompressionError> failure;
                if (held) {
                    std::atomic<bool> finished{false};
                    std::thread run([&] {
                        failure = compressionFailure(file, window.streaming);
                        finished = true;
                    });
                    const auto stopped = heldVolume->awaitHeld(finished);
                    if (stopped)
                        status = movedWithMv(work, to);
                    heldVolume->letGo();
                    run.join();
                    EXPECT_TRUE(stopped.has_value()) << "the run never reached the step: " << describe(failure);
                } else {
                    WorkFile::setLifecycleHookForTesting([&](std::string_view at) {
                        if (at == window.point)
                            status = movedWithMv(work, to);
                    });
                    failure = compressionFailure(file, window.streaming);
                    WorkFile::setLifecycleHookForTesting({});
                }
                EXPECT_EQ(status, 0);
                EXPECT_TRUE(failure && failure->kind() == Kind::fileChangedDuringOperation) << describe(failure);
                struct stat st {};
                EXPECT_NE(::lstat(work.c_str(), &st), 0);
                expectOrdinaryFile(to, original);
                if (!ontoOriginal) {
                    EXPECT_TRUE(Seen::of(file).sameAs(before));
                    EXPECT_FALSE(Seen::of(file).compressed);
                }
                moved.emplace_back(to, original);
            }
        }
        expectCheckedCleanAndRestarted(volume);
        for (const auto& [to, original] : moved) {
            SCOPED_TRACE(to.filename().string() + " after a restart");
            expectOrdinaryFile(to, original);
        }
    }
}

// A work file an earlier volume left (stopped in order under its run) has
// no run the next volume knows: moved to a name of its own, it is an
// ordinary file there all the same.
TEST(VolumeReplaceWindow, AWorkFileFromAnEarlierVolumeKeepsNoMarkerOnceMoved) {
    TOLVANE_REQUIRE_FUSE();
    MountedVolume volume;
    const fs::path work = volume.path() / "left.txt.slimtmp";
    const fs::path to = volume.path() / "left.txt";
    const int dir = ::open(volume.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(pf::createMarkedWorkFile(dir, work.filename().c_str()), 0) << std::strerror(errno);
    ::close(dir);
    writeFile(work, "written by a run that never finished\n");
    volume.restart();
    ASSERT_TRUE(carriesWorkMarker(work));
    EXPECT_EQ(movedWithMv(work, to), 0);
    EXPECT_FALSE(carriesWorkMarker(to));
    volume.restart();
    EXPECT_FALSE(carriesWorkMarker(to));
    EXPECT_EQ(readFile(to), "written by a run that never finished\n");
    unmountAsUser(volume);
    const CheckRun checked = check(volume.backing());
    EXPECT_EQ(checked.status, 0) << checked.output;
}

// The case as a user meets it: mv of the work file onto its
// original's name the moment the work file appears. Whenever mv got
// through, the run gave way (no failure of its own), and no file keeps the
// marker, also through a restart of the volume.
TEST(VolumeReplaceWindow, RunsWhoseWorkFileMvTakesTheMomentItAppearsGiveWay) {
    TOLVANE_REQUIRE_FUSE();
    MountedVolume volume;
    constexpr int kRounds = 40;
    int movedRounds = 0;
    int failedRounds = 0;
    std::vector<std::pair<fs::path, std::string>> files;
    for (int round = 0; round < kRounds; ++round) {
        const bool streaming = round % 4 == 3;
        SCOPED_TRACE("round " + std::to_string(round) + (streaming ? ", streaming" : ""));
        const fs::path file = volume.path() / ("mv-" + std::to_string(round) + ".txt");
        const fs::path work = WorkFile::pathFor(file);
        const std::string original = patternText(1'000'000, static_cast<std::uint32_t>(2000 + round));
        writeFile(file, original);
        const Seen before = Seen::of(file);
        OnceTheWorkNameExists mv(work, [&] {
            ::execlp("mv", "mv", "-f", work.c_str(), file.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        const auto failure = compressionFailure(file, streaming);
        const int status = mv.runOver();
        if (failure && failure->kind() != Kind::fileChangedDuringOperation) {
            ++failedRounds;
            ADD_FAILURE() << "the run failed: " << failure->what();
        }
        if (status == 0) {
            ++movedRounds;
            EXPECT_TRUE(failure.has_value()) << "the run replaced a file that mv had put its work file over";
        } else {
            EXPECT_TRUE(Seen::of(file).sameAs(before));
        }
        expectOrdinaryFile(file, original);
        files.emplace_back(file, original);
    }
    expectCheckedCleanAndRestarted(volume);
    int marked = 0;
    for (const auto& [file, original] : files) {
        marked += carriesWorkMarker(file) ? 1 : 0;
        EXPECT_EQ(readErrno(file), 0) << file;
    }
    std::printf("[ figures  ] %d runs: mv moved the work file in %d, the run failed in %d, %d files marked after a "
                "restart\n",
                kRounds, movedRounds, failedRounds, marked);
    EXPECT_EQ(marked, 0);
    // Some moves were made, not all lost to the race.
    EXPECT_GT(movedRounds, 0);
}

// A work file that loses its last name while a reader holds it (another
// program renamed a file over it, or removed it): what its run stored since
// goes once its last handle goes, the reader's after the run's.
TEST(VolumeReplaceWindow, ANamelessWorkFileLeavesNothingOnceAReaderThatOutlivesItsRunCloses) {
    TOLVANE_REQUIRE_FUSE();
    const StepHook unhook;
    MountedVolume volume;
    int round = 0;
    for (const char* actionName : {"renamed over", "removed by name"}) {
        const auto action = std::find_if(actions().begin(), actions().end(),
                                         [&](const Action& a) { return std::string_view(a.name) == actionName; });
        ASSERT_NE(action, actions().end());
        for (const bool streaming : {false, true}) {
            SCOPED_TRACE(std::string(actionName) + (streaming ? ", streaming" : ""));
            const std::string n = std::to_string(++round);
            const fs::path file = volume.path() / ("read-" + n + ".txt");
            const fs::path work = WorkFile::pathFor(file);
            const fs::path beside = volume.path() / ("planted-" + n);
            writeFile(file, patternText(streaming ? 300'000 : 40'000, static_cast<std::uint32_t>(3000 + round)));
            const Seen before = Seen::of(file);
            int reader = -1;
            int error = -1;
            WorkFile::setLifecycleHookForTesting([&](std::string_view at) {
                if (at != "created")
                    return;
                reader = ::open(work.c_str(), O_RDONLY | O_CLOEXEC);
                error = waitFor(startInAnotherProcess([&] { return action->act(work, -1, beside); }));
            });
            const auto failure = compressionFailure(file, streaming);
            WorkFile::setLifecycleHookForTesting({});
            EXPECT_GE(reader, 0);
            EXPECT_EQ(error, 0) << std::strerror(error);
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->kind(), Kind::fileChangedDuringOperation) << failure->what();
            EXPECT_TRUE(Seen::of(file).sameAs(before));
            ::close(reader);
        }
    }
    unmountAsUser(volume);
    const CheckRun checked = check(volume.backing());
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.findings.size(), 0u) << checked.output;
    EXPECT_THAT(checked.summary, HasSubstr("0 forks")) << checked.output;
}

// A volume started in a pid namespace of its own sees every caller's
// process id as 0, and cannot tell a run's steps on its work file from
// another program's: each run fails and says why, the volume says it once,
// and every file stays as it was.
TEST(VolumeReplaceWindow, AVolumeThatCannotSeeItsCallersRefusesWorkFilesAndSaysWhyOnce) {
    TOLVANE_REQUIRE_FUSE();
    if (::geteuid() != 0 || std::system("unshare --pid --fork true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no pid namespace can be made here";
    char pattern[] = "/tmp/brisma-pidns-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path scratch = pattern;
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove{scratch};
    // The program as a container starts it: the first process of a pid
    // namespace of its own, in the foreground.
    const fs::path program = scratch / "brisma-volume-in-a-pid-namespace";
    writeFile(program,
              "#!/bin/sh\nexec unshare --pid --fork --kill-child " + quoted(MountedVolume::program()) + " \"$@\"\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    MountedVolume volume(program, MountedVolume::Mode::foreground);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const fs::path file = volume.path() / ("file-" + std::to_string(i) + ".txt");
        writeFile(file, patternText(60'000, static_cast<std::uint32_t>(i)));
        const Seen before = Seen::of(file);
        const auto failure = compressionFailure(file, i == 2);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), Kind::ioError) << failure->what();
        EXPECT_THAT(failure->detail(), HasSubstr("pid namespace"));
        const Seen after = Seen::of(file);
        EXPECT_TRUE(after.sameAs(before));
        EXPECT_FALSE(after.compressed);
        EXPECT_FALSE(fs::exists(WorkFile::pathFor(file)));
    }
    const std::string log = volume.logText();
    const std::string said = "callers' process ids are not visible here";
    const std::size_t first = log.find(said);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(said, first + 1), std::string::npos) << log;
    unmountAsUser(volume);
    const CheckRun checked = check(volume.backing());
    EXPECT_EQ(checked.status, 0) << checked.output;
}

}  // namespace
