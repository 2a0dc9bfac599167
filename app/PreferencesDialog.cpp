/*
 * Builds the preferences window as a list of categories beside a stack of pages, and moves values
 * between its controls and the settings store. The constructor creates the controls page by page,
 * connects them and then calls load(), which fills them from the store. Nothing edited in the
 * controls is written until save() runs from OK or Apply; it gathers the values into one set of
 * changes, commits it and emits applied(). Voices may arrive after the window opens:
 * waitForVoices() locks the voice box, setVoices() fills it, and storedVoice carries the saved
 * choice in between.
 */
#include "PreferencesDialog.h"

#include "DigitalIdDialogs.h"
#include "Icons.h"
#include "Identity.h"
#include "Platform.h"
#include "Settings.h"
#include "SignUi.h"
#include "Update.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The name the texts give the operating system.
const QString kSystem = QStringLiteral("Linux");

// The colour comes from the palette, so the text follows the theme. The label has no parent yet;
// the form layout it is added to gives it one.
QLabel* note(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    return label;
}

// Each pair is a stored value and the text shown for it. The value goes into the item data, which
// load() matches and save() writes, so the settings do not depend on the language of the
// interface.
QComboBox* choiceBox(const QList<QPair<QString, QString>>& choices)
{
    auto* box = new QComboBox;
    for (const auto& [value, text] : choices)
        box->addItem(text, value);
    return box;
}

// Makes the item whose data equals `value` current; without one the box keeps its first item.
void selectByValue(QComboBox* box, const QVariant& value)
{
    box->setCurrentIndex(0);
    for (int i = 0; i < box->count(); ++i) {
        const QVariant data = box->itemData(i);
        // Items with a number are compared through its decimal text, so a setting that arrives as
        // the number 125 or as the text "125" finds the same item.
        const bool same = data.typeId() == QMetaType::Int ? value.toString() == QString::number(data.toInt())
                                                          : value.toString() == data.toString();
        // An invalid value also turns into an empty text and could match an item with empty data,
        // so it is kept from matching at all.
        if (same && value.isValid()) {
            box->setCurrentIndex(i);
            return;
        }
    }
}

// Shows only the host part of the server's address after the name, leaving out scheme and path.
QString presetText(const char* name, const char* url)
{
    return QStringLiteral("%1 (%2)").arg(QLatin1String(name), QUrl(QLatin1String(url)).host());
}

} // namespace

// When true, categoryShown() accepts each valid index without asking its table. The constructor
// reads it while adding pages, so a later change does not alter the list of a dialog that already
// exists.
bool PreferencesDialog::s_everyCategory = false;

// The index is the position of the page in the constructor's order, and the table follows the same
// order. A page added or moved there needs its entry here at the same place.
bool PreferencesDialog::categoryShown(int category)
{
    if (s_everyCategory)
        return category >= 0 && category < CategoryCount;
    // A page is listed once the feature it sets exists.
    static const bool shown[CategoryCount] = {
        true,    // General
        true,    // Documents
        true,    // Page Display
        true,    // Accessibility
        true,    // Reading: read aloud takes its voice, speed and volume
        true,    // Commenting: comment marks carry the author
        true,    // Identity: field editors suggest its entries
        true,    // Signatures: signing, the timestamp servers, checking at opening, trust
        true,    // Security (Enhanced)
        true,    // Updater: the window runs "Check now"
    };
    // The range is tested first, so an index such as -1 or CategoryCount gives false without
    // reading outside the table.
    return category >= 0 && category < CategoryCount && shown[category];
}

