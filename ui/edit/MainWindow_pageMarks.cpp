// Page marks from the window: the add, update and remove commands of headers and footers,
// watermarks, backgrounds and Bates numbers, the page-mark dialog, and the stamping and removal,
// each one undoable edit.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "PageMarkDialog.h"
#include "Platform.h"

#include <QAction>
#include <QFileInfo>
#include <QMessageBox>

#include <memory>

namespace {

struct MarkKind {
    PageMarks::Kind kind;
    const char* idPart;
    const char* text;   // put lower-cased into the command texts; "&&" shows as "&"
    const char* word;   // in undo labels and notes
};

const MarkKind kMarkKinds[] = {
    {PageMarks::HeaderFooter, "header", QT_TRANSLATE_NOOP("MainWindow", "Header && footer"),
     QT_TRANSLATE_NOOP("MainWindow", "header & footer")},
    {PageMarks::Watermark, "watermark", QT_TRANSLATE_NOOP("MainWindow", "Watermark"),
     QT_TRANSLATE_NOOP("MainWindow", "watermark")},
    {PageMarks::Background, "background", QT_TRANSLATE_NOOP("MainWindow", "Background"),
     QT_TRANSLATE_NOOP("MainWindow", "background")},
    {PageMarks::Bates, "bates", QT_TRANSLATE_NOOP("MainWindow", "Bates numbering"),
     QT_TRANSLATE_NOOP("MainWindow", "Bates numbers")},
};

QString markWord(PageMarks::Kind kind)
{
    for (const MarkKind& row : kMarkKinds) {
        if (row.kind == kind)
            return MainWindow::tr(row.word);
    }
    return MainWindow::tr(kMarkKinds[0].word);
}

// The starting values of a mark the document does not have yet.
void startNewMark(PageMarks::Options* o)
{
    switch (o->kind) {
    case PageMarks::HeaderFooter:
        o->f[1] = QStringLiteral("Page <<page>> of <<pages>>");
        break;
    case PageMarks::Watermark:
        o->text = QStringLiteral("DRAFT");
        o->size = 72;
        o->color = QColor(192, 57, 43);
        o->opacity = 0.35;
        break;
    case PageMarks::Background:
        o->opacity = 1;
        o->scale = 100;
        break;
    case PageMarks::Bates:
        o->size = 9;
        break;
    }
}

} // namespace

void MainWindow::registerPageMarkActions()
{
    for (const MarkKind& row : kMarkKinds) {
        const QString id = QStringLiteral("marks.") + QLatin1String(row.idPart);
        const QString text = tr(row.text).toLower();
        const PageMarks::Kind kind = row.kind;
        const auto add = [this](const QString& commandId, const QString& commandText, auto run) {
            QAction* command = addCommand(commandId, commandText, {});
            connect(command, &QAction::triggered, this, run);
            documentCommands.append(command);
        };
        add(id + QStringLiteral(".add"), tr("Add %1…").arg(text), [this, kind] { pageMarkDialog(kind, false); });
        add(id + QStringLiteral(".update"), tr("Update %1…").arg(text), [this, kind] { pageMarkDialog(kind, true); });
        add(id + QStringLiteral(".remove"), tr("Remove %1").arg(text), [this, kind] {
            if (DocumentTab* tab = currentTab())
                removePageMarks(tab, kind);
        });
    }
    // Numbering several files works on files, not on the current document: it stays enabled.
    connect(addCommand(QStringLiteral("marks.bates.files"), tr("Bates numbering on several files…"), {}),
            &QAction::triggered, this, [this] { countRefusal(batesFiles()); });
}

