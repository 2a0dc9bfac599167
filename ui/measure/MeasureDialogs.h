#pragma once

#include "Measure.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

// Asks for the real length of a line drawn while calibrating.
class CalibrateDialog : public QDialog {
    Q_OBJECT
public:
    // `pagePoints`: the drawn line's length on the page, shown with one decimal.
    explicit CalibrateDialog(double pagePoints, QWidget* parent = nullptr);

    double realLength() const;
    QString unit() const;

    QLabel* question = nullptr;
    QDoubleSpinBox* lengthBox = nullptr;
    QComboBox* unitBox = nullptr;
};

// Sets a drawing scale by its numbers: so much on the page is so much in reality.
class ScaleDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScaleDialog(const Measure::Scale& scale, QWidget* parent = nullptr);

    // The scale the fields give; whether it came from the document is kept from the one shown.
    Measure::Scale scale() const;

    QDoubleSpinBox* pageValueBox = nullptr;
    QComboBox* pageUnitBox = nullptr;
    QDoubleSpinBox* realValueBox = nullptr;
    QComboBox* realUnitBox = nullptr;
    QSpinBox* decimalsBox = nullptr;

private:
    bool m_fromDocument = false;
};
