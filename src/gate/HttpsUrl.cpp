#include "gate/HttpsUrl.h"

#include <curl/curl.h>

#include <memory>

namespace tolvane::gate {

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> httpsUrl(std::string_view text) {
    // curl's parser refuses blanks and control characters; a NUL would cut the text short.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    const std::string owned(text);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* rawScheme = nullptr;
    char* rawHost = nullptr;
    const bool hasScheme = curl_url_get(url.get(), CURLUPART_SCHEME, &rawScheme, 0) == CURLUE_OK;
    const std::unique_ptr<char, CurlStringDeleter> scheme(rawScheme);
    const bool hasHost = curl_url_get(url.get(), CURLUPART_HOST, &rawHost, 0) == CURLUE_OK;
    const std::unique_ptr<char, CurlStringDeleter> host(rawHost);
    // The scheme is checked on the text as written too: curl's parser would
    // guess a scheme for "example.com/x" only with a flag we do not pass.
    if (!hasScheme || !hasHost || !equalsIgnoringCase(scheme.get(), "https") || *host.get() == '\0' ||
        !equalsIgnoringCase(text.substr(0, 6), "https:")) {
        return std::nullopt;
    }
    return owned;
}

}  // namespace tolvane::gate
