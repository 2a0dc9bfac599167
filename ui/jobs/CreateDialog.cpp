/*
 * Gathers the files and web addresses that become one PDF, together with the conversion options. A
 * row keeps its raw input under Qt::UserRole in column 0, and its visible texts are derived from
 * that. Adding, removing or changing the Office choice leads to refresh(), which works out each
 * row's converter, the left-out message and whether Create is enabled. The caller reads items()
 * and options() back. The free functions at the end need no dialog: they load and save the options
 * in the settings, or parse them from text.
 */
#include "CreateDialog.h"

#include "Icons.h"
#include "Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kLastDirKey = QStringLiteral("lastDir");

// Pairs each translated text with the value that options() reads back, so the result doesn't
// depend on the display language.
QComboBox* comboOf(const QList<QPair<QString, QVariant>>& entries)
{
    auto* combo = new QComboBox;
    for (const auto& [text, data] : entries)
        combo->addItem(text, data);
    return combo;
}

// The entry holding `data`, or the first one.
void selectData(QComboBox* combo, const QVariant& data)
{
    // findData() gives -1 for a value with no entry, which would leave the combo blank. An
    // officeConverter of 1, for example, isn't among the Office entries 0 and 2, so Automatic is
    // selected.
    combo->setCurrentIndex(std::max(0, combo->findData(data)));
}

} // namespace

