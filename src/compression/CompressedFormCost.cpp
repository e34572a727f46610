#include "compression/CompressedFormCost.h"

#include <sys/statvfs.h>

#include <algorithm>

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

}  // namespace

void CompressedFormCost::Floor::add(std::uint64_t bytes, std::int64_t blocks) {
    if (const auto known = at(bytes); known && *known <= blocks) {
        return;
    }
    const auto later = std::lower_bound(m_steps.begin(), m_steps.end(), bytes,
                                        [](const auto& step, std::uint64_t key) { return step.first < key; });
    auto end = later;
    while (end != m_steps.end() && end->second >= blocks) {
        ++end;
    }
    m_steps.insert(m_steps.erase(later, end), {bytes, blocks});
}

std::optional<std::int64_t> CompressedFormCost::Floor::at(std::uint64_t bytes) const {
    const auto after = std::upper_bound(m_steps.begin(), m_steps.end(), bytes,
                                        [](std::uint64_t key, const auto& step) { return key < step.first; });
    if (after == m_steps.begin()) {
        return std::nullopt;
    }
    return std::prev(after)->second;
}

CompressedFormCost::Volume* CompressedFormCost::find(dev_t device) {
    const auto found =
        std::find_if(m_volumes.begin(), m_volumes.end(), [&](const Volume& volume) { return volume.device == device; });
    return found == m_volumes.end() ? nullptr : &*found;
}

const CompressedFormCost::Volume* CompressedFormCost::find(dev_t device) const {
    return const_cast<CompressedFormCost*>(this)->find(device);
}

bool CompressedFormCost::cannotGain(dev_t device, std::int64_t unit, Encoding encoding, std::int64_t blocksNow) const {
    if (unit < kBlockBytes || unit % kBlockBytes != 0) {
        return false;
    }
    std::optional<std::int64_t> beyond;
    {
        const std::lock_guard lock(m_mutex);
        const Volume* volume = find(device);
        if (volume == nullptr || volume->unit != unit) {
            return false;
        }
        beyond = (encoding.isInline ? volume->inlineForm : volume->forkForm).at(encoding.bytes);
    }
    if (!beyond) {
        return false;
    }
    const std::int64_t own = encoding.isInline ? 0 : unitBlocks(encoding.bytes, unit);
    return own + *beyond >= blocksNow;
}

void CompressedFormCost::learn(dev_t device, std::int64_t unit, Encoding encoding, std::int64_t workBlocks) {
    if (unit < kBlockBytes || unit % kBlockBytes != 0 ||
        (!encoding.isInline && !leavesRoomForTrailer(encoding.bytes, unit))) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    Volume* volume = find(device);
    if (volume == nullptr) {
        volume = &m_volumes.emplace_back(Volume{device, unit, {}, {}});
    }
    // A volume that says another unit now is not the one learned from.
    if (volume->unit != unit) {
        *volume = Volume{device, unit, {}, {}};
    }
    if (encoding.isInline) {
        volume->inlineForm.add(encoding.bytes, workBlocks);
    } else {
        volume->forkForm.add(encoding.bytes, workBlocks - unitBlocks(encoding.bytes, unit));
    }
}

std::int64_t CompressedFormCost::unitOf(dev_t device, int fd) {
    {
        const std::lock_guard lock(m_mutex);
        if (const Volume* volume = find(device)) {
            return volume->unit;
        }
    }
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0) {
        return 0;
    }
    const auto unit = static_cast<std::int64_t>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
    const std::lock_guard lock(m_mutex);
    if (const Volume* volume = find(device)) {
        return volume->unit;
    }
    m_volumes.push_back(Volume{device, unit, {}, {}});
    return unit;
}

}  // namespace tolvane::compression
