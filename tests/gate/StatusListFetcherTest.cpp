/*
 * Checks how the status document is fetched and stored, with a fake transport in place of the
 * network. A test gives the fixture a handler, which is wrapped in a FakeTransport and passed to a
 * StatusListFetcher; fetchAndStore then runs it against a time limit, judges the answer and writes
 * the file. Outcomes are read from the returned StatusFetchResult, the bytes on disk and the
 * logged messages. Fetchers built within one test meet through the file below the scratch
 * directory, so a later one sees what an earlier one stored. The log is not owned by the fixture
 * and is cleared before each test.
 */
#include "gate/MakerSite.h"
#include "gate/StatusList.h"
#include "gate/StatusListFetcher.h"

#include "GateTestSupport.h"
#include "support/LoggedMessages.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace tolvane::gate {
namespace {

using namespace std::chrono_literals;
using support::LogCategory;
using testing::paddedStatusDocument;
using testsupport::loggedMessages;
using testsupport::ScratchDirectory;
using F = StatusFetchFailure;

class FakeTransport final : public StatusTransport {
public:
    using Handler = std::function<StatusResponse(const StatusRequest&, std::stop_token)>;
    explicit FakeTransport(Handler handler) : m_handler(std::move(handler)) {}

    // The call is counted before the handler runs, so a handler that throws still counts as one
    // call.
    StatusResponse data(const StatusRequest& request, std::stop_token stop) override {
        ++calls;
        return m_handler(request, std::move(stop));
    }

    // Atomic because data() may run on a different thread from the test that reads the count.
    std::atomic<int> calls = 0;

private:
    Handler m_handler;
};

// The default final URL equals the requested one, which stands for an answer without a redirect.
// Passing nullopt instead means that the transport reported no final URL.
StatusResponse answer(std::int64_t status, std::string_view body,
                      std::optional<std::string> url = statusListEndpoint()) {
    return {toBytes(body), std::move(url), status};
}

// A separate overload so that the message string is moved. It wins over the template below for
// F::Network, since a non-template function is preferred when both match equally well.
StatusFetchResult failure(F::Network network) {
    return {StatusFetchResult::Failed{{std::move(network)}}};
}
template <typename T>
StatusFetchResult failure(T value) {
    return {StatusFetchResult::Failed{{value}}};
}
StatusFetchResult updated(std::int64_t serial) {
    return {StatusFetchResult::Updated{serial}};
}

class StatusListFetcherTest : public ::testing::Test {
protected:
    // Log entries are reached through free functions and would otherwise carry over from the
    // previous test, breaking the comparisons with the complete list of messages.
    void SetUp() override { support::clearLogEntries(); }

    std::shared_ptr<FakeTransport> transport(FakeTransport::Handler handler) {
        return std::make_shared<FakeTransport>(std::move(handler));
    }
    // The lambda copies status, body and url, because it runs after this function has returned and
    // its parameters are gone.
    std::shared_ptr<FakeTransport> answering(std::int64_t status, std::string body,
                                             std::optional<std::string> url = statusListEndpoint()) {
        return transport([=](const StatusRequest&, std::stop_token) { return answer(status, body, url); });
    }
    // Each call builds a new fetcher on the same store path. Without defaults there is no setting
    // that could turn fetching off.
    StatusListFetcher fetcher(std::shared_ptr<StatusTransport> with,
                              std::optional<UserDefaults> defaults = std::nullopt) const {
        return StatusListFetcher(std::move(with), storeURL(), std::move(defaults));
    }
    // The fixture does not create the "data" directory, so a first successful fetch also shows
    // that the fetcher creates it. Other tests put a plain file at that place to make storing or
    // loading fail.
    std::filesystem::path storeURL() const { return m_directory.path() / "data" / "status-fetched.json"; }
    // Returns nullopt when the file cannot be opened, which tests use as "nothing was stored".
    // Binary mode keeps the comparison exact to the byte.
    std::optional<std::string> stored() const {
        std::ifstream file(storeURL(), std::ios::binary);
        if (!file) {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    UserDefaults defaults() const { return UserDefaults::atPath(m_directory.path() / "settings.ini"); }

    ScratchDirectory m_directory;
};

TEST_F(StatusListFetcherTest, RequestIsAGetWithTheTwoHeaders) {
    const StatusRequest request = StatusListFetcher::makeRequest();
    EXPECT_EQ(request.url, "https://brisma.example/brisma/status.json");
    EXPECT_EQ(request.method, "GET");
    // This timeout is part of the request itself and separate from the limit that a caller passes
    // to fetchAndStore.
    EXPECT_EQ(request.timeout, 60s);
    EXPECT_EQ(request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "Brisma"}, {"Accept-Language", "*"}}));
    EXPECT_EQ(productPageURL(), "https://brisma.example/brisma/");
}

