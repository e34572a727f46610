#pragma once
// The "表示" tab: how the main window's ratio column reads.

#include <QWidget>

class QButtonGroup;

namespace tolvane::views {

class DisplaySettingsTab final : public QWidget {
    Q_OBJECT
public:
    explicit DisplaySettingsTab(QWidget* parent = nullptr);

private:
    // Shows the stored choice without writing anything.
    void load();

    QButtonGroup* m_options = nullptr;
};

}  // namespace tolvane::views
