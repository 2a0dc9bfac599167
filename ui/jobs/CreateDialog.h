#pragma once

#include "CreatePdf.h"

#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTreeWidget;

// The inputs of one new PDF in their order, each with its kind and the program that converts it,
// and how they become pages. Nothing is refused: an input no program can convert shows so and is
// listed as left out, and Create stays enabled while at least one input can be converted.
class CreateDialog : public QDialog {
    Q_OBJECT
public:
    CreateDialog(const QList<QString>& inputs, const CreatePdf::Options& options, QWidget* parent = nullptr);

    // One row per non-empty input, after the rows there are.
    void addItems(const QList<QString>& inputs);
    // The "Made with" column, the left-out line and Create, from the current options.
    void refresh();
    CreatePdf::Options options() const;
    // The inputs as given, in list order.
    QList<QString> items() const;

    // The buttons beside the list.
    void addFiles();
    void addWebPage();
    void removeCurrent();
    void moveCurrent(int by);

    QTreeWidget* list = nullptr;
    QComboBox* pictures = nullptr;
    QComboBox* paper = nullptr;
    QComboBox* font = nullptr;
    QDoubleSpinBox* size = nullptr;
    QCheckBox* scripts = nullptr;
    QComboBox* office = nullptr;
    QLabel* leftOut = nullptr;
    QPushButton* create = nullptr;
};

// The saved creation settings ("create/…"), the defaults where none are saved.
CreatePdf::Options loadCreateOptions();
// Saves what the dialog chose; `runWebScripts` too, `timeLimit` never.
void saveCreateOptions(const CreatePdf::Options& options);
// The test-mode stand-in of the dialog's options: "key=value" parts separated by ";" (keys fit,
// font, size, paper, office, timeout, webscripts, filescripts in any letter case), on Letter paper.
CreatePdf::Options createOptionsFromText(const QString& text);
