#pragma once
// The sheet that asks the language model what one file is and shows the
// answer as it is generated. Window-modal; present it with presentAskAI().
// Closing it stops the generation.

#include "views/shared/AIAskTarget.h"
#include "views/tools/AskAIModel.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tolvane::views {

class AskAISheet final : public QDialog {
    Q_OBJECT

public:
    AskAISheet(QWidget* parent, std::filesystem::path url, std::shared_ptr<LanguageModelProvider> provider);

    [[nodiscard]] AskAIModel& model() { return m_model; }

    QLabel* questionLabel() const { return m_question; }
    QLabel* answerLabel() const { return m_answer; }
    QLabel* problemTitle() const { return m_problemTitle; }
    QLabel* problemText() const { return m_problemText; }
    QWidget* waitingIndicator() const { return m_waiting; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* askAgainButton() const { return m_askAgain; }
    QPushButton* closeButton() const { return m_close; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void build();
    void refresh();

    AskAIModel m_model;
    bool m_asked = false;
    QLabel* m_question = nullptr;
    QLabel* m_answer = nullptr;
    QWidget* m_problem = nullptr;
    QLabel* m_problemIcon = nullptr;
    QLabel* m_problemTitle = nullptr;
    QLabel* m_problemText = nullptr;
    QWidget* m_waiting = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_askAgain = nullptr;
    QPushButton* m_close = nullptr;
};

// Presents the sheet for `target` over `parent`, window-modal, deleted when
// closed: AskAISheet where isLanguageModelSheetAvailable(), else the text
// that the model needs a newer system. `provider` empty: the system's model.
QDialog* presentAskAI(QWidget* parent, const AIAskTarget& target, std::shared_ptr<LanguageModelProvider> provider = {});

}  // namespace tolvane::views
