/*
 * Collects the print choices, previews the sheets they give and draws those sheets on a printer.
 * The widgets hold the choices; options() reads them, and PrintLayout turns them into pages, an
 * orientation and sheets of cells, for the preview and the job alike. A changed choice goes
 * through updatePreview(), which corrects the sheet shown and asks for a repaint. paintSheet()
 * then draws the pictures in the cache and requests sharper ones for later. printTo() reads the
 * widgets again, so the dialog must still exist when it is called after exec().
 */
#include "PrintDialog.h"

#include "FrameFit.h"
#include "Icons.h"
#include "LateReads.h"
#include "PdfEngine.h"
#include "Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Sides are counted on US Letter portrait less 18-point margins, whatever printer is chosen.
const QSizeF kFixedArea(576, 756);

// A page number out of range counts as US Letter, 612 by 792 points.
QSizeF pageSize(const DocInfo& doc, int page)
{
    return page >= 0 && page < doc.pageSizes.size() ? doc.pageSizes.at(page) : QSizeF(612, 792);
}

} // namespace

PrintPreview::PrintPreview(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(320, 380);
}

// Draws the paper as large as fits, centred, and leaves what is on it to the `painter` callback.
void PrintPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::canvas());
    const QRectF available = QRectF(rect()).adjusted(16, 16, -16, -16);
    // The paper's sides are divisors below, and a tiny widget would give a negative scale.
    if (available.width() <= 0 || available.height() <= 0 || paperSize.width() <= 0 || paperSize.height() <= 0)
        return;
    // Pixels per point; the tighter side decides. A widget of 320 by 380 leaves 288 by 348, so
    // Letter paper gets min(0.471, 0.439) = 0.439 and is about 269 by 348 pixels.
    const double k = std::min(available.width() / paperSize.width(), available.height() / paperSize.height());
    QRectF paper(QPointF(), paperSize * k);
    paper.moveCenter(available.center());
    p.fillRect(paper.translated(2, 3), QColor(0, 0, 0, 60));
    p.fillRect(paper, Qt::white);
    const QRectF printable =
        paper.adjusted(margins.left() * k, margins.top() * k, -margins.right() * k, -margins.bottom() * k);
    if (painter)
        painter(p, paper, printable);
}

