/*
 * Checks how the status document is parsed and how its content is used afterwards. Bytes go
 * through StatusList::parse, which either rejects the whole document with one log line or returns
 * a list together with the indices of the stops it left out. On a parsed list the tests then look
 * for the stop that matches a pair of versions, pick a message for a language and choose between
 * the shipped and the stored copy. Errors have different weight: a bad schema, serial or stops
 * value costs the document, a bad version range costs one stop, and a bad optional field costs
 * just that field.
 */
#include "gate/StatusList.h"

#include "GateTestSupport.h"
#include "support/LoggedMessages.h"

#include <gtest/gtest.h>

namespace tolvane::gate {
namespace {

using support::LogCategory;
using testsupport::loggedMessages;

class StatusListTest : public ::testing::Test {
protected:
    // Many tests compare the whole log, so entries from an earlier test must be gone.
    void SetUp() override { support::clearLogEntries(); }

    static std::optional<StatusList::Parsed> parse(std::string_view json) { return StatusList::parse(toBytes(json)); }
    static std::vector<std::string> logged() { return loggedMessages(LogCategory::status); }
};

TEST_F(StatusListTest, MinimalDocument) {
    const auto parsed = parse(R"({"schema": 1, "serial": 7})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->list.serial, 7);
    EXPECT_EQ(parsed->list.schema, 1);
    // Absent stops and latest are fine and leave no log entry. This differs from "stops": null,
    // which is rejected in the next test.
    EXPECT_TRUE(parsed->list.stops.empty());
    EXPECT_FALSE(parsed->list.latest);
    EXPECT_TRUE(parsed->skippedStopIndices.empty());
    EXPECT_TRUE(logged().empty());
}

TEST_F(StatusListTest, RejectsDocumentsWithOneLogLine) {
    // Types are strict: the text "1" and the value true do not count as the number 1. Schema is
    // checked before serial, so a document without a schema reports that. 9223372036854775808 is
    // one more than a signed 64-bit integer can hold and is treated like a missing serial, not
    // wrapped or clamped.
    const struct {
        std::string_view json;
        std::string_view log;
    } cases[] = {
        {R"({"schema": 2, "serial": 1})", "status.json: unsupported schema"},
        {R"({"schema": "1", "serial": 1})", "status.json: unsupported schema"},
        {R"({"serial": 1})", "status.json: unsupported schema"},
        {R"({"schema": true, "serial": 1})", "status.json: unsupported schema"},
        {R"({"schema": 1, "serial": true})", "status.json: missing serial"},
        {R"({"schema": 1, "serial": 3.5})", "status.json: missing serial"},
        {R"({"schema": 1, "serial": "3"})", "status.json: missing serial"},
        {R"({"schema": 1, "serial": 1e30})", "status.json: missing serial"},
        {R"({"schema": 1, "serial": 9223372036854775808})", "status.json: missing serial"},
        {R"({"schema": 1})", "status.json: missing serial"},
        {R"({"schema": 1, "serial": 1, "stops": null})", "status.json: stops is not an array"},
        {R"({"schema": 1, "serial": 1, "stops": {}})", "status.json: stops is not an array"},
        {R"([1, 2])", "status.json: root is not an object"},
    };
    for (const auto& c : cases) {
        support::clearLogEntries();
        EXPECT_FALSE(parse(c.json)) << c.json;
        EXPECT_EQ(logged(), std::vector<std::string>{std::string(c.log)}) << c.json;
    }
    // A bare 42 or null is reported as invalid JSON, while the array above gets "root is not an
    // object". Only the start of the message is compared, because the rest is the parser's own
    // description.
    for (const std::string_view invalid : {"", "{", "42", "\"text\"", "null", "{\"schema\": 1,}", "\xff"}) {
        support::clearLogEntries();
        EXPECT_FALSE(parse(invalid)) << invalid;
        const std::vector<std::string> lines = logged();
        ASSERT_EQ(lines.size(), 1u) << invalid;
        EXPECT_TRUE(lines[0].starts_with("status.json: invalid JSON: ")) << lines[0];
    }
}

TEST_F(StatusListTest, IntegerRuleAcceptsIntegralNumbers) {
    // A number written with a fraction or an exponent is accepted when its value is whole, so 1.0
    // passes as schema 1 and 2e3 as serial 2000. Negative serials are allowed.
    const auto whole = parse(R"({"schema": 1.0, "serial": -4})");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->list.serial, -4);
    // The largest 64-bit value must arrive unchanged. Read as a double it would be rounded to
    // 9223372036854775808, which is out of range.
    EXPECT_EQ(parse(R"({"schema": 1, "serial": 9223372036854775807})")->list.serial, 9223372036854775807);
    EXPECT_EQ(parse(R"({"schema": 1, "serial": 2e3})")->list.serial, 2000);
}

TEST_F(StatusListTest, SkipsInvalidStopsAndKeepsTheRest) {
    // Index 1 is not an object, index 2 has a range without an operator, and indices 3 and 4 have
    // ranges that are not text. A null range is invalid, unlike an absent one. Dropping such a
    // stop matters, because treating the range as absent would make the stop match any version.
    const auto parsed = parse(R"({"schema": 1, "serial": 3, "stops": [
        {"id": "a", "appVersions": ">=1.0, <2", "message": {"en": "A"}},
        5,
        {"id": "b", "appVersions": "1.0"},
        {"id": "c", "appVersions": null},
        {"id": "d", "osVersions": 15},
        {"id": "e", "osVersions": "<6", "url": "https://brisma.example/stop"}
    ]})");
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->list.stops.size(), 2u);
    EXPECT_EQ(parsed->list.stops[0].id, "a");
    EXPECT_EQ(parsed->list.stops[1].id, "e");
    EXPECT_EQ(parsed->list.stops[1].url, "https://brisma.example/stop");
    // Indices count from zero in the original array, so they still point at the right entry
    // although the kept stops have moved together.
    EXPECT_EQ(parsed->skippedStopIndices, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "status.json: skipped invalid stop at index 1",
                            "status.json: skipped invalid stop at index 2",
                            "status.json: skipped invalid stop at index 3",
                            "status.json: skipped invalid stop at index 4",
                        }));
}

