#pragma once
// Paints every cell of the main table from its CellContent: icon with its
// badge, spinner, text in its tone (its short form where the whole one does
// not fit), elided as the column wants. Tooltips are the model's (escaped),
// with the whole text over a short form; the name cell's icon has its own.

#include <QStyledItemDelegate>

#include <functional>

namespace tolvane::scanning {
class DisplayRow;
}

namespace tolvane::views {

class MainTableModel;
enum class CellTone;
struct CellContent;

class MainTableDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    struct Listener {
        // A spinner was painted (the view keeps its one timer running).
        std::function<void()> spinnerPainted;
        // A status cell of a row without a known state was painted.
        std::function<void(const scanning::DisplayRow&)> unknownStatusShown;
        // The spinners' phase, 0…11.
        std::function<int()> spinnerPhase;
    };

    MainTableDelegate(const MainTableModel& model, Listener listener, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The text a cell shows in `option.rect`: the whole text where it fits,
    // else its short form where it has one; elided as its column wants.
    [[nodiscard]] QString shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    [[nodiscard]] static QColor toneColor(CellTone tone, const QPalette& palette);
    // An indeterminate spinner of 12 spokes; `phase` picks the bright one.
    static void paintSpinner(QPainter* painter, const QRect& rect, int phase, const QColor& color);

private:
    struct TextPlace {
        QRect area;
        QString text;
        bool shortened = false;  // the short form stands in for the text
    };
    [[nodiscard]] static QRect iconRect(const QRect& cell);
    // Where what follows the icon of a cell begins (the cell's start without one).
    [[nodiscard]] static int afterIcon(const QRect& cell, const CellContent& content);
    // Where the text of a cell goes once its icon and spinner are placed.
    [[nodiscard]] static QRect textArea(const QRect& cell, const CellContent& content);
    [[nodiscard]] static TextPlace placeText(const QStyleOptionViewItem& option, const CellContent& content);

    const MainTableModel& m_model;
    Listener m_listener;
};

}  // namespace tolvane::views
