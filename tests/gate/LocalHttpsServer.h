#pragma once
// A tiny HTTPS server on 127.0.0.1 for transport tests: a certificate
// authority and a server certificate for the maker's host are made when it
// starts; each connection is answered by a handler, one at a time.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tolvane::gate::testing {

class LocalHttpsServer {
public:
    struct Reply {
        std::string raw;     // the whole HTTP response as sent
        bool stall = false;  // hold the connection open without answering
    };
    using Handler = std::function<Reply(const std::string& path)>;

    // Certificates for `host`; the authority's PEM file is written into `directory`.
    LocalHttpsServer(const std::string& host, const std::filesystem::path& directory, Handler handler);
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const std::filesystem::path& certificateAuthorityFile() const { return m_caFile; }

    // The request line and headers of the last request read.
    [[nodiscard]] std::string lastRequestHead() const {
        const std::lock_guard lock(m_mutex);
        return m_lastRequestHead;
    }

    [[nodiscard]] static Reply response(int status, const std::string& body, const std::string& extraHeaders = {});

private:
    void serve();
    void answer(int connection);

    Handler m_handler;
    std::filesystem::path m_caFile;
    void* m_context = nullptr;  // SSL_CTX*
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping = false;
    mutable std::mutex m_mutex;  // guards m_lastRequestHead
    std::string m_lastRequestHead;
    std::thread m_thread;
};

}  // namespace tolvane::gate::testing
