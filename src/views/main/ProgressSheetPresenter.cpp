/*
 * Keeps at most one sheet in step with the controller's progress: follow() opens it for a new
 * progress, and when a sheet button has cleared the progress and the controller reports that,
 * closes it through closeSheet().
 */
#include "views/main/ProgressSheetPresenter.h"

#include "operations/OperationController.h"

namespace tolvane::views {

ProgressSheetPresenter::ProgressSheetPresenter(operations::OperationController* controller, QWidget* window,
                                               std::function<void()> openLogWindow, ProgressSheetOptions options)
    : QObject(window),
      m_controller(controller),
      m_window(window),
      m_openLogWindow(std::move(openLogWindow)),
      m_options(std::move(options)) {
    connect(m_controller, &operations::OperationController::operationProgressChanged, this,
            &ProgressSheetPresenter::follow);
    follow();
}

ProgressSheetPresenter::~ProgressSheetPresenter() {
    closeSheet();
}

void ProgressSheetPresenter::follow() {
    const auto& progress = m_controller->operationProgress();
    // A repeated signal for the same progress leaves the open sheet alone.
    if (m_sheet && m_sheet->progress() == progress) return;
    closeSheet();
    if (!progress) return;
    ProgressSheetOptions options = m_options;
    options.onClose = [this] { m_controller->setOperationProgress(nullptr); };
    options.onShowLog = [this] {
        // Cleared first, so the modal sheet can go before the log window opens.
        m_controller->setOperationProgress(nullptr);
        if (m_openLogWindow) m_openLogWindow();
    };
    m_sheet = new OperationProgressSheet(progress, std::move(options), m_window);
    // dismiss() thereby also disposes of the sheet, so closeSheet() forgets the pointer.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

void ProgressSheetPresenter::closeSheet() {
    if (m_sheet) m_sheet->dismiss();
    m_sheet = nullptr;
}

}  // namespace tolvane::views
