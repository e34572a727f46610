// What a volume never does to a file, whatever happens to its backing
// directory: serve a compressed file whose content it cannot reach as an
// empty or short one, lose compressed files in a backup made with tools that
// keep attributes, or leave a file behind a create that failed.

#include "compression/codec/DecmpfsResourceFork.h"
#include "platform/Platform.h"
#include "platform/VolumeProtocol.h"
#include "support/ChangeClock.h"
#include "support/MountedVolumeTest.h"
#include "volume/MetaRecord.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/xattr.h>

#include <dirent.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolumeTest;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

class VolumeSafety : public MountedVolumeTest {
protected:
    // A compressed file as the engine leaves it: an empty data fork, the
    // attribute (and fork) and the flag.
    void makeCompressed(const fs::path& file, const std::string& attribute, const std::string* fork = nullptr) {
        writeFile(file, "");
        ASSERT_EQ(pf::setxattr(file.c_str(), pf::kDecmpfsXattr, attribute.data(), attribute.size(), 0, 0), 0);
        if (fork != nullptr) {
            ASSERT_EQ(pf::setxattr(file.c_str(), pf::kResourceForkXattr, fork->data(), fork->size(), 0, 0), 0);
        }
        ASSERT_EQ(pf::chflags(file.c_str(), pf::UF_COMPRESSED), 0);
    }

