/*
 * Drives two dialogs through their widgets and reads back what they would hand to a caller: a Look
 * from the properties dialog, hits and terms from the search dialog. The settings tests run the
 * Look both ways, from dialog to store and from hand-written store files back to a Look. The
 * search tests share a fixture that opens a small PDF in a real engine; each test builds its own
 * dialog on it, fills inputs, calls runSearch and reads the result tree. The last test needs a
 * second thread, which stops the engine while runSearch is busy in the main one. Page-list parsing
 * is a plain table of inputs and needs neither window nor engine.
 */
#include "ContentWork.h"
#include "FindRedactDialog.h"
#include "RedactPageList.h"
#include "RedactPropertiesDialog.h"

#include "FixtureBuilder.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "WindowTestSupport.h"
#include "fpdf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

// The two redaction dialogs by themselves, the look they keep in the settings, and page lists.
namespace {

// Shows the dialog and saves a picture of it as a PNG in the test output folder. The folder is
// made first because saving an image does not create one. The dialog stays on screen afterwards,
// so a caller that goes on testing works with a visible dialog.
void grab(QWidget* dialog, const char* name)
{
    // QM_TEST_OUTPUT has to be a string literal: it is joined to the file name pattern below at
    // compile time.
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    dialog->show();
    EXPECT_TRUE(dialog->grab().save(QStringLiteral(QM_TEST_OUTPUT "/%1.png").arg(QLatin1String(name))));
}

// The label texts of a form layout's rows, top to bottom; an empty text for a row without one.
QStringList rowLabels(QFormLayout* form)
{
    QStringList labels;
    for (int row = 0; row < form->rowCount(); ++row) {
        // itemAt gives null for a row with no label, and the cast gives null for a label that is
        // not a QLabel. Both end as an empty text, so the list keeps one entry per row and
        // positions still match.
        QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole);
        auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        labels << (label ? label->text() : QString());
    }
    return labels;
}

// A settings store of each test's own (INI files in a folder that goes with the test).
class RedactSettings : public WindowTest {};

