// The private folder of a backing directory (.brisma-volume) is the volume's
// own, yet anyone who may write the backing directory may put something else
// in place of a record or a fork. The volume and its check refuse anything
// but a regular file there at once, name it, and go on with everything else;
// and the check reads a backing directory only whole, however deep.
//
// Whatever would hang the volume hangs the reader in the kernel, where no
// signal reaches it: every access runs on a worker with a bounded wait, and
// when the wait runs out the volume program is killed, which ends every
// request it was given.

#include "compression/FileCompressor.h"
#include "platform/Platform.h"
#include "support/MountedVolume.h"
#include "support/MountedVolumeTest.h"
#include "volume/VolumeCheckRun.h"
#include "volume/VolumeTestUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolvane::volumetest;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using tolvane::testsupport::MountedVolume;
using tolvane::testsupport::MountedVolumeTest;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

// The id that names a backing file's record and fork.
std::string idOf(const fs::path& backingFile) {
    return attributeOf(backingFile, kIdAttribute);
}

enum class Kind { Fifo, Socket, Link, Folder };

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::Fifo: return "a FIFO";
    case Kind::Socket: return "a socket";
    case Kind::Link: return "a symbolic link";
    case Kind::Folder: return "a folder";
    }
    return "";
}

// Puts `kind` in place of the file at `path`. A link leads to the file
// itself, moved to `movedTo`: followed, it would read as if nothing had
// happened.
void replaceWith(Kind kind, const fs::path& path, const fs::path& movedTo) {
    if (fs::exists(fs::symlink_status(path)))
        fs::rename(path, movedTo);
    switch (kind) {
    case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    case Kind::Socket: ASSERT_EQ(::mknod(path.c_str(), S_IFSOCK | 0600, 0), 0) << path; break;
    case Kind::Link: fs::create_symlink(movedTo, path); break;
    case Kind::Folder: fs::create_directory(path); break;
    }
}

// Runs `work` on a worker and waits for it up to `limit`; when it does not
// end by then, kills `volume` (ending every request the kernel waits on) and
// returns nothing.
template <typename Work>
auto bounded(MountedVolume& volume, std::chrono::seconds limit, Work&& work) -> std::optional<decltype(work())> {
    auto done = std::async(std::launch::async, std::forward<Work>(work));
    if (done.wait_for(limit) == std::future_status::ready)
        return done.get();
    volume.kill();
    try {
        (void)done.get();
    } catch (const std::exception&) {
        // Its requests ended with the volume.
    }
    return std::nullopt;
}

