#pragma once
// The banner at the top of the main window: the current guidance with its
// indicator, texts and buttons. It owns the confirmation of "すべて圧縮"
// (from its own button and from the menu command) and the alert that
// explains why it cannot be used now; every action is a signal to the view.

#include "views/main/GuidanceBarTexts.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QUrl;

namespace tolvane::views {

class MiddleElidedLabel;
class ProgressCircle;

class GuidanceBar final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::string productPage;
        // Opens an https page; default: the desktop's browser.
        std::function<void(const QUrl&)> openUrl;
        std::function<std::chrono::system_clock::time_point()> now;
    };

    explicit GuidanceBar(Options options, QWidget* parent = nullptr);

    void setGuidance(const Guidance& guidance);
    [[nodiscard]] const Guidance& guidance() const { return m_guidance; }
    [[nodiscard]] const GuidanceLook& look() const { return m_look; }

    // The menu's "すべて圧縮…": the confirmation in state `uncompressed`,
    // otherwise the explanation why it cannot be used now.
    void requestCompressAll();
    // Redraws the elapsed time (the one-second timer calls it).
    void tick();

    [[nodiscard]] QLabel* titleLabel() const;
    [[nodiscard]] QLabel* detailLabel() const { return m_detail; }
    [[nodiscard]] QLabel* technicalLabel() const { return m_technical; }
    [[nodiscard]] QLabel* updateLabel() const { return m_update; }
    [[nodiscard]] QLabel* elapsedLabel() const { return m_elapsed; }
    [[nodiscard]] QLabel* symbolLabel() const { return m_symbol; }
    [[nodiscard]] QProgressBar* busyIndicator() const { return m_busy; }
    [[nodiscard]] ProgressCircle* progressCircle() const { return m_circle; }
    [[nodiscard]] QList<QPushButton*> buttons() const { return m_buttons; }
    [[nodiscard]] bool showsDetail() const { return m_showsDetail; }
    [[nodiscard]] bool isElapsedTimerActive() const;
    [[nodiscard]] QMessageBox* confirmation() const { return m_confirmation; }
    [[nodiscard]] QMessageBox* unavailableAlert() const { return m_unavailable; }
    [[nodiscard]] QColor tintColor() const;

signals:
    void runSelfCheckRequested();
    void cancelSelfCheckRequested();
    void openWizardRequested();
    void cancelScanRequested();
    void compressAllConfirmed();
    void addLocationRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void press(GuidanceButton::Action action);
    void confirmCompressAll();
    void open(const std::string& url);

    Options m_options;
    Guidance m_guidance;
    GuidanceLook m_look;
    bool m_showsDetail = false;
    QLabel* m_symbol = nullptr;
    QProgressBar* m_busy = nullptr;
    ProgressCircle* m_circle = nullptr;
    MiddleElidedLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_technical = nullptr;
    QLabel* m_update = nullptr;
    QLabel* m_elapsed = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
    QList<QPushButton*> m_buttons;
    QTimer* m_timer = nullptr;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QMessageBox> m_unavailable;
};

// A small circle filled clockwise to `done` of `total`.
class ProgressCircle final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressCircle(QWidget* parent = nullptr);
    void setProgress(std::int64_t done, std::int64_t total);
    [[nodiscard]] std::int64_t done() const { return m_done; }
    [[nodiscard]] std::int64_t total() const { return m_total; }
    [[nodiscard]] QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t m_done = 0;
    std::int64_t m_total = 1;
};

}  // namespace tolvane::views