PrintDialog::PrintDialog(PdfEngine* engine, const DocInfo& document, int currentPage, QWidget* parent)
    : QDialog(parent)
    , engine(engine)
    , document(document)
    , currentPage(currentPage)
{
    setWindowTitle(tr("Print"));
    resize(900, 620);

    auto* left = new QVBoxLayout;

    auto* top = new QFormLayout;
    printer = new QComboBox;
    const QString defaultName = QPrinterInfo::defaultPrinterName();
    for (const QString& name : QPrinterInfo::availablePrinterNames())
        printer->addItem(name);
    // The default printer may be unset or missing from the list; the box then keeps the selection
    // it has.
    if (const int at = printer->findText(defaultName); !defaultName.isEmpty() && at >= 0)
        printer->setCurrentIndex(at);
    copies = new QSpinBox;
    copies->setRange(1, 999);
    copies->setValue(1);
    top->addRow(tr("Printer:"), printer);
    top->addRow(tr("Copies:"), copies);
    left->addLayout(top);

    auto* pagesGroup = new QGroupBox(tr("Pages to print"));
    auto* pagesLayout = new QVBoxLayout(pagesGroup);
    allPages = new QRadioButton(document.pageSizes.size() == 1 ? tr("All (1 page)")
                                                               : tr("All (%1 pages)").arg(document.pageSizes.size()));
    allPages->setChecked(true);
    currentPageButton = new QRadioButton(tr("Current page"));
    pagesButton = new QRadioButton(tr("Pages"));
    pagesEdit = new QLineEdit;
    pagesEdit->setPlaceholderText(tr("e.g. 1-3, 5, 8-"));
    pagesLayout->addWidget(allPages);
    pagesLayout->addWidget(currentPageButton);
    auto* pagesRow = new QHBoxLayout;
    pagesRow->addWidget(pagesButton);
    pagesRow->addWidget(pagesEdit, 1);
    pagesLayout->addLayout(pagesRow);
    auto* commentsRow = new QHBoxLayout;
    comments = new QComboBox;
    // The order matters: options(), setOptions() and pageImage() work with these positions, 0 to
    // 3.
    comments->addItems({tr("Document and markups"), tr("Document"), tr("Document and stamps"), tr("Form fields only")});
    comments->setToolTip(tr("Which comments to print with the pages (form fields print with every choice)"));
    summarize = new QPushButton(tr("Summarize comments"));
    summarize->setToolTip(tr("Print a summary of the comments instead (a new document you can also save)"));
    commentsRow->addWidget(new QLabel(tr("Comments and forms:")));
    commentsRow->addWidget(comments, 1);
    commentsRow->addWidget(summarize);
    pagesLayout->addLayout(commentsRow);
    left->addWidget(pagesGroup);

    auto* sizingGroup = new QGroupBox(tr("Page sizing and handling"));
    auto* sizingForm = new QFormLayout(sizingGroup);
    sizing = new QComboBox;
    // The position is stored as PrintOptions::sizing, and the names in parseTestOptions() follow
    // the same order; a new entry must be added in both places and in the mapping to the option
    // pages.
    sizing->addItems({tr("Fit"), tr("Actual size"), tr("Shrink oversized pages"), tr("Multiple pages per sheet"),
                      tr("Booklet"), tr("Poster")});
    sizingForm->addRow(sizing);
    sizingOptions = new QStackedWidget;
    // An empty page for the sizings that have no options of their own.
    sizingOptions->addWidget(new QWidget);
    auto* multiple = new QWidget;
    auto* multipleForm = new QFormLayout(multiple);
    multipleForm->setContentsMargins(0, 0, 0, 0);
    perSheet = new QComboBox;
    // options() reads the number from the entry's text, so the entries must stay plain numbers.
    perSheet->addItems({QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("6"), QStringLiteral("9"),
                        QStringLiteral("16")});
    multipleForm->addRow(tr("Pages per sheet:"), perSheet);
    sizingOptions->addWidget(multiple);
    bookletNote = new QLabel(tr("Prints two pages on each side of the paper, in order for folding. Print on both "
                                "sides (flip on short edge)."));
    bookletNote->setWordWrap(true);
    sizingOptions->addWidget(bookletNote);
    auto* poster = new QWidget;
    auto* posterForm = new QFormLayout(poster);
    posterForm->setContentsMargins(0, 0, 0, 0);
    tileScale = new QSpinBox;
    tileScale->setRange(10, 2000);
    tileScale->setSuffix(QStringLiteral("%"));
    tileScale->setValue(200);
    overlap = new QDoubleSpinBox;
    overlap->setRange(0, 50);
    overlap->setSuffix(tr(" mm"));
    overlap->setValue(10);
    posterForm->addRow(tr("Tile scale:"), tileScale);
    posterForm->addRow(tr("Overlap:"), overlap);
    sizingOptions->addWidget(poster);
    sizingForm->addRow(sizingOptions);
    orientation = new QComboBox;
    orientation->addItems({tr("Auto portrait/landscape"), tr("Portrait"), tr("Landscape")});
    sizingForm->addRow(tr("Orientation:"), orientation);
    left->addWidget(sizingGroup);

    message = new QLabel;
    message->setStyleSheet(QStringLiteral("color: #E0605A;"));
    message->setWordWrap(true);
    left->addWidget(message);
    left->addStretch();

    auto* right = new QVBoxLayout;
    preview = new PrintPreview;
    // The preview works out the paper and the printable area in pixels; the dialog fills the area
    // with the current sheet.
    preview->painter = [this](QPainter& p, const QRectF&, const QRectF& printable) { paintSheet(p, printable); };
    right->addWidget(preview, 1);
    auto* navigation = new QHBoxLayout;
    previousSheet = new QToolButton;
    previousSheet->setIcon(Icons::get(QStringLiteral("previous")));
    previousSheet->setToolTip(tr("Previous sheet"));
    sheetLabel = new QLabel;
    sheetLabel->setAlignment(Qt::AlignCenter);
    nextSheet = new QToolButton;
    nextSheet->setIcon(Icons::get(QStringLiteral("next")));
    nextSheet->setToolTip(tr("Next sheet"));
    navigation->addWidget(previousSheet);
    navigation->addWidget(sheetLabel, 1);
    navigation->addWidget(nextSheet);
    right->addLayout(navigation);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right, 1);

    auto* buttons = new QDialogButtonBox;
    printButton = buttons->addButton(tr("Print"), QDialogButtonBox::AcceptRole);
    printButton->setObjectName(QStringLiteral("Primary"));
    printButton->setDefault(true);
    // The system knows no printer: there is nowhere to print to, and the box says so.
    if (printer->count() == 0) {
        printButton->setEnabled(false);
        printer->setPlaceholderText(kNoPrinter());
        printer->setToolTip(kNoPrinter());
    }
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* outer = new QVBoxLayout(this);
    outer->addLayout(columns, 1);
    outer->addWidget(buttons);

    // Connected only now, when the fields exist and have their starting values; earlier, filling
    // them would call updatePreview() while some widgets were still missing.
    for (QRadioButton* button : {allPages, currentPageButton, pagesButton})
        connect(button, &QRadioButton::toggled, this, &PrintDialog::updatePreview);
    // textEdited comes from typing only, so setText() in setOptions() doesn't switch the choice to
    // "Pages". The explicit update is needed because setChecked() emits nothing when the button is
    // already checked.
    connect(pagesEdit, &QLineEdit::textEdited, this, [this] {
        pagesButton->setChecked(true);
        updatePreview();
    });
    connect(sizing, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Sizings 3, 4 and 5 show option pages 1, 2 and 3; the others show the empty page 0.
        sizingOptions->setCurrentIndex(index == 3 ? 1 : index == 4 ? 2 : index == 5 ? 3 : 0);
        sheetIndex = 0;
        updatePreview();
    });
    connect(perSheet, &QComboBox::currentIndexChanged, this, &PrintDialog::updatePreview);
    connect(tileScale, &QSpinBox::valueChanged, this, &PrintDialog::updatePreview);
    connect(overlap, &QDoubleSpinBox::valueChanged, this, &PrintDialog::updatePreview);
    connect(orientation, &QComboBox::currentIndexChanged, this, &PrintDialog::updatePreview);
    connect(printer, &QComboBox::currentIndexChanged, this, &PrintDialog::updatePreview);
    // The callback repaints the preview, so that a picture rendered after the paint gets shown.
    m_lateReads = new LateReads([this] { preview->update(); }, this);
    connect(comments, &QComboBox::currentIndexChanged, this, [this] {
        // The cached pictures were drawn with the previous choice of comments. sharpEnough()
        // compares only their width and would go on accepting them.
        imageCache.clear();
        m_lateReads->clear();
        updatePreview();
    });
    connect(previousSheet, &QToolButton::clicked, this, [this] {
        // The index may leave the valid range here; updatePreview() brings it back.
        --sheetIndex;
        updatePreview();
    });
    connect(nextSheet, &QToolButton::clicked, this, [this] {
        ++sheetIndex;
        updatePreview();
    });
    // Closes the dialog with a result code of its own, by which the caller tells a summary from
    // printing and cancelling.
    connect(summarize, &QPushButton::clicked, this, [this] { done(Summarize); });

    updatePreview();
}

