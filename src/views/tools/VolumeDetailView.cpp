/*
 * Shows one volume as a scrollable page of sections. setVolume() wraps the volume in a
 * VolumeDetails, which supplies the texts and rows, and passes it with the page layout to the add
 * methods; each appends its section, so the order of the calls is the order on screen. A changed
 * volume gets a completely new page rather than updated widgets, and the scroll area deletes the
 * old one. Widgets are created without a parent and get one when their layout is attached to the
 * page.
 */
#include "views/tools/VolumeDetailView.h"

#include "views/tools/CapacityBar.h"
#include "views/tools/CmpfsAvailabilityVerdict.h"
#include "views/tools/ToolWidgets.h"
#include "views/tools/VolumeDetails.h"

#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tolvane::views {

namespace {

constexpr int kMarkSize = 16;

// The row is returned without a parent; the caller has to put it into a layout, which section()
// does.
QWidget* heading(const QString& text, const QString& symbol) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbolLabel(symbol, row->palette().color(QPalette::WindowText), kMarkSize));
    QLabel* title = plainLabel(text);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    layout->addStretch();
    return row;
}

// A heading and its content, 10 points apart.
QVBoxLayout* section(QVBoxLayout* page, const QString& title, const QString& symbol) {
    // The layout joins the page before it is returned, so callers only fill it. It also means that
    // calling section() shows a heading even if nothing follows.
    auto* box = new QVBoxLayout;
    box->setSpacing(10);
    box->addWidget(heading(title, symbol));
    page->addLayout(box);
    return box;
}

// A grouped form: labelled rows in a framed box.
QFormLayout* groupedForm(QVBoxLayout* box, const QString& title = {}) {
    // The group box becomes the parent widget of the form, and addHardware() relies on that to
    // name the box.
    auto* group = new QGroupBox(title);
    auto* form = new QFormLayout(group);
    form->setLabelAlignment(Qt::AlignLeft);
    // Lets the value labels take the full remaining width; without that the right alignment set in
    // addRow() would not bring values to the box's edge.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    box->addWidget(group);
    return form;
}

void addRow(QFormLayout* form, const DetailRow& row) {
    QLabel* value = plainLabel(row.value);
    // Selecting with the mouse lets the user copy a value, such as an identifier, and is switched
    // on only for rows that ask for it.
    if (row.selectable)
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(plainLabel(row.label), value);
}

// Builds a symbol with an optional text beside it for the value side of a form. An empty text
// gives the symbol alone, as the capability rows use it.
QWidget* markedValue(const QString& symbol, const QColor& color, const QString& text = {}) {
    auto* badge = new QWidget;
    auto* layout = new QHBoxLayout(badge);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The leading stretch pushes symbol and text to the right edge, in line with the right-aligned
    // values from addRow().
    layout->addStretch();
    layout->addWidget(symbolLabel(symbol, color, kMarkSize));
    if (!text.isEmpty()) {
        QLabel* label = plainLabel(text);
        // Changes a copy of the label's own palette, so all roles except the text colour stay as
        // they were.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, tintColor(VolumeTint::secondary, palette));
        label->setPalette(palette);
        layout->addWidget(label);
    }
    return badge;
}

}  // namespace

VolumeDetailView::VolumeDetailView(QWidget* parent) : QScrollArea(parent) {
    // Makes the page follow the width of the view, which the word-wrapped summary and notes need
    // to break their lines.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // A permanent bar keeps the page width the same for short and long pages, so the layout does
    // not shift between volumes.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void VolumeDetailView::setVolume(const StorageVolume& volume) {
    // The comparison covers all stored fields. An unchanged refresh therefore keeps the page, with
    // its scroll position and any text selection, while a single changed figure such as freeBlocks
    // rebuilds it.
    if (m_volume == volume)
        return;
    m_volume = volume;
    // Lives only until this call returns, so the sections must copy what they show into their
    // widgets and keep no reference to it.
    const VolumeDetails details(volume);
    auto* content = new QWidget;
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(22);
    addHeader(page, details);
    addCapacity(page, details);
    addVerdict(page, details);
    addHardware(page, details);
    addFileSystem(page, details);
    addMountState(page, details);
    addCapabilities(page, details);
    // Takes up spare height at the bottom, so the sections stay together at the top in a tall
    // window.
    page->addStretch();
    setWidget(content);  // deletes the previous page
}

