#include "compression/CompressedFormCost.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane::compression {
namespace {

using Encoding = CompressedFormCost::Encoding;
using Site = CompressedFormCost::Site;

constexpr dev_t kVolume = 7;
constexpr std::uint64_t kMount = 30;
constexpr std::int64_t kUnit = 4096;
constexpr std::uint64_t kPath = 40;

Site siteOf(dev_t device, std::int64_t unit, std::uint64_t pathBytes = kPath, std::uint64_t mount = kMount) {
    return {device, mount, unit, pathBytes};
}

Encoding inlineOf(std::uint64_t bytes) {
    return {true, bytes};
}

Encoding forkOf(std::uint64_t bytes) {
    return {false, bytes};
}

struct Seen {
    Encoding encoding;
    std::int64_t workBlocks;
    std::int64_t unit = kUnit;
    std::uint64_t pathBytes = kPath;
};

TEST(CompressedFormCostTest, DecidesOnlyWhatTheVolumeHasShownAroundTheBoundary) {
    // As an ext4 volume answers: a record takes a block of its own (8), a
    // fork its bytes in whole 4 KiB units beside it.
    const std::vector<Seen> seen = {{inlineOf(200), 8}, {forkOf(5000), 8 + 16}};
    struct Case {
        const char* name;
        dev_t device;
        std::int64_t unit;
        Encoding encoding;
        std::int64_t blocksNow;
        bool cannotGain;
    };
    const Case cases[] = {
        {"inline, one block now", kVolume, kUnit, inlineOf(200), 8, true},
        {"larger inline, one block now", kVolume, kUnit, inlineOf(3800), 8, true},
        {"inline, two blocks now: just gains", kVolume, kUnit, inlineOf(3800), 16, false},
        {"inline smaller than any seen", kVolume, kUnit, inlineOf(199), 8, false},
        {"fork of two units beside a record, three now", kVolume, kUnit, forkOf(5000), 24, true},
        {"the same, four now: just gains", kVolume, kUnit, forkOf(5000), 32, false},
        {"fork filling two units", kVolume, kUnit, forkOf(8192), 24, true},
        {"fork one byte into a third unit, four now", kVolume, kUnit, forkOf(8193), 32, true},
        {"the same, five now: just gains", kVolume, kUnit, forkOf(8193), 40, false},
        {"fork smaller than any seen", kVolume, kUnit, forkOf(4999), 8, false},
        {"another volume", kVolume + 1, kUnit, inlineOf(200), 8, false},
        {"the volume with another unit", kVolume, 512, inlineOf(200), 8, false},
        {"no unit known", kVolume, 0, inlineOf(200), 8, false},
    };
    CompressedFormCost costs;
    for (const Seen& s : seen) {
        costs.learn(siteOf(kVolume, kUnit), s.encoding, s.workBlocks);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(costs.cannotGain(siteOf(c.device, c.unit), c.encoding, c.blocksNow), c.cannotGain);
    }
}

TEST(CompressedFormCostTest, TheFewestBlocksSeenForASmallerEncodingAreTheFloor) {
    struct Case {
        const char* name;
        std::vector<Seen> seen;
        Encoding asked;
        std::int64_t blocksNow;
        bool cannotGain;
        std::uint64_t pathBytes = kPath;
    };
    const Case cases[] = {
        // A record that grew past an attribute's room takes more; a smaller
        // one seen later, or earlier, brings the floor down.
        {"larger record seen first", {{inlineOf(500), 16}, {inlineOf(300), 8}}, inlineOf(600), 16, false},
        {"larger record seen last", {{inlineOf(300), 8}, {inlineOf(500), 16}}, inlineOf(600), 16, false},
        {"only the larger one below the size asked",
         {{inlineOf(300), 16}, {inlineOf(500), 8}},
         inlineOf(400),
         16,
         true},
        // A fork whose trailer may have spilled into another unit teaches
        // nothing: it would make a fork that keeps its trailer in its last
        // unit look dearer than it is.
        {"fork ending a byte short of its unit", {{forkOf(4095), 24}}, forkOf(5000), 24, false},
        {"fork with room left", {{forkOf(4000), 16}}, forkOf(5000), 24, true},
        {"fork with room left, four now", {{forkOf(4000), 16}}, forkOf(5000), 32, false},
        {"a volume whose unit changed starts again",
         {{inlineOf(200), 8}, {inlineOf(5000), 1, 512}},
         inlineOf(300),
         8,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompressedFormCost costs;
        for (const Seen& s : c.seen) {
            costs.learn(siteOf(kVolume, s.unit, s.pathBytes), s.encoding, s.workBlocks);
        }
        EXPECT_EQ(costs.cannotGain(siteOf(kVolume, kUnit, c.pathBytes), c.asked, c.blocksNow), c.cannotGain);
    }
}

TEST(CompressedFormCostTest, OnlyAWorkFileWhoseRecordHeldNoMoreTeaches) {
    // A record holds the work file's path: one seen at a longer path may
    // have crossed into another block that a shorter one stays out of,
    // unless the encoding asked about is larger by at least as much.
    struct Case {
        const char* name;
        std::vector<Seen> seen;
        Site site;
        bool cannotGain;
    };
    const Seen longPath{inlineOf(300), 16, kUnit, 900};
    const Seen shortPath{inlineOf(300), 8, kUnit, 20};
    const Case cases[] = {
        {"seen at a longer path", {longPath}, siteOf(kVolume, kUnit, 100), false},
        {"seen at the same path", {longPath}, siteOf(kVolume, kUnit, 900), true},
        {"seen at a shorter path", {longPath}, siteOf(kVolume, kUnit, 901), true},
        {"both, a path between", {longPath, shortPath}, siteOf(kVolume, kUnit, 500), false},
        {"both, a path longer than both: the fewer blocks", {shortPath, longPath}, siteOf(kVolume, kUnit, 1000),
         false},
        {"the one at the shorter path took as many", {longPath, {inlineOf(300), 16, kUnit, 20}},
         siteOf(kVolume, kUnit, 500), true},
        // Another mount of the volume sets its paths in another folder.
        {"another mount", {longPath}, siteOf(kVolume, kUnit, 900, kMount + 1), false},
        {"a path shorter by less than the encoding is larger", {longPath}, siteOf(kVolume, kUnit, 801), true},
        {"a path shorter by more", {longPath}, siteOf(kVolume, kUnit, 799), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompressedFormCost costs;
        for (const Seen& s : c.seen) {
            costs.learn(siteOf(kVolume, s.unit, s.pathBytes), s.encoding, s.workBlocks);
        }
        EXPECT_EQ(costs.cannotGain(c.site, inlineOf(400), 16), c.cannotGain);
    }
}

TEST(CompressedFormCostTest, AForkLiesBesideTheRecordAndIsNotTradedAgainstItsPath) {
    CompressedFormCost costs;
    costs.learn(siteOf(kVolume, kUnit, 900), forkOf(5000), 16 + 16);
    EXPECT_TRUE(costs.cannotGain(siteOf(kVolume, kUnit, 900), forkOf(5000), 32));
    EXPECT_TRUE(costs.cannotGain(siteOf(kVolume, kUnit, 950), forkOf(6000), 32));
    EXPECT_FALSE(costs.cannotGain(siteOf(kVolume, kUnit, 100), forkOf(6000), 32));
    EXPECT_FALSE(costs.cannotGain(siteOf(kVolume, kUnit, 950), forkOf(4000), 24));
}

}  // namespace
}  // namespace tolvane::compression