PrintOptions PrintDialog::options() const
{
    PrintOptions o;
    // 0 is all pages, 1 the current page, 2 the typed ranges. The typed text is handed over in
    // each case but counts for range 2.
    o.range = currentPageButton->isChecked() ? 1 : pagesButton->isChecked() ? 2 : 0;
    o.pages = pagesEdit->text();
    o.sizing = sizing->currentIndex();
    bool ok = false;
    const int per = perSheet->currentText().toInt(&ok, 10);
    o.perSheet = ok ? per : 0;
    o.tileScale = tileScale->value();
    o.overlap = overlap->value();
    o.orientation = orientation->currentIndex();
    const int c = comments->currentIndex();
    // Choice 0 prints all markups, 2 the stamps only, 3 the form fields only. Choice 1, the plain
    // document, leaves the three flags false.
    o.annots = c == 0 || c == 2;
    o.stampsOnly = c == 2;
    o.fieldsOnly = c == 3;
    o.copies = copies->value();
    return o;
}

void PrintDialog::setOptions(const PrintOptions& o)
{
    if (o.range == 1)
        currentPageButton->setChecked(true);
    else if (o.range == 2)
        pagesButton->setChecked(true);
    else
        allPages->setChecked(true);
    pagesEdit->setText(o.pages);
    sizing->setCurrentIndex(o.sizing);
    // A number that isn't in the list leaves the selection as it was.
    if (const int at = perSheet->findText(QString::number(o.perSheet)); at >= 0)
        perSheet->setCurrentIndex(at);
    tileScale->setValue(o.tileScale);
    overlap->setValue(o.overlap);
    orientation->setCurrentIndex(o.orientation);
    // The reverse of the mapping in options(). Fields only is tested first because `annots` is
    // false there too, and it would otherwise be taken for the plain document.
    comments->setCurrentIndex(o.fieldsOnly ? 3 : !o.annots ? 1 : o.stampsOnly ? 2 : 0);
    copies->setValue(o.copies);
    // Not every setter above triggers an update: setText() doesn't, and a field given the value it
    // already has emits nothing.
    updatePreview();
}

