/*
 * Checks how mounted volumes are put together from a mountinfo text, a fake tree of sysfs, udev
 * and procfs files, and canned answers to the mount point probe. Most tests fill a SystemFixture,
 * pass it with the text and the answers to detect(), and compare the StorageVolume objects that
 * come back. The hung probe test keeps one detector across calls instead, since a probe that has
 * not returned is remembered there. The last two tests call the flag and type functions directly.
 */
#include "views/tools/FileSystemTypes.h"
#include "views/tools/StorageVolumeDetector.h"
#include "views/tools/SystemFixture.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/statvfs.h>
#include <thread>

namespace tolvane::views {
namespace {

namespace fs = std::filesystem;
using Flag = StorageVolume::MountFlag;
using testing::SystemFixture;

// Free blocks exceed the available ones by 100, so a test sees which of the two a figure came
// from: the capacity uses the available ones, freeBlocks the free ones. 1000 files less 400 free
// ones give the resourceCount of 600 expected below.
ProbeResult probe(std::uint64_t blocks, std::uint64_t available, unsigned long flags) {
    ProbeResult result;
    result.fragmentSize = 4096;
    result.blocks = blocks;
    result.freeBlocks = available + 100;
    result.availableBlocks = available;
    result.files = 1000;
    result.freeFiles = 400;
    result.flags = flags;
    return result;
}

// Compression is set by hand, so an expected value states it whatever capabilitiesForType returns
// for the type.
StorageVolume::Capabilities capabilities(std::string_view type, bool journaling, bool compression = false) {
    auto c = capabilitiesForType(type, journaling);
    c.supportsCompression = compression;
    return c;
}

// Each call has a detector of its own, so nothing is remembered between calls. A mount point
// without an entry in `answers` counts as a failed probe.
std::vector<StorageVolume> detect(const SystemFixture& system, std::string mountInfo,
                                  std::map<fs::path, ProbeResult> answers) {
    StorageVolumeDetector detector(system.view(std::move(mountInfo), std::move(answers)));
    return detector.mountedVolumes();
}

TEST(StorageVolumeDetectorTest, Ext4RootOnAnNvmePartition) {
    SystemFixture system;
    const fs::path nvme = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    // The returned path already begins with root(). If that is absolute, joining it to root()
    // again in file() and link() changes nothing, because an absolute right side of operator/
    // replaces the left.
    const fs::path disk = system.blockDevice(nvme / "nvme0n1", "259:0", 2000409264, false);
    // The partition directory sits inside that of its disk, as in sysfs. The queue and removable
    // files exist only at the disk, while number and size are the partition's own.
    system.blockDevice(nvme / "nvme0n1/nvme0n1p2", "259:2", 1998000000, true);
    system.file(disk / "queue/logical_block_size", "512\n");
    system.file(disk / "queue/rotational", "0\n");
    system.file(disk / "removable", "0\n");
    // Resolved from the nvme0n1 directory: one step up is nvme0, two are nvme, so the link ends at
    // the controller directory, where model, firmware_rev and transport are written next.
    system.link(disk / "device", "../../nvme0");
    system.file(fs::path("sys/devices") / nvme / "model", "Samsung SSD 980 PRO 1TB                 \n");
    system.file(fs::path("sys/devices") / nvme / "firmware_rev", "5B2QGXA7\n");
    system.file(fs::path("sys/devices") / nvme / "transport", "pcie\n");
    // The S: line carries a shorter id than ID_FS_UUID, so the expected uuid shows that the E:
    // property was read.
    system.udev("259:2", "S:disk/by-uuid/0f3c\nE:ID_FS_UUID=0f3c-77aa\nE:ID_FS_TYPE=ext4\n");
    system.file("proc/fs/jbd2/nvme0n1p2-8/info", "");

    ProbeResult answer = probe(1000, 300, ST_RELATIME);
    answer.supportsFileFlags = true;
    const auto volumes =
        detect(system, "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n",
               {{"/", answer}});

    StorageVolume expected;
    expected.url = "/";
    expected.name = "/";
    expected.totalCapacity = 4096000;
    expected.availableCapacity = 1228800;
    expected.fileSystemType = "ext4";
    expected.uuid = "0f3c-77aa";
    expected.mountSource = "/dev/nvme0n1p2";
    expected.mountFlags = {Flag::local, Flag::rootfs, Flag::journaled};
    expected.blockSize = 4096;
    expected.totalBlocks = 1000;
    expected.freeBlocks = 400;
    expected.resourceCount = 600;
    expected.isLocal = true;
    expected.isRoot = true;
    expected.isInternal = true;
    expected.capabilities = capabilities("ext4", true);
    // Model, protocol and revision come from the controller, name and size from the partition.
    // sysfs counts size in 512-byte units whatever the logical block size is, hence the factor.
    expected.hardware = DiskHardwareInfo{.deviceModel = "Samsung SSD 980 PRO 1TB",
                                         .deviceVendor = std::nullopt,
                                         .deviceProtocol = "pcie",
                                         .deviceRevision = "5B2QGXA7",
                                         .bsdName = "nvme0n1p2",
                                         .isSolidState = true,
                                         .mediaSize = std::int64_t{1998000000} * 512,
                                         .mediaBlockSize = 512,
                                         .isWritable = true};
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0], expected);
    // The expected capabilities were built with capabilitiesForType, so a wrong entry there could
    // pass the comparison above; these lines pin single entries by value.
    EXPECT_TRUE(volumes[0].capabilities.supportsHardLinks);
    EXPECT_TRUE(volumes[0].capabilities.isJournaling);
    EXPECT_FALSE(volumes[0].capabilities.supportsCloning);
    EXPECT_TRUE(volumes[0].capabilities.supportsImmutableFiles);  // as the probe found
}

