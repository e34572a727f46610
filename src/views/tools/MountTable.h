#pragma once
// The mount table as Linux lists it (/proc/self/mountinfo), and which of its
// entries are volumes a user would recognise.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::views {

// One line of mountinfo, with the path and source fields unescaped.
struct MountEntry {
    std::string mountId;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;  // the folder of the file system mounted here
    std::filesystem::path mountPoint;
    std::vector<std::string> mountOptions;  // per-mount options ("ro", "nosuid"...)
    std::string fsType;
    std::string source;
    std::vector<std::string> superOptions;  // per-file-system options

    bool operator==(const MountEntry&) const = default;
};

// Every well-formed line of `text`, in order; malformed lines are skipped.
[[nodiscard]] std::vector<MountEntry> parseMountInfo(std::string_view text);

// The entries the storage dialog lists, in table order: no kernel pseudo file
// systems, nothing mounted at or below /proc, /sys, /dev or /run (except under
// /run/media, where desktops mount removable media), and no second entry for
// a (device, root) pair already listed (bind mounts of the same folder).
[[nodiscard]] std::vector<MountEntry> visibleMounts(const std::vector<MountEntry>& all);

// Whether `point` has an autofs mount of its own in `all` (the volume mounted
// there was mounted on demand).
[[nodiscard]] bool hasAutofsAt(const std::vector<MountEntry>& all, const std::filesystem::path& point);

[[nodiscard]] bool hasOption(const MountEntry& entry, std::string_view option);

}  // namespace tolvane::views
