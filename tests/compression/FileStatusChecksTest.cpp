/*
 * Covers the checks made on a file before it is rewritten: which entries lstatOrThrow refuses, how
 * openAndLock behaves against other lock holders, and what the clone probe answers. The first two
 * report trouble by throwing FileCompressionError, the probe by a result value. Everything runs on
 * entries made in a scratch directory.
 */
#include "compression/FileStatusChecks.h"

#include "compression/EngineTestFiles.h"
#include "compression/FileCompressing.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace tolvane::compression {
namespace {

using Kind = FileCompressionError::Kind;
using testsupport::ScratchDirectory;

struct RefusalCase {
    const char* name;
    std::function<std::filesystem::path(const ScratchDirectory&)> make;
    Kind kind;
    // The number of links for hardLinked, 0 for the others; it is compared as part of the error.
    std::int64_t count;
    const char* detail;
};

// A link is refused for being a link, whether or not its target exists, so the entry itself is
// examined and never its target. A missing file is fileNotFound, although fromErrno alone would
// turn ENOENT into an ioError.
TEST(FileStatusChecksTest, LstatOrThrowRefusesWhatCannotBeRewritten) {
    const RefusalCase cases[] = {
        {"missing", [](const ScratchDirectory& d) { return d / "missing"; }, Kind::fileNotFound, 0, ""},
        {"below a file",
         [](const ScratchDirectory& d) {
             testing::writeFile(d / "plain", testing::textBytes(10));
             return d / "plain" / "x";
         },
         Kind::ioError, 0, "lstat: errno=20"},
        {"symbolic link",
         [](const ScratchDirectory& d) {
             testing::writeFile(d / "target", testing::textBytes(5000));
             std::filesystem::create_symlink("target", d / "link");
             return d / "link";
         },
         Kind::symbolicLink, 0, ""},
        {"dangling link",
         [](const ScratchDirectory& d) {
             std::filesystem::create_symlink("nowhere", d / "link");
             return d / "link";
         },
         Kind::symbolicLink, 0, ""},
        {"directory",
         [](const ScratchDirectory& d) {
             std::filesystem::create_directory(d / "dir");
             return d / "dir";
         },
         Kind::notARegularFile, 0, ""},
        {"pipe",
         [](const ScratchDirectory& d) {
             ::mkfifo((d / "fifo").c_str(), 0600);
             return d / "fifo";
         },
         Kind::notARegularFile, 0, ""},
        {"hard link",
         [](const ScratchDirectory& d) {
             testing::writeFile(d / "one", testing::textBytes(5000));
             // Either name would be refused, since both share one record with a link count of 2.
             std::filesystem::create_hard_link(d / "one", d / "two");
             return d / "two";
         },
         Kind::hardLinked, 2, ""},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, because two of them create an entry named "link".
        const ScratchDirectory scratch;
        const std::filesystem::path path = c.make(scratch);
        try {
            (void)lstatOrThrow(path);
            ADD_FAILURE() << "accepted";
        } catch (const FileCompressionError& error) {
            EXPECT_EQ(error, FileCompressionError(c.kind, path, c.count, c.detail));
        }
    }
}

TEST(FileStatusChecksTest, LstatOrThrowReturnsTheRecordOfAPlainFile) {
    const ScratchDirectory scratch;
    testing::writeFile(scratch / "a.txt", testing::textBytes(4097));
    const platform::FileStatus status = lstatOrThrow(scratch / "a.txt");
    EXPECT_EQ(status.size, 4097);
    EXPECT_EQ(status.nlink, 1u);
    EXPECT_TRUE(S_ISREG(status.mode));
}

TEST(FileStatusChecksTest, OpenAndLockExcludesEveryOtherHolder) {
    const ScratchDirectory scratch;
    const std::filesystem::path path = scratch / "a.txt";
    testing::writeFile(path, testing::textBytes(100));

    // The shared round shows that openAndLock asks for an exclusive lock: two shared locks could
    // be held together, and the call would succeed.
    for (const int operation : {LOCK_EX, LOCK_SH}) {
        // flock ties a lock to one open of the file, so this separate open conflicts with
        // openAndLock even within one process. The descriptor closes at the end of each round,
        // which frees the file for the next.
        const support::UniqueFd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(other.get(), operation | LOCK_NB), 0);
        // The inner catch compares the whole error and then throws it on, so that EXPECT_THROW
        // still sees an exception of the expected type.
        EXPECT_THROW(
            {
                try {
                    (void)openAndLock(path);
                } catch (const FileCompressionError& error) {
                    EXPECT_EQ(error, FileCompressionError(Kind::fileInUse, path));
                    throw;
                }
            },
            FileCompressionError);
    }

    // Once the other holder is gone the lock is ours, and a second operation
    // on the same file is the one that waits for nobody: it fails.
    const support::UniqueFd held = openAndLock(path);
    EXPECT_TRUE(held.isValid());
    // Depends on held still being alive; its lock is what makes this second call fail.
    EXPECT_THROW((void)openAndLock(path), FileCompressionError);
}

// A name that does not exist gives the same error kind here as in lstatOrThrow.
TEST(FileStatusChecksTest, OpenAndLockOfAMissingFile) {
    const ScratchDirectory scratch;
    try {
        (void)openAndLock(scratch / "gone");
        ADD_FAILURE() << "opened";
    } catch (const FileCompressionError& error) {
        EXPECT_EQ(error, FileCompressionError(Kind::fileNotFound, scratch / "gone"));
    }
}

TEST(FileStatusChecksTest, CloneProbeOffAVolumeThatCountsClones) {
    const ScratchDirectory scratch;
    testing::writeFile(scratch / "a", testing::textBytes(100));
    // Where the volume keeps no clone count, the answer is notShared with 0. For a missing file
    // the probe does not throw: it returns failed, and the number then holds the errno value.
    EXPECT_EQ(cloneReferenceCount(scratch / "a"), (CloneProbeResult{CloneProbeResult::Kind::notShared, 0}));
    const CloneProbeResult missing = cloneReferenceCount(scratch / "missing");
    EXPECT_EQ(missing, (CloneProbeResult{CloneProbeResult::Kind::failed, ENOENT}));
}

}  // namespace
}  // namespace tolvane::compression