TEST_F(StatusListFetcherTest, ValidDocumentIsStoredAsReceived) {
    // The uneven spaces and the final newline would be lost if the document were parsed and
    // written out again, so they prove that the received bytes are stored.
    const std::string body = "{\"schema\": 1,   \"serial\": 12}\n";
    const auto result = fetcher(answering(200, body)).fetchAndStore(5s);
    EXPECT_EQ(result, updated(12));
    EXPECT_EQ(stored(), body);
    // A second fetcher reads the file, so the bytes come from disk and not from the memory of the
    // one that fetched them. The single log line expected below also shows that a successful load
    // logs nothing.
    EXPECT_EQ(fetcher(answering(200, body)).loadStored(), toBytes(body));
    EXPECT_EQ(loggedMessages(LogCategory::status), std::vector<std::string>{"status fetched: serial=12"});
}

TEST_F(StatusListFetcherTest, EveryFailureLeavesTheStoredCopyAlone) {
    const std::string original = R"({"schema": 1, "serial": 1})";
    ASSERT_EQ(fetcher(answering(200, original)).fetchAndStore(5s), updated(1));
    // Serial 2 differs from the stored serial 1, so a body written despite the failure would show
    // up in the comparison with the original.
    const std::string valid = R"({"schema": 1, "serial": 2})";
    // Status and URL are judged in a fixed order: the 301 answer with an http URL is reported as
    // notHTTPS and not as httpStatus(301). A URL without a scheme also counts as notHTTPS. The
    // padded body of 65537 bytes is one byte over the limit.
    const struct {
        std::shared_ptr<FakeTransport> transport;
        StatusFetchResult expected;
        std::string log;
    } cases[] = {
        {answering(404, valid), failure(F::HttpStatus{404}), "status fetch failed: httpStatus(404)"},
        {answering(503, valid), failure(F::HttpStatus{503}), "status fetch failed: httpStatus(503)"},
        {answering(200, valid, "http://brisma.example/brisma/status.json"), failure(F::NotHTTPS{}),
         "status fetch failed: notHTTPS"},
        {answering(301, valid, "http://brisma.example/elsewhere"), failure(F::NotHTTPS{}),
         "status fetch failed: notHTTPS"},
        {answering(200, valid, "brisma.example/no-scheme"), failure(F::NotHTTPS{}), "status fetch failed: notHTTPS"},
        {answering(200, paddedStatusDocument(2, 65537)), failure(F::TooLarge{65537}),
         "status fetch failed: tooLarge(bytes: 65537)"},
        {answering(200, R"({"schema": 1})"), failure(F::InvalidContent{}), "status fetch failed: invalidContent"},
        {transport([](const StatusRequest&, std::stop_token) -> StatusResponse {
             // The missing status, not the body or URL, causes this failure: without a status the
             // answer is not taken as HTTP, even though the document in it is valid.
             return {toBytes(R"({"schema": 1, "serial": 2})"), statusListEndpoint(), std::nullopt};
         }),
         failure(F::Network{"not an HTTP response"}), "status fetch failed: network(\"not an HTTP response\")"},
        {transport([](const StatusRequest&, std::stop_token) -> StatusResponse {
             throw StatusTransportError("Couldn't resolve host \"brisma.example\"");
         }),
         failure(F::Network{"Couldn't resolve host \"brisma.example\""}),
         R"(status fetch failed: network("Couldn't resolve host \"brisma.example\""))"},
    };
    for (const auto& c : cases) {
        support::clearLogEntries();
        EXPECT_EQ(fetcher(c.transport).fetchAndStore(5s), c.expected) << c.log;
        // One call per fetch means that a failed attempt is not repeated.
        EXPECT_EQ(c.transport->calls, 1);
        EXPECT_EQ(stored(), original) << c.log;
        const std::vector<std::string> lines = loggedMessages(LogCategory::status);
        ASSERT_FALSE(lines.empty());
        // The last line is compared because the parser may log its own reason first, as it does
        // for the document without a serial.
        EXPECT_EQ(lines.back(), c.log);
    }
}

TEST_F(StatusListFetcherTest, BodyOfExactlyTheLimitIsStored) {
    // 65536 bytes is the largest body accepted, so the limit is inclusive; one byte more gives
    // tooLarge in the test above.
    const std::string body = paddedStatusDocument(9, 65536);
    EXPECT_EQ(fetcher(answering(200, body)).fetchAndStore(5s), updated(9));
    EXPECT_EQ(stored(), body);
}

TEST_F(StatusListFetcherTest, AbsentFinalUrlMeansTheRequestUrl) {
    // With no final URL the https check falls back on the address that was requested, which
    // passes.
    EXPECT_EQ(fetcher(answering(200, R"({"schema": 1, "serial": 4})", std::nullopt)).fetchAndStore(5s), updated(4));
}

TEST_F(StatusListFetcherTest, InvalidContentIsLoggedByTheParser) {
    EXPECT_EQ(fetcher(answering(200, R"({"schema": 1, "stops": []})")).fetchAndStore(5s), failure(F::InvalidContent{}));
    EXPECT_EQ(loggedMessages(LogCategory::status),
              (std::vector<std::string>{"status.json: missing serial", "status fetch failed: invalidContent"}));
    EXPECT_FALSE(stored());
}

TEST_F(StatusListFetcherTest, LateAnswerIsNotStored) {
    const auto slow = transport([](const StatusRequest&, std::stop_token stop) {
        // Answers a valid document, but only after the race is lost.
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate never holds, so the wait ends on the stop request or after 10 seconds. The
        // valid answer therefore comes only after the 50 ms limit has passed, and it must be
        // dropped.
        wake.wait_for(lock, stop, 10s, [] { return false; });
        return answer(200, R"({"schema": 1, "serial": 3})");
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetcher(slow).fetchAndStore(50ms), failure(F::TimedOut{}));
    // Well below the handler's 10 seconds, so this fails if the fetch does not send the stop
    // request and waits for the handler to finish by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(stored());
    EXPECT_EQ(loggedMessages(LogCategory::status), std::vector<std::string>{"status fetch failed: timedOut"});
}

TEST_F(StatusListFetcherTest, CancellationEndsTheRaceLikeTheTimeLimit) {
    const auto hanging = transport([](const StatusRequest&, std::stop_token stop) -> StatusResponse {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        // The exception comes after the stop request. The expected result is still TimedOut, so a
        // transport error raised by the cancellation must not replace it with a Network failure.
        throw StatusTransportError("cancelled");
    });
    std::stop_source cancel;
    // Declared after the stop source it refers to, so it is destroyed first, and its destructor
    // joins the thread while the source still exists.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(20ms);
        cancel.request_stop();
    });
    EXPECT_EQ(fetcher(hanging).fetchAndStore(10s, cancel.get_token()), failure(F::TimedOut{}));
}

