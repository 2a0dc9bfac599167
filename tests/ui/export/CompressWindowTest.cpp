/*
 * Checks PDF compression at three depths: the preset tables and texts as plain functions, the
 * dialog's controls on their own, and the command run on documents opened in a window. The window
 * tests put a settings text and a target path into the window, run the command and search the text
 * it prints for a COMPRESSED marker or a NOTE message. What lands on disk is then checked with
 * outside tools or by size, while the open document's bytes and undo stack must stay as they were.
 * The settings are used up by a run, so they have to be set again before each one.
 */
#include "DocumentWindowTest.h"

#include "CompressDialog.h"
#include "DocumentTab.h"
#include "FixtureSigner.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Printing.h"
#include "Witness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QUndoStack>

#include <gtest/gtest.h>

// "Compress a PDF…": the presets and the dialog, the report text, and the command on open
// documents (test-mode settings "level|web" or "custom:ppi,above,quality,lossless,again").
namespace {

// Every field, in declaration order, as one comparable text.
QString describe(const CompressOptions& o)
{
    // The three numbers stand apart, then come two groups of 0/1 flags. "150 225 75 00 11010"
    // therefore reads as: both JPEG flags off, fonts subset and extras removed, metadata kept,
    // object streams on, fast web view off. Qt reads %10 as marker ten, not as %1 followed by a
    // zero. A field added to the options has to be added here too, or the comparisons won't notice
    // it.
    return QStringLiteral("%1 %2 %3 %4%5 %6%7%8%9%10")
        .arg(o.targetPpi)
        .arg(o.abovePpi)
        .arg(o.jpegQuality)
        .arg(int(o.losslessAsJpeg))
        .arg(int(o.jpegAgain))
        .arg(int(o.subsetEmbeddedFonts))
        .arg(int(o.removeExtras))
        .arg(int(o.removeMetadata))
        .arg(int(o.objectStreams))
        .arg(int(o.fastWebView));
}

TEST(CompressPresets, LevelsGiveTheirColumnsAndEverythingElseBalanced)
{
    const char* const smallest = "96 144 60 11 11010";
    const char* const balanced = "150 225 75 00 11010";
    const char* const high = "300 450 85 00 11010";
    // Only 0, 1 and 2 have values of their own. The custom level 3 and the out-of-range -1 and 9
    // all fall back to balanced.
    const std::pair<int, const char*> cases[] = {{0, smallest}, {1, balanced}, {2, high},
                                                 {3, balanced}, {-1, balanced}, {9, balanced}};
    for (const auto& [level, expected] : cases)
        EXPECT_EQ(describe(CompressDialog::forLevel(level)), QLatin1String(expected)) << level;
}

TEST(CompressPresets, SizeTexts)
{
    // Kilobytes are cut, not rounded: 900000 / 1024 is 878.9 and shows as 878. Anything under one
    // kilobyte, even 0, shows as 1 KB. At exactly 1048576 the text changes to megabytes with one
    // decimal.
    const std::pair<qint64, const char*> cases[] = {
        {900000, "878 KB"}, {500, "1 KB"}, {0, "1 KB"}, {1048575, "1023 KB"}, {1048576, "1.0 MB"}, {5767168, "5.5 MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(CompressDialog::sizeText(bytes), QLatin1String(text)) << bytes;
}

TEST(CompressPresets, ReportTexts)
{
    CompressReport r;
    r.bytesAfter = 500000;
    // The last argument says whether the size before is that of the file on disk. With false, the
    // text adds "(this document as it is now)" when the copy came out larger, as the next case
    // shows.
    EXPECT_EQ(CompressDialog::reportText(r, 1000000, true),
              QStringLiteral("Compressed copy saved: 488 KB instead of 976 KB (50% smaller)."));
    // A larger copy says it came out larger, and by how much; nothing to compare with is 0 %.
    EXPECT_EQ(CompressDialog::reportText(r, 400000, false),
              QStringLiteral("Compressed copy saved, but it came out larger: 488 KB instead of 390 KB (this document as "
                             "it is now) (25% larger)."));
    // Growing from 499000 to 500000 bytes is about 0.2 %, yet the text says 1 %, so a copy called
    // larger never claims to be 0 % larger.
    EXPECT_EQ(CompressDialog::reportText(r, 499000, true),
              QStringLiteral("Compressed copy saved, but it came out larger: 488 KB instead of 487 KB (1% larger)."));
    // A size before of 0 must not lead to a division by zero. The last 13 characters are exactly
    // "(0% smaller)."
    EXPECT_EQ(CompressDialog::reportText(r, 0, false).right(13), QStringLiteral("(0% smaller)."));

    r.picturesReduced = 1;
    r.pictureBytesBefore = 2 * 1048576;
    r.pictureBytesAfter = 300 * 1024;
    r.fontsSubset = 2;
    r.extrasRemoved = 1;
    // The two notes are treated differently: "already compact" turns into the closing sentence,
    // while the "fonts: ..." note doesn't appear in the expected text.
    r.notes = {QStringLiteral("fonts: ..."), QStringLiteral("already compact")};
    EXPECT_EQ(CompressDialog::reportText(r, 2000000, true),
              QStringLiteral("Compressed copy saved: 488 KB instead of 1.9 MB (75% smaller).\n\n"
                             "1 picture made smaller (2.0 MB to 300 KB); 2 fonts reduced to the letters used; "
                             "1 extra item removed; the file was already compact, so the copy is the same."));
    // A fresh report clears the notes and byte counts of the case before. The counts swap singular
    // and plural against that case: 3 pictures, 1 font, 4 items. Only the end of the text is
    // compared, so the sizes at its start don't matter.
    r = CompressReport();
    r.picturesReduced = 3;
    r.fontsSubset = 1;
    r.extrasRemoved = 4;
    EXPECT_TRUE(CompressDialog::reportText(r, 10, true)
                    .endsWith(QLatin1String("3 pictures made smaller (1 KB to 1 KB); 1 font reduced to the letters "
                                            "used; 4 extra items removed.")));
}

TEST(CompressPresets, CustomKeepsTheValuesShownAndLevelsResetEverything)
{
    // The first argument tells the dialog whether the document is signed. With false, the warning
    // label isn't created at all, so looking it up gives null.
    CompressDialog dialog(false, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Compress a PDF"));
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("CompressLevel")), dialog.level);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("CompressSigned")), nullptr);
    EXPECT_EQ(dialog.level->currentIndex(), 1);
    EXPECT_FALSE(dialog.pictures->isEnabled());
    EXPECT_EQ(describe(dialog.options()), describe(CompressDialog::forLevel(1)));