TEST_F(StatusListTest, LenientFieldsOfAStop) {
    const auto parsed = parse(R"({"schema": 1, "serial": 3, "stops": [
        {"id": "only"},
        {"id": 7, "message": "not a map"},
        {"message": {"en": "E", "ja": 3, "fr": ""}, "url": 12},
        {"url": "http://brisma.example/stop"},
        {"url": "file:///etc/passwd"},
        {"url": "not a url"},
        {"url": "HTTPS://brisma.example/x"}
    ]})");
    ASSERT_TRUE(parsed);
    const std::vector<StopEntry>& stops = parsed->list.stops;
    ASSERT_EQ(stops.size(), 7u);
    EXPECT_EQ(stops[0], (StopEntry{"only", std::nullopt, std::nullopt, {}, std::nullopt}));
    // Without ranges a stop matches any pair of versions, even an empty one.
    EXPECT_TRUE(stops[0].matches(VersionNumber({99}), VersionNumber()));
    // A wrong type in id or message empties the field but keeps the stop, so a stop still takes
    // effect when only its text is broken.
    EXPECT_EQ(stops[1].id, "");
    EXPECT_TRUE(stops[1].message.empty());
    EXPECT_FALSE(stops[1].localizedMessage("en"));
    // The number under "ja" is dropped, while the empty text under "fr" is kept in the map. Empty
    // texts are passed over later, when a message is chosen.
    EXPECT_EQ(stops[2].message, (std::map<std::string, std::string>{{"en", "E"}, {"fr", ""}}));
    EXPECT_FALSE(stops[2].url);
    // Only https links are kept: nothing downloaded can open a file or another scheme.
    EXPECT_FALSE(stops[3].url);
    EXPECT_FALSE(stops[4].url);
    EXPECT_FALSE(stops[5].url);
    // The scheme is compared without regard to case, but the link is kept as it was written.
    EXPECT_EQ(stops[6].url, "HTTPS://brisma.example/x");
    EXPECT_TRUE(logged().empty());
}

TEST_F(StatusListTest, Latest) {
    // A latest that is not an object is ignored silently; an object without a readable version is
    // ignored with a log line. With a good version, a link that is not https is dropped and the
    // version stays. None of these cases rejects the document.
    const struct {
        std::string_view latest;
        std::optional<StatusList::Latest> expected;
        bool logged;
    } cases[] = {
        {R"(null)", std::nullopt, false},
        {R"(3)", std::nullopt, false},
        {R"({})", std::nullopt, true},
        {R"({"version": 2})", std::nullopt, true},
        {R"({"version": "2.x"})", std::nullopt, true},
        {R"({"version": "2.1"})", StatusList::Latest{VersionNumber({2, 1}), std::nullopt}, false},
        {R"({"version": "2.1", "url": "https://brisma.example/dl"})",
         StatusList::Latest{VersionNumber({2, 1}), "https://brisma.example/dl"}, false},
        {R"({"version": "2.1", "url": "ftp://brisma.example/dl"})",
         StatusList::Latest{VersionNumber({2, 1}), std::nullopt}, false},
    };
    for (const auto& c : cases) {
        support::clearLogEntries();
        const auto parsed = parse(R"({"schema": 1, "serial": 1, "latest": )" + std::string(c.latest) + "}");
        ASSERT_TRUE(parsed) << c.latest;
        EXPECT_EQ(parsed->list.latest, c.expected) << c.latest;
        EXPECT_EQ(logged(), c.logged ? std::vector<std::string>{"status.json: ignored latest with invalid version"}
                                     : std::vector<std::string>{})
            << c.latest;
    }
}

