/*
 * Puts one question about a file to a language model and turns the outcome into a phase, a phase
 * text and an answer. ask() starts a worker that writes only to its own Exchange, under the mutex;
 * flush(), run by a timer, moves that data into the model's fields and emits changed(). So the
 * worker never touches the model itself. cancel(), a new ask and the destructor let go of the
 * Exchange, after which a late worker writes where nobody reads.
 */
#include "views/tools/AskAIModel.h"

#include "support/Format.h"
#include "support/Utf8Text.h"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

namespace tolvane::views {

namespace {

// A file name can hold bytes that are not UTF-8, so it passes through validUtf8() before it
// becomes a QString.
QString pathQString(std::string_view bytes) {
    return QString::fromStdString(support::validUtf8(bytes));
}

// A name's extension as the file's URL gives it: none for a name that
// starts with its only dot (".profile") or ends in one.
std::string_view fileExtension(std::string_view name) {
    // Only the last dot counts: "a.tar.gz" gives "gz", "Makefile" gives none.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    return name.substr(dot + 1);
}

}  // namespace

// What one ask's worker hands to the GUI thread; a new one per ask.
struct AskAIModel::Exchange {
    enum class End { running, completed, failed };

    std::mutex mutex;                     // guards the fields below; held only to move values in or out
    std::optional<std::string> snapshot;  // the newest one not yet shown
    End end = End::running;
    std::string error;
};

AskAIModel::AskAIModel(std::filesystem::path url, std::shared_ptr<LanguageModelProvider> provider, QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_provider(std::move(provider)) {
    m_flushTimer.setInterval(50);
    connect(&m_flushTimer, &QTimer::timeout, this, &AskAIModel::flush);
}

AskAIModel::~AskAIModel() {
    // Without this the std::jthread member would join in its own destructor and wait for the
    // model.
    abandonRunningAsk();
}

const std::string& AskAIModel::instructions() {
    static const std::string text =
        "あなたは macOS のファイルシステム、ファイル形式、開発ツールの成果物に詳しいアシスタントです。"
        "ユーザーの SSD で見つかった謎のファイルが何なのかを推測し、削除や圧縮の判断材料を提供します。"
        "推測には「おそらく」「可能性が高い」など確度を明示し、確信が持てない場合は素直に伝えてください。"
        "日本語で簡潔に答えてください。";
    return text;
}

QString AskAIModel::unavailableReasonText(LanguageModelUnavailableReason reason) {
    switch (reason) {
    case LanguageModelUnavailableReason::deviceNotEligible:
        return QStringLiteral("このデバイスは Apple Intelligence に対応していません。");
    case LanguageModelUnavailableReason::appleIntelligenceNotEnabled:
        return QStringLiteral("システム設定で Apple Intelligence を有効にしてください。");
    case LanguageModelUnavailableReason::modelNotReady:
        return QStringLiteral("モデルがダウンロード中またはまだ準備できていません。少し待ってから再試行してください。");
    case LanguageModelUnavailableReason::other: break;
    }
    return QStringLiteral("Apple Intelligence が利用できません（理由不明）。");
}

QString AskAIModel::prompt() const {
    // Both views point into m_url, which outlives them; "/tmp/a.txt" gives the name "a.txt".
    const std::string_view path = m_url.native();
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);

    QStringList lines;
    lines << QStringLiteral("このファイルが何なのか、用途と一般的な特徴を教えてください。") << QString()
          << QStringLiteral("- パス: ") + pathQString(path) << QStringLiteral("- ファイル名: ") + pathQString(name);
    if (const auto extension = fileExtension(name); !extension.empty()) {
        lines << QStringLiteral("- 拡張子: .") + pathQString(extension);
    }
    struct stat status {};
    // lstat describes a symbolic link itself, not the file it points to.
    if (::lstat(m_url.c_str(), &status) == 0) {
        lines << QStringLiteral("- サイズ: ") +
                     QString::fromStdString(support::formatBytes(static_cast<std::int64_t>(status.st_size)));
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(status.st_mtim.tv_sec)));
        lines << QStringLiteral("- 最終更新: ") + QString::fromStdString(support::formatDate(modified));
    }
    lines << QString() << QStringLiteral("以下の観点で簡潔に答えてください:")
          << QStringLiteral("1. このファイルは一般的に何のために存在しますか？（フォルダ位置のヒントもあれば）")
          << QStringLiteral("2. 削除しても安全ですか？それとも何かが壊れますか？")
          << QStringLiteral("3. macOS の透過圧縮（decmpfs / LZFSE）で容量を節約できそうですか？");
    return lines.join(QLatin1Char('\n'));
}