    dialog.setLevel(0);
    dialog.removeMetadata->setChecked(true);
    dialog.subsetFonts->setChecked(false);
    EXPECT_TRUE(dialog.removeMetadata->isEnabled()) << "clean-up stays open at every level";
    // Moving to custom only unlocks the picture controls. They still hold the 96, 144 and 60 of
    // level 0, and the metadata box ticked by hand stays ticked.
    dialog.setLevel(3);
    EXPECT_TRUE(dialog.pictures->isEnabled());
    EXPECT_EQ(dialog.ppi->value(), 96);
    EXPECT_EQ(dialog.abovePpi->value(), 144);
    EXPECT_EQ(dialog.jpegQuality->value(), 60);
    EXPECT_TRUE(dialog.reencodeJpeg->isChecked());
    EXPECT_TRUE(dialog.removeMetadata->isChecked());

    // The threshold is the larger of the two boxes.
    dialog.ppi->setValue(400);
    // 200 lies below the target of 400, so the options report 400 for both. The box itself may
    // hold the smaller number; the correction is made when the options are read.
    dialog.abovePpi->setValue(200);
    EXPECT_EQ(dialog.options().targetPpi, 400);
    EXPECT_EQ(dialog.options().abovePpi, 400);
    dialog.abovePpi->setValue(900);
    EXPECT_EQ(dialog.options().abovePpi, 900);
    EXPECT_EQ(dialog.ppi->maximum(), 1200);
    EXPECT_EQ(dialog.abovePpi->maximum(), 2400);

    // A level again overwrites every control, the clean-up boxes included.
    dialog.setLevel(2);
    // Metadata removal was ticked above, so equality here also proves that the box was cleared
    // again.
    EXPECT_EQ(describe(dialog.options()), describe(CompressDialog::forLevel(2)));
    EXPECT_FALSE(dialog.pictures->isEnabled());
    // The dialog clamps a level to 0..3, so -5 selects the first entry and 12 the last. This
    // differs from forLevel(), which answers an unknown level with the balanced values.
    dialog.setLevel(-5);
    EXPECT_EQ(dialog.level->currentIndex(), 0);
    dialog.setLevel(12);
    EXPECT_EQ(dialog.level->currentIndex(), 3);

