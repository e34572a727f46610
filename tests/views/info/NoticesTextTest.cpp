// The notices' text: strict UTF-8, the missing and empty cases, and the
// compiled-in copy naming every linked library.

#include "views/info/AboutCredits.h"
#include "views/info/NoticesText.h"

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

TEST(NoticesTextTest, ShowsValidTextUnchangedAndReportsTheRest) {
    // The sample mixes headings, raw HTML, multi-byte text and both line-ending styles, so any
    // trimming, escaping or newline conversion would break the equality below.
    const QString markdown = QStringLiteral("# 見出し\n**太字** `code` <b>x</b>\n\n* 項目\r\n");
    EXPECT_EQ(noticesText(markdown.toUtf8()), markdown);
    // An empty array still counts as a file that was read, so it gives empty text; nullopt alone
    // selects the not-found message.
    EXPECT_EQ(noticesText(QByteArray()), QString());
    EXPECT_EQ(noticesText(std::nullopt), QStringLiteral("NOTICES.txt がアプリバンドル内に見つかりません。"));
    // Three ways to break strict UTF-8: a byte that no sequence may contain, a three-byte sequence
    // cut after two, and an overlong form.
    for (const QByteArray& bad : {QByteArray("abc\xff"), QByteArray("\xe3\x81"), QByteArray("a\xc0\xafz")}) {
        EXPECT_TRUE(noticesText(bad).startsWith(QStringLiteral("NOTICES.txt の読み込みに失敗しました: ")))
            << bad.toHex().toStdString();
    }
}

TEST(NoticesTextTest, CompiledInNoticesNameEveryLinkedLibraryAndTheirLicences) {
    const std::optional<QByteArray> bytes = bundledNotices();
    ASSERT_TRUE(bytes);
    const QString text = noticesText(bytes);
    // The not-found message continues differently after the file name, but the ASSERT on the bytes
    // already rules that case out.
    ASSERT_FALSE(text.startsWith(QStringLiteral("NOTICES.txt の")));
    for (const QString& library : linkedLibraries()) {
        EXPECT_TRUE(text.contains(library)) << library.toStdString();
    }
    for (const char* piece : {"GNU LESSER GENERAL PUBLIC LICENSE", "Version 2.1", "Apache License",
                              "Permission is hereby granted", "public domain", "GoogleTest", "Google Benchmark"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(piece))) << piece;
    }
}

}  // namespace
}  // namespace tolvane::views
