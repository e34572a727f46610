/*
 * Turns a snapshot of versions, stop list and self-check results into one decision; the order of
 * the tests is the order of precedence.
 */
#include "gate/CompressionGate.h"

namespace tolvane::gate::CompressionGate {

CompressionGateDecision decide(const CompressionGateInput& input) {
    if (input.statusList) {
        if (std::optional<StopEntry> stop = input.statusList->matchingStop(input.appVersion, input.osVersion)) {
            return {CompressionGateDecision::Stopped{std::move(*stop)}};
        }
    }
    // Tested before the pass on record, so a failed last run blocks even when selfCheckPassed is
    // true. An outcome without a failure falls through.
    if (input.lastSelfCheckOutcome) {
        if (const SelfCheckFailure* failure = input.lastSelfCheckOutcome->failure()) {
            return {CompressionGateDecision::SelfCheckFailed{*failure}};
        }
    }
    if (input.selfCheckPassed) {
        return {CompressionGateDecision::Allowed{}};
    }
    return {CompressionGateDecision::SelfCheckRequired{}};
}

bool permits(GatedOperation operation, const CompressionGateDecision& decision) {
    return operation != GatedOperation::compress || decision.allowsNewCompression();
}

}  // namespace tolvane::gate::CompressionGate
