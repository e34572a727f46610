// Detection of real mounts: a Brisma volume, the file system of /tmp, and a
// Brisma volume whose program is stopped.

#include "support/MountedVolume.h"
#include "support/ScratchDirectory.h"
#include "views/tools/CmpfsAvailabilityVerdict.h"
#include "views/tools/StorageVolumeDetector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <thread>

namespace tolvane::views {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QString kAvailable = QStringLiteral("利用できます");
const QString kUnavailable = QStringLiteral("利用できません");
const QString kNoCapability = QStringLiteral("カーネルが報告する compression capability が無効です。");

VolumeSystemView machine(std::chrono::milliseconds deadline) {
    VolumeSystemView view = VolumeSystemView::machine();
    view.probeDeadline = deadline;
    return view;
}

const StorageVolume* find(const std::vector<StorageVolume>& volumes, const fs::path& point) {
    for (const auto& v : volumes)
        if (v.url == point)
            return &v;
    return nullptr;
}

// The listed volume holding `path`: the one with the longest mount point
// that begins it.
const StorageVolume* holding(const std::vector<StorageVolume>& volumes, const fs::path& path) {
    const StorageVolume* best = nullptr;
    for (const auto& v : volumes) {
        const std::string point = v.url.native();
        const bool contains = point == "/" || path.native() == point || path.native().starts_with(point + "/");
        if (contains && (best == nullptr || point.size() > best->url.native().size()))
            best = &v;
    }
    return best;
}

// Every thread of the process shows state "T" (stopped) in /proc.
bool allThreadsStopped(pid_t pid) {
    std::error_code error;
    bool any = false;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
            return false;
        any = true;
    }
    return any;
}

TEST(StorageVolumeMountTest, BrismaVolumeIsListedWithCompression) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume mounted;
    StorageVolumeDetector detector(machine(1000ms));
    const auto volumes = detector.mountedVolumes();
    const StorageVolume* v = find(volumes, mounted.path());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->fileSystemType, "fuse.brisma");
    EXPECT_TRUE(v->supportsCompression());
    EXPECT_TRUE(v->isLocal);
    EXPECT_EQ(v->hardware, std::nullopt);
    EXPECT_EQ(CmpfsAvailabilityVerdict::forVolume(*v).title, kAvailable);
}

// What a program can do with a file on the volume, asked the way cp
// --reflink=always and chattr +i ask; the file is the test's own.
struct FileOffers {
    bool clones = false;
    bool flags = false;
};
FileOffers offersOf(const fs::path& folder) {
    std::ofstream(folder / "offer-a") << "content";
    const int source = ::open((folder / "offer-a").c_str(), O_RDONLY | O_CLOEXEC);
    const int target = ::open((folder / "offer-b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    FileOffers offers;
    offers.clones = ::ioctl(target, FICLONE, source) == 0;
    int flags = 0;
    offers.flags = ::ioctl(source, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    if (offers.flags && ::ioctl(source, FS_IOC_SETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        EXPECT_EQ(::ioctl(source, FS_IOC_SETFLAGS, &flags), 0);
    }
    ::close(source);
    ::close(target);
    fs::remove(folder / "offer-a");
    fs::remove(folder / "offer-b");
    return offers;
}

TEST(StorageVolumeMountTest, TheCapabilityTableSaysWhatTheBrismaVolumeReallyOffers) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume mounted;
    StorageVolumeDetector detector(machine(1000ms));
    const auto volumes = detector.mountedVolumes();
    const StorageVolume* v = find(volumes, mounted.path());
    ASSERT_NE(v, nullptr);
    const FileOffers offers = offersOf(mounted.path());
    EXPECT_FALSE(offers.clones);
    EXPECT_FALSE(offers.flags);
    EXPECT_EQ(v->capabilities.supportsCloning, offers.clones);
    EXPECT_EQ(v->capabilities.supportsImmutableFiles, offers.flags);
    EXPECT_TRUE(v->capabilities.supportsHardLinks);
    EXPECT_TRUE(v->capabilities.supportsExtendedSecurity);
}

TEST(StorageVolumeMountTest, ImmutableFilesAreAskedOfTheFileSystemOfTmp) {
    testsupport::ScratchDirectory folder;
    StorageVolumeDetector detector(machine(1000ms));
    const auto volumes = detector.mountedVolumes();
    const StorageVolume* v = holding(volumes, folder.path());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->capabilities.supportsImmutableFiles, offersOf(folder.path()).flags) << v->fileSystemType;
}

TEST(StorageVolumeMountTest, TheFileSystemOfTmpIsUnavailable) {
    StorageVolumeDetector detector(machine(1000ms));
    const auto volumes = detector.mountedVolumes();
    const StorageVolume* v = holding(volumes, fs::temp_directory_path());
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->supportsCompression());
    EXPECT_EQ(CmpfsAvailabilityVerdict::forVolume(*v).title, kUnavailable);
    EXPECT_NE(v->fileSystemType, "unknown");
    EXPECT_GT(v->totalCapacity, 0);
}

TEST(StorageVolumeMountTest, AFolderMerelyNamedFuseBrismaLacksTheCapability) {
    testsupport::ScratchDirectory folder;
    std::ostringstream line;
    line << "900 28 0:900 / " << folder.path().native() << " rw,relatime - fuse.brisma impostor rw\n";
    VolumeSystemView view = machine(1000ms);
    view.readMountInfo = [text = line.str()] { return text; };
    StorageVolumeDetector detector(view);
    const auto volumes = detector.mountedVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].fileSystemType, "fuse.brisma");
    EXPECT_FALSE(volumes[0].supportsCompression());
    const auto verdict = CmpfsAvailabilityVerdict::forVolume(volumes[0]);
    EXPECT_EQ(verdict.title, kUnavailable);
    EXPECT_EQ(verdict.notes, QStringList{kNoCapability});
}

