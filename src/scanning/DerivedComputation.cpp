#include "scanning/DerivedComputation.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace tolvane::scanning {

namespace {

// Below the GUI thread and the inspection workers' share: the table's
// totals are worth less than a responsive window.
void lowerThreadPriority() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, 10);
}

}  // namespace

DerivedComputation::DerivedComputation(QObject* parent) : QObject(parent) {}

DerivedComputation::~DerivedComputation() {
    retireWorker();
}

void DerivedComputation::retireWorker() {
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

void DerivedComputation::retire(SharedDisplayRows rows) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (rows) {
        m_retired.push_back(std::move(rows));
    }
}

void DerivedComputation::cancel() {
    Q_ASSERT(QThread::currentThread() == thread());
    ++m_generation;
    m_running = false;
    if (m_worker.joinable()) {
        m_worker.request_stop();
    }
}

void DerivedComputation::start(DerivedAggregates::Input input, ResultHandler onResult) {
    Q_ASSERT(QThread::currentThread() == thread());
    // The worker of the run before has delivered (or will be dropped): it
    // stops at the next registered item, so the wait is short.
    retireWorker();
    const std::uint64_t generation = ++m_generation;
    m_running = true;
    QPointer<DerivedComputation> self(this);
    // The input goes back to the GUI thread to be released there: the
    // status cache writes its map in place once no snapshot holds it, so the
    // last snapshot is best let go on the thread that writes.
    auto shared = std::make_shared<DerivedAggregates::Input>(std::move(input));
    m_worker = std::jthread([self, generation, shared, onResult = std::move(onResult),
                             retired = std::exchange(m_retired, {})](std::stop_token stop) mutable {
        lowerThreadPriority();
        retired.clear();  // freed here rather than on the GUI thread
        auto result = std::make_shared<DerivedAggregates::Result>(DerivedAggregates::compute(*shared, stop));
        const bool stopped = stop.stop_requested();
        // `self` is only dereferenced on the GUI thread, where the object
        // lives and dies; were it gone, Qt drops the call there too.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, stopped, input = std::move(shared), result, onResult = std::move(onResult)]() mutable {
                input.reset();
                if (stopped || !self || self->m_generation != generation) {
                    return;
                }
                self->m_running = false;
                onResult(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tolvane::scanning
