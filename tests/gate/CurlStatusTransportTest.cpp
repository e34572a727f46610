/*
 * Fetches the status document over real HTTPS from a server on this machine and checks the result,
 * the requests made and the stored file. Each test hands a handler to fetch, which starts the
 * server, routes the maker's host name to it and runs StatusListFetcher with a
 * CurlStatusTransport. The certificate test builds its transport itself, to leave out the server's
 * own authority. Handlers record the requested paths in m_paths, which shows whether a redirect
 * was followed.
 */
#include "gate/CurlStatusTransport.h"
#include "gate/StatusListFetcher.h"

#include "GateTestSupport.h"
#include "LocalHttpsServer.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::gate {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpsServer;
using testing::paddedStatusDocument;
using testsupport::ScratchDirectory;
using F = StatusFetchFailure;
using Reply = LocalHttpsServer::Reply;

constexpr const char* host = "brisma.example";

class CurlStatusTransportTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so networking is set up before any transfer
    // starts.
    static void SetUpTestSuite() { initializeNetworking(); }

    // Serves `handler` and fetches the maker's endpoint from it.
    StatusFetchResult fetch(LocalHttpsServer::Handler handler, std::chrono::nanoseconds timeout = 10s) {
        // The server has to start first, because its port is part of the routing below. On a
        // second fetch in one test, the new server is up before the old one is destroyed.
        m_server = std::make_unique<LocalHttpsServer>(host, m_directory.path(), std::move(handler));
        const std::string port = std::to_string(m_server->port());
        auto transport = std::make_shared<CurlStatusTransport>(CurlStatusTransport::TestRouting{
            {std::string(host) + ":443:127.0.0.1:" + port, std::string(host) + ":" + port + ":127.0.0.1:" + port},
            m_server->certificateAuthorityFile()});
        return StatusListFetcher(transport, storeURL(), std::nullopt).fetchAndStore(timeout);
    }
    // Nothing here creates the "data" directory, so a successful store has to make it.
    std::filesystem::path storeURL() const { return m_directory.path() / "data" / "status-fetched.json"; }
    bool hasStored() const { return std::filesystem::exists(storeURL()); }

    // Declared before the server, so it is destroyed after it and the server's directory lasts as
    // long as the server does.
    ScratchDirectory m_directory;
    std::unique_ptr<LocalHttpsServer> m_server;
    std::vector<std::string> m_paths;
};

TEST_F(CurlStatusTransportTest, StoresADocumentServedWith200) {
    const std::string body = R"({"schema": 1, "serial": 21})";
    const auto result = fetch([&](const std::string& path) {
        m_paths.push_back(path);
        return LocalHttpsServer::response(200, body);
    });
    EXPECT_EQ(result, (StatusFetchResult{StatusFetchResult::Updated{21}}));
    EXPECT_EQ(m_paths, std::vector<std::string>{"/brisma/status.json"});
    // The raw request shows what the maker's site would get: the plain path, a User-Agent without
    // a version, any language and no cookies.
    const std::string head = m_server->lastRequestHead();
    EXPECT_TRUE(head.starts_with("GET /brisma/status.json HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Brisma\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept-Language: *"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nHost: brisma.example\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Cookie"), std::string::npos) << head;
    // The file must hold the served body byte for byte, not a rewritten form of it.
    std::ifstream file(storeURL());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), body);
}

// An error status is reported with its code, and the body is not stored.
TEST_F(CurlStatusTransportTest, ReportsTheStatusCode) {
    const auto result = fetch([](const std::string&) { return LocalHttpsServer::response(404, "not here"); });
    EXPECT_EQ(result, (StatusFetchResult{StatusFetchResult::Failed{{F::HttpStatus{404}}}}));
    EXPECT_FALSE(hasStored());
}

TEST_F(CurlStatusTransportTest, FollowsHttpsRedirects) {
    const auto result = fetch([&](const std::string& path) {
        m_paths.push_back(path);
        if (path == "/brisma/status.json") {
            return LocalHttpsServer::response(302, "", "Location: https://brisma.example/brisma/moved.json\r\n");
        }
        return LocalHttpsServer::response(200, R"({"schema": 1, "serial": 4})");
    });
    EXPECT_EQ(result, (StatusFetchResult{StatusFetchResult::Updated{4}}));
    // Both paths in this order show that the redirect led to a second request.
    EXPECT_EQ(m_paths, (std::vector<std::string>{"/brisma/status.json", "/brisma/moved.json"}));
}