CreateDialog::CreateDialog(const QList<QString>& inputs, const CreatePdf::Options& given, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Create a PDF"));
    resize(760, 560);

    list = new QTreeWidget;
    list->setColumnCount(3);
    list->setHeaderLabels({tr("File or web page"), tr("Kind"), tr("Made with")});
    list->setRootIsDecorated(false);
    list->setDragDropMode(QAbstractItemView::InternalMove);
    // The last column stretches by default; turning that off leaves the spare width to column 0.
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);

    auto* buttons = new QVBoxLayout;
    auto* addFilesButton = new QPushButton(Icons::get(QStringLiteral("open")), tr("Add files…"));
    auto* addWebButton = new QPushButton(tr("Add web page…"));
    auto* removeButton = new QPushButton(tr("Remove"));
    auto* upButton = new QPushButton(tr("Move up"));
    auto* downButton = new QPushButton(tr("Move down"));
    for (QPushButton* b : {addFilesButton, addWebButton, removeButton, upButton, downButton})
        buttons->addWidget(b);
    buttons->addStretch(1);
    connect(addFilesButton, &QPushButton::clicked, this, &CreateDialog::addFiles);
    connect(addWebButton, &QPushButton::clicked, this, &CreateDialog::addWebPage);
    connect(removeButton, &QPushButton::clicked, this, &CreateDialog::removeCurrent);
    connect(upButton, &QPushButton::clicked, this, [this] { moveCurrent(-1); });
    connect(downButton, &QPushButton::clicked, this, [this] { moveCurrent(1); });
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(list, 1);
    listRow->addLayout(buttons, 0);

    pictures = comboOf({{tr("Fitted on the paper"), true}, {tr("The picture's own size"), false}});
    paper = comboOf({{tr("Letter (8.5 x 11 in)"), QStringLiteral("letter")},
                     {tr("A4 (210 x 297 mm)"), QStringLiteral("a4")},
                     {tr("Legal (8.5 x 14 in)"), QStringLiteral("legal")}});
    font = comboOf({{tr("Menlo (fixed width)"), QStringLiteral("Menlo")},
                    {tr("Helvetica Neue"), QStringLiteral("Helvetica Neue")},
                    {tr("Arial"), QStringLiteral("Arial")},
                    {tr("Times New Roman"), QStringLiteral("Times New Roman")}});
    size = new QDoubleSpinBox;
    size->setRange(6, 24);
    size->setSingleStep(0.5);
    size->setSuffix(tr(" pt"));
    scripts = new QCheckBox(tr("Run the scripts in HTML files (off: a saved page can't run anything; web addresses "
                               "always run theirs, as in a browser)"));
    // The numbers are the officeConverter values, the same ones createOptionsFromText() assigns.
    office = comboOf({{tr("Automatic (LibreOffice, when installed)"), 0}, {tr("LibreOffice"), 2}});

    pictures->setCurrentIndex(given.fitPictures ? 0 : 1);
    // Options may arrive without a paper size; the default paper's height then picks the entry.
    const bool paperGiven = given.paper.width() > 0 && given.paper.height() > 0;
    const double height = paperGiven ? given.paper.height() : CreatePdf::defaultPaper().height();
    // The result is a position in the paper combo, so it must follow the order of the entries
    // above. Only the height in points counts, with a tolerance of 1: 842 is 0.11 away from 841.89
    // and gives entry 1 (A4), 1008 gives entry 2 (Legal), and 792 matches neither and gives entry
    // 0 (Letter).
    paper->setCurrentIndex(std::abs(height - 841.89) <= 1 ? 1 : std::abs(height - 1008) <= 1 ? 2 : 0);
    selectData(font, given.textFont);
    // The spin box clamps to its range, so a given size of 30 shows, and is returned, as 24.
    size->setValue(given.textSize);
    scripts->setChecked(given.runHtmlScripts);
    selectData(office, given.officeConverter);

    auto* group = new QGroupBox(tr("Options"));
    auto* form = new QFormLayout(group);
    form->addRow(tr("Pictures:"), pictures);
    form->addRow(tr("Paper (pictures and text):"), paper);
    auto* textRow = new QHBoxLayout;
    textRow->addWidget(font, 1);
    textRow->addWidget(size);
    form->addRow(tr("Text files:"), textRow);
    form->addRow(tr("Web pages:"), scripts);
    form->addRow(tr("Office files with:"), office);
    // Only the Office choice changes which program converts an input.
    connect(office, &QComboBox::currentIndexChanged, this, &CreateDialog::refresh);

    leftOut = new QLabel;
    leftOut->setWordWrap(true);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel);
    create = box->addButton(tr("Create"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("Primary"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("Everything in the list becomes one PDF, in this order (drag to change it). Office "
                                "files are opened read-only with their macros turned off."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addLayout(listRow, 1);
    layout->addWidget(group);
    layout->addWidget(leftOut);
    layout->addWidget(box);

    // Must stay last, since it ends in refresh(), which uses every control. With no inputs it
    // still runs and leaves Create disabled.
    addItems(inputs);
}

// Appends a row for each non-empty input, without looking for duplicates, so the same file can be
// listed twice.
void CreateDialog::addItems(const QList<QString>& inputs)
{
    for (const QString& input : inputs) {
        if (input.isEmpty())
            continue;
        auto* row = new QTreeWidgetItem(list);
        row->setText(0, CreatePdf::displayName(input));
        row->setToolTip(0, input);
        row->setData(0, Qt::UserRole, input);
        row->setText(1, CreatePdf::kindName(CreatePdf::kindOf(input)));
        // A dragged row lands between rows, never on one.
        row->setFlags(row->flags() & ~Qt::ItemIsDropEnabled);
        // A web address has no folder to remember. With several files the last one's folder is
        // what stays stored, and addFiles() opens there next time.
        if (!CreatePdf::isWebAddress(input))
            Settings::Changes().set(kLastDirKey, QFileInfo(input).absolutePath()).commit();
    }
    // Once after the loop is enough, as refresh() goes over all rows, old and new.
    refresh();
}

// Recomputes column 2 for all rows from the current options. Rows that can't be converted stay in
// the list and are named with their reason below the options.
void CreateDialog::refresh()
{
    const CreatePdf::Options current = options();
    // Looked up once here and handed to converterFor() for each row.
    const QString libreOffice = CreatePdf::libreOfficePath();
    QList<QString> entries;
    bool convertible = false;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        const QString input = row->data(0, Qt::UserRole).toString();
        QString reason;
        const QString converter =
            CreatePdf::converterFor(CreatePdf::kindOf(input), input, current, libreOffice, &reason);
        // An empty converter name means the input can't be converted, and `reason` is then shown.
        if (!converter.isEmpty()) {
            row->setText(2, converter);
            // Clears the reason left from an earlier pass, for instance before another Office
            // choice made the row convertible.
            row->setToolTip(2, QString());
            convertible = true;
        } else {
            row->setText(2, tr("Can't be converted"));
            row->setToolTip(2, reason);
            entries.append(QStringLiteral("%1: %2").arg(CreatePdf::displayName(input), reason));
        }
    }
    leftOut->setText(entries.isEmpty() ? QString() : tr("Left out: ") + entries.join(QStringLiteral("; ")));
    // One convertible row is enough to enable Create, even when others are left out.
    create->setEnabled(convertible);
}

// Reads the controls into a fresh Options. runWebScripts and timeLimit are among the fields
// without a control, so values passed to the constructor for them don't come back.
CreatePdf::Options CreateDialog::options() const
{
    // What the dialog has no control for keeps its default, whatever it was opened with.
    CreatePdf::Options o;
    o.fitPictures = pictures->currentData().toBool();
    // The paper returns as one of the three named sizes, so any other size given to the dialog is
    // replaced by the entry it was matched to.
    o.paper = CreatePdf::paperByName(paper->currentData().toString());
    o.textFont = font->currentData().toString();
    o.textSize = size->value();
    o.runHtmlScripts = scripts->isChecked();
    o.officeConverter = office->currentData().toInt();
    return o;
}

// Returns the raw inputs in list order, including those that refresh() marked as not convertible.
QList<QString> CreateDialog::items() const
{
    QList<QString> inputs;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        inputs.append(list->topLevelItem(i)->data(0, Qt::UserRole).toString());
    return inputs;
}

void CreateDialog::addFiles()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, tr("Add files"),
                                                            QSettings().value(kLastDirKey).toString(),
                                                            CreatePdf::fileDialogFilter());
    // The list is empty when the file dialog is cancelled.
    if (!files.isEmpty())
        addItems(files);
}

