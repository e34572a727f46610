#include "scanning/FileStatusCache.h"

#include <QThread>

#include <atomic>

namespace tolvane::scanning {

FileStatusCache::FileStatusCache(QObject* parent) : QObject(parent), m_base(std::make_shared<Map>()) {}

FileStatusCache::~FileStatusCache() {
    assertGuiThread();
}

bool FileStatusCache::isUnshared(const std::shared_ptr<Map>& map) {
    if (map.use_count() != 1) {
        return false;
    }
    // The last snapshot may just have been released on another thread: its
    // reads must be complete before this thread writes. The release's
    // decrement is a release operation; this fence pairs with it.
    // ThreadSanitizer does not model fences (and g++ refuses them there);
    // the window releases its snapshots on this thread anyway.
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    return true;
}

void FileStatusCache::assertGuiThread() const {
    Q_ASSERT(QThread::currentThread() == thread());
}

std::int64_t FileStatusCache::version() const {
    assertGuiThread();
    return m_version;
}

void FileStatusCache::setVersion(std::int64_t value) {
    assertGuiThread();
    if (value == m_version) {
        return;
    }
    m_version = value;
    emit versionChanged(m_version);
}

const StampedStatusEntry* FileStatusCache::findStored(std::string_view key) const {
    if (m_overlay) {
        if (auto it = m_overlay->find(key); it != m_overlay->end()) {
            return &it->second;
        }
    }
    if (auto it = m_base->find(key); it != m_base->end()) {
        return &it->second;
    }
    return nullptr;
}

const FileStatusCache::Entry& FileStatusCache::entry(std::string_view id) const {
    assertGuiThread();
    static const Entry notInspected;
    const auto* stored = findStored(id);
    return stored != nullptr ? stored->entry : notInspected;
}

FileStatusCache::Stamp FileStatusCache::stamp(std::string_view id) const {
    assertGuiThread();
    const auto* stored = findStored(id);
    return stored != nullptr ? stored->stamp : 0;
}

std::size_t FileStatusCache::entryCount() const {
    assertGuiThread();
    return m_entryCount;
}

void FileStatusCache::foldOverlay() {
    if (!m_overlay) {
        return;
    }
    // A snapshot that holds the overlay also holds the base, so with the
    // base unshared the overlay is ours alone and can be moved from.
    if (isUnshared(m_overlay) && m_foldTargetsComplete) {
        // Each write remembered the base node it shadows: no lookups here.
        constexpr std::size_t ahead = 16;  // base nodes are scattered: fetch them early
        for (std::size_t i = 0; i < m_foldTargets.size(); ++i) {
            if (i + ahead < m_foldTargets.size() && m_foldTargets[i + ahead].baseEntry != nullptr) {
                __builtin_prefetch(m_foldTargets[i + ahead].baseEntry, 1);
            }
            const FoldTarget& target = m_foldTargets[i];
            if (target.baseEntry != nullptr) {
                *target.baseEntry = std::move(*target.overlayEntry);
            } else {
                m_base->emplace(*target.key, std::move(*target.overlayEntry));
            }
        }
        // Kept with its buckets for the next overlay: allocating a bucket
        // array is a large request, which makes glibc's malloc consolidate
        // every small chunk freed since.
        m_overlay->clear();
        m_spareOverlay = std::move(m_overlay);
    } else {
        for (const auto& [key, stored] : *m_overlay) {
            (*m_base)[key] = stored;
        }
    }
    m_overlay.reset();
    m_foldTargets.clear();
    m_foldTargetsComplete = true;
}

StatusEntries FileStatusCache::entries() {
    assertGuiThread();
    // use_count() is exact here: only this thread makes new owners, so a
    // count of 1 cannot grow behind our back (and a count that drops
    // concurrently merely leaves the overlay for the next call).
    if (m_overlay && isUnshared(m_base)) {
        foldOverlay();
    }
    return StatusEntries(m_base, m_overlay);
}

FileStatusCache::Found FileStatusCache::findMutable(const HashedStatusKey& key) {
    if (m_overlay) {
        if (auto it = m_overlay->find(key); it != m_overlay->end()) {
            return {&it->second, true};
        }
    }
    if (auto it = m_base->find(key); it != m_base->end()) {
        return {&it->second, false};
    }
    return {};
}

bool FileStatusCache::write(std::string&& key, std::size_t hash, Entry&& entry, Stamp stamp) {
    if (entry.kind() == Entry::Kind::notInspected) {
        stamp = nextInspectionStamp();
    }
    if (stamp < m_floor) {
        return false;
    }
    Found current = findMutable({key, hash});
    if (current.entry != nullptr && stamp < current.entry->stamp) {
        return false;
    }
    const bool isNew = current.entry == nullptr;
    StampedStatusEntry stored{std::move(entry), stamp};
    if (isUnshared(m_base)) {
        if (m_overlay) {
            foldOverlay();
            current = findMutable({key, hash});
        }
        // Nodes of the base are ours alone now: replace in place.
        if (current.entry != nullptr) {
            *current.entry = std::move(stored);
        } else {
            m_base->emplace(std::move(key), std::move(stored));
        }
    } else {
        if (!m_overlay) {
            m_overlay = newOverlay();
        } else if (!isUnshared(m_overlay)) {
            // A snapshot holds the overlay: copy it (it holds only what was
            // written since the base became shared, never the whole map).
            m_overlay = std::make_shared<Map>(*m_overlay);
            // Its nodes are new: folding this overlay looks keys up instead.
            m_foldTargets.clear();
            m_foldTargetsComplete = false;
            current = findMutable({key, hash});
        }
        if (current.entry != nullptr && current.inOverlay) {
            *current.entry = std::move(stored);
        } else {
            [[maybe_unused]] auto [it, inserted] = m_overlay->emplace(std::move(key), std::move(stored));
            Q_ASSERT(inserted);
            m_foldTargets.push_back({&it->first, &it->second, current.entry});
        }
    }
    if (isNew) {
        ++m_entryCount;
    }
    return true;
}

std::shared_ptr<StatusEntries::Map> FileStatusCache::newOverlay() {
    if (m_spareOverlay) {
        return std::move(m_spareOverlay);
    }
    return std::make_shared<Map>();
}

void FileStatusCache::bumpVersion() {
    ++m_version;
    emit versionChanged(m_version);
}

void FileStatusCache::apply(std::vector<Update> updates) {
    assertGuiThread();
    if (updates.empty()) {
        return;
    }
    // Hash and look every key up once in a tight loop first: the processor
    // overlaps those cache misses, and the writes below find their nodes
    // at hand.
    std::vector<std::size_t> hashes;
    hashes.reserve(updates.size());
    std::size_t known = 0;
    for (const auto& update : updates) {
        hashes.push_back(statusKeyHash(update.key));
        known += findMutable({update.key, hashes.back()}).entry != nullptr ? 1 : 0;
    }
    if (!isUnshared(m_base) && !m_overlay) {
        m_overlay = newOverlay();
        m_overlay->reserve(updates.size() - known);
    }
    bool changed = false;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        auto& update = updates[i];
        changed = write(std::move(update.key), hashes[i], std::move(update.entry), update.stamp) || changed;
    }
    if (changed) {
        bumpVersion();
    }
}

void FileStatusCache::store(std::string key, Entry entry, Stamp stamp) {
    assertGuiThread();
    const std::size_t hash = statusKeyHash(key);
    if (write(std::move(key), hash, std::move(entry), stamp)) {
        bumpVersion();
    }
}

void FileStatusCache::markNotInspected(std::string key) {
    store(std::move(key), Entry::notInspected(), 0);
}

void FileStatusCache::clear() {
    assertGuiThread();
    m_floor = nextInspectionStamp();
    m_base = std::make_shared<Map>();
    m_overlay.reset();
    m_foldTargets.clear();
    m_foldTargetsComplete = true;
    m_spareOverlay.reset();
    m_entryCount = 0;
    bumpVersion();
}

}  // namespace tolvane::scanning
