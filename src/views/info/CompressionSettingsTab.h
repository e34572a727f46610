#pragma once
// The "圧縮" tab: whether the stop list and the latest version are fetched,
// and fixed facts about file sizes and memory, with this machine's memory.

#include "views/info/PhysicalMemory.h"

#include <QWidget>

class QCheckBox;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

namespace tolvane::views {

class CompressionSettingsTab final : public QWidget {
    Q_OBJECT
public:
    // `physicalMemory` is read once, while the tab is built.
    explicit CompressionSettingsTab(const PhysicalMemoryReader& physicalMemory, QWidget* parent = nullptr);

private:
    void load();
    void fadeNote(bool shown);

    QCheckBox* m_statusCheck = nullptr;
    QLabel* m_offNote = nullptr;
    QGraphicsOpacityEffect* m_noteOpacity = nullptr;
    QPropertyAnimation* m_noteFade = nullptr;
};

}  // namespace tolvane::views
