/*
 * Edits the look of redaction marks in a form and moves that look to and from the settings. The
 * constructor fills the widgets from a Look, look() reads them back, and the static saved() and
 * save() do the storing; accepting the dialog stores nothing, so the caller saves. Two absent
 * values carry meaning all along this path: an invalid fill color means no fill, and an empty
 * overlay text means no overlay. The two colors live in members because their buttons only display
 * them; the other values are read from the widgets.
 */
#include "RedactPropertiesDialog.h"

#include "Settings.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace {

// Shared by saved() and save(). Changing a key makes values stored under the old one fall back to
// the defaults.
const char* const kFillKey = "redact/fill";
const char* const kOverlayKey = "redact/overlayText";
const char* const kTextColorKey = "redact/textColor";
const char* const kFontSizeKey = "redact/fontSize";
const char* const kRepeatKey = "redact/repeat";
const char* const kAlignKey = "redact/align";

// Each name is both an entry in the code set box and the key codes() compares with, so the shown
// text has to stay identical to the constant and is not translated.
const QString kFoia = QStringLiteral("U.S. FOIA");
const QString kPrivacyAct = QStringLiteral("U.S. Privacy Act");

} // namespace

RedactPropertiesDialog::RedactPropertiesDialog(const Redactor::Look& look, QWidget* parent)
    : QDialog(parent), fillColor(look.fill), fontColor(look.textColor)
{
    setWindowTitle(tr("Redaction Properties"));
    auto* form = new QFormLayout(this);
    form->addRow(new QLabel(tr("How new redaction marks look once applied:")));

    fillButton = new QPushButton;
    noFillBox = new QCheckBox(tr("No color (just remove)"));
    noFillBox->setChecked(!look.fill.isValid());
    // Unchecking "no color" starts from black.
    if (!fillColor.isValid())
        fillColor = Qt::black;
    auto* fillRow = new QHBoxLayout;
    fillRow->addWidget(fillButton);
    fillRow->addWidget(noFillBox);
    fillRow->addStretch(1);
    form->addRow(tr("Redacted area fill color:"), fillRow);

    useOverlayBox = new QCheckBox(tr("Use overlay text"));
    useOverlayBox->setChecked(!look.overlayText.isEmpty());
    form->addRow(useOverlayBox);

    codeSetBox = new QComboBox;
    codeSetBox->addItem(tr("(custom text)"));
    codeSetBox->addItems(codeSets());
    form->addRow(tr("Redaction code set:"), codeSetBox);
    codeBox = new QComboBox;
    form->addRow(tr("Code:"), codeBox);
    overlayEdit = new QLineEdit(look.overlayText);
    form->addRow(tr("Overlay text:"), overlayEdit);
    fontSizeBox = new QSpinBox;
    // The box cuts to this range after the conversion below: 11.7 becomes 11, 1000 becomes 72 and
    // -1 becomes 0. The clamp there comes before the cast because a huge double does not fit an
    // int.
    fontSizeBox->setRange(0, 72);
    // Qt shows this text in place of the minimum value, so it stands for 0 only while the range
    // starts at 0.
    fontSizeBox->setSpecialValueText(tr("Auto-size"));
    // A stored size that is not a finite number is automatic; others are cut to whole points.
    fontSizeBox->setValue(std::isfinite(look.fontSize) ? int(std::clamp(look.fontSize, -1.0, 1000.0)) : 0);
    form->addRow(tr("Font size (Helvetica):"), fontSizeBox);
    fontColorButton = new QPushButton;
    form->addRow(tr("Font color:"), fontColorButton);
    repeatBox = new QCheckBox(tr("Repeat overlay text"));
    repeatBox->setChecked(look.repeat);
    form->addRow(repeatBox);
    alignBox = new QComboBox;
    alignBox->addItems({tr("Left"), tr("Center"), tr("Right")});
    // The index is the stored value: 0 left, 1 center, 2 right. Anything outside goes to the
    // nearest end, so 7 shows as Right.
    alignBox->setCurrentIndex(std::clamp(look.align, 0, 2));
    form->addRow(tr("Text alignment:"), alignBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    showColorOnButton(fillButton, fillColor);
    showColorOnButton(fontColorButton, fontColor);

    // The handlers are connected after the widgets got their first values, so filling the form
    // does not set them off.
    connect(fillButton, &QPushButton::clicked, this, [this] {
        pickColor(&fillColor, fillButton, tr("Fill color"));
    });
    connect(fontColorButton, &QPushButton::clicked, this, [this] {
        pickColor(&fontColor, fontColorButton, tr("Font color"));
    });
    // Clearing the codes reports an empty text, which the next handler ignores. Adding codes to
    // the empty box then selects the first one, so choosing a set at once puts its first code into
    // the overlay text. Going back to custom text leaves the overlay text as it is.
    connect(codeSetBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        codeBox->clear();
        if (index > 0)
            codeBox->addItems(codes(codeSetBox->currentText()));
        codeBox->setEnabled(index > 0);
    });
    // Choosing a code replaces whatever was typed and turns the overlay on, which enables its
    // inputs through the toggled signal.
    connect(codeBox, &QComboBox::currentTextChanged, this, [this](const QString& code) {
        if (code.isEmpty())
            return;
        overlayEdit->setText(code);
        useOverlayBox->setChecked(true);
    });
    connect(useOverlayBox, &QCheckBox::toggled, this, [this] { updateEnabled(); });
    connect(noFillBox, &QCheckBox::toggled, this, [this] { updateEnabled(); });

    codeBox->setEnabled(false);
    // The toggled signals come only with a change, so the starting state is set by hand.
    updateEnabled();
}

