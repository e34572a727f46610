#pragma once
// Local paths out of dropped or picked URLs, byte for byte. A file name on
// Linux need not be UTF-8; QUrl::toLocalFile() decodes the percent-encoded
// path as UTF-8 and so turns such bytes into U+FFFD, after which the file
// cannot be found again. Here the encoded path is percent-decoded to bytes.

#include <QByteArray>

#include <filesystem>
#include <optional>
#include <vector>

class QUrl;

namespace tolvane::views {

// The path of one encoded URL ("file:///a%E9", "file://localhost/a",
// "file:/a"), or nothing when it is not a local file URL.
[[nodiscard]] std::optional<std::filesystem::path> localPathFromEncodedUrl(const QByteArray& encoded);
[[nodiscard]] std::optional<std::filesystem::path> localPathFromUrl(const QUrl& url);

// The local file paths of a "text/uri-list" payload, in order; comment lines
// and URLs that are not local files are left out.
[[nodiscard]] std::vector<std::filesystem::path> localPathsFromUriList(const QByteArray& uriList);

}  // namespace tolvane::views
