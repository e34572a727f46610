// What the engine and the volume together guarantee a file under faults:
// writers that keep a descriptor never lose their writes, a process killed at
// any moment of a work file's life leaves nothing the next run cannot use or
// remove, the new form is on the disk before it replaces the old one, and
// names of any allowed length compress.

#include "compression/EngineTestFiles.h"
#include "compression/FileCompressor.h"
#include "compression/WorkFile.h"
#include "platform/Platform.h"
#include "support/MountedVolumeTest.h"
#include "support/StepHook.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::compression {
namespace {

using Kind = FileCompressionError::Kind;
using testing::failureOf;
using testsupport::StepHook;

std::vector<std::byte> bytesOf(const std::string& text) {
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return {data, data + text.size()};
}

class EngineSafetyTest : public testsupport::MountedVolumeTest {
protected:
    void TearDown() override {
        if (m_volume) {
            EXPECT_EQ(testing::workFilesIn(m_dir), std::vector<std::string>{});
        }
    }

    std::filesystem::path make(const std::string& name, const std::vector<std::byte>& content) {
        const std::filesystem::path path = m_dir / name;
        testing::writeFile(path, content);
        return path;
    }
};

// A writer that opened the file before the run keeps its descriptor: what
// it writes afterwards must reach the file that everybody reads.
TEST_F(EngineSafetyTest, AWriterHoldingADescriptorNeverLosesItsWrites) {
    struct Case {
        const char* name;
        // Opens the way the writer does; returns what it writes through
        // later (the writer's own closing happens in `finish`).
        std::function<int(const std::filesystem::path&)> open;
        std::function<void(int fd, std::size_t size)> finish;
    };
    const std::string after = "after\n";
    void* mapping = nullptr;
    const Case cases[] = {
        {"appending descriptor", [](const auto& path) { return ::open(path.c_str(), O_WRONLY | O_APPEND); },
         [&](int fd, std::size_t) {
             ASSERT_EQ(::write(fd, after.data(), after.size()), static_cast<ssize_t>(after.size()));
             ::close(fd);
         }},
        {"pwrite descriptor", [](const auto& path) { return ::open(path.c_str(), O_RDWR); },
         [&](int fd, std::size_t size) {
             ASSERT_EQ(::pwrite(fd, after.data(), after.size(), static_cast<off_t>(size)),
                       static_cast<ssize_t>(after.size()));
             ::close(fd);
         }},
        {"shared mapping",
         [&](const auto& path) {
             const int fd = ::open(path.c_str(), O_RDWR);
             mapping = ::mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             EXPECT_NE(mapping, MAP_FAILED);
             ::close(fd);  // the mapping keeps the file open
             return -1;
         },
         [&](int, std::size_t size) {
             // Overwrites the last bytes in place (a mapping cannot grow the file).
             std::memcpy(static_cast<char*>(mapping) + size - after.size(), after.data(), after.size());
             ASSERT_EQ(::msync(mapping, 65536, MS_SYNC), 0);
             ::munmap(mapping, 65536);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::byte> content = testing::textBytes(40'000);
        const std::filesystem::path file = make("app.log", content);
        const int fd = c.open(file);
        EXPECT_EQ(failureOf([&] { return FileCompressor().compress(file); }),
                  FileCompressionError(Kind::fileInUse, file));
        c.finish(fd, content.size());
        const std::vector<std::byte> now = testing::readFile(file);
        ASSERT_GE(now.size(), after.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(now.data()) + now.size() - after.size(), after.size()),
                  after);
        // Once the writer is gone the file compresses, content and all.
        EXPECT_EQ(FileCompressor().compress(file).algorithm, codec::CompressionType::lzfseRsrc);
        EXPECT_EQ(testing::readFile(file), now);
        std::filesystem::remove(file);
    }
}

// A writer that opens the file while the work file is being built, and
// keeps writing after the replacement, is refused the replacement as well.
TEST_F(EngineSafetyTest, AWriterOpeningDuringTheRunStopsTheReplacement) {
    const std::filesystem::path file = make("late.log", testing::textBytes(40'000));
    int writer = -1;
    const auto failure = failureOf([&] {
        return FileCompressor().compress(file, FileCompressor::streamingThresholdBytes,
                                         [&] { writer = ::open(file.c_str(), O_WRONLY | O_APPEND); });
    });
    EXPECT_EQ(failure, FileCompressionError(Kind::fileInUse, file));
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "tail\n", 5), 5);
    ::close(writer);
    std::vector<std::byte> expected = testing::textBytes(40'000);
    const auto tail = bytesOf("tail\n");
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(testing::readFile(file), expected);
}

// The process is killed at each point of the work file's life; the next run
// on the same file must succeed and leave no work file behind.
TEST_F(EngineSafetyTest, AKillAtAnyPointOfTheWorkFileLeavesNothingInTheWay) {
    struct Case {
        const char* point;
        bool compresses;
    };
    const Case cases[] = {{"created", true}, {"synced", true}, {"created", false}, {"synced", false}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + (c.compresses ? " compressing" : " decompressing"));
        const std::vector<std::byte> content = testing::textBytes(30'000, static_cast<std::uint32_t>(index));
        const std::filesystem::path file = make("killed-" + std::to_string(index++) + ".txt", content);
        if (!c.compresses) {
            (void)FileCompressor().compress(file);
        }
        const pid_t child = ::fork();
        if (child == 0) {
            WorkFile::setLifecycleHookForTesting([&](std::string_view point) {
                if (point == c.point) {
                    ::raise(SIGKILL);
                }
            });
            try {
                if (c.compresses) {
                    (void)FileCompressor().compress(file);
                } else {
                    (void)FileCompressor().decompress(file);
                }
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        // Whatever is left is marked as ours.
        const std::filesystem::path work = WorkFile::pathFor(file);
        if (std::filesystem::exists(std::filesystem::symlink_status(work))) {
            EXPECT_GE(platform::getxattr(work.c_str(), kSlimtmpMarkerXattr, nullptr, 0, 0, platform::XATTR_NOFOLLOW),
                      0);
        }
        if (c.compresses) {
            EXPECT_EQ(FileCompressor().compress(file).algorithm, codec::CompressionType::lzfseRsrc);
        } else {
            EXPECT_FALSE(FileCompressor().decompress(file).algorithm.has_value());
        }
        EXPECT_EQ(testing::readFile(file), content);
    }
}

// What the file looks like to its owner: content, identity, mode, owner,
// modification time, attributes and flags.
struct Seen {
    std::vector<std::byte> content;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    timespec mtime{};
    std::string attributes;
    std::uint32_t flags = 0;

    static Seen of(const std::filesystem::path& file) {
        Seen seen;
        seen.content = testing::readFile(file);
        platform::FileStatus status;
        EXPECT_EQ(platform::lstat(file.c_str(), &status), 0);
        seen.ino = status.ino;
        seen.mode = status.mode;
        seen.uid = status.uid;
        seen.gid = status.gid;
        seen.mtime = status.mtime;
        seen.flags = status.flags;
        char names[4096] = {};
        const ssize_t n = ::listxattr(file.c_str(), names, sizeof names);
        EXPECT_GE(n, 0);
        seen.attributes.assign(names, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        return seen;
    }
    bool operator==(const Seen& other) const {
        return content == other.content && ino == other.ino && mode == other.mode && uid == other.uid &&
               gid == other.gid && mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec &&
               attributes == other.attributes && flags == other.flags;
    }
};

// Runs `change` in a process of its own (the run is this one) and waits for
// it; whether the change succeeded.
bool inAnotherProcess(const std::function<bool()>& change) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(change() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another program changes a run's work file at a step of its life: the
// replacement would carry that into the file, so the run reports the file
// as changed and the file stays as it was, for every kind of change.
TEST_F(EngineSafetyTest, WhatAnotherProgramDoesToAWorkFileNeverReachesTheFile) {
    struct Change {
        const char* name;
        std::function<bool(const std::filesystem::path& work)> make;
    };
    const Change changes[] = {
        {"written in place",
         [](const auto& work) {
             const int fd = ::open(work.c_str(), O_WRONLY);
             const bool done = fd >= 0 && ::pwrite(fd, "XX", 2, 0) == 2;
             return ::close(fd) == 0 && done;
         }},
        {"appended to",
         [](const auto& work) {
             const int fd = ::open(work.c_str(), O_WRONLY | O_APPEND);
             const bool done = fd >= 0 && ::write(fd, "appended\n", 9) == 9;
             return ::close(fd) == 0 && done;
         }},
        {"truncated", [](const auto& work) { return ::truncate(work.c_str(), 10) == 0; }},
        {"chmod", [](const auto& work) { return ::chmod(work.c_str(), 0606) == 0; }},
        {"chown", [](const auto& work) { return ::chown(work.c_str(), ::getuid(), ::getgid()) == 0; }},
        {"times set", [](const auto& work) { return ::utimensat(AT_FDCWD, work.c_str(), nullptr, 0) == 0; }},
        {"given a user attribute",
         [](const auto& work) { return ::setxattr(work.c_str(), "com.example.planted", "1", 1, 0) == 0; }},
        {"renamed over",
         [](const auto& work) {
             const std::filesystem::path other = work.parent_path() / "planted";
             const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             const bool made = fd >= 0 && ::write(fd, "planted\n", 8) == 8;
             return ::close(fd) == 0 && made && ::rename(other.c_str(), work.c_str()) == 0;
         }},
    };
    const StepHook unhook;
    struct Round {
        bool compresses;
        const char* point;
        std::size_t size;
        const Change* change;
        std::filesystem::path file;
    };
    std::vector<Round> rounds;
    for (const bool compresses : {true, false}) {
        for (const char* point : {"created", "synced"}) {
            for (const std::size_t size : {std::size_t{3'000}, std::size_t{60'000}}) {
                for (const Change& change : changes) {
                    rounds.push_back({compresses, point, size, &change, {}});
                }
            }
        }
    }
    // Every file written first, and those to decompress compressed only
    // then: the count of changes a writer's close leaves is settled by then.
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        rounds[i].file = make("file-" + std::to_string(i) + ".txt",
                              testing::textBytes(rounds[i].size, static_cast<std::uint32_t>(i)));
        ASSERT_EQ(::setxattr(rounds[i].file.c_str(), "com.example.kept", "kept", 4, 0), 0);
    }
    for (const Round& round : rounds) {
        if (!round.compresses) {
            ASSERT_NO_THROW((void)FileCompressor().compress(round.file));
        }
    }
    for (const Round& round : rounds) {
        const auto& [compresses, point, size, change, file] = round;
        SCOPED_TRACE(std::string(compresses ? "compress, " : "decompress, ") + point + ", " + std::to_string(size) +
                     " bytes, " + change->name);
        const Seen before = Seen::of(file);
        int changed = 0;
        WorkFile::setLifecycleHookForTesting([&](std::string_view at) {
            if (at == point) {
                changed += inAnotherProcess([&] { return change->make(WorkFile::pathFor(file)); }) ? 1 : 0;
            }
        });
        const auto failure =
            failureOf([&] { return compresses ? FileCompressor().compress(file) : FileCompressor().decompress(file); });
        WorkFile::setLifecycleHookForTesting({});
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(failure, FileCompressionError(Kind::fileChangedDuringOperation, file));
        EXPECT_TRUE(Seen::of(file) == before);
        std::filesystem::remove(file);
        // The file another program put under the work name is its own: the
        // run leaves it there.
        if (std::string_view(change->name) == "renamed over") {
            EXPECT_EQ(testing::readFile(WorkFile::pathFor(file)), bytesOf("planted\n"));
            std::filesystem::remove(WorkFile::pathFor(file));
        }
    }
}

// The new form and its record are on the disk before the rename, and the
// directory after it, in that order, as the volume reports its steps.
TEST(EngineDurabilityTest, TheNewFormIsFlushedBeforeItReplacesTheOldOne) {
    TOLVANE_REQUIRE_FUSE();
    ::setenv("BRISMA_VOLUME_TRACE", "1", 1);
    // In the foreground, where its trace reaches the log.
    testsupport::MountedVolume volume(testsupport::MountedVolume::Mode::foreground);
    ::unsetenv("BRISMA_VOLUME_TRACE");
    const std::filesystem::path file = volume.path() / "durable.txt";
    testing::writeFile(file, testing::textBytes(100'000));
    (void)FileCompressor().compress(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const std::string work = std::to_string(st.st_ino);  // the work file is the file now

    std::vector<std::string> steps;
    std::istringstream lines(volume.logText());
    for (std::string line; std::getline(lines, line);) {
        const std::string prefix = "brisma-volume: trace ";
        if (line.starts_with(prefix) && line.ends_with(" " + work)) {
            steps.push_back(line.substr(prefix.size(), line.size() - prefix.size() - work.size() - 1));
        }
    }
    // The new form is flushed before the rename (by the volume, inside the
    // replacement the engine asks for), and the directory after it.
    const std::vector<std::string> expected{"sync-data", "sync-record", "rename", "sync-directory"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(testing::readFile(file), testing::textBytes(100'000));

    // Back: the compressed file's record goes only once the rename that
    // replaced it is on the disk. (Inode numbers come free and are used
    // again: each part reads only the lines logged since it began.)
    std::size_t logged = volume.logText().size();
    (void)FileCompressor().decompress(file);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const std::string plain = " " + std::to_string(st.st_ino);
    const std::vector<std::string> backExpected{"sync-data", "sync-record", "rename", "sync-directory",
                                                "drop-replaced-record"};
    const auto backSteps = [&] {
        std::vector<std::string> found;
        std::istringstream back(volume.logText().substr(logged));
        for (std::string line; std::getline(back, line);) {
            const std::string prefix = "brisma-volume: trace ";
            if (line.starts_with(prefix) && line.ends_with(plain)) {
                found.push_back(line.substr(prefix.size(), line.size() - prefix.size() - plain.size()));
            }
        }
        return found;
    };
    // The record goes after the answer, so its step may come a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    steps = backSteps();
    while (steps.size() < backExpected.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        steps = backSteps();
    }
    EXPECT_EQ(steps, backExpected);
    EXPECT_EQ(testing::readFile(file), testing::textBytes(100'000));

    // A caller that does not flush gets the same order from the volume alone.
    logged = volume.logText().size();
    const std::filesystem::path other = volume.path() / "other.txt";
    testing::writeFile(other, testing::textBytes(5'000));
    platform::FileStatus before;
    ASSERT_EQ(platform::lstat(other.c_str(), &before), 0);
    const int dir = ::open(volume.path().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_EQ(platform::createMarkedWorkFile(dir, "other.txt.slimtmp"), 0);
    const int workFd = ::openat(dir, "other.txt.slimtmp", O_WRONLY);
    ASSERT_GE(workFd, 0);
    ASSERT_EQ(::write(workFd, "new", 3), 3);
    struct stat workStat {};
    ASSERT_EQ(::fstat(workFd, &workStat), 0);
    ASSERT_EQ(platform::replaceWithWorkFile(workFd, "other.txt", before), 0);
    ::close(workFd);
    ::close(dir);
    steps.clear();
    std::istringstream again(volume.logText().substr(logged));
    const std::string suffix = " " + std::to_string(workStat.st_ino);
    for (std::string line; std::getline(again, line);) {
        const std::string prefix = "brisma-volume: trace ";
        if (line.starts_with(prefix) && line.ends_with(suffix)) {
            steps.push_back(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
        }
    }
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(testing::readFile(other), bytesOf("new"));
}

// Names of 248 to 255 bytes leave no room for ".slimtmp": the work file's
// name is shortened, stays within the limit and still ends in ".slimtmp".
TEST_F(EngineSafetyTest, NamesOfTheLongestLengthsCompress) {
    for (const std::size_t length : {247u, 248u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".txt";
        const std::filesystem::path work = WorkFile::pathFor(m_dir / name);
        EXPECT_LE(work.filename().native().size(), WorkFile::kMaxNameBytes);
        EXPECT_TRUE(work.filename().native().ends_with(".slimtmp"));
        const std::vector<std::byte> content = testing::textBytes(20'000, static_cast<std::uint32_t>(length));
        const std::filesystem::path file = make(name, content);
        EXPECT_EQ(FileCompressor().compress(file).algorithm, codec::CompressionType::lzfseRsrc);
        EXPECT_EQ(testing::readFile(file), content);
        EXPECT_FALSE(FileCompressor().decompress(file).algorithm.has_value());
        EXPECT_EQ(testing::readFile(file), content);
    }
    // Two long names that share their start never share a work file.
    const std::string start(246, 'x');
    EXPECT_NE(WorkFile::pathFor(m_dir / (start + "-one.txt")), WorkFile::pathFor(m_dir / (start + "-two.txt")));
    // A short name keeps the plain form.
    EXPECT_EQ(WorkFile::pathFor(m_dir / "a.txt"), m_dir / "a.txt.slimtmp");
}

}  // namespace
}  // namespace tolvane::compression
