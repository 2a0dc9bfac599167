/*
 * Turns an OcrOptions value into a form and the form back into an OcrOptions value. The
 * constructor builds the widgets and sets them from the options it is given, and options() reads
 * the same widgets again, so the caller runs the dialog and then asks for the result. Nothing is
 * checked here: the page text goes out as typed, for the caller to parse against the page count.
 */
#include "OcrDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

OcrDialog::OcrDialog(const OcrOptions& o, int pageCount, const QList<QString>& languages, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Recognize Text"));
    auto* layout = new QVBoxLayout(this);

    auto* about = new QLabel(tr("Makes scanned pages searchable and copyable: %1 reads them, and the words are laid "
                                "invisibly over the picture. Nothing is sent anywhere.")
                                 .arg(tr("Tesseract text recognition on this computer")));
    about->setWordWrap(true);
    layout->addWidget(about);

    auto* form = new QFormLayout;
    auto* pageRow = new QHBoxLayout;
    pages = new QLineEdit(o.pages);
    pages->setPlaceholderText(tr("All %1 pages, or for example 1-3, 6").arg(pageCount));
    subset = new QComboBox;
    // The position of an entry is the subset value itself, 0 to 2, in both directions, so
    // reordering these texts would change which pages are read.
    subset->addItems({tr("All pages in range"), tr("Odd pages only"), tr("Even pages only")});
    subset->setCurrentIndex(qBound(0, o.subset, 2));
    pageRow->addWidget(pages, 1);
    pageRow->addWidget(subset);
    form->addRow(tr("Pages:"), pageRow);

    language = new QComboBox;
    language->setObjectName(QStringLiteral("OcrLanguage"));
    // The language code travels as item data because the label is translated text; options() hands
    // back the code.
    for (const QString& code : languages)
        language->addItem(tr("%1 (%2)").arg(QLocale::languageToString(QLocale(code).language()), code), code);
    if (languages.isEmpty())
        language->addItem(tr("No OCR language available"), QString());
    // findData gives -1 for a language that isn't in the list, and qMax turns that into the first
    // entry.
    language->setCurrentIndex(qMax(0, language->findData(o.language)));
    form->addRow(tr("Language:"), language);

    deskew = new QCheckBox(tr("Straighten tilted pages first"));
    deskew->setChecked(o.deskew);
    form->addRow(deskew);

    existing = new QComboBox;
    // options() tests for index 1, so "Recognize again" has to stay second.
    existing->addItems({tr("Skip them"), tr("Recognize again (replaces earlier OCR text)")});
    existing->setCurrentIndex(o.replace ? 1 : 0);
    form->addRow(tr("Pages that already have text:"), existing);

    resolution = new QComboBox;
    for (int dpi : kResolutions)
        resolution->addItem(tr("%1 dpi%2").arg(dpi).arg(dpi == 300 ? tr(" (recommended)") : QString()), dpi);
    // Only a whole number of the list selects its item; anything else shows the first.
    const bool whole = std::isfinite(o.dpi) && o.dpi == std::trunc(o.dpi) && std::abs(o.dpi) < 1e6;
    // For example 300 selects the second entry, while 250 or 300.5 falls back to 200 dpi. The size
    // limit in the test above keeps the conversion to int within range.
    resolution->setCurrentIndex(whole ? qMax(0, resolution->findData(int(o.dpi))) : 0);
    form->addRow(tr("Read at:"), resolution);
    layout->addLayout(form);

    auto* note = new QLabel(tr("Text recognition reads the languages installed for Tesseract; more come with the "
                               "packages tesseract-ocr-<language>."));
    note->setWordWrap(true);
    note->setEnabled(false);
    layout->addWidget(note);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    recognize = box->button(QDialogButtonBox::Ok);
    recognize->setText(tr("Recognize"));
    // Without a language the list holds only a placeholder with an empty code, so the dialog can
    // then only be cancelled.
    recognize->setEnabled(!languages.isEmpty());
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    resize(520, sizeHint().height());
}

OcrOptions OcrDialog::options() const
{
    OcrOptions o;
    o.pages = pages->text().trimmed();
    o.subset = subset->currentIndex();
    o.language = language->currentData().toString();
    o.deskew = deskew->isChecked();
    o.replace = existing->currentIndex() == 1;
    o.dpi = resolution->currentData().toDouble();
    return o;
}
