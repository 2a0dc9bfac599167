// The window's side of the edit-text tool: a paragraph the view's editor changed becomes one
// undoable edit through the engine, and the user learns what happened to its font.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "TextEditReport.h"

#include <QMessageBox>

#include <memory>

namespace {

// The tab a view belongs to: an edit that ends while another tab is current (the editor loses the
// focus to the tab bar) still goes to its own document.
DocumentTab* tabOfView(QWidget* view)
{
    for (QWidget* w = view; w; w = w->parentWidget()) {
        if (auto* tab = qobject_cast<DocumentTab*>(w))
            return tab;
    }
    return nullptr;
}

} // namespace

void MainWindow::connectTextEdit(DocumentView* view)
{
    connect(view, &DocumentView::textBlockEdited, this, [this, view](const TextBlock& block, const QString& newText) {
        editTextBlock(tabOfView(view), block, newText);
    });
}

bool MainWindow::editTextBlock(DocumentTab* tab, const TextBlock& block, const QString& newText)
{
    if (!tab || newText == block.text)
        return false;
    if (tab->protectedView) {
        say(tr("This file is in Protected View. Choose Enable editing first."), 4000);
        return false;
    }
    // Kept by the undo command with the edit: a redo fills it again and shows nothing.
    auto report = std::make_shared<TextEditReport>();
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    auto edit = [e, docId, block, newText, report, stand = testTextEdit] {
        *report = TextEditReport();
        if (stand)
            return stand(block, newText, report.get());
        return e->editTextBlock(docId, block.page, block.runs, block.text, newText, report.get());
    };
    if (!formBuild(tab, tr("Edit text"), std::move(edit)))
        return false;
    tellTextEdit(*report);
    return true;
}

void MainWindow::tellTextEdit(const TextEditReport& report)
{
    if (!report.fontChanged) {
        const QString overlap = tr("The paragraph is now longer and runs into the text below it. Shorten it, or undo the edit.");
        if (!report.overlapsBelow) {
            say(tr("Text edited (in %1).").arg(report.usedFont), 3000);
        } else if (Platform::testMode()) {
            say(QStringLiteral("OVERLAP: ") + overlap, 2500);
        } else {
            say(tr("Text edited: it runs into the text below."), 4000);
            QMessageBox::information(this, tr("Edit text"), overlap, QMessageBox::Ok);
        }
        return;
    }

    QStringList letters;
    for (const QChar c : report.missingLetters)
        letters << QString(c);
    const QString missing = letters.join(QLatin1Char(' '));
    const bool sameName = report.usedFont.compare(report.originalFont, Qt::CaseInsensitive) == 0;
    // The whole fonts come from the fonts installed on this system.
    const QString system = QStringLiteral("Linux");
    // Every placeholder of a message is filled in one pass: a "%" in a font name stays as it is.
    QString message;
    if (report.addedBytes < 1 && !report.alreadyEmbedded) {
        message = tr("The edited text is in %1 instead of %2 (%3). %1 is a standard PDF font, so it isn't embedded.")
                      .arg(report.usedFont, report.originalFont, report.reason);
    } else {
        QString size;
        if (report.alreadyEmbedded)
            size = tr("an earlier edit already embedded it, so nothing more is added to the file");
        else if (report.subsetOnSave)
            size = tr("when you save, only the letters the document uses are kept, so the file grows only a little");
        else
            size = tr("about %1 MB is added to the file (a signed file keeps the whole font)")
                       .arg(QString::number(double(report.addedBytes) / 1048576.0, 'f', 1));
        if (!sameName)
            message = tr("The edited text is in %1 instead of %2, because %2 can't show %3. %1 comes from %5; %4.")
                          .arg(report.usedFont, report.originalFont, missing, size, system);
        else
            message = tr("The edited text uses the whole %1 font from %4 instead of the copy in this document, which "
                         "only has the letters the document already used (it lacks %2). It looks the same; %3.")
                          .arg(report.usedFont, missing, size, system);
    }
    if (!report.skipped.isEmpty())
        message += tr(" Skipped %1.").arg(report.skipped.join(QStringLiteral("; ")));
    if (report.overlapsBelow)
        message += tr(" The paragraph is now longer and runs into the text below it.");

    if (Platform::testMode()) {
        say(QStringLiteral("FONT FALLBACK: ") + message, 2500);
        return;
    }
    say(tr("Font changed: see the message."), 4000);
    QMessageBox::information(this, tr("Edit text: a different font"), message, QMessageBox::Ok);
}
