// A killed volume program loses nothing that was completed.

#include "platform/Platform.h"
#include "support/MountedVolume.h"
#include "support/ScratchDirectory.h"
#include "volume/VolumeTestUtil.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolume;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

// Writes file i completely (content, an attribute, flags); false on any failure.
bool writeOne(const fs::path& dir, int i) {
    const fs::path file = dir / ("file" + std::to_string(i));
    // Length and pattern both follow from i, so the check after the restart can rebuild the
    // content from the index alone. File 0 has 1000 bytes and file 40 has 1000 + 40 * 997 = 40880.
    // The largest index, 99999, gives 99700003, which still fits an int.
    const std::string content = patternText(static_cast<std::size_t>(1000 + i * 997), static_cast<std::uint32_t>(i));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as a failure. The result is kept rather than returned at once, so that
    // the descriptor is closed on both paths.
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (::close(fd) != 0 || !written)
        return false;
    const std::string value = std::to_string(i);
    if (::setxattr(file.c_str(), "com.apple.n", value.data(), value.size(), 0) != 0)
        return false;
    // The flags come last, so true means that the content, the attribute and the flags were all
    // reported done.
    return pf::chflags(file.c_str(), pf::UF_NODUMP) == 0;
}

// One thread writes numbered files while the test thread kills the volume under it. Each file
// reported complete before that must be whole after the restart, as must a compressed file made
// earlier.
TEST(VolumeRobustness, AKilledVolumeLosesNothingCompleted) {
    TOLVANE_REQUIRE_FUSE();
    MountedVolume volume;
    // A compressed file from before.
    const std::string content = patternText(3000);
    const fs::path compressed = volume.path() / "compressed";
    writeFile(compressed, "");
    // The whole content sits inside the attribute, after the header and one 0xff byte, while the
    // data fork stays empty. Reading the file back therefore depends on the attribute surviving.
    const std::string attribute = decmpfsHeader(9, content.size()) + "\xff" + content;
    ASSERT_EQ(pf::setxattr(compressed.c_str(), pf::kDecmpfsXattr, attribute.data(), attribute.size(), 0, 0), 0);
    ASSERT_EQ(pf::chflags(compressed.c_str(), pf::UF_COMPRESSED), 0);

    // Index of the last file finished, -1 for none. It is stored only after writeOne returned
    // true, so files 0 to completed are whole and completed + 1 may be cut off at any step. Both
    // threads use it, hence the atomic.
    std::atomic<int> completed{-1};
    std::thread writer([&] {
        for (int i = 0; i < 100000 && writeOne(volume.path(), i); ++i)
            completed = i;
    });
    // Index 40 means 41 finished files, enough to check while the writer is still busy with later
    // ones.
    while (completed < 40)
        std::this_thread::yield();
    volume.kill();
    // The writer stops when a call on the killed volume fails, so the join follows the kill; the
    // other way round it would wait for all 100000 files. It precedes the restart so that nothing
    // more is written to the new mount and completed is final.
    writer.join();
    volume.restart();

    ASSERT_GE(completed.load(), 40);
    for (int i = 0; i <= completed; ++i) {
        const fs::path file = volume.path() / ("file" + std::to_string(i));
        ASSERT_EQ(readFile(file), patternText(static_cast<std::size_t>(1000 + i * 997), static_cast<std::uint32_t>(i)))
            << i;
        // getxattr adds no terminator. The zeroed buffer supplies it, since the longest value,
        // "99999", takes 5 of the 16 bytes.
        char value[16] = {};
        ASSERT_GT(::getxattr(file.c_str(), "com.apple.n", value, sizeof value), 0) << i;
        EXPECT_EQ(std::string(value), std::to_string(i));
        pf::FileStatus st;
        ASSERT_EQ(pf::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.flags, pf::UF_NODUMP) << i;
    }
    EXPECT_EQ(readFile(compressed), content);
    // The file that was being written at the kill must leave nothing behind here either.
    EXPECT_TRUE(fs::is_empty(volume.backing() / ".brisma-volume" / "tmp"));
}

