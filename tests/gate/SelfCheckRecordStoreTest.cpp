/*
 * Tests how passed self-checks are remembered in the settings: how a key becomes one text, and how
 * the store keeps a bounded list of such texts. Each test has its own INI file in a scratch
 * directory. The store writes through one settings object while the fixture reads the list back
 * through a fresh one on the same path, so the tests see what was stored as well as what the store
 * answers.
 */
#include "gate/SelfCheckRecordStore.h"

#include "GateTestSupport.h"
#include "support/ScratchDirectory.h"

#include <QSettings>
#include <gtest/gtest.h>

namespace tolvane::gate {
namespace {

using testsupport::ScratchDirectory;

const SelfCheckOutcome passed{SelfCheckOutcome::Passed{}};

class SelfCheckRecordStoreTest : public ::testing::Test {
protected:
    UserDefaults defaults() const { return UserDefaults::atPath(m_directory.path() / "settings.ini"); }
    QStringList storedList() const { return defaults().value(SelfCheckRecordStore::defaultsKey).toStringList(); }

    ScratchDirectory m_directory;
};

TEST_F(SelfCheckRecordStoreTest, StorageFormEscapesBackslashThenBar) {
    EXPECT_EQ((SelfCheckKey{"24A335", "1.2", "7"}).storageValue(), "24A335|1.2|7");
    EXPECT_EQ((SelfCheckKey{"24A335", "1.2", "a|b"}).storageValue(), "24A335|1.2|a\\|b");
    // The backslash becomes two and the bar becomes backslash and bar; the last two bars are the
    // separators around the empty fields.
    EXPECT_EQ((SelfCheckKey{"a\\|", "", ""}).storageValue(), "a\\\\\\|||");
    EXPECT_EQ((SelfCheckKey{"", "", ""}).storageValue(), "||");
    // Unescaped, both keys would read a|b|c|d and a pass for one would count for the other.
    EXPECT_NE((SelfCheckKey{"a|b", "c", "d"}).storageValue(), (SelfCheckKey{"a", "b|c", "d"}).storageValue());
}

TEST_F(SelfCheckRecordStoreTest, CurrentKeyCarriesTheKernelAndTheGivenBuild) {
    const SelfCheckKey key = SelfCheckKey::current("1.0.0", "42");
    EXPECT_EQ(key.appVersion, "1.0.0");
    EXPECT_EQ(key.appBuild, "42");
    // Both sides would be empty if the system version could not be read; the next check rules that
    // out.
    EXPECT_EQ(key.osBuild, SelfCheckKey::osBuildVersion().value_or(""));
    EXPECT_FALSE(key.osBuild.empty());
}

TEST_F(SelfCheckRecordStoreTest, PassIsRecordedOnceAndMovesToTheEnd) {
    const SelfCheckRecordStore store(defaults());
    const SelfCheckKey first{"6.1.0 #1 SMP", "1.0", "1"};
    const SelfCheckKey second{"6.1.0 #1 SMP", "1.0", "2"};
    EXPECT_FALSE(store.hasPassed(first));
    store.record(passed, first);
    EXPECT_TRUE(store.hasPassed(first));  // a list of one reads back from INI as a plain text
    store.record(passed, second);
    // Recording a known key moves it instead of adding a duplicate: the list goes from 1, to 1 and
    // 2, to 2 and 1.
    store.record(passed, first);
    EXPECT_EQ(storedList(), (QStringList{"6.1.0 #1 SMP|1.0|2", "6.1.0 #1 SMP|1.0|1"}));
}

TEST_F(SelfCheckRecordStoreTest, KeepsTheLastTwenty) {
    const SelfCheckRecordStore store(defaults());
    const auto key = [](int i) { return SelfCheckKey{"os", "1.0", std::to_string(i)}; };
    // One more than the limit of 20, so exactly the oldest entry, key 1, has to drop out.
    for (int i = 1; i <= 21; ++i) {
        store.record(passed, key(i));
    }
    EXPECT_EQ(storedList().size(), 20);
    EXPECT_FALSE(store.hasPassed(key(1)));
    EXPECT_TRUE(store.hasPassed(key(2)));
    EXPECT_TRUE(store.hasPassed(key(21)));
}

TEST_F(SelfCheckRecordStoreTest, OnlyPassedOutcomesAreRecorded) {
    const SelfCheckRecordStore store(defaults());
    const SelfCheckKey key{"os", "1.0", "1"};
    store.record(passed, key);
    const QStringList before = storedList();
    for (const SelfCheckOutcome& outcome : {
             SelfCheckOutcome{SelfCheckOutcome::Failed{{SelfCheckSample::streaming, SelfCheckStep::compress, "x"}}},
             SelfCheckOutcome{SelfCheckOutcome::TimedOut{}},
             SelfCheckOutcome{SelfCheckOutcome::Cancelled{}},
             SelfCheckOutcome{SelfCheckOutcome::InsufficientSpace{67108864, 1}},
         }) {
        // Tried with a key that has passed and with a new one: a later failure must neither take
        // back the old pass nor add an entry.
        store.record(outcome, key);
        store.record(outcome, SelfCheckKey{"os", "2.0", "1"});
    }
    EXPECT_EQ(storedList(), before);
    EXPECT_TRUE(store.hasPassed(key));
}

TEST_F(SelfCheckRecordStoreTest, AwkwardFieldsRoundTrip) {
    const SelfCheckRecordStore store(defaults());
    const SelfCheckKey awkward{"6.1.0, \"quoted\" \\ end", "1.2", "a|b"};
    // Differs from the key above only in where the bar falls between the last two fields. The
    // first field adds a comma, quotes and a backslash, which the INI format has to carry
    // unchanged.
    const SelfCheckKey similar{"6.1.0, \"quoted\" \\ end", "1.2|a", "b"};
    store.record(passed, awkward);
    EXPECT_TRUE(store.hasPassed(awkward));
    EXPECT_FALSE(store.hasPassed(similar));
    store.record(passed, similar);
    EXPECT_TRUE(store.hasPassed(awkward));
    EXPECT_TRUE(store.hasPassed(similar));
    // Matching is on the exact text: 1.2 and 1.2.0 are different versions here.
    EXPECT_FALSE(store.hasPassed(SelfCheckKey{awkward.osBuild, "1.2.0", "a|b"}));
}

TEST_F(SelfCheckRecordStoreTest, ValueOfTheWrongTypeCountsAsEmptyAndIsReplaced) {
    const SelfCheckRecordStore store(defaults());
    // The 17 must vanish when a pass is recorded, not stay as a first entry; the list read below
    // holds the new key alone.
    defaults().setValue(SelfCheckRecordStore::defaultsKey, 17);
    const SelfCheckKey key{"os", "", ""};
    EXPECT_FALSE(store.hasPassed(key));
    store.record(passed, key);
    EXPECT_EQ(storedList(), QStringList{"os||"});
}

}  // namespace
}  // namespace tolvane::gate
