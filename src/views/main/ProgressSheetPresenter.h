#pragma once
// Presents the progress sheet of a window's runs: the sheet opens when the
// controller shows a run and closes when it drops it. "閉じる" drops the run;
// "履歴を見る" drops it and opens the history window.

#include "views/main/OperationProgressSheet.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace tolvane::operations {
class OperationController;
}

namespace tolvane::views {

class ProgressSheetPresenter final : public QObject {
    Q_OBJECT
public:
    // `options` are handed to every sheet; their onClose and onShowLog are
    // replaced by the presenter's own.
    ProgressSheetPresenter(operations::OperationController* controller, QWidget* window,
                           std::function<void()> openLogWindow, ProgressSheetOptions options = {});
    ~ProgressSheetPresenter() override;

    [[nodiscard]] OperationProgressSheet* sheet() const { return m_sheet; }

private:
    void follow();
    void closeSheet();

    operations::OperationController* m_controller;
    QWidget* m_window;
    std::function<void()> m_openLogWindow;
    ProgressSheetOptions m_options;
    QPointer<OperationProgressSheet> m_sheet;
};

}  // namespace tolvane::views
