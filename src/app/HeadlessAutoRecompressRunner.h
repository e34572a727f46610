#pragma once
// One --auto-recompress run: the headless gate decides whether new
// compression may run; then every registered item is walked in store order,
// its eligible files (not modified in the last 30 minutes, below 2 GiB, not
// recorded as incompressible) are compressed one at a time in one batch per
// item, files that did not shrink are recorded once at the end, and one
// summary line is printed. Returns the process's exit status: 0 done,
// 1 the items could not be read or a file failed, 2/3/4 from the gate; 3
// also when a file lies on a volume of another build, which ends the walk
// there with one line on standard error in place of the summary.
//
// Runs on the main thread and blocks it; the gate's fetch and self-check
// and the batches run on threads of their own. Writes at most two lines on
// standard output (the walk line and the summary line) or, when the items
// cannot be read, one line on standard error; everything else goes to the
// "cli" log.

#include "gate/AutoRecompressGate.h"
#include "gate/LineWriter.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane::compression {
class FileCompressing;
}
namespace tolvane::models {
class ModelContainer;
}

namespace tolvane::app {

class HeadlessAutoRecompressRunner {
public:
    static constexpr double recentEditGraceSeconds = 1800.0;
    static constexpr std::int64_t largestCandidateSize = 2'147'483'647;  // 2^31 - 1

    struct Environment {
        std::function<gate::AutoRecompressGate()> makeGate;
        std::shared_ptr<compression::FileCompressing> compressor;
        gate::LineWriter output;
        std::function<std::chrono::system_clock::time_point()> now = &std::chrono::system_clock::now;
    };

    // The gate of this build, the real engine and the process's own streams.
    [[nodiscard]] static Environment defaultEnvironment();

    explicit HeadlessAutoRecompressRunner(models::ModelContainer& container,
                                          Environment environment = defaultEnvironment());

    // The whole run; once per process. Never throws.
    [[nodiscard]] int run();
    // The gate's exit status, or nothing when compression may go on.
    [[nodiscard]] std::optional<int> evaluateGate() const;

private:
    models::ModelContainer& m_container;
    Environment m_environment;
};

}  // namespace tolvane::app