// Each block builds its own dialog from a Look, so the blocks do not depend on each other's
// widgets. Just the block on the stored fill touches the settings.
TEST_F(RedactSettings, PropertiesDialogEdges)
{
    {
        SCOPED_TRACE("a code set fills the code box and its first code the overlay");
        RedactPropertiesDialog d(Redactor::Look{}, nullptr);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Redaction Properties"));
        EXPECT_FALSE(d.useOverlayBox->isChecked());
        EXPECT_FALSE(d.codeBox->isEnabled());
        EXPECT_FALSE(d.overlayEdit->isEnabled());
        d.codeSetBox->setCurrentText(QStringLiteral("U.S. FOIA"));
        // The count is that of the codes alone: "(custom text)" belongs to the box of code sets,
        // not to this one.
        EXPECT_EQ(d.codeBox->count(), 16);
        EXPECT_EQ(d.overlayEdit->text(), QStringLiteral("(b)(1)(A)"));
        EXPECT_TRUE(d.useOverlayBox->isChecked());
        EXPECT_TRUE(d.codeBox->isEnabled());
        EXPECT_EQ(d.look().overlayText, QStringLiteral("(b)(1)(A)"));
        d.codeBox->setCurrentIndex(8);
        EXPECT_EQ(d.look().overlayText, QStringLiteral("(b)(7)(A)"));

        // "(custom text)" again: the code box empties and is disabled; the text stays.
        d.codeSetBox->setCurrentIndex(0);
        EXPECT_EQ(d.codeBox->count(), 0);
        EXPECT_FALSE(d.codeBox->isEnabled());
        // The text left is the code picked last, (b)(7)(A), not the set's first one, so going back
        // to custom text gives the person a starting point to edit.
        EXPECT_EQ(d.overlayEdit->text(), QStringLiteral("(b)(7)(A)"));

        // Unchecking the overlay leaves the text in the edit but out of the look.
        d.useOverlayBox->setChecked(false);
        EXPECT_EQ(d.overlayEdit->text(), QStringLiteral("(b)(7)(A)"));
        EXPECT_EQ(d.look().overlayText, QString());
        EXPECT_FALSE(d.overlayEdit->isEnabled());
        EXPECT_FALSE(d.codeSetBox->isEnabled());
        EXPECT_FALSE(d.fontColorButton->isEnabled());
    }
    {
        SCOPED_TRACE("a stored empty fill is no fill, and stays so");
        // An empty value and a missing key mean different things: a missing redact/fill reads as
        // black, an empty one as no fill. That is why the key is written here and not just left
        // out.
        QSettings().setValue(QStringLiteral("redact/fill"), QString());
        const Redactor::Look stored = RedactPropertiesDialog::saved();
        EXPECT_FALSE(stored.fill.isValid());
        RedactPropertiesDialog d(stored, nullptr);
        EXPECT_TRUE(d.noFillBox->isChecked());
        EXPECT_FALSE(d.fillButton->isEnabled());
        // With no fill chosen the disabled button still shows black, the colour that comes back
        // when the box is unchecked below.
        EXPECT_EQ(d.fillButton->text(), QStringLiteral("#000000"));
        RedactPropertiesDialog::save(d.look());
        EXPECT_EQ(QSettings().value(QStringLiteral("redact/fill")).toString(), QString());
        // The value check alone would also pass if save had removed the key, since a missing key
        // reads as an empty string too. Then the next start would turn "no fill" into black.
        EXPECT_TRUE(QSettings().contains(QStringLiteral("redact/fill")));
        d.noFillBox->setChecked(false);
        EXPECT_TRUE(d.fillButton->isEnabled());
        EXPECT_EQ(d.look().fill, QColor(Qt::black));
    }
    {
        SCOPED_TRACE("sizes and alignments out of range are shown clamped");
        struct Case {
            double size;
            int align;
            int shownSize;
            QString shownAlign;
        };
        // Sizes are cut to whole points, not rounded, and held to at most 72: 10.7 shows 10, 100
        // shows 72, and NaN falls to 0. Alignments run 0 left, 1 centre, 2 right, so 5 lands on
        // Right and -3 on Left.
        const Case cases[] = {{10.7, 5, 10, QStringLiteral("Right")},
                              {100, -3, 72, QStringLiteral("Left")},
                              {0, 1, 0, QStringLiteral("Center")},
                              {std::nan(""), 2, 0, QStringLiteral("Right")}};
        for (const Case& c : cases) {
            Redactor::Look look;
            look.fontSize = c.size;
            look.align = c.align;
            RedactPropertiesDialog d(look, nullptr);
            EXPECT_EQ(d.fontSizeBox->value(), c.shownSize) << c.size;
            // The clamped value is also what the dialog gives back: opening it on a size of 100
            // and accepting turns the size into 72.
            EXPECT_EQ(d.look().fontSize, c.shownSize) << c.size;
            EXPECT_EQ(d.alignBox->currentText(), c.shownAlign) << c.align;
            EXPECT_EQ(d.look().align, d.alignBox->currentIndex());
        }
        RedactPropertiesDialog d(Redactor::Look{}, nullptr);
        // Size 0 is the default and stands for automatic sizing, so the box shows words in place
        // of the number.
        EXPECT_EQ(d.fontSizeBox->text(), QStringLiteral("Auto-size"));
    }
    {
        SCOPED_TRACE("button text stays readable on its colour");
        struct Case {
            QColor color;
            const char* text;
        };
        // The switch lies in the middle of the HSL lightness, half the sum of the largest and
        // smallest channel. Greys at 128 and 127 fall on either side of it. Pure blue and yellow
        // both come to 127.5, which rounds up to 128 and takes black text; (0, 0, 160) comes to 80
        // and takes white.
        const Case cases[] = {{QColor::fromHsl(0, 0, 128), "black"}, {QColor::fromHsl(0, 0, 127), "white"},
                              {QColor(Qt::white), "black"},          {QColor(Qt::black), "white"},
                              {QColor(255, 255, 0), "black"},        {QColor(0, 0, 255), "black"},
                              {QColor(0, 0, 160), "white"}};
        // One button serves all the cases, so the invalid colour at the end also has to clear the
        // style sheet the last case left on it.
        QPushButton button;
        for (const Case& c : cases) {
            RedactPropertiesDialog::showColorOnButton(&button, c.color);
            EXPECT_EQ(button.text(), c.color.name());
            EXPECT_EQ(button.styleSheet(), QStringLiteral("QPushButton { background: %1; color: %2; }")
                                               .arg(c.color.name(), QLatin1String(c.text)));
        }
        RedactPropertiesDialog::showColorOnButton(&button, QColor());
        EXPECT_EQ(button.text(), QStringLiteral("None"));
        EXPECT_EQ(button.styleSheet(), QString());
    }
    {
        SCOPED_TRACE("code sets");
        EXPECT_EQ(RedactPropertiesDialog::codeSets(), (QStringList{"U.S. FOIA", "U.S. Privacy Act"}));
        // Names are matched exactly: a trailing blank or another letter case finds no set, and an
        // unknown set gives an empty list.
        EXPECT_EQ(RedactPropertiesDialog::codes(QStringLiteral("U.S. FOIA ")), QStringList());
        EXPECT_EQ(RedactPropertiesDialog::codes(QStringLiteral("u.s. foia")), QStringList());
        EXPECT_EQ(RedactPropertiesDialog::codes(QStringLiteral("U.S. FOIA")).size(), 16);
        EXPECT_EQ(RedactPropertiesDialog::codes(QStringLiteral("U.S. Privacy Act")),
                  (QStringList{"(d)(5)", "(j)(1)", "(j)(2)", "(k)(1)", "(k)(2)", "(k)(3)", "(k)(4)", "(k)(5)",
                               "(k)(6)", "(k)(7)"}));
    }
}