// The color has to be one of the two members, since its address tells the fill from the font
// color. A cancelled color dialog returns an invalid color, and then nothing changes.
void RedactPropertiesDialog::pickColor(QColor* color, QPushButton* button, const QString& title)
{
    const QColor chosen = QColorDialog::getColor(*color, this, title);
    if (!chosen.isValid())
        return;
    *color = chosen;
    showColorOnButton(button, chosen);
    // Only the fill has a "no color" box; picking a fill means wanting one.
    if (color == &fillColor)
        noFillBox->setChecked(false);
}

// Disabled widgets keep their values, so turning the overlay or the fill off and on again brings
// back the earlier choices while the dialog is open.
void RedactPropertiesDialog::updateEnabled()
{
    const bool overlay = useOverlayBox->isChecked();
    for (QWidget* widget : std::initializer_list<QWidget*>{codeSetBox, codeBox, overlayEdit, fontSizeBox,
                                                           fontColorButton, repeatBox, alignBox})
        widget->setEnabled(overlay);
    fillButton->setEnabled(!noFillBox->isChecked());
}

Redactor::Look RedactPropertiesDialog::look() const
{
    Redactor::Look result;
    // The fill color member stays valid even while "no color" is checked, so the box decides here.
    result.fill = noFillBox->isChecked() ? QColor() : fillColor;
    // With the overlay off its text is dropped from the result, while font, repeat and alignment
    // are still returned.
    result.overlayText = useOverlayBox->isChecked() ? overlayEdit->text() : QString();
    result.textColor = fontColor;
    result.fontSize = fontSizeBox->value();
    result.repeat = repeatBox->isChecked();
    result.align = alignBox->currentIndex();
    return result;
}

Redactor::Look RedactPropertiesDialog::saved()
{
    const QSettings settings;
    Redactor::Look look;
    // Black is used only when the key is absent. A stored empty text parses to an invalid color,
    // which keeps "no color" apart from "never saved".
    look.fill = QColor::fromString(settings.value(QLatin1String(kFillKey), QStringLiteral("#000000")).toString());
    look.overlayText = settings.value(QLatin1String(kOverlayKey)).toString();
    look.textColor = QColor::fromString(settings.value(QLatin1String(kTextColorKey), QStringLiteral("#ffffff")).toString());
    // "nan" or "inf" in a settings file must not reach the overlay's content stream.
    const double size = settings.value(QLatin1String(kFontSizeKey), 0).toDouble();
    look.fontSize = std::isfinite(size) ? size : 0;
    look.repeat = settings.value(QLatin1String(kRepeatKey), false).toBool();
    look.align = settings.value(QLatin1String(kAlignKey), 1).toInt();
    return look;
}

void RedactPropertiesDialog::save(const Redactor::Look& look)
{
    // A color's name has the form "#rrggbb", which saved() parses again; opacity is not part of
    // it. An invalid fill is written as an empty text, because name() would give black for it.
    Settings::Changes()
        .set(QLatin1String(kFillKey), look.fill.isValid() ? look.fill.name() : QString())
        .set(QLatin1String(kOverlayKey), look.overlayText)
        .set(QLatin1String(kTextColorKey), look.textColor.name())
        .set(QLatin1String(kFontSizeKey), look.fontSize)
        .set(QLatin1String(kRepeatKey), look.repeat)
        .set(QLatin1String(kAlignKey), look.align)
        .commit();
}

QStringList RedactPropertiesDialog::codeSets()
{
    return {kFoia, kPrivacyAct};
}

// A name that is not one of the code sets gives an empty list.
QStringList RedactPropertiesDialog::codes(const QString& set)
{
    if (set == kFoia) {
        return {QStringLiteral("(b)(1)(A)"), QStringLiteral("(b)(1)(B)"), QStringLiteral("(b)(2)"),
                QStringLiteral("(b)(3)(A)"), QStringLiteral("(b)(3)(B)"), QStringLiteral("(b)(4)"),
                QStringLiteral("(b)(5)"),    QStringLiteral("(b)(6)"),    QStringLiteral("(b)(7)(A)"),
                QStringLiteral("(b)(7)(B)"), QStringLiteral("(b)(7)(C)"), QStringLiteral("(b)(7)(D)"),
                QStringLiteral("(b)(7)(E)"), QStringLiteral("(b)(7)(F)"), QStringLiteral("(b)(8)"),
                QStringLiteral("(b)(9)")};
    }
    if (set == kPrivacyAct) {
        return {QStringLiteral("(d)(5)"), QStringLiteral("(j)(1)"), QStringLiteral("(j)(2)"), QStringLiteral("(k)(1)"),
                QStringLiteral("(k)(2)"), QStringLiteral("(k)(3)"), QStringLiteral("(k)(4)"), QStringLiteral("(k)(5)"),
                QStringLiteral("(k)(6)"), QStringLiteral("(k)(7)")};
    }
    return {};
}

// The button's text and background are the only display of the color; an invalid one resets the
// style so no earlier background remains.
void RedactPropertiesDialog::showColorOnButton(QPushButton* button, const QColor& color)
{
    if (!color.isValid()) {
        button->setText(tr("None"));
        button->setStyleSheet(QString());
        return;
    }
    button->setText(color.name());
    // Keeps the label readable on its own color. Lightness runs from 0 to 255: pure red has 127
    // and gets white text, mid gray #808080 has 128 and gets black.
    const QString text = color.lightness() < 128 ? QStringLiteral("white") : QStringLiteral("black");
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }").arg(color.name(), text));
}
