// Removing hidden information from the window: "Sanitize document…" removes every category,
// "Remove hidden information…" lets the user choose from what a survey found. Each removal is one
// undoable snapshot edit with a report of what went.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "HiddenInfoDialog.h"
#include "Markers.h"
#include "Platform.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

void MainWindow::sanitizeUi(bool sanitize)
{
    DocumentTab* tab = currentTab();
    if (!tab || !toolPermitted(QStringLiteral("redact")))
        return;
    QString error;
    const Redactor::SanitizeReport survey = engine->sanitizeSurvey(tab->doc.id, &error);
    // A document that could not be examined must not look clean: say why and offer nothing.
    if (!error.isEmpty()) {
        say(error, 6000);
        return;
    }
    if (Platform::testMode()) {
        runSanitize(tab, Redactor::SanitizeOptions());
        return;
    }
    HiddenInfoDialog dialog(survey, sanitize, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    runSanitize(tab, dialog.options());
}

bool MainWindow::runSanitize(DocumentTab* tab, const Redactor::SanitizeOptions& options)
{
    if (!tab)
        return false;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    // Filled anew by every run, the redo's too; read here after the first.
    auto report = std::make_shared<Redactor::SanitizeReport>();
    // Signatures the removal took, or an undo brought back, show in the bar and the panel at
    // once, not only after the next save: after the stack and the views have taken the step.
    // Those whose bar showed before are read again when they are back.
    const QPointer<DocumentTab> guard(tab);
    const bool shown = tab->signatureBar != nullptr;
    auto after = [this, guard, shown] {
        QTimer::singleShot(0, this, [this, guard, shown] {
            if (guard)
                refreshSignatures(guard, shown && engine->signatureCount(guard->doc.id) > 0);
        });
    };
    const bool done = snapshotEdit(
        tab, tr("Hidden information removed"),
        [e, docId, options, report] {
            *report = {};
            return e->sanitize(docId, options, report.get());
        },
        std::move(after));
    if (!done)
        return false;
    if (Platform::testMode()) {
        const QString summary =
            report->lines.isEmpty() ? tr("Nothing hidden was found.") : report->lines.join(QLatin1String("; "));
        Markers::write("SANITIZE", {summary});
        return true;
    }
    QMessageBox::information(this, tr("Remove hidden information"),
                             tr("Removed:\n\n%1\n\nSave the document to keep the result.")
                                 .arg(report->lines.join(QLatin1Char('\n'))));
    return true;
}
