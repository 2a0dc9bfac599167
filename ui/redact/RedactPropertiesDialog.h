#pragma once

#include "Redactor.h"

#include <QColor>
#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "Redaction Properties": the look of new redaction marks (fill colour or none, overlay text,
// its size, colour, repetition and alignment), with two sets of redaction codes to pick the
// overlay text from. The look is kept in the "redact/" settings; the dialog itself changes
// nothing until its caller reads look() after it was accepted.
class RedactPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    RedactPropertiesDialog(const Redactor::Look& look, QWidget* parent = nullptr);

    // The look the dialog shows.
    Redactor::Look look() const;

    // The look stored in the settings, defaults where keys are missing. A size that is not a
    // finite number reads as 0 (automatic).
    static Redactor::Look saved();
    // Writes all six keys; no fill is stored as an empty text.
    static void save(const Redactor::Look& look);
    // "U.S. FOIA" and "U.S. Privacy Act".
    static QStringList codeSets();
    // The codes of the named set, in order; empty for any other name (exact match).
    static QStringList codes(const QString& set);
    // The colour's name on the button, on its own colour, with text that stays readable.
    static void showColorOnButton(QPushButton* button, const QColor& color);

    QColor fillColor;
    QColor fontColor;
    QCheckBox* noFillBox = nullptr;
    QPushButton* fillButton = nullptr;
    QPushButton* fontColorButton = nullptr;
    QCheckBox* useOverlayBox = nullptr;
    QLineEdit* overlayEdit = nullptr;
    QComboBox* codeSetBox = nullptr;
    QComboBox* codeBox = nullptr;
    QComboBox* alignBox = nullptr;
    QSpinBox* fontSizeBox = nullptr;
    QCheckBox* repeatBox = nullptr;

private:
    void updateEnabled();
    void pickColor(QColor* color, QPushButton* button, const QString& title);
};
