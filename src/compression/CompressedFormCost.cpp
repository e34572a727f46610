#include "compression/CompressedFormCost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

namespace tolvane::compression {

namespace {

constexpr std::int64_t kBlockBytes = 512;

// The blocks `bytes` take in whole units of `unit` bytes.
std::int64_t unitBlocks(std::uint64_t bytes, std::int64_t unit) {
    const auto units =
        static_cast<std::int64_t>((bytes + static_cast<std::uint64_t>(unit) - 1) / static_cast<std::uint64_t>(unit));
    return units * (unit / kBlockBytes);
}

// A volume keeps a short trailer of its own after a fork's bytes (a few
// bytes for every 4 KiB of them), which may spill into one more unit. Only a
// fork whose last unit keeps room for it, twice over, shows what the form
// costs beyond its bytes; any other would teach too much.
bool leavesRoomForTrailer(std::uint64_t bytes, std::int64_t unit) {
    const std::uint64_t used = bytes % static_cast<std::uint64_t>(unit);
    const std::uint64_t room = used == 0 ? 0 : static_cast<std::uint64_t>(unit) - used;
    return room >= 2 * (bytes / 1024 + 32);
}

bool isUsableUnit(std::int64_t unit) {
    return unit >= kBlockBytes && unit % kBlockBytes == 0;
}

// What a work file's record holds that differs between files, as the two
// measures its floor is kept by. The inline form's record holds the
// attribute and the path byte for byte, so their sum orders it exactly; the
// fork form's holds the path, and the fork lies beside it.
std::pair<std::uint64_t, std::uint64_t> heldBy(const CompressedFormCost::Site& site,
                                               CompressedFormCost::Encoding encoding) {
    if (encoding.isInline) {
        return {encoding.bytes + site.pathBytes, 0};
    }
    return {encoding.bytes, site.pathBytes};
}

}  // namespace

void CompressedFormCost::Floor::add(std::uint64_t bytes, std::uint64_t pathBytes, std::int64_t blocks) {
    const auto holdsNoMore = [](const Seen& a, const Seen& b) {
        return a.bytes <= b.bytes && a.pathBytes <= b.pathBytes;
    };
    const Seen seen{bytes, pathBytes, blocks};
    if (std::any_of(m_seen.begin(), m_seen.end(),
                    [&](const Seen& known) { return holdsNoMore(known, seen) && known.blocks <= blocks; })) {
        return;
    }
    std::erase_if(m_seen, [&](const Seen& known) { return holdsNoMore(seen, known) && blocks <= known.blocks; });
    m_seen.push_back(seen);
}

std::optional<std::int64_t> CompressedFormCost::Floor::at(std::uint64_t bytes, std::uint64_t pathBytes) const {
    std::optional<std::int64_t> fewest;
    for (const Seen& known : m_seen) {
        if (known.bytes <= bytes && known.pathBytes <= pathBytes && (!fewest || known.blocks < *fewest)) {
            fewest = known.blocks;
        }
    }
    return fewest;
}

CompressedFormCost::Volume* CompressedFormCost::find(const Site& site) {
    const auto found = std::find_if(m_volumes.begin(), m_volumes.end(), [&](const Volume& volume) {
        return volume.device == site.device && volume.mount == site.mount;
    });
    return found == m_volumes.end() ? nullptr : &*found;
}

const CompressedFormCost::Volume* CompressedFormCost::find(const Site& site) const {
    return const_cast<CompressedFormCost*>(this)->find(site);
}

bool CompressedFormCost::cannotGain(const Site& site, Encoding encoding, std::int64_t blocksNow) const {
    if (!isUsableUnit(site.unit)) {
        return false;
    }
    std::optional<std::int64_t> beyond;
    {
        const std::lock_guard lock(m_mutex);
        const Volume* volume = find(site);
        if (volume == nullptr || volume->unit != site.unit) {
            return false;
        }
        const auto [bytes, pathBytes] = heldBy(site, encoding);
        beyond = (encoding.isInline ? volume->inlineForm : volume->forkForm).at(bytes, pathBytes);
    }
    if (!beyond) {
        return false;
    }
    const std::int64_t own = encoding.isInline ? 0 : unitBlocks(encoding.bytes, site.unit);
    return own + *beyond >= blocksNow;
}

void CompressedFormCost::learn(const Site& site, Encoding encoding, std::int64_t workBlocks) {
    if (!isUsableUnit(site.unit) || (!encoding.isInline && !leavesRoomForTrailer(encoding.bytes, site.unit))) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    Volume* volume = find(site);
    if (volume == nullptr) {
        volume = &m_volumes.emplace_back(Volume{site.device, site.mount, site.unit, {}, {}});
    }
    // A volume that says another unit now is not the one learned from.
    if (volume->unit != site.unit) {
        *volume = Volume{site.device, site.mount, site.unit, {}, {}};
    }
    const auto [bytes, pathBytes] = heldBy(site, encoding);
    if (encoding.isInline) {
        volume->inlineForm.add(bytes, pathBytes, workBlocks);
    } else {
        volume->forkForm.add(bytes, pathBytes, workBlocks - unitBlocks(encoding.bytes, site.unit));
    }
}

std::int64_t CompressedFormCost::unitOf(dev_t device, int fd) {
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& [known, unit] : m_units) {
            if (known == device) {
                return unit;
            }
        }
    }
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0) {
        return 0;
    }
    const auto unit = static_cast<std::int64_t>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
    const std::lock_guard lock(m_mutex);
    m_units.emplace_back(device, unit);
    return unit;
}

std::optional<CompressedFormCost::Site> CompressedFormCost::siteAt(dev_t device, int fd, std::size_t beyondBytes) {
    // Both are the kernel's own answers: the volume is not asked.
    struct statx mount {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &mount) != 0 ||
        (mount.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    // A file outside this process's root is told by no path from it: its
    // length says nothing.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path || path[0] != '/') {
        return std::nullopt;
    }
    const std::int64_t unit = unitOf(device, fd);
    if (unit == 0) {
        return std::nullopt;
    }
    return Site{device, mount.stx_mnt_id, unit, static_cast<std::uint64_t>(length) + beyondBytes};
}

std::optional<CompressedFormCost::Site> CompressedFormCost::siteOf(dev_t device, int folder,
                                                                     std::size_t workNameBytes) {
    return siteAt(device, folder, 1 + workNameBytes);
}

std::optional<CompressedFormCost::Site> CompressedFormCost::siteOfFile(dev_t device, int workFile) {
    return siteAt(device, workFile, 0);
}

}  // namespace tolvane::compression