void CreateDialog::addWebPage()
{
    bool ok = false;
    const QString https = QStringLiteral("https://");
    QString address =
        QInputDialog::getText(this, tr("Add web page"), tr("Web address:"), QLineEdit::Normal, https, &ok).trimmed();
    // The field opens holding just the scheme, so leaving it untouched counts as entering nothing.
    if (!ok || address.isEmpty() || address == https)
        return;
    // Covers an address typed without a scheme, after the prefilled one was deleted.
    if (!CreatePdf::isWebAddress(address))
        address.prepend(https);
    addItems({address});
}

void CreateDialog::removeCurrent()
{
    // Deleting an item also takes it out of the tree, and with no current row this deletes a null
    // pointer, which does nothing.
    delete list->currentItem();
    refresh();
}

void CreateDialog::moveCurrent(int by)
{
    QTreeWidgetItem* row = list->currentItem();
    if (!row)
        return;
    const int at = list->indexOfTopLevelItem(row);
    const int to = at + by;
    // Stops at both ends: the first row moved by -1 would land at -1, and the last of three moved
    // by 1 at 3.
    if (at < 0 || to < 0 || to >= list->topLevelItemCount())
        return;
    // The row must leave the tree before it can be inserted again. `to` needs no correction:
    // moving row 0 of three down leaves two rows, and inserting at 1 puts it between them.
    list->takeTopLevelItem(at);
    list->insertTopLevelItem(to, row);
    // Taking the row out makes another one current; restoring it lets repeated clicks keep moving
    // the same row.
    list->setCurrentItem(row);
}