TEST_F(StatusListFetcherTest, DisabledInSettings) {
    const auto counting = answering(200, R"({"schema": 1, "serial": 3})");
    // defaults() opens the same settings file on each call, so the value set through this
    // temporary object is seen by the objects created below.
    defaults().setValue(StatusListFetcher::enabledDefaultsKey, false);
    EXPECT_FALSE(StatusListFetcher::isEnabled(defaults()));
    EXPECT_EQ(fetcher(counting, defaults()).fetchAndStore(5s), (StatusFetchResult{StatusFetchResult::Disabled{}}));
    // No call at all: the setting is checked before the transport is used.
    EXPECT_EQ(counting->calls, 0);
    EXPECT_FALSE(stored());
    EXPECT_EQ(loggedMessages(LogCategory::status),
              std::vector<std::string>{"status fetch skipped: disabled in settings"});

    // Without a defaults store fetching is always on.
    EXPECT_EQ(fetcher(counting).fetchAndStore(5s), updated(3));
}

TEST_F(StatusListFetcherTest, EnabledSetting) {
    const UserDefaults settings = defaults();
    EXPECT_TRUE(StatusListFetcher::isEnabled(settings));  // absent
    // Numbers and texts that mean false switch fetching off, and other values leave it on. The
    // string list matters because Qt cannot convert it to bool and toBool() would give false; an
    // unusable value has to count as enabled, like an absent one.
    const struct {
        QVariant value;
        bool enabled;
    } cases[] = {
        {QVariant(true), true},
        {QVariant(false), false},
        {QVariant(QString("a text")), true},
        {QVariant(0), false},
        {QVariant(1), true},
        {QVariant(7), true},
        {QVariant(QStringList{"x", "y"}), true},
        {QVariant(QString("false")), false},
        {QVariant(QString("0")), false},
        {QVariant(QString("true")), true},
    };
    for (const auto& c : cases) {
        settings.setValue(StatusListFetcher::enabledDefaultsKey, c.value);
        EXPECT_EQ(StatusListFetcher::isEnabled(settings), c.enabled) << c.value.toString().toStdString();
    }
}

