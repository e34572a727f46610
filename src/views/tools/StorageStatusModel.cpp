/*
 * Runs the detect function on the global thread pool and brings its list back through load(),
 * finish() and applyVolumes(). Listeners hear changed(false) when a run starts or the selection
 * moves, and changed(true) when a list arrives. Runs may overlap; the last one started wins.
 */
#include "views/tools/StorageStatusModel.h"

#include "views/tools/StorageVolumeDetector.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace tolvane::views {

using VolumeList = std::vector<StorageVolume>;

StorageStatusModel::StorageStatusModel(Detect detect, QObject* parent) : QObject(parent), m_detect(std::move(detect)) {
    // An empty function would throw when called, and the catch in load() would turn that into an
    // empty list.
    if (!m_detect)
        m_detect = [] { return StorageVolumeDetector::shared().mountedVolumes(); };
}

StorageStatusModel::~StorageStatusModel() = default;

// The pointer leads into m_volumes and is valid only until the list is replaced.
const StorageVolume* StorageStatusModel::selectedVolume() const {
    if (!m_selection)
        return nullptr;
    const auto it =
        std::find_if(m_volumes.begin(), m_volumes.end(), [&](const StorageVolume& v) { return v.url == *m_selection; });
    return it == m_volumes.end() ? nullptr : &*it;
}

void StorageStatusModel::load() {
    const quint64 generation = ++m_generation;
    m_isLoading = true;
    emit changed(false);

    // The pool task owns its copies; the watcher belongs to this model, so a
    // model destroyed meanwhile never hears of the result. The application
    // waits for the global pool when it quits, and detection is bounded by
    // the probe deadline.
    auto promise = std::make_shared<QPromise<VolumeList>>();
    auto* watcher = new QFutureWatcher<VolumeList>(this);
    // Connected before setFuture() so that a quick finish is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        const QFuture<VolumeList> future = watcher->future();
        // A cancelled future can finish without a result; it counts as an empty list.
        finish(generation, future.resultCount() > 0 ? future.result() : VolumeList{});
    });
    watcher->setFuture(promise->future());
    promise->start();
    // The task is stored as a copyable function, while QPromise can only be moved, hence the
    // shared pointer.
    QThreadPool::globalInstance()->start([promise, detect = m_detect] {
        VolumeList volumes;
        try {
            volumes = detect();
        } catch (...) {
            // Detection reports no errors: whatever failed is simply not listed.
        }
        promise->addResult(std::move(volumes));
        promise->finish();
    });
}

void StorageStatusModel::finish(quint64 generation, VolumeList volumes) {
    // After two quick loads, result 1 is dropped against generation 2 and loading stays true until
    // result 2 arrives.
    if (generation != m_generation)
        return;
    m_isLoading = false;
    applyVolumes(std::move(volumes));
}

void StorageStatusModel::applyVolumes(VolumeList volumes) {
    m_volumes = std::move(volumes);
    // Checked after the swap, so the old selection is looked up in the new list.
    if (selectedVolume() == nullptr) {
        const auto root =
            std::find_if(m_volumes.begin(), m_volumes.end(), [](const StorageVolume& v) { return v.isRoot; });
        if (root != m_volumes.end())
            m_selection = root->url;
        else if (!m_volumes.empty())
            m_selection = m_volumes.front().url;
        else
            m_selection.reset();
    }
    emit changed(true);
}

void StorageStatusModel::select(const std::optional<std::filesystem::path>& mountPoint) {
    if (m_selection == mountPoint)
        return;
    m_selection = mountPoint;
    emit changed(false);
}

}  // namespace tolvane::views
