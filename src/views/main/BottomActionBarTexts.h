#pragma once
// What the bottom action bar shows for its values: every text, which parts
// are present and which buttons are enabled. The bar itself holds no state.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tolvane::views {

struct BottomActionBarValues {
    std::int64_t selectionCount = 0;
    std::int64_t compressableCount = 0;
    std::int64_t decompressableCount = 0;
    std::int64_t oversizedSelectedCount = 0;
    std::int64_t currentReduction = 0;
    std::int64_t compressedFileCount = 0;
    bool compressAfterScan = false;
    std::optional<QStringList> deferredFolderNames;
    // The selection holds a folder that could not be listed.
    bool unlistedFolderSelected = false;
    bool operator==(const BottomActionBarValues&) const = default;
};

struct BottomActionBarLook {
    QString reduction;                 // formatBytes of the current reduction
    QString compressedFiles;           // "(n 件)"
    bool showsHint = false;            // nothing selected: the hint, no buttons
    QString selection;                 // "選択中: n 件"
    std::optional<QString> oversized;  // "2 GB 超 n 件"
    std::optional<QString> deferredNote;
    QString decompressTitle;
    bool decompressEnabled = false;
    QString decompressHelp;
    QString compressTitle;
    bool compressEnabled = false;
    bool compressProminent = false;
    QString compressHelp;
    bool operator==(const BottomActionBarLook&) const = default;
};

[[nodiscard]] BottomActionBarLook bottomActionBarLook(const BottomActionBarValues& values);

// The note of a compression waiting for folder scans; empty for no names.
[[nodiscard]] QString deferredNoteText(const QStringList& folderNames);

inline constexpr const char* selectionHintText =
    "圧縮したいフォルダやファイルを選んでください（Ctrl クリックで複数選べます）";
inline constexpr const char* reductionHelpText = "表示中の圧縮済みファイルが、いまこの瞬間で節約しているバイト数";
inline constexpr const char* oversizedHelpText =
    "macOS の透過圧縮（decmpfs）は 1 ファイル 2 GB までのため、これらのファイルは圧縮対象から除外されています。";

}  // namespace tolvane::views
