#pragma once
// The sheet that follows one compress or decompress run: what is being
// processed, a bar, live figures and reassurance while it runs; the result
// with the bytes freed once it has finished. It reads the run's progress and
// calls its cancel(); everything shown is derived from the progress.
//
// Window-modal, shown with open(). The window manager and Escape never close
// it: it closes through its buttons (which call onClose / onShowLog; the owner
// then drops the progress and calls dismiss()).

#include "operations/OperationProgress.h"

#include <QDialog>

#include <chrono>
#include <functional>
#include <memory>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace tolvane::views {

class ElidedLabel;

struct ProgressSheetOptions {
    std::function<void()> onClose;
    std::function<void()> onShowLog;
    std::function<operations::OperationProgress::Clock::time_point()> now = [] {
        return operations::OperationProgress::Clock::now();
    };
    std::uint64_t physicalMemoryBytes = 0;
};

class OperationProgressSheet final : public QDialog {
    Q_OBJECT
public:
    OperationProgressSheet(std::shared_ptr<operations::OperationProgress> progress, ProgressSheetOptions options,
                           QWidget* parent = nullptr);
    ~OperationProgressSheet() override;

    [[nodiscard]] const std::shared_ptr<operations::OperationProgress>& progress() const { return m_progress; }
    // Closes the sheet for good; called by the owner once it has dropped the progress.
    void dismiss();
    // Runs one tick of the once-a-second refresh (tests drive it with a fake clock).
    void tick();

    // Parts, for tests and screenshots.
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }
    [[nodiscard]] QPushButton* showLogButton() const { return m_showLog; }
    [[nodiscard]] QProgressBar* progressBar() const { return m_bar; }
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString elapsedText() const;
    [[nodiscard]] QString speedText() const;
    [[nodiscard]] QString remainingText() const;
    [[nodiscard]] QString shownSymbol() const { return m_shownSymbol; }
    [[nodiscard]] QLabel* completionSymbolLabel() const { return m_symbol; }
    [[nodiscard]] QLabel* summaryLabel() const { return m_summary; }
    [[nodiscard]] bool showsSpinner() const;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onFieldChanged(operations::OperationProgress::Field field);
    void updateHeader();
    void updateCard();
    void updateSizeNote();
    void updateBar();
    void updateMemoryAndVolume();
    void updateTimed();
    void updateRunningParts();
    void updateButtons();
    void updateAll();
    void fitHeight();
    [[nodiscard]] QColor tintColor(int tint) const;

    std::shared_ptr<operations::OperationProgress> m_progress;
    ProgressSheetOptions m_options;
    bool m_dismissed = false;
    QString m_shownSymbol;

    QProgressBar* m_spinner = nullptr;
    QLabel* m_symbol = nullptr;
    int m_symbolSize = 0;
    QLabel* m_title = nullptr;
    ElidedLabel* m_fileName = nullptr;
    QLabel* m_summary = nullptr;

    QWidget* m_card = nullptr;
    QWidget* m_savedRow = nullptr;
    QLabel* m_savedSymbol = nullptr;
    QLabel* m_savedBytes = nullptr;
    QLabel* m_percentDot = nullptr;
    QLabel* m_percent = nullptr;
    QWidget* m_sizesRow = nullptr;
    QLabel* m_before = nullptr;
    QLabel* m_after = nullptr;
    QLabel* m_encouragement = nullptr;

    QWidget* m_sizeNote = nullptr;
    QLabel* m_sizeNoteTitle = nullptr;
    QLabel* m_sizeNoteBytes = nullptr;

    QWidget* m_barBox = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_barLabel = nullptr;
    QLabel* m_barFailures = nullptr;

    QLabel* m_elapsed = nullptr;
    QLabel* m_remaining = nullptr;
    QLabel* m_speed = nullptr;
    QLabel* m_concurrency = nullptr;
    QList<QWidget*> m_volumeRow;
    QLabel* m_volume = nullptr;
    QList<QWidget*> m_memoryRows;
    QLabel* m_memoryUsed = nullptr;
    QLabel* m_memoryFree = nullptr;

    QWidget* m_notes = nullptr;
    QWidget* m_sleepNote = nullptr;  // only while idle sleep is held off
    QPushButton* m_cancel = nullptr;
    QPushButton* m_showLog = nullptr;
    QPushButton* m_close = nullptr;
    QTimer* m_timer = nullptr;
};

}  // namespace tolvane::views
