#include "DocumentWindowTest.h"

#include "BatesFilesDialog.h"
#include "DocumentTab.h"
#include "MainWindow.h"
#include "PageMarkDialog.h"
#include "Witness.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// Bates numbering of several files: the files dialog, and the window's run over the files (the
// numbers running on from file to file, each output beside its input, the summary and its notes).
namespace {

QPushButton* buttonNamed(const QWidget& dialog, const QString& text)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QListWidget* listOf(const BatesFilesDialog& dialog)
{
    return dialog.findChild<QListWidget*>(QStringLiteral("BatesFiles"));
}

QByteArray sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// A word of one page as `pdftotext -bbox` places it, in top-left points, with the page's size.
struct Word {
    QString text;
    QRectF box;
    QSizeF page;
};

QList<Word> wordsOf(const QString& path, int page)
{
    const QString html = Witness::run(QStringLiteral("pdftotext"),
                                      {QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(page),
                                       QStringLiteral("-l"), QString::number(page), path, QStringLiteral("-")})
                             .output;
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral(R"re(<page width="([\d.]+)" height="([\d.]+)")re")).match(html);
    const QSizeF pageSize(size.captured(1).toDouble(), size.captured(2).toDouble());
    QList<Word> words;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"))
            .globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        words.append({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())),
                      pageSize});
    }
    return words;
}

// Every page of the file carries exactly its number, in the footer's right box: the bottom
// tenth of the page, right of the middle.
void expectNumbers(const QString& path, const QStringList& numbers)
{
    SCOPED_TRACE(path.toStdString());
    ASSERT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")).toInt(), numbers.size());
    const QRegularExpression batesLike(QStringLiteral("^\\S*\\d{6}\\S*$"));
    for (int i = 0; i < numbers.size(); ++i) {
        SCOPED_TRACE(i + 1);
        QStringList found;
        for (const Word& word : wordsOf(path, i + 1)) {
            if (!batesLike.match(word.text).hasMatch())
                continue;
            found << word.text;
            EXPECT_GT(word.box.left(), word.page.width() / 2);
            EXPECT_GT(word.box.top(), word.page.height() * 0.9);
        }
        EXPECT_EQ(found, QStringList{numbers.at(i)});
    }
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
}

QStringList range(int from, int to)
{
    QStringList numbers;
    for (int n = from; n <= to; ++n)
        numbers << QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
    return numbers;
}

// Answers the next message box (not any other modal window, such as the progress dialog).
void answerNextMessage(std::function<void(QMessageBox*)> answer)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        answer(box);
    });
    poll->start();
}

} // namespace

// --- The files dialog -----------------------------------------------------------------------------

TEST(BatesFilesDialogLook, WindowListAndButtons)
{
    BatesFilesDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Bates Numbering: several files");
    EXPECT_EQ(dialog.size(), QSize(620, 380));
    QListWidget* list = listOf(dialog);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->dragDropMode(), QAbstractItemView::InternalMove);
    EXPECT_EQ(dialog.suffix(), "_Bates");
    auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->button(QDialogButtonBox::Ok)->text(), "Next…");
    for (const char* text : {"Add files…", "Remove", "Move up", "Move down"})
        EXPECT_TRUE(buttonNamed(dialog, QString::fromUtf8(text))) << text;

    dialog.addFiles({QStringLiteral("/a/one.pdf")});
    dialog.addFiles({});
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "one.pdf");
    EXPECT_EQ(list->item(0)->toolTip(), QDir::toNativeSeparators(QStringLiteral("/a/one.pdf")));

    // A grab kept with the test output for a person to look at.
#ifdef QM_TEST_OUTPUT
    dialog.addFiles({QStringLiteral("/a/two.pdf"), QStringLiteral("/b/three.pdf")});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT)));
    EXPECT_TRUE(dialog.grab().save(QDir(QStringLiteral(QM_TEST_OUTPUT)).filePath(QStringLiteral("batesfiles.png"))));
#endif
}

TEST(BatesFilesDialogLook, NextNeedsFilesAndASuffix)
{
    struct Case {
        const char* name;
        QList<QString> files;
        QString suffix;
        bool accepted;
    };
    const QList<Case> cases = {
        {"no file", {}, QStringLiteral("_Bates"), false},
        {"blank suffix", {QStringLiteral("/a.pdf")}, QStringLiteral("   "), false},
        {"empty suffix", {QStringLiteral("/a.pdf")}, QString(), false},
        {"file and suffix", {QStringLiteral("/a.pdf")}, QStringLiteral("  _N 1 "), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatesFilesDialog dialog;
        dialog.addFiles(c.files);
        dialog.findChild<QLineEdit*>()->setText(c.suffix);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(dialog.suffix(), "_N 1");
        }
    }
}

