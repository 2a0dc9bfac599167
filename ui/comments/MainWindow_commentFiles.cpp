// Comment files: importing the comments of an XFDF or FDF file as marks this program draws, in
// one undoable edit, and exporting all comments, or the ones selected in the Comments panel with
// their replies, to such a file. The engine reads and writes the formats; this is the window's
// side: the file questions, the size limit, rebuilding imported records and the messages.

#include "MainWindow.h"

#include "CommentFile.h"
#include "CommentsPanel.h"
#include "DocumentTab.h"
#include "FileWrite.h"
#include "FrameFit.h"
#include "Platform.h"
#include "SideRail.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Comment files above this size are refused before reading (256 MiB; exactly that is read).
constexpr qint64 kMaxCommentFile = 268435456;
constexpr int kHiddenFlag = 2;

// The caption of an imported stamp without an appearance, from its PDF name: "SBNotApproved"
// gives "NOT APPROVED", "#Confidential" "CONFIDENTIAL".
QString stampCaption(const AnnotSpec& spec)
{
    QString caption = spec.Name;
    const qsizetype hash = caption.lastIndexOf(QLatin1Char('#'));
    if (hash >= 0)
        caption = caption.mid(hash + 1);
    static const QRegularExpression prefix(QStringLiteral("^(SB|SH|D)(?=[A-Z])"));
    static const QRegularExpression camel(QStringLiteral("([a-z])([A-Z])"));
    caption.remove(prefix);
    caption.replace(camel, QStringLiteral("\\1 \\2"));
    if (caption.isEmpty())
        caption = spec.Contents.isEmpty() ? QStringLiteral("Stamp") : spec.Contents;
    return caption.toUpper();
}

// The record rebuilt by the builder, or nullopt when the imported one is kept.
std::optional<AnnotSpec> rebuilt(const AnnotSpec& in)
{
    MarkStyle style;
    style.color = in.color.isValid() ? in.color : QColor(217, 48, 37);
    style.width = in.borderWidth > 0 ? in.borderWidth : 1;
    style.fontSize = 12;
    style.author = in.T;
    const bool noAppearance = in.AP.isEmpty();
    const QPointF centre = in.rect.topLeft() + QPointF(in.rect.width() / 2, in.rect.height() / 2);
    auto hasSubject = [&in](const char* word) { return in.Subj.contains(QLatin1String(word), Qt::CaseInsensitive); };
    const QString& label = in.typeLabel;
    if (label.isEmpty()) {
        if (!noAppearance)
            return std::nullopt;
        // A text box that brings its own text style (/DA) is kept as it came: rebuilt, its text
        // would take this program's black and a border in the default colour.
        if (in.subtype == 3 && in.image.isNull() && in.DA.trimmed().isEmpty())
            return AnnotBuilder::textBox(in.page, in.rect, in.Contents, style);
        if (in.subtype == 13 && in.image.isNull()) {
            StampDef def;
            def.text = stampCaption(in);
            def.color = style.color;
            return AnnotBuilder::stamp(in.page, centre, def, style, QDateTime());
        }
        if (in.subtype == 17 && !in.fileName.isEmpty())
            return AnnotBuilder::fileAttachment(in.page, centre, in.fileName, in.fileData, style);
        return std::nullopt;
    }
    if (label == QLatin1String("Line") && in.vertices.size() >= 2)
        return AnnotBuilder::line(in.page, in.vertices.at(0), in.vertices.at(1), hasSubject("Arrow"), style);
    if (label == QLatin1String("Caret"))
        return AnnotBuilder::insertMarkOver(in.page, in.rect, in.Contents, style);
    if (label == QLatin1String("Polygon") && in.vertices.size() >= 3)
        return AnnotBuilder::polygon(in.page, QPolygonF(in.vertices), hasSubject("Cloud"), style);
    if (label == QLatin1String("PolyLine") && in.vertices.size() >= 2) {
        AnnotSpec out = AnnotBuilder::pencil(in.page, QPolygonF(in.vertices), style);
        out.Subj = QStringLiteral("Polygonal Line");
        out.typeLabel = QStringLiteral("PolyLine");
        return out;
    }
    if (!noAppearance)
        return std::nullopt;
    return AnnotBuilder::rectangle(in.page, in.rect, style);
}

QString plural(qsizetype n)
{
    return n == 1 ? QString() : QStringLiteral("s");
}

} // namespace

