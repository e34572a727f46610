/*
 * Checks a cache that maps row ids to inspection results, each carrying a stamp for when its
 * inspection began. A write call that changes something raises the version once and sends one
 * signal, however many entries it holds, while results older than what is stored are dropped.
 * Snapshots from entries() keep their content: while one is held, writes collect in an overlay
 * that is merged into the base later. The order in which a test draws stamps therefore matters as
 * much as the order of its writes.
 */
#include "scanning/FileStatusCache.h"

#include "scanning/ScanningTestValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::scanning {
namespace {

using namespace testvalues;
using Entry = FileStatusCache::Entry;
using Update = FileStatusCache::Update;

// Counts versionChanged signals.
struct SignalCounter {
    explicit SignalCounter(FileStatusCache& cache) {
        // With `context` as receiver the connection ends with the counter. Cache and counter live
        // on one thread, so the lambda runs inside the emitting call and count is current when a
        // write returns.
        QObject::connect(&cache, &FileStatusCache::versionChanged, &context, [this](qint64) { ++count; });
    }
    QObject context;
    int count = 0;
};

std::vector<Update> updates(std::initializer_list<std::pair<std::string, Entry>> pairs) {
    std::vector<Update> list;
    // The whole batch shares one stamp, so for a key listed twice the later pair wins by the
    // equal-stamp rule.
    const auto stamp = FileStatusCache::nextStamp();
    for (const auto& [key, entry] : pairs) {
        list.push_back({key, entry, stamp});
    }
    return list;
}

TEST(FileStatusCacheTest, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void(FileStatusCache&)> act;
        // Checked apart from the number of signals, because setVersion(7) jumps from 0 to 7 with a
        // single one.
        std::int64_t version;
        int notifications;
        std::function<void(FileStatusCache&)> check;
    };
    const std::vector<Case> cases{
        {"empty apply changes nothing", [](auto& c) { c.apply({}); }, 0, 0, [](auto&) {}},
        {"1000 pairs bump once",
         [](auto& c) {
             std::vector<Update> list;
             const auto stamp = FileStatusCache::nextStamp();
             for (int i = 0; i < 1000; ++i) {
                 list.push_back({"k" + std::to_string(i), uncompressed(5000), stamp});
             }
             c.apply(std::move(list));
         },
         1, 1, [](auto& c) { EXPECT_EQ(c.entryCount(), 1000u); }},
        {"same key twice keeps the second",
         [](auto& c) {
             c.apply(updates({{"a", uncompressed(1)}, {"a", FileStatusEntry::error("x")}}));
         },
         1, 1, [](auto& c) { EXPECT_EQ(c.entry("a"), FileStatusEntry::error("x")); }},
        {"clear on empty still bumps", [](auto& c) { c.clear(); }, 1, 1, [](auto&) {}},
        {"absent reads like stored notInspected", [](auto& c) { c.markNotInspected("stored"); }, 1, 1,
         [](auto& c) {
             EXPECT_EQ(c.entry("stored"), Entry::notInspected());
             EXPECT_EQ(c.entry("never"), Entry::notInspected());
             // entry() gives the same answer for a missing key and a stored notInspected;
             // contains() on a snapshot tells them apart.
             const auto snapshot = c.entries();
             EXPECT_TRUE(snapshot.contains("stored"));
             EXPECT_FALSE(snapshot.contains("never"));
         }},
        {"two keys of one file stay independent",
         [](auto& c) {
             c.apply(updates({{"registered-A", compressed(9000, 4096)}, {"child-B-/x/f.txt", uncompressed(9000)}}));
         },
         1, 1,
         [](auto& c) {
             EXPECT_EQ(c.entry("registered-A"), compressed(9000, 4096));
             EXPECT_EQ(c.entry("child-B-/x/f.txt"), uncompressed(9000));
         }},
        {"setting the same version notifies nobody", [](auto& c) { c.setVersion(0); }, 0, 0, [](auto&) {}},
        {"setting another version notifies", [](auto& c) { c.setVersion(7); }, 7, 1, [](auto&) {}},
        {"single store bumps once", [](auto& c) { c.store("a", uncompressed(5), FileStatusCache::nextStamp()); }, 1, 1,
         [](auto& c) { EXPECT_EQ(c.entry("a"), uncompressed(5)); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new cache for each case, so versions count from 0.
        FileStatusCache cache;
        SignalCounter counter(cache);
        testCase.act(cache);
        EXPECT_EQ(cache.version(), testCase.version);
        EXPECT_EQ(counter.count, testCase.notifications);
        testCase.check(cache);
    }
}

TEST(FileStatusCacheTest, EntriesDifferingOnlyInUncompressedSizeAreNotEqual) {
    EXPECT_NE(compressed(5000, 100, 5000), compressed(5000, 100, 5001));
    EXPECT_EQ(compressed(5000, 100), compressed(5000, 100));
    // The clone number is part of the value, as is the message of an error: two entries of the
    // same kind can still differ.
    EXPECT_NE(loadedAs(FileCompressionStatus::sharedClone(1)), loadedAs(FileCompressionStatus::sharedClone(2)));
    EXPECT_NE(FileStatusEntry::error("a"), FileStatusEntry::error("b"));
    EXPECT_NE(FileStatusEntry::notFound(), FileStatusEntry::notInspected());
}

// Stamps: a result whose inspection began before the stored one's never
// replaces it; clear() and a stored notInspected supersede every
// inspection begun before them.
TEST(FileStatusCacheTest, StampsKeepTheLatestBegunInspection) {
    // What happens to the cache between the two writes of a case.
    enum class Between { nothing, clear, markNotInspected };
    struct Case {
        const char* name;
        int firstStamp;   // order in which the two inspections began
        int secondStamp;  // (equal numbers: the same stamp)
        Between between;
        Entry expected;
        int notifications;  // for the second write
    };
    const Entry first = uncompressed(9000);
    const Entry second = compressed(9000, 4096);
    const std::vector<Case> cases{
        {"newer replaces", 1, 2, Between::nothing, second, 1},
        {"older is dropped", 2, 1, Between::nothing, first, 0},
        {"equal stamp: later write wins", 1, 1, Between::nothing, second, 1},
        {"begun before clear is dropped", 1, 1, Between::clear, Entry::notInspected(), 0},
        {"begun before markNotInspected is dropped", 1, 1, Between::markNotInspected, Entry::notInspected(), 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Slot 0 is a filler that lets the cases index by 1 and 2. Braced initialisers are
        // evaluated from left to right, so stamp 1 is the older. Both are drawn before any clear()
        // or markNotInspected() below.
        const FileStatusCache::Stamp stamps[3] = {0, FileStatusCache::nextStamp(), FileStatusCache::nextStamp()};
        FileStatusCache cache;
        // In the "older is dropped" case this first write carries stamp 2 and the second stamp 1,
        // so the write that comes later began earlier.
        cache.apply({{"k", first, stamps[testCase.firstStamp]}});
        if (testCase.between == Between::clear) {
            cache.clear();
        } else if (testCase.between == Between::markNotInspected) {
            cache.markNotInspected("k");
        }
        // Connected after the steps above, so it counts signals of the second write alone.
        SignalCounter counter(cache);
        const auto before = cache.version();
        cache.apply({{"k", second, stamps[testCase.secondStamp]}});
        EXPECT_EQ(cache.entry("k"), testCase.expected);
        EXPECT_EQ(counter.count, testCase.notifications);
        // The version rises by one for each signal, so a dropped write must leave it unchanged
        // too.
        EXPECT_EQ(cache.version(), before + testCase.notifications);
    }
}

TEST(FileStatusCacheTest, ResultsBegunAfterClearLandAndAllStaleBatchNotifiesNobody) {
    FileStatusCache cache;
    const auto old = FileStatusCache::nextStamp();
    // The cache must remember when it was cleared: no key is left whose stamp could be compared
    // with `old`.
    cache.clear();
    const auto fresh = FileStatusCache::nextStamp();
    SignalCounter counter(cache);
    // Both results began before the clear, so the call changes nothing and must stay silent.
    cache.apply({{"a", uncompressed(1), old}, {"b", uncompressed(2), old}});
    EXPECT_EQ(counter.count, 0);
    EXPECT_EQ(cache.entryCount(), 0u);
    // Stamps are judged entry by entry. "a" is dropped, "b" lands, and the batch still sends one
    // signal.
    cache.apply({{"a", uncompressed(1), old}, {"b", uncompressed(2), fresh}});
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(cache.entry("a"), Entry::notInspected());
    EXPECT_EQ(cache.entry("b"), uncompressed(2));
    cache.store("b", uncompressed(3), old);
    EXPECT_EQ(counter.count, 1);
    // A dropped store leaves the stamp alone as well; taking over the older one would let other
    // old results in.
    EXPECT_EQ(cache.stamp("b"), fresh);
}

TEST(FileStatusCacheTest, SnapshotIsUnchangedByLaterWrites) {
    FileStatusCache cache;
    cache.apply(updates({{"a", uncompressed(1)}, {"b", uncompressed(2)}}));
    const StatusEntries first = cache.entries();
    // Writes while the snapshot lives go to the overlay.
    cache.apply(updates({{"a", compressed(1, 0)}, {"c", uncompressed(3)}}));
    // Taken while `first` is alive, so it has to read base and overlay together.
    const StatusEntries second = cache.entries();
    cache.store("b", FileStatusEntry::notFound(), FileStatusCache::nextStamp());
    // Clearing must detach the cache from both snapshots rather than empty what they share.
    cache.clear();
    cache.apply(updates({{"d", uncompressed(4)}}));

    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(first.entry("a"), uncompressed(1));
    EXPECT_EQ(first.entry("b"), uncompressed(2));
    EXPECT_FALSE(first.contains("c"));
    // "a" is in base and overlay but counts once: a, b and c make 3, not 2 + 2.
    EXPECT_EQ(second.size(), 3u);
    EXPECT_EQ(second.entry("a"), compressed(1, 0));
    EXPECT_EQ(second.entry("b"), uncompressed(2));
    EXPECT_EQ(second.entry("c"), uncompressed(3));
    EXPECT_EQ(cache.entries().size(), 1u);
    EXPECT_EQ(cache.entryCount(), 1u);
}

TEST(FileStatusCacheTest, OverlayIsFoldedOnceTheSnapshotsAreGone) {
    FileStatusCache cache;
    cache.apply(updates({{"a", uncompressed(1)}}));
    {
        const StatusEntries held = cache.entries();
        cache.apply(updates({{"a", uncompressed(10)}, {"b", uncompressed(2)}}));
        const StatusEntries withOverlay = cache.entries();
        cache.apply(updates({{"c", uncompressed(3)}}));
        // A snapshot covers the overlay as it was when taken, so that part must not grow under it
        // either.
        EXPECT_FALSE(withOverlay.contains("c"));
        EXPECT_EQ(cache.entryCount(), 3u);
    }
    // Both snapshots are gone here, which leaves the cache free to merge the overlay.
    const StatusEntries folded = cache.entries();
    std::vector<std::string> keys;
    folded.forEach([&](std::string_view key, const StampedStatusEntry&) { keys.emplace_back(key); });
    // Sorted because the visiting order is not part of the check. A key visited in both base and
    // overlay would appear twice.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
    // The overlay's value must win the merge; 1 would be the old base value.
    EXPECT_EQ(folded.entry("a"), uncompressed(10));
}

TEST(FileStatusCacheTest, KeysAreBytes) {
    FileStatusCache cache;
    // Two names that differ only in bytes that are not UTF-8.
    const std::string latin1 = "child-X-/d/caf\xE9";
    const std::string other = "child-X-/d/caf\xE8";
    cache.apply(updates({{latin1, uncompressed(1)}, {other, uncompressed(2)}}));
    EXPECT_EQ(cache.entryCount(), 2u);
    EXPECT_EQ(cache.entry(latin1), uncompressed(1));
    EXPECT_EQ(cache.entry(other), uncompressed(2));
}

}  // namespace
}  // namespace tolvane::scanning