TEST(BatesFilesDialogLook, OrderRemoveAndDuplicates)
{
    BatesFilesDialog dialog;
    const QString a = QStringLiteral("/x/a.pdf");
    const QString b = QStringLiteral("/x/b.pdf");
    const QString c = QStringLiteral("/y/c.pdf");
    dialog.addFiles({a, b, a, c});
    // The same file twice stays twice.
    EXPECT_EQ(dialog.files(), QList<QString>({a, b, a, c}));
    QListWidget* list = listOf(dialog);
    QPushButton* up = buttonNamed(dialog, QStringLiteral("Move up"));
    QPushButton* down = buttonNamed(dialog, QStringLiteral("Move down"));
    QPushButton* remove = buttonNamed(dialog, QStringLiteral("Remove"));

    list->setCurrentRow(0);
    up->click();
    EXPECT_EQ(dialog.files(), QList<QString>({a, b, a, c}));
    list->setCurrentRow(3);
    down->click();
    EXPECT_EQ(dialog.files(), QList<QString>({a, b, a, c}));
    // Moving keeps the entry current, so it can be moved on.
    list->setCurrentRow(1);
    down->click();
    down->click();
    EXPECT_EQ(dialog.files(), QList<QString>({a, a, c, b}));
    EXPECT_EQ(list->currentRow(), 3);
    up->click();
    EXPECT_EQ(dialog.files(), QList<QString>({a, a, b, c}));
    EXPECT_EQ(list->currentItem()->text(), "b.pdf");

    remove->click();
    EXPECT_EQ(dialog.files(), QList<QString>({a, a, c}));
    list->setCurrentRow(-1);
    remove->click();
    up->click();
    down->click();
    EXPECT_EQ(dialog.files(), QList<QString>({a, a, c}));

    // A drop within the list moves the row in the list's model, as here; the path goes with it.
    ASSERT_TRUE(list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
    EXPECT_EQ(dialog.files(), QList<QString>({c, a, a}));
    EXPECT_EQ(list->item(0)->toolTip(), c);
}

// --- The window's run --------------------------------------------------------------------------------

namespace {

class BatesFiles : public DocumentWindowTest {
protected:
    // Writes a numbered document of `pages` pages under `name` and remembers its hash.
    QString file(const QString& name, int pages)
    {
        const QString path = writePdf(name, Fixture::numberedPages(pages));
        hashes.insert(path, sha256(path));
        return path;
    }
    // Runs the numbering in test mode over `paths` with the settings; what the window said.
    std::string run(const QList<QString>& paths, const QString& settings = QString())
    {
        MainWindow& w = window();
        w.testPendingPaths = paths;
        w.testNextBates = settings;
        const std::string out = notes([&] { w.batesFiles(); });
        EXPECT_TRUE(w.testPendingPaths.isEmpty());
        EXPECT_TRUE(w.testNextBates.isEmpty());
        return out;
    }
    static std::string note(const QString& text) { return "NOTE<<" + text.toStdString() + ">>\n"; }
    QString at(const QString& name) const { return dir.filePath(name); }
    // Every input still has the bytes it had.
    void expectInputsKept()
    {
        for (auto it = hashes.constBegin(); it != hashes.constEnd(); ++it)
            EXPECT_EQ(sha256(it.key()), it.value()) << it.key().toStdString();
    }

    QHash<QString, QByteArray> hashes;
};

} // namespace

TEST_F(BatesFiles, CommandNeedsNoDocument)
{
    MainWindow& w = window();
    QAction* command = w.commandById(QStringLiteral("marks.bates.files"));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->text(), "Bates numbering on several files…");
    EXPECT_FALSE(w.documentCommands.contains(command));
    EXPECT_TRUE(command->isEnabled());
    EXPECT_FALSE(w.commandById(QStringLiteral("marks.bates.add"))->isEnabled());

    w.testPendingPaths = {file(QStringLiteral("a.pdf"), 1)};
    const std::string out = notes([&] { command->trigger(); });
    EXPECT_EQ(out, note("Numbered: / a_Bates.pdf: 000001 to 000001"));
}

