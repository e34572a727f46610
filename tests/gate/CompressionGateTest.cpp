/*
 * Checks how the gate's decision follows from a status list, a recorded pass and the latest
 * self-check outcome. The order is fixed: a matching stop wins, then a failed self-check, then a
 * recorded pass allows compression, and otherwise a self-check is required. The last test shows
 * that the decision restricts compression alone.
 */
#include "gate/CompressionGate.h"

#include <gtest/gtest.h>

namespace tolvane::gate {
namespace {

using D = CompressionGateDecision;
using O = SelfCheckOutcome;

const SelfCheckFailure someFailure{SelfCheckSample::resourceFork1MiB, SelfCheckStep::sizeReduced, "allocated"};

// The serial is set to a fixed 1; the tests here vary the stops.
StatusList listWith(std::vector<StopEntry> stops) {
    StatusList list;
    list.serial = 1;
    list.stops = std::move(stops);
    return list;
}

// The first range is for the app and the second for the system. With app 1.0 on system 6.1.0,
// ">=6" matches and "<1" does not.
const StopEntry matchingStop{"kernel-6", std::nullopt, VersionRange::parse(">=6")};
const StopEntry otherStop{"old-app", VersionRange::parse("<1"), std::nullopt};

TEST(CompressionGateTest, DecisionTable) {
    const std::optional<StatusList> none;
    const std::optional<StatusList> matching = listWith({otherStop, matchingStop});
    const std::optional<StatusList> notMatching = listWith({otherStop});
    // A failure counts even when a pass is on record. Timed-out, cancelled and out-of-space
    // outcomes prove nothing, so there the record decides. A last outcome of Passed without a
    // record still asks for a self-check.
    const struct {
        std::optional<StatusList> list;
        bool passed;
        std::optional<O> last;
        D expected;
    } cases[] = {
        {none, false, std::nullopt, D{D::SelfCheckRequired{}}},
        {none, true, std::nullopt, D{D::Allowed{}}},
        {notMatching, true, std::nullopt, D{D::Allowed{}}},
        {notMatching, false, O{O::Passed{}}, D{D::SelfCheckRequired{}}},
        {matching, true, std::nullopt, D{D::Stopped{matchingStop}}},
        {matching, false, O{O::Failed{someFailure}}, D{D::Stopped{matchingStop}}},
        {none, true, O{O::Failed{someFailure}}, D{D::SelfCheckFailed{someFailure}}},
        {none, false, O{O::Failed{someFailure}}, D{D::SelfCheckFailed{someFailure}}},
        {none, true, O{O::TimedOut{}}, D{D::Allowed{}}},
        {none, true, O{O::Cancelled{}}, D{D::Allowed{}}},
        {none, true, O{O::InsufficientSpace{67108864, 5}}, D{D::Allowed{}}},
        {none, true, O{O::Passed{}}, D{D::Allowed{}}},
        {none, false, O{O::TimedOut{}}, D{D::SelfCheckRequired{}}},
        {none, false, O{O::Cancelled{}}, D{D::SelfCheckRequired{}}},
        {none, false, O{O::InsufficientSpace{67108864, 5}}, D{D::SelfCheckRequired{}}},
    };
    // The cases have no names, so the row number, counted from 0, identifies a failing one.
    int row = 0;
    for (const auto& c : cases) {
        const CompressionGateInput input{VersionNumber({1, 0}), VersionNumber({6, 1, 0}), c.list, c.passed, c.last};
        EXPECT_EQ(CompressionGate::decide(input), c.expected) << "row " << row;
        ++row;
    }
}

// An empty version is still compared and ranks below 0.1, so the stop applies even though a pass
// is on record.
TEST(CompressionGateTest, EmptyAppVersionTakesPartInTheRangeTest) {
    const StopEntry unparsedApp{"unparsed", VersionRange::parse("<0.1"), std::nullopt};
    const CompressionGateInput input{VersionNumber(), VersionNumber({6, 1, 0}), listWith({unparsedApp}), true,
                                     std::nullopt};
    EXPECT_EQ(CompressionGate::decide(input), (D{D::Stopped{unparsedApp}}));
}

TEST(CompressionGateTest, OnlyCompressionIsGated) {
    const D decisions[] = {D{D::Stopped{matchingStop}}, D{D::SelfCheckFailed{someFailure}}, D{D::Allowed{}},
                           D{D::SelfCheckRequired{}}};
    for (const D& decision : decisions) {
        const bool allowed = std::holds_alternative<D::Allowed>(decision.value);
        EXPECT_EQ(decision.allowsNewCompression(), allowed);
        for (const GatedOperation operation : allGatedOperations) {
            // Operations other than compress must be permitted under each decision; compress
            // follows allowsNewCompression.
            EXPECT_EQ(CompressionGate::permits(operation, decision), operation != GatedOperation::compress || allowed);
        }
    }
}

}  // namespace
}  // namespace tolvane::gate
