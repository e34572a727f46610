// storage-status-bench: how long volume detection takes (30 fixture mounts,
// and this machine's mounts), what a Brisma volume whose program is stopped
// costs, and the largest stall of the GUI thread while the storage dialog
// opens and detects in that state.

#include "support/MountedVolume.h"
#include "support/ScratchDirectory.h"
#include "views/tools/StorageStatusDialog.h"
#include "views/tools/StorageVolumeDetector.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::views::ProbeResult;
using tolvane::views::StorageStatusDialog;
using tolvane::views::StorageVolumeDetector;
using tolvane::views::VolumeSystemView;

namespace {

// Times detection on a fake machine made of files, on the real one, and on the real one with a
// volume's process stopped. The detector gets its view of the system from outside, and the dialog
// gets detection as a function, so the same timing code serves each case. The healthy cases must
// come first, since stopping the process changes what later detections meet. That process has to
// be resumed before the final wait for the thread pool. Goals are only printed, and the exit
// status does not depend on them.
double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Creates the parent folders and replaces old content. The stream is a temporary, so the file is
// closed before the function returns.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// 30 mounts: 20 partitions of one NVMe disk (sysfs and udev records), 10 tmpfs.
VolumeSystemView fixture(const fs::path& root) {
    std::ostringstream mountInfo;
    const fs::path disk = root / "sys/devices/pci0000:00/nvme/nvme0/nvme0n1";
    write(disk / "dev", "259:0\n");
    write(disk / "queue/rotational", "0\n");
    write(disk / "queue/logical_block_size", "512\n");
    write(disk / "removable", "0\n");
    write(root / "sys/devices/pci0000:00/nvme/nvme0/model", "Bench SSD   \n");
    write(root / "sys/devices/pci0000:00/nvme/nvme0/firmware_rev", "1.0\n");
    write(root / "sys/devices/pci0000:00/nvme/nvme0/transport", "pcie\n");
    // A relative link is resolved from the folder that holds it: from nvme0n1, two levels up is
    // nvme, so this leads to nvme/nvme0, where the model and firmware files lie.
    fs::create_directory_symlink("../../nvme0", disk / "device");
    // Creating a symlink makes no parent folders, so this one must exist before the loop below.
    fs::create_directories(root / "sys/dev/block");
    for (int i = 1; i <= 20; ++i) {
        const std::string name = "nvme0n1p" + std::to_string(i);
        const std::string number = "259:" + std::to_string(i);
        write(disk / name / "dev", number + "\n");
        write(disk / name / "partition", std::to_string(i) + "\n");
        // Sysfs counts sizes in units of 512 bytes whatever the disk's block size, so this is
        // 1,024,000,000 bytes.
        write(disk / name / "size", "2000000\n");
        write(disk / name / "ro", "0\n");
        fs::create_directory_symlink("../../devices/pci0000:00/nvme/nvme0/nvme0n1/" + name,
                                     root / "sys/dev/block" / number);
        // Udev names block device records "b" plus the device number, such as b259:3. The label is
        // escaped, with \x20 for a space, so partition 3 is called "Data 3".
        write(root / "udev" / ("b" + number),
              "E:ID_FS_UUID=uuid-" + name + "\nE:ID_FS_LABEL_ENC=Data\\x20" + std::to_string(i) + "\n");
        write(root / "proc/fs/jbd2" / (name + "-8") / "info", "");
        // Follows the field order of /proc/self/mountinfo. The first partition is mounted at the
        // root, and the second gives "102 1 259:2 / /srv/data2 rw,relatime - ext4 /dev/nvme0n1p2
        // rw".
        mountInfo << (100 + i) << " 1 " << number << " / " << (i == 1 ? "/" : "/srv/data" + std::to_string(i))
                  << " rw,relatime - ext4 /dev/" << name << " rw\n";
    }
    // A tmpfs has no block device: its major number is 0, and no sysfs or udev entries are written
    // for it. Mount ids from 200 keep clear of the partitions' 101 to 120.
    for (int i = 0; i < 10; ++i)
        mountInfo << (200 + i) << " 1 0:" << (60 + i) << " / /tmp/box" << i << " rw,nosuid - tmpfs tmpfs rw\n";
    VolumeSystemView view;
    // The text is copied into the function, because the stream is gone once the view is returned.
    view.readMountInfo = [text = mountInfo.str()] { return text; };
    view.sysRoot = root / "sys";
    view.udevDataDir = root / "udev";
    view.procFsRoot = root / "proc/fs";
    // Answers with fixed numbers and ignores the path, since mount points such as /srv/data2 need
    // not exist. The fixture figures therefore leave out the cost of asking a real file system.
    view.probe = [](const fs::path&) -> std::optional<ProbeResult> {
        ProbeResult r;
        r.fragmentSize = 4096;
        r.blocks = 1000;
        r.availableBlocks = 500;
        r.freeBlocks = 600;
        r.files = 100;
        return r;
    };
    return view;
}

struct Figures {
    double median = 0, worst = 0;
};

// Needs at least one run. After sorting, 50 runs give index 25 as the median and the last entry as
// the worst.
template <typename F>
Figures timeRuns(int runs, F run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(ms(std::chrono::steady_clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

// True only if at least one thread is listed and each one read is in state T. An unreadable task
// folder or a stat text too short to hold a state gives false.
bool allThreadsStopped(pid_t pid) {
    std::error_code error;
    bool any = false;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The thread name stands in parentheses and may itself contain spaces or brackets, so the
        // search is for the last one. In "12 (a b) T" it is at index 7 and the state at 9.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
            return false;
        any = true;
    }
    return any;
}

// Opens the dialog with `detect` and runs the event loop until detection is
// applied; returns the largest gap between 1 ms heartbeats and the time to
// the applied list.
std::pair<double, double> openDialog(tolvane::views::StorageStatusModel::Detect detect) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, largest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        largest = std::max(largest, now - last);
        last = now;
    });
    heartbeat.start();
    QCoreApplication::processEvents();
    // The first gap is counted from here, after pending events have been handled.
    last = clock.elapsed();
    const qint64 opened = clock.elapsed();
    auto* dialog = new StorageStatusDialog(nullptr, std::move(detect));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const qint64 afterOpen = clock.elapsed();
    // No beat can fire while the dialog is built and opened, so that time is taken by hand as one
    // gap. The next gap then starts at afterOpen.
    largest = std::max(largest, afterOpen - last);
    last = afterOpen;
    // Gives up after 5 seconds, so a detection that hangs cannot hold the benchmark; the applied
    // time then reads about 5000 ms.
    while (dialog->model().isLoading() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double applied = static_cast<double>(clock.elapsed() - opened);
    const qint64 until = clock.elapsed() + 300;  // the fade and first paints
    while (clock.elapsed() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // The dialog deletes itself on closing, so the pointer must not be used after this.
    dialog->close();
    QCoreApplication::processEvents();
    return {static_cast<double>(largest), applied};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("cores: %u, load average: ", std::thread::hardware_concurrency());
    {
        std::ifstream load("/proc/loadavg");
        std::string first;
        load >> first;
        std::printf("%s\n", first.c_str());
    }

    tolvane::testsupport::ScratchDirectory scratch;
    // The view refers to files in the scratch folder, which is declared first and so outlives the
    // detector.
    StorageVolumeDetector fixtureDetector(fixture(scratch.path()));
    // This untimed call supplies the count and also warms the file cache for the runs that follow.
    std::size_t count = fixtureDetector.mountedVolumes().size();
    Figures f = timeRuns(50, [&] { (void)fixtureDetector.mountedVolumes(); });
    std::printf("detection, %zu fixture mounts: median %.2f ms, worst %.2f ms (goal < 50 ms)\n", count, f.median,
                f.worst);

    VolumeSystemView machineView = VolumeSystemView::machine();
    StorageVolumeDetector machine(machineView);
    count = machine.mountedVolumes().size();
    f = timeRuns(50, [&] { (void)machine.mountedVolumes(); });
    std::printf("detection, this machine (%zu volumes listed): median %.2f ms, worst %.2f ms\n", count, f.median,
                f.worst);

    auto [stall, applied] = openDialog([&] { return machine.mountedVolumes(); });
    std::printf("dialog open, first window of the process: largest GUI stall %.0f ms (fonts, icon theme)\n", stall);
    std::tie(stall, applied) = openDialog([&] { return machine.mountedVolumes(); });
    std::printf("dialog open, healthy mounts: largest GUI stall %.0f ms (goal < 50 ms), list applied after %.0f ms\n",
                stall, applied);

    // A machine that cannot mount the volume skips the remaining figures and still exits with 0.
    if (const auto reason = tolvane::testsupport::MountedVolume::unavailableReason()) {
        std::printf("stopped-volume figures skipped: %s\n", reason->c_str());
        return 0;
    }
    tolvane::testsupport::MountedVolume volume;
    StorageVolumeDetector stoppedCase(VolumeSystemView::machine());  // deadline 1 s
    ::kill(volume.pid(), SIGSTOP);
    // The stop signal does not take hold in each thread at once, so this polls up to 400 times 5
    // ms, about 2 seconds.
    for (int i = 0; i < 400 && !allThreadsStopped(volume.pid()); ++i)
        std::this_thread::sleep_for(5ms);
    // Timed alone, because its goal includes the 1 second deadline. The later detections use the
    // same detector and are held to 50 ms.
    const auto start = std::chrono::steady_clock::now();
    (void)stoppedCase.mountedVolumes();
    std::printf("stopped Brisma volume, first detection: %.1f ms (goal <= 1000 + 50 ms)\n",
                ms(std::chrono::steady_clock::now() - start));
    f = timeRuns(20, [&] { (void)stoppedCase.mountedVolumes(); });
    std::printf("stopped Brisma volume, later detections: median %.2f ms, worst %.2f ms (goal < 50 ms)\n", f.median,
                f.worst);

    // A new detector, so the dialog meets the stopped volume for the first time and does not build
    // on the detections above.
    StorageVolumeDetector freshForDialog(VolumeSystemView::machine());
    std::tie(stall, applied) = openDialog([&] { return freshForDialog.mountedVolumes(); });
    std::printf("dialog open, stopped volume: largest GUI stall %.0f ms (goal < 50 ms), list applied after %.0f ms\n",
                stall, applied);
    ::kill(volume.pid(), SIGCONT);
    // Detections still running in the pool use detectors that are local to main, so they must end
    // before it returns. The process is resumed first, or a thread held up by the volume could
    // keep this waiting.
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
