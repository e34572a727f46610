#pragma once
// The totals of a batch run.

#include "compression/batch/BatchTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::compression {

// The five counters always add up to the number of files whose outcome has
// been added. A default-constructed summary is the empty one.
struct BatchSummary {
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
    std::int64_t skippedAlreadyDone = 0;
    std::int64_t skippedIncompressible = 0;
    std::int64_t skippedInUse = 0;
    // Over succeeded files, the sum of max(0, bytesBefore - bytesAfter): a
    // decompression that grows a file saves nothing rather than a negative.
    std::int64_t savedBytes = 0;
    // The items skipped as incompressible, in the order their outcomes arrived.
    std::vector<BatchItem> incompressibleItems;
    // Fewer files were processed than the run's list held.
    bool wasCancelled = false;
    // The mount point of a volume of another build that a file of the run
    // met (FileCompressionError::Kind::volumeOfAnotherBuild): no file starts
    // after it, and the run counts as cancelled when files were left.
    std::optional<std::string> volumeOfAnotherBuild;

    // Counts one file's outcome.
    void add(const BatchItem& item, const BatchFileOutcome& outcome);

    // Adds `other` into this summary: counters summed, its incompressible
    // items appended after ours, cancelled when either was.
    void merge(const BatchSummary& other);

    // The number of files whose outcome has been added.
    [[nodiscard]] std::int64_t processedCount() const {
        return succeeded + failed + skippedAlreadyDone + skippedIncompressible + skippedInUse;
    }

    bool operator==(const BatchSummary&) const = default;
};

}  // namespace tolvane::compression
