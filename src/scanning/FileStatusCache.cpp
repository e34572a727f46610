#include "scanning/FileStatusCache.h"

#include <QThread>

namespace tolvane::scanning {

FileStatusCache::FileStatusCache(QObject* parent) : QObject(parent), m_base(std::make_shared<Map>()) {}

FileStatusCache::~FileStatusCache() {
    assertGuiThread();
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
    if (m_overlay.use_count() == 1) {
        for (auto& [key, stored] : *m_overlay) {
            (*m_base)[key] = std::move(stored);
        }
    } else {
        for (const auto& [key, stored] : *m_overlay) {
            (*m_base)[key] = stored;
        }
    }
    m_overlay.reset();
}

StatusEntries FileStatusCache::entries() {
    assertGuiThread();
    // use_count() is exact here: only this thread makes new owners, so a
    // count of 1 cannot grow behind our back (and a count that drops
    // concurrently merely leaves the overlay for the next call).
    if (m_overlay && m_base.use_count() == 1) {
        foldOverlay();
    }
    return StatusEntries(m_base, m_overlay);
}

bool FileStatusCache::write(std::string&& key, Entry&& entry, Stamp stamp) {
    if (entry.kind() == Entry::Kind::notInspected) {
        stamp = nextInspectionStamp();
    }
    if (stamp < m_floor) {
        return false;
    }
    const auto* current = findStored(key);
    if (current != nullptr && stamp < current->stamp) {
        return false;
    }
    const bool isNew = current == nullptr;
    StampedStatusEntry stored{std::move(entry), stamp};
    if (m_base.use_count() == 1) {
        foldOverlay();
        (*m_base)[std::move(key)] = std::move(stored);
    } else {
        if (!m_overlay) {
            m_overlay = std::make_shared<Map>();
        } else if (m_overlay.use_count() > 1) {
            // A snapshot holds the overlay: copy it (it holds only what was
            // written since the base became shared, never the whole map).
            m_overlay = std::make_shared<Map>(*m_overlay);
        }
        (*m_overlay)[std::move(key)] = std::move(stored);
    }
    if (isNew) {
        ++m_entryCount;
    }
    return true;
}

void FileStatusCache::bumpVersion() {
    ++m_version;
    emit versionChanged(m_version);
}

void FileStatusCache::apply(std::vector<Update> updates) {
    assertGuiThread();
    bool changed = false;
    for (auto& update : updates) {
        changed = write(std::move(update.key), std::move(update.entry), update.stamp) || changed;
    }
    if (changed) {
        bumpVersion();
    }
}

void FileStatusCache::store(std::string key, Entry entry, Stamp stamp) {
    assertGuiThread();
    if (write(std::move(key), std::move(entry), stamp)) {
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
    m_entryCount = 0;
    bumpVersion();
}

}  // namespace tolvane::scanning