    CompressDialog signedOne(true, nullptr);
    QLabel* warning = signedOne.findChild<QLabel*>(QStringLiteral("CompressSigned"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->text().startsWith(QLatin1String("<b>This file is signed.</b>")));
}

// Opens a small document and runs the compress command on it without anyone at the dialog, handing
// back what the command printed.
class CompressWindow : public DocumentWindowTest {
protected:
    // A document worth compressing: uncompressed streams, a few pages of text.
    DocumentTab* openDoc(const QString& name = QStringLiteral("Doc.pdf"))
    {
        // EXPECT is used because gtest's ASSERT macros can't be used in a function that returns a
        // value. A failed opening is recorded, but the test goes on with whatever tab is current.
        const QString path = writePdf(name, Fixture::numberedPages(6));
        EXPECT_TRUE(window().openFile(path));
        return window().currentTab();
    }
    std::string run(const QString& settings, const QString& target)
    {
        // Both texts must be in place before the command starts. An empty target makes the command
        // end without a word.
        window().testNextCompress = settings;
        window().testNextPath = target;
        return notes([this] { command("file.compress"); });
    }
};

TEST_F(CompressWindow, WritesACheckedCopyAndLeavesTheDocumentAsItIs)
{
    DocumentTab* tab = openDoc();
    QFile file(tab->filePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes are read before the command runs, so that the comparison at the end can show that
    // the open file wasn't rewritten.
    const QByteArray before = file.readAll();
    file.close();

    const QString target = dir.filePath(QStringLiteral("small"));   // ".pdf" is added
    const std::string said = run(QStringLiteral("1"), target);
    const QString copy = target + QStringLiteral(".pdf");
    ASSERT_TRUE(QFileInfo::exists(copy)) << said;
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(copy, &report)) << report.toStdString();
    EXPECT_EQ(Witness::pdfInfo(copy, QStringLiteral("Pages")), QStringLiteral("6"));

    // Measured on disk: the saved, unchanged document's file.
    const qint64 onDisk = QFileInfo(tab->filePath).size();
    // The marker holds the size before, the size after and four counts. The counts are all 0 for
    // this document of plain text pages, so the saving comes from elsewhere than pictures, fonts
    // or extras.
    const std::string marker = QStringLiteral("COMPRESSED<<%1|%2|images=0|kept=0|fonts=0|extras=0>>")
                                   .arg(onDisk)
                                   .arg(QFileInfo(copy).size())
                                   .toStdString();
    EXPECT_NE(said.find(marker), std::string::npos) << said;
    EXPECT_NE(said.find("NOTE<<Compressed copy saved: "), std::string::npos) << said;
    EXPECT_EQ(said.find("(this document as it is now)"), std::string::npos) << said;
    EXPECT_LT(QFileInfo(copy).size(), onDisk);

    EXPECT_TRUE(tab->undoStack->isClean());
    EXPECT_EQ(tab->undoStack->count(), 0);
    QFile again(tab->filePath);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), before);
    // Both settings are emptied by the run, so a later command can't pick them up by accident.
    EXPECT_TRUE(window().testNextPath.isEmpty());
    EXPECT_TRUE(window().testNextCompress.isEmpty());
}

TEST_F(CompressWindow, UnsavedChangesAreComparedAsTheDocumentIsNow)
{
    DocumentTab* tab = openDoc();
    window().rotatePages({0, 2}, 1);
    ASSERT_FALSE(tab->undoStack->isClean());
    // Count and index are both kept: an undo would move the index and leave the count alone.
    const int commands = tab->undoStack->count();
    const int index = tab->undoStack->index();

    // Custom values of 100 ppi above 150, quality 50 and both JPEG flags on, with "web" asking for
    // a linearized file. qpdf confirms that below.
    const std::string said = run(QStringLiteral("custom:100,150,50,1,1|web"), dir.filePath(QStringLiteral("web.pdf")));
    EXPECT_NE(said.find(" (this document as it is now) ("), std::string::npos) << said;
    EXPECT_NE(said.find("COMPRESSED<<"), std::string::npos) << said;
    const Witness::Run linearized = Witness::run(
        QStringLiteral("qpdf"), {QStringLiteral("--check-linearization"), dir.filePath(QStringLiteral("web.pdf"))});
    EXPECT_EQ(linearized.exitCode, 0) << linearized.output.toStdString();
    EXPECT_TRUE(linearized.output.contains(QLatin1String("no linearization errors"))) << linearized.output.toStdString();
    EXPECT_FALSE(tab->undoStack->isClean());
    EXPECT_EQ(tab->undoStack->count(), commands);
    EXPECT_EQ(tab->undoStack->index(), index);
}

