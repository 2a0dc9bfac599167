/*
 * Fills the tabs in two stages. The constructor takes one snapshot of the document's properties
 * from the engine, formats it through the static helpers and builds the description and security
 * rows at once. It then asks the engine for the fonts, whose reply comes back later through
 * fontsReady and fills the tree left empty until then. The dialog's own address marks that
 * request: the reply is matched by it, and the destructor uses it to withdraw the request.
 */
#include "DocPropertiesDialog.h"

#include "PdfEngine.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTabWidget>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <limits>

namespace {

const QString kDash = QStringLiteral("\u2014");

// Fonts are looked for on the first 500 pages: long documents still answer quickly.
constexpr int kFontPages = 500;

} // namespace

DocPropertiesDialog::DocPropertiesDialog(PdfEngine* engine, const DocInfo& info, int page, QWidget* parent)
    : QDialog(parent)
    , m_engine(engine)
{
    setWindowTitle(tr("Document Properties"));
    resize(620, 560);

    const DocProperties props = engine->properties(info.id);

    // The tab pages, labels and trees are made without a parent; adding them to a layout or to the
    // tab widget gives them one, so the dialog deletes them all.
    auto* description = new QWidget;
    auto* descriptionForm = new QFormLayout(description);
    auto addText = [descriptionForm](const QString& label, const QString& value) {
        auto* text = new QLabel(value);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        descriptionForm->addRow(label, text);
    };
    // A document never saved (combined, printed, made from pictures) has no file to describe.
    const bool hasFile = !info.path.isEmpty();
    const QFileInfo file(info.path);
    addText(tr("File:"), hasFile ? file.fileName() : kDash);
    addText(tr("Title:"), blankRule(props.title));
    addText(tr("Author:"), blankRule(props.author));
    addText(tr("Subject:"), blankRule(props.subject));
    addText(tr("Keywords:"), blankRule(props.keywords));
    // dateText hands an empty date back unchanged, so blankRule has to be the outer call for the
    // row to show a dash.
    addText(tr("Created:"), blankRule(dateText(props.creationDate)));
    addText(tr("Modified:"), blankRule(dateText(props.modDate)));
    addText(tr("Application:"), blankRule(props.creator));
    addText(tr("PDF producer:"), blankRule(props.producer));
    addText(tr("PDF version:"), versionText(props.fileVersion));
    addText(tr("Location:"), hasFile ? QDir::toNativeSeparators(file.absolutePath()) : kDash);
    // QFileInfo gives 0 for a file that no longer exists, so a document whose file has been
    // removed shows 0 bytes, while the dash is kept for one without a path.
    const qint64 size = hasFile ? file.size() : 0;
    // The size appears rounded in binary units and then exact: 1536 reads "1.50 KiB (1,536 bytes)"
    // in an English locale.
    addText(tr("File size:"), hasFile ? tr("%1 (%2 bytes)")
                                            .arg(QLocale().formattedDataSize(size, 2, QLocale::DataSizeIecFormat),
                                                 QLocale().toString(size))
                                      : kDash);
    addText(tr("Page size:"), pageSizeText(info.pageSizes, page));
    addText(tr("Number of pages:"), QString::number(info.pageSizes.size()));
    addText(tr("Tagged PDF:"), props.tagged ? tr("Yes") : tr("No"));

    auto* security = new QWidget;
    auto* securityForm = new QFormLayout(security);
    // A negative revision means no password handler. Without either kind of security the
    // permission bits are not consulted and every row reads "Allowed".
    const bool secured = props.certificate || props.securityRevision >= 0;
    securityForm->addRow(tr("Security method:"), new QLabel(securityMethodText(props)));
    // Each value is the mask of one permission flag of the PDF format, which counts bits from 1:
    // bit 3 is 4 and bit 12 is 2048. QT_TR_NOOP only marks the labels for translation; tr() in the
    // loop translates them.
    const struct {
        const char* label;
        unsigned long bit;
    } permissions[] = {
        {QT_TR_NOOP("Printing:"), 4},
        {QT_TR_NOOP("Changing the document:"), 8},
        {QT_TR_NOOP("Copying content:"), 16},
        {QT_TR_NOOP("Commenting:"), 32},
        {QT_TR_NOOP("Filling in form fields:"), 256},
        {QT_TR_NOOP("Content for accessibility:"), 512},
        {QT_TR_NOOP("Page extraction:"), 1024},
        {QT_TR_NOOP("High-quality printing:"), 2048},
    };
    for (const auto& permission : permissions) {
        // In a secured document, permissions of 2052 (4 + 2048) allow printing and high-quality
        // printing and refuse the other six.
        const bool allowed = !secured || (props.permissions & permission.bit) != 0;
        securityForm->addRow(tr(permission.label), new QLabel(allowed ? tr("Allowed") : tr("Not allowed")));
    }

    auto* fonts = new QWidget;
    auto* fontColumn = new QVBoxLayout(fonts);
    fontLabel = new QLabel(tr("Looking for fonts\u2026"));
    fontTree = new QTreeWidget;
    fontTree->setHeaderLabels({tr("Font"), tr("Embedded")});
    fontTree->setRootIsDecorated(false);
    fontTree->header()->setStretchLastSection(false);
    fontTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    fontTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    fontColumn->addWidget(fontLabel, 0);
    fontColumn->addWidget(fontTree, 1);

    tabs = new QTabWidget;
    // The order of these calls fixes the indices that showTab takes.
    tabs->addTab(description, tr("Description"));
    tabs->addTab(security, tr("Security"));
    tabs->addTab(fonts, tr("Fonts"));

    // The dialog is the connection's context: a result that arrives after it is gone reaches no
    // one.
    const int docId = info.id;
    const int pageCount = int(info.pageSizes.size());
    const quintptr owner = quintptr(this);
    // Connected before the request is made, so that no reply can be missed. The lambda keeps
    // copies of the id and page count because `info` is only a reference.
    connect(engine, &PdfEngine::fontsReady, this,
            [this, docId, pageCount, owner](int doc, quintptr from, const QList<FontInfo>& found, int scanned) {
                // The signal reaches every dialog connected to this engine. The id alone would not
                // tell apart two dialogs on the same document, so the owner has to match too.
                if (doc != docId || from != owner)
                    return;
                // Starting from an empty tree makes a repeated reply replace the rows instead of
                // doubling them.
                fontTree->clear();
                for (const FontInfo& font : found) {
                    const QPair<QString, QString> row = fontRow(font);
                    new QTreeWidgetItem(fontTree, {row.first, row.second});
                }
                fontTree->sortItems(0, Qt::AscendingOrder);
                fontLabel->setText(fontStatus(int(found.size()), scanned, pageCount));
            });
    engine->requestFonts(docId, kFontPages, quint64(owner));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so pressing it emits rejected().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* column = new QVBoxLayout(this);
    column->addWidget(tabs, 1);
    column->addWidget(buttons);
}

