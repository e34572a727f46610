#pragma once
// The strip along the bottom of the main window: the bytes the compressed
// files on screen save now, the selection (or a hint), a compression that
// waits for folder scans, and the two buttons for the selection. It holds
// no state: every figure comes in with setValues().

#include "views/main/BottomActionBarTexts.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvane::views {

class MiddleElidedLabel;

class BottomActionBar final : public QWidget {
    Q_OBJECT
public:
    explicit BottomActionBar(QWidget* parent = nullptr);

    void setValues(const BottomActionBarValues& values);
    [[nodiscard]] const BottomActionBarValues& values() const { return m_values; }

    [[nodiscard]] QPushButton* compressButton() const { return m_compress; }
    [[nodiscard]] QPushButton* decompressButton() const { return m_decompress; }
    [[nodiscard]] QPushButton* cancelDeferredButton() const { return m_cancelDeferred; }
    [[nodiscard]] QLabel* reductionLabel() const { return m_reduction; }
    [[nodiscard]] QLabel* hintLabel() const { return m_hint; }
    [[nodiscard]] QLabel* selectionLabel() const { return m_selection; }
    [[nodiscard]] QLabel* oversizedLabel() const { return m_oversized; }
    [[nodiscard]] MiddleElidedLabel* deferredLabel() const { return m_deferred; }

signals:
    void compressRequested();
    void decompressRequested();
    void cancelDeferredRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BottomActionBarValues m_values;
    QLabel* m_reduction = nullptr;
    QLabel* m_compressedFiles = nullptr;
    QWidget* m_hintGroup = nullptr;
    QLabel* m_hint = nullptr;
    QWidget* m_selectionGroup = nullptr;
    QLabel* m_selection = nullptr;
    QWidget* m_oversizedGroup = nullptr;
    QLabel* m_oversized = nullptr;
    QWidget* m_deferredGroup = nullptr;
    MiddleElidedLabel* m_deferred = nullptr;
    QPushButton* m_cancelDeferred = nullptr;
    QWidget* m_buttons = nullptr;
    QPushButton* m_decompress = nullptr;
    QPushButton* m_compress = nullptr;
};

}  // namespace tolvane::views
