#pragma once
// What a volume killed in the middle of its own steps leaves behind, and the
// proof that nothing needs it.
//
// Three steps make a record that no file may carry once the volume dies
// between their parts:
// - a work file's record is written before the work file gets its name (so
//   that the name never exists without the marker), and removed after its
//   last name when the work file is given up: killed in between, the work
//   file is gone and its record stays;
// - a replacement renames the work file over its original and drops the
//   original's record only once the rename is on the disk: killed in
//   between, the original is gone and its record and fork stay (and, killed
//   right after the rename, the work file's marker stays on the new file).
// Each notes itself in pending/ first (MetaStore::notePending) and clears the
// note once done. A note left proves nothing by itself; what is removed is
// what the backing directory proves left over:
// - a work file's record: the name it was made for, or removed from, does
//   not lead to a file carrying its id, and it still carries the marker;
// - a replaced file's record and fork: the name of the replaced file leads to
//   the work file (its id), so the rename took place, and the record still
//   names the replaced inode, which had no other name (the replacement
//   refuses one) and can never get one again. A record that a restored copy
//   may claim (written by another store) is never removed;
// - a work file's marker on the file that took its original's name.
// Names are looked up beneath the backing directory, no link followed; a name
// that leads elsewhere (a folder renamed behind the volume's back) proves
// nothing, and what it concerns stays.

#include "volume/MetaStore.h"

#include <string>
#include <vector>

namespace tolvane::volume {

struct Leftover {
    enum class Kind {
        WorkRecord,      // `id`: the record of a work file that has no name
        ReplacedRecord,  // `id`: the record and fork of a replaced file
        Marker,          // `id`: the record of the file at `path`, which still carries the work-file marker
    };
    Kind kind;
    std::string id;
    std::string path;  // Marker: the file, relative to the backing directory
};

// The notes of the steps: the work file's record `id` made for the name
// `path`, or to be removed with it; the file `path` (inode `replaced`,
// record `id`) replaced by the work file whose record is `workId`.
[[nodiscard]] std::string workFileNote(const std::string& id, const std::string& path);
[[nodiscard]] std::string replacementNote(const std::string& id, const std::string& workId, ino_t replaced,
                                          const std::string& path);

// What the notes in the store's pending/ prove left over below the backing
// directory open at `rootFd`. Reads only.
[[nodiscard]] std::vector<Leftover> findLeftovers(int rootFd, const MetaStore& store);

// Removes what findLeftovers() finds, then the note files (a note whose
// leftover cannot be removed stays for the next start). For the start of a volume,
// which holds the store's lock and serves nothing yet. Returns how many
// leftovers were removed.
std::size_t removeLeftovers(int rootFd, const MetaStore& store);

}  // namespace tolvane::volume
