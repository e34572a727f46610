/*
 * Turns the counts and flags of the values struct into the finished texts and button states of the
 * bar, in one pass with nothing kept between calls. Each button's title, enabled flag and help
 * text come from the same fields, so they change together. The note about waiting folders is built
 * by its own function, which can also be called alone.
 */
#include "views/main/BottomActionBarTexts.h"

#include "support/Format.h"
#include "views/main/SelectionActions.h"

namespace tolvane::views {

namespace {

QString number(std::int64_t value) {
    return QString::number(static_cast<qlonglong>(value));
}

}  // namespace

QString deferredNoteText(const QStringList& folderNames) {
    // front() needs a non-empty list, so no names gives an empty text before it is reached.
    if (folderNames.isEmpty()) {
        return {};
    }
    if (folderNames.size() == 1) {
        return QStringLiteral("「") + folderNames.front() + QStringLiteral("」の確認が終わり次第、圧縮します");
    }
    // The first name stands for the rest, which are only counted: three folders give the first
    // name followed by "ほか 2 件".
    return QStringLiteral("「") + folderNames.front() + QStringLiteral("」ほか ") + number(folderNames.size() - 1) +
           QStringLiteral(" 件の確認が終わり次第、圧縮します");
}

BottomActionBarLook bottomActionBarLook(const BottomActionBarValues& values) {
    BottomActionBarLook look;
    look.reduction = QString::fromStdString(support::formatBytes(values.currentReduction));
    look.compressedFiles = QStringLiteral("(") + number(values.compressedFileCount) + QStringLiteral(" 件)");
    look.showsHint = values.selectionCount < 1;
    look.selection = QStringLiteral("選択中: ") + number(values.selectionCount) + QStringLiteral(" 件");
    if (values.oversizedSelectedCount >= 1) {
        look.oversized = QStringLiteral("2 GB 超 ") + number(values.oversizedSelectedCount) + QStringLiteral(" 件");
    }
    // Presence is tested here, not content: a present but empty list yields a set note with empty
    // text, while an absent list leaves the note unset.
    if (values.deferredFolderNames) {
        look.deferredNote = deferredNoteText(*values.deferredFolderNames);
    }

    look.decompressTitle = QStringLiteral("圧縮を解除 (") + number(values.decompressableCount) + QStringLiteral(")");
    look.decompressEnabled = values.decompressableCount != 0;
    look.decompressHelp = look.decompressEnabled
                              ? QStringLiteral("選んだ圧縮済みファイル ") + number(values.decompressableCount) +
                                    QStringLiteral(" 件の圧縮を解除します")
                              : QStringLiteral("圧縮済みのファイルを選ぶと押せます");

    // A selected folder still to be scanned may have nothing countable yet, so compressAfterScan
    // enables the button even at a count of 0, and its title then carries no number.
    look.compressEnabled = values.compressableCount != 0 || values.compressAfterScan;
    if (values.compressAfterScan) {
        look.compressTitle = QStringLiteral("圧縮（確認後）");
        look.compressProminent = true;
        look.compressHelp = QStringLiteral(
            "選んだフォルダの中身をまだ確認しています。押すと、そのフォルダを先に確認し、終わり次第圧縮します");
    } else {
        look.compressTitle = QStringLiteral("圧縮 (") + number(values.compressableCount) + QStringLiteral(")");
        look.compressProminent = values.compressableCount >= 1;
        // With a count of 0 the button is disabled here, so its help gives the reason; an unlisted
        // folder is tested first because its text is more specific than the general one.
        if (values.compressableCount != 0) {
            look.compressHelp = QStringLiteral("選んだ未圧縮ファイル ") + number(values.compressableCount) +
                                QStringLiteral(" 件を圧縮します");
        } else if (values.unlistedFolderSelected) {
            look.compressHelp = QString::fromUtf8(unlistedFolderCompressHelp);
        } else {
            look.compressHelp = QStringLiteral(
                "未圧縮のファイルを選ぶと押せます。登録した場所をすべて圧縮するときは、上の案内の「すべて圧縮」を使います");
        }
    }
    return look;
}

}  // namespace tolvane::views