QList<AnnotSpec> MainWindow::prepareImported(const QList<AnnotSpec>& specs) const
{
    QList<AnnotSpec> out;
    out.reserve(specs.size());
    for (const AnnotSpec& in : specs) {
        AnnotSpec spec;
        if (std::optional<AnnotSpec> made = rebuilt(in)) {
            spec = std::move(*made);
            spec.NM = in.NM;
            spec.T = in.T;
            spec.M = in.M;
            spec.CreationDate = in.CreationDate;
            spec.IRT = in.IRT;
            spec.RT = in.RT;
            spec.State = in.State;
            spec.StateModel = in.StateModel;
            spec.flags = in.flags;
            if (!in.Contents.isEmpty())
                spec.Contents = in.Contents;
            if (!in.Subj.isEmpty())
                spec.Subj = in.Subj;
        } else {
            spec = in;
            spec.typeLabel.clear();
        }
        // Replies and state replies stay off the page: the Comments panel shows them.
        if (!spec.IRT.isEmpty() && spec.RT != QLatin1String("Group"))
            spec.flags |= kHiddenFlag;
        out.append(std::move(spec));
    }
    return out;
}

bool MainWindow::addImported(DocumentTab* tab, const QList<AnnotSpec>& specs, const QString& label, int* added)
{
    *added = -1;
    if (!tab || specs.isEmpty())
        return false;
    auto list = std::make_shared<QList<AnnotSpec>>(specs);
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    // The first run is watched and can be stopped; a redo adds exactly the records it added,
    // under the names they were given.
    std::unique_ptr<QProgressDialog> progress;
    if (!Platform::testMode()) {
        progress = FrameFit::progressWindow(tr("Import comments"), tr("Importing comments…"), tr("Stop"),
                                            int(specs.size()), 400, this);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
    }
    auto watch = std::make_shared<PdfEngine::AddProgress>();
    watch->stopBefore = std::exchange(testImportStopBefore, -1);
    QProgressDialog* shown = progress.get();
    auto first = std::make_shared<std::function<void()>>([watch, shown] {
        if (!shown)
            return;
        shown->setValue(watch->done.load());
        if (shown->wasCanceled())
            watch->stop = true;
    });
    auto add = [e, doc, list, watch, first] {
        const std::function<void()> waiting = std::exchange(*first, nullptr);
        const bool watched = waiting != nullptr;
        const PdfEngine::EditResult result = e->addAnnots(doc, *list, watched ? watch.get() : nullptr, waiting);
        if (result.ok && watched) {
            list->resize(result.created.size());
            for (qsizetype i = 0; i < list->size(); ++i)
                (*list)[i].NM = result.created.at(i);
        }
        return result;
    };
    const bool done = snapshotEdit(tab, add, [this, tab, label, added](EditStep run, EditStep undo, EditStep redo,
                                                                       std::function<void()> release) {
        if (editsRefused(tab))
            return false;
        const PdfEngine::EditResult result = run();
        // Stopped before the first record: nothing changed and there is nothing to undo.
        if (result.ok && result.created.isEmpty()) {
            *added = 0;
            return false;
        }
        refreshAfterAnnot(tab, result, label);
        if (!result.ok)
            return false;
        *added = int(result.created.size());
        recordEdit(tab, label, std::move(undo), std::move(redo), &MainWindow::refreshAfterAnnot, std::move(release));
        return true;
    });
    *first = nullptr;
    return done;
}