TEST(StorageVolumeMountTest, AStoppedVolumeProgramCostsTheDeadlineOnly) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume mounted;
    // The deadline is long enough that the bounds below stay many times above
    // what a loaded machine needs for the rest of a detection; the benchmark
    // measures the detection itself.
    constexpr auto kDeadline = 3s;
    VolumeSystemView view = machine(kDeadline);
    // Only the stopped volume and the root are asked for real: the mounts of
    // whatever else runs on the machine are not this test's to wait for.
    // The probe thread may outlive the test, so the count is shared.
    const auto asksOfVolume = std::make_shared<std::atomic<int>>(0);
    view.probe = [asksOfVolume, volume = mounted.path()](const fs::path& point) -> std::optional<ProbeResult> {
        if (point == volume)
            ++*asksOfVolume;
        else if (point != "/")
            return std::nullopt;
        return probeMountPoint(point);
    };
    StorageVolumeDetector detector(view);
    ASSERT_EQ(::kill(mounted.pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }  // before the fixture unmounts
    } resume{mounted.pid()};
    for (int i = 0; i < 2000 && !allThreadsStopped(mounted.pid()); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(allThreadsStopped(mounted.pid()));

    // The stopped program never answers, so returning at all shows the
    // deadline ended the wait.
    auto start = std::chrono::steady_clock::now();
    auto volumes = detector.mountedVolumes();
    const auto first = std::chrono::steady_clock::now() - start;
    EXPECT_GE(first, kDeadline);
    EXPECT_LT(first, 2 * kDeadline);
    EXPECT_EQ(asksOfVolume->load(), 1);
    const StorageVolume* v = find(volumes, mounted.path());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->fileSystemType, "unknown");
    EXPECT_EQ(v->totalCapacity, 0);
    EXPECT_TRUE(v->mountFlags.empty());
    EXPECT_FALSE(v->supportsCompression());
    const StorageVolume* root = find(volumes, "/");
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->fileSystemType, "unknown");

    // The stuck mount is remembered: not asked again, and not waited for.
    start = std::chrono::steady_clock::now();
    volumes = detector.mountedVolumes();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline);
    EXPECT_EQ(asksOfVolume->load(), 1);
    ASSERT_NE(find(volumes, mounted.path()), nullptr);
    EXPECT_EQ(find(volumes, mounted.path())->fileSystemType, "unknown");
}

}  // namespace
}  // namespace tolvane::views