// Percentages are kept as text like the named modes, so one box can hold both. The first entry is
// what the box shows when the stored value matches none. The texts are translated once, on the
// first call, so the translation has to be loaded before that.
const QList<QPair<QString, QString>>& PreferencesDialog::zoomChoices()
{
    static const QList<QPair<QString, QString>> choices = {
        {"automatic", tr("Automatic")}, {"fitPage", tr("Fit page")},     {"fitWidth", tr("Fit width")},
        {"fitVisible", tr("Fit visible")}, {"fitHeight", tr("Fit height")}, {"actual", tr("Actual size")},
        {"50", "50%"},                    {"75", "75%"},                     {"125", "125%"},
        {"150", "150%"},                  {"200", "200%"},
    };
    return choices;
}

const QList<QPair<QString, QString>>& PreferencesDialog::layoutChoices()
{
    static const QList<QPair<QString, QString>> choices = {
        {"singlePage", tr("Single page")},
        {"singleScrolling", tr("Single page, scrolling")},
        {"twoPages", tr("Two pages")},
        {"twoScrolling", tr("Two pages, scrolling")},
    };
    return choices;
}

// Pages are added in the order of the category indexes, since the row in the list, the index in
// the stack and the argument of categoryShown() are one and the same number. `voices` fills the
// voice box at once; setVoices() can replace that list later.
PreferencesDialog::PreferencesDialog(const QList<QString>& voices, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Preferences"));
    resize(820, 540);

    categories = new QListWidget;
    categories->setObjectName(QStringLiteral("PrefCategories"));
    categories->setFixedWidth(200);
    pages = new QStackedWidget;

    auto addPage = [this](QWidget* page, const char* icon, const QString& text) {
        new QListWidgetItem(Icons::get(QLatin1String(icon)), text, categories);
        pages->addWidget(page);
        // A category that is not shown is hidden rather than left out, so the rows after it keep
        // their numbers and still match the stack. The row just added is count() - 1: after the
        // first page the count is 1 and row 0 is tested.
        categories->setRowHidden(categories->count() - 1, !categoryShown(categories->count() - 1));
    };
    // Hands the new page back through the pointer and returns its form, so the caller can add rows
    // to the form and then pass the page to addPage(). The variable `page` is used again for each
    // category.
    auto newPage = [](QWidget** page) {
        *page = new QWidget;
        return new QFormLayout(*page);
    };
    QWidget* page = nullptr;

    // General
    QFormLayout* form = newPage(&page);
    themeBox = choiceBox({{"dark", tr("Dark")}, {"light", tr("Light")}, {"system", tr("Use the %1 setting").arg(kSystem)}});
    form->addRow(tr("Theme:"), themeBox);
    defaultStatus = new QLabel;
    form->addRow(tr("Default PDF app:"), defaultStatus);
    auto* makeDefault = new QPushButton(Icons::get(QStringLiteral("defaultApp")), tr("Make Quillmar the default PDF app…"));
    connect(makeDefault, &QPushButton::clicked, this, &PreferencesDialog::makeDefaultRequested);
    form->addRow(QString(), makeDefault);
    form->addRow(QString(), note(tr("%1 may ask you to confirm the change. Quillmar also appears in \"Open With\" for "
                                    "PDF files.")
                                     .arg(kSystem)));
    addPage(page, "settings", tr("General"));

    // Documents
    form = newPage(&page);
    reopen = new QCheckBox(tr("Reopen documents at the last page viewed"));
    form->addRow(reopen);
    maxRecent = new QSpinBox;
    // The spin box also limits what load() puts in: a stored 0 appears as 1 and a stored 500 as
    // 100, and the next save() writes the limited number.
    maxRecent->setRange(1, 100);
    maxRecent->setSingleStep(1);
    form->addRow(tr("Recent files to remember:"), maxRecent);
    addPage(page, "pages", tr("Documents"));

    // Page Display
    form = newPage(&page);
    zoomBox = choiceBox(zoomChoices());
    form->addRow(tr("Default zoom:"), zoomBox);
    layoutBox = choiceBox(layoutChoices());
    form->addRow(tr("Default page layout:"), layoutBox);
    pageLabels = new QCheckBox(tr("Use the file's page labels (logical page numbers)"));
    form->addRow(pageLabels);
    form->addRow(note(tr("The default zoom and layout are used for files you open from now on.")));
    addPage(page, "twoPages", tr("Page Display"));

    // Accessibility
    form = newPage(&page);
    textSize = new QComboBox;
    // These items carry whole numbers instead of text, which is why choiceBox() is not used and
    // why selectByValue() has a branch for int data.
    textSize->addItem(tr("Normal (100%)"), 100);
    textSize->addItem(tr("Larger (125%)"), 125);
    textSize->addItem(tr("Largest (150%)"), 150);
    form->addRow(tr("Interface text size:"), textSize);
    strongFocus = new QCheckBox(tr("Always show a strong keyboard focus frame"));
    form->addRow(strongFocus);
    // Not every command has a key (many tool, page and field commands have none).
    form->addRow(note(tr("Many commands have keyboard shortcuts; see the menu. F6 moves between panels.")));
    addPage(page, "keyboard", tr("Accessibility"));

    // Reading
    form = newPage(&page);
    voiceBox = new QComboBox;
    // This item has to stay first. setVoices() removes what comes after it, and it is the one
    // selected when the saved voice is not among those offered.
    voiceBox->addItem(tr("%1 default voice").arg(kSystem), QString());
    for (const QString& voice : voices)
        voiceBox->addItem(voice, voice);
    form->addRow(tr("Voice:"), voiceBox);
    rate = new QSlider(Qt::Horizontal);
    rate->setRange(-10, 10);
    form->addRow(tr("Speed:"), rate);
    volume = new QSlider(Qt::Horizontal);
    volume->setRange(0, 100);
    form->addRow(tr("Volume:"), volume);
    form->addRow(note(tr("Read Aloud uses the voices installed in %1, on this computer.").arg(kSystem)));
    addPage(page, "readAloud", tr("Reading"));

    // Commenting
    form = newPage(&page);
    author = new QLineEdit;
    author->setPlaceholderText(tr("Your name"));
    form->addRow(tr("Author name:"), author);
    form->addRow(note(tr("Shown on your comments and on dynamic stamps (\"By ... at ...\"). Other PDF apps show it "
                         "as the comment's author.")));
    addPage(page, "comment", tr("Commenting"));

    // Identity
    form = newPage(&page);
    for (const auto& [key, label] : Identity::entries()) {
        auto* field = new QLineEdit;
        field->setObjectName(QStringLiteral("identity_") + key);
        form->addRow(tr("%1:").arg(label), field);
        // Fields are appended in the order of Identity::entries(). load() and save() pair field i
        // with entry i, so both must keep the same order.
        identityFields << field;
    }
    form->addRow(note(tr("Offered when you fill in forms and in Fill & Sign. Kept only on this computer; Quillmar "
                         "never sends it anywhere.")));
    addPage(page, "identity", tr("Identity"));

    // Signatures
    form = newPage(&page);
    timestampOn = new QCheckBox(tr("Add a timestamp to my signatures"));
    timestampOn->setObjectName(QStringLiteral("TimestampOn"));
    form->addRow(timestampOn);
    // The value "custom" is tested by name in updateTimestampControls(), where it opens the
    // address field; the two places must agree.
    timestampServer = choiceBox({{"sectigo", presetText("Sectigo", SignUi::kSectigoUrl)},
                                 {"digicert", presetText("DigiCert", SignUi::kDigiCertUrl)},
                                 {"custom", tr("Another server…")}});
    form->addRow(tr("Timestamp server:"), timestampServer);
    serverAddress = new QLineEdit;
    serverAddress->setPlaceholderText(tr("http://… (an RFC 3161 timestamp server)"));
    form->addRow(tr("Server address:"), serverAddress);
    form->addRow(note(tr("A timestamp proves when you signed, from a trusted clock instead of your computer's. When "
                         "it is on, signing sends the server only a hash (a fingerprint) of the signature, plus your "
                         "IP address as with any internet connection; nothing about the document itself. Off by "
                         "default.")));
    validateOnOpen = new QCheckBox(tr("Check signatures when a document opens"));
    form->addRow(validateOnOpen);
    form->addRow(note(tr("Signers' certificates and timestamps are checked against the root certificates installed "
                         "in %1, without going on the internet.")
                          .arg(kSystem)));
    auto* digitalIds = new QPushButton(Icons::get(QStringLiteral("certificate")), tr("Digital IDs…"));
    connect(digitalIds, &QPushButton::clicked, this, [this] {
        DigitalIdsDialog dialog(this);
        dialog.exec();
    });
    form->addRow(tr("Digital IDs:"), digitalIds);
    auto* trustRow = new QHBoxLayout;
    trusted = new QListWidget;
    trusted->setObjectName(QStringLiteral("TrustedCertificates"));
    trusted->setMaximumHeight(90);
    trustRow->addWidget(trusted, 1);
    auto* stopTrusting = new QPushButton(tr("Stop trusting"));
    trustRow->addWidget(stopTrusting, 0, Qt::AlignTop);
    connect(stopTrusting, &QPushButton::clicked, this, [this] {
        // Deleting the item also takes it out of the list widget. The stored trust changes only
        // when save() writes the remaining rows, so Cancel leaves the certificate trusted.
        if (trusted->currentItem())
            delete trusted->currentItem();
    });
    // Only a chosen certificate can be dropped.
    stopTrusting->setEnabled(false);
    // The signal passes null when no row is current any more, for instance after the last
    // certificate was removed, and the button is then disabled again.
    connect(trusted, &QListWidget::currentItemChanged, stopTrusting,
            [stopTrusting](QListWidgetItem* current) { stopTrusting->setEnabled(current != nullptr); });
    form->addRow(tr("Certificates you trust:"), trustRow);
    addPage(page, "certificate", tr("Signatures"));
    // Sets the first state by hand, because toggled() is not emitted when load() leaves the box
    // unchecked as it was created.
    updateTimestampControls();
    connect(timestampOn, &QCheckBox::toggled, this, &PreferencesDialog::updateTimestampControls);
    connect(timestampServer, &QComboBox::currentIndexChanged, this, &PreferencesDialog::updateTimestampControls);

    // Security (Enhanced)
    form = newPage(&page);
    // "internet" comes first, so a stored value that matches neither choice shows Protected View
    // as on.
    protectedView = choiceBox({{"internet", tr("Files from the internet")}, {"off", tr("Off")}});
    form->addRow(tr("Protected View:"), protectedView);
    form->addRow(note(tr("Files downloaded from the internet open read-only with a yellow bar until you choose "
                         "Enable editing. Quillmar always asks before opening an attachment, and never opens program "
                         "files (.exe, .bat, .js, .msi and similar). PDF JavaScript never runs.")));
    addPage(page, "shield", tr("Security (Enhanced)"));

    // Updater
    form = newPage(&page);
    checkUpdates = new QCheckBox(tr("Check for updates automatically (when Quillmar starts, and once a day)"));
    form->addRow(checkUpdates);
    auto* checkNow = new QPushButton(Icons::get(QStringLiteral("update")), tr("Check now"));
    connect(checkNow, &QPushButton::clicked, this, &PreferencesDialog::checkUpdatesNow);
    form->addRow(checkNow);
    form->addRow(note(tr("Quillmar only installs updates signed by Marrowbeck, and only after you agree. The check "
                         "sends no personal information.")));
    if (!Update::feedConfigured()) {
        // A disabled box still holds its state: load() sets it and save() writes it back, so the
        // person's choice survives a build without a feed.
        checkUpdates->setEnabled(false);
        form->addRow(note(tr("This build of Quillmar has no update feed, so it never checks for updates.")));
    }
    addPage(page, "update", tr("Updater"));

    // Rows and stack pages share their numbers, so the row can be passed straight on. The
    // connection is made before the first row is chosen so that this choice goes through it as
    // well.
    connect(categories, &QListWidget::currentRowChanged, pages, &QStackedWidget::setCurrentIndex);
    categories->setCurrentRow(GeneralPage);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply);
    // Saves before accepting, so applied() is emitted before the dialog reports that it was
    // accepted. Apply runs the same save() and leaves the window open.
    connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] {
        save();
        accept();
    });
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &PreferencesDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* body = new QHBoxLayout;
    body->addWidget(categories, 0);
    body->addWidget(pages, 1);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(body, 1);
    outer->addWidget(buttons);

    // Comes last because it touches controls of many pages, and after the connections so that the
    // timestamp controls follow the loaded values.
    load();
}

