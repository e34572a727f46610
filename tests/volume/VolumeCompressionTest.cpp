// Files made compressed on a mounted volume read as their uncompressed
// content with plain Linux tools, and are stored uncompressed before any write.

#include "compression/codec/DecmpfsInline.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "compression/codec/LZFSE.h"
#include "platform/Platform.h"
#include "support/MountedVolumeTest.h"
#include "volume/VolumeCheckRun.h"
#include "volume/VolumeTestUtil.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolumeTest;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

// Each test writes a file through the mount in m_dir and gives it a compressed form, mostly by
// handing compress() a decmpfs header with payload and, for fork types, a resource fork. It then
// looks from several sides: system calls and shell tools on the mount, the pf:: calls that can
// show or hide the compression attributes, and the same relative path under m_volume->backing().
// The header declares the logical size, so stat and reads are held against that number, while
// block counts are held against what is really stored. Tests that read the volume's log first
// restart it in the foreground, and the one that runs the check unmounts before it.
class VolumeCompression : public MountedVolumeTest {};

// The data fork holds other text than the payload, so a read that fell through to it would not
// match. The second type puts one 0xff byte before the content, which the declared size leaves
// out: 3001 payload bytes, 3000 declared.
TEST_F(VolumeCompression, InlineUncompressedTypesReadWithPlainTools) {
    const std::string content = patternText(3000);
    struct Case {
        std::uint32_t type;
        std::string payload;
    };
    const Case cases[] = {
        {kUncompressedAttr, content},
        {kUncompressedAttrV2, "\xff" + content},
    };
    int i = 0;
    for (const Case& c : cases) {
        const fs::path file = m_dir / ("f" + std::to_string(i++));
        writeFile(file, "data fork that the flag hides");
        compress(file, decmpfsHeader(c.type, content.size()) + c.payload);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(content.size()));
        EXPECT_EQ(run("cat " + quoted(file)), content) << file;
        writeFile(m_dir / "expected", content);
        // Both sums read standard input, so sha256sum prints "-" for both names and the two output
        // lines can be compared whole.
        EXPECT_EQ(run("sha256sum < " + quoted(file)), run("sha256sum < " + quoted(m_dir / "expected")));
        // The copy is printed only if cp succeeded, so a failed copy gives no output and the
        // comparison fails.
        EXPECT_EQ(run("cp " + quoted(file) + " " + quoted(m_dir / "copied") + " && cat " + quoted(m_dir / "copied")),
                  content);
    }
}