TEST(StorageVolumeDetectorTest, UsbStickWithABlankInItsPath) {
    SystemFixture system;
    const fs::path scsi = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0";
    const fs::path disk = system.blockDevice(scsi / "block/sdb", "8:16", 60000000, false);
    system.blockDevice(scsi / "block/sdb/sdb1", "8:17", 59999000, true);
    system.file(disk / "queue/logical_block_size", "512\n");
    system.file(disk / "queue/rotational", "1\n");
    system.file(disk / "removable", "1\n");
    system.link(disk / "device", "../..");
    system.file(fs::path("sys/devices") / scsi / "model", "Flash Disk      \n");
    system.file(fs::path("sys/devices") / scsi / "vendor", "SanDisk \n");
    system.file(fs::path("sys/devices") / scsi / "rev", "1.00\n");
    system.udev("8:17", "E:ID_FS_LABEL_ENC=USB\\x20STICK\nE:ID_FS_UUID=1234-ABCD\nE:ID_BUS=usb\n");
    // ID_MODEL contradicts the model file; the file's text is the one expected in deviceModel.
    system.udev("8:16", "E:ID_BUS=usb\nE:ID_MODEL=Other_Name\n");

    // The mount table writes a blank as \040. The answers are keyed by the decoded path, so
    // probing the raw text would find no answer and leave the file system unknown.
    const auto volumes = detect(
        system, "40 28 8:17 / /media/ann/USB\\040STICK rw,nosuid,nodev,relatime - vfat /dev/sdb1 rw,fmask=0022\n",
        {{"/media/ann/USB STICK", probe(100, 50, ST_NOSUID | ST_NODEV)}});

    StorageVolume expected;
    expected.url = "/media/ann/USB STICK";
    expected.name = "USB STICK";
    expected.totalCapacity = 409600;
    expected.availableCapacity = 204800;
    expected.fileSystemType = "vfat";
    expected.uuid = "1234-ABCD";
    expected.mountSource = "/dev/sdb1";
    expected.mountFlags = {Flag::noSuid, Flag::noDev, Flag::local};
    expected.blockSize = 4096;
    expected.totalBlocks = 100;
    // 50 available plus the 100 that probe() adds. That is more than the 100 blocks in total, and
    // the figure is expected unclamped.
    expected.freeBlocks = 150;
    expected.resourceCount = 600;
    expected.isLocal = true;
    expected.isRemovable = true;
    expected.isEjectable = true;
    expected.capabilities = capabilities("vfat", false);
    expected.hardware = DiskHardwareInfo{.deviceModel = "Flash Disk",
                                         .deviceVendor = "SanDisk",
                                         .deviceProtocol = "usb",
                                         .deviceRevision = "1.00",
                                         .bsdName = "sdb1",
                                         .isSolidState = false,
                                         .mediaSize = std::int64_t{59999000} * 512,
                                         .mediaBlockSize = 512,
                                         .isWritable = true};
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0], expected);
}