// Opens an existing fork with O_TRUNC, writes 3 bytes and kills the volume before the close. The
// old fork must come back whole, neither truncated nor mixed with the new bytes.
TEST(VolumeRobustness, AForkRewriteCutShortLeavesTheFileAsItWas) {
    TOLVANE_REQUIRE_FUSE();
    MountedVolume volume;
    const fs::path file = volume.path() / "f";
    const std::string content = patternText(100000);
    writeFile(file, "");
    const std::string header = decmpfsHeader(6, content.size());  // a fork type: the reads fail, the bytes stay
    // The prefix makes the fork 100009 bytes, so its length differs both from the 100000 in the
    // header and from the 3 bytes written below.
    const std::string fork = "old fork " + content;
    ASSERT_EQ(pf::setxattr(file.c_str(), pf::kDecmpfsXattr, header.data(), header.size(), 0, 0), 0);
    ASSERT_EQ(pf::setxattr(file.c_str(), pf::kResourceForkXattr, fork.data(), fork.size(), 0, 0), 0);
    const int fd = pf::openResourceForkPath(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "new", 3, 0), 3);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    // Through the open descriptor the new fork already shows its own length, although the file
    // must still get its old one back.
    EXPECT_EQ(st.st_size, 3);
    // The kill has to come before the close, because a close that reaches the volume would
    // complete the replacement.
    volume.kill();
    ::close(fd);
    volume.restart();
    std::string back(fork.size(), '\0');
    ASSERT_EQ(pf::getxattr(file.c_str(), pf::kResourceForkXattr, back.data(), back.size(), 0, 0),
              static_cast<ssize_t>(fork.size()));
    EXPECT_TRUE(back == fork);
    EXPECT_TRUE(fs::is_empty(volume.backing() / ".brisma-volume" / "tmp"));
}