// Covers both places for LZFSE data, the attribute itself and the resource fork, and then the
// change back to plain storage when the fork file is appended to.
TEST_F(VolumeCompression, LzfseFilesReadAsTheirContent) {
    const std::string small = patternText(12000, 3);
    // 328914 bytes: five full chunks of 65536 and a last one of 1234, so the short final chunk is
    // read too.
    const std::string large = patternText(5 * 65536 + 1234, 4);
    const fs::path inlineFile = m_dir / "inline";
    writeFile(inlineFile, "");
    compress(inlineFile, asString(tolvane::codec::DecmpfsInline::encodeLZFSE(asBytes(small))));
    const fs::path forkFile = m_dir / "fork";
    writeFile(forkFile, "");
    const std::string fork = asString(tolvane::codec::DecmpfsResourceFork::encodeLZFSE(asBytes(large)));
    compress(forkFile, decmpfsHeader(kLzfseRsrc, large.size()), &fork);

    EXPECT_EQ(run("cat " + quoted(inlineFile)), small);
    writeFile(m_dir / "expected", large);
    EXPECT_EQ(run("sha256sum < " + quoted(forkFile)), run("sha256sum < " + quoted(m_dir / "expected")));
    // Unaligned reads across chunk boundaries.
    const int fd = ::open(forkFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string piece(70000, '\0');
    // Bytes 65000 to 134999 cross the boundaries at 65536 and 131072. One request thus needs the
    // tail of chunk 0, all of chunk 1 and the head of chunk 2.
    ASSERT_EQ(::pread(fd, piece.data(), piece.size(), 65000), 70000);
    EXPECT_TRUE(piece == large.substr(65000, 70000));
    // Asks for 10 bytes with 4 left: the read must stop at the declared end and return a short
    // count, not an error.
    ASSERT_EQ(::pread(fd, piece.data(), 10, static_cast<off_t>(large.size() - 4)), 4);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(forkFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(large.size()));
    EXPECT_GT(st.st_blocks, 0);
    // st_blocks counts units of 512 bytes. The bound ties the blocks to the size of the compressed
    // fork, with 8192 bytes of slack, and not to the logical size.
    EXPECT_LE(st.st_blocks * 512, static_cast<blkcnt_t>(fork.size()) + 8192);

    // Appending needs the plain content in place first, so the result is compared both through the
    // mount and in the backing file, where it must no longer be compressed.
    ASSERT_EQ(std::system(("printf end >> " + quoted(forkFile)).c_str()), 0);
    EXPECT_TRUE(readFile(forkFile) == large + "end");
    EXPECT_TRUE(readFile(m_volume->backing() / "fork") == large + "end");
    // Asked with XATTR_SHOWCOMPRESSION, so that a failure means the fork is gone and not merely
    // hidden.
    EXPECT_EQ(pf::getxattr(forkFile.c_str(), pf::kResourceForkXattr, nullptr, 0, 0, pf::XATTR_SHOWCOMPRESSION), -1);
    EXPECT_EQ(errno, pf::kENOATTR);
}

// A compressed file's blocks are its fork's: they follow every change of the
// fork, written whole, written as a stream, or removed.
TEST_F(VolumeCompression, BlocksFollowEveryChangeOfTheFork) {
    const std::string content = patternText(3 * 65536, 7);
    const std::string fork = asString(tolvane::codec::DecmpfsResourceFork::encodeLZFSE(asBytes(content)));
    const fs::path file = m_dir / "f";
    writeFile(file, "");
    compress(file, decmpfsHeader(kLzfseRsrc, content.size()), &fork);
    // The logical size is checked on each call as well: it comes from the header, so it must stay
    // at 196608 even while the fork holds filler or is removed. The lambda returns a value, so it
    // can use EXPECT but not ASSERT, which returns void.
    const auto blocks = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(content.size()));
        return st.st_blocks;
    };
    const blkcnt_t first = blocks();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 1024);
    // A second stat with no change between must give the same count.
    EXPECT_EQ(blocks(), first);

    // 1 MiB is 2048 blocks. The upper limit of 4096 would catch a count that took the fork twice.
    const std::string whole(1 << 20, 'w');
    ASSERT_EQ(pf::setxattr(file.c_str(), pf::kResourceForkXattr, whole.data(), whole.size(), 0, 0), 0);
    EXPECT_GE(blocks(), 2048);
    EXPECT_LT(blocks(), 4096);

    // This path changes the fork through a descriptor, with no setxattr call that would announce
    // the new size. 3 MiB is 6144 blocks, checked once the descriptor is closed.
    const int fd = pf::openResourceForkPath(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string streamed(3 << 20, 's');
    ASSERT_EQ(::pwrite(fd, streamed.data(), streamed.size(), 0), static_cast<ssize_t>(streamed.size()));
    ASSERT_EQ(::close(fd), 0);
    EXPECT_GE(blocks(), 6144);

    ASSERT_EQ(pf::removexattr(file.c_str(), pf::kResourceForkXattr, pf::XATTR_SHOWCOMPRESSION), 0)
        << std::strerror(errno);
    // What is left is the record's.
    EXPECT_EQ(blocks(), privateBlocks(m_volume->backing(), m_volume->backing() / "f"));
    // 64 blocks are 32 KiB, far below the 3 MiB fork that was just removed.
    EXPECT_LT(blocks(), 64);
}