TEST(StorageVolumeDetectorTest, AutomountedNfsShareHasNoHardwareAndIsNotLocal) {
    SystemFixture system;
    // Both lines name the same mount point, and the second has the first, 45, as its parent. One
    // volume must come out: type and source from the nfs4 line, the automounted flag from the
    // autofs line beneath it, quota from the usrquota option.
    const auto volumes = detect(system,
                                "45 28 0:49 / /mnt/share rw,relatime - autofs systemd-1 rw,fd=50,direct\n"
                                "50 45 0:50 / /mnt/share rw,relatime - nfs4 server:/export rw,vers=4.2,usrquota\n",
                                {{"/mnt/share", probe(10, 5, 0)}});
    StorageVolume expected;
    expected.url = "/mnt/share";
    expected.name = "share";
    expected.totalCapacity = 40960;
    expected.availableCapacity = 20480;
    expected.fileSystemType = "nfs4";
    expected.mountSource = "server:/export";
    expected.mountFlags = {Flag::automounted, Flag::quota};
    expected.blockSize = 4096;
    expected.totalBlocks = 10;
    expected.freeBlocks = 105;
    expected.resourceCount = 600;
    expected.isAutomounted = true;
    expected.capabilities = capabilities("nfs4", false);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0], expected);
}

TEST(StorageVolumeDetectorTest, LuksRootTakesTheHardwareOfTheDiskBelow) {
    SystemFixture system;
    const fs::path dm = system.blockDevice("virtual/block/dm-0", "254:0", 900000, false);
    system.file(dm / "dm/uuid", "CRYPT-LUKS2-5f1e2d-root\n");
    system.file(dm / "queue/logical_block_size", "512\n");
    system.file(dm / "queue/rotational", "0\n");
    const fs::path ata = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    const fs::path disk = system.blockDevice(ata / "block/sda", "8:0", 1953525168, false);
    system.blockDevice(ata / "block/sda/sda2", "8:2", 1000000, true);
    // Four steps up from dm-0/slaves is sys/devices, where the path of sda2 begins. In this tree
    // the link alone ties dm-0 to the disk below.
    system.link(dm / "slaves/sda2", fs::path("../../../..") / ata / "block/sda/sda2");
    system.file(disk / "queue/rotational", "1\n");
    system.file(disk / "removable", "0\n");
    system.link(disk / "device", "../..");
    system.file(fs::path("sys/devices") / ata / "model", "WDC WD10EZEX-00B\n");
    system.file(fs::path("sys/devices") / ata / "vendor", "ATA     \n");
    system.file(fs::path("sys/devices") / ata / "rev", "1A01\n");
    system.udev("8:0", "E:ID_BUS=ata\n");
    system.udev("254:0", "E:ID_FS_UUID=root-uuid\n");
    system.file("proc/fs/jbd2/dm-0-8/info", "");

    const auto volumes =
        detect(system, "28 1 254:0 / / rw,relatime - ext4 /dev/mapper/root rw\n", {{"/", probe(10, 5, 0)}});
    ASSERT_EQ(volumes.size(), 1u);
    const StorageVolume& root = volumes[0];
    EXPECT_TRUE(root.isEncrypted);
    EXPECT_TRUE(root.isInternal);
    EXPECT_FALSE(root.isEjectable);
    EXPECT_EQ(root.uuid, "root-uuid");
    EXPECT_EQ(root.mountFlags, (std::set<Flag>{Flag::local, Flag::rootfs, Flag::journaled}));
    // A mix of two levels: model, vendor, protocol and revision are the disk's, name and size the
    // mapping's. The 900000 sectors are those of dm-0, not the 1000000 of sda2. The rotational
    // files disagree, 0 for dm-0 and 1 for sda, and the disk's wins.
    EXPECT_EQ(root.hardware, (DiskHardwareInfo{.deviceModel = "WDC WD10EZEX-00B",
                                               .deviceVendor = "ATA",
                                               .deviceProtocol = "ata",
                                               .deviceRevision = "1A01",
                                               .bsdName = "dm-0",
                                               .isSolidState = false,
                                               .mediaSize = std::int64_t{900000} * 512,
                                               .mediaBlockSize = 512,
                                               .isWritable = true}));
}

