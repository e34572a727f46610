#pragma once
// The warning before a place inside a cloud-synchronised folder is
// registered: what compression does and does not do there. "キャンセル"
// (Escape) and "それでも登録" (Return).

#include "views/main/RegistrationFlow.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace tolvane::views {

class CloudFolderWarningSheet final : public QDialog {
    Q_OBJECT
public:
    explicit CloudFolderWarningSheet(const PendingCloudWarning& warning, QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* continueButton() const { return m_continue; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QList<QLabel*> pointLabels() const { return m_points; }

signals:
    void continued();
    void cancelled();

private:
    QLabel* m_title = nullptr;
    QList<QLabel*> m_points;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_continue = nullptr;
};

}  // namespace tolvane::views