// Empty when the box has no printers; the placeholder shown then isn't part of the text.
QString PrintDialog::printerName() const
{
    return printer->currentText();
}

void PrintDialog::setPrinterName(const QString& name)
{
    // An unknown name keeps the present selection.
    if (const int at = printer->findText(name, Qt::MatchExactly); at >= 0)
        printer->setCurrentIndex(at);
}

void PrintDialog::showSheet(int index)
{
    sheetIndex = index;
    updatePreview();
}

// Reads options written as key=value pairs joined by "&"; unknown keys are skipped.
// "pages=1-3;5&sizing=poster&poster=150" gives range 2 with pages "1-3,5", sizing 5 and a tile
// scale of 150.
PrintOptions PrintDialog::parseTestOptions(const QString& text)
{
    PrintOptions o;
    auto number = [](const QString& value) {
        bool ok = false;
        const int n = value.toInt(&ok, 10);
        // Text that isn't a whole decimal number becomes 0.
        return ok ? n : 0;
    };
    static const QStringList sizings = {QStringLiteral("fit"),      QStringLiteral("actual"),
                                        QStringLiteral("shrink"),   QStringLiteral("multiple"),
                                        QStringLiteral("booklet"),  QStringLiteral("poster")};
    for (const QString& item : text.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype at = item.indexOf(QLatin1Char('='));
        const QString key = at < 0 ? item : item.left(at);
        // An item without "=" is a key with an empty value.
        const QString value = at < 0 ? QString() : item.mid(at + 1);
        if (key == QLatin1String("pages")) {
            if (value == QLatin1String("current")) {
                o.range = 1;
            } else if (value != QLatin1String("all")) {
                o.range = 2;
                // Semicolons stand for the commas of a page list here.
                o.pages = QString(value).replace(QLatin1Char(';'), QLatin1Char(','));
            }
        } else if (key == QLatin1String("per")) {
            o.perSheet = number(value);
        } else if (key == QLatin1String("sizing")) {
            // An unknown name gives -1, raised to 0, which is "fit".
            o.sizing = std::max(0, int(sizings.indexOf(value)));
        } else if (key == QLatin1String("poster")) {
            o.tileScale = number(value);
        } else if (key == QLatin1String("orient")) {
            o.orientation = value == QLatin1String("landscape") ? 2 : value == QLatin1String("portrait") ? 1 : 0;
        } else if (key == QLatin1String("comments")) {
            o.fieldsOnly = value == QLatin1String("fields");
            o.stampsOnly = value == QLatin1String("stamps");
            // Any value but "fields" and "0" turns the markups on, "stamps" included, which needs
            // both flags as in options().
            o.annots = value != QLatin1String("fields") && value != QLatin1String("0");
        }
    }
    return o;
}

