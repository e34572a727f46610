#pragma once
// What a volume killed in the middle of its own steps leaves behind, and the
// proof that nothing needs it.
//
// Three steps make a record that no file may carry once the volume dies
// between their parts:
// - a work file's record is written before the work file gets its name (so
//   that the name never exists without the marker): killed in between, the
//   record stays, and killed while the work file is at that name, the work
//   file stays;
// - a replacement renames the work file over its original and drops the
//   original's record only once the rename is on the disk: killed in
//   between, the original is gone and its record and fork stay (and, killed
//   right after the rename, the work file's marker stays on the new file);
// - a removal, or a rename over a file, takes the file's last name and then
//   drops its record: killed in between, the record and fork stay.
// The first two note themselves in pending/ first (MetaStore::notePending)
// and clear the note once done (a work file's note once the file has left
// its name: replaced, removed or renamed); the last gives the file a name in
// pending/ first, and takes it away once done (MetaStore::setAside). A note
// left proves nothing by itself; what is removed is what the backing
// directory proves left over:
// - a work file's record: the name it was made for does not lead to a file
//   carrying its id, and it still carries the marker;
// - a replaced file's record and fork: the name of the replaced file leads to
//   the work file (its id), so the rename took place, and the record still
//   names the replaced inode, which had no other name (the replacement
//   refuses one) and can never get one again. A record that a restored copy
//   may claim (written by another store), or that cannot be read to tell, is
//   never removed;
// - a work file's marker on the file that took its original's name;
// - a work file that a note names, still at its name (ending in ".slimtmp"),
//   with no other name, and marked by its record: its run's handles went
//   with the volume, and the engine would only remove it at its next run in
//   that folder;
// - a removed file's record and fork: the file's name in pending/ is its
//   only one, so its other names are gone, and the record, written here,
//   names that file.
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
        RemovedRecord,   // `id`: the record and fork of a file removed, or renamed over, through the volume
        WorkFile,        // `id`: the record of the work file at `path`, which no run can use any more
    };
    Kind kind;
    std::string id;
    std::string path;  // Marker: the file, relative to the backing directory
};

// The notes of the steps: the work file's record `id` made for the name
// `path`; the file `path` (inode `replaced`, record `id`) replaced by the
// work file whose record is `workId`.
[[nodiscard]] std::string workFileNote(const std::string& id, const std::string& path);
[[nodiscard]] std::string replacementNote(const std::string& id, const std::string& workId, ino_t replaced,
                                          const std::string& path);

// What the notes in the store's pending/ prove left over below the backing
// directory open at `rootFd`. Reads only.
[[nodiscard]] std::vector<Leftover> findLeftovers(int rootFd, const MetaStore& store);

// Removes what findLeftovers() finds, then the note files (a note whose
// leftover cannot be removed stays for the next start) and the names given
// in pending/. For the start of a volume,
// which holds the store's lock and serves nothing yet. Returns how many
// leftovers were removed.
std::size_t removeLeftovers(int rootFd, const MetaStore& store);

}  // namespace tolvane::volume