// Damage in one chunk must fail the whole read with EIO; the good chunks before it may not be
// handed out as a short result when one request covers them all.
TEST_F(VolumeCompression, ADamagedChunkGivesEio) {
    // In the foreground, where what the volume reports reaches its log.
    m_volume->restart(tolvane::testsupport::MountedVolume::Mode::foreground);
    const std::string content = patternText(4 * 65536, 5);
    std::string fork = asString(tolvane::codec::DecmpfsResourceFork::encodeLZFSE(asBytes(content)));
    // The fork opens with a table of 32-bit offsets, so entry 2, at byte 8, gives the start of the
    // third chunk.
    std::uint32_t chunk2 = 0;
    std::memcpy(&chunk2, fork.data() + 8, 4);
    // Flips bits in 32 bytes of that chunk and leaves its first 8 bytes and the offset table as
    // they were. XOR with a nonzero value changes each byte it touches, whatever the data was.
    for (std::size_t i = chunk2 + 8; i < chunk2 + 40; ++i)
        fork[i] = static_cast<char>(fork[i] ^ 0x5a);
    const fs::path file = m_dir / "f";
    writeFile(file, "");
    compress(file, decmpfsHeader(kLzfseRsrc, content.size()), &fork);
    EXPECT_EQ(readErrno(file), EIO);
    // cat's own output is discarded, so the only text left is its exit status.
    EXPECT_EQ(run("cat " + quoted(file) + " > /dev/null 2>&1; echo $?"), "1\n");
    // Read past the kernel's cache, in one request that covers every chunk.
    const int fd = ::open(file.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string whole(content.size(), '\0');
    // The damaged chunk begins at 131072, yet -1 is expected and not a count of the 131072 good
    // bytes before it.
    EXPECT_EQ(::pread(fd, whole.data(), whole.size(), 0), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
    // The offset in the message is where the request began, 0, and not where the damaged chunk
    // lies.
    EXPECT_NE(m_volume->logText().find("cannot be read at 0; it reads as EIO"), std::string::npos);
}

// The compressed form lives wholly in the attribute here, so no blocks beyond those of the file's
// private record may be reported.
TEST_F(VolumeCompression, InlineFileHasOnlyItsRecordsBlocksAndHidesItsAttributes) {
    const std::string content = patternText(20000);
    const fs::path file = m_dir / "f";
    writeFile(file, "");
    compress(file, decmpfsHeader(kUncompressedAttr, 2000) + content.substr(0, 2000));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_blocks, privateBlocks(m_volume->backing(), m_volume->backing() / "f"));
    EXPECT_LT(st.st_blocks, 64);
    pf::FileStatus status;
    ASSERT_EQ(pf::lstat(file.c_str(), &status), 0);
    // Compared for equality, so any other flag that came along with UF_COMPRESSED would fail too.
    EXPECT_EQ(status.flags, pf::UF_COMPRESSED);
    EXPECT_EQ(status.size, 2000);
    // Without the option the attribute must look absent, with the same error as one that was never
    // set.
    EXPECT_EQ(pf::getxattr(file.c_str(), pf::kDecmpfsXattr, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(errno, pf::kENOATTR);
    // A null buffer of size 0 asks for the length only: 16 bytes of header and 2000 of payload.
    EXPECT_EQ(pf::getxattr(file.c_str(), pf::kDecmpfsXattr, nullptr, 0, 0, pf::XATTR_SHOWCOMPRESSION), 2016);
    char list[256];
    EXPECT_EQ(pf::listxattr(file.c_str(), list, sizeof list, 0), 0);
    // A listing is a run of names that each end in a null byte: "com.apple.decmpfs" is 17
    // characters, which makes 18.
    EXPECT_EQ(pf::listxattr(file.c_str(), list, sizeof list, pf::XATTR_SHOWCOMPRESSION), 18);
}

// cp -a copies the attributes it can list. If the compression attributes showed up there, the copy
// would carry them beside plain content, so they must stay hidden while user.note still comes
// across.
TEST_F(VolumeCompression, LinuxToolsCopyCompressedFilesAsPlainOnes) {
    const std::string content = patternText(200000, 8);
    const fs::path file = m_dir / "f";
    writeFile(file, "");
    ASSERT_EQ(::setxattr(file.c_str(), "user.note", "n", 1, 0), 0);
    const std::string fork = asString(tolvane::codec::DecmpfsResourceFork::encodeLZFSE(asBytes(content)));
    compress(file, decmpfsHeader(kLzfseRsrc, content.size()), &fork);
    // grep -c prints 0 when nothing matches, so the expected output is a line and not an empty
    // string.
    EXPECT_EQ(run("getfattr -d -m - --absolute-names " + quoted(file) + " 2>&1 | grep -c apple"), "0\n");
    ASSERT_EQ(std::system(("cp -a " + quoted(file) + " " + quoted(m_dir / "copy") + " 2>&1").c_str()), 0);
    EXPECT_TRUE(readFile(m_dir / "copy") == content);
    pf::FileStatus st;
    ASSERT_EQ(pf::lstat((m_dir / "copy").c_str(), &st), 0);
    EXPECT_EQ(st.flags, 0u);
    char names[256];
    EXPECT_EQ(pf::listxattr((m_dir / "copy").c_str(), names, sizeof names, pf::XATTR_SHOWCOMPRESSION),
              10);  // user.note
    // The platform layer still shows them on request.
    const ssize_t n = pf::listxattr(file.c_str(), names, sizeof names, pf::XATTR_SHOWCOMPRESSION);
    // The names hold null bytes between them, so the expected string needs its length given: 18 +
    // 23 + 10 = 51. The order of the names is checked as well. A failed listing counts as 0 here,
    // since -1 cast to size_t would be a huge length.
    EXPECT_EQ(std::string(names, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
              std::string("com.apple.decmpfs\0com.apple.ResourceFork\0user.note\0", 51));
}

// Each way of writing starts from the same compressed file. Afterwards the flag and the decmpfs
// attribute must be gone, the content must be right on both sides of the mount, and unrelated
// attributes must survive.
TEST_F(VolumeCompression, AWriteStoresTheFileUncompressedFirst) {
    const std::string content = patternText(3000);
    const std::string attribute = decmpfsHeader(kUncompressedAttrV2, content.size()) + "\xff" + content;
    struct Case {
        const char* name;
        std::string command;  // with FILE for the path
        std::string expected;
    };
    // Each expected text follows from the old content: the dd case replaces bytes 10 and 11 and
    // resumes at 12, with conv=notrunc so that dd does not cut the file. With O_TRUNC nothing of
    // the old content may remain.
    const Case cases[] = {
        {"append", "printf more >> FILE", content + "more"},
        {"overwrite middle", "printf XY | dd of=FILE bs=1 seek=10 conv=notrunc status=none",
         content.substr(0, 10) + "XY" + content.substr(12)},
        {"truncate", "truncate -s 100 FILE", content.substr(0, 100)},
        {"replace with O_TRUNC", "printf new > FILE", "new"},
    };
    for (const Case& c : cases) {
        const fs::path file = m_dir / c.name;
        writeFile(file, "");
        // Set before the file is compressed, to show later that storing it uncompressed drops the
        // compression attribute and not its neighbours.
        ASSERT_EQ(::setxattr(file.c_str(), "com.apple.kept", "k", 1, 0), 0);
        compress(file, attribute);
        std::string command = c.command;
        // Replaces the first FILE only, so a command must hold it exactly once; without it,
        // replace() would throw. The case names contain spaces, which is why the path is quoted.
        command.replace(command.find("FILE"), 4, quoted(file));
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(readFile(file), c.expected) << c.name;
        pf::FileStatus st;
        ASSERT_EQ(pf::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.flags, 0u) << c.name;
        EXPECT_EQ(pf::getxattr(file.c_str(), pf::kDecmpfsXattr, nullptr, 0, 0, pf::XATTR_SHOWCOMPRESSION), -1)
            << c.name;
        // Read below the mount, this shows that the plain bytes are really stored and not just
        // produced on reading.
        EXPECT_EQ(readFile(m_volume->backing() / c.name), c.expected) << "backing of " << c.name;
        char value[2];
        EXPECT_EQ(::getxattr(file.c_str(), "com.apple.kept", value, 2), 1) << c.name;
    }
}

// The flag is set by hand over an attribute that cannot be served. Reads and opens for writing
// must give EIO, and the data fork must stay untouched beneath, ready to return when the flag is
// cleared.
TEST_F(VolumeCompression, FlaggedFilesWithoutUsableDataFailReadsWithEio) {
    struct Case {
        const char* name;
        std::string attribute;  // empty: no attribute at all
        off_t size;             // what stat reports
    };
    // With a usable header, stat reports the declared size even if the payload is bad. Otherwise
    // it reports the 5 bytes of "plain": no attribute, 3 bytes where a header needs 16, a wrong
    // magic, or a size of ~0 that does not fit the signed off_t.
    const Case cases[] = {
        {"missing", "", 5},
        {"short", "fpm", 5},
        {"bad magic", "cmpf" + decmpfsHeader(1, 3).substr(4) + "abc", 5},
        {"dataless", decmpfsHeader(0x80000001u, 4096), 4096},
        {"zlib", decmpfsHeader(3, 100) + "xx", 100},
        {"truncated v1", decmpfsHeader(kUncompressedAttr, 100) + "abc", 100},
        {"v2 without marker", decmpfsHeader(kUncompressedAttrV2, 3) + "abc", 3},
        {"huge size", decmpfsHeader(kUncompressedAttr, ~0ull) + "abc", 5},
        {"fork type without fork", decmpfsHeader(kLzfseRsrc, 70000), 70000},
    };
    for (const Case& c : cases) {
        const fs::path file = m_dir / c.name;
        writeFile(file, "plain");
        // Skipped for the empty string, because setting it would create an attribute of length
        // zero and not leave it missing.
        if (!c.attribute.empty()) {
            ASSERT_EQ(pf::setxattr(file.c_str(), pf::kDecmpfsXattr, c.attribute.data(), c.attribute.size(), 0, 0), 0);
        }
        ASSERT_EQ(pf::chflags(file.c_str(), pf::UF_COMPRESSED), 0);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, c.size) << c.name;
        EXPECT_EQ(readErrno(file), EIO) << c.name;
        // Writing cannot decompress it either; the file stays as it was.
        EXPECT_EQ(::open(file.c_str(), O_WRONLY | O_APPEND), -1) << c.name;
        EXPECT_EQ(errno, EIO) << c.name;
        // Clearing the flag gives the data fork back.
        ASSERT_EQ(pf::chflags(file.c_str(), 0), 0);
        EXPECT_EQ(readFile(file), "plain") << c.name;
    }
}

// The declared size is valid throughout and still reported by stat; only the fork is wrong, so the
// failure must show on reading.
TEST_F(VolumeCompression, MalformedResourceForksGiveEio) {
    const std::uint64_t size = 3 * 65536 + 10;  // four chunks: a table of five entries
    // Builds the offset table that starts a fork, one 32-bit number per entry in the machine's
    // byte order.
    auto table = [](std::initializer_list<std::uint32_t> entries) {
        std::string out;
        for (const std::uint32_t e : entries)
            out.append(reinterpret_cast<const char*>(&e), 4);
        return out;
    };
    struct Case {
        const char* name;
        std::string fork;
    };
    // A table has one entry more than there are chunks, the last being the end of the data, so
    // five entries take 20 bytes and the first offset must be 20. Two entries make a fork of 8
    // bytes, too short for that table. In the "garbage chunks" case the offsets rise properly to
    // 60, exactly the fork's length, so only decoding can find the damage.
    const Case cases[] = {
        {"empty", ""},
        {"shorter than its table", table({20, 20})},
        {"wrong first offset", table({12, 20, 20, 20, 20}) + std::string(100, 'x')},
        {"chunk beyond the fork", table({20, 30, 1000000, 1000001, 1000002}) + std::string(20, 'x')},
        {"chunk ending before it starts", table({20, 30, 25, 40, 50}) + std::string(40, 'x')},
        {"garbage chunks", table({20, 30, 40, 50, 60}) + std::string(40, 'x')},
    };
    for (const Case& c : cases) {
        const fs::path file = m_dir / c.name;
        writeFile(file, "");
        compress(file, decmpfsHeader(kLzfseRsrc, size), &c.fork);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(size)) << c.name;
        EXPECT_EQ(readErrno(file), EIO) << c.name;
    }
}

// A stream that holds more than its header declares is as damaged as one
// that holds less: never served as the declared length's first bytes.
// A stored form of any type whose length is not the one its header declares
// is damaged: it is not read as the declared part of it (nor as more), the
// log says so once, and the check names it.
TEST_F(VolumeCompression, AStoredFormOfAnyTypeNotOfItsDeclaredSizeGivesEio) {
    m_volume->restart(tolvane::testsupport::MountedVolume::Mode::foreground);
    const std::string content = patternText(3000, 9);
    // Decodes to 3000 bytes. Declaring 2000 makes it too long and declaring 4000 too short, and
    // both must be refused.
    const std::string stream = asString(tolvane::codec::LZFSE::encode(asBytes(content)));
    constexpr const char* kInlineDamage = "its compressed content in its record";
    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint64_t declared;
        std::string payload;
        std::optional<std::string> fork;
        std::string logged;   // what the volume's log says of it
        const char* checked;  // what the check says of it
    };
    const std::string inLog = "cannot be read; it reads as EIO";
    // The fork case has one chunk whether 2000 or 3000 bytes are declared, so its table has the
    // right shape and only the decoded length gives it away. For the marked values the 0xff byte
    // is not part of the length.
    const Case cases[] = {
        {"inline value", kLzfseAttr, 2000, stream, std::nullopt, inLog, kInlineDamage},
        {"inline value short of its size", kLzfseAttr, 4000, stream, std::nullopt, inLog, kInlineDamage},
        {"resource fork chunk", kLzfseRsrc, 2000, "",
         asString(tolvane::codec::DecmpfsResourceFork::encodeLZFSE(asBytes(content))),
         "cannot be read at 0; it reads as EIO", "its compressed content in .brisma-volume/forks/"},
        {"uncompressed value", kUncompressedAttr, 2000, content, std::nullopt, inLog, kInlineDamage},
        {"uncompressed value short of its size", kUncompressedAttr, 4000, content, std::nullopt, inLog,
         kInlineDamage},
        {"marked value", kUncompressedAttrV2, 2000, "\xff" + content, std::nullopt, inLog, kInlineDamage},
        {"marked value short of its size", kUncompressedAttrV2, 4000, "\xff" + content, std::nullopt, inLog,
         kInlineDamage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_dir / c.name;
        writeFile(file, "");
        // The inline types pass no fork at all, which differs from passing an empty one.
        compress(file, decmpfsHeader(c.type, c.declared) + c.payload, c.fork ? &*c.fork : nullptr);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(c.declared));
        EXPECT_EQ(readErrno(file), EIO);
        // Taken after the read that triggers the message, and anew for each case, since the log
        // grows.
        const std::string log = m_volume->logText();
        // The message follows the name directly, so "inline value" does not match the line for
        // "inline value short of its size".
        const std::string line = std::string(c.name) + " " + c.logged;
        const std::size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << log;
        // A value is found damaged once, as the file opens; a chunk by each
        // read that meets it.
        if (!c.fork) {
            // If the first search failed, at + 1 wraps round to 0 and this search finds nothing
            // either, so only the first expectation reports.
            EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
        }
    }
    // The check works on the backing directory, so the volume is taken down first.
    unmountAsUser(*m_volume);
    const CheckRun result = check(m_volume->backing());
    EXPECT_EQ(result.status, 1) << result.output;
    for (const Case& c : cases)
        EXPECT_NE(result.problemsOf(c.name).find(c.checked), std::string::npos) << c.name << "\n" << result.output;
    // One finding for each damaged file: the check may neither miss one nor report it twice.
    EXPECT_EQ(result.findings.size(), std::size(cases)) << result.output;
}

// One descriptor stays open while the file goes from plain to compressed and back, so both the
// size and the pages the kernel holds for it must be renewed each time.
TEST_F(VolumeCompression, ChangesAreNeverServedStale) {
    const fs::path file = m_dir / "f";
    const std::string content = patternText(5000);
    writeFile(file, "short");
    // Read only, since a file held open for writing would have the compressed flag refused.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[8192];
    // Brings the 5 plain bytes into the kernel's cache, which is what the later reads must not be
    // given.
    ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 0), 5);
    compress(file, decmpfsHeader(kUncompressedAttr, content.size()) + content);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 5000);
    // A size still remembered as 5 would end this read early, and old pages would give the wrong
    // bytes.
    ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 0), 5000);
    EXPECT_EQ(std::string(buffer, 5000), content);
    const std::string other = patternText(4000, 99);
    const std::string attribute = decmpfsHeader(kUncompressedAttr, other.size()) + other;
    // Replaces the attribute while the flag stays set, so neither the flag nor the data fork
    // changes, only the content behind them: 5000 bytes become 4000.
    ASSERT_EQ(pf::setxattr(file.c_str(), pf::kDecmpfsXattr, attribute.data(), attribute.size(), 0, 0), 0);
    EXPECT_EQ(readFile(file), other);
    ASSERT_EQ(pf::chflags(file.c_str(), 0), 0);
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 5);
    ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "short");
    EXPECT_EQ(readFile(file), "short");
    ::close(fd);
}

