/*
 * Keeps one set of widgets and refills it from a Guidance value. setGuidance stores the value, and
 * rebuild turns it into a GuidanceLook from which the labels, indicators, buttons, tint and link
 * targets are read. A click reaches press, which emits a signal, opens a page, flips the detail
 * flag or asks for confirmation, so the requested work is left to whoever connects to the signals.
 * While a scan is shown, a timer calls tick to refresh the elapsed time between guidance changes.
 */
#include "views/main/GuidanceBar.h"

#include "views/main/WindowWidgets.h"
#include "views/shared/DesktopActions.h"
#include "views/shared/PlainText.h"
#include "views/shared/SymbolIcons.h"
#include "views/shared/WebLinks.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tolvane::views {

namespace {

// The size is passed along, so a NUL inside the text does not cut it short.
QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ProgressCircle::ProgressCircle(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
}

// Keeps the divisor for paintEvent at 1 or more, so 0 of 0 is stored as 0 of 1 and draws an empty
// circle. A `done` above `total` is stored as it is and limited only when painting.
void ProgressCircle::setProgress(std::int64_t done, std::int64_t total) {
    m_done = std::max<std::int64_t>(done, 0);
    m_total = std::max<std::int64_t>(total, 1);
    update();
}

void ProgressCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on the outline, so half of its 2.5 pixels lies outside the box. The inset
    // of 1.5 leaves room for that 1.25 and keeps the stroke from being cut at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.2F);
    painter.setPen(QPen(track, 2.5));
    painter.drawEllipse(box);
    const double fraction = std::clamp(static_cast<double>(m_done) / static_cast<double>(m_total), 0.0, 1.0);
    // The flat cap ends the arc exactly at its angle; Qt's default square cap would make it look
    // longer than the progress it stands for.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2.5, Qt::SolidLine, Qt::FlatCap));
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. Starting
    // at 90 * 16 is the top, and the negative span runs clockwise: 1 of 4 gives -1440, a quarter
    // turn.
    painter.drawArc(box, 90 * 16, -static_cast<int>(fraction * 360 * 16));
}

GuidanceBar::GuidanceBar(Options options, QWidget* parent) : QWidget(parent), m_options(std::move(options)) {
    if (!m_options.openUrl) {
        // window() is evaluated when a link is opened, so a bar that was put into another window
        // later still passes the right one.
        m_options.openUrl = [this](const QUrl& url) { openWebLink(url, window()); };
    }
    if (!m_options.now) {
        // tick subtracts startedAt, a system_clock time, so a replacement clock must return times
        // of that same clock.
        m_options.now = [] { return std::chrono::system_clock::now(); };
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);

    m_symbol = new QLabel(this);
    row->addWidget(m_symbol);
    m_busy = new QProgressBar(this);
    // An empty range makes QProgressBar show its busy animation instead of a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(28, 8);
    row->addWidget(m_busy);
    m_circle = new ProgressCircle(this);
    row->addWidget(m_circle);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new MiddleElidedLabel(this, 2);
    QFont title = scaledFont(font(), 0.95);
    title.setWeight(QFont::Medium);
    m_title->setFont(title);
    texts->addWidget(m_title);
    m_detail = textLabel(QString(), this);
    m_detail->setFont(scaledFont(font(), 0.85));
    m_detail->setWordWrap(true);
    tintText(m_detail, StatusTint::secondary);
    texts->addWidget(m_detail);
    m_technical = textLabel(QString(), this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(scaledFont(font(), 0.85).pointSizeF());
    m_technical->setFont(mono);
    m_technical->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_technical->setWordWrap(true);
    tintText(m_technical, StatusTint::secondary);
    texts->addWidget(m_technical);
    m_update = new QLabel(this);
    m_update->setFont(scaledFont(font(), 0.85));
    m_update->setTextFormat(Qt::RichText);
    // The activated href is ignored; the address is taken from the current look at the moment of
    // the click.
    connect(m_update, &QLabel::linkActivated, this, [this] { open(m_look.updateURL); });
    texts->addWidget(m_update);
    // Only the text column stretches, which keeps the elapsed time and the buttons at the far end
    // of the row.
    row->addLayout(texts, 1);
    row->addSpacing(8);

    m_elapsed = textLabel(QString(), this);
    // Digits of equal width keep the label from jittering as the seconds change.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(scaledFont(font(), 0.85).pointSizeF());
    m_elapsed->setFont(digits);
    tintText(m_elapsed, StatusTint::secondary);
    row->addWidget(m_elapsed);
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setSpacing(8);
    row->addLayout(m_buttonRow);

    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &GuidanceBar::tick);
    // Must come last, since rebuild touches the widgets and the timer created above. Until
    // setGuidance is called, the bar shows a default Guidance, whose variant holds its first case,
    // Stopped.
    rebuild();
}

