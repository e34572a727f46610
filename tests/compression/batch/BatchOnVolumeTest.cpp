// The batch service driving the real engine over a folder on a decmpfs volume.

#include "compression/FileCompressor.h"
#include "compression/batch/BatchEventLog.h"
#include "compression/batch/CompressionBatchService.h"
#include "platform/Platform.h"
#include "support/FileContent.h"
#include "support/Log.h"
#include "support/MountedVolume.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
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
// `text` into it, until the end of this object's life.
class HeldWriter {
public:
    HeldWriter(const fs::path& path, int flags, const std::string& text) {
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
            const bool wrote = fd >= 0 && (text.empty() || ::write(fd, text.data(), text.size()) ==
                                                                static_cast<ssize_t>(text.size()));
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
// rewrite: it is skipped as in use before it is read or judged, and never
// listed as not shrinking (which would keep later runs off it for good).
// Once the program is gone, the same file is judged on what it holds.
TEST(CompressionBatchServiceOnVolume, AFileOpenForWritingIsSkippedAsInUseAndNotJudged) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    std::mt19937 random(48);
    struct Case {
        const char* name;
        int flags;
        std::string written;  // by the program before it waits
    };
    // Noise: judged, it would be listed as not shrinking.
    const std::vector<Case> cases = {
        {"held open to append", O_WRONLY | O_APPEND, ""},
        {"held open to read and write", O_RDWR, ""},
        {"appended to and held", O_WRONLY | O_APPEND, noiseOf(3000, random)},
        {"halfway through a rewrite", O_WRONLY | O_TRUNC, noiseOf(5000, random)},
    };
    std::vector<BatchItem> items;
    std::vector<std::unique_ptr<HeldWriter>> writers;
    for (const Case& c : cases) {
        const fs::path path = volume.path() / (std::string(c.name) + ".bin");
        std::ofstream(path, std::ios::binary) << noiseOf(20000, random);
        items.push_back(itemFor(path));
        writers.push_back(std::make_unique<HeldWriter>(path, c.flags, c.written));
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
