#include "scanning/DerivedComputation.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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
    m_worker = std::jthread(
        [self, generation, input = std::move(input), onResult = std::move(onResult)](std::stop_token stop) mutable {
            lowerThreadPriority();
            std::shared_ptr<DerivedAggregates::Result> result;
            {
                // Drop the snapshot before the result is handed over, so the
                // cache finds its map unshared again when it is next read.
                const DerivedAggregates::Input local = std::move(input);
                result = std::make_shared<DerivedAggregates::Result>(DerivedAggregates::compute(local, stop));
            }
            if (stop.stop_requested()) {
                return;
            }
            // `self` is only dereferenced on the GUI thread, where the object
            // lives and dies.
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, result, onResult = std::move(onResult)] {
                    if (!self || self->m_generation != generation) {
                        return;
                    }
                    self->m_running = false;
                    onResult(std::move(*result));
                },
                Qt::QueuedConnection);
        });
}

}  // namespace tolvane::scanning