// Checks the store in three steps: what an empty one reads as, what save writes under which key,
// and what saved makes of a file edited by hand.
TEST_F(RedactSettings, KeysDefaultsAndFormatsInTheStore)
{
    // Nothing stored: the defaults.
    const Redactor::Look defaults = RedactPropertiesDialog::saved();
    EXPECT_EQ(defaults.fill, QColor(Qt::black));
    EXPECT_EQ(defaults.overlayText, QString());
    EXPECT_EQ(defaults.textColor, QColor(Qt::white));
    EXPECT_EQ(defaults.fontSize, 0);
    EXPECT_FALSE(defaults.repeat);
    EXPECT_EQ(defaults.align, 1);

    Redactor::Look look;
    // All six values differ from the defaults checked above, so a key that save or saved dropped
    // would show up as its default.
    look.fill = QColor(0x12, 0xab, 0xef);
    look.overlayText = QStringLiteral("(b)(6)");
    look.textColor = QColor(255, 0, 0, 100);   // no alpha is kept
    look.fontSize = 14;
    look.repeat = true;
    look.align = 2;
    RedactPropertiesDialog::save(look);
    const QString file = QSettings().fileName();
    // A store opened by file name has no organisation or system-wide fallbacks behind it, so
    // allKeys counts what this one file holds.
    QSettings ini(file, QSettings::IniFormat);
    EXPECT_EQ(ini.allKeys().size(), 6) << ini.allKeys().join(' ').toStdString();
    EXPECT_EQ(ini.value("redact/fill").toString(), QStringLiteral("#12abef"));
    EXPECT_EQ(ini.value("redact/overlayText").toString(), QStringLiteral("(b)(6)"));
    EXPECT_EQ(ini.value("redact/textColor").toString(), QStringLiteral("#ff0000"));
    EXPECT_EQ(ini.value("redact/fontSize").toDouble(), 14);
    EXPECT_EQ(ini.value("redact/repeat").toBool(), true);
    EXPECT_EQ(ini.value("redact/align").toInt(), 2);
    const Redactor::Look back = RedactPropertiesDialog::saved();
    EXPECT_EQ(back.fill, look.fill);
    // Compared with an opaque red and not with look.textColor: QColor equality includes alpha, and
    // the 100 set above is lost in "#ff0000".
    EXPECT_EQ(back.textColor, QColor(255, 0, 0));
    EXPECT_EQ(back.fontSize, 14);
    EXPECT_TRUE(back.repeat);
    EXPECT_EQ(back.align, 2);

    // Values as a person (or another program) may leave them in the file.
    struct Case {
        const char* line;
        double size;
        bool fill;
    };
    // Unusable sizes fall back to 0, but 10.7 and 100 come through as they stand; it is the dialog
    // that clamps them, not the reading. An unreadable colour is no fill, while a file without the
    // fill key still gives the valid default.
    const Case cases[] = {{"fontSize=nan", 0, true},     {"fontSize=inf", 0, true},   {"fontSize=-inf", 0, true},
                          {"fontSize=10.7", 10.7, true}, {"fontSize=100", 100, true}, {"fill=nonsense", 0, false}};
    // QSettings re-reads a file only when its size or time changed; two cases of one length written
    // within the file system's time resolution would read the older one, so each gets its own time.
    QDateTime stamp = QFileInfo(file).lastModified();
    for (const Case& c : cases) {
        QFile out(file);
        // Truncating leaves just the one key of the case in the file, so everything else is read
        // as a default. The font size cases rely on this when they expect a valid fill.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray("[redact]\n") + c.line + '\n');
        // The bytes must reach the file before its time is set; a write still buffered until close
        // would put the current time back.
        out.flush();
        // The time grows from case to case, 2 seconds for the first, 4 for the second and so on.
        // "fontSize=nan" and "fontSize=inf" are both 12 characters long, so the time is all that
        // tells those two files apart.
        stamp = stamp.addSecs(2);
        ASSERT_TRUE(out.setFileTime(stamp, QFileDevice::FileModificationTime));
        out.close();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());   // drops the cache
        const Redactor::Look read = RedactPropertiesDialog::saved();
        EXPECT_TRUE(std::isfinite(read.fontSize)) << c.line;
        EXPECT_EQ(read.fontSize, c.size) << c.line;
        EXPECT_EQ(read.fill.isValid(), c.fill) << c.line;
    }
}