void VolumeDetailView::addHeader(QVBoxLayout* page, const VolumeDetails& details) {
    const StorageVolume& v = details.volume();
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(pictureLabel(details.iconSymbol(), 44));
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    QLabel* name = plainLabel(QString::fromStdString(v.name));
    name->setObjectName(QStringLiteral("volumeName"));
    QFont font = name->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    name->setFont(font);
    column->addWidget(name);
    QLabel* path = plainLabel(details.pathText());
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    makeSecondaryCaption(path);
    column->addWidget(path);
    // A volume without a format description has only name and path here, with no empty line left
    // over.
    if (v.formatDescription) {
        QLabel* format = plainLabel(QString::fromStdString(*v.formatDescription));
        makeSecondaryCaption(format);
        column->addWidget(format);
    }
    row->addLayout(column);
    row->addStretch();
    page->addLayout(row);
}

void VolumeDetailView::addCapacity(QVBoxLayout* page, const VolumeDetails& details) {
    QVBoxLayout* box = section(page, QStringLiteral("容量"), QStringLiteral("chart.bar.fill"));
    auto* bar = new CapacityBar;
    // usedCapacity() is never negative and gives 700 for a total of 1000 with 300 available. A
    // volume whose probe did not answer passes 0 of 0.
    bar->setUsage(details.volume().usedCapacity(), details.volume().totalCapacity);
    box->addWidget(bar);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    const auto cells = details.capacityGrid();
    // The place in the nested list is the place in the grid: cells[1][2] goes to row 1, column 2.
    // Rows may differ in length, as each is measured by itself.
    for (int r = 0; r < static_cast<int>(cells.size()); ++r) {
        for (int c = 0; c < static_cast<int>(cells[r].size()); ++c) {
            const CapacityCell& cell = cells[r][c];
            auto* column = new QVBoxLayout;
            column->setSpacing(2);
            QLabel* caption = plainLabel(cell.label);
            makeSecondaryCaption(caption);
            column->addWidget(caption);
            QLabel* value = plainLabel(cell.value);
            // Only cells with a tint get a changed palette; the others keep the normal text
            // colour.
            if (cell.tint) {
                QPalette palette = value->palette();
                palette.setColor(QPalette::WindowText, tintColor(*cell.tint, palette));
                value->setPalette(palette);
            }
            column->addWidget(value);
            grid->addLayout(column, r, c, Qt::AlignLeft | Qt::AlignTop);
        }
    }
    // Equal stretch shares spare width among columns 0 to 3, so they spread over the page instead
    // of crowding to the left. A fifth column in capacityGrid() would get no share unless this
    // bound grows too.
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, 1);
    box->addLayout(grid);
}