int PrintDialog::sheetCount() const
{
    const PrintOptions o = options();
    const QList<int> pages = PrintLayout::pages(o, int(document.pageSizes.size()), currentPage, document.pageLabels);
    // Laid out on the fixed area, so the result can differ from the number of sheets in the
    // preview, which uses the chosen printer's paper.
    return int(PrintLayout::sheets(o, pages, document.pageSizes, kFixedArea).size());
}

// The paper less 18 points on each side, in points: Letter gives 576 by 756, or 756 by 576 in
// landscape. It also stores the paper size in the preview, so calling it changes what the next
// paint shows.
QSizeF PrintDialog::printableSize(bool landscape) const
{
    QSizeF paper(612, 792);
    const QString name = printer->currentText();
    if (!name.isEmpty()) {
        const QPrinterInfo info = QPrinterInfo::printerInfo(name);
        if (!info.isNull()) {
            const QSizeF size = info.defaultPageSize().size(QPageSize::Point);
            // Both sides must exceed the 36 points of margins, or no area would be left; otherwise
            // Letter is kept.
            if (size.width() > 36 && size.height() > 36)
                paper = size;
        }
    }
    if (landscape)
        paper.transpose();
    preview->paperSize = paper;
    return {paper.width() - 36, paper.height() - 36};
}

// Worked out afresh from the widgets on each call. The order is fixed: the pages decide the
// orientation, the orientation decides the area, and the area decides the sheets.
PrintDialog::Layout PrintDialog::layout() const
{
    Layout l;
    const PrintOptions o = options();
    l.pages = PrintLayout::pages(o, int(document.pageSizes.size()), currentPage, document.pageLabels);
    // An empty page list is tested first and counts as portrait.
    l.area = printableSize(!l.pages.isEmpty() && PrintLayout::landscapeFor(o, document.pageSizes, l.pages));
    l.sheets = PrintLayout::sheets(o, l.pages, document.pageSizes, l.area);
    return l;
}

void PrintDialog::updatePreview()
{
    const Layout l = layout();
    // Happens while a range is half typed. The sheet index stays as it is, so the preview can
    // return to the same sheet once the text is valid.
    if (l.pages.isEmpty()) {
        message->setText(tr("Type page numbers or ranges such as 1-3, 5, 8-"));
        sheetLabel->clear();
        preview->update();
        return;
    }
    message->clear();
    // With 10 sheets and index 5, a change that leaves 2 sheets moves the index to 1. The empty
    // case is separate because the upper limit would be -1, below the lower one, which std::clamp
    // doesn't allow.
    sheetIndex = l.sheets.isEmpty() ? 0 : std::clamp(sheetIndex, 0, int(l.sheets.size()) - 1);
    if (l.sheets.isEmpty())
        sheetLabel->clear();
    else
        sheetLabel->setText(tr("%1   ·   sheet %2 of %3").arg(l.sheets.at(sheetIndex).label, QString::number(sheetIndex + 1), QString::number(l.sheets.size())));
    preview->update();
}

