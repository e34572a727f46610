/*
 * Performs one HTTPS request with libcurl and returns the status code, the effective URL and the
 * body, or throws StatusTransportError. The request's settings go onto a fresh easy handle, and
 * curl_easy_perform then blocks while calling back into a Transfer on the stack, which collects
 * the body, enforces its read limit and carries the stop token. Two curl errors can still yield a
 * response: a body cut off at the limit, and a redirect refused for its scheme.
 */
#include "gate/CurlStatusTransport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace tolvane::gate {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Appends to an owned list; curl_slist_append returns nullptr and leaves the
// list alone when it cannot allocate.
void append(HeaderList& list, const std::string& text) {
    curl_slist* grown = curl_slist_append(list.get(), text.c_str());
    if (grown == nullptr) {
        throw StatusTransportError("out of memory building the request");
    }
    // curl_slist_append returns the head of the same list, so ownership is released first; reset
    // alone would free the nodes that `grown` still points to.
    static_cast<void>(list.release());
    list.reset(grown);
}

struct Transfer {
    Bytes body;
    std::size_t readLimit = 0;
    bool stoppedReading = false;
    std::stop_token stop;
};

// C callbacks: nothing may throw out of them.
extern "C" std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* context) noexcept {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    try {
        const auto* bytes = reinterpret_cast<const std::byte*>(data);
        transfer->body.insert(transfer->body.end(), bytes, bytes + length);
    } catch (...) {
        // A count shorter than the chunk makes curl fail the transfer. stoppedReading stays false
        // here, so data() throws instead of returning a partial body.
        return 0;
    }
    // Checked after the chunk is appended, so a cut-off body is longer than the limit: with a
    // limit of 100 and 90 bytes held, a chunk of 20 leaves 110 and stops. A body of exactly 100
    // passes.
    if (transfer->body.size() > transfer->readLimit) {
        transfer->stoppedReading = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    return length;
}

// A nonzero result makes curl abort the transfer, so a requested stop surfaces from data() as a
// StatusTransportError.
extern "C" int reportProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return static_cast<Transfer*>(context)->stop.stop_requested() ? 1 : 0;
}

// curl_easy_setopt is variadic and T is passed on as deduced, so numeric options need a real long:
// hence 1L and the casts at the calls.
template <typename T>
void set(CURL* handle, CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(handle, option, value);
    if (code != CURLE_OK) {
        throw StatusTransportError(fmt::format("{} (curl error {})", curl_easy_strerror(code), static_cast<int>(code)));
    }
}

// The text belongs to the handle and goes away with it, so it is copied.
std::optional<std::string> infoText(CURL* handle, CURLINFO info) {
    char* text = nullptr;
    if (curl_easy_getinfo(handle, info, &text) != CURLE_OK || text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

}  // namespace

void initializeNetworking() {
    // curl_global_init runs once per process, even when several threads arrive here together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

StatusResponse CurlStatusTransport::data(const StatusRequest& request, std::stop_token stop) {
    const EasyHandle handle(curl_easy_init());
    if (!handle) {
        throw StatusTransportError("curl_easy_init failed");
    }
    CURL* easy = handle.get();
    Transfer transfer;
    transfer.readLimit = static_cast<std::size_t>(request.bodyReadLimit);
    transfer.stop = std::move(stop);
    char errorText[CURL_ERROR_SIZE] = {};

    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        append(headers, name + ": " + value);
    }
    // Declared outside the routing branch because curl keeps the pointer without copying the list,
    // which therefore has to live until the transfer is over.
    HeaderList connectTo;

    set(easy, CURLOPT_NOSIGNAL, 1L);
    set(easy, CURLOPT_ERRORBUFFER, errorText);
    set(easy, CURLOPT_URL, request.url.c_str());
    // CURLOPT_CUSTOMREQUEST replaces the method word in the request; GET is curl's default and
    // needs no option.
    if (request.method != "GET") {
        set(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    set(easy, CURLOPT_HTTPHEADER, headers.get());
    set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(request.timeout).count()));
    set(easy, CURLOPT_PROTOCOLS_STR, "https");
    // Every hop of a redirect must be https, not only the last one.
    set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(easy, CURLOPT_FOLLOWLOCATION, 1L);
    set(easy, CURLOPT_MAXREDIRS, 20L);
    set(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    set(easy, CURLOPT_WRITEFUNCTION, &receiveBody);
    set(easy, CURLOPT_WRITEDATA, &transfer);
    set(easy, CURLOPT_NOPROGRESS, 0L);
    set(easy, CURLOPT_XFERINFOFUNCTION, &reportProgress);
    set(easy, CURLOPT_XFERINFODATA, &transfer);
    if (m_routing) {
        for (const std::string& entry : m_routing->connectTo) {
            append(connectTo, entry);
        }
        set(easy, CURLOPT_CONNECT_TO, connectTo.get());
        if (!m_routing->certificateAuthorityFile.empty()) {
            set(easy, CURLOPT_CAINFO, m_routing->certificateAuthorityFile.c_str());
        }
    }

    const CURLcode code = curl_easy_perform(easy);
    // Stays 0 when no HTTP response arrived.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

    StatusResponse response;
    response.statusCode = status;
    // A write error counts as a response when the read limit caused it; the caller can tell from a
    // body larger than bodyReadLimit.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stoppedReading)) {
        response.url = infoText(easy, CURLINFO_EFFECTIVE_URL);
        response.body = std::move(transfer.body);
        return response;
    }
    // A redirect to a scheme other than https is refused before it is
    // followed; curl then reports the refused address as the effective URL.
    // Passing it on lets the fetcher judge where the redirect led.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status < 400) {
        // The redirect target is preferred, with the effective URL as fallback. The response keeps
        // its 3xx status and an empty body; with neither address known, the error below is thrown.
        std::optional<std::string> target = infoText(easy, CURLINFO_REDIRECT_URL);
        if (!target) {
            target = infoText(easy, CURLINFO_EFFECTIVE_URL);
        }
        if (target) {
            response.url = std::move(target);
            return response;
        }
    }
    throw StatusTransportError(fmt::format("{} (curl error {}){}{}", curl_easy_strerror(code), static_cast<int>(code),
                                           errorText[0] != '\0' ? ": " : "", errorText));
}

}  // namespace tolvane::gate
