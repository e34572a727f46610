// The batch service driving the real engine over a folder on a decmpfs volume.

#include "compression/FileCompressor.h"
#include "compression/WorkFile.h"
#include "compression/batch/BatchEventLog.h"
#include "compression/batch/CompressionBatchService.h"
#include "platform/Platform.h"
#include "support/FileContent.h"
#include "support/Log.h"
#include "support/MountedVolume.h"
#include "support/ScratchDirectory.h"
#include "support/StepHook.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tolvane::compression {
namespace {

namespace fs = std::filesystem;
using testing::BatchEventLog;
using testsupport::StepHook;

std::string textOf(std::size_t size, std::mt19937& random) {
    static const char* const words[] = {"brisma",   "volume", "decmpfs", "the",   "of",     "block", "files",  "space",
                                        "compress", "and",    "a",       "ratio", "folder", "quiet", "engine", "run"};
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words[random() % std::size(words)];
        text += random() % 12 == 0 ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

std::string noiseOf(std::size_t size, std::mt19937& random) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

bool isCompressed(const fs::path& path) {
    platform::FileStatus status;
    return platform::lstat(path.c_str(), &status) == 0 && (status.flags & platform::UF_COMPRESSED) != 0;
}

// Holds an exclusive lock on a file, as another program working on it would.
class HeldLock {
public:
    explicit HeldLock(const fs::path& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldLock() { ::close(m_fd); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int m_fd;
};

// Another process holding a file open for writing (`flags`), after writing
// `text` into it, until the end of this object's life. `thenHold`, when
// given, runs next on the descriptor in that process, which keeps what it
// leaves (a duplicate, a mapping) instead.
class HeldWriter {
public:
    HeldWriter(const fs::path& path, int flags, const std::string& text,
               const std::function<bool(int)>& thenHold = {}) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            return;
        }
        const std::string where = path.native();
        m_pid = ::fork();
        if (m_pid == 0) {
            (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(where.c_str(), flags | O_CLOEXEC);
            const bool wrote = fd >= 0 &&
                               (text.empty() ||
                                ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) &&
                               (!thenHold || thenHold(fd));
            const char answer = wrote ? '1' : '0';
            (void)::write(ready[1], &answer, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char answer = '0';
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        EXPECT_EQ(answer, '1') << path;
        ::close(ready[0]);
    }
    // The process ends, closing the file as any program's end does.
    ~HeldWriter() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;

private:
    pid_t m_pid = -1;
};

BatchItem itemFor(const fs::path& path) {
    return {path.filename().native(), path, path.filename().native(), std::nullopt};
}

// Two hundred compressible files of varied sizes, some incompressible ones,
// one held by another program and one that vanished: compressing sorts each
// into its place with eight files in flight, and decompressing restores every
// byte.
TEST(CompressionBatchServiceOnVolume, CompressesAndRestoresAFolderOfSmallFiles) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    std::mt19937 random(20261216);

    std::map<fs::path, std::string> originals;
    std::vector<BatchItem> items;
    std::set<std::string> noiseIds;
    const auto add = [&](const std::string& name, std::string content) {
        const fs::path path = volume.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        originals[path] = std::move(content);
        items.push_back(itemFor(path));
    };
    constexpr int textFiles = 200;
    for (int i = 0; i < textFiles; ++i) {
        add("text-" + std::to_string(i) + ".txt", textOf(4096 + random() % (16 * 1024), random));
    }
    for (int i = 0; i < 12; ++i) {
        add("noise-" + std::to_string(i) + ".bin", noiseOf(8192 + random() % 8192, random));
        noiseIds.insert(items.back().id);
    }
    add("held.txt", textOf(20000, random));
    const fs::path held = items.back().url;
    items.push_back(itemFor(volume.path() / "vanished.txt"));

    FileCompressor engine;
    const CompressionBatchService service(engine);
    BatchSummary compressed;
    BatchEventLog compressEvents;
    {
        const HeldLock lock(held);
        compressed = service.run(items, BatchOperationKind::compress, 8, compressEvents.handler());
    }

    EXPECT_EQ(compressed.succeeded, textFiles);
    EXPECT_EQ(compressed.skippedIncompressible, 12);
    EXPECT_EQ(compressed.skippedInUse, 1);
    EXPECT_EQ(compressed.skippedAlreadyDone, 1);
    EXPECT_EQ(compressed.failed, 0);
    EXPECT_FALSE(compressed.wasCancelled);
    std::set<std::string> listed;
    for (const BatchItem& item : compressed.incompressibleItems) {
        listed.insert(item.id);
    }
    EXPECT_EQ(listed, noiseIds);
    compressEvents.expectBalanced(items.size());
    EXPECT_LE(compressEvents.maxBetween(), 8);

    std::int64_t saved = 0;
    for (const BatchFinished& finished : compressEvents.finished()) {
        if (const auto* result = std::get_if<CompressionResult>(&finished.outcome)) {
            EXPECT_LT(result->bytesAfter, result->bytesBefore) << finished.item.id;
            EXPECT_TRUE(isCompressed(finished.item.url)) << finished.item.id;
            saved += result->bytesBefore - result->bytesAfter;
        }
    }
    EXPECT_GT(saved, 0);
    EXPECT_EQ(compressed.savedBytes, saved);

    // Compressing again finds nothing left to do.
    const BatchSummary again = service.run(items, BatchOperationKind::compress, 8, {});
    EXPECT_EQ(again.skippedAlreadyDone, textFiles + 1);
    EXPECT_EQ(again.skippedIncompressible, 12);
    EXPECT_EQ(again.succeeded, 1);  // the file that was held before

    // Decompressing skips a file in use too, and takes it once it is free.
    BatchSummary restored;
    {
        const HeldLock lock(items.front().url);
        restored = service.run(items, BatchOperationKind::decompress, 8, {});
    }
    EXPECT_EQ(restored.succeeded, textFiles);
    EXPECT_EQ(restored.skippedInUse, 1);
    EXPECT_EQ(restored.skippedAlreadyDone, 12 + 1);
    EXPECT_EQ(restored.failed, 0);
    EXPECT_EQ(restored.savedBytes, 0);  // decompression grows every file
    EXPECT_EQ(service.run({items.front()}, BatchOperationKind::decompress, 1, {}).succeeded, 1);
    for (const auto& [path, content] : originals) {
        EXPECT_FALSE(isCompressed(path)) << path;
        EXPECT_EQ(testsupport::fileContent(path), content) << path;
    }
}

// A file another program has open for writing may be halfway through a
// rewrite: it is skipped as in use (before it is read, or before it is
// judged where the program's changes so far are counted), and never listed
// as not shrinking (which would keep later runs off it for good). Once the
// program is gone, the same file is judged on what it holds.
TEST(CompressionBatchServiceOnVolume, AFileOpenForWritingIsSkippedAsInUseAndNotJudged) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    std::mt19937 random(48);
    struct Case {
        const char* name;
        int flags;
        std::string written;  // by the program before it waits
        // What the program keeps instead of its descriptor, if anything.
        std::function<bool(int)> thenHold;
    };
    // Noise: judged, it would be listed as not shrinking.
    const std::vector<Case> cases = {
        {"held open to append", O_WRONLY | O_APPEND, "", {}},
        {"held open to read and write", O_RDWR, "", {}},
        {"appended to and held", O_WRONLY | O_APPEND, noiseOf(3000, random), {}},
        {"halfway through a rewrite", O_WRONLY | O_TRUNC, noiseOf(5000, random), {}},
        // Its changes so far counted as the descriptor closed, but the file
        // is still open for writing: the program may go on.
        {"a duplicate outlives the descriptor closed", O_RDWR, noiseOf(5000, random),
         [](int fd) { return ::dup(fd) >= 0 && ::close(fd) == 0; }},
        {"a shared writable mapping outlives the descriptor closed", O_RDWR, noiseOf(5000, random),
         [](int fd) {
             return ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) != MAP_FAILED &&
                    ::close(fd) == 0;
         }},
    };
    std::vector<BatchItem> items;
    std::vector<std::unique_ptr<HeldWriter>> writers;
    for (const Case& c : cases) {
        const fs::path path = volume.path() / (std::string(c.name) + ".bin");
        std::ofstream(path, std::ios::binary) << noiseOf(20000, random);
        items.push_back(itemFor(path));
        writers.push_back(std::make_unique<HeldWriter>(path, c.flags, c.written, c.thenHold));
    }
    FileCompressor engine;
    const CompressionBatchService service(engine);
    const BatchSummary held = service.run(items, BatchOperationKind::compress, 4, {});
    EXPECT_EQ(held.skippedInUse, static_cast<std::int64_t>(cases.size()));
    EXPECT_EQ(held.skippedIncompressible, 0);
    EXPECT_TRUE(held.incompressibleItems.empty());
    EXPECT_EQ(held.failed, 0);

    writers.clear();
    const BatchSummary free = service.run(items, BatchOperationKind::compress, 4, {});
    EXPECT_EQ(free.skippedInUse, 0);
    EXPECT_EQ(free.skippedIncompressible, static_cast<std::int64_t>(cases.size()));
}

// Writes `text` over the start of `path` in place, as an editor saving
// through its own descriptor does, and closes it.
void rewriteInPlace(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size())) << path;
    EXPECT_EQ(::close(fd), 0) << path;
}

