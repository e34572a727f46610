/*
 * Keeps the observable progress of a scan pass and passes stop wishes on to the stop sources it
 * was given. The setters share one path: check the thread, compare and store through assign(),
 * then emit, so a slot already reads the new value. cancel() and requestPreempt() build on those
 * setters and differ in how far the stop reaches. Stopping is only a request; the running work has
 * to notice it on its own token.
 */
#include "scanning/ScanActivity.h"

#include <QThread>

#include <utility>

namespace tolvane::scanning {

namespace {

// Stores `value` into `field` and tells whether it changed.
template <typename T>
bool assign(T& field, T&& value) {
    // Comparing comes before forwarding, so an unchanged value is never moved from. Both
    // parameters deduce the same T, so callers must pass an rvalue, which is why even plain
    // integers arrive through std::move.
    if (field == value) {
        return false;
    }
    field = std::forward<T>(value);
    return true;
}

}  // namespace

ScanActivity::ScanActivity(QObject* parent) : QObject(parent), m_startedAt(std::chrono::system_clock::now()) {}

ScanActivity::~ScanActivity() {
    assertGuiThread();
}

void ScanActivity::assertGuiThread() const {
    Q_ASSERT(QThread::currentThread() == thread());
}

const std::string& ScanActivity::folderName() const {
    assertGuiThread();
    return m_folderName;
}

void ScanActivity::setFolderName(std::string value) {
    assertGuiThread();
    if (assign(m_folderName, std::move(value))) {
        emit folderNameChanged();
    }
}

const std::optional<std::string>& ScanActivity::folderID() const {
    assertGuiThread();
    return m_folderID;
}

void ScanActivity::setFolderID(std::optional<std::string> value) {
    assertGuiThread();
    if (assign(m_folderID, std::move(value))) {
        emit folderIDChanged();
    }
}

std::int64_t ScanActivity::folderIndex() const {
    assertGuiThread();
    return m_folderIndex;
}

void ScanActivity::setFolderIndex(std::int64_t value) {
    assertGuiThread();
    if (assign(m_folderIndex, std::move(value))) {
        emit folderIndexChanged();
    }
}

std::int64_t ScanActivity::folderTotal() const {
    assertGuiThread();
    return m_folderTotal;
}

void ScanActivity::setFolderTotal(std::int64_t value) {
    assertGuiThread();
    if (assign(m_folderTotal, std::move(value))) {
        emit folderTotalChanged();
    }
}

const ScanActivity::Phase& ScanActivity::phase() const {
    assertGuiThread();
    return m_phase;
}

void ScanActivity::setPhase(const Phase& value) {
    assertGuiThread();
    // The temporary copy supplies the rvalue that assign() needs from a const reference.
    if (assign(m_phase, Phase(value))) {
        emit phaseChanged();
    }
}

const std::optional<std::stop_source>& ScanActivity::task() const {
    assertGuiThread();
    return m_task;
}

void ScanActivity::setTask(std::optional<std::stop_source> value) {
    assertGuiThread();
    // Stop sources compare by shared state, so requesting a stop on the stored task is no change
    // and emits nothing.
    if (assign(m_task, std::move(value))) {
        emit taskChanged();
    }
}

bool ScanActivity::wasCancelled() const {
    assertGuiThread();
    return m_wasCancelled;
}

void ScanActivity::setWasCancelled(bool value) {
    assertGuiThread();
    if (assign(m_wasCancelled, std::move(value))) {
        emit wasCancelledChanged();
    }
}

const std::optional<std::stop_source>& ScanActivity::folderTask() const {
    assertGuiThread();
    return m_folderTask;
}

void ScanActivity::setFolderTask(std::optional<std::stop_source> value) {
    assertGuiThread();
    if (assign(m_folderTask, std::move(value))) {
        emit folderTaskChanged();
    }
}

bool ScanActivity::preemptRequested() const {
    assertGuiThread();
    return m_preemptRequested;
}

void ScanActivity::setPreemptRequested(bool value) {
    assertGuiThread();
    if (assign(m_preemptRequested, std::move(value))) {
        emit preemptRequestedChanged();
    }
}

void ScanActivity::cancel() {
    // The flag goes first because request_stop() runs registered stop callbacks before it returns,
    // and they should already find the pass marked as cancelled.
    setWasCancelled(true);
    if (m_task) {
        m_task->request_stop();
    }
    if (m_folderTask) {
        m_folderTask->request_stop();
    }
}

void ScanActivity::requestPreempt() {
    // The flag stays set until setPreemptRequested(false) is called; nothing here clears it.
    setPreemptRequested(true);
    if (m_folderTask) {
        m_folderTask->request_stop();
    }
}

}  // namespace tolvane::scanning
