/*
 * Turns an ExportImageOptions into a dialog and the dialog back into one, and makes the progress
 * window for the export that follows. The constructor fills the controls, connects them and then
 * lets update() grey out what doesn't fit the mode or the page format. The controls hold the only
 * state, so options() reads them afresh on each call. Page list and folder pass through unchecked;
 * exportDocument() tests them after the dialog is accepted.
 */
#include "ExportImagesDialog.h"

#include "FrameFit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

// The caller owns the window and drives it: exportDocument() sets the count of pages begun and
// polls wasCanceled() between pages.
std::unique_ptr<QProgressDialog> ExportImagesDialog::progress(int total, QWidget* parent)
{
    return FrameFit::progressWindow(tr("Export a PDF as pictures"), tr("Exporting…"), tr("Stop"), total, 400, parent);
}

ExportImagesDialog::ExportImagesDialog(const ExportImageOptions& o, int pageCount, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Export a PDF as pictures"));
    // Controls are created without a parent; adding them to layouts under this one makes them
    // children of the dialog or its groups, which delete them.
    auto* layout = new QVBoxLayout(this);

    pagesMode = new QRadioButton(tr("Each page as a picture"));
    picturesMode = new QRadioButton(tr("Every picture in the document, as stored (JPEGs exactly as they are)"));
    (o.pictures ? picturesMode : pagesMode)->setChecked(true);
    layout->addWidget(pagesMode);
    layout->addWidget(picturesMode);

    pagesGroup = new QGroupBox(tr("Pages as pictures"));
    auto* pageForm = new QFormLayout(pagesGroup);
    format = new QComboBox;
    format->setObjectName(QStringLiteral("ExportFormat"));
    format->addItem(tr("PNG (lossless)"), QStringLiteral("png"));
    format->addItem(tr("JPEG (smaller)"), QStringLiteral("jpg"));
    format->addItem(tr("TIFF (lossless, for archives and fax)"), QStringLiteral("tif"));
    // findData gives -1 for a format not listed, such as the empty one of stored pictures, and
    // qMax turns that into 0, PNG.
    format->setCurrentIndex(qMax(0, format->findData(o.format)));
    pageForm->addRow(tr("Format:"), format);
    resolution = new QComboBox;
    for (int dpi : kResolutions)
        resolution->addItem(tr("%1 dpi").arg(dpi), dpi);
    // Only a whole number of the list selects its item; anything else shows the first.
    const bool whole = std::isfinite(o.dpi) && o.dpi == std::trunc(o.dpi) && std::abs(o.dpi) < 1e6;
    // 150 selects index 2; 120 is whole but not listed, so -1 becomes 0 and 72 dpi shows.
    resolution->setCurrentIndex(whole ? qMax(0, resolution->findData(int(o.dpi))) : 0);
    pageForm->addRow(tr("Resolution:"), resolution);
    quality = new QSpinBox;
    quality->setRange(10, 100);
    quality->setValue(o.quality);
    pageForm->addRow(tr("JPEG quality:"), quality);
    oneTiff = new QCheckBox(tr("All pages in one TIFF file"));
    oneTiff->setChecked(o.oneTiff);
    pageForm->addRow(oneTiff);
    layout->addWidget(pagesGroup);

    picturesGroup = new QGroupBox(tr("Pictures"));
    auto* pictureForm = new QFormLayout(picturesGroup);
    minSize = new QSpinBox;
    // The range has to come before the value: a spin box starts with a maximum of 99, which would
    // cut a size of 200 down to 99.
    minSize->setRange(1, 4000);
    minSize->setSuffix(tr(" pixels"));
    minSize->setValue(o.minSize);
    pictureForm->addRow(tr("Leave out pictures smaller than"), minSize);
    storedFormat = new QComboBox;
    storedFormat->setObjectName(QStringLiteral("ExportStoredFormat"));
    storedFormat->addItem(tr("As stored"), QString());
    storedFormat->addItem(tr("PNG (lossless)"), QStringLiteral("png"));
    storedFormat->addItem(tr("JPEG"), QStringLiteral("jpg"));
    // The format is shared by both modes, so it counts here only in picture mode; otherwise the
    // default "png" would replace "As stored".
    storedFormat->setCurrentIndex(o.pictures ? qMax(0, storedFormat->findData(o.format)) : 0);
    pictureForm->addRow(tr("Format:"), storedFormat);
    layout->addWidget(picturesGroup);

    auto* where = new QGroupBox(tr("Pages and folder"));
    auto* whereForm = new QFormLayout(where);
    auto* pageRow = new QHBoxLayout;
    pages = new QLineEdit(o.pages);
    pages->setPlaceholderText(tr("All %1 pages, or for example 1-3, 6").arg(pageCount));
    // Wide enough for the whole hint, also inside the strong focus frame: room for the padding,
    // the frame at its widest (two pixels a side) and the margins the field keeps around its text.
    pages->setMinimumWidth(pages->fontMetrics().horizontalAdvance(pages->placeholderText()) + 40);
    subset = new QComboBox;
    subset->addItems({tr("All pages in range"), tr("Odd pages only"), tr("Even pages only")});
    // The index itself is the stored value, so the items must stay in the order 0 every page, 1
    // odd, 2 even.
    subset->setCurrentIndex(qBound(0, o.subset, 2));
    pageRow->addWidget(pages, 1);
    pageRow->addWidget(subset);
    whereForm->addRow(tr("Pages:"), pageRow);
    auto* folderRow = new QHBoxLayout;
    folder = new QLineEdit(o.folder);
    auto* browse = new QPushButton(tr("Browse…"));
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);
    whereForm->addRow(tr("Save in:"), folderRow);
    layout->addWidget(where);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Export"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // A change of mode toggles both buttons and runs update() twice, which is harmless because it
    // only derives states from the controls.
    connect(pagesMode, &QRadioButton::toggled, this, &ExportImagesDialog::update);
    connect(picturesMode, &QRadioButton::toggled, this, &ExportImagesDialog::update);
    connect(format, &QComboBox::currentIndexChanged, this, &ExportImagesDialog::update);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, windowTitle(), folder->text(),
                                                                 QFileDialog::ShowDirsOnly);
        // A cancelled folder choice returns an empty string and leaves the typed folder alone.
        if (!chosen.isEmpty())
            folder->setText(chosen);
    });
    // The initial values were set before the connections existed, so the first enabling has to be
    // done by hand.
    update();
}

// Hides QWidget::update(), so a call on this class sets enabled states and doesn't request a
// repaint. Disabled controls keep their values.
void ExportImagesDialog::update()
{
    const bool pageMode = pagesMode->isChecked();
    const QString kind = format->currentData().toString();
    pagesGroup->setEnabled(pageMode);
    picturesGroup->setEnabled(!pageMode);
    quality->setEnabled(pageMode && kind == QLatin1String("jpg"));
    oneTiff->setEnabled(pageMode && kind == QLatin1String("tif"));
}

ExportImageOptions ExportImagesDialog::options() const
{
    ExportImageOptions o;
    o.pictures = picturesMode->isChecked();
    // Only the list of the active mode counts; an empty result means as stored.
    o.format = (o.pictures ? storedFormat : format)->currentData().toString();
    o.dpi = resolution->currentData().toInt();
    o.quality = quality->value();
    o.oneTiff = oneTiff->isChecked();
    o.minSize = minSize->value();
    // A list of nothing but spaces becomes empty and so means every page.
    o.pages = pages->text().trimmed();
    o.subset = subset->currentIndex();
    o.folder = folder->text().trimmed();
    return o;
}