void VolumeDetailView::addVerdict(QVBoxLayout* page, const VolumeDetails& details) {
    // Tint, symbol, title, summary and notes all come from this one verdict, which keeps the
    // colour and the wording in agreement.
    const CmpfsAvailabilityVerdict verdict = CmpfsAvailabilityVerdict::forVolume(details.volume());
    QVBoxLayout* box =
        section(page, VolumeDetails::verdictHeading(), QStringLiteral("shippingbox.and.arrow.backward.fill"));
    const QColor tint = tintColor(verdict.tint, palette());
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("verdictBox"));
    // The tint is laid on at an alpha of 26 out of 255, about 10 percent, so text stays readable
    // on it; a tint of 0, 128, 0 gives rgba(0, 128, 0, 26). The selector must match the object
    // name set above. It keeps the background off the labels inside, which a bare declaration
    // would reach as well.
    frame->setStyleSheet(QStringLiteral("#verdictBox { background-color: rgba(%1, %2, %3, 26); border-radius: 8px; }")
                             .arg(tint.red())
                             .arg(tint.green())
                             .arg(tint.blue()));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    QLabel* symbol = symbolLabel(verdict.symbol, tint, 36);
    // Overrides only the width that symbolLabel() fixed: the label is 44 wide and still 36 high.
    symbol->setFixedWidth(44);
    // Top alignment keeps the symbol beside the title when the summary and notes run over many
    // lines.
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    QLabel* title = plainLabel(verdict.title);
    title->setObjectName(QStringLiteral("verdictTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, tint);
    title->setPalette(titlePalette);
    column->addWidget(title);
    QLabel* summary = plainLabel(verdict.summary);
    summary->setWordWrap(true);
    column->addWidget(summary);
    // Each note is a line of its own below the summary; without notes the box simply ends there.
    for (const QString& note : verdict.notes) {
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        line->addWidget(symbolLabel(QStringLiteral("info.circle"), tintColor(VolumeTint::secondary, palette()), 12));
        QLabel* text = plainLabel(note);
        text->setWordWrap(true);
        makeSecondaryCaption(text);
        // The stretch of 1 gives the note all the width beside the fixed 12-unit symbol, and its
        // wrapped lines stay clear of the symbol.
        line->addWidget(text, 1);
        column->addLayout(line);
    }
    row->addLayout(column, 1);
    box->addWidget(frame);
}

void VolumeDetailView::addHardware(QVBoxLayout* page, const VolumeDetails& details) {
    // Checked before section() is called, since that would already have put a heading on the page.
    const auto rows = details.hardwareRows();
    if (!rows)
        return;
    QVBoxLayout* box = section(page, QStringLiteral("ハードウェア"), QStringLiteral("cpu.fill"));
    QFormLayout* form = groupedForm(box);
    // Names the group box, not the layout, so the section can be found as a widget; it exists only
    // when there are hardware rows.
    form->parentWidget()->setObjectName(QStringLiteral("hardwareSection"));
    for (const DetailRow& row : *rows)
        addRow(form, row);
}

void VolumeDetailView::addFileSystem(QVBoxLayout* page, const VolumeDetails& details) {
    QVBoxLayout* box = section(page, QStringLiteral("ファイルシステム"), QStringLiteral("doc.on.doc.fill"));
    QFormLayout* form = groupedForm(box);
    for (const DetailRow& row : details.fileSystemRows())
        addRow(form, row);
}

void VolumeDetailView::addMountState(QVBoxLayout* page, const VolumeDetails& details) {
    QVBoxLayout* box =
        section(page, QStringLiteral("マウント状態"), QStringLiteral("externaldrive.connected.to.line.below.fill"));
    QFormLayout* form = groupedForm(box);
    // Each state is a symbol with its own tint and text, whereas the flags row below is plain text
    // from addRow().
    for (const BadgeRow& row : details.mountStateRows())
        form->addRow(plainLabel(row.label), markedValue(row.symbol, tintColor(row.tint, palette()), row.text));
    // The row is left out altogether when there are no flags to list.
    if (const auto flags = details.mountFlagsRow())
        addRow(form, *flags);
}

void VolumeDetailView::addCapabilities(QVBoxLayout* page, const VolumeDetails& details) {
    QVBoxLayout* box = section(page, QStringLiteral("機能 / Capabilities"), QStringLiteral("checkmark.seal.fill"));
    // Compression gets a framed line of its own above the grouped capabilities. Its absence is
    // marked in red, while a missing capability in the groups below has only the secondary colour.
    const bool compression = details.volume().capabilities.supportsCompression;
    auto* first = new QFrame;
    first->setFrameShape(QFrame::StyledPanel);
    auto* line = new QHBoxLayout(first);
    line->setContentsMargins(10, 8, 10, 8);
    line->setSpacing(8);
    line->addWidget(
        symbolLabel(compression ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                    tintColor(compression ? VolumeTint::green : VolumeTint::red, palette()), 22));
    QLabel* text = plainLabel(details.compressionLineText());
    text->setObjectName(QStringLiteral("compressionLine"));
    QFont font = text->font();
    font.setBold(true);
    text->setFont(font);
    line->addWidget(text);
    line->addStretch();
    box->addWidget(first);
    for (const CapabilitySection& capabilities : details.capabilitySections()) {
        // One form for each section, with the header as the title of its group box.
        QFormLayout* form = groupedForm(box, capabilities.header);
        for (const CapabilityRow& row : capabilities.rows) {
            // The value picks both colour and symbol, so yes and no can be told apart by shape as
            // well as by colour.
            const QColor color = tintColor(row.value ? VolumeTint::green : VolumeTint::secondary, palette());
            form->addRow(plainLabel(row.label), markedValue(row.value ? QStringLiteral("checkmark.circle.fill")
                                                                      : QStringLiteral("xmark.circle"),
                                                            color));
        }
    }
}

}  // namespace tolvane::views
