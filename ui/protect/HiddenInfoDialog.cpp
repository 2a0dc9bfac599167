/*
 * Turns the lines of a hidden-information survey into one check box per category, and the boxes
 * back into the flags that a removal takes. One static table drives both directions: the
 * constructor walks it to sort the survey's lines and create the boxes, and options() walks it
 * again by index. Box i therefore belongs to row i, and the table must not change between the two.
 * The dialog keeps no copy of the report; after construction its state is the checked state of the
 * boxes.
 */
#include "HiddenInfoDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace {

// One category: its box's title and the beginnings of the survey lines that belong to it.
struct Row {
    const char* title;
    // Compared with the start of a survey line, case included, so a reworded survey line would
    // leave its category at "(none found)" and unchecked.
    const char* prefixes[2];   // the second may be null
    bool Redactor::SanitizeOptions::*flag;
};

const std::array<Row, 10>& rows()
{
    using O = Redactor::SanitizeOptions;
    // The size is fixed at ten. Dropping a row without lowering it would leave a last row with a
    // null title and a null flag, which options() would then write through.
    static const std::array<Row, 10> table{{
        {QT_TRANSLATE_NOOP("HiddenInfoDialog", "Metadata"), {"Metadata", nullptr}, &O::metadata},
        {QT_TRANSLATE_NOOP("HiddenInfoDialog", "Attached files"), {"Attached files", nullptr}, &O::attachedFiles},
        {QT_TRANSLATE_NOOP("HiddenInfoDialog", "Bookmarks"), {"Bookmarks", nullptr}, &O::bookmarks},
        {QT_TRANSLATE_NOOP("HiddenInfoDialog", "Comments and markup"), {"Comments", nullptr}, &O::comments},
        {QT_TRANSLATE_NOOP("HiddenInfoDialog", "Form fields (flattened)"), {"Form fields", nullptr}, &O::formFields},
        {QT_TRANSLATE_NOOP("HiddenInfoDialog", "Hidden text (also text added by text recognition)"),
         {"Hidden or cropped-away text", nullptr}, &O::hiddenText},
        {QT_TRANSLATE_NOOP("HiddenInfoDialog", "Hidden layers"), {"Hidden layers", "Content on hidden layers"},
         &O::hiddenLayers},
        {QT_TRANSLATE_NOOP("HiddenInfoDialog", "Links, actions and JavaScript"), {"Links, actions", nullptr},
         &O::linksActionsJavaScript},
        {QT_TRANSLATE_NOOP("HiddenInfoDialog", "Deleted or cropped content, earlier versions"),
         {"Cropped-away", "Earlier versions"}, &O::croppedContentAndEarlierVersions},
        {QT_TRANSLATE_NOOP("HiddenInfoDialog", "Page thumbnails and private application data"),
         {"Page thumbnails", "Private application data"}, &O::thumbnailsAndPrivateData},
    }};
    return table;
}

} // namespace

HiddenInfoDialog::HiddenInfoDialog(const Redactor::SanitizeReport& report, bool sanitize, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(sanitize ? tr("Sanitize Document") : tr("Remove Hidden Information"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(sanitize ? tr("Sanitizing removes hidden information that may be private: metadata, "
                                           "attached files, comments, form fields (flattened), hidden text and "
                                           "layers, links and scripts, cropped-away content and earlier versions. "
                                           "The document stays as it looks.")
                                      : tr("Choose what to remove. Found in this document:"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    for (const Row& row : rows()) {
        // The break counts a line once per category even if both beginnings matched. A line that
        // matches no row is not shown at all.
        QStringList found;
        for (const QString& line : report.lines) {
            for (const char* prefix : row.prefixes) {
                if (prefix && line.startsWith(QLatin1String(prefix))) {
                    found << line;
                    break;
                }
            }
        }
        // With the lines "Hidden layers: 2" and "Content on hidden layers: 5" the box reads
        // "Hidden layers: Hidden layers: 2; Content on hidden layers: 5".
        const QString detail = found.isEmpty() ? tr(" (none found)") : QStringLiteral(": ") + found.join(QLatin1String("; "));
        auto* box = new QCheckBox(tr(row.title) + detail);
        // When the user chooses, a category without findings starts unchecked but stays enabled,
        // so it can still be requested.
        box->setChecked(!found.isEmpty() || sanitize);
        box->setEnabled(!sanitize);
        checkBoxes << box;
        layout->addWidget(box);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    QPushButton* go = buttons->addButton(sanitize ? tr("Sanitize") : tr("Remove"), QDialogButtonBox::AcceptRole);
    go->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(new QLabel(tr("You can undo this until you close the document. Save it to keep the result.")));
    layout->addWidget(buttons);
}

Redactor::SanitizeOptions HiddenInfoDialog::options() const
{
    Redactor::SanitizeOptions options;
    // Flags without a box would keep the default that SanitizeOptions gives them.
    for (int i = 0; i < checkBoxes.size() && i < int(rows().size()); ++i)
        options.*(rows()[size_t(i)].flag) = checkBoxes[i]->isChecked();
    return options;
}