void MainWindow::pageMarkDialog(PageMarks::Kind kind, bool update)
{
    DocumentTab* tab = currentTab();
    // Bates numbers and the other marks go over the pages as they stand, typed text included.
    if (!tab || !commitOpenEdits(tab))
        return;
    if (tab->protectedView) {
        say(tr("This file is in Protected View. Choose Enable editing first."), 4000);
        return;
    }
    PageMarks::Options options;
    options.kind = kind;
    bool unreadable = false;
    const bool exists = engine->pageMarkOptions(tab->doc.id, kind, &options, &unreadable);
    if (update && !exists) {
        say(tr("There is nothing to update: add one first."), 4000);
        return;
    }
    if (unreadable)
        say(tr("The stored settings of this mark couldn't be read; the dialog starts from the defaults."), 4000);
    if (!exists || unreadable)
        startNewMark(&options);

    PageMarkDialog dialog(kind, options, exists, int(tab->doc.pageSizes.size()), this);
    if (!Platform::testMode()) {
        if (!update && exists
            && QMessageBox::question(this, dialog.windowTitle(), tr("This document already has one. Replace it?"),
                                     QMessageBox::Yes | QMessageBox::No)
                   != QMessageBox::Yes)
            return;
        if (dialog.exec() == QDialog::Accepted)
            applyPageMarks(tab, dialog.options());
        return;
    }
    // Shown only for its picture: a window that comes and goes on its own would take the keys
    // from the main window while the marks are applied.
    if (const QString path = std::exchange(testMarkDialogShotPath, QString()); !path.isEmpty()) {
        dialog.show();
        dialog.grab().save(path);
    }
    applyPageMarks(tab, dialog.options());
}

bool MainWindow::applyPageMarks(DocumentTab* tab, const PageMarks::Options& options)
{
    if (!tab)
        return false;
    const QString word = markWord(options.kind);
    const bool present = engine->pageMarkKinds(tab->doc.id).contains(options.kind);
    const QString label = (present ? tr("Update %1") : tr("Add %1")).arg(word);
    // Filled by each run of the edit; read once the first run has returned.
    auto result = std::make_shared<PageMarks::Result>();
    const QString fileName = tab->doc.path.isEmpty() ? QString() : QFileInfo(tab->doc.path).fileName();
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    if (!formBuild(tab, label, [e, docId, options, fileName, result] {
            return e->applyPageMarks(docId, options, fileName, result.get());
        }))
        return false;

    QString summary = tr("%1: %2 page%3.")
                          .arg(label, QString::number(result->pages),
                               result->pages == 1 ? QString() : QStringLiteral("s"));
    if (options.kind == PageMarks::Bates) {
        summary += tr(" %1 to %2.")
                       .arg(PageMarks::batesText(options, options.batesStart),
                            PageMarks::batesText(options, result->nextNumber - 1));
    }
    if (result->outlined.isEmpty()) {
        say(summary, 4000);
        return true;
    }
    QString lines = result->outlined.join(QStringLiteral(", "));
    if (lines.size() > 120)
        // Never half a letter: a pair cut in two would show as garbage.
        lines.truncate(lines.at(119).isHighSurrogate() ? 119 : 120);
    // The system whose font drew the shapes is named.
    const QString notice = tr("Some of the text has letters the standard PDF font %1 doesn't have (%2). Quillmar drew "
                              "that text as shapes using the matching %3 font instead, so it looks right but can't be "
                              "searched or copied.")
                               .arg(options.font, lines, QStringLiteral("Linux"));
    if (Platform::testMode()) {
        say(summary + QLatin1Char(' ') + notice, 2500);
        return true;
    }
    say(summary, 4000);
    QMessageBox::information(this, label, notice, QMessageBox::Ok);
    return true;
}

bool MainWindow::removePageMarks(DocumentTab* tab, PageMarks::Kind kind)
{
    if (!tab)
        return false;
    if (!engine->pageMarkKinds(tab->doc.id).contains(kind)) {
        say(tr("There is nothing to remove: Quillmar didn't find one in this document."), 4000);
        return false;
    }
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    return formBuild(tab, tr("Remove %1").arg(markWord(kind)), [e, docId, kind] { return e->removePageMarks(docId, kind); });
}
