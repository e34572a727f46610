/*
 * Runs one reading at a time on a worker thread and brings its result back to the GUI thread as a
 * queued call to finish(). The flags and the generation counter are touched only on the GUI thread
 * and therefore need no lock; the worker gets its own copies.
 */
#include "views/info/HistoryLoader.h"

#include "support/Log.h"

#include <QMetaObject>

#include <exception>
#include <utility>

namespace tolvane::views {

HistoryLoader::HistoryLoader(Reader reader, QObject* parent) : QObject(parent), m_reader(std::move(reader)) {}

HistoryLoader::~HistoryLoader() {
    // Joined here, while the object is still whole, because the worker posts to it. A result
    // already queued is dropped with the object.
    m_worker.request_stop();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void HistoryLoader::reload() {
    if (m_reading) {
        m_again = true;
        return;
    }
    start();
}

void HistoryLoader::start() {
    if (m_worker.joinable()) {
        m_worker.join();  // the previous reading has delivered already
    }
    m_reading = true;
    m_again = false;
    const std::uint64_t generation = ++m_generation;
    m_worker = std::jthread([this, reader = m_reader, generation,
                             retired = std::exchange(m_retired, {})](std::stop_token stop) mutable {
        // Frees the old histories before the new one is read, so they do not add to its memory.
        retired.clear();
        std::optional<HistorySnapshot> snapshot;
        try {
            snapshot = makeHistorySnapshot(reader(stop));
        } catch (const std::exception& error) {
            support::dataLog.error("history fetch failed: %{public}s", error.what());
        }
        if (stop.stop_requested()) {
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, generation, result = std::move(snapshot)]() mutable { finish(generation, std::move(result)); },
            Qt::QueuedConnection);
    });
}

void HistoryLoader::retire(HistorySnapshot snapshot) {
    m_retired.push_back(std::move(snapshot));
}

void HistoryLoader::finish(std::uint64_t generation, std::optional<HistorySnapshot> snapshot) {
    if (generation != m_generation) {
        return;
    }
    m_reading = false;
    if (snapshot) {
        emit loaded(*snapshot);
    } else {
        emit failed();
    }
    // Runs after the signals. A slot that calls reload() once has already started a reading, and
    // start() cleared m_again, so no second one follows.
    if (m_again) {
        start();
    }
}

}  // namespace tolvane::views
