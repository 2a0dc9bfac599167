/*
 * Collects the settings for a compressed copy and words the result afterwards. A level is a
 * preset: choosing one runs levelChanged(), which writes the values of forLevel() into the
 * controls, and options() reads the controls without looking at the level. Custom writes nothing,
 * so it starts from the values already there. sizeText() and reportText() work from their
 * arguments alone and use no control.
 */
#include "CompressDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

#include <cmath>

namespace {

QDoubleSpinBox* ppiBox(double maximum)
{
    auto* box = new QDoubleSpinBox;
    // No value is set here, so the box stays at its minimum until levelChanged() fills it.
    box->setRange(36, maximum);
    box->setDecimals(0);
    box->setSuffix(QStringLiteral(" ppi"));
    return box;
}

QLabel* wrapped(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Makes the controls without values and fills them at the end through levelChanged().
// `signedDocument` adds a warning and changes no setting.
CompressDialog::CompressDialog(bool signedDocument, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Compress a PDF"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QFormLayout;
    level = new QComboBox;
    level->setObjectName(QStringLiteral("CompressLevel"));
    // The entries must stay in the order of Smallest, Balanced, HighQuality and Custom, since the
    // list index is compared with those values.
    level->addItems({tr("Smallest file (for the screen: 96 ppi)"), tr("Balanced (e-mail and e-books: 150 ppi)"),
                     tr("High quality (for printing: 300 ppi)"), tr("Custom")});
    top->addRow(tr("Compress for:"), level);
    layout->addLayout(top);

    pictures = new QGroupBox(tr("Pictures"));
    auto* pictureForm = new QFormLayout(pictures);
    ppi = ppiBox(1200);
    abovePpi = ppiBox(2400);
    auto* scaleRow = new QHBoxLayout;
    scaleRow->addWidget(ppi);
    scaleRow->addWidget(new QLabel(tr("when they are sharper than")));
    scaleRow->addWidget(abovePpi);
    pictureForm->addRow(tr("Scale pictures down to"), scaleRow);
    jpegQuality = new QSpinBox;
    jpegQuality->setRange(10, 100);
    pictureForm->addRow(tr("JPEG quality (10-100):"), jpegQuality);
    losslessAsJpeg = new QCheckBox(tr("Store lossless pictures as JPEG too (smaller, but not for sharp-edged line art)"));
    reencodeJpeg = new QCheckBox(tr("Store JPEG pictures again at this quality"));
    pictureForm->addRow(losslessAsJpeg);
    pictureForm->addRow(reencodeJpeg);
    layout->addWidget(pictures);

    auto* cleanUp = new QGroupBox(tr("Clean up"));
    auto* cleanLayout = new QVBoxLayout(cleanUp);
    subsetFonts = new QCheckBox(tr("Keep only the letters used of fonts embedded whole"));
    removePrivateData = new QCheckBox(tr("Remove page thumbnails and other programs' private data"));
    removeMetadata = new QCheckBox(tr("Remove the XMP metadata (Title and Author in Document Properties stay)"));
    objectStreams = new QCheckBox(tr("Pack the file's structure (object streams)"));
    fastWebView = new QCheckBox(tr("Fast Web View (the first page shows while the rest downloads)"));
    for (QCheckBox* box : {subsetFonts, removePrivateData, removeMetadata, objectStreams, fastWebView})
        cleanLayout->addWidget(box);
    layout->addWidget(cleanUp);

    layout->addWidget(wrapped(tr("The compressed copy is saved as a new file; this document stays as it is.")));
    if (signedDocument) {
        QLabel* warning = wrapped(tr("<b>This file is signed.</b> The compressed copy is a different file, so its "
                                     "signatures won't be valid in it. Keep the signed original."));
        warning->setObjectName(QStringLiteral("CompressSigned"));
        warning->setTextFormat(Qt::RichText);
        layout->addWidget(warning);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Compress…"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Set before the signal is connected, with levelChanged() then called by hand, so the first
    // fill happens exactly once and when the controls it writes exist.
    level->setCurrentIndex(Balanced);
    connect(level, &QComboBox::currentIndexChanged, this, &CompressDialog::levelChanged);
    levelChanged();
}

// Gives the full settings of a preset. Custom has none of its own, so it gets Balanced, as does a
// number outside the known levels.
CompressOptions CompressDialog::forLevel(int level)
{
    // The picture settings of Smallest file, Balanced and High quality; the clean-up is the same.
    struct Preset {
        double ppi, abovePpi;
        int quality;
        bool losslessAsJpeg, jpegAgain;
    };
    // The rows are indexed by level, so they keep the same order. The threshold is 1.5 times the
    // target, for example 150 and 225: a picture just above the target isn't worth scaling.
    static constexpr Preset kPresets[] = {
        {96, 144, 60, true, true},
        {150, 225, 75, false, false},
        {300, 450, 85, false, false},
    };
    // Checks the level before it is used as an index, so Custom or a stray number can't read past
    // the three rows.
    const Preset& p = kPresets[level == Smallest || level == HighQuality ? level : Balanced];
    CompressOptions o;
    o.targetPpi = p.ppi;
    o.abovePpi = p.abovePpi;
    o.jpegQuality = p.quality;
    o.losslessAsJpeg = p.losslessAsJpeg;
    o.jpegAgain = p.jpegAgain;
    o.subsetEmbeddedFonts = true;
    o.removeExtras = true;
    o.removeMetadata = false;
    o.objectStreams = true;
    o.fastWebView = false;
    return o;
}

// A preset overwrites the clean-up boxes as well as the picture settings, so ticks made by hand
// are lost when another preset is chosen.
void CompressDialog::levelChanged()
{
    const int index = level->currentIndex();
    if (index != Custom) {
        const CompressOptions o = forLevel(index);
        ppi->setValue(o.targetPpi);
        abovePpi->setValue(o.abovePpi);
        jpegQuality->setValue(o.jpegQuality);
        losslessAsJpeg->setChecked(o.losslessAsJpeg);
        reencodeJpeg->setChecked(o.jpegAgain);
        subsetFonts->setChecked(o.subsetEmbeddedFonts);
        removePrivateData->setChecked(o.removeExtras);
        removeMetadata->setChecked(o.removeMetadata);
        objectStreams->setChecked(o.objectStreams);
        fastWebView->setChecked(o.fastWebView);
    }
    // Disabled picture controls keep their values, and options() still reads them. The clean-up
    // boxes stay open to change at any level.
    pictures->setEnabled(index == Custom);
}

void CompressDialog::setLevel(int value)
{
    const int clamped = qBound(0, value, 3);
    // setCurrentIndex() sends no signal when the index stays the same. The direct call puts the
    // preset back even if its clean-up boxes were changed since.
    if (level->currentIndex() == clamped)
        levelChanged();
    else
        level->setCurrentIndex(clamped);   // runs levelChanged
}

CompressOptions CompressDialog::options() const
{
    CompressOptions o;
    o.targetPpi = ppi->value();
    // The threshold can't end up below the target: with 300 and 200 in the boxes, the result is
    // 300 and 300.
    o.abovePpi = qMax(ppi->value(), abovePpi->value());
    o.jpegQuality = jpegQuality->value();
    o.losslessAsJpeg = losslessAsJpeg->isChecked();
    o.jpegAgain = reencodeJpeg->isChecked();
    o.subsetEmbeddedFonts = subsetFonts->isChecked();
    o.removeExtras = removePrivateData->isChecked();
    o.removeMetadata = removeMetadata->isChecked();
    o.objectStreams = objectStreams->isChecked();
    o.fastWebView = fastWebView->isChecked();
    return o;
}

// Below 1 MB the size is in whole KB, cut off but at least 1, so 500 bytes give "1 KB" and 1048575
// give "1023 KB". From there on it has one decimal: 1572864 bytes give "1.5 MB".
QString CompressDialog::sizeText(qint64 bytes)
{
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(qMax<qint64>(1, bytes / 1024));
    return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
}

// `compared` is the size the copy is measured against. If `onDisk` is false, the text adds that
// this is the document as it is now.
QString CompressDialog::reportText(const CompressReport& report, qint64 compared, bool onDisk)
{
    auto plural = [](int n) { return n == 1 ? QString() : QStringLiteral("s"); };
    // Positive when the copy is smaller: 2000000 bytes down to 500000 give 75. Negative when it
    // grew, and 0 when there is no size to divide by.
    const double percent = compared < 1 ? 0.0 : double(compared - report.bytesAfter) * 100.0 / double(compared);
    QStringList details;
    if (report.picturesReduced > 0)
        details << tr("%1 picture%2 made smaller (%3 to %4)")
                       .arg(QString::number(report.picturesReduced), plural(report.picturesReduced),
                            sizeText(report.pictureBytesBefore), sizeText(report.pictureBytesAfter));
    if (report.fontsSubset > 0)
        details << tr("%1 font%2 reduced to the letters used")
                       .arg(QString::number(report.fontsSubset), plural(report.fontsSubset));
    if (report.extrasRemoved > 0)
        details << tr("%1 extra item%2 removed").arg(QString::number(report.extrasRemoved), plural(report.extrasRemoved));
    // Looks for these literal, untranslated words, so rewording the note where it is made would
    // silently drop this detail.
    if (report.notes.contains(QStringLiteral("already compact")))
        details << tr("the file was already compact, so the copy is the same");
    const QString detailText =
        details.isEmpty() ? QString() : QStringLiteral("\n\n") + details.join(QStringLiteral("; ")) + QLatin1Char('.');
    const QString against = onDisk ? QString() : tr(" (this document as it is now)");
    // A copy that came out larger says so, with how much larger.
    if (compared > 0 && report.bytesAfter > compared) {
        // Rounded up, so a copy that grew from 1000 to 1001 bytes says 1% larger and not 0%.
        return tr("Compressed copy saved, but it came out larger: %1 instead of %2%3 (%4% larger).%5")
            .arg(sizeText(report.bytesAfter), sizeText(compared), against,
                 QString::number(std::ceil(-percent), 'f', 0), detailText);
    }
    // Rounded to the nearest whole percent, so a very small saving can read as 0% smaller. An
    // unknown size to compare with also ends here with 0%.
    return tr("Compressed copy saved: %1 instead of %2%3 (%4% smaller).%5")
        .arg(sizeText(report.bytesAfter), sizeText(compared), against, QString::number(qMax(0.0, percent), 'f', 0),
             detailText);
}
