#include "compression/batch/SlimtmpSweeper.h"

#include "compression/WorkFile.h"
#include "platform/Platform.h"
#include "support/Log.h"
#include "support/LoggedMessages.h"
#include "support/MountedVolumeTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::compression {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr double kHour = 3600;

// Work files live on a decmpfs volume: only there can they carry the
// marker attribute under its own name.
class SlimtmpSweeperTest : public testsupport::MountedVolumeTest {
protected:
    void SetUp() override {
        MountedVolumeTest::SetUp();
        support::clearLogEntries();
    }

    fs::path file(const std::string& name, bool marked) {
        const fs::path path = m_dir / name;
        std::ofstream(path) << "partial work";
        if (marked) {
            mark(path);
        }
        return path;
    }
    static void mark(const fs::path& path) {
        ASSERT_EQ(platform::setxattr(path.c_str(), kSlimtmpMarkerXattr, "1", 1, 0, platform::XATTR_NOFOLLOW), 0)
            << "errno=" << errno;
    }
    // The instant `seconds` after the file's inode last changed, in the
    // whole seconds the sweeper reads.
    static Clock::time_point changedPlus(const fs::path& path, double seconds) {
        platform::FileStatus status;
        EXPECT_EQ(platform::lstat(path.c_str(), &status), 0);
        return Clock::from_time_t(status.ctime.tv_sec) +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    static bool setImmutable(const fs::path& path, bool immutable) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        const int error = errno;
        ::close(fd);
        errno = error;
        return done;
    }
    static std::vector<std::string> compressionLogMessages() {
        return testsupport::loggedMessages(support::LogCategory::compression, support::LogLevel::notice);
    }
};

// The age is measured from the inode change time, inclusive at the minimum.
TEST_F(SlimtmpSweeperTest, RemovesAMarkedWorkFileOnlyOnceOldEnough) {
    struct Row {
        double age;
        bool removed;
    };
    for (const Row row : {Row{3599, false}, Row{3599.999, false}, Row{3600, true}, Row{3601, true}}) {
        SCOPED_TRACE("age " + std::to_string(row.age));
        const fs::path work = file("a.txt.slimtmp", true);
        support::clearLogEntries();

        const std::vector<fs::path> urls{work};
        EXPECT_EQ(removeSlimtmpLeftovers(urls, kHour, changedPlus(work, row.age)), row.removed ? 1 : 0);
        EXPECT_EQ(fs::exists(fs::symlink_status(work)), !row.removed);
        EXPECT_EQ(compressionLogMessages(),
                  row.removed ? std::vector<std::string>{"removed 1 slimtmp leftover(s)"} : std::vector<std::string>{});
        fs::remove(work);
    }
}

// Files that are not certainly our abandoned work files stay, however old,
// and the sweep writes nothing about them.
TEST_F(SlimtmpSweeperTest, LeavesEverythingElseAlone) {
    const fs::path unmarked = file("a.slimtmp", false);
    const fs::path capitals = file("b.SLIMTMP", true);
    const fs::path otherExtension = file("c.slimtmp.txt", true);
    const fs::path directory = m_dir / "d.slimtmp";
    fs::create_directory(directory);
    mark(directory);
    // The link's target carries the marker; the link itself does not.
    const fs::path target = file("target", true);
    const fs::path link = m_dir / "e.slimtmp";
    fs::create_symlink(target, link);
    const fs::path missing = m_dir / "gone.slimtmp";

    const std::vector<fs::path> urls{unmarked, capitals, otherExtension, directory, link, missing};
    EXPECT_EQ(removeSlimtmpLeftovers(urls, kHour, Clock::now() + 24h * 365), 0);
    for (const fs::path& path : {unmarked, capitals, otherExtension, directory, link, target}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    }
    EXPECT_TRUE(compressionLogMessages().empty());
    EXPECT_EQ(removeSlimtmpLeftovers({}, kHour, Clock::now()), 0);
    EXPECT_TRUE(compressionLogMessages().empty());
}

// A work file gets the modification time of the file it replaces, so an old
// modification time says nothing about its age.
TEST_F(SlimtmpSweeperTest, AnOldModificationTimeDoesNotMakeAFreshFileRemovable) {
    const fs::path work = file("a.txt.slimtmp", true);
    fs::last_write_time(work, fs::file_time_type::clock::now() - 24h * 30);
    const std::vector<fs::path> urls{work};
    EXPECT_EQ(removeSlimtmpLeftovers(urls, kHour, Clock::now()), 0);
    EXPECT_TRUE(fs::exists(work));
}

// Removes every eligible file of the list, counts them together, and goes on
// past one that cannot be removed.
TEST_F(SlimtmpSweeperTest, CountsRemovalsAndLogsAFailedOne) {
    const fs::path first = file("1.slimtmp", true);
    const fs::path stuck = file("2.slimtmp", true);
    const fs::path last = file("3.slimtmp", true);
    // The volume's backing file made immutable refuses unlink, even to root.
    const fs::path backing = m_volume->backing() / stuck.filename();
    if (!setImmutable(backing, true)) {
        GTEST_SKIP() << "cannot make a file immutable here (errno=" << errno << ")";
    }
    const std::vector<fs::path> urls{first, stuck, last};
    const std::int64_t removed = removeSlimtmpLeftovers(urls, kHour, Clock::now() + 2h);
    // Cleared before asserting, so the fixture can always clean up.
    ASSERT_TRUE(setImmutable(backing, false));

    EXPECT_EQ(removed, 2);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_FALSE(fs::exists(last));
    EXPECT_EQ(
        compressionLogMessages(),
        (std::vector<std::string>{
            "slimtmp leftover removal failed: \u201c2.slimtmp\u201d couldn\u2019t be removed: Operation not permitted",
            "removed 2 slimtmp leftover(s)"}));
}

}  // namespace
}  // namespace tolvane::compression