void PrintDialog::paintSheet(QPainter& p, const QRectF& printable)
{
    const Layout l = layout();
    if (l.sheets.isEmpty() || l.area.width() <= 0)
        return;
    // The layout is rebuilt for each paint, so the index is fitted to this list before at() uses
    // it.
    sheetIndex = std::clamp(sheetIndex, 0, int(l.sheets.size()) - 1);
    // Preview pixels per point of the printable area; it converts the cells, which are laid out in
    // points.
    const double t = printable.width() / l.area.width();
    p.save();
    p.setClipRect(printable);
    p.translate(printable.topLeft());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const PrintLayout::Cell& cell : l.sheets.at(sheetIndex).cells) {
        // A negative page marks a cell that stays blank.
        if (cell.page < 0)
            continue;
        const QRectF target(cell.rect.topLeft() * t, cell.rect.size() * t);
        const QSizeF size = pageSize(document, cell.page);
        // Guards the division below against a page without a width.
        const double width = size.width() > 0 ? size.width() : 612;
        // The paint draws the picture it has (stretched, when of another size) and leaves the
        // rendering to after the paint: it never waits for the engine.
        const double scale = target.width() / width * devicePixelRatioF();
        // The page number is the key of the request, and the scale is copied as it is in this
        // paint. The rendering goes through pageImage(), which fills the cache.
        if (!sharpEnough(cell.page, scale))
            m_lateReads->want(quint64(cell.page), [this, page = cell.page, scale] { pageImage(page, scale); });
        // Null when the page hasn't been rendered yet; the frame below is drawn all the same, so
        // its place on the sheet is visible.
        const QImage picture = imageCache.value(cell.page);
        if (!picture.isNull())
            p.drawImage(target, picture);
        p.setPen(QColor(0, 0, 0, 40));
        p.setBrush(Qt::NoBrush);
        p.drawRect(target);
    }
    p.restore();
    // Done after drawing, so that the cache holds only what this sheet and its neighbours need.
    trimCache(l.sheets, sheetIndex);
}

// Keeps the pictures of the shown sheet and of the one before and after it, so a step either way
// can draw at once. At index 0 these are sheets 0 and 1.
void PrintDialog::trimCache(const QList<PrintLayout::Sheet>& sheets, int index)
{
    QSet<int> keep;
    for (int i = std::max(0, index - 1); i <= std::min(int(sheets.size()) - 1, index + 1); ++i) {
        for (const PrintLayout::Cell& cell : sheets.at(i).cells)
            keep.insert(cell.page);
    }
    // erase() returns the next entry, so the iterator moves on by itself only when an entry is
    // kept.
    for (auto it = imageCache.begin(); it != imageCache.end();) {
        if (keep.contains(it.key()))
            ++it;
        else
            it = imageCache.erase(it);
    }
}

// A picture may be up to 30 percent narrower than wanted before it is rendered again: at scale 1,
// a page 612 points wide is content with 429 pixels. Small changes in size therefore cause no new
// rendering.
bool PrintDialog::sharpEnough(int page, double scale) const
{
    const auto cached = imageCache.constFind(page);
    return cached != imageCache.constEnd() && cached->width() >= 0.7 * scale * pageSize(document, page).width();
}

QImage PrintDialog::pageImage(int page, double scale)
{
    // Tested again because this runs after the paint that asked for it, and the cache may have
    // been filled since.
    if (sharpEnough(page, scale))
        return imageCache.value(page);
    const int c = comments->currentIndex();
    // The limits bound the size of a preview picture. The comment flags must match those options()
    // makes from the same choice, or the preview would differ from the print.
    const QImage picture = engine->renderForPrint(document.id, page, std::clamp(scale, 0.2, 2.0), c == 0 || c == 2,
                                                  c == 2, true, c == 3);
    imageCache.insert(page, picture);
    return picture;
}

// A function and not a constant, so that tr() runs when the text is needed, in the language then
// in use.
QString PrintDialog::kNoPrinter()
{
    return tr("No printer is set up on this computer. Add one in the system's printer settings.");
}