void MainWindow::importComments()
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const bool test = Platform::testMode();
    auto tell = [this, test](const QString& message) {
        if (test)
            say(message, 5000);
        else
            QMessageBox::information(this, tr("Import comments"), message);
    };
    QString path;
    if (test)
        path = std::exchange(testNextPath, QString());
    else
        path = QFileDialog::getOpenFileName(this, tr("Import comments"),
                                            QSettings().value(QStringLiteral("lastDir")).toString(),
                                            tr("Comment files (*.xfdf *.fdf);;All files (*)"));
    if (path.isEmpty() || currentTab() != tab || !toolPermitted(QStringLiteral("comment")))
        return;
    const QString fileName = QFileInfo(path).fileName();
    QFile file;
    QString refused;
    if (!Platform::openRegularFile(file, path, &refused) || file.size() > kMaxCommentFile) {
        tell(refused.isEmpty() ? tr("Couldn't read %1.").arg(fileName) : refused);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QByteArray bytes = file.readAll();
    // A file that grew past the limit while it was read is refused as well.
    const bool tooLarge = bytes.size() > kMaxCommentFile;
    QString error;
    int skipped = 0;
    int cut = 0;
    int tooLong = 0;
    QList<AnnotSpec> list;
    if (!tooLarge)
        list = prepareImported(engine->readCommentFile(tab->doc.id, bytes, &error, &skipped, &cut, &tooLong));
    QApplication::restoreOverrideCursor();
    if (tooLarge) {
        tell(tr("Couldn't read %1.").arg(fileName));
        return;
    }
    if (list.isEmpty()) {
        if (!error.isEmpty())
            tell(error);
        else if (skipped < 1)
            tell(tr("The file has no comments."));
        else
            tell(tr("Nothing new to import: %1 comment%2 already in this document or on pages it doesn't have.")
                     .arg(skipped)
                     .arg(skipped == 1 ? tr(" is") : tr("s are")));
        return;
    }
    const qsizetype n = list.size();
    int added = 0;
    if (!addImported(tab, list, tr("Import %1 comment%2").arg(n).arg(plural(n)), &added)) {
        // A failure has been reported; a Stop before the first comment changed nothing.
        if (added == 0 && currentTab() == tab)
            say(tr("Import stopped: no comments were imported."), 5000);
        return;
    }
    QString note = added < n ? tr("Import stopped: %1 of %2 comments imported from %3.").arg(added).arg(n).arg(fileName)
                             : tr("Imported %1 comment%2 from %3.").arg(n).arg(plural(n), fileName);
    if (skipped > 0)
        note += tr(" %1 skipped (already here, or on pages this document doesn't have).").arg(skipped);
    if (cut > 0)
        note += tr(" The text of %1 comment%2 was nested too deep in the file to read whole; the deeper part was "
                   "left out.")
                    .arg(cut)
                    .arg(plural(cut));
    if (tooLong > 0)
        note += tr(" A text of %1 comment%2 was longer than Quillmar imports (%3 MiB) and was left out.")
                    .arg(tooLong)
                    .arg(plural(tooLong))
                    .arg(CommentLimits::kMostTextBytes >> 20);
    say(note, 5000);
    if (!commentsShown())
        showRailPanel(SideRail::Comments);
}

bool MainWindow::exportComments(bool xfdf, bool selectedOnly)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return false;
    const bool test = Platform::testMode();
    // (page, id) pairs: a "#n" id or a name used on two pages means nothing without its page.
    QList<std::pair<int, QString>> chosen;
    if (selectedOnly) {
        if (CommentsPanel* panel = commentsPanel.built())
            chosen = panel->selectedComments();
        if (chosen.isEmpty()) {
            say(tr("Select the comments to export in the Comments panel first."), 4000);
            return false;
        }
    }
    const QString extension = xfdf ? QStringLiteral("xfdf") : QStringLiteral("fdf");
    QString path;
    if (test) {
        path = std::exchange(testNextPath, QString());
    } else {
        const bool saved = !tab->filePath.isEmpty();
        const QString base = QFileInfo(saved ? tab->filePath : tab->title()).completeBaseName();
        const QString folder = saved ? QFileInfo(tab->filePath).absolutePath()
                                     : QSettings().value(QStringLiteral("lastDir")).toString();
        const QString suggested = folder.isEmpty() ? base + QLatin1Char('.') + extension
                                                   : QDir(folder).filePath(base + QLatin1Char('.') + extension);
        path = QFileDialog::getSaveFileName(this, tr("Export comments"), suggested,
                                            xfdf ? tr("XFDF comment files (*.xfdf)") : tr("FDF comment files (*.fdf)"));
        if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
            path += QLatin1Char('.') + extension;
    }
    // A person who cancelled was not refused; a scripted run that gave no place was.
    if (path.isEmpty() || currentTab() != tab)
        return !test;
    const QString fileName = QFileInfo(path).fileName();
    const QByteArray bytes = engine->exportComments(tab->doc.id, xfdf, chosen,
                                                    tab->filePath.isEmpty() ? QString() : QFileInfo(tab->filePath).fileName());
    // A failed write leaves an existing file as it was.
    const QString failure = bytes.isEmpty() ? tr("The comments couldn't be exported.") : FileWrite::writeFile(path, bytes);
    if (failure.isEmpty()) {
        say(tr("Exported comments to %1").arg(fileName), 4000);
        return true;
    }
    const QString text = tr("Couldn't write %1. %2").arg(fileName, failure);
    if (test)
        say(text, 2500);
    else
        QMessageBox::warning(this, tr("Export comments"), text);
    return false;
}