// Noise rewritten in place as text while a run holds it, its writer's
// close() returned before the run judges it: the run gives way and keeps no
// "does not shrink" for the file; the next run judges the text as it judges
// the same text never rewritten (the large ones compress). A plain file
// (off the volume) rewritten the same way at the same moment shows what the
// file holds afterwards.
TEST(CompressionBatchServiceOnVolume, ContentRewrittenDuringTheRunIsNeverKeptAsNotShrinking) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    const testsupport::ScratchDirectory plain;
    std::mt19937 random(5203);
    struct Case {
        const char* name;
        std::size_t size;
        const char* point;  // the engine's step at which the file is rewritten
        bool taught;        // the engine has seen such a form take all of a file's blocks before
    };
    const Case cases[] = {
        {"small, its encoding longer than the content", 3000, "examined", false},
        {"read, judged after its work file", 1 << 20, "examined", false},
        {"read, refused before any work file", 1 << 20, "examined", true},
        {"its work file made", 1 << 20, "created", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(index++);
        FileCompressor engine;
        const CompressionBatchService service(engine);
        if (c.taught) {
            const fs::path teacher = volume.path() / ("t" + tag);
            std::ofstream(teacher, std::ios::binary) << noiseOf(c.size, random);
            EXPECT_EQ(service.run({itemFor(teacher)}, BatchOperationKind::compress, 1, {}).skippedIncompressible, 1);
        }
        const fs::path file = volume.path() / ("case-" + tag + ".bin");
        const fs::path twin = plain / ("case-" + tag + ".bin");
        const std::string noise = noiseOf(c.size, random);
        const std::string text = textOf(c.size, random);
        std::ofstream(file, std::ios::binary) << noise;
        std::ofstream(twin, std::ios::binary) << noise;

        int rewrites = 0;
        int created = 0;
        BatchSummary during;
        {
            const StepHook hook([&](std::string_view point) {
                created += point == "created" ? 1 : 0;
                if (point == c.point && rewrites++ == 0) {
                    rewriteInPlace(file, text);
                    rewriteInPlace(twin, text);
                }
            });
            during = service.run({itemFor(file)}, BatchOperationKind::compress, 1, {});
        }
        EXPECT_EQ(rewrites, 1);
        if (c.taught) {
            EXPECT_EQ(created, 0);  // refused before a work file, as it would be unchanged
        }
        EXPECT_EQ(during.skippedIncompressible, 0);
        EXPECT_TRUE(during.incompressibleItems.empty());
        EXPECT_EQ(during.failed, 0);
        EXPECT_EQ(testsupport::fileContent(file), testsupport::fileContent(twin));

        // Judged afresh, as the same text never rewritten is.
        const fs::path untouched = volume.path() / ("text-" + tag + ".bin");
        std::ofstream(untouched, std::ios::binary) << text;
        FileCompressor fresh;
        const BatchSummary expected =
            CompressionBatchService(fresh).run({itemFor(untouched)}, BatchOperationKind::compress, 1, {});
        EXPECT_EQ(expected.succeeded, c.size > 4096 ? 1 : 0);
        const BatchSummary after = service.run({itemFor(file)}, BatchOperationKind::compress, 1, {});
        EXPECT_EQ(after.succeeded, expected.succeeded);
        EXPECT_EQ(after.skippedIncompressible, expected.skippedIncompressible);
        EXPECT_EQ(isCompressed(file), isCompressed(untouched));
        EXPECT_EQ(testsupport::fileContent(file), testsupport::fileContent(twin));
    }
}

