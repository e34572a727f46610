#pragma once
// The table part of the main window: the toolbar, the table with its
// empty and no-match pages, and the context menu, bound to the window's
// model. It turns the selection into the bottom bar's figures and into the
// rows of a compress or decompress request.

#include "views/main/BottomActionBarTexts.h"
#include "views/main/SelectionActions.h"

#include <QObject>

#include <memory>

namespace tolvane::scanning {
class FileStatusCache;
}

class QWidget;

namespace tolvane::views {

class CellInspection;
class ContentViewModel;
class FileRevealer;
class MainContentStack;
class MainTableView;
class MainToolbar;

class ContentTable final : public QObject {
    Q_OBJECT
public:
    ContentTable(ContentViewModel& model, scanning::FileStatusCache& cache, std::shared_ptr<FileRevealer> revealer,
                 QWidget* parent);
    ~ContentTable() override;

    [[nodiscard]] MainContentStack* content() const { return m_stack; }
    [[nodiscard]] MainTableView* table() const { return m_table; }
    [[nodiscard]] MainToolbar* toolbar() const { return m_toolbar; }

    // What the selection means now.
    [[nodiscard]] SelectionContext selectionContext() const;
    // The table's own selection, read in place: with every row of a large
    // folder selected, a copy per question would stall the window.
    [[nodiscard]] const RowSelection& selectedIDs() const;
    [[nodiscard]] BottomActionBarValues bottomBarValues() const;

    // The menu's "圧縮" and "圧縮を解除" for a set of rows (the selection
    // when none is given).
    void compress(const RowSelection& ids);
    void decompress(const RowSelection& ids);

signals:
    void addPanelRequested();
    void wizardRequested();
    void searchRequested();
    void storageStatusRequested();
    void refreshRequested();
    void aboutRequested();
    void errorOccurred(const QString& text);

private:
    void showRows();
    void showContextMenu(const RowSelection& ids, const QPoint& position);
    [[nodiscard]] CompressState compressState() const;

    ContentViewModel& m_model;
    scanning::FileStatusCache& m_cache;
    std::shared_ptr<FileRevealer> m_revealer;
    CellInspection* m_inspection = nullptr;
    MainTableView* m_table = nullptr;
    MainContentStack* m_stack = nullptr;
    MainToolbar* m_toolbar = nullptr;
};

}  // namespace tolvane::views
