#pragma once
// The detail page's table: a thin adapter over the scan model's shown rows
// (at most 200). The name column's check box shows the row's membership of
// the selection (setData with the check state changes it); a header click
// sorts the whole list through the scan model.

#include <QAbstractTableModel>

namespace tolvane::views {

class WizardScanModel;

class WizardCandidateTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { name, size, stars, modified, location, columnCount_ };

    explicit WizardCandidateTableModel(WizardScanModel& scan, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void sort(int column, Qt::SortOrder order) override;

private:
    WizardScanModel& m_scan;
    int m_rows = 0;
};

}  // namespace tolvane::views