    // Three kinds of file, and what each reads as.
    std::map<std::string, std::string> makeTree() {
        std::map<std::string, std::string> expected;
        const std::string small = patternText(3000, 2);
        makeCompressed(m_dir / "inline.txt", decmpfsHeader(kUncompressedAttr, small.size()) + small);
        expected["inline.txt"] = small;
        const std::string large = patternText(200'000, 3);
        const auto encoded =
            tolvane::codec::DecmpfsResourceFork::encodeLZFSE(std::as_bytes(std::span(large.data(), large.size())));
        const std::string fork(reinterpret_cast<const char*>(encoded.data()), encoded.size());
        makeCompressed(m_dir / "fork.txt", decmpfsHeader(kLzfseRsrc, large.size()), &fork);
        expected["fork.txt"] = large;
        fs::create_directory(m_dir / "sub");
        writeFile(m_dir / "sub" / "plain.txt", "plain content");
        EXPECT_EQ(::setxattr((m_dir / "sub" / "plain.txt").c_str(), "com.apple.x", "1", 1, 0), 0);
        expected["sub/plain.txt"] = "plain content";
        for (const auto& [name, content] : expected) {
            EXPECT_EQ(readFile(m_dir / name), content) << name;
        }
        return expected;
    }

    std::string id(const fs::path& backingFile) {
        char buffer[64] = {};
        const ssize_t n = ::getxattr(backingFile.c_str(), kIdAttribute, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
};

TEST_F(VolumeSafety, UnreachableCompressedContentFailsWithEioNeverReadsEmpty) {
    // In the foreground, where what the volume reports reaches its log.
    m_volume->restart(tolvane::testsupport::MountedVolume::Mode::foreground);
    const fs::path meta = m_volume->backing() / ".brisma-volume" / "meta";
    struct Case {
        const char* name;
        // Damages the backing directory (volume stopped) for the file `name`.
        std::function<void(const fs::path& backingFile)> damage;
    };
    const Case cases[] = {
        {"record missing", [&](const fs::path& f) { fs::remove(meta / id(f)); }},
        {"record damaged",
         [&](const fs::path& f) {
             fs::remove(meta / id(f));
             writeFile(meta / id(f), "BRSMETA2 damaged");
         }},
        {"record of another file",
         [&](const fs::path& f) {
             // A copy made behind the volume's back takes the copy's place.
             const fs::path copy = f.parent_path() / "copy-of-it";
             ASSERT_EQ(std::system(("cp --preserve=mode,xattr " + quoted(f) + " " + quoted(copy)).c_str()), 0);
             fs::remove(f);
             fs::rename(copy, f);
         }},
        {"attributes dropped", [&](const fs::path& f) { ASSERT_EQ(::removexattr(f.c_str(), kIdAttribute), 0); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "file-" + std::to_string(index++);
        const std::string content = patternText(2000, static_cast<std::uint32_t>(index));
        makeCompressed(m_dir / name, decmpfsHeader(kUncompressedAttr, content.size()) + content);
        ASSERT_EQ(readFile(m_dir / name), content);
        m_volume->kill();
        c.damage(m_volume->backing() / name);
        m_volume->restart();
        EXPECT_EQ(readErrno(m_dir / name), EIO);
    }
    // Headers that cannot be read, on a file whose data fork is empty.
    const std::string headers[] = {
        std::string("\x00\x11\x22\x33\x44", 5),
        decmpfsHeader(kLzfseRsrc, 1ull << 63),
    };
    for (const std::string& header : headers) {
        const fs::path file = m_dir / ("header-" + std::to_string(index++));
        makeCompressed(file, header);
        EXPECT_EQ(readErrno(file), EIO);
    }
    EXPECT_NE(m_volume->logText().find("reads as EIO"), std::string::npos);
    // The original of a copy keeps its record and its content.
    const std::string content = patternText(2000, 9);
    makeCompressed(m_dir / "original", decmpfsHeader(kUncompressedAttr, content.size()) + content);
    ASSERT_EQ(std::system(("cp --preserve=mode,xattr " + quoted(m_volume->backing() / "original") + " " +
                           quoted(m_volume->backing() / "its-copy"))
                              .c_str()),
              0);
    EXPECT_EQ(readFile(m_dir / "original"), content);
    EXPECT_EQ(readErrno(m_dir / "its-copy"), EIO);
    // Emptying the damaged file makes an ordinary file of it again.
    writeFile(m_dir / "its-copy", "new");
    EXPECT_EQ(readFile(m_dir / "its-copy"), "new");
}

// One bit flipped anywhere in what the volume stores of a compressed file
// (its record, the inline form inside it, its fork's header, table, chunks,
// map or seal) makes the file read EIO, with a line in the log, never other
// bytes; the other file reads on, the volume runs on.
TEST_F(VolumeSafety, AFlippedBitInAnyStoredFormReadsAsEioNeverAsOtherBytes) {
    // In the foreground, where what the volume reports reaches its log.
    m_volume->restart(tolvane::testsupport::MountedVolume::Mode::foreground);
    const std::string small = patternText(1000, 4);
    makeCompressed(m_dir / "inline.txt", decmpfsHeader(kUncompressedAttr, small.size()) + small);
    const std::string large = patternText(300'000, 5);
    const auto encoded =
        tolvane::codec::DecmpfsResourceFork::encodeLZFSE(std::as_bytes(std::span(large.data(), large.size())));
    const std::string fork(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    makeCompressed(m_dir / "fork.txt", decmpfsHeader(kLzfseRsrc, large.size()), &fork);
    const std::map<std::string, std::string> expected{{"inline.txt", small}, {"fork.txt", large}};
    const fs::path store = m_volume->backing() / ".brisma-volume";
    const std::string recordAttribute = "user.com.quillhart.tolvane.volume.record";
    auto readRecord = [&](const std::string& file) {
        std::string bytes(4096, '\0');
        const ssize_t n = ::getxattr((store / "meta" / id(m_volume->backing() / file)).c_str(), recordAttribute.c_str(),
                                     bytes.data(), bytes.size());
        bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        return bytes;
    };
    const std::string inlineRecord = readRecord("inline.txt");
    const std::string forkRecord = readRecord("fork.txt");
    ASSERT_FALSE(inlineRecord.empty());
    ASSERT_FALSE(forkRecord.empty());
    const std::uint64_t forkFileSize = fs::file_size(store / "forks" / id(m_volume->backing() / "fork.txt"));
    ASSERT_GT(forkFileSize, fork.size()) << "the fork is stored with its seal";

    enum class Where { Record, Fork };
    struct Case {
        const char* name;
        const char* file;
        Where where;
        std::size_t byte;
        bool contentReadsEio;  // else only the fork's own bytes do (a part decoding never reads)
    };
    const std::size_t inlineAt = inlineRecord.find(small.substr(0, 40));
    const std::size_t inlineHeader = inlineRecord.find("fpmc");
    const std::size_t forkHeader = forkRecord.find("fpmc");
    ASSERT_NE(inlineAt, std::string::npos);
    ASSERT_NE(forkHeader, std::string::npos);
    const Case cases[] = {
        {"record magic", "inline.txt", Where::Record, 7, true},
        {"record inode", "inline.txt", Where::Record, 8, true},
        {"record origin", "fork.txt", Where::Record, 16, true},
        {"record flags", "inline.txt", Where::Record, 24, true},
        {"inline form: its size", "inline.txt", Where::Record, inlineHeader + 8, true},
        {"inline form: its content", "inline.txt", Where::Record, inlineAt + 20, true},
        {"fork record: the size", "fork.txt", Where::Record, forkHeader + 9, true},
        {"record path", "fork.txt", Where::Record, forkRecord.size() - 10, true},
        {"record checksum", "fork.txt", Where::Record, forkRecord.size() - 1, true},
        {"fork header", "fork.txt", Where::Fork, 3, true},
        {"fork chunk table", "fork.txt", Where::Fork, 262, true},
        {"fork chunk", "fork.txt", Where::Fork, fork.size() / 2, true},
        {"fork map", "fork.txt", Where::Fork, fork.size() - 2, false},
        {"fork seal: a block's sum", "fork.txt", Where::Fork, fork.size() + 1, true},
        {"fork seal: the length", "fork.txt", Where::Fork, forkFileSize - 20, true},
        {"fork seal: the magic", "fork.txt", Where::Fork, forkFileSize - 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path backingFile = m_volume->backing() / c.file;
        const std::string fileId = id(backingFile);
        m_volume->kill();
        const auto flip = [&] {
            if (c.where == Where::Record) {
                std::string bytes = readRecord(c.file);
                ASSERT_LT(c.byte, bytes.size());
                bytes[c.byte] = static_cast<char>(bytes[c.byte] ^ 0x10);
                ASSERT_EQ(::setxattr((store / "meta" / fileId).c_str(), recordAttribute.c_str(), bytes.data(),
                                     bytes.size(), 0),
                          0);
            } else {
                std::fstream file(store / "forks" / fileId, std::ios::in | std::ios::out | std::ios::binary);
                file.seekg(static_cast<std::streamoff>(c.byte));
                const char old = static_cast<char>(file.get());
                file.seekp(static_cast<std::streamoff>(c.byte));
                file.put(static_cast<char>(old ^ 0x10));
                ASSERT_TRUE(file.good());
            }
        };
        flip();
        m_volume->restart();
        const int err = readErrno(m_dir / c.file);
        if (c.contentReadsEio) {
            EXPECT_EQ(err, EIO);
        } else if (err == 0) {
            EXPECT_EQ(readFile(m_dir / c.file), expected.at(c.file));
        }
        if (c.where == Where::Fork) {
            // The fork's own bytes, as the engine reads them.
            std::string bytes(fork.size() + 100, '\0');
            EXPECT_EQ(pf::getxattr((m_dir / c.file).c_str(), pf::kResourceForkXattr, bytes.data(), bytes.size(), 0,
                                   pf::XATTR_SHOWCOMPRESSION),
                      -1);
            EXPECT_EQ(errno, EIO);
            // From an offset: through the fork opened as a file.
            EXPECT_EQ(pf::getxattr((m_dir / c.file).c_str(), pf::kResourceForkXattr, bytes.data(), bytes.size(), 1,
                                   pf::XATTR_SHOWCOMPRESSION),
                      -1);
            EXPECT_EQ(errno, EIO);
        }
        const std::string other = std::string(c.file) == "fork.txt" ? "inline.txt" : "fork.txt";
        EXPECT_EQ(readFile(m_dir / other), expected.at(other));
        m_volume->kill();
        flip();  // undone
        m_volume->restart();
        EXPECT_EQ(readFile(m_dir / c.file), expected.at(c.file));
    }
    const std::string log = m_volume->logText();
    EXPECT_NE(log.find("fork.txt cannot be read at "), std::string::npos) << log;
    EXPECT_NE(log.find("inline.txt is missing, damaged or another file's"), std::string::npos) << log;
    EXPECT_NE(log.find("the resource fork of fork.txt "), std::string::npos) << log;
}

// The fork's length that a file's status tells follows its fork file when
// that is replaced, rewritten or removed behind the volume's back, however
// often the status was asked before.
TEST_F(VolumeSafety, AForkChangedBehindTheVolumesBackShowsItsNewLengthInTheStatus) {
    const auto forkOf = [](std::size_t size, std::uint32_t seed) {
        const std::string text = patternText(size, seed);
        const auto encoded =
            tolvane::codec::DecmpfsResourceFork::encodeLZFSE(std::as_bytes(std::span(text.data(), text.size())));
        return std::pair{text.size(), std::string(reinterpret_cast<const char*>(encoded.data()), encoded.size())};
    };
    const fs::path forks = m_volume->backing() / ".brisma-volume" / "forks";
    const auto forkLength = [](const fs::path& file) {
        return pf::getxattr(file.c_str(), pf::kResourceForkXattr, nullptr, 0, 0, pf::XATTR_SHOWCOMPRESSION);
    };
    struct Case {
        const char* name;
        // Puts the fork file `from` (of another file) in place of `to`, or removes `to` when `from` is empty.
        std::function<void(const fs::path& from, const fs::path& to)> change;
        bool removed;
    };
    const Case cases[] = {
        {"replaced by another file",
         [](const fs::path& from, const fs::path& to) {
             const fs::path aside = to.string() + ".new";
             fs::copy_file(from, aside);
             fs::rename(aside, to);
         },
         false},
        {"rewritten in place", [](const fs::path& from, const fs::path& to) { writeFile(to, readFile(from)); }, false},
        {"removed", [](const fs::path&, const fs::path& to) { fs::remove(to); }, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_dir / ("file-" + std::to_string(index));
        const fs::path other = m_dir / ("other-" + std::to_string(index++));
        const auto [size, fork] = forkOf(200'000, 7);
        const auto [otherSize, otherFork] = forkOf(60'000, 8);
        ASSERT_NE(fork.size(), otherFork.size());
        makeCompressed(file, decmpfsHeader(kLzfseRsrc, size), &fork);
        makeCompressed(other, decmpfsHeader(kLzfseRsrc, otherSize), &otherFork);
        for (int ask = 0; ask < 3; ++ask)
            ASSERT_EQ(forkLength(file), static_cast<ssize_t>(fork.size()));
        c.change(forks / id(m_volume->backing() / other.filename()), forks / id(m_volume->backing() / file.filename()));
        EXPECT_EQ(forkLength(file), c.removed ? 0 : static_cast<ssize_t>(otherFork.size()));
        // The content is still proven when it is read: another file's fork
        // under this one's name never reads as this file.
        if (!c.removed) {
            EXPECT_NE(readFile(file), patternText(size, 7));
        }
    }
}

TEST_F(VolumeSafety, BackupsMadeWithAttributeKeepingToolsRestoreEveryFile) {
    struct Tool {
        const char* name;
        const char* command;  // %s: source, %d: destination
        bool keepsAttributes;
    };
    const Tool tools[] = {
        {"cp", "cp -a SRC DST", true},
        {"rsync", "rsync -aHAX SRC/ DST/", true},
        {"tar",
         "mkdir DST && tar --xattrs --xattrs-include='*' -C SRC -cf - . | tar --xattrs "
         "--xattrs-include='*' -C DST -xf -",
         true},
        {"cp without attributes", "cp -r --preserve=mode,timestamps SRC DST", false},
    };
    const std::map<std::string, std::string> expected = makeTree();
    const fs::path backing = m_volume->backing();
    const fs::path original = backing.parent_path() / "original";
    m_volume->kill();
    fs::rename(backing, original);
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        if (std::string(tool.name) == "rsync" && std::system("command -v rsync >/dev/null") != 0) {
            ADD_FAILURE() << "rsync is missing (scripts/install-deps.sh installs it)";
            continue;
        }
        std::string command = tool.command;
        for (const auto& [from, to] :
             {std::pair{std::string("SRC"), quoted(original)}, std::pair{std::string("DST"), quoted(backing)}}) {
            for (std::size_t at; (at = command.find(from)) != std::string::npos;)
                command.replace(at, from.size(), to);
        }
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        m_volume->restart();
        for (const auto& [name, content] : expected) {
            const bool compressed = name != "sub/plain.txt";
            if (tool.keepsAttributes || !compressed) {
                EXPECT_EQ(readFile(m_dir / name), content) << name;
            } else {
                EXPECT_EQ(readErrno(m_dir / name), EIO) << name;
            }
            pf::FileStatus st;
            ASSERT_EQ(pf::lstat((m_dir / name).c_str(), &st), 0);
            EXPECT_EQ((st.flags & pf::UF_COMPRESSED) != 0, compressed && tool.keepsAttributes) << name;
        }
        if (tool.keepsAttributes) {
            // Served a second time, now as its own.
            m_volume->restart();
            EXPECT_EQ(readFile(m_dir / "fork.txt"), expected.at("fork.txt"));
        }
        m_volume->kill();
        fs::remove_all(backing);
    }
    fs::rename(original, backing);
    m_volume->restart();
}

// Puts back the access and modification times `times` of `file`, as
// touch -r, rsync -t and tag editors that keep dates do.
void putTimesBack(const fs::path& file, const struct stat& times) {
    const timespec both[2] = {times.st_atim, times.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), both, 0), 0) << std::strerror(errno);
}

void writeInPlace(const fs::path& file, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 100), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::close(fd), 0);
}

// A work file replaces a file only while it is the file its caller looked at
// before reading it: a change made since, through the volume or behind its
// back, refuses the replacement (ESTALE) and keeps the change, also when the
// file's size and modification time are what they were.
TEST_F(VolumeSafety, AReplacementGivesWayToAnyChangeSinceTheFileWasExamined) {
    struct Case {
        const char* name;
        // Changes the file (as served, and as stored in the backing directory).
        std::function<void(const fs::path& served, const fs::path& stored)> change;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const fs::path&, const fs::path&) {}},
        {"written in place, times put back",
         [](const fs::path& served, const fs::path&) {
             struct stat was {};
             ASSERT_EQ(::stat(served.c_str(), &was), 0);
             writeInPlace(served, "written in place");
             putTimesBack(served, was);
         }},
        {"times changed and put back",
         [](const fs::path& served, const fs::path&) {
             struct stat was {};
             ASSERT_EQ(::stat(served.c_str(), &was), 0);
             ASSERT_EQ(::utimensat(AT_FDCWD, served.c_str(), nullptr, 0), 0);
             putTimesBack(served, was);
         }},
        {"given an attribute",
         [](const fs::path& served, const fs::path&) {
             ASSERT_EQ(::setxattr(served.c_str(), "com.apple.x", "1", 1, 0), 0);
         }},
        {"written in place behind the volume's back, times put back",
         [](const fs::path&, const fs::path& stored) {
             struct stat was {};
             ASSERT_EQ(::stat(stored.c_str(), &was), 0);
             tolvane::testsupport::waitForClockPast(was.st_ctim);
             writeInPlace(stored, "written in place");
             putTimesBack(stored, was);
         }},
    };
    const std::string content = patternText(5000, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path served = m_dir / c.name;
        writeFile(served, content);
        pf::FileStatus examined;
        ASSERT_EQ(pf::lstat(served.c_str(), &examined), 0);
        c.change(served, m_volume->backing() / c.name);
        const std::string changed = readFile(served);
        const std::string workName = std::string(c.name) + ".slimtmp";
        const int dir = ::open(m_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        ASSERT_EQ(pf::createMarkedWorkFile(dir, workName.c_str()), 0);
        const int work = ::openat(dir, workName.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(work, 0);
        ASSERT_EQ(::write(work, "replacement", 11), 11);
        const int result = pf::replaceWithWorkFile(work, c.name, examined) == 0 ? 0 : errno;
        ::close(work);
        if (c.name == std::string_view("nothing")) {
            EXPECT_EQ(result, 0) << std::strerror(result);
            EXPECT_EQ(readFile(served), "replacement");
        } else {
            EXPECT_EQ(result, ESTALE);
            EXPECT_EQ(readFile(served), changed);
            ASSERT_EQ(::unlinkat(dir, workName.c_str(), 0), 0);
        }
        ::close(dir);
    }
}

// An engine of the builds before the protocol question asks its replacement
// in the request's former shape (no blocks answered, sent one way). This
// volume does not know it: the engine that does not ask which protocol the
// volume speaks replaces nothing, and its work file stays as it left it.
TEST_F(VolumeSafety, AReplacementAskedInTheFormerShapeReplacesNothing) {
    struct FormerReplaceRequest {
        std::uint64_t ino = 0;
        std::int64_t size = 0;
        pf::protocol::TimeValue mtime;
        pf::protocol::TimeValue ctime;
        std::uint64_t change = 0;
        char name[256] = {};
    };
    static_assert(sizeof(FormerReplaceRequest) == 312);
    const unsigned long formerReplaceIoctl = _IOW('B', 0x23, FormerReplaceRequest);

    const fs::path served = m_dir / "kept.txt";
    writeFile(served, "the original");
    pf::FileStatus examined;
    ASSERT_EQ(pf::lstat(served.c_str(), &examined), 0);
    const int dir = ::open(m_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(pf::createMarkedWorkFile(dir, "kept.txt.slimtmp"), 0);
    const int work = ::openat(dir, "kept.txt.slimtmp", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(work, 0);
    ASSERT_EQ(::write(work, "replacement", 11), 11);
    FormerReplaceRequest request;
    request.ino = examined.ino;
    request.size = examined.size;
    request.mtime = {examined.mtime.tv_sec, examined.mtime.tv_nsec};
    request.ctime = {examined.ctime.tv_sec, examined.ctime.tv_nsec};
    request.change = examined.change;
    std::strcpy(request.name, "kept.txt");
    EXPECT_EQ(::ioctl(work, formerReplaceIoctl, &request), -1);
    EXPECT_EQ(errno, ENOTTY);
    ::close(work);
    EXPECT_EQ(readFile(served), "the original");
    EXPECT_EQ(readFile(m_dir / "kept.txt.slimtmp"), "replacement");
    ::close(dir);
}

// What a volume before checksums left (records of the second format, forks
// without a seal) reads on, also once a record is written again in the new
// format; a fork written anew gets its seal.
TEST_F(VolumeSafety, RecordsAndForksOfTheFormatBeforeChecksumsStillRead) {
    const std::string large = patternText(200'000, 21);
    const auto encoded =
        tolvane::codec::DecmpfsResourceFork::encodeLZFSE(std::as_bytes(std::span(large.data(), large.size())));
    const std::string fork(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    makeCompressed(m_dir / "old.txt", decmpfsHeader(kLzfseRsrc, large.size()), &fork);
    const fs::path store = m_volume->backing() / ".brisma-volume";
    const std::string fileId = id(m_volume->backing() / "old.txt");
    const char* recordAttribute = "user.com.quillhart.tolvane.volume.record";
    m_volume->kill();
    std::string record(4096, '\0');
    const ssize_t n = ::getxattr((store / "meta" / fileId).c_str(), recordAttribute, record.data(), record.size());
    ASSERT_GT(n, 0);
    record.resize(static_cast<std::size_t>(n));
    const auto decoded = tolvane::volume::decodeRecord(record);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->forkSealed);
    // The second format: the same fields up to the attributes, then nothing.
    std::string older = record.substr(0, record.size() - (4 + decoded->path.size() + 1 + 4));
    older.replace(0, 8, "BRSMETA2");
    ASSERT_EQ(::setxattr((store / "meta" / fileId).c_str(), recordAttribute, older.data(), older.size(), 0), 0);
    fs::resize_file(store / "forks" / fileId, fork.size());
    for (int mount = 0; mount < 2; ++mount) {
        SCOPED_TRACE(mount);
        m_volume->restart();
        EXPECT_EQ(readFile(m_dir / "old.txt"), large);
        std::string bytes(fork.size(), '\0');
        EXPECT_EQ(pf::getxattr((m_dir / "old.txt").c_str(), pf::kResourceForkXattr, bytes.data(), bytes.size(), 0,
                               pf::XATTR_SHOWCOMPRESSION),
                  static_cast<ssize_t>(fork.size()));
        EXPECT_EQ(bytes, fork);
    }
    ASSERT_EQ(pf::setxattr((m_dir / "old.txt").c_str(), pf::kResourceForkXattr, fork.data(), fork.size(), 0, 0), 0);
    m_volume->restart();
    EXPECT_EQ(readFile(m_dir / "old.txt"), large);
    EXPECT_GT(fs::file_size(store / "forks" / fileId), fork.size());
}

// A copy of a compressed file made behind the volume's back carries the id
// of the original's record. In the backing directory itself the copy reads
// EIO; in a copy of the whole backing directory (a restored backup, where no
// inode number is what it was) the file the record was written for, and only
// it, reads its content, whichever is looked up first and after remounts.
// Hard links and renames made through the volume keep their content.
TEST_F(VolumeSafety, InARestoredBackupOnlyTheFileARecordWasWrittenForReadsIt) {
    struct Tool {
        const char* name;
        const char* command;
    };
    const Tool tools[] = {
        {"cp", "cp -a SRC DST"},
        {"rsync", "rsync -aHAX SRC/ DST/"},
        {"tar",
         "mkdir DST && tar --xattrs --xattrs-include='*' -C SRC -cf - . | tar --xattrs "
         "--xattrs-include='*' -C DST -xf -"},
    };
    fs::create_directories(m_dir / "place" / "deep");
    const std::string big = patternText(150'000, 11);
    const auto encoded =
        tolvane::codec::DecmpfsResourceFork::encodeLZFSE(std::as_bytes(std::span(big.data(), big.size())));
    const std::string fork(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    makeCompressed(m_dir / "place" / "big0.log", decmpfsHeader(kLzfseRsrc, big.size()), &fork);
    fs::create_hard_link(m_dir / "place" / "big0.log", m_dir / "place" / "big0-link.log");
    const std::string small = patternText(2000, 12);
    makeCompressed(m_dir / "place" / "deep" / "before.log", decmpfsHeader(kUncompressedAttr, small.size()) + small);
    fs::rename(m_dir / "place" / "deep" / "before.log", m_dir / "place" / "deep" / "moved.log");
    fs::rename(m_dir / "place" / "deep", m_dir / "place" / "renamed");
    makeCompressed(m_dir / "other.log", decmpfsHeader(kUncompressedAttr, small.size()) + small);
    m_volume->restart();
    ASSERT_EQ(readFile(m_dir / "place" / "renamed" / "moved.log"), small);

    const fs::path backing = m_volume->backing();
    m_volume->kill();
    ASSERT_EQ(std::system(("cp -a " + quoted(backing / "place" / "big0.log") + " " +
                           quoted(backing / "place" / "big0-copy.log"))
                              .c_str()),
              0);
    m_volume->restart();
    EXPECT_EQ(readErrno(m_dir / "place" / "big0-copy.log"), EIO);
    EXPECT_EQ(readFile(m_dir / "place" / "big0.log"), big);
    m_volume->kill();

    const fs::path original = backing.parent_path() / "original";
    fs::rename(backing, original);
    for (const Tool& tool : tools) {
        if (std::string(tool.name) == "rsync" && std::system("command -v rsync >/dev/null") != 0) {
            ADD_FAILURE() << "rsync is missing (scripts/install-deps.sh installs it)";
            continue;
        }
        for (const bool copyFirst : {true, false}) {
            SCOPED_TRACE(std::string(tool.name) + (copyFirst ? ", copy first" : ", original first"));
            std::string command = tool.command;
            for (const auto& [from, to] :
                 {std::pair{std::string("SRC"), quoted(original)}, std::pair{std::string("DST"), quoted(backing)}}) {
                for (std::size_t at; (at = command.find(from)) != std::string::npos;)
                    command.replace(at, from.size(), to);
            }
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            // Another file made to carry the same id in the restored copy.
            const std::string bigId = id(backing / "place" / "big0.log");
            ASSERT_EQ(::setxattr((backing / "other.log").c_str(), kIdAttribute, bigId.data(), bigId.size(), 0), 0);
            m_volume->restart();
            for (int mount = 0; mount < 2; ++mount) {
                SCOPED_TRACE(mount);
                if (copyFirst) {
                    EXPECT_EQ(readErrno(m_dir / "place" / "big0-copy.log"), EIO);
                    EXPECT_EQ(readErrno(m_dir / "other.log"), EIO);
                    EXPECT_EQ(readFile(m_dir / "place" / "big0-link.log"), big);
                    EXPECT_EQ(readFile(m_dir / "place" / "big0.log"), big);
                } else {
                    EXPECT_EQ(readFile(m_dir / "place" / "big0.log"), big);
                    EXPECT_EQ(readFile(m_dir / "place" / "big0-link.log"), big);
                    EXPECT_EQ(readErrno(m_dir / "place" / "big0-copy.log"), EIO);
                    EXPECT_EQ(readErrno(m_dir / "other.log"), EIO);
                }
                EXPECT_EQ(readFile(m_dir / "place" / "renamed" / "moved.log"), small);
                m_volume->restart();
            }
            m_volume->kill();
            fs::remove_all(backing);
        }
    }
    fs::rename(original, backing);
    m_volume->restart();
}

// Every descriptor number up to the first one that is free in `pid`.
int freeDescriptors(pid_t pid, int limit) {
    std::vector<bool> used(static_cast<std::size_t>(limit), false);
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds)) {
        const int fd = std::stoi(entry.path().filename().string());
        if (fd < limit)
            used[static_cast<std::size_t>(fd)] = true;
    }
    return static_cast<int>(std::count(used.begin(), used.end(), false));
}

// With no descriptor, one or two to spare, a create either succeeds whole
// or fails leaving nothing behind: never a file the caller was told is not
// there.
TEST_F(VolumeSafety, ACreateThatFailsInsideTheVolumeLeavesNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to lower another process's descriptor limit";
    const pid_t pid = m_volume->pid();
    rlimit old{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
    for (int spare = 0; spare <= 2; ++spare) {
        SCOPED_TRACE(spare);
        const std::string name = "made-" + std::to_string(spare);
        int limit = 1;
        while (freeDescriptors(pid, limit) < spare)
            ++limit;
        const rlimit tight{static_cast<rlim_t>(limit), old.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
        const int fd = ::open((m_dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const int err = errno;
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
        if (fd >= 0) {
            ASSERT_EQ(::write(fd, "now", 3), 3);
            ::close(fd);
            EXPECT_EQ(readFile(m_dir / name), "now");
            continue;
        }
        EXPECT_EQ(err, EMFILE);
        EXPECT_FALSE(fs::exists(m_volume->backing() / name));
        EXPECT_FALSE(fs::exists(m_dir / name));
        writeFile(m_dir / name, "now");
        EXPECT_EQ(readFile(m_dir / name), "now");
    }
}

// A tree many times larger than the volume's descriptor limit lists
// completely, twice, and a folder takes more files than the limit.
TEST(VolumeDescriptorLimit, TreesOfAnySizeListAndGrowCompletely) {
    TOLVANE_REQUIRE_FUSE();
    LoweredDescriptorLimit limit(256, 2048);
    ASSERT_TRUE(limit.lowered());
    const rlim_t hard = limit.hard();
    tolvane::testsupport::MountedVolume volume;
    limit.restore();

    // It took the hard limit for itself.
    const std::string limits = readFile("/proc/" + std::to_string(volume.pid()) + "/limits");
    const std::string hardText = std::to_string(hard);
    EXPECT_NE(limits.find("Max open files            " + hardText + std::string(21 - hardText.size(), ' ') + hardText),
              std::string::npos)
        << limits;

    const std::size_t perFolder = 4 * static_cast<std::size_t>(hard) / 3;
    std::size_t files = 0;
    for (const char* folder : {"one", "two", "three"}) {
        fs::create_directories(volume.path() / "tree" / folder);
        for (std::size_t i = 0; i < perFolder; ++i, ++files) {
            const fs::path file = volume.path() / "tree" / folder / std::to_string(i);
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0) << file << ": " << std::strerror(errno);
            ::close(fd);
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const std::string listing =
            run("find " + quoted(volume.path() / "tree") + " -type f -printf '%s\\n' 2>&1 | sort | uniq -c");
        EXPECT_EQ(listing, std::string(7 - std::to_string(files).size(), ' ') + std::to_string(files) + " 0\n");
    }
}

}  // namespace