TEST_F(CurlStatusTransportTest, RedirectToHttpIsNotFollowed) {
    const auto result = fetch([&](const std::string& path) {
        m_paths.push_back(path);
        if (path == "/brisma/status.json") {
            return LocalHttpsServer::response(
                302, "", "Location: http://brisma.example:" + std::to_string(m_server->port()) + "/plain.json\r\n");
        }
        return LocalHttpsServer::response(200, R"({"schema": 1, "serial": 4})");
    });
    EXPECT_EQ(result, (StatusFetchResult{StatusFetchResult::Failed{{F::NotHTTPS{}}}}));
    // One path alone shows that the redirect's target was not asked for through the handler.
    EXPECT_EQ(m_paths, std::vector<std::string>{"/brisma/status.json"});
    EXPECT_FALSE(hasStored());
}

TEST_F(CurlStatusTransportTest, BodySizeLimit) {
    // 65536 bytes is the largest accepted body. One byte more is refused, and the failure names
    // the size, 65537.
    const std::string exact = paddedStatusDocument(5, 65536);
    EXPECT_EQ(fetch([&](const std::string&) { return LocalHttpsServer::response(200, exact); }),
              (StatusFetchResult{StatusFetchResult::Updated{5}}));

    const std::string over = paddedStatusDocument(6, 65537);
    EXPECT_EQ(fetch([&](const std::string&) { return LocalHttpsServer::response(200, over); }),
              (StatusFetchResult{StatusFetchResult::Failed{{F::TooLarge{65537}}}}));

    // A hostile size is not read to its end.
    const std::string huge(8 * 1024 * 1024, 'x');
    const auto result = fetch([&](const std::string&) { return LocalHttpsServer::response(200, huge); });
    const auto* failed = std::get_if<StatusFetchResult::Failed>(&result.value);
    ASSERT_TRUE(failed);
    const auto* tooLarge = std::get_if<F::TooLarge>(&failed->failure.value);
    ASSERT_TRUE(tooLarge);
    // Data arrives in pieces, so the count passes the read limit by part of a piece before the
    // transfer stops. The upper bound of 256 KiB more is far below the 8 MiB on offer.
    EXPECT_GT(tooLarge->bytes, StatusListFetcher::bodyReadLimit);
    EXPECT_LT(tooLarge->bytes, StatusListFetcher::bodyReadLimit + 256 * 1024);
}

TEST_F(CurlStatusTransportTest, StalledServerLosesTheRaceAndTheTransferIsAbandoned) {
    const auto start = std::chrono::steady_clock::now();
    // The server gives no answer, so the 300 ms limit handed to the fetcher has to end the wait.
    const auto result = fetch([](const std::string&) { return Reply{{}, true}; }, 300ms);
    EXPECT_EQ(result, (StatusFetchResult{StatusFetchResult::Failed{{F::TimedOut{}}}}));
    // The time limit plus the transport's prompt abort: a third of its own
    // 60-second timeout leaves a busy machine room and still tells them apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(CurlStatusTransportTest, UntrustedCertificateIsANetworkFailure) {
    m_server = std::make_unique<LocalHttpsServer>(
        host, m_directory.path(), [](const std::string&) { return LocalHttpsServer::response(200, "{}"); });
    const std::string port = std::to_string(m_server->port());
    // Leaves out the server's certificate authority, which fetch would pass along. The handler
    // would answer 200, so the failure has to come from the certificate check.
    auto transport = std::make_shared<CurlStatusTransport>(CurlStatusTransport::TestRouting{
        {std::string(host) + ":443:127.0.0.1:" + port}, {}});  // the system's authorities only
    const auto result = StatusListFetcher(transport, storeURL(), std::nullopt).fetchAndStore(10s);
    const auto* failed = std::get_if<StatusFetchResult::Failed>(&result.value);
    ASSERT_TRUE(failed);
    const auto* network = std::get_if<F::Network>(&failed->failure.value);
    // The pointer is null for another kind of failure; the test then stops here and prints the
    // result before the text is read.
    ASSERT_TRUE(network) << textForm(result);
    EXPECT_NE(network->text.find("(curl error 60)"), std::string::npos) << network->text;  // peer not verified
    EXPECT_FALSE(hasStored());
}

}  // namespace
}  // namespace tolvane::gate
