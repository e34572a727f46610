#pragma once
// A fake /sys, udev database and /proc/fs in a scratch folder, and a probe
// that answers from a table, for detector tests.

#include "support/ScratchDirectory.h"
#include "views/tools/StorageVolumeDetector.h"

#include <filesystem>
#include <map>
#include <string>

namespace tolvane::views::testing {

class SystemFixture {
public:
    // Writes `text` to `relative` under the root, making folders.
    void file(const std::filesystem::path& relative, const std::string& text);
    // A symbolic link at `relative` pointing to `target` (as given).
    void link(const std::filesystem::path& relative, const std::filesystem::path& target);
    // A block device folder under sys/devices with the usual attributes, and
    // its sys/dev/block entry. Returns the folder.
    std::filesystem::path blockDevice(const std::filesystem::path& devicesPath, const std::string& number,
                                      std::uint64_t sectors, bool partition);
    void udev(const std::string& number, const std::string& lines);

    // A view of the fixture's system whose probe answers from `answers`
    // (mount point → result); other mount points fail.
    [[nodiscard]] VolumeSystemView view(std::string mountInfo,
                                        std::map<std::filesystem::path, ProbeResult> answers) const;

    [[nodiscard]] const std::filesystem::path& root() const { return m_scratch.path(); }

private:
    testsupport::ScratchDirectory m_scratch;
};

}  // namespace tolvane::views::testing