TEST(RedactPageList, ParsesLikeAPersonMeansIt)
{
    struct Case {
        const char* text;
        QList<int> pages;
    };
    // Text counts pages from 1, the result from 0, in a document of 10 pages. Pages keep the order
    // typed and repeats are dropped: " 10 ,9-12" gives 9, then 8, with the second 10 and pages
    // past the end left out. An open start means page 1, but an open end does not mean the last
    // page: "7-" is page 7 alone. A backward range keeps its first number, "1-2-7" stops after
    // 1-2, and a number too large for an int gives nothing.
    const Case cases[] = {
        {"1-3, 5", {0, 1, 2, 4}}, {"5-99", {4, 5, 6, 7, 8, 9}}, {"3-1", {2}}, {"-2", {0, 1}}, {"7-", {6}},
        {"2, 2, 1", {1, 0}},      {"0", {}},                   {"x", {}},    {"", {}},      {",,,", {}},
        {" 10 ,9-12", {9, 8}},    {"1-2-7", {0, 1}},           {"99999999999", {}}, {"4-x", {3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsePageList(QLatin1String(c.text), 10), c.pages) << c.text;
}

// The dialog on a real engine: a three-page document whose second page has no text, as a scanned
// page has none.
class FindRedact : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Fixture::Doc doc;
        doc.pages.resize(3);
        // Without regard to case "ann" occurs three times here, once inside the email address, and
        // twice on the last page: the 5 hits the tests below count on.
        doc.pages[0].texts = {{72, 700, QStringLiteral("Ann wrote to ann@example.com"), 12},
                              {72, 650, QStringLiteral("Call 555-123-4567 about Ann"), 12}};
        // A filled blue square draws something without giving any text, so this page must never
        // get a group in the results.
        doc.pages[1].content = "0 0 1 rg 100 100 200 200 re f\n";
        doc.pages[2].texts = {{72, 700, QStringLiteral("ann and ANN met on 12/31/2023"), 12}};
        const DocInfo info = engine.open(writePdf(QStringLiteral("three.pdf"), doc), QByteArray());
        // A failed open has no positive id. A fatal failure in SetUp keeps the test body from
        // running, though TearDown still runs, with docId at 0.
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        docId = info.id;
    }
    void TearDown() override
    {
        // Goes in the reverse order of SetUp: the document is closed before the base fixture takes
        // down what it set up.
        engine.close(docId);
        WindowTest::TearDown();
    }
    // Every item as "text|context|tooltip|checked" under its page's text.
    static QStringList tree(const FindRedactDialog& d)
    {
        QStringList lines;
        for (int i = 0; i < d.results->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* page = d.results->topLevelItem(i);
            // The suffixes mark what a page group should not be, collapsed or checkable. An
            // expected line such as "Page 1 (3)" therefore also states that the group is open and
            // has no check box of its own.
            lines << page->text(0) + (page->isExpanded() ? QString() : QStringLiteral(" (closed)"))
                         + (page->data(0, Qt::CheckStateRole).isValid() ? QStringLiteral(" (checkable)") : QString());
            for (int j = 0; j < page->childCount(); ++j) {
                const QTreeWidgetItem* hit = page->child(j);
                // All four texts go into one arg call, which fills the places in a single pass;
                // chained calls would also replace a "%2" that came in with a found text.
                lines << QStringLiteral("  %1|%2|%3|%4")
                             .arg(hit->text(0), hit->text(1), hit->toolTip(0),
                                  hit->checkState(0) == Qt::Checked ? QStringLiteral("on") : QStringLiteral("off"));
            }
        }
        return lines;
    }

    // Each test gets a fresh fixture object and so an engine of its own; nothing read or opened in
    // one test reaches the next.
    PdfEngine engine;
    int docId = 0;
};

