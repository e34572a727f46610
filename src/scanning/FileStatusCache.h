#pragma once
// The process's one status cache: the latest known compression state of
// every file row of the main table, keyed by the row's identifier (bytes:
// "child-" + item UUID + "-" + path, or "registered-" + item UUID). Views
// never observe the map; they observe `version`, which grows by exactly one
// per applied change, so a batch of a thousand results causes one
// notification and at most one recomputation of the table.
//
// Every entry carries the InspectionStamp of the inspection that produced
// it, and a write never replaces an entry with an older-stamped one; so a
// result that a scan worker held back until its batch was flushed cannot
// undo the re-inspection after a compress run. clear() and a stored
// `notInspected` take a fresh stamp: results of inspections begun before
// them are dropped.
//
// GUI thread only (asserted), construction and destruction included.
// entries() hands out an O(1) snapshot; writes made while a snapshot lives
// go to an overlay that is folded into the main map at the first snapshot
// or write after the last snapshot holding the map is gone, so no write
// copies the whole map.

#include "scanning/FileStatusEntry.h"
#include "scanning/InspectionStamp.h"
#include "scanning/StatusEntries.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::scanning {

class FileStatusCache final : public QObject {
    Q_OBJECT
public:
    using Entry = FileStatusEntry;
    using Stamp = InspectionStamp;

    // One result to store: the row identifier, the entry and the stamp taken
    // when its inspection began (nextStamp()).
    struct Update {
        std::string key;
        Entry entry;
        Stamp stamp = 0;
    };

    explicit FileStatusCache(QObject* parent = nullptr);
    ~FileStatusCache() override;

    // Same as nextInspectionStamp(); any thread.
    [[nodiscard]] static Stamp nextStamp() { return nextInspectionStamp(); }

    // The change counter: 0 at creation, +1 per applied change.
    [[nodiscard]] std::int64_t version() const;
    // Stores `value`; emits versionChanged only when it differs. The cache's
    // own writes do not use this.
    void setVersion(std::int64_t value);

    // The stored entry, or `notInspected` for a key never stored. The
    // reference is valid until the next write or clear().
    [[nodiscard]] const Entry& entry(std::string_view id) const;
    // The stamp of the stored entry, or 0 for a key never stored.
    [[nodiscard]] Stamp stamp(std::string_view id) const;
    // Number of keys with a stored entry.
    [[nodiscard]] std::size_t entryCount() const;

    // A snapshot of the whole map (see StatusEntries): O(1), except that it
    // first folds pending overlay writes into the main map when no other
    // snapshot holds it (O(overlay)).
    [[nodiscard]] StatusEntries entries();

    // Stores the updates in list order; each one replaces the stored entry
    // of its key unless that entry's stamp is newer (equal stamps: the later
    // write wins), and is dropped when its stamp is older than the last
    // clear(). A `notInspected` update is stamped afresh, so it always
    // lands. When at least one update was stored, `version` grows by one
    // with one notification; an empty or entirely stale list changes
    // nothing and notifies nobody.
    void apply(std::vector<Update> updates);
    // The single store: apply() with one update.
    void store(std::string key, Entry entry, Stamp stamp);
    // Marks a row as waiting for re-inspection (a fresh stamp).
    void markNotInspected(std::string key);
    // Empties the map and grows `version` by one, also when it was empty;
    // results of inspections begun before are dropped from then on.
    void clear();

signals:
    void versionChanged(qint64 version);

private:
    using Map = StatusEntries::Map;

    void assertGuiThread() const;
    // Stores one update after the stamp checks; true when it was stored.
    bool write(std::string&& key, Entry&& entry, Stamp stamp);
    const StampedStatusEntry* findStored(std::string_view key) const;
    // Moves the overlay into the main map; only when no snapshot holds it.
    void foldOverlay();
    void bumpVersion();

    std::int64_t m_version = 0;
    std::size_t m_entryCount = 0;
    // Entries with an older stamp than this are dropped (set by clear()).
    Stamp m_floor = 0;
    std::shared_ptr<Map> m_base;
    // Writes made while m_base was shared with a snapshot; null when none.
    std::shared_ptr<Map> m_overlay;
};

}  // namespace tolvane::scanning
