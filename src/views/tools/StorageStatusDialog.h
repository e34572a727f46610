#pragma once
// The storage status dialog: the mounted volumes in a sidebar and the
// selected one's details beside it. Window-modal over its parent; open it
// with open(). It only reads: nothing is written to disk or to the settings.

#include "views/tools/StorageStatusModel.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace tolvane::views {

class VolumeDetailView;

class StorageStatusDialog : public QDialog {
    Q_OBJECT

public:
    // Detects with the machine's shared detector.
    explicit StorageStatusDialog(QWidget* parent);
    // Detects with `detect` (tests).
    StorageStatusDialog(QWidget* parent, StorageStatusModel::Detect detect);

    [[nodiscard]] StorageStatusModel& model() { return m_model; }

    // Runs one more detection (the refresh button).
    void reload();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refresh(bool volumesChanged);
    void rebuildList();
    void tintRowCaptions();
    void showPage(QWidget* page);
    [[nodiscard]] QWidget* sidebarRow(const StorageVolume& volume) const;

    StorageStatusModel m_model;
    QListWidget* m_list = nullptr;
    QPushButton* m_refresh = nullptr;
    QStackedWidget* m_pages = nullptr;
    VolumeDetailView* m_detail = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_chooseVolume = nullptr;
    QWidget* m_noVolumes = nullptr;
    bool m_started = false;
    bool m_syncingList = false;  // the list's selection is being set from the model
};

}  // namespace tolvane::views
