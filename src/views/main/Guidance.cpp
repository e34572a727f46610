/*
 * Reduces the gate decision, scan progress and folder figures to a single guidance state.
 * fromInput() gets the state from resolveState(), whose early returns set the priority, and adds
 * the update only when the gate is not the subject. The two other conversions shape scan activity
 * and stored folder summaries into the types the guidance uses, and a name table translates debug
 * overrides in both directions.
 */
#include "views/main/Guidance.h"

#include "scanning/ScanActivity.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tolvane::views {

GuidanceScanProgress GuidanceScanProgress::fromActivity(const scanning::ScanActivity& activity) {
    const auto& phase = activity.phase();
    GuidanceScanProgress progress;
    progress.folderName = activity.folderName();
    progress.folderIndex = activity.folderIndex();
    progress.folderTotal = activity.folderTotal();
    if (phase.kind == scanning::ScanActivity::Phase::Kind::enumerating) {
        // Enumerating knows only what it has found so far; any other phase is shown as inspecting,
        // with a done count and a total.
        progress.phase = Enumerating{phase.found};
    } else {
        progress.phase = Inspecting{phase.done, phase.total};
    }
    progress.startedAt = activity.startedAt();
    return progress;
}

std::optional<GuidancePreviousTotals> GuidancePreviousTotals::fromSummaries(
    const std::vector<registration::FolderSummary>& summaries) {
    if (summaries.empty()) {
        return std::nullopt;
    }
    GuidancePreviousTotals totals;
    totals.checkedAt = summaries.front().checkedAt;
    std::uint64_t bytes = 0;
    bool everyFolderHasBytes = true;
    for (const auto& summary : summaries) {
        // The oldest check wins, so the totals never look fresher than their stalest folder:
        // checks 10 and 30 minutes ago give 30 minutes ago.
        totals.checkedAt = std::min(totals.checkedAt, summary.checkedAt);
        totals.compressableCount += summary.compressableCount;
        if (summary.compressableBytes) {
            bytes += *summary.compressableBytes;
        } else {
            everyFolderHasBytes = false;
        }
    }
    // A partial sum would understate the total: with 100 bytes in one folder and no figure in
    // another, the count is still given but the bytes are not set.
    if (everyFolderHasBytes) {
        totals.compressableBytes = bytes;
    }
    return totals;
}

// Has to name each state that resolveState() derives from the gate; one left out would be shown
// together with the update.
bool GuidanceState::isGateRelated() const {
    return std::holds_alternative<Stopped>(value) || std::holds_alternative<SelfCheckRunning>(value) ||
           std::holds_alternative<SelfCheckFailed>(value) || std::holds_alternative<SelfCheckIncomplete>(value);
}

// The order of the tests is the priority, and the first match wins. A stop outranks a running
// self-check, and a running one outranks the failed or required decision, so a repeated check
// replaces the earlier failure on display.
GuidanceState Guidance::resolveState(const GuidanceInput& input) {
    using Decision = gate::CompressionGateDecision;
    if (const auto* stopped = std::get_if<Decision::Stopped>(&input.decision.value)) {
        return {GuidanceState::Stopped{stopped->entry}};
    }
    if (input.isSelfCheckRunning) {
        return {GuidanceState::SelfCheckRunning{}};
    }
    if (const auto* failed = std::get_if<Decision::SelfCheckFailed>(&input.decision.value)) {
        return {GuidanceState::SelfCheckFailed{failed->failure}};
    }
    if (std::holds_alternative<Decision::SelfCheckRequired>(input.decision.value)) {
        return {GuidanceState::SelfCheckIncomplete{input.lastSelfCheckOutcome}};
    }
    if (!input.hasRegistrations) {
        return {GuidanceState::NoRegistrations{}};
    }
    // A running scan hides the current counts, which may still change, and carries the previous
    // totals along instead.
    if (input.scan) {
        return {GuidanceState::Scanning{*input.scan, input.previousTotals}};
    }
    // Reached only with registrations and no scan: a count of 3 gives Uncompressed, 0 gives
    // AllCompressed.
    if (input.compressableCount >= 1) {
        return {GuidanceState::Uncompressed{input.compressableCount, input.compressableBytes}};
    }
    return {GuidanceState::AllCompressed{input.savedBytes}};
}

Guidance Guidance::fromInput(const GuidanceInput& input) {
    Guidance guidance{resolveState(input), std::nullopt};
    if (!guidance.state.isGateRelated()) {
        guidance.update = input.update;
    }
    return guidance;
}

namespace {

// The size is written out: a new entry needs a larger number to compile, while a number too large
// would leave an entry with an empty name that matches empty text.
constexpr std::array<std::pair<GuidanceDebugOverride, std::string_view>, 6> overrideNames{{
    {GuidanceDebugOverride::none, "none"},
    {GuidanceDebugOverride::selfCheckRunning, "selfCheckRunning"},
    {GuidanceDebugOverride::noRegistrations, "noRegistrations"},
    {GuidanceDebugOverride::scanning, "scanning"},
    {GuidanceDebugOverride::uncompressed, "uncompressed"},
    {GuidanceDebugOverride::allCompressed, "allCompressed"},
}};

}  // namespace

std::string_view rawValue(GuidanceDebugOverride value) {
    for (const auto& [item, name] : overrideNames) {
        if (item == value) {
            return name;
        }
    }
    return "none";
}

// The match is exact and case-sensitive. "none" yields the override `none`, whereas unknown text
// yields no value, so callers can tell the two apart.
std::optional<GuidanceDebugOverride> guidanceDebugOverrideFromRaw(std::string_view text) {
    for (const auto& [item, name] : overrideNames) {
        if (name == text) {
            return item;
        }
    }
    return std::nullopt;
}

}  // namespace tolvane::views