TEST_F(StatusListTest, SelectPrefersTheStoredCopyUnlessItIsOlder) {
    const auto document = [](int serial) {
        return std::optional<Bytes>(toBytes(R"({"schema": 1, "serial": )" + std::to_string(serial) + "}"));
    };
    // Gives -1 when nothing was selected, which none of the documents here uses as its serial.
    const auto serialOf = [](const std::optional<StatusList>& list) { return list ? list->serial : -1; };
    // Valid JSON without a serial, so parsing fails. Such a copy must count as absent and not hide
    // the other one.
    const std::optional<Bytes> rejected = toBytes(R"({"schema": 1})");
    // Arguments are the shipped copy, then the stored one. With equal serials this line cannot
    // tell which copy won; the check at the end of the test does that through the stop ids.
    EXPECT_EQ(serialOf(StatusList::select(document(5), document(5))), 5);
    EXPECT_EQ(serialOf(StatusList::select(document(6), document(5))), 6);
    EXPECT_EQ(serialOf(StatusList::select(document(6), document(7))), 7);
    EXPECT_EQ(serialOf(StatusList::select(document(6), rejected)), 6);
    EXPECT_EQ(serialOf(StatusList::select(rejected, document(2))), 2);
    EXPECT_EQ(serialOf(StatusList::select(std::nullopt, document(2))), 2);
    EXPECT_FALSE(StatusList::select(std::nullopt, std::nullopt));
    EXPECT_FALSE(StatusList::select(rejected, rejected));

    // Equal serials: the stored copy's content wins.
    const auto shipped = toBytes(R"({"schema": 1, "serial": 5, "stops": [{"id": "shipped"}]})");
    const auto stored = toBytes(R"({"schema": 1, "serial": 5, "stops": [{"id": "stored"}]})");
    EXPECT_EQ(StatusList::select(shipped, stored)->stops.at(0).id, "stored");
}

TEST_F(StatusListTest, FirstMatchingStopInDocumentOrder) {
    const auto parsed = parse(R"({"schema": 1, "serial": 1, "stops": [
        {"id": "old-app", "appVersions": "<1.0"},
        {"id": "kernel-6", "osVersions": ">=6, <7"},
        {"id": "everything"}
    ]})");
    ASSERT_TRUE(parsed);
    const StatusList& list = parsed->list;
    // All three stops match app 0.9 on 6.1.0, so the result depends on order alone. App 1.0 is
    // outside "<1.0" and falls through to the second stop, and with 5.10.0, which is below 6, to
    // the last.
    EXPECT_EQ(list.matchingStop(VersionNumber({0, 9}), VersionNumber({6, 1, 0}))->id, "old-app");
    EXPECT_EQ(list.matchingStop(VersionNumber({1, 0}), VersionNumber({6, 1, 0}))->id, "kernel-6");
    EXPECT_EQ(list.matchingStop(VersionNumber({1, 0}), VersionNumber({5, 10, 0}))->id, "everything");
    EXPECT_FALSE(StatusList{}.matchingStop(VersionNumber({1}), VersionNumber({6})));
}

TEST_F(StatusListTest, LocalizedMessage) {
    const std::map<std::string, std::string> jaEn{{"ja", "A"}, {"en", "B"}};
    // The part of the language before "-" or "_" is looked up, so "ja_JP" finds "ja"; leading
    // separators are skipped, as "--_ja" shows. An empty text counts as missing, and another
    // non-empty text is used instead. For "it" that is D, because std::map keeps "de" before "fr".
    // There is no message only when no text is left.
    const struct {
        std::map<std::string, std::string> message;
        std::string_view language;
        std::optional<std::string> expected;
    } cases[] = {
        {jaEn, "fr-CA", "B"},
        {jaEn, "ja_JP", "A"},
        {jaEn, "EN", "B"},
        {jaEn, "ja", "A"},
        {jaEn, "--_ja", "A"},
        {{{"en", ""}, {"ja", "A"}}, "en", "A"},
        {{{"fr", "C"}, {"de", "D"}}, "it", "D"},
        {{{"ja", ""}}, "ja", std::nullopt},
        {{{"EN", "X"}}, "en", "X"},
        {{{"EN", "X"}, {"de", "D"}}, "en", "X"},  // "E" sorts before "d"
        {{{"", "empty key"}, {"en", "E"}}, "", "empty key"},
        {{{"", "empty key"}, {"en", "E"}}, "-_", "empty key"},
        {{{"ja", "J"}}, "", "J"},
        {{}, "en", std::nullopt},
    };
    for (const auto& c : cases) {
        const StopEntry entry{"x", std::nullopt, std::nullopt, c.message, std::nullopt};
        EXPECT_EQ(entry.localizedMessage(c.language), c.expected) << c.language;
    }
}

TEST_F(StatusListTest, ShippedCopyIsAValidDocument) {
    const std::optional<Bytes> shipped = StatusList::bundledData();
    ASSERT_TRUE(shipped);
    const auto parsed = StatusList::parse(*shipped);
    ASSERT_TRUE(parsed);
    // A skipped stop would merely be logged at run time and have no effect, so a mistake in the
    // shipped document is caught here.
    EXPECT_TRUE(parsed->skippedStopIndices.empty());
}

}  // namespace
}  // namespace tolvane::gate
