#pragma once

#include "Redactor.h"

#include <QDialog>
#include <QList>

class QCheckBox;

// Shows what a survey of hidden information found, one check box per category in the order of
// Redactor::SanitizeOptions, and lets the user choose what to remove. In the sanitize form every
// box is checked and disabled: the user sees what goes but does not choose. Read options() after
// exec() returned Accepted; the dialog never touches a document.
class HiddenInfoDialog : public QDialog {
    Q_OBJECT
public:
    HiddenInfoDialog(const Redactor::SanitizeReport& report, bool sanitize, QWidget* parent = nullptr);

    // Flag i is the checked state of box i.
    Redactor::SanitizeOptions options() const;

    // The ten category boxes, in the order of the flags.
    QList<QCheckBox*> checkBoxes;
};