QString DocPropertiesDialog::securityMethodText(const DocProperties& props)
{
    // The certificate is tested first, so it names the method even when a revision is set as well.
    if (props.certificate)
        return tr("Certificate security");
    if (props.securityRevision >= 0)
        return tr("Password security (standard handler, revision %1)").arg(props.securityRevision);
    return tr("No security");
}

DocPropertiesDialog::~DocPropertiesDialog()
{
    // The key has to be the same conversion of `this` that the constructor gave to requestFonts.
    m_engine->dropStale(quint64(quintptr(this)), std::numeric_limits<quint64>::max());
}

void DocPropertiesDialog::showTab(int index)
{
    if (index >= 0 && index < tabs->count())
        tabs->setCurrentIndex(index);
}

QString DocPropertiesDialog::blankRule(const QString& text)
{
    return text.trimmed().isEmpty() ? kDash : text;
}

QString DocPropertiesDialog::dateText(const QString& stored)
{
    QString rest = stored;
    if (rest.startsWith(QLatin1String("D:")))
        rest.remove(0, 2);
    if (rest.size() <= 7)
        return stored;
    // A zone is looked for only after the full fourteen digits. Shorter dates are filled up with
    // zeros: "20240315" becomes "20240315000000", midnight.
    const QString zone = rest.mid(14);
    rest = rest.left(14).leftJustified(14, QLatin1Char('0'));
    QDateTime when = QDateTime::fromString(rest, QStringLiteral("yyyyMMddHHmmss"));
    // A date that names its zone is shown in that zone and labelled with it; one without a zone
    // is the viewer's local time.
    if (when.isValid() && zone.startsWith(QLatin1Char('Z'))) {
        // setTimeZone keeps the date and clock time and changes only the zone they are read in.
        when.setTimeZone(QTimeZone::utc());
    } else if (when.isValid() && (zone.startsWith(QLatin1Char('+')) || zone.startsWith(QLatin1Char('-')))) {
        bool hoursOk = false;
        bool minutesOk = false;
        const int hours = zone.mid(1, 2).toInt(&hoursOk);
        // Index 4 skips the apostrophe after the hours: "+05'30'" gives 5 and 30, so 19800
        // seconds. A zone without readable minutes counts as whole hours.
        int minutes = zone.mid(4, 2).toInt(&minutesOk);
        if (!minutesOk)
            minutes = 0;
        const int seconds = (hours * 60 + minutes) * 60;
        // An offset that lacks two hour digits, has 60 minutes or more, or exceeds 14 hours is
        // ignored, and the date stays in local time.
        if (hoursOk && zone.mid(1, 2).size() == 2 && minutes < 60 && seconds <= 14 * 3600)
            when.setTimeZone(QTimeZone(zone.startsWith(QLatin1Char('+')) ? seconds : -seconds));
    }
    return when.isValid() ? QLocale().toString(when, QLocale::LongFormat) : stored;
}