TEST_F(FindRedact, LayoutAndInputsPerMode)
{
    FindRedactDialog d(&engine, docId, 3, nullptr);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Find Text & Redact"));
    EXPECT_EQ(d.size(), QSize(640, 560));
    auto* form = d.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(rowLabels(form), (QStringList{"Find:", "Word or phrase:", "Words and phrases:", "Patterns:", ""}));
    QStringList modes;
    for (int i = 0; i < d.modeBox->count(); ++i)
        modes << d.modeBox->itemText(i);
    EXPECT_EQ(modes, (QStringList{"Single word or phrase", "Multiple words or phrases", "Patterns"}));
    EXPECT_EQ(d.phraseList->placeholderText(), QStringLiteral("One word or phrase per line"));
    EXPECT_EQ(d.phraseList->maximumHeight(), 90);
    // A fatal check, since the loop below indexes the boxes by number.
    ASSERT_EQ(d.patternBoxes.size(), 5);
    for (int id = 0; id < 5; ++id) {
        // A box's position is its pattern id, which is how checked boxes become numbers in the
        // query.
        EXPECT_EQ(d.patternBoxes[id]->text(), RedactSearch::patternName(id));
        EXPECT_FALSE(d.patternBoxes[id]->isChecked());
    }
    EXPECT_EQ(d.matchCaseBox->text(), QStringLiteral("Match case"));
    EXPECT_EQ(d.wholeWordsBox->text(), QStringLiteral("Whole words only"));
    EXPECT_EQ(d.results->headerItem()->text(0), QStringLiteral("Found"));
    EXPECT_EQ(d.results->headerItem()->text(1), QStringLiteral("In context"));
    EXPECT_EQ(d.countLabel->text(), QString());
    EXPECT_EQ(d.markButton->text(), QStringLiteral("Mark checked results for redaction"));
    EXPECT_FALSE(d.markButton->isEnabled());
    QStringList buttons;
    for (QPushButton* b : d.findChildren<QPushButton*>())
        buttons << b->text();
    // The order is that of the widgets in the object tree, not their place on screen, so creating
    // or nesting the buttons differently changes this list.
    EXPECT_EQ(buttons, (QStringList{"Search", "Check all", "Uncheck all", "Mark checked results for redaction", "Cancel"}));

    struct Case {
        int mode;
        bool line, list, patterns, options;
    };
    const Case cases[] = {{0, true, false, false, true}, {1, false, true, false, true}, {2, false, false, true, false}};
    // Every input is filled before the modes are tried, so each pass shows that a mode reads its
    // own input and ignores what the others still hold.
    d.matchCaseBox->setChecked(true);
    d.wholeWordsBox->setChecked(true);
    d.phraseEdit->setText(QStringLiteral(" Ann "));
    d.phraseList->setPlainText(QStringLiteral("a\n  \nb "));
    d.patternBoxes[4]->setChecked(true);
    // Checked after box 4 on purpose for the query below: patterns come out by id, as 1 then 4,
    // not in the order of the clicks.
    d.patternBoxes[1]->setChecked(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        d.modeBox->setCurrentIndex(c.mode);
        EXPECT_EQ(d.phraseEdit->isEnabled(), c.line);
        EXPECT_EQ(d.phraseList->isEnabled(), c.list);
        for (QCheckBox* box : d.patternBoxes)
            EXPECT_EQ(box->isEnabled(), c.patterns);
        EXPECT_EQ(d.matchCaseBox->isEnabled(), c.options);
        EXPECT_EQ(d.wholeWordsBox->isEnabled(), c.options);
        const RedactSearch::Query q = d.query();
        // Disabled or not, the two options go into the query.
        EXPECT_TRUE(q.matchCase);
        EXPECT_TRUE(q.wholeWords);
        // By mode: " Ann " is trimmed to one term, the list loses its blank middle line and the
        // blank after b, and patterns give no terms.
        const QStringList terms[] = {{"Ann"}, {"a", "b"}, {}};
        EXPECT_EQ(q.terms, terms[c.mode]);
        EXPECT_EQ(q.patterns, c.mode == 2 ? (QList<int>{1, 4}) : QList<int>());
    }
}

