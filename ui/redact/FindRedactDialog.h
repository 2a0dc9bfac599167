#pragma once

#include "RedactSearch.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class PdfEngine;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

// "Find Text & Redact": looks for a word or phrase, a list of them, or patterns of personal data
// on every page of a document, lists the places found with a check box each, and hands the
// checked ones and the searched terms to its caller. It changes nothing itself. Page texts come
// from the engine through blocking calls, so a search runs under the wait cursor.
class FindRedactDialog : public QDialog {
    Q_OBJECT
public:
    FindRedactDialog(PdfEngine* engine, int doc, int pageCount, QWidget* parent = nullptr);

    // Searches every page and fills the results; every new hit starts checked. A search the
    // person stopped (the busy box's Stop) ends at that page and says "Stopped." before the count.
    void runSearch();
    // The hits whose items are checked, pages in order and hits as listed.
    QList<RedactSearch::Hit> checkedHits() const;
    // The terms of the last search, then every distinct text it found (case-sensitive).
    QStringList searchedTerms() const { return terms; }
    // Enables the inputs of the chosen mode.
    void updateInputs();
    void setAllChecked(bool checked);
    // What the inputs of the chosen mode ask for; the two options in every mode.
    RedactSearch::Query query() const;

    QComboBox* modeBox = nullptr;          // 0 one phrase, 1 a list, 2 patterns
    QLineEdit* phraseEdit = nullptr;
    QPlainTextEdit* phraseList = nullptr;
    QList<QCheckBox*> patternBoxes;        // by pattern id
    QCheckBox* matchCaseBox = nullptr;
    QCheckBox* wholeWordsBox = nullptr;
    QTreeWidget* results = nullptr;
    QLabel* countLabel = nullptr;
    QPushButton* markButton = nullptr;

private:
    PdfEngine* engine;
    int doc;
    int pageCount;
    QList<RedactSearch::Hit> hits;
    QStringList terms;
};