TEST_F(BatesFiles, NumbersContinueFromFileToFile)
{
    const QList<QString> inputs = {file(QStringLiteral("a.pdf"), 2), file(QStringLiteral("b.pdf"), 3),
                                   file(QStringLiteral("c.pdf"), 4)};
    const std::string out = run(inputs);
    EXPECT_EQ(out, note("Numbered: / a_Bates.pdf: 000001 to 000002 / b_Bates.pdf: 000003 to 000005 / "
                        "c_Bates.pdf: 000006 to 000009"));
    expectNumbers(at(QStringLiteral("a_Bates.pdf")), range(1, 2));
    expectNumbers(at(QStringLiteral("b_Bates.pdf")), range(3, 5));
    expectNumbers(at(QStringLiteral("c_Bates.pdf")), range(6, 9));
    // The page's own text is kept.
    EXPECT_TRUE(Witness::pageTexts(at(QStringLiteral("c_Bates.pdf"))).value(3).contains(QLatin1String("Page 4")));
    expectInputsKept();
}

// The settings are the script's, page range included; the name keeps everything before its last
// point.
TEST_F(BatesFiles, ScriptedSettingsAndNames)
{
    MainWindow& w = window();
    const QString dotted = file(QStringLiteral("x.v2.pdf"), 3);
    w.testPendingPaths = {dotted};
    const std::string out = notes([&] {
        EXPECT_TRUE(w.runTestStep(
            QStringLiteral(R"(batesfiles:{"batesPrefix":"ACME-","batesDigits":4,"batesStart":41,"pages":"2-3"})")));
    });
    EXPECT_EQ(out, note("Numbered: / x.v2_Bates.pdf: ACME-0041 to ACME-0042"));
    const QStringList texts = Witness::pageTexts(at(QStringLiteral("x.v2_Bates.pdf")));
    ASSERT_EQ(texts.size(), 3);
    EXPECT_FALSE(texts[0].contains(QLatin1String("ACME")));
    EXPECT_TRUE(texts[1].contains(QLatin1String("ACME-0041")));
    EXPECT_TRUE(texts[2].contains(QLatin1String("ACME-0042")));
    expectInputsKept();
}

TEST_F(BatesFiles, FailuresConsumeNoNumbers)
{
    // The second file cannot be read; the third goes on from the first.
    const QString a = file(QStringLiteral("a.pdf"), 2);
    const QString c = file(QStringLiteral("c.pdf"), 4);
    std::string out = run({a, at(QStringLiteral("b.pdf")), c});
    EXPECT_EQ(out, note("Numbered: / a_Bates.pdf: 000001 to 000002 / c_Bates.pdf: 000003 to 000006 /  / "
                        "b.pdf couldn't be read."));
    expectNumbers(at(QStringLiteral("c_Bates.pdf")), range(3, 6));

    // A password-protected file, a damaged one and a folder where an output goes.
    Fixture::Doc locked = Fixture::numberedPages(2);
    locked.userPassword = QStringLiteral("secret");
    const QString x = writePdf(QStringLiteral("x.pdf"), locked);
    hashes.insert(x, sha256(x));
    const QString damaged = writeBytes(QStringLiteral("d.pdf"), "%PDF-1.7\nnot a document\n");
    hashes.insert(damaged, sha256(damaged));
    const QString e = file(QStringLiteral("e.pdf"), 3);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("e_Bates.pdf")));
    ASSERT_TRUE(QFile::copy(a, at(QStringLiteral("e_Bates.pdf/inside.pdf"))));
    out = run({x, damaged, e, a});
    // The stamping's own words follow each name; the folder is not replaced.
    const QString said = QString::fromStdString(out);
    EXPECT_TRUE(said.startsWith(QLatin1String("NOTE<<Numbered: / a_Bates.pdf: 000001 to 000002 /  / x.pdf: ")))
        << out;
    EXPECT_TRUE(said.contains(QRegularExpression(QStringLiteral("x.pdf: \\S.* / d.pdf: \\S")))) << out;
    EXPECT_TRUE(said.endsWith(QStringLiteral(" / e_Bates.pdf couldn't be written: %1 is a folder.>>\n")
                                  .arg(at(QStringLiteral("e_Bates.pdf")))))
        << out;
    const QFileInfo folder(at(QStringLiteral("e_Bates.pdf")));
    EXPECT_TRUE(folder.isDir());
    EXPECT_EQ(QDir(folder.filePath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"inside.pdf"});
    EXPECT_EQ(sha256(at(QStringLiteral("e_Bates.pdf/inside.pdf"))), hashes.value(a));
    expectInputsKept();

    // Nothing numbered at all.
    out = run({at(QStringLiteral("gone.pdf")), x});
    EXPECT_EQ(out.rfind("NOTE<<No file was numbered. /  / gone.pdf couldn't be read. / x.pdf: ", 0), 0u) << out;
    out = run({});
    EXPECT_EQ(out, note("No file was numbered."));
}

