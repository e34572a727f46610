#pragma once
// Runs DerivedAggregates::compute() on a worker thread of lowered priority
// and hands the result back to the GUI thread as a value. GUI thread only.
//
// Each start() supersedes the one before: the earlier computation is asked
// to stop and its result, should it still arrive, is dropped. Destroying
// the runner asks the running computation to stop and waits for it; a
// result already queued is dropped.

#include "scanning/DerivedAggregates.h"

#include <QObject>

#include <functional>
#include <memory>
#include <thread>

namespace tolvane::scanning {

class DerivedComputation final : public QObject {
    Q_OBJECT
public:
    using ResultHandler = std::function<void(DerivedAggregates::Result)>;

    explicit DerivedComputation(QObject* parent = nullptr);
    ~DerivedComputation() override;

    // Starts computing `input`; `onResult` is called on this object's
    // thread with the result, unless start() or cancel() came first.
    void start(DerivedAggregates::Input input, ResultHandler onResult);
    // Stops the running computation (if any) and drops its result.
    void cancel();
    // True from start() until its result is handed over or dropped.
    [[nodiscard]] bool isRunning() const { return m_running; }

private:
    void retireWorker();

    std::jthread m_worker;
    std::uint64_t m_generation = 0;
    bool m_running = false;
};

}  // namespace tolvane::scanning