QString DocPropertiesDialog::versionText(int fileVersion)
{
    if (fileVersion < 1)
        return kDash;
    // The last digit is the minor version, so 20 reads "2.0".
    return QStringLiteral("%1.%2").arg(fileVersion / 10).arg(fileVersion % 10);
}

QString DocPropertiesDialog::pageSizeText(const QList<QSizeF>& pageSizes, int page)
{
    if (pageSizes.isEmpty())
        return kDash;
    const QSizeF size = pageSizes.at(page >= 0 && page < pageSizes.size() ? page : 0);
    // Page sizes are in points, 72 to the inch: 612 by 792 reads 8.50 × 11.00 in and 216 × 279 mm.
    return tr("%1 \u00D7 %2 in  (%3 \u00D7 %4 mm)")
        .arg(size.width() / 72, 0, 'f', 2)
        .arg(size.height() / 72, 0, 'f', 2)
        .arg(size.width() / 72 * 25.4, 0, 'f', 0)
        .arg(size.height() / 72 * 25.4, 0, 'f', 0);
}

QPair<QString, QString> DocPropertiesDialog::fontRow(const FontInfo& font)
{
    // A subset's name starts with six letters and "+".
    const bool subset = font.name.size() >= 8 && font.name.at(6) == QLatin1Char('+');
    const QString name = subset ? font.name.mid(7) : font.name;
    if (!font.embedded)
        return {name, tr("Not embedded")};
    return {name, subset ? tr("Embedded subset") : tr("Embedded")};
}

QString DocPropertiesDialog::fontStatus(int fonts, int pagesScanned, int pageCount)
{
    // With 1200 pages and a scan of 500, the line names both numbers, so the count is not taken
    // for the whole document.
    if (pagesScanned < pageCount)
        return tr("%1 fonts on the first %2 of %3 pages").arg(fonts).arg(pagesScanned).arg(pageCount);
    return tr("%1 fonts used in this document").arg(fonts);
}
