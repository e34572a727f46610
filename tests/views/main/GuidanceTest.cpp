/*
 * Checks how the inputs of the main window become one guidance state. Guidance::resolveState()
 * picks the state by priority, and Guidance::fromInput() wraps the same state together with the
 * update note, which is dropped while new compression is blocked. Most tests start from
 * allowedInput() and change just the fields they are about, so the expected result follows from
 * that change. The remaining tests cover the values that feed the input: remembered totals, scan
 * progress, version comparison and the debug override.
 */
#include "views/main/Guidance.h"

#include "scanning/ScanActivity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvane;
using namespace tolvane::views;
using gate::CompressionGateDecision;
using gate::SelfCheckOutcome;
using namespace std::chrono_literals;

namespace {

using Decision = CompressionGateDecision;

// The small builders below return equal values on each call, so one call can fill the input and
// another the expected state, and the comparison covers the payload as well.
gate::StopEntry stopEntry() {
    gate::StopEntry entry;
    entry.id = "stop-1";
    entry.message = {{"ja", "停止中"}};
    return entry;
}

gate::SelfCheckFailure failure() {
    return {gate::SelfCheckSample::streaming, gate::SelfCheckStep::compress, "boom"};
}

// Dates are offsets from a default GuidanceDate, not the current time, so that two calls compare
// equal.
GuidanceScanProgress scanProgress() {
    return {"Documents", 2, 3, GuidanceScanProgress::Inspecting{5, 10}, GuidanceDate{} + 100s};
}

GuidancePreviousTotals previousTotals() {
    return {7, 700, GuidanceDate{} + 50s};
}

GuidanceUpdate update() {
    return {gate::VersionNumber({2, 1}), "https://example.com/app"};
}

// Registrations, no scan, nothing left to compress: the quiet baseline every row changes.
GuidanceInput allowedInput() {
    GuidanceInput input;
    // Allowed, with registrations, no scan and a count left at its default, which resolves to
    // AllCompressed{1234}. Each row of the priority table departs from this result.
    input.decision = {Decision::Allowed{}};
    input.hasRegistrations = true;
    input.savedBytes = 1234;
    return input;
}

// `expected` includes the state's payload, so a row fails if the right state is chosen with the
// wrong data.
struct ResolutionCase {
    std::string name;
    GuidanceInput input;
    GuidanceState expected;
};

std::vector<ResolutionCase> resolutionCases() {
    std::vector<ResolutionCase> cases;
    // Every row gets a fresh baseline, so changes do not carry over from one row to the next. The
    // change is a generic parameter because each lambda has its own type.
    auto add = [&](std::string name, auto change, GuidanceState expected) {
        GuidanceInput input = allowedInput();
        change(input);
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    // Rows that set several competing fields pin the order: stop, running check, failed or
    // required check, no registrations, scan, compressible files, and last nothing left.
    add("stop beats a running self-check",
        [](GuidanceInput& in) {
            in.decision = {Decision::Stopped{stopEntry()}};
            in.isSelfCheckRunning = true;
        },
        {GuidanceState::Stopped{stopEntry()}});
    // While a new check runs, the old failure is out of date and must not be shown, although the
    // decision still holds it.
    add("running check hides a failure",
        [](GuidanceInput& in) {
            in.decision = {Decision::SelfCheckFailed{failure()}};
            in.isSelfCheckRunning = true;
        },
        {GuidanceState::SelfCheckRunning{}});
    add("running check while allowed", [](GuidanceInput& in) { in.isSelfCheckRunning = true; },
        {GuidanceState::SelfCheckRunning{}});
    add("failed check", [](GuidanceInput& in) { in.decision = {Decision::SelfCheckFailed{failure()}}; },
        {GuidanceState::SelfCheckFailed{failure()}});
    // No outcome means no check has reported back yet. The state passes that on as an empty
    // optional so that the texts can tell it from a time-out.
    add("required without an outcome", [](GuidanceInput& in) { in.decision = {Decision::SelfCheckRequired{}}; },
        {GuidanceState::SelfCheckIncomplete{std::nullopt}});
    add("required after a time-out",
        [](GuidanceInput& in) {
            in.decision = {Decision::SelfCheckRequired{}};
            in.lastSelfCheckOutcome = SelfCheckOutcome{SelfCheckOutcome::TimedOut{}};
        },
        {GuidanceState::SelfCheckIncomplete{SelfCheckOutcome{SelfCheckOutcome::TimedOut{}}}});
    // A scan and a count of 4 are set as well, to show that neither matters without a registered
    // place.
    add("no registrations beat a scan",
        [](GuidanceInput& in) {
            in.hasRegistrations = false;
            in.scan = scanProgress();
            in.compressableCount = 4;
        },
        {GuidanceState::NoRegistrations{}});
    add("scan without remembered totals", [](GuidanceInput& in) { in.scan = scanProgress(); },
        {GuidanceState::Scanning{scanProgress(), std::nullopt}});
    // The scan wins over a count of 4 and takes the remembered totals along, so the older figures
    // can still be shown meanwhile.
    add("scan beats compressible files",
        [](GuidanceInput& in) {
            in.scan = scanProgress();
            in.previousTotals = previousTotals();
            in.compressableCount = 4;
        },
        {GuidanceState::Scanning{scanProgress(), previousTotals()}});
    add("compressible files left",
        [](GuidanceInput& in) {
            in.compressableCount = 1;
            in.compressableBytes = 8192;
        },
        {GuidanceState::Uncompressed{1, 8192}});
    add("nothing left", [](GuidanceInput&) {}, {GuidanceState::AllCompressed{1234}});
    // The count alone decides: 99 bytes with a count of 0 still resolve to AllCompressed, and
    // savings of 0 are passed on as they are.
    add("zero savings",
        [](GuidanceInput& in) {
            in.savedBytes = 0;
            in.compressableBytes = 99;  // bytes without a count do not count
        },
        {GuidanceState::AllCompressed{0}});
    // The test is for a count above zero, so -1 is treated like 0 and never reaches the user as a
    // number of files.
    add("negative count", [](GuidanceInput& in) { in.compressableCount = -1; }, {GuidanceState::AllCompressed{1234}});
    return cases;
}

TEST(GuidanceTest, ResolvesByPriority) {
    for (const auto& c : resolutionCases()) {
        SCOPED_TRACE(c.name);
        // Both entry points are checked, so that fromInput() cannot drift away from the priority
        // order of resolveState().
        EXPECT_EQ(Guidance::resolveState(c.input), c.expected);
        EXPECT_EQ(Guidance::fromInput(c.input).state, c.expected);
    }
}

TEST(GuidanceTest, UpdateNoteOnlyForThePlacesStates) {
    struct Case {
        std::string name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(GuidanceInput&);
        bool keepsNote;
    };
    const std::vector<Case> cases{
        {"stopped", [](GuidanceInput& in) { in.decision = {Decision::Stopped{stopEntry()}}; }, false},
        {"selfCheckRunning", [](GuidanceInput& in) { in.isSelfCheckRunning = true; }, false},
        {"selfCheckFailed", [](GuidanceInput& in) { in.decision = {Decision::SelfCheckFailed{failure()}}; }, false},
        {"selfCheckIncomplete", [](GuidanceInput& in) { in.decision = {Decision::SelfCheckRequired{}}; }, false},
        {"noRegistrations", [](GuidanceInput& in) { in.hasRegistrations = false; }, true},
        {"scanning", [](GuidanceInput& in) { in.scan = scanProgress(); }, true},
        {"uncompressed", [](GuidanceInput& in) { in.compressableCount = 3; }, true},
        {"allCompressed", [](GuidanceInput&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuidanceInput input = allowedInput();
        // Set before the change is applied, so each case begins with an update available and
        // `keepsNote` shows whether the state lets it through.
        input.update = update();
        c.change(input);
        const Guidance guidance = Guidance::fromInput(input);
        EXPECT_EQ(guidance.update, c.keepsNote ? std::optional(update()) : std::nullopt);
        // With no update in the input there must be none in the result, whatever the state.
        input.update.reset();
        EXPECT_EQ(Guidance::fromInput(input).update, std::nullopt);
    }
}

TEST(GuidanceTest, UpdatesCompareVersionsWithoutTrailingZeros) {
    const GuidanceUpdate shortForm{gate::VersionNumber({2, 1}), "https://example.com/app"};
    const GuidanceUpdate longForm{gate::VersionNumber({2, 1, 0}), "https://example.com/app"};
    const GuidanceUpdate newer{gate::VersionNumber({2, 1, 1}), "https://example.com/app"};
    const GuidanceUpdate otherPage{gate::VersionNumber({2, 1}), "https://example.com/other"};
    // 2.1 and 2.1.0 are the same version, while 2.1.1 is not. The page counts too, so the same
    // version with another address is a different update.
    EXPECT_EQ(shortForm, longForm);
    EXPECT_NE(shortForm, newer);
    EXPECT_NE(shortForm, otherPage);
    GuidanceInput a = allowedInput();
    GuidanceInput b = allowedInput();
    a.update = shortForm;
    b.update = longForm;
    // The equality has to carry through to the whole guidance, so a version merely written
    // differently does not look like a change.
    EXPECT_EQ(Guidance::fromInput(a), Guidance::fromInput(b));
}

// The file count is a fixed 10 and plays no part in the expected totals. The check time is an
// offset from the default date.
registration::FolderSummary summary(std::int64_t count, std::optional<std::uint64_t> bytes,
                                    std::chrono::seconds checked) {
    registration::FolderSummary s;
    s.fileCount = 10;
    s.compressableCount = count;
    s.compressableBytes = bytes;
    s.checkedAt = GuidanceDate{} + checked;
    return s;
}

TEST(GuidanceTest, PreviousTotals) {
    struct Case {
        std::string name;
        std::vector<registration::FolderSummary> summaries;
        std::optional<GuidancePreviousTotals> expected;
    };
    // Counts are added and the earliest date is kept, since the sum is only as fresh as its oldest
    // part: 3 + 4 + 0 files checked at 20, 10 and 30 s give 7 files at 10 s. One folder without
    // bytes makes the byte total unknown, not smaller, while the count is still 7. No folders give
    // no totals.
    const std::vector<Case> cases{
        {"none", {}, std::nullopt},
        {"one", {summary(3, 300, 20s)}, GuidancePreviousTotals{3, 300, GuidanceDate{} + 20s}},
        {"earliest date and sums",
         {summary(3, 300, 20s), summary(4, 400, 10s), summary(0, 0, 30s)},
         GuidancePreviousTotals{7, 700, GuidanceDate{} + 10s}},
        {"one without bytes",
         {summary(3, 300, 20s), summary(4, std::nullopt, 40s)},
         GuidancePreviousTotals{7, std::nullopt, GuidanceDate{} + 20s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuidancePreviousTotals::fromSummaries(c.summaries), c.expected);
    }
}

TEST(GuidanceTest, ScanProgressCopiesTheActivity) {
    scanning::ScanActivity activity;
    activity.setFolderName("Music");
    activity.setFolderIndex(1);
    activity.setFolderTotal(4);
    activity.setPhase(scanning::ScanActivity::Phase::enumerating(250));
    // Taken before the phase changes below, because the last check needs a snapshot that is older
    // than the activity.
    GuidanceScanProgress listing = GuidanceScanProgress::fromActivity(activity);
    // The start time is read back from the activity, which sets it itself, so no fixed date could
    // be expected here.
    EXPECT_EQ(listing,
              (GuidanceScanProgress{"Music", 1, 4, GuidanceScanProgress::Enumerating{250}, activity.startedAt()}));
    activity.setPhase(scanning::ScanActivity::Phase::inspecting(30, 250));
    EXPECT_EQ(GuidanceScanProgress::fromActivity(activity).phase,
              GuidanceScanProgress::Phase(GuidanceScanProgress::Inspecting{30, 250}));
    // A copy: later changes of the activity do not reach it.
    EXPECT_EQ(listing.phase, GuidanceScanProgress::Phase(GuidanceScanProgress::Enumerating{250}));
}

TEST(GuidanceTest, DebugOverrideRawValues) {
    // The list is written out by hand, so a new enumerator has to be added here to have its round
    // trip checked.
    for (const auto value :
         {GuidanceDebugOverride::none, GuidanceDebugOverride::selfCheckRunning, GuidanceDebugOverride::noRegistrations,
          GuidanceDebugOverride::scanning, GuidanceDebugOverride::uncompressed, GuidanceDebugOverride::allCompressed}) {
        EXPECT_EQ(guidanceDebugOverrideFromRaw(rawValue(value)), value);
    }
    EXPECT_EQ(rawValue(GuidanceDebugOverride::allCompressed), "allCompressed");
    // Unknown text gives no value instead of falling back to `none`. The match is case-sensitive,
    // so "None" is unknown as well, and so is an empty string.
    EXPECT_EQ(guidanceDebugOverrideFromRaw("bogus"), std::nullopt);
    EXPECT_EQ(guidanceDebugOverrideFromRaw("None"), std::nullopt);
    EXPECT_EQ(guidanceDebugOverrideFromRaw(""), std::nullopt);
}

}  // namespace