TEST_F(FindRedact, ResultsCheckedHitsAndTerms)
{
    FindRedactDialog d(&engine, docId, 3, nullptr);
    d.phraseEdit->setText(QStringLiteral("  ann "));
    d.runSearch();
    // Context reaches up to 29 shown characters to each side, cuts through words and crosses line
    // ends, which show as one blank. So the first hit's context runs into the second line and
    // stops at "Cal". The tooltip holds the term as searched, not as found, and the textless page
    // 2 has no group.
    EXPECT_EQ(tree(d), (QStringList{
                           "Page 1 (3)",
                           "  Ann|Ann wrote to ann@example.com Cal|ann|on",
                           "  ann|Ann wrote to ann@example.com Call 555-123-456|ann|on",
                           "  Ann|.com Call 555-123-4567 about Ann|ann|on",
                           "Page 3 (2)",
                           "  ann|ann and ANN met on 12/31/2023|ann|on",
                           "  ANN|ann and ANN met on 12/31/2023|ann|on",
                       }))
        << tree(d).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(d.countLabel->text(), QStringLiteral("5 found"));
    EXPECT_TRUE(d.markButton->isEnabled());
    // The typed term, then each text found once, case-sensitively.
    EXPECT_EQ(d.searchedTerms(), (QStringList{"ann", "Ann", "ANN"}));
    QList<RedactSearch::Hit> all = d.checkedHits();
    // Fatal, because the hits are indexed below.
    ASSERT_EQ(all.size(), 5);
    for (const RedactSearch::Hit& hit : all) {
        EXPECT_EQ(hit.label, QStringLiteral("ann"));
        EXPECT_FALSE(hit.boxes.isEmpty());
    }
    // The fourth hit is the first one on the last page; hits count pages from 0 while the tree
    // says "Page 3".
    EXPECT_EQ(all[3].page, 2);

    // Unchecking some: the rest in tree order.
    d.results->topLevelItem(0)->child(1)->setCheckState(0, Qt::Unchecked);
    // The second group is page 3, since page 2 has none. With hits 1 and 3 of 0 to 4 unchecked, 0,
    // 2 and 4 are left.
    d.results->topLevelItem(1)->child(0)->setCheckState(0, Qt::Unchecked);
    QList<RedactSearch::Hit> some = d.checkedHits();
    ASSERT_EQ(some.size(), 3);
    EXPECT_EQ(some[0].start, all[0].start);
    EXPECT_EQ(some[1].start, all[2].start);
    EXPECT_EQ(some[2].text, QStringLiteral("ANN"));
    EXPECT_EQ(some[2].page, 2);
    grab(&d, "find-redact");

    d.setAllChecked(false);
    EXPECT_TRUE(d.checkedHits().isEmpty());
    d.setAllChecked(true);
    EXPECT_EQ(d.checkedHits().size(), 5);
    d.setAllChecked(false);
    // A second search starts with everything checked again.
    d.runSearch();
    EXPECT_EQ(d.checkedHits().size(), 5);

    // Match case narrows the search; the typed term is kept as typed.
    d.matchCaseBox->setChecked(true);
    d.phraseEdit->setText(QStringLiteral("Ann"));
    d.runSearch();
    EXPECT_EQ(d.countLabel->text(), QStringLiteral("2 found"));
    // Both hits read "Ann", the same as the typed term, so they add nothing to the list.
    EXPECT_EQ(d.searchedTerms(), (QStringList{"Ann"}));

    // A long text found shows whole in its column, beside its box and under its page.
    d.show();
    d.matchCaseBox->setChecked(false);
    d.phraseEdit->setText(QStringLiteral("wrote to ann@example.com"));
    d.runSearch();
    EXPECT_EQ(d.countLabel->text(), QStringLiteral("1 found"));
    // The cast is needed because QTreeView makes sizeHintForColumn protected while
    // QAbstractItemView has it public. The call is virtual, so the tree's own version still runs.
    EXPECT_GE(d.results->columnWidth(0), static_cast<const QAbstractItemView*>(d.results)->sizeHintForColumn(0));
}