TEST(StorageVolumeDetectorTest, PseudoSystemAndRepeatedMountsAreHidden) {
    SystemFixture system;
    // tmpfs is hidden at /dev/shm and /run/user/1000 but kept at /tmp, so the type alone does not
    // decide. /mnt/again repeats device 259:2 with the same root / and is dropped, while /srv/home
    // shows the subtree /home of that device and stays. The malformed last line must not cost the
    // others.
    const auto volumes = detect(system,
                                "22 28 0:21 / /proc rw - proc proc rw\n"
                                "23 28 0:22 / /sys rw - sysfs sysfs rw\n"
                                "28 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
                                "31 24 0:28 / /dev/shm rw - tmpfs tmpfs rw\n"
                                "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
                                "60 28 259:2 / /mnt/again rw - ext4 /dev/nvme0n1p2 rw\n"
                                "61 28 259:2 /home /srv/home rw - ext4 /dev/nvme0n1p2 rw\n"
                                "62 28 0:60 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                                "63 28 8:17 / /run/media/ann/STICK rw - vfat /dev/sdb1 rw\n"
                                "64 28 0:61 / /tmp rw - tmpfs tmpfs rw\n"
                                "not a mount line\n",
                                {});
    std::vector<fs::path> points;
    for (const auto& v : volumes)
        points.push_back(v.url);
    // The order is that of the mount table. No probe was answered, yet the volumes are listed.
    EXPECT_EQ(points, (std::vector<fs::path>{"/", "/srv/home", "/run/media/ann/STICK", "/tmp"}));
}

TEST(StorageVolumeDetectorTest, FailingProbeLeavesTheKernelDefaults) {
    SystemFixture system;
    // The mount options say rw, the superblock options ro. isReadOnly is expected below, so the ro
    // of the superblock has to count.
    const auto volumes = detect(system, "64 28 0:61 / /tmp/box rw,nosuid - tmpfs tmpfs ro\n", {});
    ASSERT_EQ(volumes.size(), 1u);
    const StorageVolume& v = volumes[0];
    EXPECT_EQ(v.fileSystemType, "unknown");
    EXPECT_EQ(v.mountSource, std::nullopt);
    // Empty although the table says nosuid. Flag::local is absent too, while the isLocal member is
    // still expected to be true.
    EXPECT_TRUE(v.mountFlags.empty());
    EXPECT_EQ(v.blockSize, 0);
    EXPECT_EQ(v.totalBlocks, 0u);
    EXPECT_EQ(v.freeBlocks, 0u);
    EXPECT_EQ(v.totalCapacity, 0);
    EXPECT_EQ(v.availableCapacity, 0);
    EXPECT_EQ(v.resourceCount, std::nullopt);
    EXPECT_FALSE(v.capabilities.supportsCompression);
    // What the mount table says needs no probe.
    EXPECT_EQ(v.name, "box");
    EXPECT_TRUE(v.isReadOnly);
    EXPECT_TRUE(v.isLocal);
    EXPECT_EQ(v.hardware, std::nullopt);
}

TEST(StorageVolumeDetectorTest, AbsurdFiguresSaturate) {
    SystemFixture system;
    ProbeResult huge;
    // UINT64_MAX / 2 equals INT64_MAX, so the block size itself still fits. Times 4 it would wrap
    // to -4 as a signed value, and times 3 to INT64_MAX - 2, which looks plausible; both must
    // saturate instead.
    huge.fragmentSize = UINT64_MAX / 2;
    huge.blocks = 4;
    huge.availableBlocks = 3;
    huge.files = 5;
    // More free files than files: 5 - 9 must give 0, not a huge unsigned number.
    huge.freeFiles = 9;
    const auto volumes = detect(system, "70 28 0:70 / /mnt/odd rw - fuse.odd odd rw\n", {{"/mnt/odd", huge}});
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].totalCapacity, INT64_MAX);
    EXPECT_EQ(volumes[0].availableCapacity, INT64_MAX);
    EXPECT_EQ(volumes[0].blockSize, INT64_MAX);
    EXPECT_EQ(volumes[0].resourceCount, 0);
    EXPECT_EQ(volumes[0].capabilities, StorageVolume::Capabilities{});
}

