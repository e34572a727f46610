#include "views/info/NoticesText.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <span>

namespace tolvane::gate::resources {
// Generated from src/views/info/resources/NOTICES.txt.
std::span<const unsigned char> noticesText();
}  // namespace tolvane::gate::resources

namespace tolvane::views {

std::optional<QByteArray> bundledNotices() {
    const std::span<const unsigned char> resource = gate::resources::noticesText();
    if (resource.empty()) {
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size()));
}

QString noticesText(const std::optional<QByteArray>& bytes) {
    if (!bytes) {
        return QCoreApplication::translate("NoticesSheet", "NOTICES.txt がアプリバンドル内に見つかりません。");
    }
    // fromUtf8 would quietly put replacement characters in; the decoder
    // says when a byte sequence is not UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) {
        return QCoreApplication::translate("NoticesSheet", "NOTICES.txt の読み込みに失敗しました: ") +
               QCoreApplication::translate("NoticesSheet", "UTF-8 として正しくないバイト列が含まれています。");
    }
    return text;
}

}  // namespace tolvane::views
