/*
 * Builds a small imitation of the system's files below root() and a VolumeSystemView that reads
 * from it. blockDevice() and udev() write through file() and link(); view() then points the
 * detector at the resulting directories and answers probes from a map.
 */
#include "views/tools/SystemFixture.h"

#include <fstream>

namespace tolvane::views::testing {

namespace fs = std::filesystem;

void SystemFixture::file(const fs::path& relative, const std::string& text) {
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The target is stored as given, so a relative one is resolved from the directory of the link and
// need not exist yet.
void SystemFixture::link(const fs::path& relative, const fs::path& target) {
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    fs::create_symlink(target, path);
}

fs::path SystemFixture::blockDevice(const fs::path& devicesPath, const std::string& number, std::uint64_t sectors,
                                    bool partition) {
    const fs::path relative = fs::path("sys/devices") / devicesPath;
    file(relative / "dev", number + "\n");
    file(relative / "size", std::to_string(sectors) + "\n");
    file(relative / "ro", "0\n");
    if (partition)
        file(relative / "partition", "1\n");
    // From sys/dev/block two steps up is sys, so the device number leads to the directory just
    // written.
    link(fs::path("sys/dev/block") / number, fs::path("../..") / "devices" / devicesPath);
    return root() / relative;
}

void SystemFixture::udev(const std::string& number, const std::string& lines) {
    file(fs::path("udev") / ("b" + number), lines);
}

VolumeSystemView SystemFixture::view(std::string mountInfo, std::map<fs::path, ProbeResult> answers) const {
    VolumeSystemView view;
    view.readMountInfo = [text = std::move(mountInfo)] { return text; };
    view.sysRoot = root() / "sys";
    view.udevDataDir = root() / "udev";
    view.procFsRoot = root() / "proc/fs";
    // The map moves into the closure, so the view keeps its answers after this call.
    view.probe = [answers = std::move(answers)](const fs::path& point) -> std::optional<ProbeResult> {
        const auto it = answers.find(point);
        if (it == answers.end())
            return std::nullopt;
        return it->second;
    };
    view.probeDeadline = std::chrono::milliseconds(1000);
    return view;
}

}  // namespace tolvane::views::testing