// Emits nothing: callers emit changed() once their other fields are set too. The empty default
// text clears the reason left by an earlier failure.
void AskAIModel::setPhase(Phase phase, QString text) {
    m_phase = phase;
    m_phaseText = std::move(text);
}

void AskAIModel::abandonRunningAsk() {
    // The worker holds shared pointers to its exchange and provider and no pointer to the model,
    // so it can run on after detach(). Its stop token stays valid as well; whether it ends early
    // is up to the provider.
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.detach();  // a model that does not answer must not hold up the window
    }
    m_exchange.reset();
    m_flushTimer.stop();
}

void AskAIModel::ask() {
    if (m_phase == Phase::streaming) {
        return;  // one answer at a time
    }
    if (const auto reason = m_provider->unavailability()) {
        setPhase(Phase::unavailable, unavailableReasonText(*reason));
        emit changed();
        return;
    }
    // askAgain() can arrive here with a worker still running. Assigning a new std::jthread over a
    // joinable one would join the old one and block this thread.
    abandonRunningAsk();
    ++m_generation;
    setPhase(Phase::streaming);
    m_streamedAnswer.clear();
    auto exchange = std::make_shared<Exchange>();
    m_exchange = exchange;
    // prompt() runs in the capture, on the calling thread, so the worker gets a finished string
    // and never reads m_url.
    m_thread = std::jthread([exchange, provider = m_provider, prompt = prompt().toStdString()](std::stop_token stop) {
        try {
            provider->streamResponse(instructions(), prompt, stop, [&](const std::string& snapshot) {
                // A newer snapshot overwrites an unread one. Nothing is lost, as each holds the
                // whole answer so far.
                const std::lock_guard lock(exchange->mutex);
                exchange->snapshot = snapshot;
            });
            const std::lock_guard lock(exchange->mutex);
            exchange->end = Exchange::End::completed;
        } catch (const std::exception& error) {
            const std::lock_guard lock(exchange->mutex);
            exchange->end = Exchange::End::failed;
            exchange->error = error.what();
        } catch (...) {
            // An exception that left the thread function would end the program through
            // std::terminate.
            const std::lock_guard lock(exchange->mutex);
            exchange->end = Exchange::End::failed;
            exchange->error = "unknown error";
        }
    });
    m_flushTimer.start();
    emit changed();
}

void AskAIModel::cancel() {
    if (m_phase != Phase::streaming) {
        return;
    }
    // A snapshot that flush() has not fetched yet is dropped here; m_streamedAnswer keeps what was
    // last shown.
    abandonRunningAsk();
    setPhase(Phase::done);
    emit changed();
}

void AskAIModel::askAgain() {
    m_streamedAnswer.clear();
    // ask() returns at once while the phase is streaming, so the phase goes back to idle first.
    setPhase(Phase::idle);
    emit changed();
    ask();
}

void AskAIModel::flush() {
    if (!m_exchange) {
        return;
    }
    std::optional<std::string> snapshot;
    Exchange::End end = Exchange::End::running;
    std::string error;
    {
        // Snapshot and end are read under one lock. The worker sets the end after its last
        // snapshot, so an ended ask still delivers its final text here. Taking the snapshot leaves
        // nullopt, and a tick without news emits nothing.
        const std::lock_guard lock(m_exchange->mutex);
        snapshot = std::exchange(m_exchange->snapshot, std::nullopt);
        end = m_exchange->end;
        error = m_exchange->error;
    }
    if (snapshot) {
        m_streamedAnswer = QString::fromStdString(support::validUtf8(*snapshot));
    }
    if (end != Exchange::End::running) {
        // With the exchange gone, a further flush() returns at its first check, so the end is
        // handled once per ask.
        m_flushTimer.stop();
        m_exchange.reset();
        if (m_thread.joinable()) {
            m_thread.join();  // the stream has returned: only its last instructions are left
        }
        if (end == Exchange::End::failed) {
            setPhase(Phase::failed, QString::fromStdString(support::validUtf8(error)));
        } else {
            setPhase(Phase::done);
        }
    }
    if (snapshot || end != Exchange::End::running) {
        emit changed();
    }
}

}  // namespace tolvane::views
