#pragma once
// Keeps a table's default column widths fitting the table's width: the
// columns take their ideal widths where there is room and narrow together
// towards their minimums where there is not, until the user sizes a column
// by hand. Lives as long as its header.

#include <QObject>

#include <functional>

class QHeaderView;

namespace tolvane::views {

class ColumnFitter final : public QObject {
public:
    // `fit` sets the columns' widths for the header's width; it is called at
    // once and whenever the header's width changes.
    ColumnFitter(QHeaderView& header, std::function<void(int room)> fit);

    [[nodiscard]] bool isActive() const { return m_active; }
    // The widths are the user's from now on, however they were set.
    void stop() { m_active = false; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QHeaderView& m_header;
    std::function<void(int)> m_fit;
    bool m_active = true;
    bool m_applying = false;
};

}  // namespace tolvane::views
