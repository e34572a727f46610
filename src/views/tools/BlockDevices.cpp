/*
 * Turns a device number into the facts about a mount's block device and its disk. describe() finds
 * the device's directory under the sysfs root, reads size, label and UUID from the device itself,
 * then walks down through stacked devices to the disk below, whose model, bus and media kind come
 * from describeDisk(). Small readers underneath map a file that cannot be opened or is blank to an
 * empty optional, so one missing attribute leaves one field unset. Disk facts are kept in a
 * mutable map filled inside a const method without a lock, so calls on one object must not
 * overlap.
 */
#include "views/tools/BlockDevices.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <system_error>
#include <unistd.h>

namespace tolvane::views {

namespace fs = std::filesystem;

namespace {

// Stacked block devices deeper than this are not followed (a loop in a
// broken sysfs tree must not hang the detection).
constexpr int kMaxStackDepth = 8;

// sysfs attributes and udev records are small; one read() each keeps a
// detection of many mounts cheap.
std::optional<std::string> readAttribute(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before any data arrives; that is retried, not taken for
        // the end.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file. An error also ends the loop, so the caller gets the bytes read so
        // far; only a failed open gives none.
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<std::string> readTrimmed(const fs::path& file) {
    const auto text = readAttribute(file);
    return text ? trimmedText(*text) : std::nullopt;
}

std::optional<std::int64_t> readNumber(const fs::path& file) {
    const auto text = readTrimmed(file);
    if (!text)
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number: "512" passes, "512 kB" stops early and is refused, and a
    // value too large for 64 bits sets the error.
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

// Follows every symbolic link to the real directory, which diskOf() relies on: only in the real
// tree is a partition's parent its disk. A path that does not exist gives none.
std::optional<fs::path> resolved(const fs::path& link) {
    std::error_code error;
    fs::path target = fs::canonical(link, error);
    if (error)
        return std::nullopt;
    return target;
}

using UdevProperties = std::map<std::string, std::string, std::less<>>;

// The "E:KEY=value" lines of a device's udev record.
UdevProperties udevProperties(const fs::path& udevDataDir, const fs::path& deviceDir) {
    UdevProperties properties;
    const auto number = readTrimmed(deviceDir / "dev");
    if (!number)
        return properties;
    // Records are named by type and number: a "dev" attribute of "8:1" leads to the file "b8:1".
    const auto record = readAttribute(udevDataDir / ("b" + *number));
    std::string_view rest = record ? std::string_view(*record) : std::string_view();
    while (!rest.empty()) {
        // Without a final newline find() gives npos, and the minimum turns that into the end of
        // the text; the next minimum keeps the cut inside it.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!line.starts_with("E:"))
            continue;
        const std::size_t equals = line.find('=');
        // Splits at the first '=': in "E:ID_BUS=usb" it stands at 8, so the key is the 6
        // characters from 2. Later '=' signs stay in the value, and a repeated key keeps its first
        // value.
        if (equals != std::string_view::npos)
            properties.emplace(std::string(line.substr(2, equals - 2)), std::string(line.substr(equals + 1)));
    }
    return properties;
}

std::optional<std::string> property(const UdevProperties& properties, std::string_view key) {
    const auto it = properties.find(key);
    return it == properties.end() ? std::nullopt : trimmedText(it->second);
}

bool isPartition(const fs::path& device) {
    std::error_code error;
    return fs::exists(device / "partition", error);
}

// A partition's directory lies inside its disk's, as in .../sda/sda1, so the parent is the disk.
// The path must have come through resolved().
fs::path diskOf(const fs::path& device) {
    return isPartition(device) ? device.parent_path() : device;
}

// Device-mapper puts the kind of mapping at the front of the uuid. Devices without a "dm"
// directory have no such file and count as not encrypted.
bool isCrypt(const fs::path& disk) {
    const auto uuid = readTrimmed(disk / "dm" / "uuid");
    return uuid && uuid->starts_with("CRYPT-");
}

// Device-mapper and md devices are followed down to the one device below
// them while there is exactly one.
std::optional<fs::path> singleSlave(const fs::path& disk) {
    std::error_code error;
    if (!fs::exists(disk / "dm", error) && !fs::exists(disk / "md", error))
        return std::nullopt;
    std::optional<fs::path> only;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(disk / "slaves", error)) {
        ++count;
        only = entry.path();
    }
    // With no device below, or several as in a mirror, no single disk can be named, so the walk
    // ends at the stacked device itself.
    if (error || count != 1)
        return std::nullopt;
    // Entries in "slaves" are links; resolving them gives the real directory that diskOf() needs.
    return resolved(*only);
}

}  // namespace

std::string decodeUdevText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length test guarantees two digits after the "x"; a cut-off or malformed escape is
        // copied through unchanged.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            unsigned value = 0;
            std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16);
            out.push_back(static_cast<char>(value));
            // Lands on the last digit, and the loop's own step moves past it. In "My\x20Disk" the
            // backslash is at 2, value 0x20 is a space, and reading goes on at the "D".
            i += 3;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> trimmedText(std::string_view text) {
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

std::optional<bool> solidState(const std::optional<std::string>& rotational,
                               const std::optional<std::string>& protocol) {
    // An empty optional equals no string, so a missing attribute, like any value but "0" and "1",
    // falls through to the protocol.
    if (rotational == "0")
        return true;
    if (rotational == "1")
        return false;
    std::string lower = protocol.value_or("");
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("apple fabric") != std::string::npos || lower.find("nvme") != std::string::npos ||
        lower.find("pci") != std::string::npos)
        return true;
    return std::nullopt;
}

BlockDevices::BlockDevices(fs::path sysRoot, fs::path udevDataDir)
    : m_sysRoot(std::move(sysRoot)), m_udevDataDir(std::move(udevDataDir)) {}

std::optional<BlockDeviceFacts> BlockDevices::describe(unsigned major, unsigned minor, std::string_view source) const {
    auto device = resolved(m_sysRoot / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
    // Only a plain name directly under /dev is looked up: "/dev/sdb1" becomes "sdb1", while
    // "/dev/mapper/home" has another slash and is skipped.
    if (!device && source.starts_with("/dev/") && source.find('/', 5) == std::string_view::npos)
        device = resolved(m_sysRoot / "class" / "block" / std::string(source.substr(5)));
    if (!device)
        return std::nullopt;

    BlockDeviceFacts facts;
    facts.kernelName = device->filename().string();
    // The file system's label and UUID belong to the mounted device, so its own record is read
    // here, apart from the disk's record in describeDisk().
    const UdevProperties ownUdev = udevProperties(m_udevDataDir, *device);
    if (const auto label = property(ownUdev, "ID_FS_LABEL_ENC"))
        facts.label = decodeUdevText(*label);
    facts.uuid = property(ownUdev, "ID_FS_UUID");

    DiskHardwareInfo& hw = facts.hardware;
    hw.bsdName = facts.kernelName;
    // The kernel counts "size" in 512-byte units whatever the logical block size, so 2048 means
    // 1048576 bytes. The upper bound is checked first because the multiplication could overflow.
    if (const auto sectors = readNumber(*device / "size"); sectors && *sectors >= 0 && *sectors <= INT64_MAX / 512)
        hw.mediaSize = *sectors * 512;
    // The queue directory belongs to the whole disk, not to a partition.
    hw.mediaBlockSize = readNumber(diskOf(*device) / "queue" / "logical_block_size");
    if (const auto ro = readTrimmed(*device / "ro"))
        hw.isWritable = *ro == "0";

    // Example: dm-1 on dm-0 on sda2. If dm-0 is the crypt layer, the first round sets isEncrypted
    // and later rounds keep it; the second reaches sda2 and steps up to sda, which has nothing
    // stacked below, and the loop ends.
    fs::path disk = diskOf(*device);
    facts.isEncrypted = isCrypt(disk);
    for (int depth = 0; depth < kMaxStackDepth; ++depth) {
        const auto below = singleSlave(disk);
        if (!below)
            break;
        disk = diskOf(*below);
        facts.isEncrypted = facts.isEncrypted || isCrypt(disk);
    }

    // Keyed by the resolved disk path, so two partitions of one disk share an entry and the disk
    // is read once.
    auto known = m_disks.find(disk);
    if (known == m_disks.end())
        known = m_disks.emplace(disk, describeDisk(disk, ownUdev)).first;
    const DiskFacts& diskFacts = known->second;
    hw.deviceModel = diskFacts.model;
    hw.deviceVendor = diskFacts.vendor;
    hw.deviceRevision = diskFacts.revision;
    hw.deviceProtocol = diskFacts.protocol;
    hw.isSolidState = diskFacts.isSolidState;
    facts.isRemovable = diskFacts.isRemovable;
    facts.isUsb = diskFacts.protocol == "usb";
    return facts;
}

BlockDevices::DiskFacts BlockDevices::describeDisk(
    const fs::path& disk, const std::map<std::string, std::string, std::less<>>& ownUdev) const {
    const UdevProperties diskUdev = udevProperties(m_udevDataDir, disk);
    // Tries the sysfs files in the order given and takes the first that is not blank; the disk's
    // udev property is the last resort.
    const auto fromDisk = [&](std::initializer_list<const char*> files, std::string_view udevKey) {
        for (const char* file : files) {
            if (auto text = readTrimmed(disk / "device" / file))
                return text;
        }
        return property(diskUdev, udevKey);
    };
    DiskFacts facts;
    facts.model = fromDisk({"model"}, "ID_MODEL");
    facts.vendor = fromDisk({"vendor"}, "ID_VENDOR");
    facts.revision = fromDisk({"rev", "firmware_rev"}, "ID_REVISION");
    auto bus = property(diskUdev, "ID_BUS");
    // The disk's record may lack a bus that the mounted device's record names.
    if (!bus)
        bus = property(ownUdev, "ID_BUS");
    facts.protocol = bus ? bus : readTrimmed(disk / "device" / "transport");
    // Needs facts.protocol, so the protocol has to be settled first.
    facts.isSolidState = solidState(readTrimmed(disk / "queue" / "rotational"), facts.protocol);
    facts.isRemovable = readTrimmed(disk / "removable") == "1";
    return facts;
}

}  // namespace tolvane::views
