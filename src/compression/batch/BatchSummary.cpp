/*
 * Turns the outcomes of single files into run totals: each add() raises exactly one of the five
 * counters, and merge() sums two summaries while keeping the first mount point recorded.
 */
#include "compression/batch/BatchSummary.h"

#include <algorithm>

namespace tolvane::compression {

void BatchSummary::add(const BatchItem& item, const BatchFileOutcome& outcome) {
    if (const auto* result = std::get_if<CompressionResult>(&outcome)) {
        ++succeeded;
        // A file going from 140 to 100 bytes adds 40, one going from 100 to 140 adds 0.
        savedBytes += std::max<std::int64_t>(0, result->bytesBefore - result->bytesAfter);
    } else if (const auto* skip = std::get_if<SkipKind>(&outcome)) {
        switch (*skip) {
        case SkipKind::alreadyDone: ++skippedAlreadyDone; break;
        case SkipKind::incompressible:
            ++skippedIncompressible;
            incompressibleItems.push_back(item);
            break;
        case SkipKind::inUse: ++skippedInUse; break;
        }
    } else {
        ++failed;
        // The branches above ruled out the other two alternatives, so this is a BatchFailure;
        // error is null when it holds an OtherFailure, which is counted but has no kind to test.
        const auto* error = std::get_if<FileCompressionError>(&std::get<BatchFailure>(outcome));
        if (error != nullptr && error->kind() == FileCompressionError::Kind::volumeOfAnotherBuild &&
            !volumeOfAnotherBuild) {
            volumeOfAnotherBuild = error->detail();
        }
    }
}

void BatchSummary::merge(const BatchSummary& other) {
    if (&other == this) {
        // Appending a vector's own range to itself is undefined.
        const BatchSummary copy = other;
        // The copy has another address, so this call passes the check and doubles the counters and
        // the item list.
        merge(copy);
        return;
    }
    succeeded += other.succeeded;
    failed += other.failed;
    skippedAlreadyDone += other.skippedAlreadyDone;
    skippedIncompressible += other.skippedIncompressible;
    skippedInUse += other.skippedInUse;
    savedBytes += other.savedBytes;
    incompressibleItems.insert(incompressibleItems.end(), other.incompressibleItems.begin(),
                               other.incompressibleItems.end());
    wasCancelled = wasCancelled || other.wasCancelled;
    if (!volumeOfAnotherBuild) {
        volumeOfAnotherBuild = other.volumeOfAnotherBuild;
    }
}

}  // namespace tolvane::compression