PreferencesDialog::~PreferencesDialog() = default;

// The server choice is open only while timestamps are on, and the address only if "custom" is
// chosen as well: on with "digicert" enables the choice but not the address. Disabled controls
// keep their contents, so switching off and on again loses nothing.
void PreferencesDialog::updateTimestampControls()
{
    const bool on = timestampOn->isChecked();
    timestampServer->setEnabled(on);
    serverAddress->setEnabled(on && timestampServer->currentData().toString() == QLatin1String("custom"));
}

// Call this after construction, when load() has already set storedVoice. Until setVoices()
// arrives, save() writes that value instead of reading the box, which cannot show the saved voice
// yet.
void PreferencesDialog::waitForVoices()
{
    voicesLate = true;
    voiceBox->setEnabled(false);
}

void PreferencesDialog::setVoices(const QStringList& voices)
{
    // Removes from the end until only the default voice is left: with four items, indexes 3, 2 and
    // 1 go and index 0 stays.
    while (voiceBox->count() > 1)
        voiceBox->removeItem(voiceBox->count() - 1);
    for (const QString& voice : voices)
        voiceBox->addItem(voice, voice);
    // Selects the saved voice only now that its item can exist. If it is not in the new list, the
    // default voice becomes current.
    selectByValue(voiceBox, storedVoice);
    voicesLate = false;
    voiceBox->setEnabled(true);
}

