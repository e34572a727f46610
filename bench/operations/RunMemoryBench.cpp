// run-memory-bench [FILES]
//
// A window run over FILES (default 100,000) files with an engine stand-in
// that "compresses" each at once, history capacity 10,000. Prints the
// largest number of history entries held at once (goal <= 20,000) and the
// largest growth of the footprint (RssAnon + VmSwap) over its value before
// the start while the batch runs (goal <= 16 MiB); the growth after the
// run, with the store's caches and the status cache filled by the
// re-inspection, is shown too. Exit status 0 when both goals are
// met, 1 when not.

#include "compression/batch/FakeCompressor.h"
#include "models/ModelContainer.h"
#include "operations/MemoryMonitor.h"
#include "operations/OperationController.h"
#include "scanning/FileStatusCache.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

// Runs the real operation controller over made-up rows and watches its memory from inside the same
// process. The fake compressor answers for each file, the controller appends history to the
// progress object's buffer, and that object's change signal drives the sampling. Everything
// depends on the event loop further down, which runs until no operation is active. The baseline
// has to be taken after the rows are built and before the operation starts.
int main(int argc, char** argv) {
    using namespace tolvane;
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;

    std::string pattern = "/tmp/tolvane-run-memory-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 2;
    }
    const std::filesystem::path folder = pattern;
    // The block below destroys the controller, cache and container before the store's folder is
    // removed; the status lives outside it so that it can still be returned.
    int status = 1;
    {
        auto container = models::makeModelContainer(folder / "store.sqlite");
        scanning::FileStatusCache cache;
        operations::OperationEnvironment env;
        // The environment holds plain pointers to the cache and the context. Both are declared
        // before the controller and so outlive it.
        env.cache = &cache;
        env.context = &container->mainContext();
        env.retention = [] { return operations::HistoryRetention{90, 10000}; };
        env.makeCompressor = [] {
            // The answer is computed from the path alone and touches no file, so the rows may name
            // paths that do not exist.
            return std::make_unique<compression::testing::FakeCompressor>(
                [](const std::filesystem::path& url, compression::BatchOperationKind) {
                    return compression::CompressionResult{url, 65536, 16384, codec::CompressionType::lzfseRsrc};
                });
        };
        operations::OperationController controller(env);

        std::vector<scanning::DisplayRow> rows;
        rows.reserve(files);
        for (int i = 0; i < files; ++i) {
            scanning::DisplayRow::Fields fields;
            // Spreads the files over 97 folders, while the running number keeps each path and id
            // unique: i = 100 gives module-3/file-100.swift.
            fields.url = "/Users/someone/Library/Developer/Project/Sources/module-" + std::to_string(i % 97) +
                         "/file-" + std::to_string(i) + ".swift";
            fields.id = "child-ITEM-" + fields.url;
            fields.displayName = "file-" + std::to_string(i) + ".swift";
            fields.logicalSize = 65536;
            rows.emplace_back(fields);
        }

        // Taken once the rows exist, so that their memory belongs to the baseline and not to the
        // growth.
        const std::uint64_t before = operations::MemoryMonitor::currentBytes();
        std::uint64_t peakDuringBatch = before;
        std::size_t mostHeld = 0;
        // Set when the buffer is emptied; later changes are then ignored, which keeps the
        // re-inspection out of the batch's peak.
        bool saved = false;
        controller.startOperation(operations::ActiveOperation::Kind::compress, std::move(rows));
        const auto progress = controller.operationProgress();
        // The lambda captures a raw pointer because the connection belongs to the progress object
        // itself; holding the smart pointer there could keep the object alive through its own
        // connection.
        QObject::connect(progress.get(), &operations::OperationProgress::fieldChanged, progress.get(),
                         [&, p = progress.get()](operations::OperationProgress::Field field) {
                             if (field != operations::OperationProgress::Field::pendingLogBuffer || saved) {
                                 return;
                             }
                             // Looks at the entries actually in storage, at each buffer change,
                             // whereas totalAppended below counts appends and serves as the
                             // sampling clock.
                             mostHeld = std::max(mostHeld, p->pendingLogBuffer().storage().size());
                             if (p->pendingLogBuffer().totalAppended() == 0) {
                                 // Emptied by the save.
                                 saved = true;
                             } else if (p->pendingLogBuffer().totalAppended() % 500 == 0) {
                                 // Reading the footprint at every 500th append limits what the
                                 // measuring adds to the run: 100,000 appends give 200 sampling
                                 // points. With fewer than 500 appends there is no sample, and the
                                 // growth stays 0.
                                 peakDuringBatch = std::max(peakDuringBatch, operations::MemoryMonitor::currentBytes());
                             }
                         });
        // The 50 ms limit returns control to check the run count even while events keep arriving.
        while (controller.activeRunCount() > 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        const std::uint64_t after = operations::MemoryMonitor::currentBytes();
        constexpr double mebibyte = 1024.0 * 1024.0;
        // The peak starts at the baseline and is only ever raised, so this unsigned subtraction
        // cannot wrap. A peak 8,388,608 bytes higher gives 8.0 MiB.
        const double growth = static_cast<double>(peakDuringBatch - before) / mebibyte;
        double load = 0;
        std::ifstream("/proc/loadavg") >> load;
        std::printf("%d files, capacity 10,000: at most %zu history entries held (goal <= 20,000)\n", files, mostHeld);
        std::printf("footprint growth while the batch runs: %.1f MiB (goal <= 16 MiB)\n", growth);
        std::printf("footprint growth after re-inspection (status cache filled): %.1f MiB\n",
                    static_cast<double>(after - before) / mebibyte);
        std::printf("cores %ld, load average %.2f\n", ::sysconf(_SC_NPROCESSORS_ONLN), load);
        // Only the batch figures decide the status; the growth after the re-inspection is printed
        // for information.
        status = mostHeld <= 20000 && growth <= 16.0 ? 0 : 1;
    }
    std::filesystem::remove_all(folder);
    return status;
}