// How many lines of `log` name `text`.
std::size_t linesNaming(const std::string& log, const std::string& text) {
    std::size_t count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// Files whose records and forks are replaced by each kind of non-regular
// file, beside files left as they are; the volume is down when a test
// starts.
class VolumePrivateFolder : public MountedVolumeTest {
protected:
    enum class Piece {
        Record,       // of a compressed file whose content lies in it
        ContentFork,  // that holds a compressed file's content
        OwnFork,      // a file's own resource fork
    };
    struct Case {
        Kind kind;
        Piece piece;
        std::string name;

        [[nodiscard]] std::string place(const fs::path& backing) const {
            return std::string(".brisma-volume/") + (piece == Piece::Record ? "meta/" : "forks/") +
                   idOf(backing / name);
        }
    };

    void SetUp() override {
        MountedVolumeTest::SetUp();
        if (IsSkipped())
            return;
        fs::create_directory(m_dir / "d");
        const std::string ownFork = patternText(5000, 3);
        for (const Kind kind : {Kind::Fifo, Kind::Socket, Kind::Link, Kind::Folder}) {
            for (const Piece piece : {Piece::Record, Piece::ContentFork, Piece::OwnFork}) {
                const std::string name = "d/" + std::to_string(static_cast<int>(piece)) + "-" +
                                         std::to_string(static_cast<int>(kind)) + ".txt";
                const auto seed = static_cast<std::uint32_t>(m_cases.size() + 1);
                m_cases.push_back(Case{kind, piece, name});
                if (piece == Piece::OwnFork) {
                    writeFile(m_dir / name, patternText(3000, seed));
                    m_contents[name] = patternText(3000, seed);
                    ASSERT_EQ(pf::setxattr((m_dir / name).c_str(), pf::kResourceForkXattr, ownFork.data(),
                                           ownFork.size(), 0, 0),
                              0);
                    continue;
                }
                // A small file's content lies in its record, a large one's in its fork.
                compressed(name, patternText(piece == Piece::Record ? 6000 : 300000, seed));
            }
        }
        for (int i = 0; i < 3; ++i) {
            compressed("d/intact-small-" + std::to_string(i) + ".txt", patternText(5000, 100 + i));
            compressed("d/intact-large-" + std::to_string(i) + ".txt", patternText(250000, 200 + i));
        }
        writeFile(m_dir / "d" / "plain.txt", "plain");
        m_contents["d/plain.txt"] = "plain";
        unmountAsUser(*m_volume);
        const fs::path store = backing() / ".brisma-volume";
        for (std::size_t i = 0; i < m_cases.size(); ++i) {
            const Case& c = m_cases[i];
            replaceWith(c.kind, backing() / c.place(backing()),
                        backing().parent_path() / ("moved-" + std::to_string(i)));
        }
    }

    void compressed(const std::string& name, const std::string& content) {
        writeFile(m_dir / name, content);
        (void)m_compressor.compress(m_dir / name);
        m_contents[name] = content;
    }

    [[nodiscard]] fs::path backing() const { return m_volume->backing(); }
    [[nodiscard]] const Case* caseOf(const std::string& name) const {
        const auto it = std::find_if(m_cases.begin(), m_cases.end(), [&](const Case& c) { return c.name == name; });
        return it != m_cases.end() ? &*it : nullptr;
    }

    tolvane::compression::FileCompressor m_compressor;
    std::vector<Case> m_cases;
    std::map<std::string, std::string> m_contents;
};

TEST_F(VolumePrivateFolder, ServesEveryOtherFileAndFailsTheOnesHit) {
    // In the foreground, where what the volume reports reaches its log.
    m_volume->restart(MountedVolume::Mode::foreground);
    struct Outcome {
        bool listed = false;
        // name -> errno of the read, 0 when it read its content
        std::map<std::string, int> errors;
        std::map<std::string, int> forkErrors;  // of a file's own resource fork
    };
    const auto outcome = bounded(*m_volume, 20s, [&] {
        Outcome out;
        // What ls -l does: every entry's status.
        std::size_t statted = 0;
        for (const auto& entry : fs::directory_iterator(m_dir / "d")) {
            struct stat st {};
            statted += ::lstat(entry.path().c_str(), &st) == 0 ? 1 : 0;
        }
        out.listed = statted == m_contents.size();
        for (const auto& [name, content] : m_contents) {
            const int error = readErrno(m_dir / name);
            out.errors[name] = error != 0 ? error : readFile(m_dir / name) == content ? 0 : -1;
            const Case* hit = caseOf(name);
            if (hit != nullptr && hit->piece == Piece::OwnFork) {
                const ssize_t size = pf::getxattr((m_dir / name).c_str(), pf::kResourceForkXattr, nullptr, 0, 0, 0);
                out.forkErrors[name] = size < 0 ? errno : 0;
            }
        }
        return out;
    });
    ASSERT_TRUE(outcome.has_value()) << "the volume hung";
    EXPECT_TRUE(outcome->listed);
    const std::string log = m_volume->logText();
    for (const auto& [name, error] : outcome->errors) {
        const Case* hit = caseOf(name);
        if (hit == nullptr) {
            EXPECT_EQ(error, 0) << name;
            continue;
        }
        SCOPED_TRACE(name);
        if (hit->piece == Piece::OwnFork) {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(outcome->forkErrors.at(name), EIO);
        } else {
            EXPECT_EQ(error, EIO);
        }
        EXPECT_EQ(linesNaming(log, name), 1u) << log;
    }
}

TEST_F(VolumePrivateFolder, CheckNamesEachAndWhatItDoesToItsFile) {
    const fs::path store = backing() / ".brisma-volume";
    // Ones no file links to, and one in place of a clone list.
    const std::string stray(32, 'e');
    ASSERT_EQ(::mkfifo((store / "meta" / stray).c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((store / "forks" / stray).c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((store / "clones" / std::string(16, '1')).c_str(), 0600), 0);
    const CheckRun result = check(backing());
    EXPECT_EQ(result.status, 1) << result.output;
    for (std::size_t i = 0; i < m_cases.size(); ++i) {
        const Case& c = m_cases[i];
        SCOPED_TRACE(c.name);
        const std::string place = c.place(backing());
        const std::string what = place + " is " + nameOf(c.kind) + ", not a regular file";
        EXPECT_THAT(result.problemsOf(c.name), HasSubstr(what)) << result.output;
        EXPECT_THAT(result.problemsOf(c.name), HasSubstr("it reads as an I/O error"));
        EXPECT_THAT(result.problemsOf(place), HasSubstr("the volume refuses it as damage"));
    }
    for (const std::string& place : {"meta/" + stray, "forks/" + stray, "clones/" + std::string(16, '1')})
        EXPECT_THAT(result.problemsOf(".brisma-volume/" + place), HasSubstr("a FIFO, not a regular file"));
    // Each case's file and place, and the three strays: nothing else.
    EXPECT_EQ(result.findings.size(), 2 * m_cases.size() + 3) << result.output;

    // Nor does a volume start, or a check hang, on a FIFO in place of the lock.
    fs::remove(store / "lock");
    ASSERT_EQ(::mkfifo((store / "lock").c_str(), 0600), 0);
    const CheckRun locked = check(backing());
    EXPECT_THAT(locked.problemsOf(".brisma-volume/lock"), HasSubstr("a FIFO, not a regular file")) << locked.output;
    EXPECT_THROW(m_volume->restart(), std::runtime_error);
}

// A folder of a backing directory is no backing directory: its files'
// records lie above it, where a volume that serves the directory holds the
// lock. Checked alone, every record would seem missing.
TEST(VolumeCheckWhere, AFolderInsideABackingDirectoryIsRefused) {
    TOLVANE_REQUIRE_FUSE();
    MountedVolume volume;
    fs::create_directory(volume.path() / "sub");
    writeFile(volume.path() / "sub" / "a.txt", patternText(20000));
    tolvane::compression::FileCompressor compressor;
    (void)compressor.compress(volume.path() / "sub" / "a.txt");
    for (const bool served : {true, false}) {
        SCOPED_TRACE(served ? "served" : "not served");
        if (!served)
            unmountAsUser(volume);
        const CheckRun result = check(volume.backing() / "sub");
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.findings.empty()) << result.output;
        EXPECT_THAT(result.output, HasSubstr("lies inside the backing directory " + volume.backing().string()));
    }
    EXPECT_EQ(check(volume.backing()).status, 0);
}

// A tree deeper than a path may be long, made through the volume, with a
// compressed file at its bottom and a folder beside each step on the way.
TEST(VolumeCheckWhere, ATreeDeeperThanAPathMayBeLongIsCheckedWhole) {
    TOLVANE_REQUIRE_FUSE();
    MountedVolume volume;
    constexpr int kDepth = 100;
    const std::string step(60, 's');
    writeFile(volume.path() / "f.txt", patternText(200000, 7));
    tolvane::compression::FileCompressor compressor;
    (void)compressor.compress(volume.path() / "f.txt");
    int dirFd = ::open(volume.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    const int rootFd = ::dup(dirFd);
    std::string deepest;
    for (int level = 0; level < kDepth; ++level) {
        ASSERT_EQ(::mkdirat(dirFd, step.c_str(), 0755), 0) << level;
        ASSERT_EQ(::mkdirat(dirFd, "beside", 0755), 0) << level;
        const int next = ::openat(dirFd, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0) << level;
        ::close(dirFd);
        dirFd = next;
        deepest += step + "/";
    }
    ASSERT_GT(deepest.size(), static_cast<std::size_t>(PATH_MAX));
    ASSERT_EQ(::renameat(rootFd, "f.txt", dirFd, "f.txt"), 0);
    ::close(rootFd);
    ::close(dirFd);
    unmountAsUser(volume);

    const CheckRun clean = check(volume.backing());
    EXPECT_EQ(clean.status, 0) << clean.output.substr(0, 2000);
    // The root, every step and the folder beside it, the file.
    EXPECT_THAT(clean.output, HasSubstr(std::to_string(1 + 2 * kDepth + 1) + " files and folders, 1 records"));
    EXPECT_THAT(clean.output, HasSubstr("1 forks read"));

    // What is damaged at the bottom is named by its whole path.
    const std::string id = [&] {
        std::string value(64, '\0');
        int fd = ::open(volume.backing().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < kDepth; ++level) {
            const int next = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        const int file = ::openat(fd, "f.txt", O_RDONLY | O_CLOEXEC);
        const ssize_t n = ::fgetxattr(file, kIdAttribute, value.data(), value.size());
        ::close(file);
        ::close(fd);
        value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return value;
    }();
    ASSERT_EQ(id.size(), 32u);
    fs::remove(volume.backing() / ".brisma-volume" / "meta" / id);
    const CheckRun damaged = check(volume.backing());
    EXPECT_EQ(damaged.status, 1);
    EXPECT_THAT(damaged.problemsOf(deepest + "f.txt"), HasSubstr("is missing: it reads as an I/O error"))
        << damaged.output.substr(0, 2000);
    // With its fork, which nothing links to now.
    EXPECT_THAT(damaged.problemsOf(".brisma-volume/forks/" + id), HasSubstr("a fork that no record links to"));
    EXPECT_EQ(damaged.findings.size(), 2u);
}

}  // namespace