// Reads the stored values into the controls. Choice boxes fall back to their first item for an
// unknown value, and the number controls hold a value to their own range.
void PreferencesDialog::load()
{
    selectByValue(themeBox, readSetting(Settings::kTheme));
    selectByValue(zoomBox, readSetting(Settings::kDefaultZoom));
    selectByValue(layoutBox, readSetting(Settings::kDefaultLayout));
    pageLabels->setChecked(readSetting(Settings::kPageLabels).toBool());
    reopen->setChecked(readSetting(Settings::kReopenAtLastPage).toBool());
    maxRecent->setValue(readSetting(Settings::kMaxRecent).toInt());
    // Text that is not a number becomes 0, which matches no item, so the box shows Normal (100%).
    selectByValue(textSize, readSetting(Settings::kFontPercent).toInt());
    strongFocus->setChecked(readSetting(Settings::kStrongFocus).toBool());
    // Kept apart from the box, as the voice may not be listed in it yet.
    storedVoice = readSetting(Settings::kVoice).toString();
    selectByValue(voiceBox, storedVoice);
    rate->setValue(readSetting(Settings::kRate).toInt());
    volume->setValue(readSetting(Settings::kVolume).toInt());
    selectByValue(protectedView, readSetting(Settings::kProtectedView));
    author->setText(readSetting(Settings::kAuthor).toString());
    for (int i = 0; i < identityFields.size(); ++i)
        identityFields.at(i)->setText(Identity::value(Identity::entries().at(i).first));
    checkUpdates->setChecked(readSetting(Settings::kCheckUpdates).toBool());
    timestampOn->setChecked(readSetting(Settings::kTimestampOn).toBool());
    selectByValue(timestampServer, readSetting(Settings::kTimestampServer));
    serverAddress->setText(readSetting(Settings::kTimestampCustomUrl).toString());
    validateOnOpen->setChecked(readSetting(Settings::kValidateOnOpen).toBool());
    // Emptied first so that loading again replaces the rows instead of adding them twice.
    trusted->clear();
    // Shown in capitals and turned back to small letters in save(), so "ab12" appears as "AB12"
    // and is stored as "ab12" again.
    for (const QString& text : readSetting(Settings::kTrustedCertificates).toStringList())
        trusted->addItem(text.toUpper());
    refreshDefaultStatus();
}

