/*
 * Answers a Qt view's questions about the history log cell by cell, reading each row from the
 * screen model at the time of the call. data() chooses by role first and by column second, and
 * text() supplies the display strings. Since no rows are copied here, a change that alters the
 * shown rows has to run inside update(), whose reset makes the views ask again; sort() takes that
 * path itself.
 */
#include "views/info/LogTableModel.h"

#include "support/Format.h"
#include "views/info/HistoryTotals.h"
#include "views/shared/PlainText.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>

namespace tolvane::views {

namespace {

// The explicit length keeps text after an embedded zero byte; invalid UTF-8 becomes replacement
// characters.
QString utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString bytes(std::int64_t count) {
    return QString::fromStdString(support::formatBytes(count));
}

// The fallback word stands in only for an absent message; a message that is present but empty
// stays empty.
QString failureText(const LogRow& row) {
    return row.errorMessage ? utf8(*row.errorMessage) : QStringLiteral("失敗");
}

// Failed rows and rows with a size before of 0 have no reduction to show: their cell gets a dash
// and the secondary colour.
bool hasReduction(const LogRow& row) {
    return row.sizeBefore > 0 && row.success;
}

// These columns hold mostly digits, which line up from row to row in a fixed-pitch font.
bool usesDigitFont(LogColumn column) {
    return column == LogColumn::executedAt || column == LogColumn::sizeBefore || column == LogColumn::sizeAfter ||
           column == LogColumn::reduction || column == LogColumn::duration;
}

}  // namespace

LogTableModel::LogTableModel(LogScreenModel& model, QObject* parent)
    : QAbstractTableModel(parent), m_model(model), m_digits(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no children, so the count below one is
    // 0.
    return parent.isValid() ? 0 : m_model.shownCount();
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : logColumnCount;
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The range is tested before the cast, so columnTitle() gets only sections that are columns.
    // Vertical headers get an empty value instead of Qt's default row numbers.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < logColumnCount) {
        return columnTitle(static_cast<LogColumn>(section));
    }
    return {};
}

// `row` and `shownIndex` must name the same entry: most columns read the row, but the path comes
// from the screen model by index.
QVariant LogTableModel::text(const LogRow& row, LogColumn column, int shownIndex) const {
    switch (column) {
    case LogColumn::executedAt: return QString::fromStdString(support::formatDateTime(row.executedAt));
    case LogColumn::operation: return row.operation == "compress" ? QStringLiteral("圧縮") : QStringLiteral("解除");
    case LogColumn::targetPath: return m_model.shownPath(shownIndex);
    case LogColumn::sizeBefore: return bytes(row.sizeBefore);
    case LogColumn::sizeAfter: return bytes(row.sizeAfter);
    case LogColumn::reduction: return hasReduction(row) ? bytes(reduction(row)) : QStringLiteral("—");
    case LogColumn::algorithm: return utf8(row.algorithm);
    case LogColumn::duration: return QString::number(row.durationMs) + QStringLiteral(" ms");
    // The outcome is drawn as an icon; its words are given through the tooltip and accessible text
    // roles in data().
    case LogColumn::result: return {};
    case LogColumn::detail: return row.success ? QString() : failureText(row);
    }
    return {};
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    // A valid index never has a negative row, so the upper bound is enough. It catches an index
    // kept from a time when more rows were shown.
    if (!index.isValid() || index.row() >= m_model.shownCount()) {
        return {};
    }
    const LogRow& row = m_model.shownRow(index.row());
    const auto column = static_cast<LogColumn>(index.column());
    switch (role) {
    case Qt::DisplayRole: return text(row, column, index.row());
    case idRole: return QString::fromStdString(row.id);
    case Qt::ToolTipRole:
        // Paths and messages are outside text: always shown as plain text.
        if (column == LogColumn::targetPath) {
            return plainToolTip(m_model.shownPath(index.row()));
        }
        if (column == LogColumn::result) {
            return plainToolTip(row.success ? QStringLiteral("成功") : failureText(row));
        }
        // Unlike the result column, this one shows no tooltip for a failure without a message.
        if (column == LogColumn::detail && !row.success && row.errorMessage) {
            return plainToolTip(utf8(*row.errorMessage));
        }
        return {};
    case Qt::AccessibleTextRole:
        // The result cell has no display text, so a screen reader depends on this role for the
        // outcome.
        if (column == LogColumn::result) {
            return row.success ? QStringLiteral("成功") : failureText(row);
        }
        return {};
    case Qt::DecorationRole:
        if (column == LogColumn::result) {
            return symbolIcon(row.success ? QStringLiteral("checkmark.circle.fill")
                                          : QStringLiteral("xmark.circle.fill"));
        }
        return {};
    case Qt::FontRole:
        if (usesDigitFont(column)) {
            return m_digits;
        }
        return {};
    case Qt::ForegroundRole: {
        // Fetched on each call, so a changed system palette takes effect at the next repaint.
        const QPalette palette = QGuiApplication::palette();
        switch (column) {
        case LogColumn::operation:
            return row.operation == "compress" ? palette.color(QPalette::Highlight)
                                               : statusColor(StatusTint::secondary, palette);
        // An empty value leaves the path in the view's own text colour.
        case LogColumn::targetPath: return {};
        case LogColumn::reduction:
            // Green needs a reduction of at least 1: a successful row with 0 still shows its
            // figure, but in the secondary colour.
            return hasReduction(row) && reduction(row) >= 1 ? statusColor(StatusTint::green, palette)
                                                            : statusColor(StatusTint::secondary, palette);
        case LogColumn::result: return statusColor(row.success ? StatusTint::green : StatusTint::red, palette);
        case LogColumn::detail: return statusColor(StatusTint::red, palette);
        default: return statusColor(StatusTint::secondary, palette);
        }
    }
    default: return {};
    }
}

void LogTableModel::sort(int column, Qt::SortOrder order) {
    const auto logColumn = static_cast<LogColumn>(column);
    // Leaving before update() spares the views a reset, which would drop their selection for
    // nothing.
    if (!isSortable(logColumn)) {
        return;
    }
    update([&](LogScreenModel& model) {
        model.setSort(logColumn, order == Qt::AscendingOrder ? LogScreenModel::SortOrder::ascending
                                                             : LogScreenModel::SortOrder::descending);
    });
}

}  // namespace tolvane::views
