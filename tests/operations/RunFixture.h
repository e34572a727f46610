/*
 * Wires an OperationEnvironment from callbacks that read the fixture's members when they are
 * called, so a test can close the gate or swap the engine's behaviour after the controller exists.
 * The controller is built on first use. Results arrive through the Qt event loop, so a test starts
 * a run, pumps events with waitForRuns or processUntil, and only then reads the cache or the
 * stored logs.
 */
#pragma once
// What the tests of window runs share: rows, a controller over a store in a
// scratch folder, a status cache, a fake engine and a fake inhibitor.

#include "compression/FileCompressor.h"
#include "compression/batch/FakeCompressor.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "operations/FakeIdleInhibitor.h"
#include "operations/OperationController.h"
#include "scanning/FileStatusCache.h"
#include "support/ScratchDirectory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace tolvane::operations::testing {

inline scanning::DisplayRow fileRow(const std::string& path, std::optional<std::uint64_t> size,
                                    const std::string& itemID = "ITEM") {
    scanning::DisplayRow::Fields fields;
    // The id combines item and path, so two rows for the same path under the same item share an
    // id.
    fields.id = "child-" + itemID + "-" + path;
    fields.displayName = std::filesystem::path(path).filename().string();
    fields.kind = scanning::DisplayRow::DisplayKind::file;
    fields.url = path;
    fields.logicalSize = size;
    return scanning::DisplayRow(fields);
}

inline scanning::DisplayRow folderRow(const std::string& itemID, std::optional<scanning::FolderAggregate> aggregate,
                                      const std::string& name = "Folder") {
    scanning::DisplayRow::Fields fields;
    fields.id = "registered-" + itemID;
    fields.displayName = name;
    fields.kind = scanning::DisplayRow::DisplayKind::folder;
    // The path comes from the name, not from the item ID; folders that need different paths must
    // be given different names.
    fields.url = "/folders/" + name;
    fields.registeredItemID = itemID;
    fields.folderAggregate = aggregate;
    return scanning::DisplayRow(fields);
}

// Processes posted calls until `done` holds or a minute passes (slow sanitizer builds).
inline bool processUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents returns early when nothing is pending, since its 5 ms is only an upper
        // limit. The short sleep keeps this loop from taking a whole core from the workers.
        QThread::usleep(200);
    }
    // Asked again, so a condition met in the last round still counts; false means that the time
    // ran out.
    return done();
}

class RunFixture : public ::testing::Test {
protected:
    using Behaviour = compression::testing::FakeCompressor::Behaviour;

    // The environment points into the fixture and its callbacks capture this, so whatever holds it
    // must not outlive the fixture.
    OperationEnvironment environment() {
        OperationEnvironment env;
        env.cache = &cache;
        env.context = &container->mainContext();
        env.isCompressionBlocked = [this] { return gateClosed; };
        env.retention = [this] { return retention; };
        env.makeCompressor = [this]() -> std::unique_ptr<compression::FileCompressing> {
            // Setting behaviour to null makes engine creation throw, which lets a test cover that
            // failure.
            if (!behaviour) {
                throw std::runtime_error("no engine");
            }
            return std::make_unique<compression::testing::FakeCompressor>(behaviour);
        };
        env.inhibitor = inhibitor;
        // Each reading is one higher than the last (1000, 1001, ...), so the newest reading is
        // also the highest.
        env.memory = {[this]() -> std::optional<std::uint64_t> { return 1000 + memoryReads++; },
                      [] { return std::uint64_t{5000}; }};
        env.memoryPeriod = std::chrono::milliseconds(10);
        return env;
    }

    // The environment with the real engine in place of the fake one.
    OperationEnvironment realEngineEnvironment() {
        // Cleared so that an environment() engine used by mistake throws and does not quietly fake
        // results.
        behaviour = nullptr;
        OperationEnvironment env = environment();
        env.makeCompressor = [] { return std::make_unique<compression::FileCompressor>(); };
        return env;
    }

    OperationController& controller() {
        if (!m_controller) {
            m_controller = std::make_unique<OperationController>(environment());
        }
        return *m_controller;
    }
    // A later call to controller() or waitForRuns() builds a new controller over the same store
    // and cache.
    void destroyController() { m_controller.reset(); }

    bool waitForRuns() {
        // Watches the fixture's own controller only; a test that makes its own must wait on that
        // one.
        return processUntil([this] { return controller().activeRunCount() == 0; });
    }

    std::vector<std::shared_ptr<models::CompressionLog>> storedLogs() {
        models::ModelContext fresh(*container);
        return fresh.fetch<models::CompressionLog>();
    }

    // Declared before the container, whose store lies in this folder, so the folder is made first
    // and removed last.
    testsupport::ScratchDirectory scratch;
    std::unique_ptr<models::ModelContainer> container = models::makeModelContainer(scratch / "store.sqlite");
    scanning::FileStatusCache cache;
    bool gateClosed = false;
    HistoryRetention retention;
    std::shared_ptr<FakeIdleInhibitor> inhibitor = std::make_shared<FakeIdleInhibitor>();
    std::atomic<std::uint64_t> memoryReads{0};
    // Default: every file shrinks from 10,000 to 4,000 bytes.
    Behaviour behaviour = [](const std::filesystem::path& url, compression::BatchOperationKind) {
        // The sizes are fixed and no file is touched, so rows may name paths that do not exist.
        return compression::CompressionResult{url, 10000, 4000, codec::CompressionType::lzfseRsrc};
    };

private:
    // Declared last and so destroyed first, while the members its environment refers to still
    // exist.
    std::unique_ptr<OperationController> m_controller;
};

// An engine call that waits until the test opens the gate.
class Latch {
public:
    void open() { m_open = true; }
    // Waits without a time limit, so a test must open the latch on every way out. Once open it
    // stays open, and later calls return at once.
    void await() const {
        while (!m_open.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::atomic<bool> m_open{false};
};

}  // namespace tolvane::operations::testing