// Draws the job sheet by sheet. True means it was finished. False comes with a text in `error`
// after a failure, or with an empty one and a stopped report when the user ended the job, so a
// caller has to look at both.
bool PrintDialog::printTo(QPrinter& target, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // Cleared first, so an earlier job's report isn't shown for this one.
    m_stoppedReport.clear();
    const PrintOptions o = options();
    const QList<int> pages = PrintLayout::pages(o, int(document.pageSizes.size()), currentPage, document.pageLabels);
    if (pages.isEmpty())
        return fail(tr("No pages to print."));
    const bool landscape = PrintLayout::landscapeFor(o, document.pageSizes, pages);
    // Orientation and margins are set before the area is read, since it depends on both, and
    // before the painter starts, since that opens the first page.
    target.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    target.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Point);
    target.setCopyCount(o.copies);
    // Read back from the printer and not computed, because a printer can refuse margins smaller
    // than its own minimum. The sheets can therefore differ slightly from the preview.
    const QSizeF area = target.pageLayout().paintRect(QPageLayout::Point).size();
    const QList<PrintLayout::Sheet> sheets = PrintLayout::sheets(o, pages, document.pageSizes, area);

    // A job for the system's printers (no output file named) when the system knows none.
    if (target.outputFileName().isEmpty() && QPrinterInfo::availablePrinterNames().isEmpty())
        return fail(kNoPrinter());
    QPainter painter;
    if (!painter.begin(&target))
        return fail(tr("The printer could not be started."));
    // Device pixels per point, used to place the pictures.
    const double d = target.resolution() / 72.0;
    // Pixels per point for rendering, at most 300 dpi. On a 600 dpi printer d is 8.33 and r is
    // 4.17: a full-size Letter page is rendered 2550 pixels wide and stretched to 5100, which
    // takes a quarter of the memory.
    const double r = std::min(d, 300.0 / 72.0);

    const std::unique_ptr<QProgressDialog> progress =
        FrameFit::progressWindow(tr("Print"), tr("Printing…"), tr("Cancel"), int(sheets.size()), 800, this);
    for (int i = 0; i < sheets.size(); ++i) {
        progress->setValue(i);
        // The loop blocks the event loop, so a click on Cancel arrives only through this call;
        // wasCanceled() is read right after it.
        QApplication::processEvents();
        const QList<PrintLayout::Cell>& cells = sheets.at(i).cells;
        // The sheet's pages are drawn before the sheet is begun: a drawing the busy box's Stop
        // ended stops the job as Cancel does, without a sheet that lacks part of its pages.
        bool stopped = progress->wasCanceled();
        QList<QImage> pictures;
        for (const PrintLayout::Cell& cell : cells) {
            if (stopped)
                break;
            QImage picture;
            if (cell.page >= 0) {
                const QSizeF size = pageSize(document, cell.page);
                const double width = size.width() > 0 ? size.width() : 612;
                // Scaled to the cell and not to the sheet: a page 612 points wide in a cell of 306
                // needs only half of r.
                picture = engine->renderForPrint(document.id, cell.page, r * cell.rect.width() / width, o.annots,
                                                 o.stampsOnly, true, o.fieldsOnly);
                // A null picture alone isn't a stop. When the page merely failed to render, the
                // job goes on and its cell stays empty.
                stopped = picture.isNull() && PdfEngine::callStopped();
            }
            // Blank and failed cells add a null picture too, so that pictures and cells keep the
            // same index in the drawing loop below.
            pictures << picture;
        }
        if (stopped) {
            // Ended, not aborted: the sides drawn so far go to the printer.
            painter.end();
            // Leaves the error empty, so the caller shows the stopped report and no warning.
            if (error)
                error->clear();
            const int total = int(sheets.size());
            // Sheet i hasn't been begun, so i is the number of finished sheets: stopping at i = 3
            // of 10 reports 3 printed and 7 not.
            m_stoppedReport = tr("Printing stopped after %1 of %2 sheets: those %1 went to the printer, the other %3 "
                                 "were not printed.")
                                  .arg(QString::number(i), QString::number(total), QString::number(total - i));
            return false;
        }
        // begin() has already opened the first page. Asking for a new one only here, after the
        // stop test, keeps a stopped job from ending with a blank sheet.
        if (i > 0)
            target.newPage();
        // The clip and render hint are undone after each sheet by restore().
        painter.save();
        // The painter's origin is the corner of the printable area, so the clip starts at 0, 0 and
        // the margins aren't added.
        painter.setClipRect(QRectF(0, 0, area.width() * d, area.height() * d));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (qsizetype k = 0; k < cells.size(); ++k) {
            if (!pictures.at(k).isNull())
                painter.drawImage(QRectF(cells.at(k).rect.topLeft() * d, cells.at(k).rect.size() * d), pictures.at(k));
        }
        painter.restore();
    }
    progress->setValue(int(sheets.size()));
    // The end of the job can still fail after the last sheet is drawn, so success is reported only
    // after it.
    if (!painter.end())
        return fail(tr("The printer could not finish the job."));
    return true;
}