TEST_F(CompressWindow, RefusesTheOpenFileAndReportsFailures)
{
    DocumentTab* tab = openDoc();
    QFile file(tab->filePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // Takes the open document's own path as the target. The command must refuse before writing, so
    // the file's bytes are compared again afterwards.
    std::string said = run(QStringLiteral("0"), tab->filePath);
    EXPECT_NE(said.find("NOTE<<Choose another name: the compressed copy can't replace the file that is open.>>"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("COMPRESSED"), std::string::npos);
    QFile again(tab->filePath);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), before);

    // The same file without its suffix, which is added before the check.
    said = run(QStringLiteral("0"), tab->filePath.chopped(4));
    // Cutting four characters turns "Doc.pdf" into "Doc". The refusal still comes, since the paths
    // are compared once the suffix is back.
    EXPECT_NE(said.find("NOTE<<Choose another name"), std::string::npos) << said;

    // No target: nothing happens, nothing is said.
    said = run(QStringLiteral("0"), QString());
    EXPECT_EQ(said, std::string());

    // The folder doesn't exist and the command doesn't create it, so the run ends in a failure
    // note with neither marker nor file.
    said = run(QStringLiteral("2"), dir.filePath(QStringLiteral("missing/folder/copy.pdf")));
    EXPECT_NE(said.find("NOTE<<Compress didn't work: "), std::string::npos) << said;
    EXPECT_EQ(said.find("COMPRESSED"), std::string::npos) << said;
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing/folder/copy.pdf"))));
}

TEST_F(CompressWindow, SignedDocumentsWarnInTheDialog)
{
    QString error;
    const QByteArray signedPdf = Fixture::sign(Fixture::build(Fixture::numberedPages(2)),
                                               Fixture::makeSigningKey(QStringLiteral("Signer")), &error);
    ASSERT_FALSE(signedPdf.isEmpty()) << error.toStdString();
    const QString path = writeBytes(QStringLiteral("Signed.pdf"), signedPdf);
    ASSERT_TRUE(window().openFile(path));
    // Makes sure the engine sees the signature; without this, a missing warning below could have
    // two causes.
    ASSERT_GT(window().engine->signatureCount(window().currentTab()->doc.id), 0);

    // Both start at values the checks below reject, so the test also fails if the dialog never
    // opens.
    bool warned = false;
    int level = -1;
    {
        InteractiveScope interactive;
        // The answer has to be prepared first, because the command doesn't return while its modal
        // dialog is open.
        answerNextModal([&](QWidget* dialog) {
            warned = dialog->findChild<QLabel*>(QStringLiteral("CompressSigned")) != nullptr;
            if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("CompressLevel")))
                level = combo->currentIndex();
            // Queued, so the dialog closes only after this handler has returned. The slot is
            // called by name because the handler receives a plain QWidget, which has no reject().
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        });
        command("file.compress");
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(level, 1);

    // The copy is still made when the user goes on; the shot shows the dialog first.
    window().testCompressShotPath = dir.filePath(QStringLiteral("compress-dialog.png"));
    const std::string said = run(QString(), dir.filePath(QStringLiteral("signed-copy.pdf")));
    EXPECT_NE(said.find("COMPRESSED<<"), std::string::npos) << said;
    EXPECT_FALSE(QImage(dir.filePath(QStringLiteral("compress-dialog.png"))).isNull());
    EXPECT_TRUE(window().findChildren<CompressDialog*>().isEmpty());
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    // QFile::copy() doesn't overwrite, so a picture left by an earlier run has to go first.
    QFile::remove(QStringLiteral(QM_TEST_OUTPUT "/compress-dialog.png"));
    QFile::copy(dir.filePath(QStringLiteral("compress-dialog.png")), QStringLiteral(QM_TEST_OUTPUT "/compress-dialog.png"));
}

TEST_F(CompressWindow, TheAllToolsTaskCompressesToo)
{
    openDoc();
    // Sets the texts directly instead of calling run(), which would start the menu command rather
    // than the tool task.
    window().testNextCompress = QStringLiteral("1");
    window().testNextPath = dir.filePath(QStringLiteral("from-task.pdf"));
    const std::string said = notes([this] { window().runToolTask(QStringLiteral("compress")); });
    EXPECT_NE(said.find("COMPRESSED<<"), std::string::npos) << said;
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("from-task.pdf"))));
}

} // namespace
