/*
 * Turns file URLs into file system paths by working on encoded bytes. Both the QUrl and the
 * uri-list entry points end in localPathFromEncodedUrl(), which alone decides what counts as a
 * local file and decodes the bytes as its last step.
 */
#include "views/main/DroppedPaths.h"

#include <QUrl>

namespace tolvane::views {

std::optional<std::filesystem::path> localPathFromEncodedUrl(const QByteArray& encoded) {
    const QByteArray url = encoded.trimmed();
    const qsizetype colon = url.indexOf(':');
    // Covers a missing colon (-1) as well as an empty scheme (0).
    if (colon <= 0 || url.left(colon).toLower() != "file") {
        return std::nullopt;
    }
    QByteArray rest = url.mid(colon + 1);
    // Neither a query nor a fragment belongs to a file's path.
    for (const char stop : {'?', '#'}) {
        // The cut comes before decoding, so an escaped "%3F" or "%23" stays part of the file name.
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0) {
            rest.truncate(at);
        }
    }
    if (rest.startsWith("//")) {
        // For "//localhost/a" the slash is at 11, the host is the 9 bytes from 2, and "/a"
        // remains; with no slash nothing remains and the next check refuses it.
        const qsizetype slash = rest.indexOf('/', 2);
        const QByteArray host = slash < 0 ? rest.mid(2) : rest.mid(2, slash - 2);
        if (!host.isEmpty() && host.toLower() != "localhost") {
            return std::nullopt;  // a file on another machine
        }
        rest = slash < 0 ? QByteArray() : rest.mid(slash);
    }
    if (!rest.startsWith('/')) {
        return std::nullopt;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(rest);
    if (bytes.contains('\0')) {
        return std::nullopt;  // no file system path holds a NUL byte
    }
    return std::filesystem::path(bytes.toStdString());
}

std::optional<std::filesystem::path> localPathFromUrl(const QUrl& url) {
    return localPathFromEncodedUrl(url.toEncoded());
}

std::vector<std::filesystem::path> localPathsFromUriList(const QByteArray& uriList) {
    std::vector<std::filesystem::path> paths;
    for (const QByteArray& line : uriList.split('\n')) {
        // Also drops the CR that a CRLF line ending leaves after the split.
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#')) {
            continue;
        }
        if (auto path = localPathFromEncodedUrl(trimmed)) {
            paths.push_back(std::move(*path));
        }
    }
    return paths;
}

}  // namespace tolvane::views
