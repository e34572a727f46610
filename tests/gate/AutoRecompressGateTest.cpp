/*
 * Runs the whole gate in front of an automatic recompression and checks what a caller would see:
 * exit status, the text on both streams, the number of self-checks and the log. The fixture's
 * evaluate builds a gate around a scripted transport, swaps in its own streams and clock, and
 * returns a Run. Test and gate share state through the settings file and key in a scratch
 * directory, so a pass recorded before evaluate spares the self-check. No status means that the
 * run may go on; 2 is a matching stop, 3 a failed self-check and 4 an unfinished one.
 */
#include "gate/AutoRecompressGate.h"
#include "gate/ElapsedTime.h"
#include "gate/MakerSite.h"

#include "GateTestSupport.h"
#include "support/LoggedMessages.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace tolvane::gate {
namespace {

using namespace std::chrono_literals;
using support::ContinuousClock;
using support::LogCategory;
using testing::UnreachableEngine;
using testsupport::loggedMessages;
using testsupport::ScratchDirectory;

// Ignores the request and the stop token and calls the given function for each answer. A function
// that throws plays a failed transfer.
class ScriptedTransport final : public StatusTransport {
public:
    explicit ScriptedTransport(std::function<StatusResponse()> answer) : m_answer(std::move(answer)) {}
    StatusResponse data(const StatusRequest&, std::stop_token) override { return m_answer(); }

private:
    std::function<StatusResponse()> m_answer;
};

// The lambda keeps its own copy of the body, since the transport outlives the argument. The
// response names the maker's endpoint with status 200, so the outcome depends on the body.
std::shared_ptr<StatusTransport> serving(const std::string& body) {
    return std::make_shared<ScriptedTransport>([body] {
        return StatusResponse{toBytes(body), statusListEndpoint(), 200};
    });
}

// The return type has to be spelled out: a body that only throws would be deduced as void and
// would not fit the transport's function type.
std::shared_ptr<StatusTransport> unreachable() {
    return std::make_shared<ScriptedTransport>(
        []() -> StatusResponse { throw StatusTransportError("Could not resolve host: brisma.example"); });
}

class AutoRecompressGateTest : public ::testing::Test {
protected:
    // The log is shared by the tests of one process, so entries from an earlier test would
    // otherwise show up in cliLines.
    void SetUp() override { support::clearLogEntries(); }

    struct Run {
        std::optional<int> status;
        std::string out;
        std::string err;
        int selfChecksMade = 0;
    };