// A writer holds the file open while another program gives it a compressed
// form by hand (the attribute, then the flag): the flag is refused while
// the writer is there, so that what it writes next is what the file reads;
// once it is gone, the flag is taken.
TEST_F(VolumeCompression, AFileOpenForWritingTakesNoCompressedFormByHand) {
    struct Writer {
        const char* name;
        bool mapped;  // writes through a shared mapping, its descriptor closed
    };
    const std::string written = "written by the writer";
    const std::string form = patternText(5000, 3);
    const std::string attribute = asString(tolvane::codec::DecmpfsInline::encodeLZFSE(asBytes(form)));
    // A shared mapping keeps the file writable after its descriptor is closed, so counting open
    // descriptors alone would miss the second writer.
    for (const Writer writer : {Writer{"a descriptor", false}, Writer{"a shared mapping", true}}) {
        SCOPED_TRACE(writer.name);
        const fs::path file = m_dir / (std::string("held by ") + writer.name);
        const std::string plain = patternText(3000, 4);
        writeFile(file, plain);
        // The pipes put the two processes in order: on ready the child says that it holds the
        // file, on go the parent lets it write.
        int ready[2];
        int go[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit on each path, so it does not run the rest of the test or
        // its teardown, and its exit code names the step that failed. It holds its own copy of
        // go's write end, so its read would not end if the parent died; the death signal ends it
        // instead.
        if (pid == 0) {
            (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            // Stays null for the writer without a mapping. MAP_FAILED is not null, so the check
            // below tells the two apart.
            void* map =
                writer.mapped && fd >= 0 ? ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : nullptr;
            if (fd < 0 || map == MAP_FAILED)
                ::_exit(2);
            if (writer.mapped)
                ::close(fd);
            char byte = 0;
            // Reports only once the file is open or mapped, then blocks until the parent has tried
            // to set the flag.
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                ::_exit(3);
            bool wrote;
            if (writer.mapped) {
                // The 21 bytes lie within the 3000 of the file, although the mapping spans a
                // 4096-byte page. The synchronous msync writes them back and lets an error show in
                // the exit code.
                std::memcpy(map, written.data(), written.size());
                wrote = ::msync(map, 4096, MS_SYNC) == 0 && ::munmap(map, 4096) == 0;
            } else {
                wrote = ::pwrite(fd, written.data(), written.size(), 0) == static_cast<ssize_t>(written.size()) &&
                        ::close(fd) == 0;
            }
            ::_exit(wrote ? 0 : 4);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char byte = 0;
        // The parent has closed its own write end of this pipe, so a child that died early gives 0
        // here and not an endless wait.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        // The attribute alone is accepted while the writer is there; it is the flag that would
        // hide the data fork, and that is refused.
        ASSERT_EQ(pf::setxattr(file.c_str(), pf::kDecmpfsXattr, attribute.data(), attribute.size(), 0, 0), 0);
        EXPECT_EQ(pf::chflags(file.c_str(), pf::UF_COMPRESSED), -1);
        EXPECT_EQ(errno, EBUSY);
        EXPECT_EQ(readFile(file), plain);
        ASSERT_EQ(::write(go[1], &byte, 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(ready[0]);
        ::close(go[1]);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The first 21 bytes are the writer's, the other 2979 those of the plain file: the refused
        // flag has cost neither.
        std::string expected = plain;
        expected.replace(0, written.size(), written);
        EXPECT_EQ(readFile(file), expected);
        // The kernel lets go of the writer's handle a moment after its
        // close: until then the flag is still refused.
        int result = -1;
        // Tries up to 2000 times with a millisecond between, about two seconds or more, and
        // repeats only for EBUSY. Any other error ends the loop at once.
        for (int tries = 0; tries < 2000 && result != 0; ++tries) {
            result = pf::chflags(file.c_str(), pf::UF_COMPRESSED);
            if (result != 0 && errno != EBUSY)
                break;
            if (result != 0)
                ::usleep(1000);
        }
        EXPECT_EQ(result, 0) << std::strerror(errno);
        // The attribute set while the writer was there now takes effect, so the 5000 bytes of the
        // form replace the 3000 on reading.
        EXPECT_EQ(readFile(file), form);
    }
}

}  // namespace

// The kernel caches attributes for a while; what the volume changes on its
// own must reach it at once.
TEST_F(VolumeCompression, AttributesAreFreshRightAfterTheVolumeChangesTheStoredForm) {
    const std::string content = patternText(12000, 6);
    const fs::path file = m_dir / "f";
    writeFile(file, "");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);  // cached: empty
    compress(file, asString(tolvane::codec::DecmpfsInline::encodeLZFSE(asBytes(content))));
    EXPECT_EQ(readFile(file), content);  // a read stops at the size the kernel holds
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(content.size()));
    const blkcnt_t recordOnly = privateBlocks(m_volume->backing(), m_volume->backing() / "f");
    EXPECT_EQ(st.st_blocks, recordOnly);
    // Opening for writing stores the content uncompressed first.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_GT(st.st_blocks, recordOnly);
    ::close(fd);
    // The change of storage must leave the content as it was.
    EXPECT_EQ(readFile(file), content);
}

// A listing carries each entry's attributes: a walk over a folder the kernel
// has never seen, stating each entry as find does, gets the logical sizes of
// compressed files, never the sticky mark, and a file whose compressed form is
// missing still fails when opened.
TEST_F(VolumeCompression, AFreshWalkSeesEveryEntryAsAStatWould) {
    const fs::path folder = m_dir / "walk";
    fs::create_directory(folder);
    const std::string small = patternText(12000, 5);
    const std::string large = patternText(3 * 65536 + 17, 6);
    writeFile(folder / "plain", "plain text");
    writeFile(folder / "inline", "");
    compress(folder / "inline", asString(tolvane::codec::DecmpfsInline::encodeLZFSE(asBytes(small))));
    writeFile(folder / "fork", "");
    const std::string fork = asString(tolvane::codec::DecmpfsResourceFork::encodeLZFSE(asBytes(large)));
    compress(folder / "fork", decmpfsHeader(kLzfseRsrc, large.size()), &fork);
    writeFile(folder / "broken", "");
    // Made exactly like "fork", so the record it loses further down is the only difference between
    // them.
    compress(folder / "broken", decmpfsHeader(kLzfseRsrc, large.size()), &fork);
    // Compressed, but its mark never reached the backing file (a volume
    // killed between the two).
    writeFile(folder / "unmarked", "");
    compress(folder / "unmarked", asString(tolvane::codec::DecmpfsInline::encodeLZFSE(asBytes(small))));
    fs::create_directory(folder / "sub");
    fs::create_symlink("plain", folder / "link");
    // Each size equals the number in the name, 0 to 299, so attributes handed to the wrong entry
    // would be noticed.
    for (int i = 0; i < 300; ++i)
        writeFile(folder / ("many-" + std::to_string(i)), std::string(static_cast<std::size_t>(i), 'x'));
    // The broken file loses its record behind the volume's back.
    char buffer[64] = {};
    // The backing file carries an id in this attribute, and the file's record in the meta folder
    // is named after it. It is read here to find the record to delete.
    const ssize_t n = ::getxattr((m_volume->backing() / "walk" / "broken").c_str(),
                                 "user.com.quillhart.tolvane.volume.id", buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    // Comes before the walk, so that the new mount starts with nothing remembered of this folder.
    // The record and the mark are taken away before the test looks at the folder through it.
    m_volume->restart();
    fs::remove(m_volume->backing() / ".brisma-volume" / "meta" / std::string(buffer, static_cast<std::size_t>(n)));
    const fs::path unmarked = m_volume->backing() / "walk" / "unmarked";
    // Makes sure the mark was there, since removing a bit that was never set would prove nothing.
    // The size of "unmarked" must then come from its record.
    ASSERT_TRUE((fs::status(unmarked).permissions() & fs::perms::sticky_bit) != fs::perms::none);
    fs::permissions(unmarked, fs::perms::sticky_bit, fs::perm_options::remove);

    std::map<std::string, struct stat> seen;
    DIR* dir = ::opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        // Without AT_SYMLINK_NOFOLLOW the entry "link" would be reported as the file it points to.
        ASSERT_EQ(::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW), 0) << entry->d_name;
        seen[entry->d_name] = st;
    }
    ::closedir(dir);
    // readdir also returns "." and "..", which are the first two; the seven are the entries named
    // one by one above.
    EXPECT_EQ(seen.size(), 2u + 7u + 300u);
    EXPECT_EQ(seen["plain"].st_size, 10);
    EXPECT_EQ(seen["inline"].st_size, static_cast<off_t>(small.size()));
    EXPECT_EQ(seen["fork"].st_size, static_cast<off_t>(large.size()));
    // The mask keeps the sticky bit, so a mark that leaked from the backing file would show as
    // 01644.
    EXPECT_EQ(seen["fork"].st_mode & 07777, 0644u) << "the sticky mark never shows";
    EXPECT_EQ(seen["unmarked"].st_size, static_cast<off_t>(small.size()));
    EXPECT_TRUE(S_ISDIR(seen["sub"].st_mode));
    EXPECT_TRUE(S_ISLNK(seen["link"].st_mode));
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(seen["many-" + std::to_string(i)].st_size, i);
    EXPECT_EQ(readFile(folder / "fork"), large);
    EXPECT_EQ(readFile(folder / "unmarked"), small);
    // The walk could stat this entry without an error; the lost record shows only when the file is
    // used.
    EXPECT_EQ(readErrno(folder / "broken"), EIO);
    // The same listing again, now from what the kernel remembers.
    EXPECT_EQ(run("find " + quoted(folder) + " -printf '%s\\n' | wc -l"), std::to_string(1 + 7 + 300) + "\n");
}