TEST(StorageVolumeDetectorTest, HungProbeCostsTheDeadlineOnceAndIsNotProbedAgain) {
    SystemFixture system;
    // If an ASSERT ends the test early, destroying the promise makes the future ready too, so the
    // waiting probe is not left blocked.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    VolumeSystemView view = system.view(
        "28 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
        "80 28 0:80 / /mnt/hung rw - fuse.sshfs host:/ rw\n",
        {});
    // The hung probe answers only when the test lets it, so a detection that
    // returns was ended by the deadline. The deadline is long enough that the
    // bounds below stay many times above what a loaded machine needs for the
    // rest of a detection; the benchmark measures the detection itself.
    constexpr auto kDeadline = std::chrono::seconds(2);
    view.probeDeadline = kDeadline;
    // Holds its own copy of the shared future, since the probe can still be waiting on it after
    // mountedVolumes() has returned.
    view.probe = [released](const fs::path& point) -> std::optional<ProbeResult> {
        if (point == "/mnt/hung")
            released.wait();
        return probe(10, 5, 0);
    };
    StorageVolumeDetector detector(view);

    auto start = std::chrono::steady_clock::now();
    auto volumes = detector.mountedVolumes();
    const auto first = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(volumes.size(), 2u);
    // 10 blocks of 4096 bytes: the root's answer is kept although the other mount ran into the
    // deadline.
    EXPECT_EQ(volumes[0].totalCapacity, 40960);
    EXPECT_EQ(volumes[1].fileSystemType, "unknown");
    EXPECT_GE(first, kDeadline);
    EXPECT_LT(first, 2 * kDeadline);
    EXPECT_EQ(detector.probesStarted(), 2u);

    start = std::chrono::steady_clock::now();
    volumes = detector.mountedVolumes();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline / 2);
    EXPECT_EQ(volumes[1].fileSystemType, "unknown");
    EXPECT_EQ(detector.probesStarted(), 3u);  // only the root was probed again

    // Once the stuck probe has returned, the mount is probed afresh: until
    // then each detection probes the root alone, the first one after it both.
    release->set_value();
    std::size_t before = 0;
    // The released probe needs a moment to return, hence the retries. 3000 rounds with 10 ms
    // between them allow at least about 30 seconds.
    for (int i = 0; i < 3000 && volumes[1].fileSystemType != "fuse.sshfs"; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        before = detector.probesStarted();
        volumes = detector.mountedVolumes();
        // The type just reported picks the expected count: 2 if the mount was probed afresh, 1 if
        // it was still held back. `before` therefore has to be read anew in each round.
        EXPECT_EQ(volumes[1].fileSystemType == "fuse.sshfs" ? 2u : 1u, detector.probesStarted() - before);
    }
    EXPECT_EQ(volumes[1].fileSystemType, "fuse.sshfs");
}

// Bits without a MountFlag are dropped, whether statvfs names them or not. With every bit set just
// six flags come out; local, rootfs, journaled, automounted and quota have no bit here and must
// come from elsewhere.
TEST(FileSystemTypesTest, StatvfsFlagWords) {
    struct Case {
        unsigned long word;
        std::set<Flag> flags;
    };
    const Case cases[] = {
        {0, {}},
        {ST_RDONLY, {Flag::readOnly}},
        {ST_NOSUID | ST_NODEV | ST_NOEXEC, {Flag::noSuid, Flag::noDev, Flag::noExec}},
        {ST_SYNCHRONOUS | ST_NOATIME, {Flag::synchronous, Flag::noAtime}},
        {ST_RDONLY | ST_RELATIME | ST_MANDLOCK | ST_NODIRATIME, {Flag::readOnly}},
        {0x80000000UL | 0x80UL, {}},
        {~0UL, {Flag::readOnly, Flag::noSuid, Flag::noDev, Flag::noExec, Flag::synchronous, Flag::noAtime}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mountFlagsFromStatvfs(c.word), c.flags) << std::hex << c.word;
}

TEST(FileSystemTypesTest, NetworkAndPseudoTypes) {
    // The fuse. prefix decides nothing: fuse.sshfs is a network type, fuse.brisma below is not.
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"})
        EXPECT_TRUE(isNetworkFileSystem(type)) << type;
    for (const char* type : {"ext4", "fuse.brisma", "tmpfs", "vfat"})
        EXPECT_FALSE(isNetworkFileSystem(type)) << type;
    for (const char* type : {"proc", "sysfs", "cgroup2", "devpts", "autofs"})
        EXPECT_TRUE(isPseudoFileSystem(type)) << type;
    EXPECT_FALSE(isPseudoFileSystem("ext4"));
}

}  // namespace
}  // namespace tolvane::views
