// Applying redactions from the window: every mark of the current tab goes for good, together with
// the words its find-and-redact searches remembered, as one undoable edit; then what was removed
// is reported, with the offer to go on to removing hidden information.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "Markers.h"
#include "Platform.h"
#include "RedactResult.h"

#include <QMessageBox>

#include <memory>

void MainWindow::applyRedactionsUi()
{
    DocumentTab* tab = currentTab();
    if (!tab || !toolPermitted(QStringLiteral("redact")))
        return;
    if (!Platform::testMode()
        && QMessageBox::warning(this, tr("Apply redactions"),
                                tr("Everything under the redaction marks will be removed from the document: text, "
                                   "pictures, drawings, comments and form fields there, and the same words in the "
                                   "document's metadata and bookmarks.\n\nYou can undo this until you save; once "
                                   "saved, it can't be recovered."),
                                QMessageBox::Ok | QMessageBox::Cancel)
               != QMessageBox::Ok)
        return;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    const QStringList terms = redactTerms.value(tab);
    // Filled anew by every run, the redo's too; read here after the first.
    auto report = std::make_shared<Redactor::Report>();
    const bool done = snapshotEdit(
        tab, tr("Redactions applied"),
        [e, docId, terms, report] {
            *report = {};
            return e->applyRedactions(docId, terms, report.get());
        },
        {});
    if (!done)
        return;
    const Redactor::Report& r = *report;
    if (Platform::testMode()) {
        QStringList fields{QStringLiteral("marks=%1").arg(r.marks), QStringLiteral("pages=%1").arg(r.pages),
                           QStringLiteral("glyphs=%1").arg(r.glyphs), QStringLiteral("images=%1").arg(r.images),
                           QStringLiteral("imagesRemoved=%1").arg(r.imagesRemoved),
                           QStringLiteral("inline=%1").arg(r.inlineImages),
                           QStringLiteral("shapes=%1").arg(r.shapes), QStringLiteral("annots=%1").arg(r.annots),
                           QStringLiteral("fields=%1").arg(r.fields), QStringLiteral("groups=%1").arg(r.groups),
                           QStringLiteral("scrubbed=%1").arg(r.scrubbed),
                           QStringLiteral("notes=") + r.notes.join(QLatin1String(" / "))};
        // Places that still hold a word follow when there are any.
        if (!r.remaining.isEmpty())
            fields << QStringLiteral("remaining=") + r.remaining.join(QLatin1String(" / "));
        Markers::write("REDACT", fields);
        return;
    }
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, r.remaining.isEmpty() ? tr("Redactions applied") : tr("Marked words remain in the file"),
        redactionResultLines(r).join(QLatin1Char('\n'))
            + tr("\n\nSave the document to make it final. Do you also want to find and remove hidden information "
                 "(metadata, attachments, hidden text...)?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        sanitizeUi(false);
}