// Reads what saveCreateOptions() wrote. A key that isn't stored keeps the default already in `o`,
// except for the paper, which falls back to defaultPaper().
CreatePdf::Options loadCreateOptions()
{
    const QSettings settings;
    CreatePdf::Options o;
    o.fitPictures = settings.value(QStringLiteral("create/fitPaper"), o.fitPictures).toBool();
    const QString paper = settings.value(QStringLiteral("create/paper")).toString();
    o.paper = paper.isEmpty() ? CreatePdf::defaultPaper() : CreatePdf::paperByName(paper);
    o.textFont = settings.value(QStringLiteral("create/textFont"), o.textFont).toString();
    o.textSize = settings.value(QStringLiteral("create/textSize"), o.textSize).toDouble();
    o.runWebScripts = settings.value(QStringLiteral("create/webScripts"), o.runWebScripts).toBool();
    o.runHtmlScripts = settings.value(QStringLiteral("create/fileScripts"), o.runHtmlScripts).toBool();
    o.officeConverter = settings.value(QStringLiteral("create/office"), o.officeConverter).toInt();
    return o;
}

// Writes the keys that loadCreateOptions() reads, so the two must change together. timeLimit isn't
// stored.
void saveCreateOptions(const CreatePdf::Options& o)
{
    Settings::Changes settings;
    const double height = o.paper.height();
    settings.set(QStringLiteral("create/fitPaper"), o.fitPictures);
    // The paper is stored by name, judged by height as in the dialog: a height more than 1 point
    // away from both A4 and Legal is saved as "letter".
    settings.set(QStringLiteral("create/paper"), std::abs(height - 841.89) <= 1  ? QStringLiteral("a4")
                                                      : std::abs(height - 1008) <= 1 ? QStringLiteral("legal")
                                                                                     : QStringLiteral("letter"));
    settings.set(QStringLiteral("create/textFont"), o.textFont);
    settings.set(QStringLiteral("create/textSize"), o.textSize);
    settings.set(QStringLiteral("create/webScripts"), o.runWebScripts);
    settings.set(QStringLiteral("create/fileScripts"), o.runHtmlScripts);
    settings.set(QStringLiteral("create/office"), o.officeConverter);
    settings.commit();
}

// Parses "key=value" parts separated by semicolons: "fit=picture;size=12;paper=a4" turns
// fitPictures off, sets textSize to 12 and picks A4. Unknown keys are ignored, and when a key is
// repeated the last one wins.
CreatePdf::Options createOptionsFromText(const QString& text)
{
    CreatePdf::Options o;
    // A fixed starting paper, used when the text has no "paper" key.
    o.paper = CreatePdf::paperByName(QStringLiteral("letter"));
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        // Without an equals sign the position is -1, and left(-1) returns the whole part, so a
        // bare "webscripts" is still recognised as a key, with an empty value that turns the
        // option off. Keys are lowercased, but values are compared as written.
        const QString key = part.left(equals).trimmed().toLower();
        const QString value = equals < 0 ? QString() : part.mid(equals + 1).trimmed();
        // Only "picture" turns fitting off. Further down, an unrecognised "office" value means 0,
        // the automatic choice, and a "timeout" that is zero, negative or not a number becomes 1.
        if (key == QLatin1String("fit"))
            o.fitPictures = value != QLatin1String("picture");
        else if (key == QLatin1String("font"))
            o.textFont = value;
        else if (key == QLatin1String("size"))
            o.textSize = value.toDouble();
        else if (key == QLatin1String("paper"))
            o.paper = CreatePdf::paperByName(value);
        else if (key == QLatin1String("office"))
            o.officeConverter = value == QLatin1String("libreoffice") ? 2 : value == QLatin1String("microsoft") ? 1 : 0;
        else if (key == QLatin1String("timeout"))
            o.timeLimit = std::max(value.toInt(), 1);
        else if (key == QLatin1String("webscripts"))
            o.runWebScripts = value == QLatin1String("1");
        else if (key == QLatin1String("filescripts"))
            o.runHtmlScripts = value == QLatin1String("1");
    }
    return o;
}