// Letters the standard font lacks are drawn as shapes, and the summary names the font.
TEST_F(BatesFiles, LettersOutsideTheFontAreNamed)
{
    const QString a = file(QStringLiteral("a.pdf"), 2);
    const std::string out = run({a}, QStringLiteral(R"({"batesPrefix":"ΑΒΓ-","font":"Times-Roman"})"));
    EXPECT_EQ(out, note("Numbered: / a_Bates.pdf: ΑΒΓ-000001 to ΑΒΓ-000002 /  / a.pdf: the Bates text has letters "
                        "Times-Roman doesn't have; it was drawn as shapes (not searchable)."));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(at(QStringLiteral("a_Bates.pdf")), &report)) << report.toStdString();
    expectInputsKept();
}

// No output replaces a file the run reads or has written: an input that is another's numbered
// copy, and one file listed twice (also under another spelling of its path).
TEST_F(BatesFiles, NoOutputReplacesAFileOfTheRun)
{
    const QString a = file(QStringLiteral("a.pdf"), 2);
    const QString copy = file(QStringLiteral("a_Bates.pdf"), 3);
    std::string out = run({a, copy});
    EXPECT_EQ(out, note("Numbered: / a_Bates_Bates.pdf: 000001 to 000003 /  / a.pdf was skipped: its numbered "
                        "copy would replace a file of this run."));
    expectNumbers(at(QStringLiteral("a_Bates_Bates.pdf")), range(1, 3));
    expectInputsKept();

    ASSERT_TRUE(QFile::remove(copy));
    hashes.remove(copy);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    out = run({a, at(QStringLiteral("sub/../a.pdf")), a});
    EXPECT_EQ(out, note("Numbered: / a_Bates.pdf: 000001 to 000002 /  / a.pdf was skipped: its numbered copy "
                        "would replace a file of this run. / a.pdf was skipped: its numbered copy would replace a "
                        "file of this run."));
    expectNumbers(at(QStringLiteral("a_Bates.pdf")), range(1, 2));

    // A link named like the numbered copy of another input leads to that input: not written
    // through.
    const QString b = file(QStringLiteral("b.pdf"), 1);
    ASSERT_TRUE(QFile::link(a, at(QStringLiteral("b_Bates.pdf"))));
    out = run({a, b});
    EXPECT_EQ(out, note("Numbered: / a_Bates.pdf: 000001 to 000002 /  / b.pdf was skipped: its numbered copy would "
                        "replace a file of this run."));
    expectInputsKept();
}

// A tab with unsaved changes of one of the files, reached by another path (a link): its saved
// version is numbered, and the summary says so.
TEST_F(BatesFiles, UnsavedChangesAreSaid)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(2));
    const QString open = tab->filePath;
    hashes.insert(open, sha256(open));
    const QString link = at(QStringLiteral("link.pdf"));
    ASSERT_TRUE(QFile::link(open, link));
    std::string out = run({link});
    EXPECT_EQ(out, note("Numbered: / link_Bates.pdf: 000001 to 000002"));

    notes([&] { command("pages.rotateCw"); });
    ASSERT_TRUE(tab->isModified());
    out = run({link});
    EXPECT_EQ(out, note("Numbered: / link_Bates.pdf: 000001 to 000002 /  / link.pdf has unsaved changes: its "
                        "saved version was numbered."));
    for (const Witness::PageFacts& page : Witness::pageFacts(at(QStringLiteral("link_Bates.pdf"))))
        EXPECT_EQ(page.rotation, 0);
    expectInputsKept();
    EXPECT_TRUE(tab->isModified());
    EXPECT_EQ(w.tabs->count(), 2);
}

