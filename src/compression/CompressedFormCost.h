#pragma once
// What a file's compressed form will take on its volume, known before any
// work file is made for it, so that a file that cannot gain costs a read and
// an encoding and nothing more.
//
// A compressed form takes more than its encoded bytes: a volume keeps it in
// a record beside the file (and a fork file), and the file system gives
// those whole blocks. How many depends on the file system behind the volume
// (an attribute that does not fit its inode takes a block on ext4, nothing
// where attributes live in the file system's own tree), so it is learned
// from what the volume itself answered for the work files made before, per
// volume, mount and form:
//   - the inline form: the blocks its work file took;
//   - the resource-fork form: the blocks beyond those the fork's bytes take
//     in whole allocation units.
// The record holds more than the encoding: the work file's path, and the
// file's own attributes (an ACL sits on the file itself). A work file that
// holds at least as much as another never takes fewer blocks. So only what
// a work file without attributes or ACL took teaches (every later file
// holds at least as much), and only about records at least as large: for
// the inline form, whose record holds the attribute and the path byte for
// byte, one whose two lengths add up to at least as much; for the fork
// form, a fork at least as large at a path at least as long. Of those seen,
// the fewest blocks count, so that a file system where a little more may
// take less (an attribute moved out of its own place) is not taken at its
// dearest. Where nothing such has been seen, nothing is decided: the work
// file is made, and the block comparison after it decides, and teaches.
//
// Thread-safe: the operations of one run share one.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane::compression {

class CompressedFormCost {
public:
    // One encoding: its form and its bytes (the attribute's for the inline
    // form, the fork's otherwise).
    struct Encoding {
        bool isInline = true;
        std::uint64_t bytes = 0;
    };

    // Where a work file goes: its volume, the mount it is reached through,
    // the volume's allocation unit in bytes, and the length of the work
    // file's path as this process sees it. That length differs from the
    // path the volume records by what is the same for every file of one
    // mount (the mount's own path), so it orders the work files of one mount
    // as their recorded paths do, but only while no folder on the way is
    // renamed: a site told before its work file exists may be shorter than
    // the path the volume records, and what it learns is taken only from a
    // work file found at a path as long once the volume has answered.
    struct Site {
        dev_t device = 0;
        std::uint64_t mount = 0;
        std::int64_t unit = 0;
        std::uint64_t pathBytes = 0;
    };

    // The site of a work file named with `workNameBytes` bytes in the folder
    // open at `folder` (an O_PATH descriptor will do) on volume `device`;
    // nothing when any of it cannot be told (nothing is decided then).
    [[nodiscard]] std::optional<Site> siteOf(dev_t device, int folder, std::size_t workNameBytes);
    // The site of the work file open at `workFile`, where its path leads now
    // (a file with no name left has none).
    [[nodiscard]] std::optional<Site> siteOfFile(dev_t device, int workFile);

    // True when `encoding` is known to take at least `blocksNow` (512-byte
    // blocks, what the file takes now) at `site`.
    [[nodiscard]] bool cannotGain(const Site& site, Encoding encoding, std::int64_t blocksNow) const;

    // What the work file of `encoding` at `site` took, as the volume
    // answered. Only for a work file that holds none of its file's
    // attributes and no ACL.
    void learn(const Site& site, Encoding encoding, std::int64_t workBlocks);

private:
    // The work files seen, less each that held at least as much as another
    // and took no fewer blocks beyond its bytes (the other answers for it).
    class Floor {
    public:
        void add(std::uint64_t bytes, std::uint64_t pathBytes, std::int64_t blocks);
        // The fewest blocks beyond its bytes that a work file holding no
        // more took, or nothing.
        [[nodiscard]] std::optional<std::int64_t> at(std::uint64_t bytes, std::uint64_t pathBytes) const;

    private:
        struct Seen {
            std::uint64_t bytes;
            std::uint64_t pathBytes;
            std::int64_t blocks;
        };
        std::vector<Seen> m_seen;
    };

    struct Volume {
        dev_t device = 0;
        std::uint64_t mount = 0;
        std::int64_t unit = 0;
        Floor inlineForm;
        Floor forkForm;
    };

    Volume* find(const Site& site);
    [[nodiscard]] const Volume* find(const Site& site) const;
    // The site of the file or folder open at `fd`, `beyondBytes` added to
    // its path's length.
    std::optional<Site> siteAt(dev_t device, int fd, std::size_t beyondBytes);
    // The allocation unit of `device`, asked once per volume; 0 when it
    // cannot be told.
    std::int64_t unitOf(dev_t device, int fd);

    mutable std::mutex m_mutex;
    std::vector<Volume> m_volumes;
    std::vector<std::pair<dev_t, std::int64_t>> m_units;
};

}  // namespace tolvane::compression
