// The engine on a mounted decmpfs volume: every operation must leave the
// content read through the mount unchanged and no work file behind.

#include "compression/ChunkWorkers.h"
#include "compression/EngineTestFiles.h"
#include "compression/FileCompressionInspector.h"
#include "compression/FileCompressor.h"
#include "compression/FileStatusChecks.h"
#include "compression/PlaceRoot.h"
#include "compression/Sha256.h"
#include "compression/WorkFile.h"
#include "compression/WorkFileMetadata.h"
#include "compression/codec/DecmpfsHeader.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "platform/Platform.h"
#include "support/Log.h"
#include "support/MountedVolumeTest.h"
#include "support/StepHook.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <chrono>
#include <thread>
#include <mutex>
#include <condition_variable>

namespace tolvane::compression {
namespace {

using codec::CompressionType;
using Kind = FileCompressionError::Kind;
using testing::failureOf;

// The content's digest as a user would take it, through the mount.
std::string sha256sum(const std::filesystem::path& path) {
    // The path stands in single quotes for the shell, so it may hold spaces but no single quote.
    const std::string command = "sha256sum '" + path.native() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    if (!got || status != 0) {
        return "sha256sum failed";
    }
    // The tool prints the digest as 64 hex digits, followed by the file's name; only the digits
    // are kept, so digests of files with different names can be compared.
    return std::string(line).substr(0, 64);
}

// Uses lstat, so a symbolic link is described itself and not its target. A failed call is recorded
// as a test failure but does not stop the test, which goes on with a default status.
platform::FileStatus statusOf(const std::filesystem::path& path) {
    platform::FileStatus status;
    EXPECT_EQ(platform::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Asks for the size with a null buffer first, then reads into one of exactly that size. A failed
// size query gives nothing, while an attribute that exists with no bytes gives an empty vector,
// and tests rely on the difference. The default option also shows the attributes that hold
// compressed data; callers pass 0 to look at a file's ordinary attributes.
std::optional<std::vector<std::byte>> attribute(const std::filesystem::path& path, const char* name,
                                                int options = platform::XATTR_SHOWCOMPRESSION) {
    const ssize_t size = platform::getxattr(path.c_str(), name, nullptr, 0, 0, options);
    if (size < 0) {
        return std::nullopt;
    }
    std::vector<std::byte> value(static_cast<std::size_t>(size));
    const ssize_t read = platform::getxattr(path.c_str(), name, value.data(), value.size(), 0, options);
    EXPECT_EQ(read, size);
    return value;
}

// The length comes from the string, so values with zero bytes inside are written whole. A failed
// ASSERT here leaves only this helper; the test that called it runs on, marked as failed.
void setAttribute(const std::filesystem::path& path, const char* name, const std::string& value) {
    ASSERT_EQ(platform::setxattr(path.c_str(), name, value.data(), value.size(), 0, 0), 0) << name;
}

// Shared ground of the volume tests: one compressor, a way to put files into the test's folder,
// and a check after each test that no work file remains there. A test that puts something of its
// own under a work file's name has to remove it or have the engine clear it, or this check fails.
class EngineVolumeTest : public testsupport::MountedVolumeTest {
protected:
    void TearDown() override {
        // Without a volume the folder is not searched, because the recursive listing would throw
        // on a folder that does not exist.
        if (m_volume) {
            EXPECT_EQ(testing::workFilesIn(m_dir), std::vector<std::string>{});
        }
    }

    // An existing file of that name is overwritten in place. The name may contain folders, as in
    // "shared/own.txt", but they must exist already.
    std::filesystem::path make(const std::string& name, const std::vector<std::byte>& content) {
        const std::filesystem::path path = m_dir / name;
        testing::writeFile(path, content);
        return path;
    }

    FileCompressor m_compressor;
};

// One input of the round trip. The content is a function rather than a vector, so the larger
// inputs, up to 16 MiB, are built when their case runs and not when the cases are registered.
struct RoundTripCase {
    const char* name;
    std::function<std::vector<std::byte>()> content;
    std::optional<CompressionType> algorithm;  // nothing: refused as not smaller
};

std::string caseName(const ::testing::TestParamInfo<RoundTripCase>& param) {
    return param.param.name;
}
// GoogleTest finds this by its name when it prints a parameter; without it the raw bytes of the
// struct would appear in the output.
void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << c.name;
}

class EngineRoundTripTest : public EngineVolumeTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Compresses, compares everything that can be seen of the file, then decompresses and compares
// again. The digest and status are taken before the first operation, since afterwards nothing is
// left to compare with. Cases without an algorithm take the short branch and must come out
// untouched.
TEST_P(EngineRoundTripTest, CompressesAndDecompressesWithoutChangingContent) {
    const RoundTripCase& c = GetParam();
    const std::vector<std::byte> content = c.content();
    const std::filesystem::path file = make("file.bin", content);
    const std::string digest = sha256sum(file);
    const platform::FileStatus before = statusOf(file);
    if (!c.algorithm) {
        EXPECT_EQ(failureOf([&] { return m_compressor.compress(file); }),
                  FileCompressionError(Kind::compressionDidNotReduceSize, file));
        // The engine replaces a file by renaming a work file over it, so an unchanged inode number
        // shows that no replacement took place, not merely that the content is equal.
        EXPECT_EQ(statusOf(file).ino, before.ino);
        EXPECT_EQ(sha256sum(file), digest);
        return;
    }

    const CompressionResult compressed = m_compressor.compress(file);
    const platform::FileStatus after = statusOf(file);
    // The two sizes measure different things: before is the logical length, after is the space
    // allocated, counted in units of 512 bytes. A file left with 8 blocks is reported as 4096
    // bytes.
    EXPECT_EQ(compressed, (CompressionResult{file, before.size, after.blocks * 512, c.algorithm}));
    EXPECT_LT(after.blocks, before.blocks);
    EXPECT_NE(after.flags & platform::UF_COMPRESSED, 0u);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(sha256sum(file), digest);
    const auto header = attribute(file, platform::kDecmpfsXattr);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(codec::DecmpfsHeader::decoded(*header), (codec::DecmpfsHeader{*c.algorithm, content.size()}));
    if (*c.algorithm == CompressionType::lzfseAttr) {
        // Inline data lives in the header attribute itself, so there must be no resource fork
        // beside it, and the attribute has to stay within this limit.
        EXPECT_LE(header->size(), 3802u);
        EXPECT_EQ(attribute(file, platform::kResourceForkXattr), std::nullopt);
    } else {
        // Streamed or not, the fork is exactly the codec's whole-buffer form.
        EXPECT_EQ(header->size(), 16u);
        EXPECT_EQ(attribute(file, platform::kResourceForkXattr), codec::DecmpfsResourceFork::encodeLZFSE(content));
    }
    EXPECT_EQ(FileCompressionInspector::inspect(file).status,
              FileCompressionStatus::compressed(*c.algorithm, content.size()));
    EXPECT_TRUE(testing::workFilesIn(m_dir).empty());

    const CompressionResult decompressed = m_compressor.decompress(file);
    // Unlike compression, decompression reports the logical size on both sides: the 4097-byte case
    // gives 4097 and 4097, whatever number of blocks the restored file takes.
    EXPECT_EQ(decompressed, (CompressionResult{file, before.size, before.size, std::nullopt}));
    EXPECT_EQ(statusOf(file).flags & platform::UF_COMPRESSED, 0u);
    EXPECT_EQ(attribute(file, platform::kDecmpfsXattr), std::nullopt);
    EXPECT_EQ(attribute(file, platform::kResourceForkXattr), std::nullopt);
    EXPECT_EQ(sha256sum(file), digest);
}

// Neighbouring sizes pin the places where the engine changes its mind: text of 16,384 bytes stays
// inline and one byte more moves to the fork; 16,777,215 and 16,777,216 bytes lie on the two sides
// of the step to streaming. Random content of sizes that work for text shows that the refusal
// depends on the gain and not on the size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EngineRoundTripTest,
    ::testing::Values(
        RoundTripCase{"empty", [] { return std::vector<std::byte>{}; }, std::nullopt},
        // The smallest that gains a block once its record's is counted.
        RoundTripCase{"text4097", [] { return testing::textBytes(4097); }, CompressionType::lzfseAttr},
        RoundTripCase{"text8192", [] { return testing::textBytes(8192); }, CompressionType::lzfseAttr},
        RoundTripCase{"text16384", [] { return testing::textBytes(16384); }, CompressionType::lzfseAttr},
        RoundTripCase{"text16385", [] { return testing::textBytes(16385); }, CompressionType::lzfseRsrc},
        RoundTripCase{"random16KiB", [] { return testing::randomBytes(16384); }, std::nullopt},
        RoundTripCase{"text256KiB", [] { return testing::textBytes(262'144); }, CompressionType::lzfseRsrc},
        RoundTripCase{"random256KiB", [] { return testing::randomBytes(262'144); }, std::nullopt},
        RoundTripCase{"text1MiB", [] { return testing::textBytes(1'048'576); }, CompressionType::lzfseRsrc},
        RoundTripCase{"text16MiBLess1ReadWhole", [] { return testing::textBytes(16'777'215); },
                      CompressionType::lzfseRsrc},
        RoundTripCase{"text16MiBStreamed", [] { return testing::textBytes(16'777'216); }, CompressionType::lzfseRsrc}),
    caseName);

// Gives a file unusual values for everything the engine has to carry over, then compares them
// after compression and again after decompression. Since both operations put a new file in the old
// one's place, anything not copied explicitly would show up here as a default value.
TEST_F(EngineVolumeTest, KeepsEveryPieceOfMetadata) {
    // Each form the compressed file may take: inline, with a fork, streamed.
    struct Case {
        const char* name;
        std::size_t size;
        std::int64_t threshold;
    };
    // The last two rows have the same size and differ only in the threshold: 100,000 bytes are
    // below the normal one and go through memory whole, but above 4096 and are then streamed.
    for (const Case& c :
         {Case{"inline", 3000, FileCompressor::streamingThresholdBytes},
          Case{"fork", 100'000, FileCompressor::streamingThresholdBytes}, Case{"streamed", 100'000, 4096}}) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = make("meta.txt", testing::textBytes(c.size));
        setAttribute(file, "com.example.first", "one");
        setAttribute(file, "com.example.empty", "");
        // The length 3 is needed: built from the literal alone, the string would end at its first
        // zero byte and be empty, the same as the attribute before it.
        setAttribute(file, "com.example.binary", std::string("\0\x01\xff", 3));
        ASSERT_EQ(::chmod(file.c_str(), 0754), 0);
        ASSERT_EQ(platform::chflags(file.c_str(), platform::UF_HIDDEN | platform::UF_NODUMP), 0);
        const timespec birth{1'400'000'000, 111'222'333};
        ASSERT_EQ(platform::setCreationTime(file.c_str(), birth, false), 0);
        // Access time first, modification time second, as utimensat expects. Together with the
        // birth time they are three different moments with odd nanoseconds, so a swapped pair or a
        // value rounded to whole seconds is noticed. They are set after the content, attributes,
        // mode and flags, so that none of those steps can disturb them.
        const timespec times[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        const platform::FileStatus before = statusOf(file);
        const auto expectSameMetadata = [&](std::uint32_t compressedFlag) {
            const platform::FileStatus now = statusOf(file);
            EXPECT_EQ(now.mode, before.mode);
            EXPECT_EQ(now.uid, before.uid);
            EXPECT_EQ(now.gid, before.gid);
            // Apart from the compressed flag the set must be exactly the old one. With 0 passed
            // after decompression, a compressed flag left behind fails the comparison just as a
            // lost UF_HIDDEN would.
            EXPECT_EQ(now.flags, before.flags | compressedFlag);
            EXPECT_EQ(now.mtime.tv_sec, times[1].tv_sec);
            EXPECT_EQ(now.mtime.tv_nsec, times[1].tv_nsec);
            EXPECT_EQ(now.atime.tv_sec, times[0].tv_sec);
            EXPECT_EQ(now.atime.tv_nsec, times[0].tv_nsec);
            EXPECT_EQ(now.birthtime.tv_sec, birth.tv_sec);
            EXPECT_EQ(now.birthtime.tv_nsec, birth.tv_nsec);
            const auto asBytes = [](std::string_view text) {
                const auto* data = reinterpret_cast<const std::byte*>(text.data());
                return std::vector<std::byte>(data, data + text.size());
            };
            EXPECT_EQ(attribute(file, "com.example.first", 0), asBytes("one"));
            EXPECT_EQ(attribute(file, "com.example.empty", 0), std::vector<std::byte>{});
            EXPECT_EQ(attribute(file, "com.example.binary", 0), asBytes(std::string_view("\0\x01\xff", 3)));
            // The marker identifies a work file as the engine's own. As the work file becomes the
            // user's file, the marker has to be gone by then; a later run could otherwise not tell
            // the two apart.
            EXPECT_EQ(attribute(file, kSlimtmpMarkerXattr, 0), std::nullopt);
        };

        (void)m_compressor.compress(file, c.threshold, {});
        expectSameMetadata(platform::UF_COMPRESSED);
        EXPECT_EQ(testing::readFile(file), testing::textBytes(c.size));
        (void)m_compressor.decompress(file, {});
        expectSameMetadata(0);
        std::filesystem::remove(file);
    }
}

// Runs the four combinations of whole or streamed compression with and without an ACL, and takes
// each file through both operations.
TEST_F(EngineVolumeTest, AnAclTravelsWithTheFileAndNoneIsMadeUp) {
    // The ACL is asked for only when the file's attribute listing names one:
    // a file with an ACL keeps it on every path, one without gets none.
    const auto aclOf = [](const std::filesystem::path& path) {
        char text[1024] = {};
        std::size_t length = 0;
        EXPECT_EQ(platform::aclGetFile(path.c_str(), text, sizeof text, &length), 0);
        return std::string(text, length);
    };
    for (const std::int64_t threshold : {FileCompressor::streamingThresholdBytes, std::int64_t{4096}}) {
        for (const bool withAcl : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "threshold " << threshold << ", ACL " << withAcl);
            const std::filesystem::path file = make("acl.txt", testing::textBytes(100'000));
            if (withAcl) {
                // The entry for user 4242 goes beyond what mode bits can express, so it survives
                // only if the ACL itself is copied. An ACL with a named user also needs the mask
                // entry, m::, to be valid.
                ASSERT_EQ(platform::aclSetFile(file.c_str(), "u::rw-,u:4242:r--,g::r--,m::r--,o::---"), 0);
            }
            const std::string before = aclOf(file);
            // Checks the starting point first: if the ACL had not taken effect, the comparisons
            // below would hold between two files without one and prove nothing.
            EXPECT_EQ(before.find("4242") != std::string::npos, withAcl) << before;
            (void)m_compressor.compress(file, threshold, {});
            EXPECT_NE(statusOf(file).flags & platform::UF_COMPRESSED, 0u);
            EXPECT_EQ(aclOf(file), before);
            (void)m_compressor.decompress(file, {});
            EXPECT_EQ(aclOf(file), before);
            EXPECT_EQ(testing::readFile(file), testing::textBytes(100'000));
            std::filesystem::remove(file);
        }
    }
}

TEST_F(EngineVolumeTest, AnOrdinaryUserNeverGivesAwayAFileOrItsOwnSuperUserFlag) {
    // In a folder everybody may write to, an ordinary user compresses
    // someone else's file: the replacement could not keep its owner, so the
    // operation stops and the file stays exactly as it was. The user's own
    // file with a super-user flag is compressed without that flag.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as other users";
    }
    const std::filesystem::path folder = m_dir / "shared";
    std::filesystem::create_directory(folder);
    // Open to everyone, so that user 4321 can create a work file here and rename it. What stops
    // the first operation is then the file's owner and not the folder.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::filesystem::path theirs = make("shared/theirs.txt", testing::textBytes(60'000));
    ASSERT_EQ(::chown(theirs.c_str(), 5555, 5555), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    const std::filesystem::path own = make("shared/own.txt", testing::textBytes(60'000, 3));
    ASSERT_EQ(::chown(own.c_str(), 4321, 4321), 0);
    for (const auto& file : {theirs, own}) {
        ASSERT_EQ(platform::chflags(file.c_str(), platform::SF_ARCHIVED | platform::UF_NODUMP), 0);
    }
    const platform::FileStatus before = statusOf(theirs);

    // The user is changed in a child process because setuid by root cannot be undone, and the
    // parent still needs root for the rest of the run.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the process has given up root it may no longer change its
        // group. The child reports through its exit code, as a failed expectation in it would not
        // reach the parent: 10 for the change of user, 11 for a wrong or absent refusal, 12 for a
        // wrong algorithm, 13 for an exception. It leaves by _exit, so that the fixture it
        // inherited is not torn down a second time.
        if (::setgid(4321) != 0 || ::setuid(4321) != 0) {
            ::_exit(10);
        }
        const auto failure = testing::failureOf([&] { (void)FileCompressor().compress(theirs); });
        if (!failure || failure->kind() != Kind::permissionDenied) {
            ::_exit(11);
        }
        try {
            if (FileCompressor().compress(own).algorithm != CompressionType::lzfseRsrc) {
                ::_exit(12);
            }
        } catch (...) {
            ::_exit(13);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const platform::FileStatus after = statusOf(theirs);
    EXPECT_EQ(after.uid, 5555u);
    EXPECT_EQ(after.ino, before.ino);
    // The whole flag set is compared, so the refused operation may neither drop the super-user
    // flag nor add the compressed one.
    EXPECT_EQ(after.flags, platform::SF_ARCHIVED | platform::UF_NODUMP);
    EXPECT_EQ(testing::readFile(theirs), testing::textBytes(60'000));
    const platform::FileStatus ownAfter = statusOf(own);
    EXPECT_EQ(ownAfter.uid, 4321u);
    // SF_ARCHIVED is gone, since only the super-user may set it on the replacement, while the
    // user's own UF_NODUMP came along.
    EXPECT_EQ(ownAfter.flags, platform::UF_NODUMP | platform::UF_COMPRESSED);
    EXPECT_EQ(ownAfter.mode & 07777, 0644u);
    EXPECT_EQ(testing::readFile(own), testing::textBytes(60'000, 3));
    EXPECT_TRUE(testing::workFilesIn(m_dir).empty());
    EXPECT_TRUE(testing::workFilesIn(folder).empty());
}

// Lists files that must be refused, each with the error expected from both operations. The two
// often differ: what stops compression, such as a resource fork or an excessive size, matters
// little to decompression, which finds first that the file is not compressed.
TEST_F(EngineVolumeTest, RefusesWhatItMustNotTouch) {
    const std::filesystem::path plain = make("plain.txt", testing::textBytes(50'000));
    const std::filesystem::path linked = make("linked.txt", testing::textBytes(50'000));
    std::filesystem::create_hard_link(linked, m_dir / "second.txt");
    std::filesystem::create_symlink("plain.txt", m_dir / "link");
    std::filesystem::create_directory(m_dir / "dir");
    // 2,147,483,648 is 2^31, one byte more than the largest size that is accepted. The file is
    // sparse, so the volume need not have that much room.
    testing::makeSparseFile(m_dir / "huge", 2'147'483'648);
    const std::filesystem::path forked = make("forked.txt", testing::textBytes(50'000));
    setAttribute(forked, platform::kResourceForkXattr, "fork bytes");

    struct Case {
        std::filesystem::path path;
        FileCompressionError compressError;
        FileCompressionError decompressError;
    };
    const Case cases[] = {
        {m_dir / "gone", {Kind::fileNotFound, m_dir / "gone"}, {Kind::fileNotFound, m_dir / "gone"}},
        {m_dir / "second.txt",
         {Kind::hardLinked, m_dir / "second.txt", 2},
         {Kind::hardLinked, m_dir / "second.txt", 2}},
        {m_dir / "link", {Kind::symbolicLink, m_dir / "link"}, {Kind::symbolicLink, m_dir / "link"}},
        {m_dir / "dir", {Kind::notARegularFile, m_dir / "dir"}, {Kind::notARegularFile, m_dir / "dir"}},
        {m_dir / "huge",
         {Kind::fileTooLargeForFormat, m_dir / "huge", 2'147'483'648},
         {Kind::notCompressed, m_dir / "huge"}},
        {forked, {Kind::hasResourceFork, forked}, {Kind::notCompressed, forked}},
        {plain, {Kind::fileInUse, plain}, {Kind::notCompressed, plain}},
    };
    // Held by another open file description, as another process would.
    const support::UniqueFd holder(::open(plain.c_str(), O_RDONLY | O_CLOEXEC));
    // flock belongs to the open file description, so this lock conflicts with the engine's
    // although both are in one process. A shared lock is enough to stop compression, which
    // therefore needs the file for itself. Decompression of the same file still answers
    // notCompressed: it looks at the file's state before it tries the lock.
    ASSERT_EQ(::flock(holder.get(), LOCK_SH | LOCK_NB), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(failureOf([&] { return m_compressor.compress(c.path); }), c.compressError);
        EXPECT_EQ(failureOf([&] { return m_compressor.decompress(c.path); }), c.decompressError);
    }
    // Reads through the link, which shows two things at once: the link still leads to plain.txt,
    // and that file's content is unchanged.
    EXPECT_EQ(testing::readFile(m_dir / "link"), testing::textBytes(50'000));

    // A compressed file: compressing again is refused, and a lock keeps
    // decompression away too.
    const std::filesystem::path done = make("done.txt", testing::textBytes(50'000));
    (void)m_compressor.compress(done);
    EXPECT_EQ(failureOf([&] { return m_compressor.compress(done); }),
              FileCompressionError(Kind::alreadyCompressed, done));
    // Opened after the compression on purpose. Compressing put a new file under this name, and a
    // lock on a descriptor from before would hold the old file and keep nobody out.
    const support::UniqueFd doneHolder(::open(done.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(doneHolder.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(failureOf([&] { return m_compressor.decompress(done); }), FileCompressionError(Kind::fileInUse, done));
}

// Covers compression limited to a folder that was opened beforehand. The path alone may lead to a
// skip, but a rewrite requires that the file is really reached inside that folder.
TEST_F(EngineVolumeTest, InAPlaceOnlyASkipIsDecidedByThePathAndNothingOutsideIsRewritten) {
    namespace fs = std::filesystem;
    fs::create_directories(m_dir / "place" / "sub");
    fs::create_directories(m_dir / "outside");
    const fs::path inside = make("place/sub/a.txt", testing::textBytes(50'000));
    const fs::path insideDone = make("place/sub/done.txt", testing::textBytes(50'000));
    (void)m_compressor.compress(insideDone);
    const fs::path outside = make("outside/a.txt", testing::textBytes(50'000));
    const fs::path outsideDone = make("outside/done.txt", testing::textBytes(50'000));
    (void)m_compressor.compress(outsideDone);
    // Opened before the folders are moved about, and used for the calls before and after the swap.
    const auto place = PlaceRoot::open(m_dir / "place");
    ASSERT_TRUE(place);

    EXPECT_EQ(failureOf([&] { return m_compressor.compressIn(*place, insideDone); }),
              FileCompressionError(Kind::alreadyCompressed, insideDone));
    EXPECT_EQ(m_compressor.compressIn(*place, inside).bytesBefore, 50'000);

    // The place's folder swapped for a link to outside: a file the link
    // leads to is at most skipped, never rewritten.
    const platform::FileStatus outsideBefore = statusOf(outside);
    const platform::FileStatus outsideDoneBefore = statusOf(outsideDone);
    // The real folder is moved away and a link takes its name, so the paths used before now lead
    // to files of the same names outside the place.
    fs::rename(m_dir / "place" / "sub", m_dir / "place" / "away");
    fs::create_directory_symlink(m_dir / "outside", m_dir / "place" / "sub");
    const fs::path throughLink = m_dir / "place" / "sub" / "a.txt";
    const fs::path doneThroughLink = m_dir / "place" / "sub" / "done.txt";
    EXPECT_EQ(failureOf([&] { return m_compressor.compressIn(*place, throughLink); }),
              FileCompressionError(Kind::fileChangedDuringOperation, throughLink));
    // This file is already compressed, so the path's answer is enough to skip it and the check
    // against the place is not reached. The uncompressed one above gets further and is stopped
    // there.
    EXPECT_EQ(failureOf([&] { return m_compressor.compressIn(*place, doneThroughLink); }),
              FileCompressionError(Kind::alreadyCompressed, doneThroughLink));
    const platform::FileStatus outsideAfter = statusOf(outside);
    // Rewriting would have put a new inode under the name, so equal numbers before and after show
    // that the outside file was not replaced.
    EXPECT_EQ(outsideAfter.ino, outsideBefore.ino);
    EXPECT_EQ(outsideAfter.flags & platform::UF_COMPRESSED, 0u);
    EXPECT_EQ(testing::readFile(outside), testing::textBytes(50'000));
    EXPECT_EQ(statusOf(outsideDone).ino, outsideDoneBefore.ino);
    EXPECT_EQ(testing::readFile(outsideDone), testing::textBytes(50'000));
}

TEST_F(EngineVolumeTest, TheLargestAllowedSizePassesTheSizeCheck) {
    // Held by someone else, so the operation stops right after the checks
    // that come before the lock instead of streaming 2 GiB.
    testing::makeSparseFile(m_dir / "max", 2'147'483'647);
    const support::UniqueFd holder(::open((m_dir / "max").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(failureOf([&] { return m_compressor.compress(m_dir / "max"); }),
              FileCompressionError(Kind::fileInUse, m_dir / "max"));
}

TEST_F(EngineVolumeTest, AnEmptyResourceForkDoesNotStopCompression) {
    const std::filesystem::path file = make("empty-fork.txt", testing::textBytes(50'000));
    // The attribute exists but holds no bytes, so there is nothing a compressed fork would
    // overwrite. The same attribute with content makes the engine refuse the file with
    // hasResourceFork.
    setAttribute(file, platform::kResourceForkXattr, "");
    EXPECT_EQ(failureOf([&] { return m_compressor.compress(file); }), std::nullopt);
    EXPECT_EQ(testing::readFile(file), testing::textBytes(50'000));
}

TEST_F(EngineVolumeTest, ClonesAreLeftAloneUntilTheyPart) {
    const std::filesystem::path file = make("original.bin", testing::textBytes(1 << 20));
    const std::filesystem::path clone = m_dir / "clone.bin";
    ASSERT_EQ(platform::clonefile(file.c_str(), clone.c_str()), 0);
    // The count includes the file itself: the original and one clone make 2, and the same number
    // appears in the inspector's status and in the error.
    EXPECT_EQ(cloneReferenceCount(file), (CloneProbeResult{CloneProbeResult::Kind::shared, 2}));
    EXPECT_EQ(FileCompressionInspector::inspect(file).status, FileCompressionStatus::sharedClone(2));
    EXPECT_EQ(failureOf([&] { return m_compressor.compress(file); }),
              FileCompressionError(Kind::sharesContentWithClone, file, 2));

    std::filesystem::remove(clone);
    // With the clone gone the probe answers notShared with a count of 0, not 1; the count has a
    // meaning only for shared content.
    EXPECT_EQ(cloneReferenceCount(file), (CloneProbeResult{CloneProbeResult::Kind::notShared, 0}));
    EXPECT_EQ(FileCompressionInspector::inspect(file).status, FileCompressionStatus::uncompressed());
    EXPECT_EQ(failureOf([&] { return m_compressor.compress(file); }), std::nullopt);
}

// Goes through three things found under the work file's name: a folder, a file without the
// engine's marker, and the same file with it. Only the last may be deleted, so the marker and not
// the name decides who owns it.
TEST_F(EngineVolumeTest, AWorkFileNameTakenByOthersIsAConflict) {
    const std::filesystem::path file = make("a.txt", testing::textBytes(50'000));
    const std::filesystem::path work = m_dir / "a.txt.slimtmp";

    std::filesystem::create_directory(work);
    EXPECT_EQ(failureOf([&] { return m_compressor.compress(file); }),
              FileCompressionError(Kind::temporaryFileConflict, work));
    EXPECT_TRUE(std::filesystem::is_directory(work));
    std::filesystem::remove(work);

    testing::writeFile(work, testing::textBytes(10));
    EXPECT_EQ(failureOf([&] { return m_compressor.compress(file); }),
              FileCompressionError(Kind::temporaryFileConflict, work));
    EXPECT_EQ(testing::readFile(work), testing::textBytes(10));

    // Our own debris from an interrupted run is cleared away.
    setAttribute(work, kSlimtmpMarkerXattr, std::string(1, '\x01'));
    // Emptied so that the entry found below can only come from the compression that follows.
    support::clearLogEntries();
    EXPECT_EQ(failureOf([&] { return m_compressor.compress(file); }), std::nullopt);
    const auto entries = support::logEntries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const support::LogEntry& entry) {
        return entry.message == "removing stale slimtmp debris at <private>";
    }));
    EXPECT_EQ(testing::readFile(file), testing::textBytes(50'000));
}

// Appends to the file from the hook that the engine calls during the operation. The engine has to
// notice this before it replaces the file, as the replacement would silently discard the new
// bytes.
TEST_F(EngineVolumeTest, AFileWrittenMeanwhileKeepsItsNewContent) {
    struct Case {
        const char* name;
        std::int64_t streamingThreshold;
        bool compress;
    };
    const Case cases[] = {
        {"compress, whole", FileCompressor::streamingThresholdBytes, true},
        {"compress, streamed", 65536, true},
        {"decompress, whole", FileCompressor::streamingThresholdBytes, false},
        {"decompress, streamed", 65536, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = make("busy.txt", testing::textBytes(300'000));
        if (!c.compress) {
            (void)m_compressor.compress(file);
        }
        const auto append = [&] {
            // The stream is closed when the lambda returns, so the bytes have reached the file
            // before the engine goes on.
            std::ofstream out(file, std::ios::binary | std::ios::app);
            out << "appended by another program";
        };
        const auto failure = failureOf([&] {
            return c.compress ? m_compressor.compress(file, c.streamingThreshold, append)
                              : m_compressor.decompress(file, append);
        });
        EXPECT_EQ(failure, FileCompressionError(Kind::fileChangedDuringOperation, file));
        // The full old content plus the appended text is expected for compressed files as well: a
        // reader must see the same bytes whichever form the file had when it was written to.
        std::vector<std::byte> expected = testing::textBytes(300'000);
        for (const char ch : std::string_view("appended by another program")) {
            expected.push_back(static_cast<std::byte>(ch));
        }
        EXPECT_EQ(testing::readFile(file), expected);
        EXPECT_TRUE(testing::workFilesIn(m_dir).empty());
        std::filesystem::remove(file);
    }
}

// Here the name itself changes under the engine: it either vanishes or leads to a different file.
// The rename at the end of the operation must not bring back a removed file or overwrite the
// newcomer.
TEST_F(EngineVolumeTest, AFileRemovedOrReplacedMeanwhileIsLeftAsItIs) {
    struct Case {
        const char* name;
        bool compress;
        bool removed;  // else another file takes its name
    };
    const Case cases[] = {
        {"compress, removed", true, true},
        {"compress, replaced", true, false},
        {"decompress, removed", false, true},
        {"decompress, replaced", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = make("moved.txt", testing::textBytes(30'000));
        if (!c.compress) {
            (void)m_compressor.compress(file);
        }
        // Another size and another seed than the file under test, so the content read at the end
        // tells which of the two has the name.
        const std::filesystem::path other = make("other.txt", testing::textBytes(20'000, 3));
        const auto change = [&] {
            if (c.removed) {
                std::filesystem::remove(file);
            } else {
                std::filesystem::rename(other, file);
            }
        };
        const auto failure = failureOf([&] {
            return c.compress ? m_compressor.compress(file, FileCompressor::streamingThresholdBytes, change)
                              : m_compressor.decompress(file, change);
        });
        EXPECT_EQ(failure, FileCompressionError(Kind::fileChangedDuringOperation, file));
        if (c.removed) {
            EXPECT_FALSE(std::filesystem::exists(file));
        } else {
            EXPECT_EQ(testing::readFile(file), testing::textBytes(20'000, 3));
        }
        EXPECT_TRUE(testing::workFilesIn(m_dir).empty());
        // One of the two is already gone: the file itself after a removal, or the other after its
        // rename. remove() returns false for a missing name and does not throw, so both calls fit
        // every case.
        std::filesystem::remove(file);
        std::filesystem::remove(other);
    }
}

TEST_F(EngineVolumeTest, ARefusedEncodingIsReportedBeforeTheWorkFilesTroubles) {
    // The encoding's verdict comes before anything the work file meets, and
    // a refused one leaves no work file behind.
    const std::filesystem::path file = make("noise.bin", testing::randomBytes(2000));
    EXPECT_EQ(failureOf([&] { return m_compressor.compress(file); }),
              FileCompressionError(Kind::compressionDidNotReduceSize, file));
    EXPECT_TRUE(testing::workFilesIn(m_dir).empty());

    const std::filesystem::path work = WorkFile::pathFor(file);
    // A folder under this name would cause temporaryFileConflict if the engine got as far as
    // creating its work file. The size error therefore shows that the encoding was judged first.
    std::filesystem::create_directory(work);
    EXPECT_EQ(failureOf([&] { return m_compressor.compress(file); }),
              FileCompressionError(Kind::compressionDidNotReduceSize, file));
    EXPECT_TRUE(std::filesystem::is_directory(work));
    std::filesystem::remove(work);
    EXPECT_EQ(testing::readFile(file), testing::randomBytes(2000));
}

TEST_F(EngineVolumeTest, AFailingStatusReadAfterTheReplacementIsNoFailure) {
    // A second name for the work file, made just before the rename, makes
    // the replaced file hard-linked, so the status read that follows the
    // rename refuses it. The file is compressed all the same, and that is
    // what the result says.
    for (const std::int64_t threshold : {FileCompressor::streamingThresholdBytes, std::int64_t{4096}}) {
        SCOPED_TRACE(threshold);
        const std::filesystem::path file = make("linked-late.txt", testing::textBytes(300'000));
        const std::filesystem::path second = m_dir / "second-name";
        support::clearLogEntries();
        // The hook runs while the work file still has its own name. The rename then moves that
        // name only, and the second one keeps pointing at the same inode, which leaves the
        // finished file with a link count of 2.
        const CompressionResult result = m_compressor.compress(
            file, threshold, [&] { std::filesystem::create_hard_link(WorkFile::pathFor(file), second); });
        EXPECT_EQ(result.algorithm, CompressionType::lzfseRsrc);
        // The result must still carry the true allocated size, although the usual status read has
        // refused the file.
        EXPECT_EQ(result.bytesAfter, statusOf(file).blocks * 512);
        EXPECT_NE(statusOf(file).flags & platform::UF_COMPRESSED, 0u);
        EXPECT_EQ(testing::readFile(file), testing::textBytes(300'000));
        const auto entries = support::logEntries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const support::LogEntry& entry) {
            return entry.message == "lstat after replacement failed for <private>: hardLinked";
        }));
        // Needed for the second round, where creating the link again would fail if this name still
        // existed.
        std::filesystem::remove(second);
        std::filesystem::remove(file);
    }
}

TEST_F(EngineVolumeTest, TheStreamingPathMatchesTheWholeBufferPath) {
    // A low threshold sends small files through the streaming branches.
    for (const std::size_t size : {std::size_t{65536}, std::size_t{65537}, std::size_t{200'000}}) {
        SCOPED_TRACE(size);
        const std::vector<std::byte> content = testing::textBytes(size, 5);
        const std::filesystem::path file = make("streamed.txt", content);
        const platform::FileStatus before = statusOf(file);
        const CompressionResult result = m_compressor.compress(file, 4096, {});
        EXPECT_EQ(result.algorithm, CompressionType::lzfseRsrc);
        EXPECT_EQ(result.bytesAfter, statusOf(file).blocks * 512);
        // The streamed fork must be byte for byte the one encoded from memory, so a reader cannot
        // tell which path wrote it.
        EXPECT_EQ(attribute(file, platform::kResourceForkXattr), codec::DecmpfsResourceFork::encodeLZFSE(content));
        EXPECT_EQ(m_compressor.decompress(file, {}), (CompressionResult{file, before.size, before.size, std::nullopt}));
        EXPECT_EQ(testing::readFile(file), content);
        std::filesystem::remove(file);
    }

    // Random content does not shrink; the block comparison stops it before
    // the read-back.
    const std::filesystem::path random = make("random.bin", testing::randomBytes(300'000));
    EXPECT_EQ(failureOf([&] { return m_compressor.compress(random, 4096, {}); }),
              FileCompressionError(Kind::compressionDidNotReduceSize, random));
}

TEST_F(EngineVolumeTest, TheReadBackProvesEveryPieceOfALargeWorkFile) {
    // Several 4 MiB pieces, the last one short: each piece is hashed while
    // the next is read.
    const std::vector<std::byte> content = testing::textBytes(9 * 1024 * 1024 + 123, 4);
    // Its ten bytes play no part in the comparison. The file lends its name to the work file and
    // is the one named in the errors, while the content checked is what was written to the work
    // file.
    const std::filesystem::path file = make("large.txt", testing::textBytes(10));
    const WorkFile work = WorkFile::createSlimtmp(file);
    writeAll(work.fd(), content, work.url());
    const Sha256Digest digest = Sha256::digest(content);
    const auto size = static_cast<std::int64_t>(content.size());
    EXPECT_NO_THROW(verifyReadback(work, digest, size, file));

    std::vector<std::byte> changed = content;
    // Instead of damaging the file, the expected digest is taken from content with one bit flipped
    // at 5 MiB, inside the second piece. If the hash left that piece out, the two digests would
    // agree and no error would come.
    changed[5 * 1024 * 1024] ^= std::byte{1};
    const FileCompressionError mismatch(Kind::roundtripVerificationFailed, file);
    EXPECT_EQ(failureOf([&] { verifyReadback(work, Sha256::digest(changed), size, file); }), mismatch);
    // The right digest with a length one byte too long must fail as well: the length is checked in
    // addition to the hash.
    EXPECT_EQ(failureOf([&] { verifyReadback(work, digest, size + 1, file); }), mismatch);
}

// Another program cuts the file short after it was examined, and the read
// meets its new end at each point of the read: inside a chunk, at a chunk's
// end, at a group's end (read beside the encoding of the one before), in
// the last chunk. It changed during the operation, as any file changed
// meanwhile: a skip for a later run, no failure, and nothing of the run left.
TEST_F(EngineVolumeTest, AFileCutShortWhileTheEngineReadsItChangedDuringTheOperation) {
    constexpr std::size_t kSize = 3 * 1'048'576 + 12'345;  // four groups of sixteen chunks
    const std::vector<std::byte> content = testing::textBytes(kSize, 6);
    const std::filesystem::path shorter = m_dir / "shorter.txt";
    testing::writeFile(shorter, testing::textBytes(100'000, 8));
    struct Case {
        const char* name;
        std::string command;  // run with the file's path appended
        std::vector<std::byte> left;
    };
    // Builds a case that cuts the file to the given size; what must be left afterwards is the same
    // number of bytes from the start of the content.
    const auto truncated = [&](const char* name, std::size_t size) {
        return Case{name, "truncate -s " + std::to_string(size),
                    {content.begin(), content.begin() + static_cast<std::ptrdiff_t>(size)}};
    };
    // With chunks of 65,536 bytes and groups of 1,048,576, the sizes fall where their names say:
    // 2,500,000, for example, lies between 2,097,152 and 3,145,728 and so in the third group. cp
    // opens the existing file and truncates it, so the inode stays the same and only the content
    // gets shorter.
    const std::vector<Case> cases = {
        truncated("truncated to nothing", 0),
        truncated("truncated inside the first chunk", 30'000),
        truncated("truncated at the first chunk's end", 65'536),
        truncated("truncated at the first group's end", 1'048'576),
        truncated("truncated inside the third group", 2'500'000),
        truncated("truncated by its last byte", kSize - 1),
        {"rewritten shorter by cp", "cp '" + shorter.native() + "'", testing::textBytes(100'000, 8)},
    };
    const testsupport::StepHook unhook;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = make("cut.txt", content);
        // The work file is made after the file was examined and before its
        // content is read: the other program runs there.
        WorkFile::setLifecycleHookForTesting([&](std::string_view point) {
            if (point == "created") {
                EXPECT_EQ(std::system((c.command + " '" + file.native() + "'").c_str()), 0);
            }
        });
        const auto failure = failureOf([&] { return m_compressor.compress(file, 4096, {}); });
        // Taken out before anything else happens, since the hook refers to this round's case and
        // file, which are gone when the round ends.
        WorkFile::setLifecycleHookForTesting({});
        EXPECT_EQ(failure, FileCompressionError(Kind::fileChangedDuringOperation, file));
        // The other program's result has to stand: the engine must neither restore the old length
        // nor write what it had read before the cut.
        EXPECT_EQ(testing::readFile(file), c.left);
        EXPECT_EQ(statusOf(file).flags & platform::UF_COMPRESSED, 0u);
        EXPECT_EQ(testing::workFilesIn(m_dir), std::vector<std::string>{});
        std::filesystem::remove(file);
    }
}

TEST_F(EngineVolumeTest, DecompressionNeedsNoFreeHelper) {
    // Every helper of ChunkWorkers busy with another operation's task: the
    // calling thread reads and writes every piece itself.
    const std::vector<std::byte> content = testing::textBytes(3 * 1'048'576 + 100, 10);
    const std::filesystem::path file = make("alone.txt", content);
    (void)m_compressor.compress(file);
    // Has to equal the number of helpers ChunkWorkers runs: one too few would leave a helper free,
    // one too many a task that never starts. With 8 processors this gives 3, with 2 it gives 1.
    // With 1 processor, or a count reported as 0, it gives 0, and the wait below is over at once.
    const unsigned helpers = std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1);
    std::mutex mutex;
    std::condition_variable changed;
    unsigned started = 0;
    bool released = false;
    std::vector<std::unique_ptr<ChunkWorkers::Background>> busy;
    // Released on every way out, before the tasks are waited for.
    const auto release = [&] {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };
    // A unique_ptr serves as a scope guard. The address is there only because the deleter is not
    // called for a null pointer. Being declared after the tasks, the guard is destroyed before
    // them, so they are released first and waiting for them can end. This also covers the early
    // return of a failed ASSERT.
    const std::unique_ptr<void, std::function<void(void*)>> releaseAtEnd(&busy, [&](void*) { release(); });
    for (unsigned i = 0; i < helpers; ++i) {
        busy.push_back(std::make_unique<ChunkWorkers::Background>([&] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            // Waiting gives up the mutex, so the other tasks can count themselves in while this
            // one keeps its helper occupied.
            changed.wait(lock, [&] { return released; });
        }));
    }
    {
        // The block ends the lock's life before the decompression and the release; release() takes
        // the same mutex, which a thread must not lock twice.
        std::unique_lock lock(mutex);
        // The time limit turns a wrong helper count into a failed test instead of one that hangs.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == helpers; }));
    }
    EXPECT_EQ(m_compressor.decompress(file),
              (CompressionResult{file, static_cast<std::int64_t>(content.size()),
                                 static_cast<std::int64_t>(content.size()), std::nullopt}));
    release();
    EXPECT_EQ(statusOf(file).flags & platform::UF_COMPRESSED, 0u);
    EXPECT_EQ(testing::readFile(file), content);
}

TEST_F(EngineVolumeTest, ADamagedChunkStopsDecompressionAndLeavesTheFileAsItWas) {
    // Three 1 MiB pieces and a bit: chunk 40 lies in the third piece, read
    // while an earlier one is written.
    const std::vector<std::byte> content = testing::textBytes(3 * 1'048'576 + 4097, 9);
    std::vector<std::byte> fork = codec::DecmpfsResourceFork::encodeLZFSE(content);
    std::uint32_t chunk40 = 0;
    // The fork starts with a table of 4-byte offsets, so the entry of chunk 40 is at byte 160. The
    // chunk's content begins at 40 * 65,536 = 2,621,440, which lies in the third 1 MiB piece.
    std::memcpy(&chunk40, fork.data() + 40 * 4, 4);
    for (std::size_t i = chunk40; i < chunk40 + 32; ++i) {
        fork[i] ^= std::byte{0x5a};
    }
    // The compressed file is put together by hand, because the engine would not write a damaged
    // one: an empty file, then the header, then the fork, and the flag last, so that the data is
    // in place once the volume treats the file as compressed.
    const std::filesystem::path file = make("damaged.txt", {});
    const auto header = codec::DecmpfsHeader{CompressionType::lzfseRsrc, content.size()}.encoded();
    setAttribute(file, platform::kDecmpfsXattr,
                 std::string(reinterpret_cast<const char*>(header.data()), header.size()));
    setAttribute(file, platform::kResourceForkXattr,
                 std::string(reinterpret_cast<const char*>(fork.data()), fork.size()));
    ASSERT_EQ(platform::chflags(file.c_str(), platform::UF_COMPRESSED), 0);
    const platform::FileStatus before = statusOf(file);

    // The damage shows up as a read error from the mount, and the engine passes it on with the
    // name of the step and the system's text.
    EXPECT_EQ(failureOf([&] { return m_compressor.decompress(file); }),
              FileCompressionError(Kind::ioError, file, 0, "read compressed: Input/output error"));
    const platform::FileStatus after = statusOf(file);
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_EQ(after.flags & platform::UF_COMPRESSED, platform::UF_COMPRESSED);
    EXPECT_EQ(after.size, before.size);
    // Compared with the damaged bytes, not the good ones: a failed decompression must leave even a
    // broken fork exactly as it found it, since it is the only copy of the content.
    EXPECT_EQ(attribute(file, platform::kResourceForkXattr), fork);
}

// One file for each form: 8,192 bytes of text are kept inline, 500,000 bytes go into the resource
// fork.
TEST_F(EngineVolumeTest, InspectsCompressedFiles) {
    const std::filesystem::path small = make("small.txt", testing::textBytes(8192));
    const std::filesystem::path large = make("large.txt", testing::textBytes(500'000));
    (void)m_compressor.compress(small);
    (void)m_compressor.compress(large);

    const FileCompressionInfo smallInfo = FileCompressionInspector::inspect(small);
    EXPECT_EQ(smallInfo.status, FileCompressionStatus::compressed(CompressionType::lzfseAttr, 8192));
    EXPECT_EQ(smallInfo.logicalSize, 8192u);
    // A lower bound only, as the volume may allocate more than the attribute's own bytes.
    EXPECT_GE(smallInfo.physicalSize, attribute(small, platform::kDecmpfsXattr)->size());

    const FileCompressionInfo largeInfo = FileCompressionInspector::inspect(large);
    EXPECT_EQ(largeInfo.status, FileCompressionStatus::compressed(CompressionType::lzfseRsrc, 500'000));
    EXPECT_EQ(largeInfo.logicalSize, 500'000u);
    // For a fork file the bytes of both attributes count: 16 for the header and the length of the
    // fork.
    EXPECT_GE(largeInfo.physicalSize, 16 + attribute(large, platform::kResourceForkXattr)->size());
    EXPECT_LT(largeInfo.physicalSize, 500'000u);
    EXPECT_EQ(FileCompressionInspector::readDecmpfsXattr(large)->size(), 16u);
    // An uncompressed file has no header attribute, and that is reported as nothing, not as an
    // error or an empty value.
    EXPECT_EQ(FileCompressionInspector::readDecmpfsXattr(make("plain.txt", testing::textBytes(5000))), std::nullopt);
}

}  // namespace
}  // namespace tolvane::compression
