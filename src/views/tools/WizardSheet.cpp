/*
 * Shows the preset list and, in its place, one preset's detail page, both held in a stacked
 * widget. Buttons only call the sheet model; its signals come back to refreshRows, refreshToast
 * and navigate, which redraw from the model's state. navigate builds a new detail page with its
 * own scan for each visit and discards the previous one. Sizes are measured when the sheet is
 * shown with the list in view and on each return to the list. The detail page depends on the
 * model, so it has to go first when the sheet is destroyed.
 */
#include "views/tools/WizardSheet.h"

#include "support/HomeDirectory.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"
#include "views/tools/SearchCompressionChecker.h"
#include "views/tools/ToolWidgets.h"
#include "views/tools/WizardPresetDetailView.h"
#include "views/tools/WizardPresetRow.h"
#include "views/tools/WizardScanModel.h"
#include "views/tools/WizardSheetModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::views {

WizardSheet::WizardSheet(std::unique_ptr<WizardSheetModel> model, ScanFactory scanFactory, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)), m_scanFactory(std::move(scanFactory)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(WizardSheetModel::title());
    setMinimumSize(720, 540);
    resize(820, 640);

    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    m_back = new QToolButton(this);
    m_back->setIcon(symbolIcon(QStringLiteral("chevron.left")));
    m_back->setAutoRaise(true);
    m_back->setAccessibleName(QStringLiteral("戻る"));
    bar->addWidget(m_back);
    m_title = plainLabel(WizardSheetModel::title(), this);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    bar->addWidget(m_title);
    bar->addStretch();
    m_close = new QPushButton(QStringLiteral("閉じる"), this);
    // Push buttons in a dialog are auto-default, so without this the Enter key could close the
    // wizard.
    m_close->setAutoDefault(false);
    bar->addWidget(m_close);
    layout->addLayout(bar);

    m_pages = new QStackedWidget(this);
    // buildList reads the presets from m_model and creates the toast widgets and rows, so it must
    // run before the two refresh calls below.
    m_list = buildList();
    m_pages->addWidget(m_list);
    layout->addWidget(m_pages, 1);

    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    // Goes to the model, not to the stack: the page itself changes in navigate(), so the model's
    // state and the visible page cannot drift apart.
    connect(m_back, &QToolButton::clicked, m_model.get(), &WizardSheetModel::showList);
    connect(m_model.get(), &WizardSheetModel::sizeChanged, this, &WizardSheet::refreshRows);
    connect(m_model.get(), &WizardSheetModel::registeredChanged, this, &WizardSheet::refreshRows);
    connect(m_model.get(), &WizardSheetModel::toastChanged, this, &WizardSheet::refreshToast);
    connect(m_model.get(), &WizardSheetModel::navigationChanged, this, &WizardSheet::navigate);
    refreshToast();
    refreshRows();
    // The sheet starts on the list, where there is nothing to go back to; navigate() sets this
    // from then on.
    m_back->setVisible(false);
}

// Members are destroyed before the QWidget base deletes its children. Left to the base, the page
// would outlive m_model, which its scan's callback also uses.
WizardSheet::~WizardSheet() {
    // The detail page's scan refers to the model's context: end it first.
    delete m_detail;
    m_detail = nullptr;
}

// Runs once, from the constructor. The content widget owns the rows; m_rows only points at them,
// in the order of the presets.
QWidget* WizardSheet::buildList() {
    auto* scroll = new QScrollArea(this);
    // Lets the content follow the width of the view, which the word-wrapped labels need.
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);

    QLabel* introduction = plainLabel(WizardSheetModel::introduction(), content);
    introduction->setWordWrap(true);
    QPalette secondary = introduction->palette();
    secondary.setColor(QPalette::WindowText, statusColor(StatusTint::secondary, secondary));
    introduction->setPalette(secondary);
    column->addWidget(introduction);

    m_toast = new QWidget(content);
    auto* toast = new QHBoxLayout(m_toast);
    toast->setContentsMargins(0, 0, 0, 0);
    m_toastIcon = new QLabel(m_toast);
    toast->addWidget(m_toastIcon);
    m_toastText = plainLabel(QString(), m_toast);
    m_toastText->setWordWrap(true);
    toast->addWidget(m_toastText, 1);
    column->addWidget(m_toast);

    QLabel* header = plainLabel(QStringLiteral("プリセット"), content);
    makeSecondaryCaption(header);
    column->addWidget(header);
    for (const WizardPreset& preset : m_model->presets()) {
        auto* row = new WizardPresetRow(preset, content);
        connect(row, &WizardPresetRow::registerAllRequested, this, [this](const QString& id) {
            // The row sends only its id, so the preset is looked up again in the model. An unknown
            // id does nothing beyond the refresh.
            if (const WizardPreset* chosen = presetWithID(id)) {
                m_model->registerAll(*chosen);
            }
            refreshRows();
        });
        connect(row, &WizardPresetRow::inspectRequested, this, [this](const QString& id) {
            if (const WizardPreset* chosen = presetWithID(id)) {
                m_model->showDetail(*chosen);
            }
            refreshRows();
        });
        m_rows.push_back(row);
        column->addWidget(divider(content));
        column->addWidget(row);
    }
    // Takes up the spare height, so the rows stay together at the top.
    column->addStretch();
    scroll->setWidget(content);
    return scroll;
}

