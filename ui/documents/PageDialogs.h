#pragma once

#include "PageLabels.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

// The questions of the page commands that write pages to new files and that label pages. Each is
// a modal dialog the window fills, runs and reads; none of them changes a document.

// "Extract pages": which pages (0-based, in list order), and whether to write one file per page
// and to delete the pages afterwards.
class ExtractDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExtractDialog(const QList<int>& pages, QWidget* parent = nullptr);

    QLabel* summary = nullptr;
    QCheckBox* separate = nullptr;
    QCheckBox* remove = nullptr;
};

// "Split document": every n pages (1 to the page count, preset to half of it) or at the top-level
// bookmarks, offered only when the document has some.
class SplitDialog : public QDialog {
    Q_OBJECT
public:
    SplitDialog(int pageCount, bool hasBookmarks, QWidget* parent = nullptr);

    QRadioButton* byCount = nullptr;
    QSpinBox* perFile = nullptr;
    QRadioButton* byBookmarks = nullptr;
};

// "Page labels": a span of pages (1-based spin boxes, proposed from the pages given, else the
// whole document) and the style, prefix and first number they get, with a sample of the labels.
class PageLabelsDialog : public QDialog {
    Q_OBJECT
public:
    // `pages` 0-based, in any order; may be empty.
    PageLabelsDialog(int pageCount, QList<int> pages, QWidget* parent = nullptr);

    // The section as chosen (its firstPage unused), and the span, 0-based and in order.
    LabelRange section() const;
    int firstPage() const;
    int lastPage() const;
    // "Sample: " and the labels of start, start + 1 and start + 2, then ", …".
    static QString sampleText(char style, const QString& prefix, int start);

    QSpinBox* from = nullptr;
    QSpinBox* to = nullptr;
    QComboBox* style = nullptr;
    QLineEdit* prefix = nullptr;
    QSpinBox* start = nullptr;
    QLabel* sample = nullptr;

private:
    void updateLabelSample();
};
