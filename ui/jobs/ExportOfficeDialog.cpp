/*
 * Shows a set of export options as controls and reads them back after the dialog is accepted. The
 * constructor fills the controls from the given options and clamps out-of-range choices; options()
 * builds a fresh value from the widgets. update() asks options() for the current kind and adapts
 * the description and controls to it, so the radio buttons are the one place where the kind is
 * held.
 */
#include "ExportOfficeDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>
#include <cmath>

QString ExportOfficeDialog::description(int kind)
{
    // Built at the first call and kept, so the texts stay in the language active then. Their order
    // is that of the kind numbers.
    static const std::array<QString, 4> texts = {
        tr("Paragraphs with their fonts, sizes, colors and alignment, each page a section of its own size; table "
           "rows with tab stops. Drawings, shading and pictures can stay as a picture behind the text. Text "
           "recognized in scans is used as text."),
        tr("The text of each page in rows and columns, found from where it stands on the page; plain numbers "
           "become numbers. Works best for tables."),
        tr("A slide per page: the page's drawings and pictures as the slide's picture, each paragraph as an "
           "editable text box on top."),
        tr("Each page as a picture, or every picture in the document as it is stored (more choices next)."),
    };
    // Out-of-range kinds are clamped rather than refused: -1 shows the Word text and 7 the
    // pictures text.
    return texts.at(size_t(qBound(0, kind, 3)));
}

ExportOfficeDialog::ExportOfficeDialog(const ExportOfficeOptions& o, int pageCount, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Export a PDF"));
    auto* layout = new QVBoxLayout(this);

    auto* kinds = new QGroupBox(tr("Export to"));
    auto* kindLayout = new QVBoxLayout(kinds);
    word = new QRadioButton(tr("Word document (.docx)"));
    excel = new QRadioButton(tr("Excel workbook (.xlsx)"));
    powerPoint = new QRadioButton(tr("PowerPoint presentation (.pptx)"));
    pictures = new QRadioButton(tr("Pictures (PNG, JPEG or TIFF)"));
    // The position in this array is the kind number, so the order must agree with the one in
    // options().
    QRadioButton* const buttons[] = {word, excel, powerPoint, pictures};
    for (QRadioButton* button : buttons)
        kindLayout->addWidget(button);
    buttons[qBound(0, o.kind, 3)]->setChecked(true);
    layout->addWidget(kinds);

    about = new QLabel;
    about->setWordWrap(true);
    about->setMinimumHeight(54);
    layout->addWidget(about);

    auto* form = new QFormLayout;
    pages = new QLineEdit(o.pages);
    pages->setPlaceholderText(tr("All %1 pages (or e.g. 1-3, 7)").arg(pageCount));
    form->addRow(tr("Pages:"), pages);
    subset = new QComboBox;
    subset->addItems({tr("All pages in the range"), tr("Odd pages only"), tr("Even pages only")});
    subset->setCurrentIndex(qBound(0, o.subset, 2));
    form->addRow(subset);
    oneSheet = new QCheckBox(tr("All pages on one worksheet (otherwise a worksheet per page)"));
    oneSheet->setChecked(o.oneSheet);
    form->addRow(oneSheet);
    behindText = new QCheckBox(tr("Keep drawings, shading and pictures (as a picture behind the text)"));
    behindText->setChecked(o.pictureBehindText);
    form->addRow(behindText);
    resolution = new QComboBox;
    // Each item carries its number as data, which lets the selection and options() work without
    // parsing the translated label.
    for (int dpi : kResolutions)
        resolution->addItem(tr("%1 dpi").arg(dpi), dpi);
    // Only a whole number of the list selects its item; anything else shows the first.
    const bool whole = std::isfinite(o.dpi) && o.dpi == std::trunc(o.dpi) && std::abs(o.dpi) < 1e6;
    // findData gives -1 for a value not in the list, and qMax turns that into the first item. So
    // 150 selects the second item, while 175 and 150.5 both show 100 dpi. The range test also
    // keeps the conversion to int within bounds.
    resolution->setCurrentIndex(whole ? qMax(0, resolution->findData(int(o.dpi))) : 0);
    form->addRow(tr("Page pictures:"), resolution);
    layout->addLayout(form);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel);
    QPushButton* go = box->addButton(tr("Export…"), QDialogButtonBox::AcceptRole);
    go->setObjectName(QStringLiteral("Primary"));
    go->setDefault(true);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    // Connected once every control exists, as each change of kind shows and hides them.
    for (QRadioButton* button : buttons)
        connect(button, &QRadioButton::toggled, this, &ExportOfficeDialog::update);
    // Measured before update() hides anything, so the height has room for the rows of each kind
    // and the window needn't grow when the kind changes.
    resize(560, sizeHint().height());
    // The initial button was checked before the signals were connected, so the first state has to
    // be applied by hand.
    update();
}

// Switching kinds toggles two buttons and so runs this twice, which does no harm because it works
// from the current state alone. The name hides QWidget::update(), so a call on this class doesn't
// request a repaint.
void ExportOfficeDialog::update()
{
    const int kind = options().kind;
    about->setText(description(kind));
    oneSheet->setVisible(kind == 1);
    behindText->setVisible(kind == 0);
    resolution->setEnabled(kind == 2);
    pages->setEnabled(kind != 3);
    subset->setEnabled(kind != 3);
}

ExportOfficeOptions ExportOfficeDialog::options() const
{
    ExportOfficeOptions o;
    // Pictures is what remains when none of the other three is checked.
    o.kind = word->isChecked() ? 0 : excel->isChecked() ? 1 : powerPoint->isChecked() ? 2 : 3;
    // Hidden and disabled controls are read as well, so a setting entered for one kind isn't lost
    // when another is chosen.
    o.pages = pages->text().trimmed();
    o.subset = subset->currentIndex();
    o.oneSheet = oneSheet->isChecked();
    o.pictureBehindText = behindText->isChecked();
    o.dpi = resolution->currentData().toDouble();
    return o;
}