    // One evaluation with the process's streams replaced.
    Run evaluate(std::shared_ptr<StatusTransport> transport, std::optional<std::string> bundled = std::nullopt,
                 SelfCheck::CapacityProbe capacity = {}, std::chrono::nanoseconds timeLimit = 30s) {
        // The buffer and its size are valid once the stream is flushed or closed, so they are read
        // after fclose below.
        char* outBuffer = nullptr;
        std::size_t outSize = 0;
        std::FILE* out = ::open_memstream(&outBuffer, &outSize);
        const std::filesystem::path errPath = m_directory.path() / "stderr.txt";
        // Opened for reading too, because the text is read back through the same descriptor.
        // Truncating matters when one test evaluates several times: the file's name stays the
        // same.
        int err = ::open(errPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_oneFileForBothStreams) {
            // Like "2>&1": both streams write to one file, sharing its offset.
            std::fclose(out);
            // Closing a memory stream leaves its buffer to the caller. The null pointer set next
            // tells the code after the run that there is no separate output text.
            std::free(outBuffer);
            outBuffer = nullptr;
            // The duplicate lets fclose close its own descriptor while err stays open for reading
            // back.
            out = ::fdopen(::dup(err), "w");
        }

        Run run;
        // The clock starts at zero in each evaluation and moves only when read. Two readings in a
        // row are therefore 1.234 s apart, which is why the tests can expect a fixed duration in
        // the text.
        ContinuousClock::time_point clock{};
        if (!capacity) {
            capacity = [](const std::filesystem::path&) { return std::optional<std::int64_t>(); };
        }
        const AutoRecompressGate gate{
            StatusListFetcher(std::move(transport), m_directory.path() / "data" / "status-fetched.json", defaults()),
            bundled ? std::optional<Bytes>(toBytes(*bundled)) : std::nullopt,
            SelfCheckRecordStore(defaults()),
            m_key,
            VersionNumber::fromOsVersion(6, 1, 0),
            [&] {
                // Counts how often the gate asks for a self-check. A count of 0 shows that it
                // decided without one.
                ++run.selfChecksMade;
                return SelfCheck(m_workDirectory, std::make_shared<UnreachableEngine>(), capacity);
            },
            timeLimit,
            5s,
            LineWriter(out, err),
            [&clock] {
                // Each reading is 1.234 s after the previous one.
                clock += 1234ms;
                return clock;
            },
        };
        run.status = gate.evaluate();
        // Closing flushes what stdio still holds, into the memory buffer or the shared file, so it
        // has to come before either is read.
        std::fclose(out);
        if (outBuffer != nullptr) {
            run.out.assign(outBuffer, outSize);
        }
        std::free(outBuffer);
        char buffer[4096];
        ssize_t n = 0;
        ::lseek(err, 0, SEEK_SET);
        // The writes left the offset at the end, hence the rewind first. Longer text arrives in
        // pieces of up to 4096 bytes; the end of the file (0) and an error (-1) both finish the
        // loop.
        while ((n = ::read(err, buffer, sizeof buffer)) > 0) {
            run.err.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(err);
        return run;
    }

    // Each call opens the same settings file, so what a test writes here is what the gate reads.
    UserDefaults defaults() const { return UserDefaults::atPath(m_directory.path() / "settings.ini"); }
    // The pass is stored under the current m_key. After a change to the key it has to be recorded
    // again.
    void recordPass() const { SelfCheckRecordStore(defaults()).record({SelfCheckOutcome::Passed{}}, m_key); }
    std::vector<std::string> cliLines() const { return loggedMessages(LogCategory::cli); }

    ScratchDirectory m_directory;
    bool m_oneFileForBothStreams = false;  // then everything lands in `err`
    SelfCheckKey m_key{"test-os", "1.0", "7"};
    // Built from m_directory, which must therefore be declared earlier. It lies below "data", so a
    // plain file of that name keeps it from being made.
    std::filesystem::path m_workDirectory = m_directory.path() / "data" / "SelfCheck";
};

TEST_F(AutoRecompressGateTest, PassOnRecordAndNoStopLetsTheRunGoOn) {
    recordPass();
    const Run run = evaluate(serving(R"({"schema": 1, "serial": 3})"));
    EXPECT_EQ(run.status, std::nullopt);
    EXPECT_EQ(run.out, "[Brisma] 停止情報を確認しました（版 3）\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.selfChecksMade, 0);
    EXPECT_TRUE(cliLines().empty());
}

// The transport would throw if asked, and the missing failure line shows that it was not. A stop
// without version ranges matches every system and outranks the recorded pass. Its line ends in a
// space because the space before the URL is written even when message and URL are empty.
TEST_F(AutoRecompressGateTest, DisabledFetchDecidesWithTheCopiesAtHand) {
    recordPass();
    defaults().setValue(StatusListFetcher::enabledDefaultsKey, false);
    const Run run = evaluate(unreachable(), R"({"schema": 1, "serial": 1, "stops": [{"id": "all"}]})");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "[Brisma] 設定により、停止情報を確認していません\n");
    EXPECT_EQ(run.err, "[Brisma] 停止情報に該当したため、何も圧縮しませんでした。 \n");
}

// Version 6.1.0 is outside "<6" but inside ">=6.1", so the second entry decides, with its Japanese
// message. No pass is on record, so a count of 0 shows that the stop is tested before a self-check
// is started.
TEST_F(AutoRecompressGateTest, MatchingStopEndsTheRunWithoutASelfCheck) {
    const Run run = evaluate(serving(R"({"schema": 1, "serial": 9, "stops": [
        {"id": "other", "osVersions": "<6"},
        {"id": "kernel-6", "osVersions": ">=6.1", "message": {"en": "Broken on 6.1.", "ja": "6.1 では不具合があります。"},
         "url": "https://brisma.example/stop/kernel-6"}]})"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.selfChecksMade, 0);
    EXPECT_EQ(run.out, "[Brisma] 停止情報を確認しました（版 9）\n");
    EXPECT_EQ(run.err,
              "[Brisma] 停止情報に該当したため、何も圧縮しませんでした。6.1 では不具合があります。 "
              "https://brisma.example/stop/kernel-6\n");
    EXPECT_EQ(cliLines(), std::vector<std::string>{"auto-recompress blocked by gate: exit 2"});
}

// Output goes through a buffered stream and errors straight to the descriptor. The first line
// comes first only if it is flushed before the second is written.
TEST_F(AutoRecompressGateTest, BothStreamsInOneFileKeepTheOrderOfTheLines) {
    m_oneFileForBothStreams = true;
    const Run run = evaluate(serving(R"({"schema": 1, "serial": 4, "stops": [{"id": "all"}]})"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "[Brisma] 停止情報を確認しました（版 4）\n"
              "[Brisma] 停止情報に該当したため、何も圧縮しませんでした。 \n");
}

// A failed fetch does not end the run: the bundled copy is used instead. Its "latest" entry has no
// URL, so the announcement gives the maker's page.
TEST_F(AutoRecompressGateTest, FailedFetchAndNewerVersionFromTheShippedCopy) {
    recordPass();
    const Run run = evaluate(unreachable(), R"({"schema": 1, "serial": 1, "latest": {"version": "1.2"}})");
    EXPECT_EQ(run.status, std::nullopt);
    EXPECT_EQ(run.err, "[Brisma] 停止情報を取得できなかったため、手元の版で判定します\n");
    EXPECT_EQ(run.out, "[Brisma] 新しいバージョン 1.2 があります: https://brisma.example/brisma/\n");
}

TEST_F(AutoRecompressGateTest, NewerVersionAnnouncement) {
    recordPass();
    // Trailing zeros do not count, so 1.0.0 is no newer than 1.0. A "file:" URL is replaced by the
    // maker's page. The version "dev" ranks below 0.0.1 but not below 0.0.
    const struct {
        std::string appVersion;
        std::string latest;
        std::string announcement;
    } cases[] = {
        {"1.0", R"({"version": "1.0.0"})", ""},
        {"1.0", R"({"version": "0.9"})", ""},
        {"1.0", R"({"version": "1.0.1", "url": "https://brisma.example/get"})",
         "[Brisma] 新しいバージョン 1.0.1 があります: https://brisma.example/get\n"},
        {"1.0", R"({"version": "1.1", "url": "file:///tmp/x"})",
         "[Brisma] 新しいバージョン 1.1 があります: https://brisma.example/brisma/\n"},
        {"dev", R"({"version": "0.0.1"})",
         "[Brisma] 新しいバージョン 0.0.1 があります: https://brisma.example/brisma/\n"},
        {"dev", R"({"version": "0.0"})", ""},
    };
    for (const auto& c : cases) {
        m_key.appVersion = c.appVersion;
        // The key has just changed, so the earlier pass may no longer apply. Without a new one a
        // self-check would run and add lines to the output.
        recordPass();
        const Run run = evaluate(serving(R"({"schema": 1, "serial": 2, "latest": )" + c.latest + "}"));
        EXPECT_EQ(run.out, "[Brisma] 停止情報を確認しました（版 2）\n" + c.announcement) << c.latest;
    }
}

// With 1024 bytes free the self-check cannot be carried out. That is no verdict on compression, so
// the status is 4 rather than 3 and no pass is stored.
TEST_F(AutoRecompressGateTest, IncompleteSelfCheckEndsWithStatus4) {
    const Run run = evaluate(serving(R"({"schema": 1, "serial": 3})"), std::nullopt,
                             [](const std::filesystem::path&) { return std::optional<std::int64_t>(1024); });
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.selfChecksMade, 1);
    EXPECT_EQ(run.out,
              "[Brisma] 停止情報を確認しました（版 3）\n"
              "[Brisma] 圧縮の動作確認を始めます（最大 30 秒）\n"
              "[Brisma] 動作確認の結果: 合格せず（1秒 234ミリ秒）\n");
    EXPECT_EQ(run.err,
              "[Brisma] 圧縮の動作確認を完了できなかったため（時間切れ、または空き容量不足）、何も圧縮しませんでした。"
              "次回の実行で再試行します。\n");
    EXPECT_FALSE(SelfCheckRecordStore(defaults()).hasPassed(m_key));
    EXPECT_EQ(cliLines(), std::vector<std::string>{"auto-recompress blocked by gate: exit 4"});
}

// 2500 ms is cut down to 2, not rounded up to 3.
TEST_F(AutoRecompressGateTest, TimeLimitIsAnnouncedInWholeSeconds) {
    const Run run = evaluate(serving(R"({"schema": 1, "serial": 3})"), std::nullopt, {}, 2500ms);
    EXPECT_NE(run.out.find("[Brisma] 圧縮の動作確認を始めます（最大 2 秒）\n"), std::string::npos) << run.out;
}

TEST_F(AutoRecompressGateTest, FailedSelfCheckEndsWithStatus3) {
    // The data directory cannot be made: a file stands in its place.
    std::ofstream(m_directory.path() / "data") << "not a directory";
    // Even with a time limit of 0 the status is 3 and not 4, because making the work directory
    // fails before the time runs out. No sample was reached, hence "sample=-".
    const Run run = evaluate(unreachable(), R"({"schema": 1, "serial": 1})", {}, 0s);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out,
              "[Brisma] 圧縮の動作確認を始めます（最大 0 秒）\n"
              "[Brisma] 動作確認の結果: 合格せず（1秒 234ミリ秒）\n");
    EXPECT_EQ(
        run.err,
        "[Brisma] 停止情報を取得できなかったため、手元の版で判定します\n"
        "[Brisma] この Mac で圧縮の動作確認に失敗したため、何も圧縮しませんでした。"
        "アプリを開いて、もう一度確認してください。(sample=- step=prepare create work directory: Not a directory)\n");
    EXPECT_EQ(cliLines(), std::vector<std::string>{"auto-recompress blocked by gate: exit 3"});
}

// Fractions of a millisecond are cut off, so 999999 microseconds give 999. A zero part is left out
// unless the whole duration is zero, and seconds are not turned into minutes.
TEST(ElapsedTimeTest, SecondsAndMilliseconds) {
    const struct {
        std::chrono::nanoseconds elapsed;
        std::string_view text;
    } cases[] = {
        {1234ms, "1秒 234ミリ秒"},
        {1s, "1秒"},
        {234ms, "234ミリ秒"},
        {0ns, "0秒"},
        {30s, "30秒"},
        {999999us, "999ミリ秒"},
        {61s + 5ms, "61秒 5ミリ秒"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatElapsed(c.elapsed), c.text);
    }
}

}  // namespace
}  // namespace tolvane::gate
