// The platform layer off a decmpfs volume: Linux semantics, and no way to
// mark anything compressed.

#include "compression/codec/DecmpfsHeader.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "platform/Platform.h"
#include "platform/StatusScope.h"
#include "support/MountedVolume.h"
#include "support/WithoutFileAccessOverride.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <cstring>
#include <span>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace pf = tolvane::platform;

// Gives each test a new directory under /tmp, on no mounted volume, with one file of 7 bytes in
// it.
class PlatformOrdinaryDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to the literal, as mkdtemp writes the name it chose over the
        // X's.
        char pattern[] = "/tmp/brisma-platform-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_file = m_dir / "file";
        std::ofstream(m_file) << "content";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
    fs::path m_file;
};

TEST_F(PlatformOrdinaryDirectory, CompressionCannotBeApplied) {
    const std::string header(16, 'h');
    for (const char* name : {pf::kDecmpfsXattr, pf::kResourceForkXattr}) {
        EXPECT_EQ(pf::setxattr(m_file.c_str(), name, header.data(), header.size(), 0, 0), -1) << name;
        EXPECT_EQ(errno, ENOTSUP) << name;
    }
    EXPECT_EQ(pf::chflags(m_file.c_str(), pf::UF_COMPRESSED), -1);
    EXPECT_EQ(errno, ENOTSUP);
    // Zero asks for no flag at all, so it succeeds where UF_COMPRESSED is refused.
    EXPECT_EQ(pf::chflags(m_file.c_str(), 0), 0);
    EXPECT_EQ(pf::openResourceForkPath(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(pf::clonefile(m_file.c_str(), (m_dir / "clone").c_str()), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_FALSE(pf::supportsTransparentCompression(m_dir.c_str()));
}

TEST_F(PlatformOrdinaryDirectory, StatusAttributesAndAclsFallThroughToLinux) {
    pf::FileStatus st;
    ASSERT_EQ(pf::lstat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.flags, 0u);
    EXPECT_EQ(st.size, 7);
    EXPECT_TRUE(S_ISREG(st.mode));
    EXPECT_EQ(pf::lstat((m_dir / "missing").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    // Both start at values other than those expected, so the checks hold only if the call writes
    // them. No support for clones is no error: the call returns 0 and counts the file itself, 1.
    std::uint32_t count = 0;
    bool supported = true;
    EXPECT_EQ(pf::cloneReferenceCount(m_file.c_str(), &count, &supported), 0);
    EXPECT_FALSE(supported);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(pf::cloneReferenceCount((m_dir / "missing").c_str(), &count, &supported), -1);
    EXPECT_EQ(errno, ENOENT);
    // Linux refuses attribute names without a namespace: the engine maps
    // that to an unsupported volume.
    EXPECT_EQ(pf::setxattr(m_file.c_str(), "com.apple.FinderInfo", "x", 1, 0, 0), -1);
    EXPECT_EQ(errno, ENOTSUP);
    ASSERT_EQ(pf::setxattr(m_file.c_str(), "user.note", "n", 1, 0, 0), 0);
    char list[256];
    // "user.note" is 9 characters, and each name in a listing ends with a NUL: 10 bytes.
    EXPECT_EQ(pf::listxattr(m_file.c_str(), list, sizeof list, 0), 10);
    // The 1 after the size is a position to read from, which an ordinary attribute does not take.
    EXPECT_EQ(pf::getxattr(m_file.c_str(), "user.note", list, sizeof list, 1, 0), -1);
    EXPECT_EQ(errno, EINVAL);

    char text[1024];
    // Starts at 99 to show that a file without an ACL sets the length to 0 and succeeds, instead
    // of failing.
    std::size_t length = 99;
    ASSERT_EQ(pf::aclGetFile(m_file.c_str(), text, sizeof text, &length), 0);
    EXPECT_EQ(length, 0u);
    // The entry for the named user 4242 has no place in the mode bits, so finding it again proves
    // that a real ACL was stored.
    ASSERT_EQ(pf::aclSetFile(m_file.c_str(), "u::rw-,u:4242:r--,g::r--,m::r--,o::---"), 0);
    ASSERT_EQ(pf::aclGetFile(m_file.c_str(), text, sizeof text, &length), 0);
    EXPECT_NE(std::string(text, length).find("4242"), std::string::npos);
    ASSERT_EQ(pf::aclSetFile(m_file.c_str(), ""), 0);
    // The file must read as it did before it had an ACL: success with length 0.
    ASSERT_EQ(pf::aclGetFile(m_file.c_str(), text, sizeof text, &length), 0);
    EXPECT_EQ(length, 0u);
}

TEST(PlatformOnVolume, AclTextRoundTripsThroughTheVolume) {
    TOLVANE_REQUIRE_FUSE();
    tolvane::testsupport::MountedVolume volume;
    const fs::path file = volume.path() / "f";
    std::ofstream(file) << "x";
    // Reading is enough here: who may set an ACL depends on who owns the file, not on how the
    // descriptor was opened.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pf::aclSetFd(fd, "u::rw-,g:4242:rw-,g::r--,m::rw-,o::r--"), 0);
    ::close(fd);
    char text[1024];
    std::size_t length = 0;
    ASSERT_EQ(pf::aclGetFile(file.c_str(), text, sizeof text, &length), 0);
    // The entry set as "g:4242" comes back in the long form "group:4242", so what survives the
    // trip is the meaning and not the exact text.
    EXPECT_NE(std::string(text, length).find("group:4242:rw-"), std::string::npos) << text;
}

// A file shows as open for writing while any handle open for writing is
// left on it, written through since its last count or not; as being
// written only while such a handle holds changes not counted yet. Once the
// last one is gone (its release may come after close() returned), neither.
TEST(PlatformOnVolume, AFileShowsOpenForWritingWhileAnyWritingHandleIsLeft) {
    TOLVANE_REQUIRE_FUSE();
    tolvane::testsupport::MountedVolume volume;
    struct Case {
        const char* name;
        int flags;
        // Leaves the file as the case holds it: what it still holds, as a
        // descriptor (-1: none).
        std::function<int(int fd)> hold;
        bool beingWritten;
        bool openForWriting;
    };
    // Kept outside the cases because a mapping has no descriptor to hand back; the loop below
    // unmaps it.
    void* mapping = MAP_FAILED;
    // The second case expects a handle just opened for writing to show as being written before its
    // first write.
    const Case cases[] = {
        {"open for writing, written", O_WRONLY, [](int fd) { return ::write(fd, "x", 1) == 1 ? fd : -1; }, true, true},
        {"open for writing, not written yet", O_WRONLY, [](int fd) { return fd; }, true, true},
        {"a duplicate outlives the descriptor closed, after a write", O_WRONLY,
         [](int fd) {
             // The duplicate shares the open file with `fd`. Closing `fd` flushes the write to the
             // volume, so nothing is left uncounted, but the file is not released while `second`
             // is open: not being written, still open for writing.
             const int second = ::dup(fd);
             return ::write(fd, "x", 1) == 1 && ::close(fd) == 0 ? second : -1;
         },
         false, true},
        {"a shared writable mapping outlives the descriptor closed", O_RDWR,
         [&](int fd) {
             // A shared writable mapping needs a descriptor open for both reading and writing,
             // hence O_RDWR in this case. The mapping keeps the open file alive after the close.
             mapping = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             ::close(fd);
             return -1;
         },
         false, true},
        {"open for reading", O_RDONLY, [](int fd) { return fd; }, false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file for each case, so that a late release in one cannot show up in the next.
        const fs::path file = volume.path() / ("f" + std::to_string(index++));
        std::ofstream(file) << std::string(4096, 'a');
        const int fd = ::open(file.c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const int held = c.hold(fd);
        pf::FileStatus st;
        ASSERT_EQ(pf::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.beingWritten, c.beingWritten);
        EXPECT_EQ(st.openForWriting, c.openForWriting);
        {
            // As a run proves the file unchanged: through the descriptor it
            // read the file by, asked afresh.
            const pf::StatusScope scope;
            pf::FileStatus examined;
            ASSERT_EQ(pf::lstat(file.c_str(), &examined), 0);
            // A handle that only reads must not alter either answer.
            const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            // Drops what the scope holds for this device and inode. Without it the question by
            // descriptor could be answered from the lstat just made, and would prove nothing about
            // the file now.
            pf::StatusScope::forget(examined.dev, examined.ino);
            pf::FileStatus byHandle;
            ASSERT_EQ(pf::fstatHeld(reader, &byHandle), 0);
            EXPECT_EQ(byHandle.beingWritten, c.beingWritten);
            EXPECT_EQ(byHandle.openForWriting, c.openForWriting);
            EXPECT_EQ(byHandle.change, examined.change);
            ::close(reader);
        }
        if (held >= 0) {
            ::close(held);
        }
        // For the mapping case this gives up the last writing hold. The reset keeps the next case
        // from unmapping the same address again.
        if (mapping != MAP_FAILED) {
            ::munmap(mapping, 4096);
            mapping = MAP_FAILED;
        }
        // The release reaches the volume at some time after the close, so the status is asked up
        // to 2000 times, 1 ms apart, about two seconds. If it never changes, the checks after the
        // loop fail.
        for (int round = 0; round < 2000; ++round) {
            ASSERT_EQ(pf::lstat(file.c_str(), &st), 0);
            if (!st.openForWriting) {
                break;
            }
            ::usleep(1000);
        }
        EXPECT_FALSE(st.beingWritten);
        EXPECT_FALSE(st.openForWriting);
    }
}

// A listing never names the access ACL, but tells whether the file system's
// own listing did, on an ordinary directory and on a volume alike.
TEST(PlatformListing, NotesAnAccessAclWithoutNamingIt) {
    TOLVANE_REQUIRE_FUSE();
    tolvane::testsupport::MountedVolume volume;
    // Beside the backing folder and so outside the mount: here the layer works on the ordinary
    // file system.
    const fs::path ordinary = volume.backing().parent_path() / "ordinary";
    fs::create_directories(ordinary);
    for (const fs::path& dir : {ordinary, volume.path()}) {
        for (const bool withAcl : {false, true}) {
            SCOPED_TRACE(dir.string() + (withAcl ? " with ACL" : " without ACL"));
            const fs::path file = dir / (withAcl ? "with" : "without");
            std::ofstream(file) << "x";
            ASSERT_EQ(pf::setxattr(file.c_str(), "user.note", "n", 1, 0, 0), 0);
            if (withAcl) {
                ASSERT_EQ(pf::aclSetFile(file.c_str(), "u::rw-,u:4242:r--,g::r--,m::r--,o::---"), 0);
            }
            char list[256];
            // Set to the wrong answer first, so the check passes only if the call itself writes
            // the right one.
            bool namesAcl = !withAcl;
            // The length is 10 with and without an ACL: the ACL's name is neither listed nor
            // counted.
            EXPECT_EQ(pf::listxattrNotingAcl(file.c_str(), list, sizeof list, 0, &namesAcl), 10);
            // The explicit length keeps the closing NUL, which a string made from the literal
            // alone would lose.
            EXPECT_EQ(std::string(list, 10), std::string("user.note\0", 10));
            EXPECT_EQ(namesAcl, withAcl);
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            namesAcl = !withAcl;
            // With no buffer the call only asks for the size, and even then must leave out the
            // ACL's name and note that it was there.
            EXPECT_EQ(pf::flistxattrNotingAcl(fd, nullptr, 0, 0, &namesAcl), 10);
            EXPECT_EQ(namesAcl, withAcl);
            ::close(fd);
        }
    }
}

// A file that cannot be opened reads as no bytes, so a comparison with the expected content fails
// without an exception.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine's rewrite of one file, step by step: a marked work file gets
// the attributes, a streamed resource fork, the mode and UF_COMPRESSED, and
// replaces the file; decompression goes the same way back.
TEST(PlatformOnVolume, EngineShapedRewriteRoundTrip) {
    TOLVANE_REQUIRE_FUSE();
    tolvane::testsupport::MountedVolume volume;
    const fs::path file = volume.path() / "a.txt";
    const fs::path work = volume.path() / "a.txt.slimtmp";
    std::string content;
    // Grows past 1,048,576 + 777 bytes, so the size is no round number, with lines that repeat and
    // therefore compress well.
    for (int i = 0; content.size() < (1u << 20) + 777; ++i)
        content += "line " + std::to_string(i % 1000) + " of text\n";
    std::ofstream(file, std::ios::binary) << content;
    ASSERT_EQ(pf::setxattr(file.c_str(), "com.apple.x", "kept", 4, 0, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    pf::FileStatus original;
    // Taken while the file is still plain: its blocks are the measure for the compressed form, and
    // its flags are carried over.
    ASSERT_EQ(pf::lstat(file.c_str(), &original), 0);

    // O_EXCL makes the open fail if anything, even a link, already has the work file's name. Mode
    // 0600 keeps it writable by its owner until the final mode is set.
    int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The mark goes on before any other attribute or content and comes off just before the rename,
    // so the file in its final place does not carry it.
    ASSERT_EQ(pf::fsetxattr(fd, "com.quillhart.tolvane.slimtmp", "\x01", 1, 0, 0), 0);
    ::close(fd);
    ASSERT_EQ(pf::setxattr(work.c_str(), "com.apple.x", "kept", 4, 0, 0), 0);
    const auto bytes = std::as_bytes(std::span(content.data(), content.size()));
    const auto header =
        tolvane::codec::DecmpfsHeader(tolvane::codec::CompressionType::lzfseRsrc, content.size()).encoded();
    // The header records the type and the uncompressed size, the size the file must show once it
    // is flagged. No content is written to the work file's own data.
    ASSERT_EQ(pf::setxattr(work.c_str(), pf::kDecmpfsXattr, header.data(), header.size(), 0, 0), 0);
    const auto fork = tolvane::codec::DecmpfsResourceFork::encodeLZFSE(bytes);
    std::uint32_t tableSize = 0;  // entry 0 of the table is its own length
    std::memcpy(&tableSize, fork.data(), 4);
    fd = pf::openResourceForkPath(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // Written in the order of a stream, whose table is complete only after the last block: zeros
    // hold the table's place, the blocks follow, then the descriptor goes back to 0 and the real
    // table overwrites the zeros.
    const std::string zeros(tableSize, '\0');
    ASSERT_EQ(::write(fd, zeros.data(), zeros.size()), static_cast<ssize_t>(zeros.size()));
    ASSERT_EQ(::write(fd, fork.data() + tableSize, fork.size() - tableSize),
              static_cast<ssize_t>(fork.size() - tableSize));
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(::write(fd, fork.data(), tableSize), static_cast<ssize_t>(tableSize));
    // Checked like the writes, because a failed write may be reported only at the close.
    ASSERT_EQ(::close(fd), 0);
    // Only now, as a read-only mode set earlier could have refused the opening of the fork for
    // writing.
    ASSERT_EQ(::chmod(work.c_str(), 0444), 0);
    // Comes after the header and the fork are complete, since from here on the file is read
    // through them.
    ASSERT_EQ(pf::chflags(work.c_str(), original.flags | pf::UF_COMPRESSED), 0);
    pf::FileStatus compressed;
    ASSERT_EQ(pf::lstat(work.c_str(), &compressed), 0);
    // Less space for an unchanged size is the proof that the file is stored compressed and still
    // looks the same from outside.
    EXPECT_LT(compressed.blocks, original.blocks);
    EXPECT_EQ(compressed.size, original.size);
    EXPECT_EQ(readAll(work), content);  // the read-back
    ASSERT_EQ(pf::removexattr(work.c_str(), "com.quillhart.tolvane.slimtmp", pf::XATTR_NOFOLLOW), 0);
    ASSERT_EQ(::rename(work.c_str(), file.c_str()), 0);

    EXPECT_EQ(readAll(file), content);
    char names[256];
    const ssize_t listed = pf::listxattr(file.c_str(), names, sizeof names, 0);
    // Only "com.apple.x" is left, 11 characters and a NUL. The compression attributes stay hidden
    // unless asked for with XATTR_SHOWCOMPRESSION, as just below. The max turns a failed listing's
    // -1 into 0, which would otherwise become a huge length.
    EXPECT_EQ(std::string(names, static_cast<std::size_t>(std::max<ssize_t>(listed, 0))),
              std::string("com.apple.x\0", 12));
    EXPECT_EQ(pf::getxattr(file.c_str(), pf::kResourceForkXattr, nullptr, 0, 0, pf::XATTR_SHOWCOMPRESSION),
              static_cast<ssize_t>(fork.size()));

    // And back.
    const std::string decoded = readAll(file);
    fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, decoded.data(), decoded.size()), static_cast<ssize_t>(decoded.size()));
    ::close(fd);
    ASSERT_EQ(pf::setxattr(work.c_str(), "com.apple.x", "kept", 4, 0, 0), 0);
    // Keeps the other flags and drops only UF_COMPRESSED, as this work file holds its content as
    // plain data.
    ASSERT_EQ(pf::chflags(work.c_str(), compressed.flags & ~pf::UF_COMPRESSED), 0);
    ASSERT_EQ(::rename(work.c_str(), file.c_str()), 0);
    pf::FileStatus plain;
    ASSERT_EQ(pf::lstat(file.c_str(), &plain), 0);
    EXPECT_EQ(plain.flags, 0u);
    EXPECT_EQ(readAll(file), content);
    // Read past the mount: after decompression the backing folder holds the plain bytes
    // themselves.
    EXPECT_EQ(readAll(volume.backing() / "a.txt"), content);
    // Nothing of the compressed form is left behind.
    std::size_t sidecars = 0;
    // The iterator throws if the folder is missing, so it has to exist even with nothing left in
    // it.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(volume.backing() / ".brisma-volume" / "forks"))
        ++sidecars;
    EXPECT_EQ(sidecars, 0u);
}

}  // namespace

// What a stat tells needs no read access on the volume either: a folder or
// a file its owner made unreadable keeps its flags and creation time for a
// caller who may not read it, and nothing more comes without that access.
TEST(PlatformOnVolume, AStatOfAFileThisUserMayNotReadTellsItsFlagsAndCreationTimeOnly) {
    TOLVANE_REQUIRE_FUSE();
    tolvane::testsupport::MountedVolume volume;
    const fs::path folder = volume.path() / "folder";
    const fs::path file = volume.path() / "file";
    fs::create_directory(folder);
    std::ofstream(file) << "content";
    // A time far from now, with nanoseconds that show any rounding: cut to microseconds it would
    // read 123,456,000.
    const timespec born{1'000'000'007, 123'456'789};
    for (const fs::path& path : {folder, file}) {
        ASSERT_EQ(pf::setCreationTime(path.c_str(), born, true), 0);
        ASSERT_EQ(pf::chflags(path.c_str(), pf::UF_HIDDEN), 0);
    }
    ASSERT_EQ(pf::setxattr(file.c_str(), pf::kResourceForkXattr, "fork", 4, 0, 0), 0);
    ASSERT_EQ(pf::setxattr(file.c_str(), "com.apple.x", "kept", 4, 0, 0), 0);
    for (const fs::path& path : {folder, file}) {
        // Access is taken away last, because setting the attributes above needs write access to
        // the file.
        fs::permissions(path, fs::perms::none);
    }
    // Root passes over the mode bits, so that power is given up until the end of the test. Where
    // root cannot give it up the test is skipped, as the reads below would succeed.
    const tolvane::testsupport::WithoutFileAccessOverride asAUser;
    if (::geteuid() == 0 && !asAUser.dropped()) {
        GTEST_SKIP() << "root reads every file";
    }
    // Confirms the premise first: if this open succeeded, the answers below would say nothing
    // about a caller without read access.
    ASSERT_EQ(::open(file.c_str(), O_RDONLY | O_CLOEXEC), -1);
    ASSERT_EQ(errno, EACCES);

    for (const fs::path& path : {folder, file}) {
        SCOPED_TRACE(path.filename().string());
        pf::FileStatus status;
        ASSERT_EQ(pf::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.flags, pf::UF_HIDDEN);
        EXPECT_EQ(status.birthtime.tv_sec, born.tv_sec);
        EXPECT_EQ(status.birthtime.tv_nsec, born.tv_nsec);
        ASSERT_EQ(pf::lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.birthtime.tv_sec, born.tv_sec);
        // The answer that needs no read access is the platform's own, never
        // an attribute of the file.
        char value[64];
        EXPECT_EQ(
            pf::getxattr(path.c_str(), "system.com.quillhart.tolvane.volume.lookup-status", value, sizeof value, 0, 0),
            -1);
        EXPECT_EQ(errno, pf::kENOATTR);
        // No other reserved answer opens without read access, under either name.
        for (const char* name : {"com.quillhart.tolvane.volume.status", "com.quillhart.tolvane.volume.fork-read",
                                 "com.quillhart.tolvane.volume.clone-source"}) {
            for (const std::string& asked : {std::string(name), "system." + std::string(name)}) {
                // Asked of the system directly and not through the platform layer, so that the
                // refusal must come from the volume itself, with and without the "system." prefix.
                EXPECT_EQ(::getxattr(path.c_str(), asked.c_str(), value, sizeof value), -1) << asked;
            }
        }
    }
    char value[64];
    // Both attributes were set above, and the error says that access is denied, not that they are
    // missing, so a caller cannot take the file for one without them.
    for (const char* name : {pf::kResourceForkXattr, "com.apple.x"}) {
        EXPECT_EQ(pf::getxattr(file.c_str(), name, value, sizeof value, 0, 0), -1) << name;
        EXPECT_EQ(errno, EACCES) << name;
    }
}
