/*
 * Supplies the fixed texts of the credits: the maker, the credited projects and the linked
 * libraries. The functions share no state and build their values anew on each call;
 * AboutCreditsTab lays them out in the order given here.
 */
#include "views/info/AboutCredits.h"

#include <QCoreApplication>

namespace tolvane::views {

MakerCredit makerCredit() {
    return {QStringLiteral("Quillhart"), QStringLiteral("© 2026 Quillhart. All rights reserved.")};
}

// Names and licences are literals, while the descriptions go through translate() in the
// "AboutView" context, so they are looked up at the time of the call.
QList<CreditedProject> creditedProjects() {
    return {
        {QStringLiteral("afsctool"), QUrl(QStringLiteral("https://github.com/RJVB/afsctool")),
         QStringLiteral("GPL-3.0 / BSL-1.0"),
         QCoreApplication::translate("AboutView", "decmpfs を扱う Mac 向け CLI ツール。")},
        {QStringLiteral("applesauce"), QUrl(QStringLiteral("https://github.com/Dr-Emann/applesauce")),
         QStringLiteral("GPL-3.0"), QCoreApplication::translate("AboutView", "macOS の透過圧縮を扱う実装。")},
        {QStringLiteral("Apple xnu"), QUrl(QStringLiteral("https://github.com/apple-oss-distributions/xnu")),
         QStringLiteral("Apple Public Source License 2.0"),
         QCoreApplication::translate("AboutView",
                                     "Apple のオペレーティングシステムカーネル。decmpfs の実装が含まれる。")},
    };
}

// The tab joins these into one sentence with " / " between them, so an entry is a bare name.
QStringList linkedLibraries() {
    return {QStringLiteral("Qt 6"),     QStringLiteral("SQLite"),        QStringLiteral("OpenSSL"),
            QStringLiteral("libcurl"),  QStringLiteral("nlohmann-json"), QStringLiteral("fmt"),
            QStringLiteral("libfuse3"), QStringLiteral("libacl")};
}

}  // namespace tolvane::views
