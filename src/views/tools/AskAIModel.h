#pragma once
// The state of the sheet that asks the language model what a file is: the
// prompt, the phase and the answer streamed so far. QtCore only.
//
// The answer is generated on a std::jthread. Its snapshots (each the whole
// answer so far) go into an exchange of that ask, which a GUI timer reads
// every 50 ms: only the newest snapshot is shown, and once an ask is
// cancelled or replaced nothing of it shows any more. Cancelling never
// waits for the model.

#include "views/tools/LanguageModelProvider.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

namespace tolvane::views {

class AskAIModel : public QObject {
    Q_OBJECT

public:
    enum class Phase { unavailable, failed, idle, streaming, done };

    AskAIModel(std::filesystem::path url, std::shared_ptr<LanguageModelProvider> provider, QObject* parent = nullptr);
    ~AskAIModel() override;

    [[nodiscard]] const std::filesystem::path& url() const { return m_url; }
    [[nodiscard]] Phase phase() const { return m_phase; }
    // The reason (unavailable) or the error's description (failed).
    [[nodiscard]] const QString& phaseText() const { return m_phaseText; }
    [[nodiscard]] const QString& streamedAnswer() const { return m_streamedAnswer; }
    // An answer is being generated (the stand-in for a set stream task).
    [[nodiscard]] bool isStreaming() const { return m_phase == Phase::streaming; }

    // The question sent to the model, built afresh from the file's
    // attributes (lstat; unreadable attributes drop the size and date lines).
    [[nodiscard]] QString prompt() const;

    // Checks the model; unavailable: the phase says why and nothing is
    // sent. Otherwise starts streaming an answer to prompt().
    void ask();
    // Stops the running answer; what arrived stays (phase done).
    void cancel();
    // Clears the answer and asks again (offered in done with an answer).
    void askAgain();

    // Applies the newest snapshot and the end of the running ask (the timer
    // does this by itself; tests may call it).
    void flush();

    [[nodiscard]] static QString unavailableReasonText(LanguageModelUnavailableReason reason);
    [[nodiscard]] static const std::string& instructions();

signals:
    void changed();

private:
    struct Exchange;

    void abandonRunningAsk();
    void setPhase(Phase phase, QString text = {});

    std::filesystem::path m_url;
    std::shared_ptr<LanguageModelProvider> m_provider;
    QTimer m_flushTimer;
    std::shared_ptr<Exchange> m_exchange;
    std::jthread m_thread;
    std::uint64_t m_generation = 0;
    Phase m_phase = Phase::idle;
    QString m_phaseText;
    QString m_streamedAnswer;
};

}  // namespace tolvane::views