// Counts the direct entries only, without descending into folders. The folder must exist, since
// the iterator throws otherwise.
std::size_t entriesIn(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A fork being written has no name anywhere until its writer closes it: a
// volume killed meanwhile leaves the file with the fork it had (or none),
// and nothing in the private folder for a start to clean up.
TEST(VolumeRobustness, AForkBeingWrittenHasNoNameUntilItsWriterCloses) {
    TOLVANE_REQUIRE_FUSE();
    // Each of the four combinations gets a volume of its own, so the entry counts start from a
    // known state.
    for (const bool hadFork : {false, true}) {
        for (const bool closes : {true, false}) {
            SCOPED_TRACE(std::string(hadFork ? "replacing a fork, " : "a first fork, ") +
                         (closes ? "closed" : "volume killed"));
            MountedVolume volume;
            const fs::path file = volume.path() / "f";
            const fs::path forks = volume.backing() / ".brisma-volume" / "forks";
            const fs::path tmp = volume.backing() / ".brisma-volume" / "tmp";
            writeFile(file, "x");
            const std::string old = "old fork";
            if (hadFork)
                ASSERT_EQ(pf::setxattr(file.c_str(), pf::kResourceForkXattr, old.data(), old.size(), 0, 0), 0);
            else
                ASSERT_EQ(::setxattr(file.c_str(), "com.apple.x", "1", 1, 0), 0);  // a record, no fork
            const std::size_t forksBefore = entriesIn(forks);
            EXPECT_EQ(forksBefore, hadFork ? 1u : 0u);
            const int fd = pf::openResourceForkPath(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            const std::string fresh = patternText(70000, 3);
            ASSERT_EQ(::write(fd, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
            struct stat st {};
            ASSERT_EQ(::fstat(fd, &st), 0);
            EXPECT_EQ(st.st_size, static_cast<off_t>(fresh.size()));
            // fstat has just reported all 70000 bytes, yet neither folder gained an entry: the new
            // bytes are reachable only through the descriptor.
            EXPECT_EQ(entriesIn(forks), forksBefore);
            EXPECT_EQ(entriesIn(tmp), 0u);
            if (closes) {
                ASSERT_EQ(::close(fd), 0);
            } else {
                volume.kill();
                ::close(fd);
                volume.restart();
            }
            // A close publishes the new fork; a kill leaves the old one, or none if there was
            // none. The empty string can stand for "no fork" because both real values have bytes,
            // 70000 and 8.
            const std::string expected = closes ? fresh : hadFork ? old : std::string();
            // A null buffer of size 0 asks for the length alone, and -1 is the answer expected
            // when there is no fork.
            const ssize_t size = pf::getxattr(file.c_str(), pf::kResourceForkXattr, nullptr, 0, 0, 0);
            if (expected.empty()) {
                EXPECT_EQ(size, -1);
            } else {
                ASSERT_EQ(size, static_cast<ssize_t>(expected.size()));
                std::string back(expected.size(), '\0');
                ASSERT_EQ(pf::getxattr(file.c_str(), pf::kResourceForkXattr, back.data(), back.size(), 0, 0), size);
                EXPECT_TRUE(back == expected);
            }
            // Replacing a fork must end with one entry, not two: the old fork's file has to go
            // when the new one takes its place.
            EXPECT_EQ(entriesIn(forks), expected.empty() ? 0u : 1u);
            EXPECT_EQ(entriesIn(tmp), 0u);
        }
    }
}

TEST(VolumeRobustness, OneBackingDirectoryIsServedByOneVolume) {
    TOLVANE_REQUIRE_FUSE();
    MountedVolume volume;
    // A separate, unused mount point, so that the backing directory is the only thing the two
    // volumes would share.
    const fs::path second = volume.path().parent_path() / "second";
    fs::create_directory(second);
    // Refused before it goes into the background: the user starting it reads why.
    for (const char* mode : {" -f ", " "}) {
        SCOPED_TRACE(mode);
        // The shell appends the exit status to the merged output, so one string carries both the
        // message and the result.
        const std::string output = run(quoted(MountedVolume::program()) + mode + quoted(volume.backing()) + " " +
                                       quoted(second) + " 2>&1; echo status=$?");
        EXPECT_NE(output.find("another volume serves it"), std::string::npos) << output;
        EXPECT_NE(output.find("status=1"), std::string::npos) << output;
    }
    // This also needs the folder to be empty and not mounted; remove throws if the refused start
    // left a mount on it.
    fs::remove(second);
}

// Something else where the volume keeps its lock or a folder of its own:
// the start is refused at once (a FIFO never holds it), naming the part and
// what stands there.
TEST(VolumeRobustness, APartOfThePrivateFolderThatIsSomethingElseIsNamedAtStart) {
    TOLVANE_REQUIRE_FUSE();
    // make puts the wrong kind of entry at the path of part, and what is the wording the refusal
    // must use for it.
    struct Case {
        const char* part;
        std::function<void(const fs::path&)> make;
        const char* what;
    };
    // The lock must be a regular file, meta and pending must be folders. The link to /dev/null has
    // to be reported as a link, not as the device it leads to.
    const Case cases[] = {
        {"lock", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "is a FIFO, not a regular file"},
        {"lock", [](const fs::path& at) { fs::create_directory(at); }, "is a folder, not a regular file"},
        {"lock", [](const fs::path& at) { fs::create_symlink("/dev/null", at); },
         "is a symbolic link, not a regular file"},
        {"meta", [](const fs::path& at) { writeFile(at, ""); }, "is a regular file, not a folder"},
        {"pending", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "is a FIFO, not a folder"},
    };
    for (const Case& c : cases) {
        for (const char* mode : {" -f ", " "}) {
            SCOPED_TRACE(std::string(c.part) + " " + c.what + (mode[1] == 'f' ? ", in the foreground" : ""));
            const tolvane::testsupport::ScratchDirectory root;
            const fs::path backing = root / "backing";
            // The private folder exists beforehand with just the one wrong entry in it, so the
            // refusal can only be about that part.
            fs::create_directories(backing / ".brisma-volume");
            fs::create_directory(root / "mnt");
            c.make(backing / ".brisma-volume" / c.part);
            const std::string output = run(quoted(MountedVolume::program()) + mode + quoted(backing) + " " +
                                           quoted(root / "mnt") + " 2>&1; echo status=$?");
            // For the first case this ends in "/.brisma-volume/lock is a FIFO, not a regular file"
            // and a newline, so extra words after the reason would fail the match.
            const std::string expected = "cannot serve " + backing.string() + ": " + backing.string() +
                                         "/.brisma-volume/" + c.part + " " + c.what + "\n";
            EXPECT_NE(output.find(expected), std::string::npos) << output;
            EXPECT_NE(output.find("status=1"), std::string::npos) << output;
        }
    }
}

}  // namespace