// Gives null when no preset has the id. The pointer refers to the model's own entry, so it is for
// immediate use and not for keeping.
const WizardPreset* WizardSheet::presetWithID(const QString& id) const {
    for (const WizardPreset& preset : m_model->presets()) {
        if (QString::fromStdString(preset.id) == id) {
            return &preset;
        }
    }
    return nullptr;
}

// Every size or registration signal updates all rows, not just the one concerned. This is the
// row's own two-argument update, not QWidget's repaint, and it checks the folder on disk each
// time.
void WizardSheet::refreshRows() {
    for (WizardPresetRow* row : m_rows) {
        row->update(m_model->sizeOf(row->preset().id), m_model->isRegistered(row->preset().id));
    }
}

void WizardSheet::refreshToast() {
    const auto& toast = m_model->toast();
    // Without a toast the widget is only hidden; the old icon and text stay in it until the next
    // toast overwrites them.
    m_toast->setVisible(toast.has_value());
    if (!toast) {
        return;
    }
    // Two looks only: any style other than success gets the orange warning.
    const bool success = toast->style == WizardSheetModel::Toast::Style::success;
    const QColor color = statusColor(success ? StatusTint::green : StatusTint::orange, palette());
    m_toastIcon->setPixmap(tintedSymbol(
        success ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"), color,
        16));
    m_toastText->setText(QString::fromStdString(toast->message));
    QPalette tinted = m_toastText->palette();
    tinted.setColor(QPalette::WindowText, color);
    m_toastText->setPalette(tinted);
}

// Brings the stack in line with the model's detailPreset. The old page is always taken down first,
// even when another preset follows, so m_detail refers to one page at most.
void WizardSheet::navigate() {
    if (m_detail != nullptr) {
        // The page may be inside its own button's handler (a registration
        // returns to the list): stop its scan now, delete it afterwards.
        m_detail->scan().stop();
        // Takes the page out of the stack but does not delete it, hence the hiding and the
        // deferred deletion.
        m_pages->removeWidget(m_detail);
        m_detail->hide();
        m_detail->deleteLater();
        // Cleared at once, so that neither the destructor nor detailView() uses a page already due
        // for deletion.
        m_detail = nullptr;
    }
    const auto& preset = m_model->detailPreset();
    if (preset) {
        // A copy, because the callback below is called much later, when the model may have moved
        // on from this preset. The callback also holds `this`, so the scan must not outlive the
        // sheet.
        const WizardPreset shown = *preset;
        auto scan = m_scanFactory(shown, m_model->context(),
                                  [this, shown](int count) { m_model->handleRegistered(count, shown); });
        m_detail = new WizardPresetDetailView(std::move(scan), m_pages);
        // The page must be in the stack before it can become the current one.
        m_pages->addWidget(m_detail);
        m_pages->setCurrentWidget(m_detail);
        m_title->setText(QString::fromStdString(shown.title));
    } else {
        m_pages->setCurrentWidget(m_list);
        m_title->setText(WizardSheetModel::title());
        refreshRows();
        // The list is in view again: measure again.
        m_model->measurePresetSizes();
    }
    m_back->setVisible(preset.has_value());
}

// The constructor fills the rows but measures nothing; the first measurement starts here. Later
// show events measure again, except with a detail page open, where navigate() does so on the way
// back.
void WizardSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_model->detailPreset()) {
        refreshRows();
        m_model->measurePresetSizes();
    }
}

WizardSheet* openWizardSheet(QWidget* parent, models::ModelContext& context) {
    // Captures nothing, so the sheet can keep its copy after this function returns; preset,
    // context and callback arrive with each call.
    const auto scanFactory = [](const WizardPreset& preset, models::ModelContext& scanContext,
                                std::function<void(int)> onRegistered) {
        return std::make_unique<WizardScanModel>(
            preset, scanContext, std::move(onRegistered),
            [] { return registration::FileSystemSearcher(makeSearchCompressionChecker()); },
            support::homeDirectory().native());
    };
    auto* sheet = new WizardSheet(std::make_unique<WizardSheetModel>(context), scanFactory, parent);
    // The sheet deletes itself when closed, so the returned pointer is good only until then.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and does not wait for the dialog, so the caller gets the sheet while
    // it is showing.
    sheet->open();
    return sheet;
}

}  // namespace tolvane::views