// A folder renamed to a longer name while a run's work file is in it: the
// volume counts that work file's blocks at the longer path. The file is not
// kept as not shrinking (its path leads nowhere), and what its work file
// took teaches nothing about the shorter path: a later file there of the
// same form still gets a work file, and the block comparison judges it.
TEST(CompressionBatchServiceOnVolume, AWorkFileWhoseFolderWasRenamedTeachesNothing) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    std::mt19937 random(5205);
    const fs::path folder = volume.path() / "d";
    const fs::path longer = volume.path() / std::string(240, 'l');
    fs::create_directory(folder);
    const fs::path first = folder / "a.bin";
    const fs::path second = folder / "b.bin";
    std::ofstream(first, std::ios::binary) << noiseOf(64 * 1024, random);
    std::ofstream(second, std::ios::binary) << noiseOf(64 * 1024, random);
    FileCompressor engine;
    const CompressionBatchService service(engine);

    int created = 0;
    BatchSummary renamed;
    {
        const StepHook hook([&](std::string_view point) {
            if (point == "created" && created++ == 0) {
                fs::rename(folder, longer);
            }
        });
        renamed = service.run({itemFor(first)}, BatchOperationKind::compress, 1, {});
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(renamed.skippedIncompressible, 0);
    EXPECT_EQ(renamed.skippedAlreadyDone, 1);
    fs::rename(longer, folder);

    created = 0;
    BatchSummary later;
    {
        const StepHook hook([&](std::string_view point) { created += point == "created" ? 1 : 0; });
        later = service.run({itemFor(second)}, BatchOperationKind::compress, 1, {});
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(later.skippedIncompressible, 1);
    EXPECT_EQ(service.run({itemFor(first)}, BatchOperationKind::compress, 1, {}).skippedIncompressible, 1);
}

// A file the real engine cannot rewrite (its volume turned read-only under
// the run) is a failure whose reason, step and error are in the log, with
// its path masked.
TEST(CompressionBatchServiceOnVolume, AFailedFileLeavesItsReasonInTheLog) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    std::mt19937 random(37);
    const fs::path file = volume.path() / "read-only volume.txt";
    std::ofstream(file, std::ios::binary) << textOf(64 * 1024, random);
    // The mount read-only, the volume as it was.
    if (::mount(nullptr, volume.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot remount the volume read-only here (root is needed)";
    struct ReadWriteAgain {
        const fs::path& path;
        ~ReadWriteAgain() { (void)::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr); }
    } readWriteAgain{volume.path()};

    support::clearLogEntries();
    FileCompressor engine;
    const BatchSummary summary =
        CompressionBatchService(engine).run({itemFor(file)}, BatchOperationKind::compress, 1, {});

    EXPECT_EQ(summary.failed, 1);
    const std::vector<support::LogEntry> entries = support::logEntries();
    std::vector<std::string> failures;
    for (const support::LogEntry& entry : entries) {
        EXPECT_EQ(entry.message.find(volume.path().string()), std::string::npos) << entry.message;
        if (entry.level == support::LogLevel::error)
            failures.push_back(entry.message);
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("batch compress failed for <private>: readOnlyVolume: ", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find("Read-only file system (errno 30)"), std::string::npos) << failures[0];
    EXPECT_FALSE(isCompressed(file));
}

}  // namespace
}  // namespace tolvane::compression
