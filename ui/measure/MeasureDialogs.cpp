/*
 * Builds two modal forms that turn typed numbers into a drawing scale: one asks for the real
 * length of a drawn line, the other for both sides of the scale and its decimals. Both are put
 * together from the same helpers. Nothing is checked on OK; the ranges of the number boxes and the
 * fixed unit lists keep the input usable. The fields hold the state, so the caller runs exec() and
 * reads the results while the dialog still exists.
 */
#include "MeasureDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>

namespace {

QDoubleSpinBox* numberBox(double maximum, double value)
{
    auto* box = new QDoubleSpinBox;
    // Set before the range: with the default of two decimals the lower limit 0.0001 would be
    // rounded to 0, and a length of zero could be entered.
    box->setDecimals(4);
    box->setRange(0.0001, maximum);
    box->setValue(value);
    return box;
}

// A unit that is not in the list leaves it on its first entry.
QComboBox* unitList(const QStringList& units, const QString& current)
{
    auto* list = new QComboBox;
    list->addItems(units);
    // findText() gives -1 for an unknown unit, which would leave the list with nothing selected.
    list->setCurrentIndex(std::max(0, int(list->findText(current))));
    return list;
}

// Puts two widgets into one form field; the first takes the spare width. The layout makes both
// children of the field.
QWidget* pair(QWidget* a, QWidget* b)
{
    auto* field = new QWidget;
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(a, 1);
    row->addWidget(b);
    return field;
}

void addButtons(QDialog* dialog, QFormLayout* form)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    form->addRow(buttons);
}

} // namespace

CalibrateDialog::CalibrateDialog(double pagePoints, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Calibrate"));
    setModal(true);
    auto* form = new QFormLayout(this);
    // Starts at 10 ft, whatever the line's length.
    lengthBox = numberBox(1000000000, 10);
    unitBox = unitList(Measure::realUnits(), QStringLiteral("ft"));
    question = new QLabel(tr("The line you drew (%1 pt on the page) is in reality:").arg(pagePoints, 0, 'f', 1));
    form->addRow(question, pair(lengthBox, unitBox));
    addButtons(this, form);
}

double CalibrateDialog::realLength() const
{
    return lengthBox->value();
}

QString CalibrateDialog::unit() const
{
    return unitBox->currentText();
}

ScaleDialog::ScaleDialog(const Measure::Scale& scale, QWidget* parent)
    : QDialog(parent)
    , m_fromDocument(scale.fromDocument)
{
    setWindowTitle(tr("Scale"));
    setModal(true);
    auto* form = new QFormLayout(this);
    // A value outside the box's range is moved to the nearest limit, so OK can return a scale that
    // differs from the one passed in.
    pageValueBox = numberBox(1000000, scale.pageValue);
    pageUnitBox = unitList(Measure::pageUnits(), scale.pageUnit);
    form->addRow(tr("On the page:"), pair(pageValueBox, pageUnitBox));
    realValueBox = numberBox(1000000000, scale.realValue);
    realUnitBox = unitList(Measure::realUnits(), scale.realUnit);
    form->addRow(tr("Is in reality:"), pair(realValueBox, realUnitBox));
    decimalsBox = new QSpinBox;
    decimalsBox->setRange(0, 6);
    decimalsBox->setValue(scale.precision);
    form->addRow(tr("Decimals:"), decimalsBox);
    addButtons(this, form);
}

Measure::Scale ScaleDialog::scale() const
{
    Measure::Scale s;
    s.pageValue = pageValueBox->value();
    s.pageUnit = pageUnitBox->currentText();
    s.realValue = realValueBox->value();
    s.realUnit = realUnitBox->currentText();
    s.precision = decimalsBox->value();
    // No field shows this, so it is carried through from the constructor.
    s.fromDocument = m_fromDocument;
    return s;
}