TEST_F(StatusListFetcherTest, StoreFailureCarriesTheDescription) {
    // The temporary stream creates the file and closes it at the end of the statement. A directory
    // of the same name can then no longer be created, so the store step fails after a valid fetch.
    std::ofstream(m_directory.path() / "data") << "a file where the data directory belongs";
    const auto result = fetcher(answering(200, R"({"schema": 1, "serial": 3})")).fetchAndStore(5s);
    const auto* failed = std::get_if<StatusFetchResult::Failed>(&result.value);
    ASSERT_TRUE(failed);
    const auto* store = std::get_if<F::StoreFailed>(&failed->failure.value);
    ASSERT_TRUE(store);
    // The text describes a system error and can differ between systems, so it is only required to
    // be there.
    EXPECT_FALSE(store->text.empty());
}

TEST_F(StatusListFetcherTest, SecondFetchReplacesTheFirstEvenWithALowerSerial) {
    EXPECT_EQ(fetcher(answering(200, R"({"schema": 1, "serial": 8})")).fetchAndStore(5s), updated(8));
    // The fetcher does not compare serials: 5 replaces 8. Weighing serials against each other is
    // left to StatusList::select.
    EXPECT_EQ(fetcher(answering(200, R"({"schema": 1, "serial": 5})")).fetchAndStore(5s), updated(5));
    EXPECT_EQ(stored(), R"({"schema": 1, "serial": 5})");
    // Only the replaced file is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(storeURL().parent_path()), {}), 1);
}

TEST_F(StatusListFetcherTest, LoadStored) {
    // One reader meets three states of the path. A missing file and a parent that is no directory
    // both mean that nothing is stored and stay silent; a path that exists but cannot be read is
    // logged.
    const StatusListFetcher reader = fetcher(answering(200, ""));
    EXPECT_FALSE(reader.loadStored());
    EXPECT_TRUE(loggedMessages(LogCategory::status).empty());
    {
        std::ofstream(storeURL().parent_path()) << "a file where the data directory belongs";
        EXPECT_FALSE(reader.loadStored());
        EXPECT_TRUE(loggedMessages(LogCategory::status).empty());
        // The plain file has to go before create_directories can make a directory with the same
        // name.
        std::filesystem::remove(storeURL().parent_path());
    }

    std::filesystem::create_directories(storeURL());  // a directory in place of the file
    EXPECT_FALSE(reader.loadStored());
    const std::vector<std::string> lines = loggedMessages(LogCategory::status);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "stored status.json unreadable: Is a directory");
}

TEST_F(StatusListFetcherTest, TextForms) {
    // Control characters and backslashes are escaped so that a message stays on one log line. The
    // six characters a, tab, b, backslash, c and newline become nine between the quotes.
    EXPECT_EQ(textForm(F{F::StoreFailed{"a\tb\\c\n"}}), R"(storeFailed("a\tb\\c\n"))");
    EXPECT_EQ(textForm(updated(3)), "updated(serial: 3)");
}

}  // namespace
}  // namespace tolvane::gate