QLabel* GuidanceBar::titleLabel() const {
    return m_title;
}

bool GuidanceBar::isElapsedTimerActive() const {
    return m_timer->isActive();
}

QColor GuidanceBar::tintColor() const {
    switch (m_look.tint) {
    case GuidanceTint::red: return statusColor(StatusTint::red, palette());
    case GuidanceTint::orange: return statusColor(StatusTint::orange, palette());
    case GuidanceTint::secondary: break;
    }
    return statusColor(StatusTint::secondary, palette());
}

// An equal value changes nothing, so the buttons are not replaced under the user's pointer.
// m_showsDetail is left alone here, so an opened technical detail stays open across changes of
// guidance.
void GuidanceBar::setGuidance(const Guidance& guidance) {
    if (guidance == m_guidance && !m_buttons.isEmpty()) {
        return;
    }
    m_guidance = guidance;
    rebuild();
}

// Runs after a change of m_guidance or m_showsDetail, the two inputs that vary. The fixed widgets
// are shown or hidden, while the buttons are created anew each time.
void GuidanceBar::rebuild() {
    m_look = guidanceLook(m_guidance, m_options.productPage);
    m_symbol->setVisible(m_look.indicator == GuidanceIndicator::symbol);
    m_busy->setVisible(m_look.indicator == GuidanceIndicator::indeterminate);
    m_circle->setVisible(m_look.indicator == GuidanceIndicator::determinate);
    m_circle->setProgress(m_look.done, m_look.total);
    if (m_look.indicator == GuidanceIndicator::symbol) {
        m_symbol->setPixmap(symbolIcon(m_look.symbol).pixmap(20, 20));
    }
    m_title->setFullText(m_look.title);
    m_detail->setVisible(m_look.detail.has_value());
    m_detail->setText(m_look.detail.value_or(QString()));
    m_technical->setText(m_look.technicalDetail.value_or(QString()));
    m_technical->setVisible(m_look.technicalDetail.has_value() && m_showsDetail);
    m_update->setVisible(m_look.updateLink.has_value());
    if (m_look.updateLink) {
        // The label renders rich text, so the link text is escaped to keep its characters from
        // being read as markup. The href is only a marker.
        m_update->setText(QStringLiteral("<a href=\"update\">") + m_look.updateLink->toHtmlEscaped() +
                          QStringLiteral("</a>"));
    }
    m_elapsed->setVisible(m_look.showsElapsed);
    if (m_look.showsElapsed) {
        // A running timer is not started again, because that would begin its interval afresh with
        // each progress update. The direct tick below fills the label at once instead of leaving
        // old text for up to a second.
        if (!m_timer->isActive()) {
            m_timer->start();
        }
        tick();
    } else {
        m_timer->stop();
    }

    for (QPushButton* button : m_buttons) {
        // Out of the row at once; deleted once its click has returned.
        m_buttonRow->removeWidget(button);
        // Until the event loop deletes it, the button is still a child of the bar and would stay
        // visible beside its replacement.
        button->hide();
        button->deleteLater();
    }
    m_buttons.clear();
    for (const GuidanceButton& entry : m_look.buttons) {
        QString title = entry.title;
        // The look knows nothing of the flag and names the button for the closed state, so the
        // title is swapped here.
        if (entry.action == GuidanceButton::Action::toggleDetail && m_showsDetail) {
            title = QStringLiteral("詳細を隠す");
        }
        auto* button = new QPushButton(title, this);
        button->setProperty("prominent", entry.prominent);
        button->setDefault(entry.prominent);
        button->setAutoDefault(false);
        button->setFlat(entry.linkStyle);
        QFont small = scaledFont(font(), 0.9);
        button->setFont(small);
        if (!entry.help.isEmpty()) {
            button->setToolTip(plainToolTip(entry.help));
        }
        // Copied because `entry` refers into m_look.buttons, which the next rebuild replaces while
        // the connection may still exist.
        const auto action = entry.action;
        connect(button, &QPushButton::clicked, this, [this, action] { press(action); });
        m_buttonRow->addWidget(button);
        m_buttons.push_back(button);
    }
    // The tint may have changed, and paintEvent reads it only when the bar is repainted.
    update();
}

