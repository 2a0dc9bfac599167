/*
 * Builds a search form, searches the document page by page and shows the hits in a tree whose rows
 * can be checked and unchecked. The inputs pass through query() into runSearch(), which keeps the
 * hits in one flat list and stores in each hit's row its index in that list; checkedHits() follows
 * those indexes back. The list and the tree therefore have to be cleared and filled together. The
 * mark button stays disabled until a search has found something, and it only closes the dialog:
 * the caller then reads the checked hits and the terms.
 */
#include "FindRedactDialog.h"

#include "PdfEngine.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Pattern ids run from 0 to 4; the constructor asks RedactSearch for a name for each of them.
constexpr int kPatternCount = 5;
}

// The engine is borrowed and used by every search, so it has to outlive the dialog. The page count
// is taken once, here. Widgets created without a parent get one when their layout is installed.
FindRedactDialog::FindRedactDialog(PdfEngine* engine, int doc, int pageCount, QWidget* parent)
    : QDialog(parent), engine(engine), doc(doc), pageCount(pageCount)
{
    setWindowTitle(tr("Find Text & Redact"));
    resize(640, 560);
    auto* layout = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    modeBox = new QComboBox;
    modeBox->addItems({tr("Single word or phrase"), tr("Multiple words or phrases"), tr("Patterns")});
    form->addRow(tr("Find:"), modeBox);
    phraseEdit = new QLineEdit;
    form->addRow(tr("Word or phrase:"), phraseEdit);
    phraseList = new QPlainTextEdit;
    phraseList->setPlaceholderText(tr("One word or phrase per line"));
    phraseList->setMaximumHeight(90);
    form->addRow(tr("Words and phrases:"), phraseList);
    auto* patterns = new QWidget;
    auto* patternLayout = new QVBoxLayout(patterns);
    patternLayout->setContentsMargins(0, 0, 0, 0);
    // Boxes are appended in id order, so a box's position in patternBoxes is its pattern id;
    // query() relies on that.
    for (int id = 0; id < kPatternCount; ++id) {
        auto* box = new QCheckBox(RedactSearch::patternName(id));
        patternLayout->addWidget(box);
        patternBoxes << box;
    }
    form->addRow(tr("Patterns:"), patterns);
    auto* options = new QHBoxLayout;
    matchCaseBox = new QCheckBox(tr("Match case"));
    wholeWordsBox = new QCheckBox(tr("Whole words only"));
    options->addWidget(matchCaseBox);
    options->addWidget(wholeWordsBox);
    options->addStretch(1);
    form->addRow(options);
    layout->addLayout(form);

    auto* search = new QPushButton(tr("Search"));
    layout->addWidget(search, 0, Qt::AlignLeft);

    results = new QTreeWidget;
    results->setColumnCount(2);
    results->setHeaderLabels({tr("Found"), tr("In context")});
    layout->addWidget(results, 1);
    countLabel = new QLabel;
    layout->addWidget(countLabel);

    auto* buttons = new QHBoxLayout;
    auto* checkAll = new QPushButton(tr("Check all"));
    auto* uncheckAll = new QPushButton(tr("Uncheck all"));
    markButton = new QPushButton(tr("Mark checked results for redaction"));
    markButton->setEnabled(false);
    auto* cancel = new QPushButton(tr("Cancel"));
    buttons->addWidget(checkAll);
    buttons->addWidget(uncheckAll);
    buttons->addStretch(1);
    buttons->addWidget(markButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Connected after the modes were added, so the first entry becoming current calls nothing; the
    // updateInputs() call at the end sets the starting state instead.
    connect(modeBox, &QComboBox::currentIndexChanged, this, [this] { updateInputs(); });
    connect(search, &QPushButton::clicked, this, [this] { runSearch(); });
    connect(phraseEdit, &QLineEdit::returnPressed, this, [this] { runSearch(); });
    connect(checkAll, &QPushButton::clicked, this, [this] { setAllChecked(true); });
    connect(uncheckAll, &QPushButton::clicked, this, [this] { setAllChecked(false); });
    connect(markButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Return in the phrase field searches; it must not also press a default button.
    search->setAutoDefault(false);
    checkAll->setAutoDefault(false);
    uncheckAll->setAutoDefault(false);
    markButton->setAutoDefault(false);
    cancel->setAutoDefault(false);
    updateInputs();
}

// Disabled inputs keep what they hold, so switching modes and back loses nothing.
void FindRedactDialog::updateInputs()
{
    const int mode = modeBox->currentIndex();
    phraseEdit->setEnabled(mode == 0);
    phraseList->setEnabled(mode == 1);
    for (QCheckBox* box : std::as_const(patternBoxes))
        box->setEnabled(mode == 2);
    matchCaseBox->setEnabled(mode != 2);
    wholeWordsBox->setEnabled(mode != 2);
}

RedactSearch::Query FindRedactDialog::query() const
{
    RedactSearch::Query q;
    switch (modeBox->currentIndex()) {
    // Only the ends are trimmed: "  tax  id " searches for "tax  id". A blank field gives a query
    // without terms.
    case 0: {
        const QString term = phraseEdit->text().trimmed();
        if (!term.isEmpty())
            q.terms << term;
        break;
    }
    case 1:
        // Blank lines are dropped, so "alpha", "" and " beta " on three lines give the two terms
        // "alpha" and "beta".
        for (const QString& line : phraseList->toPlainText().split(QLatin1Char('\n'))) {
            const QString term = line.trimmed();
            if (!term.isEmpty())
                q.terms << term;
        }
        break;
    default:
        for (int id = 0; id < int(patternBoxes.size()); ++id) {
            if (patternBoxes[id]->isChecked())
                q.patterns << id;
        }
        break;
    }
    // The options only matter to terms, and are taken in every mode.
    q.matchCase = matchCaseBox->isChecked();
    q.wholeWords = wholeWordsBox->isChecked();
    return q;
}

void FindRedactDialog::runSearch()
{
    // Read once, so all pages are searched with the same query.
    const RedactSearch::Query q = query();
    terms = q.terms;
    hits.clear();
    results->clear();

    // Has to be paired with the restore after the loop; a return added in between would leave the
    // wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A page whose reading the person stopped ends the search: what follows is not searched.
    bool stopped = false;
    for (int page = 0; page < pageCount && !stopped; ++page) {
        const PageTextPtr text = engine->pageText(doc, page);
        // A missing text alone only skips its page; it ends the loop when the engine also says the
        // call was stopped. Hits from earlier pages stay listed.
        stopped = !text && PdfEngine::callStopped();
        if (!text)
            continue;
        const QList<RedactSearch::Hit> found = RedactSearch::search(*text, page, q);
        if (found.isEmpty())
            continue;
        auto* pageItem = new QTreeWidgetItem({tr("Page %1 (%2)").arg(page + 1).arg(found.size())});
        for (const RedactSearch::Hit& hit : found) {
            auto* child = new QTreeWidgetItem(pageItem, {hit.text, hit.context});
            child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
            child->setCheckState(0, Qt::Checked);
            // Taken before the hit is appended, so the size is the index the hit is about to get:
            // 0 for the first, and counting on across pages.
            child->setData(0, Qt::UserRole, int(hits.size()));
            child->setToolTip(0, hit.label);
            hits << hit;
        }
        // An item can be expanded only once it belongs to a tree, so it is added first.
        results->addTopLevelItem(pageItem);
        pageItem->setExpanded(true);
    }
    QApplication::restoreOverrideCursor();
    // Each text found shows whole, beside its box and under its page.
    results->resizeColumnToContents(0);

    const QString found = tr("%1 found").arg(hits.size());
    countLabel->setText(stopped ? tr("Stopped. %1").arg(found) : found);
    // Depends on hits found, not on boxes checked, so the dialog can be accepted with an empty
    // selection.
    markButton->setEnabled(!hits.isEmpty());
    // A query for "tax" whose hits read "Tax" and "tax" leaves "tax", "Tax". A pattern query
    // starts with no terms, so only the found texts are listed.
    for (const RedactSearch::Hit& hit : std::as_const(hits)) {
        if (!terms.contains(hit.text))
            terms << hit.text;
    }
}

// Reads the check boxes at the time of the call, so it has to run while the dialog still exists.
QList<RedactSearch::Hit> FindRedactDialog::checkedHits() const
{
    QList<RedactSearch::Hit> checked;
    for (int i = 0; i < results->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* pageItem = results->topLevelItem(i);
        for (int j = 0; j < pageItem->childCount(); ++j) {
            const QTreeWidgetItem* child = pageItem->child(j);
            if (child->checkState(0) != Qt::Checked)
                continue;
            const int index = child->data(0, Qt::UserRole).toInt();
            // Guards the list access should a row's number not match the current hits.
            if (index >= 0 && index < hits.size())
                checked << hits[index];
        }
    }
    return checked;
}

// Touches only the hit rows; page rows were never given a check state.
void FindRedactDialog::setAllChecked(bool checked)
{
    for (int i = 0; i < results->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pageItem = results->topLevelItem(i);
        for (int j = 0; j < pageItem->childCount(); ++j)
            pageItem->child(j)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}
