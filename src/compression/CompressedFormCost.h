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
// volume and per form:
//   - the inline form: the blocks its work file took;
//   - the resource-fork form: the blocks beyond those the fork's bytes take
//     in whole allocation units.
// A larger encoding never takes fewer blocks, so what a work file with
// fewer encoded bytes took beyond its bytes is what a larger one takes at
// least. Where nothing smaller has been seen, nothing is decided: the work
// file is made, and the block comparison after it decides, and teaches.
//
// Thread-safe: the operations of one run share one.

#include <sys/types.h>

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

    // True when `encoding` is known to take at least `blocksNow` (512-byte
    // blocks, what the file takes now) on volume `device`, whose allocation
    // unit is `unit` bytes.
    [[nodiscard]] bool cannotGain(dev_t device, std::int64_t unit, Encoding encoding, std::int64_t blocksNow) const;

    // What the work file of `encoding` took, as the volume answered.
    void learn(dev_t device, std::int64_t unit, Encoding encoding, std::int64_t workBlocks);

    // The allocation unit of the volume `device` that `fd` is on, asked once
    // per volume; 0 when it cannot be told (nothing is decided then).
    [[nodiscard]] std::int64_t unitOf(dev_t device, int fd);

private:
    // Encoded sizes with the fewest blocks a work file of at least that size
    // took beyond its own bytes: sizes rising, blocks falling.
    class Floor {
    public:
        void add(std::uint64_t bytes, std::int64_t blocks);
        [[nodiscard]] std::optional<std::int64_t> at(std::uint64_t bytes) const;

    private:
        std::vector<std::pair<std::uint64_t, std::int64_t>> m_steps;
    };

    struct Volume {
        dev_t device = 0;
        std::int64_t unit = 0;
        Floor inlineForm;
        Floor forkForm;
    };

    Volume* find(dev_t device);
    [[nodiscard]] const Volume* find(dev_t device) const;

    mutable std::mutex m_mutex;
    std::vector<Volume> m_volumes;
};

}  // namespace tolvane::compression