void GuidanceBar::tick() {
    const auto* scanning = std::get_if<GuidanceState::Scanning>(&m_guidance.state.value);
    if (scanning == nullptr) {
        return;
    }
    // The cast drops fractions, so 59.9 seconds count as 59. If the clock was set back the result
    // is negative, which elapsedText shows as 0.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(m_options.now() - scanning->progress.startedAt).count();
    m_elapsed->setText(elapsedText(seconds));
}

void GuidanceBar::press(GuidanceButton::Action action) {
    using Action = GuidanceButton::Action;
    switch (action) {
    case Action::openStopPage: open(m_look.stopURL); break;
    case Action::cancelSelfCheck: emit cancelSelfCheckRequested(); break;
    case Action::toggleDetail:
        m_showsDetail = !m_showsDetail;
        rebuild();
        break;
    case Action::runSelfCheck: emit runSelfCheckRequested(); break;
    case Action::openWizard: emit openWizardRequested(); break;
    case Action::cancelScan: emit cancelScanRequested(); break;
    case Action::confirmCompressAll: confirmCompressAll(); break;
    case Action::addLocation: emit addLocationRequested(); break;
    }
}

// Both the stop page and the update link pass through here; an address that isOpenableWebLink
// refuses is dropped without a message.
void GuidanceBar::open(const std::string& url) {
    const QUrl target(fromStd(url));
    if (isOpenableWebLink(target)) {
        m_options.openUrl(target);
    }
}

void GuidanceBar::requestCompressAll() {
    if (const auto reason = compressAllUnavailableReason(m_guidance.state)) {
        // An alert that is still open gets the current reason, so repeated menu commands do not
        // stack boxes.
        if (m_unavailable) {
            m_unavailable->setInformativeText(*reason);
            return;
        }
        auto* box = new QMessageBox(this);
        box->setWindowModality(Qt::WindowModal);
        box->setTextFormat(Qt::PlainText);
        box->setIcon(QMessageBox::Information);
        box->setWindowTitle(QString::fromUtf8(compressAllUnavailableTitle));
        box->setText(QString::fromUtf8(compressAllUnavailableTitle));
        box->setInformativeText(*reason);
        QPushButton* close = box->addButton(QStringLiteral("閉じる"), QMessageBox::RejectRole);
        box->setDefaultButton(close);
        box->setEscapeButton(close);
        // The box deletes itself on closing, and the QPointer then becomes null, which lets the
        // next request create a new one.
        box->setAttribute(Qt::WA_DeleteOnClose);
        m_unavailable = box;
        box->open();
        return;
    }
    confirmCompressAll();
}

// Reached from the bar's button and from the menu command. The title is taken from the state at
// opening and does not follow later guidance.
void GuidanceBar::confirmCompressAll() {
    if (m_confirmation) {
        return;
    }
    auto* box = new QMessageBox(this);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Question);
    const QString title = compressAllConfirmationTitle(m_guidance.state);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(QString::fromUtf8(compressAllConfirmationMessage));
    QPushButton* compress = box->addButton(QStringLiteral("圧縮"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box->setDefaultButton(compress);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the answer arrives here. finished is emitted however the box is
    // closed, hence the check that the compress button was the one clicked.
    connect(box, &QMessageBox::finished, this, [this, box, compress] {
        if (box->clickedButton() == compress) {
            emit compressAllConfirmed();
        }
    });
    m_confirmation = box;
    box->open();
}

// Paints a faint wash of the tint and a stronger one-pixel line along the bottom edge. Child
// widgets are drawn afterwards and so lie on top.
void GuidanceBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    QColor fill = tintColor();
    fill.setAlphaF(0.08F);
    painter.fillRect(rect(), fill);
    QColor line = tintColor();
    line.setAlphaF(0.35F);
    painter.fillRect(QRect(0, height() - 1, width(), 1), line);
}

}  // namespace tolvane::views