// Writes each setting of the dialog, changed or not, including those whose controls are disabled.
void PreferencesDialog::save()
{
    // One write of the store for the whole dialog: kept together, or the person is told once.
    Settings::Changes changes;
    changes.set(Settings::kTheme, themeBox->currentData().toString());
    changes.set(Settings::kDefaultZoom, zoomBox->currentData().toString());
    changes.set(Settings::kDefaultLayout, layoutBox->currentData().toString());
    changes.set(Settings::kPageLabels, pageLabels->isChecked());
    changes.set(Settings::kReopenAtLastPage, reopen->isChecked());
    changes.set(Settings::kMaxRecent, maxRecent->value());
    changes.set(Settings::kFontPercent, textSize->currentData().toInt());
    changes.set(Settings::kStrongFocus, strongFocus->isChecked());
    // While the voices are still awaited the box may only offer the default, and reading it would
    // overwrite the person's saved voice.
    changes.set(Settings::kVoice, voicesLate ? storedVoice : voiceBox->currentData().toString());
    changes.set(Settings::kRate, rate->value());
    changes.set(Settings::kVolume, volume->value());
    changes.set(Settings::kProtectedView, protectedView->currentData().toString());
    changes.set(Settings::kAuthor, author->text().trimmed());
    for (int i = 0; i < identityFields.size(); ++i)
        changes.set(QStringLiteral("identity/") + Identity::entries().at(i).first, identityFields.at(i)->text().trimmed());
    changes.set(Settings::kCheckUpdates, checkUpdates->isChecked());
    changes.set(Settings::kTimestampOn, timestampOn->isChecked());
    changes.set(Settings::kTimestampServer, timestampServer->currentData().toString());
    // Stored even while a preset server is chosen, so an address typed earlier is there again when
    // the person returns to the custom server.
    changes.set(Settings::kTimestampCustomUrl, serverAddress->text().trimmed());
    changes.set(Settings::kValidateOnOpen, validateOnOpen->isChecked());
    QStringList list;
    for (int i = 0; i < trusted->count(); ++i)
        list << trusted->item(i)->text().toLower();
    changes.set(Settings::kTrustedCertificates, list);
    changes.commit();
    // Emitted after the commit, so whoever reacts by reading the settings does so once the write
    // has been made.
    emit applied();
}

// Compares the start of the translated page titles without regard to case and skips hidden rows.
// The loop runs to the end, so the last match stays selected: with English titles "sig" opens
// Signatures, while "s" passes it and ends at Security (Enhanced). Without a match the current
// page stays.
void PreferencesDialog::showCategory(const QString& name)
{
    for (int row = 0; row < categories->count(); ++row) {
        if (!categories->isRowHidden(row) && categories->item(row)->text().startsWith(name, Qt::CaseInsensitive))
            categories->setCurrentRow(row);
    }
}

void PreferencesDialog::refreshDefaultStatus()
{
    // The answer comes through a callback, and the label keeps its earlier text until that runs.
    // The callback captures the label alone and not the dialog.
    Platform::checkDefaultPdfApp(defaultStatus, [label = defaultStatus](bool isDefault) {
        label->setText(isDefault ? tr("Quillmar opens your PDF files.") : tr("Another app opens your PDF files."));
    });
}
