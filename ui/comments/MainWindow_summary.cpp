// The comment summary command: the current tab's comments drawn into a new PDF (CommentSummary)
// that opens as a new unsaved tab. The file is only a go-between: the engine reads it into an
// in-memory document and it is removed before the command returns.

#include "MainWindow.h"

#include "CommentSummary.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "Platform.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTabWidget>
#include <QTemporaryFile>

#include <algorithm>

bool MainWindow::summarizeComments(bool print)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return false;
    const bool test = Platform::testMode();
    auto tell = [this, test](const QString& message, bool warning) {
        if (test)
            say(message, 2500);
        else if (warning)
            QMessageBox::warning(this, tr("Summarize comments"), message);
        else
            QMessageBox::information(this, tr("Summarize comments"), message);
    };
    const QMap<int, QList<AnnotInfo>> comments = allComments(tab);
    const bool any = std::any_of(comments.cbegin(), comments.cend(), [](const QList<AnnotInfo>& page) {
        return std::any_of(page.cbegin(), page.cend(),
                           [](const AnnotInfo& info) { return info.inReplyTo.isEmpty() && !(info.flags & 2); });
    });
    if (!any) {
        tell(tr("This document has no comments to summarize."), false);
        return false;
    }
    SummaryOptions options = summaryOptions;
    if (!test && !CommentSummary::askOptions(this, &options))
        return true;
    summaryOptions = options;
    if (currentTab() != tab)
        return true;

    auto failed = [this, &tell](const QString& reason) {
        tell(tr("Couldn't make the summary: %1").arg(reason.isEmpty() ? tr("unknown error") : reason), true);
    };
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("quillmar-summary-XXXXXX.pdf")));
    file.setAutoRemove(true);
    if (!file.open()) {
        failed(tr("Couldn't write the summary file."));
        return false;
    }
    file.close();   // only its unique name is used

    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    const bool written = CommentSummary::write(engine, tab->doc, tab->title(), comments, options, file.fileName(), &error);
    int created = 0;
    PdfEngine::EditResult imported;
    if (written) {
        created = engine->createDocument();
        if (created != 0)
            imported = engine->importPages(created, file.fileName(), QByteArray(), QString(), 0);
    }
    QApplication::restoreOverrideCursor();

    if (!written || created == 0 || !imported.ok) {
        if (created != 0)
            engine->close(created);
        failed(error.isEmpty() ? imported.error : error);
        return false;
    }
    DocInfo info = engine->info(created);
    info.path.clear();
    DocumentTab* summary = addDocumentTab(info, false);
    summary->displayName = tr("Summary of comments on %1").arg(QFileInfo(tab->title()).completeBaseName());
    updateTabTitle(summary);
    tabs->setCurrentWidget(summary);
    const qsizetype pages = info.pageSizes.size();
    say(tr("Comment summary: %1 page%2. Save it with Ctrl+S.").arg(pages).arg(pages == 1 ? QString() : QStringLiteral("s")),
        4000);
    // "Print with comments summary…": the print dialog for the new summary. Scripted runs print
    // with their own step instead of a dialog that waits for a person.
    if (print && !test)
        showPrintDialog();
    return true;
}