TEST_F(FindRedact, ListsPatternsAndNothingToFind)
{
    FindRedactDialog d(&engine, docId, 3, nullptr);
    // Nothing to look for: "0 found" and no marking.
    d.runSearch();
    EXPECT_EQ(d.countLabel->text(), QStringLiteral("0 found"));
    EXPECT_FALSE(d.markButton->isEnabled());
    EXPECT_EQ(d.results->topLevelItemCount(), 0);
    EXPECT_TRUE(d.searchedTerms().isEmpty());

    // A list: blank lines dropped, lines trimmed.
    d.modeBox->setCurrentIndex(1);
    d.phraseList->setPlainText(QStringLiteral("\n   wrote \n\n \t \nmet on\n"));
    d.runSearch();
    EXPECT_EQ(d.countLabel->text(), QStringLiteral("2 found"));
    EXPECT_EQ(d.searchedTerms(), (QStringList{"wrote", "met on"}));
    // Two page groups with one hit each.
    EXPECT_EQ(tree(d).size(), 4);

    // Patterns: the texts found join the searched terms; the label is the pattern's name.
    d.modeBox->setCurrentIndex(2);
    d.patternBoxes[0]->setChecked(true);
    d.patternBoxes[1]->setChecked(true);
    d.patternBoxes[4]->setChecked(true);
    d.runSearch();
    EXPECT_EQ(tree(d), (QStringList{
                           "Page 1 (2)",
                           "  ann@example.com|Ann wrote to ann@example.com Call 555-123-4567 about Ann|Email addresses|on",
                           "  555-123-4567|rote to ann@example.com Call 555-123-4567 about Ann|Phone numbers|on",
                           "Page 3 (1)",
                           "  12/31/2023|ann and ANN met on 12/31/2023|Dates|on",
                       }))
        << tree(d).join(QLatin1Char('\n')).toStdString();
    // With no typed terms in this mode, the list is just the texts found, in page order. The
    // phrases still in the list box stay out of it.
    EXPECT_EQ(d.searchedTerms(), (QStringList{"ann@example.com", "555-123-4567", "12/31/2023"}));

    // "Uncheck all" and mark: accepted, with no hits.
    d.setAllChecked(false);
    // The button depends on hits being found, not on any being checked; a disabled one would
    // ignore the click. Whoever opens the dialog has to expect an accepted result with no hits.
    d.markButton->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(d.checkedHits().isEmpty());
}

