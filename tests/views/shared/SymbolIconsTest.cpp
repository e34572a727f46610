#include "views/shared/SymbolIcons.h"

#include "views/support/Screenshot.h"

#include <QDirIterator>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QWidget>

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

// The icon files the installed themes really hold, by name without suffix
// (".symbolic.png" renderings excluded: Qt does not load them by name).
QSet<QString> installedThemeIconNames() {
    QSet<QString> names;
    for (const QString& root : QIcon::themeSearchPaths()) {
        for (const QString& theme : {QIcon::themeName(), QIcon::fallbackThemeName()}) {
            QDirIterator it(root + QLatin1Char('/') + theme, {QStringLiteral("*.png"), QStringLiteral("*.svg")},
                            QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.nextFileInfo().fileName();
                if (file.endsWith(QLatin1String(".symbolic.png")))
                    continue;
                names.insert(file.left(file.size() - 4));
            }
        }
    }
    return names;
}

TEST(SymbolIconsTest, EveryTabledSymbolShowsAnInstalledOrBundledIcon) {
    ensureIconTheme();
    const QSet<QString> installed = installedThemeIconNames();
    ASSERT_FALSE(installed.isEmpty()) << "no icon theme installed";
    QWidget sheet;
    auto* grid = new QGridLayout(&sheet);
    int cell = 0;
    for (const QString& symbol : tabledSymbols()) {
        const QString name = themeIconName(symbol);
        if (isBundledIconName(name)) {
            EXPECT_TRUE(QFile::exists(name)) << symbol.toStdString() << " -> " << name.toStdString();
        } else {
            EXPECT_TRUE(installed.contains(name)) << symbol.toStdString() << " -> " << name.toStdString();
        }
        const QPixmap pixmap = symbolIcon(symbol).pixmap(24, 24);
        EXPECT_FALSE(pixmap.isNull()) << symbol.toStdString();
        auto* picture = new QLabel(&sheet);
        picture->setPixmap(pixmap);
        grid->addWidget(picture, cell / 4, (cell % 4) * 2);
        grid->addWidget(new QLabel(symbol, &sheet), cell / 4, (cell % 4) * 2 + 1);
        ++cell;
    }
    testsupport::saveScreenshot(&sheet, QStringLiteral("SymbolIcons"), QStringLiteral("all-symbols"));
}

// A tinted symbol is drawn from the theme's one-colour ("-symbolic") form;
// a full-colour icon tinted turns into a blot of its outline.
TEST(SymbolIconsTest, EveryTabledSymbolHasAOneColourDrawingToTint) {
    ensureIconTheme();
    const QSet<QString> installed = installedThemeIconNames();
    ASSERT_FALSE(installed.isEmpty()) << "no icon theme installed";
    for (const QString& symbol : tabledSymbols()) {
        const QString name = themeIconName(symbol);
        if (isBundledIconName(name) || name.endsWith(QLatin1String("-symbolic")))
            continue;
        EXPECT_TRUE(installed.contains(name + QStringLiteral("-symbolic")))
            << symbol.toStdString() << " -> " << name.toStdString() << " has no -symbolic form";
    }
}

TEST(SymbolIconsTest, VariantsFallBackToTheirBaseSymbol) {
    EXPECT_EQ(themeIconName(QStringLiteral("folder.fill")), themeIconName(QStringLiteral("folder")));
    EXPECT_EQ(themeIconName(QStringLiteral("xmark.circle.fill")), themeIconName(QStringLiteral("xmark")));
    EXPECT_EQ(themeIconName(QStringLiteral("no.such.symbol")), QString());
    EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol")).isNull());
    // Symbols whose plain and filled forms mean different states map apart.
    EXPECT_NE(themeIconName(QStringLiteral("line.3.horizontal.decrease.circle")),
              themeIconName(QStringLiteral("line.3.horizontal.decrease.circle.fill")));
}

// Symbol names in the sources: every dotted name of SF Symbol shape, and
// single words on lines that hand a symbol to a window (a symbol field, an
// icon call, a section or step of the guide pages).
QSet<QString> symbolsNamedInSources() {
    static const QRegularExpression literal(
        QStringLiteral(R"re((?<![A-Za-z0-9_])u?"([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)")re"));
    static const QRegularExpression symbolLine(QStringLiteral(
        R"re([Ss]ymbol|[Ii]con|section\(|sectionHeader\(|step\(|heading\(|placeholder\(|Label\(|button\()re"));
    // Dotted names and words on such lines that name something else.
    static const QRegularExpression notASymbol(QStringLiteral(
        R"re(^(com|org|user|fuse)\..*|^[a-z0-9]+\.(sqlite|gz|com|example)$|^(apfs|archives|caches|coresimulator|davfs|deriveddata|downloads|garageband|glusterfs|iso9660|logs|lustre|lzfse|lzraven|ntfs3|v)$)re"));
    QSet<QString> symbols;
    for (const char* folder : {"/src/views", "/src/operations"}) {
        QDirIterator it(QStringLiteral(TOLVANE_SOURCE_DIR) + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String("/SymbolIcons.cpp")))
                continue;
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
                for (auto m = literal.globalMatch(line); m.hasNext();) {
                    const QString name = m.next().captured(1);
                    if ((name.contains(QLatin1Char('.')) || symbolLine.match(line).hasMatch()) &&
                        !notASymbol.match(name).hasMatch())
                        symbols.insert(name);
                }
            }
        }
    }
    return symbols;
}

TEST(SymbolIconsTest, EverySymbolTheWindowsNameIsInTheTable) {
    const QSet<QString> named = symbolsNamedInSources();
    // The scan must see the symbols of the progress sheet, the settings tabs
    // and the guide pages, or it proves nothing.
    for (const char* known : {"moon.zzz", "hourglass", "eye", "checklist", "pause.circle.fill"})
        EXPECT_TRUE(named.contains(QString::fromLatin1(known))) << known;
    for (const QString& symbol : named)
        EXPECT_FALSE(themeIconName(symbol).isEmpty()) << symbol.toStdString() << " has no icon";
}

}  // namespace
}  // namespace tolvane::views
