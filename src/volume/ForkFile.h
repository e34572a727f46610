#pragma once
// A resource fork as the store keeps it (forks/<id>): the fork's own bytes,
// exactly as written through the volume, then its seal: the CRC32C of each
// 4 KiB block of those bytes, the fork's length, the CRC32C of the seal
// itself and a magic. Every read through a ForkFile checks the blocks it
// covers, so a fork damaged on the disk reads as an error, never as other
// bytes. Forks written before seals existed have none and read unchecked;
// the record says which kind its fork is (MetaRecord::forkSealed).
//
// Thread-safety: read() may be called concurrently.

#include "volume/SysError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tolvane::volume {

class ForkFile {
public:
    static constexpr std::size_t kBlockSize = 4096;

    // The fork stored in `fd`, or nothing when it is damaged: a seal that
    // does not match itself or the file's length, or no seal when
    // `mustBeSealed`. An unsealed fork that may be one is read as it is.
    [[nodiscard]] static std::optional<ForkFile> open(UniqueFd fd, bool mustBeSealed);

    // The fork's length, without its seal.
    [[nodiscard]] std::uint64_t size() const { return m_size; }
    [[nodiscard]] bool isSealed() const { return m_sealed; }

    // Reads exactly `out.size()` bytes at `offset`; false when they lie past
    // the end, cannot be read, or a block they touch does not match its
    // checksum.
    [[nodiscard]] bool read(std::span<std::byte> out, std::uint64_t offset) const;
    // The `length` bytes at `offset`, checked as read() does, in a buffer of
    // the calling thread that its next call reuses; nothing on failure.
    [[nodiscard]] std::optional<std::span<const std::byte>> view(std::uint64_t offset, std::size_t length) const;
    // Reads up to `out.size()` bytes at `offset` (short only at the end);
    // returns the count, or -EIO.
    [[nodiscard]] long readSome(std::span<std::byte> out, std::uint64_t offset) const;

    // The seal of `bytes`, to be stored right after them.
    [[nodiscard]] static std::string sealOf(std::string_view bytes);
    // Appends the seal of the whole content of `fd` (open for reading and
    // writing) to it. Throws SysError.
    static void seal(int fd);
    // The fork's length in a file of `fileSize` bytes open at `fd`: without
    // its seal, when it has one. Reads only the seal's last bytes.
    [[nodiscard]] static std::uint64_t contentSize(int fd, std::uint64_t fileSize);

private:
    ForkFile() = default;

    // Reads the blocks from `from` (a block's start) to `to` (a block's end,
    // or the fork's) into `into` and checks them.
    [[nodiscard]] bool readBlocks(std::byte* into, std::uint64_t from, std::uint64_t to) const;

    UniqueFd m_fd;
    std::uint64_t m_size = 0;
    bool m_sealed = false;
    std::vector<std::uint32_t> m_sums;
};

}  // namespace tolvane::volume