// The person's Stop (the busy box's) while a long page is read ends the search there: the dialog
// says it was stopped and lists what the pages before the stop hold, nothing of the stopped page
// and no page after it, rather than a count that reads as the whole document's. The second page
// is a printed log in small type.
TEST_F(FindRedact, AStoppedSearchSaysSoAndListsNoPageAfterTheStop)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    // The log goes in second place, so the document has four pages and the numbered ones after it
    // move back by one. A stop in the log thus has one page with a hit before it and two after.
    doc.pages.insert(1, Fixture::printedLog(4, 200));
    const QString path = writePdf(QStringLiteral("log.pdf"), doc);
    // The glyphs the first two pages show when read whole.
    unsigned long long wholeRead = 0;
    {
        // Measures what reading the first two pages costs, as the difference of a running glyph
        // counter. The search after it is taken outside the measurement and shows that an
        // unstopped run finds all three.
        PdfEngine whole;
        const int id = whole.open(path, {}).id;
        ASSERT_GT(id, 0);
        const unsigned long long before = Fixture::glyphsShown();
        ASSERT_TRUE(whole.pageText(id, 0));
        ASSERT_TRUE(whole.pageText(id, 1));
        wholeRead = Fixture::glyphsShown() - before;
        FindRedactDialog d(&whole, id, 4, nullptr);
        d.phraseEdit->setText(QStringLiteral("Page"));
        d.runSearch();
        EXPECT_EQ(d.countLabel->text(), QStringLiteral("3 found"));
    }
    // The stop comes once the log is being read (the first page shows a few glyphs); a worker that
    // read the log whole before the stop came is no case, and the search is tried afresh.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A new engine for each attempt, so that nothing read in the one before lowers the glyph
        // count of this one.
        PdfEngine stopped;
        const int id = stopped.open(path, {}).id;
        ASSERT_GT(id, 0);
        FindRedactDialog d(&stopped, id, 4, nullptr);
        d.phraseEdit->setText(QStringLiteral("Page"));
        // Taken after opening and before the thread starts, so the count covers this search alone.
        const unsigned long long start = Fixture::glyphsShown();
        // Waits beside the search until 100 glyphs are shown, which is past the first page and
        // inside the log, then asks for the stop. The wait has no other way out: a log showing
        // fewer glyphs would leave the join below hanging.
        std::thread stopper([&stopped, start] {
            while (Fixture::glyphsShown() - start < 100)
                std::this_thread::yield();
            stopped.stopRunningJob();
        });
        d.runSearch();
        // The thread holds a reference to the engine, so it must end before the engine leaves
        // scope. Joining here also means the stop has been asked for before the count is read.
        stopper.join();
        // Reaching the full cost of the two pages means the log was read to its end, so the stop
        // came too late to prove anything.
        if (Fixture::glyphsShown() - start >= wholeRead)
            continue;
        EXPECT_EQ(tree(d), (QStringList{"Page 1 (1)", "  Page|Page 1|Page|on"}))
            << tree(d).join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(d.countLabel->text(), QStringLiteral("Stopped. 1 found"));

        // Searched again, unstopped, the dialog lists every page.
        d.runSearch();
        // The stop holds for the search it interrupted only; the same dialog and engine then run a
        // full one.
        EXPECT_EQ(d.countLabel->text(), QStringLiteral("3 found"));
        // One attempt with a timely stop is enough; the failure below is reached after 20 without
        // any.
        return;
    }
    FAIL() << "no stop came while the log was read";
}

} // namespace