// Outside test mode: the files dialog starts with the current document, a range typed in the
// page-mark dialog is ignored, and the summary is a message box.
TEST_F(BatesFiles, DialogsRunOutsideTestMode)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(3));
    const QString first = tab->filePath;
    const QString b = file(QStringLiteral("b.pdf"), 2);
    QList<QString> listed;
    QString markTitle;
    QString summary;
    QString summaryTitle;
    {
        InteractiveScope asking;
        answerNextModal([&](QWidget* modal) {
            auto* files = qobject_cast<BatesFilesDialog*>(modal);
            ASSERT_TRUE(files);
            listed = files->files();
            files->addFiles({b});
            answerNextModal([&](QWidget* next) {
                auto* marks = qobject_cast<PageMarkDialog*>(next);
                ASSERT_TRUE(marks);
                markTitle = marks->windowTitle();
                marks->findChild<QLineEdit*>(QStringLiteral("MarkPages"))->setText(QStringLiteral("1"));
                answerNextMessage([&](QMessageBox* box) {
                    summary = box->text();
                    summaryTitle = box->windowTitle();
                    box->button(QMessageBox::Ok)->click();
                });
                marks->accept();
            });
            files->accept();
        });
        w.batesFiles();
    }
    EXPECT_EQ(listed, QList<QString>{first});
    EXPECT_EQ(markTitle, "Add Bates Numbering");
    EXPECT_EQ(summaryTitle, "Bates numbering");
    const QString numbered = QFileInfo(first).completeBaseName() + QStringLiteral("_Bates.pdf");
    EXPECT_EQ(summary, QStringLiteral("Numbered:\n%1: 000001 to 000003\nb_Bates.pdf: 000004 to 000005").arg(numbered));
    expectNumbers(at(numbered), range(1, 3));
    expectNumbers(at(QStringLiteral("b_Bates.pdf")), range(4, 5));

    // Cancel in the files dialog ends the run.
    {
        InteractiveScope asking;
        answerNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
        const std::string out = notes([&] { w.batesFiles(); });
        EXPECT_TRUE(out.empty()) << out;
    }
    EXPECT_TRUE(w.findChildren<BatesFilesDialog*>().isEmpty());
}

// An existing output is replaced only after Yes; No skips the file, and the next file takes its
// numbers. Cancel in the progress dialog stops before the next file.
TEST_F(BatesFiles, ExistingOutputsAskAndCancelStops)
{
    MainWindow& w = window();
    const QString a = file(QStringLiteral("a.pdf"), 2);
    const QString b = file(QStringLiteral("b.pdf"), 3);
    const QString c = file(QStringLiteral("c.pdf"), 1);
    const QString old = writeBytes(QStringLiteral("a_Bates.pdf"), "old bytes");
    const auto runAsking = [&](const QList<QString>& files, const std::function<void(QMessageBox*)>& question) {
        QString summary;
        InteractiveScope asking;
        answerNextModal([&, files](QWidget* modal) {
            static_cast<BatesFilesDialog*>(modal)->addFiles(files);
            answerNextModal([&](QWidget* next) {
                answerNextMessage([&](QMessageBox* box) {
                    question(box);
                    answerNextMessage([&](QMessageBox* last) {
                        summary = last->text();
                        last->button(QMessageBox::Ok)->click();
                    });
                });
                static_cast<QDialog*>(next)->accept();
            });
            static_cast<QDialog*>(modal)->accept();
        });
        w.batesFiles();
        return summary;
    };

    QString asked;
    QString title;
    QString summary = runAsking({a, b}, [&](QMessageBox* box) {
        asked = box->text();
        title = box->windowTitle();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(asked, "a_Bates.pdf already exists. Replace it?");
    EXPECT_EQ(title, "Bates numbering");
    EXPECT_EQ(summary, "Numbered:\nb_Bates.pdf: 000001 to 000003\n\na.pdf was skipped.");
    EXPECT_EQ(sha256(old), QCryptographicHash::hash("old bytes", QCryptographicHash::Sha256));

    // Yes replaces it; while the question is open the progress dialog's Cancel is pressed, so the
    // run stops before the next file and says so.
    ASSERT_TRUE(QFile::remove(at(QStringLiteral("b_Bates.pdf"))));
    bool progressShown = false;
    summary = runAsking({a, b, c}, [&](QMessageBox* box) {
        auto* progress = w.findChild<QProgressDialog*>();
        progressShown = progress && progress->isVisible() && progress->windowTitle() == QLatin1String("Bates numbering");
        if (progress)
            progress->cancel();
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(summary, "Numbered:\na_Bates.pdf: 000001 to 000002\n\nStopped before b.pdf: it and the files after it "
                       "were not numbered.");
    expectNumbers(at(QStringLiteral("a_Bates.pdf")), range(1, 2));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("b_Bates.pdf"))));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("c_Bates.pdf"))));
    EXPECT_TRUE(w.findChildren<QProgressDialog*>().isEmpty());
    expectInputsKept();
}
