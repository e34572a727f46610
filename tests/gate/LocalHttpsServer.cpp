/*
 * Answers HTTPS requests for transport tests from one background thread, on a loopback socket and
 * with a certificate chain made at run time. The constructor finishes the certificates, the TLS
 * context and the listening socket before it starts the thread, so serve() finds complete state.
 * serve() takes one connection at a time and passes it to answer(), which does the handshake,
 * stores the request head, asks the handler for a reply and writes it. The destructor raises
 * m_stopping, which ends the accept loop and a stalled reply, and joins the thread before it
 * releases the socket and the context.
 */
#include "LocalHttpsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tolvane::gate::testing {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("openssl: ") + what);
    }
}

// The context lets OpenSSL work out values such as "hash" and "keyid:always" from the two
// certificates. X509_add_ext stores a copy, so the extension made here is freed afterwards.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key`, signed by `issuerKey` (itself when there is no issuer).
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool isAuthority,
                            const std::string& host) {
    Certificate certificate(X509_new());
    X509* x = certificate.get();
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x, 2);
    // Both certificates name the same issuer, and an issuer must not use a serial number twice.
    ASN1_INTEGER_set(X509_get_serialNumber(x), isAuthority ? 1 : 2);
    // Valid from an hour ago to a day ahead, in seconds relative to now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    // The subject identifier goes in first. For the authority, signer is x itself, and the
    // authority identifier on the next line is taken from the signer's subject identifier.
    addExtension(x, signer, NID_subject_key_identifier, "hash");
    addExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    if (isAuthority) {
        addExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(x, signer, NID_ext_key_usage, "serverAuth");
        // TLS clients match the host name against this entry, so it has to hold the host they
        // connect to.
        addExtension(x, signer, NID_subject_alt_name, ("DNS:" + host).c_str());
    }
    // Signing comes last because the signature covers the fields and extensions set above. The
    // call returns the signature's length, hence the test for more than zero.
    check(X509_sign(x, issuerKey, EVP_sha256()) > 0, "sign");
    return certificate;
}

}  // namespace

LocalHttpsServer::LocalHttpsServer(const std::string& host, const std::filesystem::path& directory, Handler handler)
    : m_handler(std::move(handler)), m_caFile(directory / "test-ca.pem") {
    // A client that stops reading must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const Key authorityKey(EVP_EC_gen("P-256"));
    const Key serverKey(EVP_EC_gen("P-256"));
    check(authorityKey && serverKey, "key generation");
    const Certificate authority =
        makeCertificate(authorityKey.get(), "Brisma Test Authority", nullptr, authorityKey.get(), true, host);
    const Certificate server =
        makeCertificate(serverKey.get(), host.c_str(), authority.get(), authorityKey.get(), false, host);

    // Only the authority's certificate goes to disk. A client that trusts this file can verify the
    // server certificate; the private keys stay in memory.
    FILE* file = std::fopen(m_caFile.c_str(), "w");
    check(file != nullptr, "ca file");
    PEM_write_X509(file, authority.get());
    std::fclose(file);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    check(context != nullptr, "context");
    m_context = context;
    // The context keeps its own references, so the local owners may release the certificate and
    // key when the constructor ends. With the certificate loaded first, setting the key also
    // checks that the two match.
    check(SSL_CTX_use_certificate(context, server.get()) == 1, "use certificate");
    check(SSL_CTX_use_PrivateKey(context, serverKey.get()) == 1, "use key");

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    check(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    check(::listen(m_listener, 8) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

// The join waits for the thread to notice the flag: up to 20 ms in poll, about 10 ms in a stalled
// reply, longer if a silent client has to run into its socket timeout.
LocalHttpsServer::~LocalHttpsServer() {
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

// Each line in extraHeaders must bring its own "\r\n", as only the blank line is added after it.
// For 200 and "ok" the length sent is 2.
LocalHttpsServer::Reply LocalHttpsServer::response(int status, const std::string& body,
                                                   const std::string& extraHeaders) {
    return {"HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body,
            false};
}

void LocalHttpsServer::serve() {
    while (!m_stopping) {
        pollfd waiting{m_listener, POLLIN, 0};
        // The short timeout lets the loop look at m_stopping again; a plain accept could block for
        // good and hang the destructor.
        if (::poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        timeval limit{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        answer(connection);
        ::close(connection);
    }
}

void LocalHttpsServer::answer(int connection) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the headers. If the client stops earlier, whatever
        // arrived is still recorded and the handler is still called, possibly with an empty path.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            const std::lock_guard lock(m_mutex);
            m_lastRequestHead = request.substr(0, request.find("\r\n\r\n"));
        }
        // The path lies between the first two spaces: in "GET /status.json HTTP/1.1" they are at 3
        // and 16, giving 12 characters from position 4.
        const std::size_t start = request.find(' ');
        const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
        const std::string path = end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
        const Reply reply = m_handler(path);
        if (reply.stall) {
            while (!m_stopping) {
                ::usleep(10000);
            }
        } else {
            std::size_t sent = 0;
            while (sent < reply.raw.size()) {
                const int n = SSL_write(ssl, reply.raw.data() + sent, static_cast<int>(reply.raw.size() - sent));
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    // The error queue belongs to the thread, which goes on to serve the next connection, so old
    // entries must not remain in it.
    ERR_clear_error();
}

}  // namespace tolvane::gate::testing
