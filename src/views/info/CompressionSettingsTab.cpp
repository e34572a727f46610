/*
 * Builds the settings page and keeps one checkbox in step with its stored setting; the rest of the
 * page is fixed text and this machine's memory size. A click stores the new value and fades the
 * orange note in or out, while a change made elsewhere goes through load(), which sets box and
 * note at once. Both paths share the note's opacity effect and its animation, so each stops a
 * running fade before it touches the opacity.
 */
#include "views/info/CompressionSettingsTab.h"

#include "views/info/SettingsForm.h"
#include "views/info/SettingsReading.h"
#include "views/shared/SettingsNotifier.h"
#include "views/shared/SharedAnimation.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolvane::views {

using settingsform::captionLabel;

CompressionSettingsTab::CompressionSettingsTab(const PhysicalMemoryReader& physicalMemory, QWidget* parent)
    : QWidget(parent) {
    auto* form = new QVBoxLayout(this);

    QGroupBox* status = settingsform::addSection(form, QStringLiteral("停止情報と最新バージョン"));
    QVBoxLayout* statusRows = settingsform::sectionLayout(status);
    m_statusCheck = new QCheckBox(QStringLiteral("停止情報と最新バージョンを確認する"), status);
    m_statusCheck->setObjectName(QStringLiteral("statusCheckEnabled"));
    statusRows->addWidget(m_statusCheck);
    statusRows->addWidget(captionLabel(
        QStringLiteral(
            "起動時と、起動中は 24 時間ごとに、公開後に見つかった問題の情報（停止情報）と最新バージョンの番号を"
            "メーカーの Web サイトから取得します。マシンやアプリに関する情報は送信しません。"),
        StatusTint::secondary, status));
    m_offNote =
        captionLabel(QStringLiteral("オフの間は、公開後に見つかった問題による新しい圧縮の停止と、新しいバージョン"
                                    "の案内を受け取れません。圧縮と解除はそのまま使えます。"),
                     StatusTint::orange, status);
    m_offNote->setObjectName(QStringLiteral("statusCheckOffNote"));
    m_noteOpacity = new QGraphicsOpacityEffect(m_offNote);
    m_offNote->setGraphicsEffect(m_noteOpacity);
    // Animates the effect's property by its name, "opacity"; the label itself has no such
    // property.
    m_noteFade = new QPropertyAnimation(m_noteOpacity, "opacity", this);
    m_noteFade->setDuration(sharedEaseInOutAnimation().durationMs);
    m_noteFade->setEasingCurve(sharedEaseInOutAnimation().curve);
    // A fade that ran to its end at 0 hides the note, so it takes no room in the layout; one that
    // ended at 1 leaves it visible. A fade cut short by stop() does not emit finished, so a note
    // that is being faded back in is not hidden here.
    connect(m_noteFade, &QPropertyAnimation::finished, this, [this] {
        if (m_noteOpacity->opacity() <= 0.0) {
            m_offNote->hide();
        }
    });
    statusRows->addWidget(m_offNote);

    QGroupBox* sizes = settingsform::addSection(form, QStringLiteral("ファイルサイズの扱い"));
    QVBoxLayout* sizeRows = settingsform::sectionLayout(sizes);
    settingsform::addValueRow(sizeRows, QStringLiteral("対応サイズ"), QStringLiteral("1 ファイルあたり 2 GB まで"));
    sizeRows->addWidget(
        captionLabel(QStringLiteral("macOS の透過圧縮（decmpfs）形式の仕様上の上限です。2 GB "
                                    "を超えるファイルは自動的にスキップされ、完了ダイアログに件数が表示されます。"),
                     StatusTint::secondary, sizes));

    QGroupBox* memory = settingsform::addSection(form, QStringLiteral("メモリ使用量"));
    QVBoxLayout* memoryLines = settingsform::sectionLayout(memory);
    memoryLines->setSpacing(4);
    for (const QString& text : {
             QStringLiteral("16 MiB 以上のファイルはストリーミング処理（64 KiB "
                            "チャンク単位）で圧縮・解除するため、メモリ消費はファイルサイズによらずほぼ一定です。"),
             QStringLiteral("16 MiB 未満の小さいファイルはメモリ上でまとめて処理します（最大 8 並列でも合計数百 MB "
                            "程度）。"),
             QStringLiteral("圧縮中はメモリ使用量・空き・搭載をリアルタイム監視して進捗シートに表示します。"),
         }) {
        memoryLines->addWidget(captionLabel(text, StatusTint::secondary, memory));
    }

    QGroupBox* machine = settingsform::addSection(form, QStringLiteral("マシン構成"));
    // An empty reader falls back to the real machine's memory, so callers may pass one that is not
    // set.
    const std::uint64_t bytes = physicalMemory ? physicalMemory() : readPhysicalMemory();
    settingsform::addValueRow(settingsform::sectionLayout(machine), QStringLiteral("搭載メモリ"),
                              physicalMemoryText(bytes), QStringLiteral("physicalMemory"));
    form->addStretch(1);

    // Runs before the signals are connected: showing the stored state on opening neither writes
    // the setting nor plays a fade.
    load();
    connect(m_statusCheck, &QCheckBox::toggled, this, [this](bool enabled) {
        SettingsNotifier::instance().setValue(QString::fromLatin1(statusCheckEnabledKey), enabled);
        fadeNote(!enabled);
    });
    connect(&SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString& key) {
        // Reloads only when box and store disagree. After a click here the box already equals the
        // stored value, so load() is skipped and does not cut off the fade that the click started.
        if (key == QLatin1String(statusCheckEnabledKey) && m_statusCheck->isChecked() != isStatusCheckEnabled()) {
            load();
        }
    });
}

void CompressionSettingsTab::load() {
    const bool enabled = isStatusCheckEnabled();
    {
        // Without the blocker setChecked() would emit toggled, which writes the value back and
        // starts a fade.
        const QSignalBlocker blocker(m_statusCheck);
        m_statusCheck->setChecked(enabled);
    }
    // A fade still running would overwrite the opacity set below at its next step.
    m_noteFade->stop();
    m_noteOpacity->setOpacity(enabled ? 0.0 : 1.0);
    m_offNote->setVisible(!enabled);
}

void CompressionSettingsTab::fadeNote(bool shown) {
    m_noteFade->stop();
    // load() or the end of an earlier fade may have hidden the note, so it is shown before fading
    // in. When fading out it stays visible until the finished handler hides it.
    if (shown) {
        m_offNote->show();
    }
    // Starts from the current opacity, so a reversal does not jump: switched back on while the
    // note is at 0.4, it fades from 0.4 to 0.
    m_noteFade->setStartValue(m_noteOpacity->opacity());
    m_noteFade->setEndValue(shown ? 1.0 : 0.0);
    m_noteFade->start();
}

}  // namespace tolvane::views
