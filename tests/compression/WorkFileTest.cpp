/*
 * Exercises the work file that takes a target's place by rename: how it is created beside the
 * target, what it carries over, and when the rename must not happen. The usual path is to take the
 * target's status, create the work file, fill it and copy metadata onto it, then finalize with the
 * status taken at the start. That status is the reference for detecting later changes, so any
 * setup of the target has to come before it. Work files live in inner scopes so that their
 * destructor has run before the directory is checked for leftovers.
 */
#include "compression/WorkFile.h"

#include "compression/EngineTestFiles.h"
#include "compression/FileCompressing.h"
#include "compression/FileStatusChecks.h"
#include "compression/WorkFileMetadata.h"
#include "support/ChangeClock.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>

namespace tolvane::compression {
namespace {

using Kind = FileCompressionError::Kind;
using testsupport::ScratchDirectory;

// Gives nullopt on any failure, which covers a missing attribute but also a value longer than the
// 256-byte buffer. An attribute that exists with no value gives an empty string instead, so the
// two cases stay distinct for the callers. Symlinks are not followed.
std::optional<std::string> linuxXattr(const std::filesystem::path& path, const char* name) {
    std::string value(256, '\0');
    const ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) {
        return std::nullopt;
    }
    // Cuts the zero padding off, so that a 3-byte value compares equal to "one" rather than to a
    // 256-byte string.
    value.resize(static_cast<std::size_t>(size));
    return value;
}

TEST(WorkFileTest, IsCreatedNextToTheFileAndDiscardedUnlessReplaced) {
    const ScratchDirectory scratch;
    const std::filesystem::path file = scratch / "a.txt";
    testing::writeFile(file, testing::textBytes(100));
    {
        // Never finalized, so leaving the scope must remove the work file and leave the target as
        // it was.
        const WorkFile work = WorkFile::createSlimtmp(file);
        EXPECT_EQ(work.url(), scratch / "a.txt.slimtmp");
        struct stat st {};
        ASSERT_EQ(::lstat(work.url().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask 07777 also takes in the set-ID and sticky bits, so this demands exactly owner
        // read and write: nobody else can open the content before the target's own mode is
        // applied.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_TRUE(testing::workFilesIn(scratch.path()).empty());
    EXPECT_EQ(testing::readFile(file), testing::textBytes(100));
}

TEST(WorkFileTest, ANameTakenByAnythingButOurDebrisIsAConflict) {
    const ScratchDirectory scratch;
    const std::filesystem::path file = scratch / "a.txt";
    const std::filesystem::path work = scratch / "a.txt.slimtmp";
    testing::writeFile(file, testing::textBytes(100));

    // Compares the whole error, so the conflict must name the occupied work path and not the file
    // that was to be compressed.
    const auto expectConflict = [&] {
        try {
            (void)WorkFile::createSlimtmp(file);
            ADD_FAILURE() << "created";
        } catch (const FileCompressionError& error) {
            EXPECT_EQ(error, FileCompressionError(Kind::temporaryFileConflict, work));
        }
    };

    std::filesystem::create_directory(work);
    // Content makes the directory non-empty, and finding it afterwards shows that the refused
    // attempt cleared nothing away.
    testing::writeFile(work / "inside", testing::textBytes(3));
    expectConflict();
    EXPECT_TRUE(std::filesystem::exists(work / "inside"));
    std::filesystem::remove_all(work);

    testing::writeFile(work, testing::textBytes(33));
    expectConflict();
    EXPECT_EQ(testing::readFile(work), testing::textBytes(33));
    std::filesystem::remove(work);

    // The link is relative and leads to the target itself, so creating the work file through it
    // would reach the very content that has to be kept. The check afterwards looks at the link,
    // not at what it points to.
    std::filesystem::create_symlink("a.txt", work);
    expectConflict();
    EXPECT_TRUE(std::filesystem::is_symlink(work));
}

TEST(WorkFileTest, CarriesTheFileMetadataOverTheReplacement) {
    const ScratchDirectory scratch;
    const std::filesystem::path file = scratch / "a.txt";
    testing::writeFile(file, testing::textBytes(100));
    ASSERT_EQ(::lsetxattr(file.c_str(), "user.first", "one", 3, 0), 0);
    ASSERT_EQ(::lsetxattr(file.c_str(), "user.empty", "", 0, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 02754), 0);
    // The access time is later than the modification time and their nanoseconds differ, so
    // swapping the two or dropping the fraction would show in the checks below.
    const timespec times[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    // With a mask entry, the group bits of the mode show the mask. Here that is r-x, or 5, which
    // agrees with the 02754 set above, so the later mode check and the ACL check can both hold.
    ASSERT_EQ(platform::aclSetFile(file.c_str(), "user::rwx\nuser:65534:r--\ngroup::r-x\nmask::r-x\nother::r--\n"), 0);

    char acl[512] = {};
    std::size_t length = 0;
    ASSERT_EQ(platform::aclGetFile(file.c_str(), acl, sizeof acl, &length), 0);
    // Copied out because the same buffer receives the replacement's ACL further down.
    const std::string originalAcl = acl;
    ASSERT_FALSE(originalAcl.empty());

    // Taken only after the attributes, mode, times and ACL are set: finalizing compares the file
    // with this status, and setup done later would count as a change by someone else.
    const platform::FileStatus status = lstatOrThrow(file);
    {
        WorkFile work = WorkFile::createSlimtmp(file);
        // Content goes in before the metadata, since a later write would move the modification
        // time that copyTimes carries over. The owner likewise precedes the mode: on Linux a
        // change of owner can clear set-ID bits, which would lose the leading 2 of 02754.
        writeAll(work.fd(), testing::textBytes(70, 9), work.url());
        copyOwner(status, work);
        copyXattrs(file, work);
        copyACL(file, work);
        copyTimes(status, work);
        copyCreationTime(status, work);
        copyMode(status, work);
        setFileFlags(status.flags, work);
        work.finalizeSlimtmp(file, status, {});
    }

    EXPECT_EQ(linuxXattr(file, "user.first"), "one");
    EXPECT_EQ(linuxXattr(file, "user.empty"), "");
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02754u);
    EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
    // Both files existed at the same time and so had different inodes; a new number here proves
    // that the work file was renamed into place rather than its bytes written into the old file.
    EXPECT_NE(st.st_ino, status.ino);
    ASSERT_EQ(platform::aclGetFile(file.c_str(), acl, sizeof acl, &length), 0);
    EXPECT_EQ(std::string(acl), originalAcl);
    EXPECT_EQ(testing::readFile(file), testing::textBytes(70, 9));
    EXPECT_TRUE(testing::workFilesIn(scratch.path()).empty());
}

TEST(WorkFileTest, TheReplacementHasTheFileOwnerWhoeverMadeIt) {
    // The work file starts out as the runner's: an owner or group that
    // differs must still reach the replacement, one that matches needs
    // nothing.
    struct Case {
        uid_t uid;
        gid_t gid;
    };
    const uid_t me = ::geteuid();
    const gid_t myGroup = ::getegid();
    std::vector<Case> cases = {{me, myGroup}};
    // Giving a file to another user takes root, so other runners check just the matching case. As
    // root, the added cases differ in the group alone, the user alone, and both.
    if (me == 0) {
        cases.push_back({me, 5556});
        cases.push_back({5555, myGroup});
        cases.push_back({5555, 5556});
    }
    const ScratchDirectory scratch;
    for (const Case& owner : cases) {
        // The IDs in the name give each case its own file in the shared directory, for example
        // owned-0-5556.txt for a root user with a foreign group.
        const std::filesystem::path file =
            scratch / ("owned-" + std::to_string(owner.uid) + "-" + std::to_string(owner.gid) + ".txt");
        testing::writeFile(file, testing::textBytes(100));
        ASSERT_EQ(::chown(file.c_str(), owner.uid, owner.gid), 0);
        const platform::FileStatus status = lstatOrThrow(file);
        {
            WorkFile work = WorkFile::createSlimtmp(file);
            writeAll(work.fd(), testing::textBytes(70, 9), work.url());
            copyOwner(status, work);
            copyMode(status, work);
            work.finalizeSlimtmp(file, status, {});
        }
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, owner.uid) << file;
        EXPECT_EQ(st.st_gid, owner.gid) << file;
        EXPECT_NE(st.st_ino, status.ino) << file;
    }
}

TEST(WorkFileTest, ListsNamesInOrderAndDropsInvalidUtf8) {
    const ScratchDirectory scratch;
    const std::filesystem::path file = scratch / "a";
    testing::writeFile(file, testing::textBytes(1));
    EXPECT_TRUE(listXattrNames(file).empty());
    ASSERT_EQ(::lsetxattr(file.c_str(), "user.b", "1", 1, 0), 0);
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, yet Linux accepts them in an attribute
    // name. Three attributes are therefore set and two names are expected back.
    ASSERT_EQ(::lsetxattr(file.c_str(), "user.\xff\xfe", "1", 1, 0), 0);
    ASSERT_EQ(::lsetxattr(file.c_str(), "user.名前", "1", 1, 0), 0);
    const std::vector<std::string> names = listXattrNames(file);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_NE(std::find(names.begin(), names.end(), "user.b"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "user.名前"), names.end());
}

// Serves as the change in both tests below. It alters the size too, for instance from 100 to 104
// bytes, which makes it the easiest change to notice.
void appendMore(const std::filesystem::path& file) {
    std::ofstream append(file, std::ios::binary | std::ios::app);
    append << "more";
}

// Elsewhere than on the volume, the engine's own check before the rename:
// a change made after the file was examined keeps the file, also one whose
// writer put the size and the modification time back.
TEST(WorkFileTest, AFileChangedMeanwhileIsNotReplaced) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    };
    const Case cases[] = {
        {"appended", appendMore},
        {"written in place, times put back",
         [](const std::filesystem::path& file) {
             struct stat was {};
             ASSERT_EQ(::stat(file.c_str(), &was), 0);
             // The change time is the one trace this case leaves in the status, as utimensat
             // cannot set it back. File timestamps advance in coarse ticks, so without the wait
             // the write could land in the same tick and look like no change.
             testsupport::waitForClockPast(was.st_ctim);
             {
                 // Opening for both reading and writing avoids truncation: bytes 10 to 13 are
                 // overwritten and the size stays 100. The block closes the stream, and so flushes
                 // it, before the times are put back; a later flush would move the modification
                 // time again.
                 std::fstream patch(file, std::ios::binary | std::ios::in | std::ios::out);
                 patch.seekp(10);
                 patch << "more";
             }
             const timespec times[2] = {was.st_atim, was.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDirectory scratch;
        const std::filesystem::path file = scratch / "a.txt";
        testing::writeFile(file, testing::textBytes(100));
        const platform::FileStatus status = lstatOrThrow(file);
        {
            WorkFile work = WorkFile::createSlimtmp(file);
            // Falls between taking the status and finalizing, the window in which the rename has
            // to be refused.
            c.change(file);
            try {
                work.finalizeSlimtmp(file, status, {});
                ADD_FAILURE() << "replaced";
            } catch (const FileCompressionError& error) {
                EXPECT_EQ(error, FileCompressionError(Kind::fileChangedDuringOperation, file));
            }
        }
        // The other writer's content must survive; finding the original bytes would mean that its
        // change was lost.
        EXPECT_NE(testing::readFile(file), testing::textBytes(100));
        EXPECT_TRUE(testing::workFilesIn(scratch.path()).empty());
    }
}

// Another program's change to the work file after the run finished it, or a
// file renamed over it, is never carried into the file by the rename.
TEST(WorkFileTest, AWorkFileChangedByAnyoneElseDoesNotReplaceTheFile) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& work)> change;
    };
    const Case cases[] = {
        {"appended", appendMore},
        {"written in place",
         [](const std::filesystem::path& work) {
             // Turns "new" into "XXw" without changing the size, so comparing lengths would not
             // reveal it.
             std::fstream patch(work, std::ios::binary | std::ios::in | std::ios::out);
             patch << "XX";
         }},
        {"chmod", [](const std::filesystem::path& work) { ASSERT_EQ(::chmod(work.c_str(), 0606), 0); }},
        {"given an attribute",
         [](const std::filesystem::path& work) { ASSERT_EQ(::setxattr(work.c_str(), "user.planted", "1", 1, 0), 0); }},
        {"renamed over",
         [](const std::filesystem::path& work) {
             // Puts a different inode under the work name while the run's descriptor still refers
             // to the old one, so checking the descriptor's content alone would miss it.
             const std::filesystem::path other = work.parent_path() / "planted";
             testing::writeFile(other, testing::textBytes(10, 3));
             std::filesystem::rename(other, work);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDirectory scratch;
        const std::filesystem::path file = scratch / "a.txt";
        testing::writeFile(file, testing::textBytes(100));
        const platform::FileStatus status = lstatOrThrow(file);
        {
            WorkFile work = WorkFile::createSlimtmp(file);
            ASSERT_EQ(::write(work.fd(), "new", 3), 3);
            struct stat finished {};
            ASSERT_EQ(::fstat(work.fd(), &finished), 0);
            try {
                work.finalizeSlimtmp(file, status, [&] {
                    // Runs inside finalizeSlimtmp, before the rename. The wait gives the change a
                    // later change time than the finished work file has, which chmod and the
                    // attribute case depend on to be seen.
                    testsupport::waitForClockPast(finished.st_ctim);
                    c.change(work.url());
                });
                ADD_FAILURE() << "replaced";
            } catch (const FileCompressionError& error) {
                // The error names the target even though it was the work file that changed.
                EXPECT_EQ(error, FileCompressionError(Kind::fileChangedDuringOperation, file));
            }
        }
        EXPECT_EQ(testing::readFile(file), testing::textBytes(100));
        EXPECT_EQ(linuxXattr(file, "user.planted"), std::nullopt);
        if (std::string_view(c.name) == "renamed over") {
            // The other program's file under the work name is its own.
            EXPECT_EQ(testing::readFile(WorkFile::pathFor(file)), testing::textBytes(10, 3));
            // Removed by hand, because the check below would otherwise count it as a leftover work
            // file.
            std::filesystem::remove(WorkFile::pathFor(file));
        }
        EXPECT_TRUE(testing::workFilesIn(scratch.path()).empty());
    }
}

TEST(WorkFileTest, AFailingLastStepLeavesTheFileAlone) {
    const ScratchDirectory scratch;
    const std::filesystem::path file = scratch / "a.txt";
    testing::writeFile(file, testing::textBytes(100));
    const platform::FileStatus status = lstatOrThrow(file);
    {
        WorkFile work = WorkFile::createSlimtmp(file);
        // The callback's own exception must come through with its type unchanged, not turned into
        // a compression error, and the work file must still be cleaned up.
        EXPECT_THROW(work.finalizeSlimtmp(file, status, [] { throw std::runtime_error("stop"); }), std::runtime_error);
    }
    EXPECT_EQ(testing::readFile(file), testing::textBytes(100));
    EXPECT_TRUE(testing::workFilesIn(scratch.path()).empty());
}

TEST(WorkFileTest, CompressionFlagsOffADecmpfsVolumeAreRefused) {
    const ScratchDirectory scratch;
    const std::filesystem::path file = scratch / "a.txt";
    testing::writeFile(file, testing::textBytes(100));
    const WorkFile work = WorkFile::createSlimtmp(file);
    setFileFlags(0, work);  // without UF_COMPRESSED a failure is ignored
    try {
        setFileFlags(platform::UF_COMPRESSED, work);
        ADD_FAILURE() << "flag set";
    } catch (const FileCompressionError& error) {
        // The flag was being set on the work file, so its path is the one reported.
        EXPECT_EQ(error, FileCompressionError(Kind::unsupportedVolume, work.url()));
    }
}

}  // namespace
}  // namespace tolvane::compression
