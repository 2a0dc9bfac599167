// Compare Files: the dialog that picks an old and a new document, and the comparison that opens
// what is not open yet, has the engine build the report document and shows it in a new tab with a
// coloured box around every change and an outline entry per changed page pair.

#include "MainWindow.h"

#include "Compare.h"
#include "CompareDialog.h"
#include "DocumentTab.h"
#include "Markers.h"
#include "Platform.h"

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QTabWidget>

#include <iterator>

namespace {

// The colour of each change kind (Compare::kindName): inserted, deleted, replaced, pictures and
// graphics, page inserted, page deleted.
QColor changeColor(int kind)
{
    static const QColor colors[] = {QColor(0x1E, 0x8E, 0x4A), QColor(0xD9, 0x30, 0x25), QColor(0x2B, 0x5F, 0xA8),
                                    QColor(0xF3, 0x8C, 0x1E), QColor(0x1E, 0x8E, 0x4A), QColor(0xD9, 0x30, 0x25)};
    return kind >= 0 && kind < int(std::size(colors)) ? colors[kind] : colors[2];
}

// What a box says: the kind, then the words it is about.
QString changeText(const CompareChange& change)
{
    const QString kind = Compare::kindName(change.kind);
    if (change.kind == 2)
        return kind + QStringLiteral(": \"%1\" was \"%2\"").arg(change.newText, change.oldText);
    const QString words = !change.newText.isEmpty() ? change.newText : change.oldText;
    return words.isEmpty() ? kind : kind + QStringLiteral(": \"%1\"").arg(words);
}

// A 1-based page number for the outline, "-" for a page the pair does not have.
QString pageNumber(int page)
{
    return page < 0 ? QStringLiteral("-") : QString::number(page + 1);
}

} // namespace

QString MainWindow::leftUnits(const QString& text, int units)
{
    if (units <= 0)
        return QString();
    if (text.size() <= units)
        return text;
    // A surrogate pair is never split: the cut goes before it.
    return text.left(text.at(units - 1).isHighSurrogate() ? units - 1 : units);
}

void MainWindow::compareFiles()
{
    QList<DocumentTab*> open;
    for (int i = 0; i < tabs->count(); ++i) {
        if (auto* tab = qobject_cast<DocumentTab*>(tabs->widget(i)))
            open << tab;
    }
    CompareDialog dialog(open, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Each side is an open document, or a file asked for now ("Choose a file…").
    int ids[2] = {0, 0};
    QString paths[2];
    const QComboBox* lists[2] = {dialog.oldBox, dialog.newBox};
    for (int side = 0; side < 2; ++side) {
        if (DocumentTab* tab = dialog.chosenTab(lists[side]))
            ids[side] = tab->doc.id;
        else
            paths[side] = askPicturePath(tr("Choose a PDF"), tr("PDF files (*.pdf)"));
    }
    runCompare(ids[0], paths[0], ids[1], paths[1], dialog.imagesBox->isChecked());
}

void MainWindow::runCompare(int oldDoc, const QString& oldPath, int newDoc, const QString& newPath, bool images)
{
    // Files are opened for the comparison only, a file that is open in a tab too; they are closed
    // again whatever happens.
    QList<int> opened;
    const auto side = [this, &opened](int id, const QString& path) {
        if (id != 0 || path.isEmpty())
            return id;
        // Outside test mode no password is asked: a protected file cannot be compared.
        const QByteArray password = Platform::testMode() ? qgetenv("QUILLMAR_TEST_PASSWORD") : QByteArray();
        const int openedId = engine->open(path, password).id;
        if (openedId != 0)
            opened << openedId;
        return openedId;
    };
    const int oldId = side(oldDoc, oldPath);
    const int newId = side(newDoc, newPath);
    const auto closeOpened = [this, &opened] {
        for (int id : std::as_const(opened))
            engine->close(id);
        opened.clear();
    };
    if (oldId == 0 || newId == 0) {
        closeOpened();
        say(tr("Both documents are needed to compare."), 5000);
        return;
    }

    Compare::Result result;
    QList<std::pair<QTransform, QTransform>> transforms;
    QString error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int report = engine->compareDocuments(oldId, newId, images, &result, &transforms, &error);
    QApplication::restoreOverrideCursor();
    closeOpened();
    if (report == 0) {
        say(error.isEmpty() ? tr("The documents couldn't be compared.") : error, 6000);
        return;
    }

    DocumentTab* tab = addDocumentTab(engine->info(report), false);
    tab->displayName = tr("Compare report");
    tabs->setCurrentWidget(tab);
    updateTabTitle(tab);

    // The boxes and the outline are part of the new document, not edits to undo.
    const auto outlineItem = [](const QString& title, int page) {
        OutlineItem item;
        item.title = title;
        item.page = page;
        item.open = false;
        item.targetChanged = true;
        item.top = -1;
        return item;
    };
    QList<OutlineItem> outline{outlineItem(tr("Summary"), 0)};
    for (int j = 0; j < result.pairs.size(); ++j) {
        const ComparePagePair& pair = result.pairs.at(j);
        if (pair.changes.isEmpty())
            continue;
        outline << outlineItem(tr("Old page %1 / new page %2: %3 change(s)")
                                   .arg(pageNumber(pair.oldPage), pageNumber(pair.newPage))
                                   .arg(pair.changes.size()),
                               j + 1);
        const std::pair<QTransform, QTransform> place = transforms.value(j);
        for (int index : pair.changes) {
            if (index < 0 || index >= result.changes.size())
                continue;
            const CompareChange& change = result.changes.at(index);
            AnnotSpec box;
            box.subtype = 5;
            box.page = j + 1;
            box.Contents = changeText(change);
            box.T = QStringLiteral("Quillmar Compare");
            box.Subj = QStringLiteral("Compare: ") + Compare::kindName(change.kind);
            box.color = changeColor(change.kind);
            box.interiorColor = QColor();
            box.borderWidth = 1.5;
            box.flags = 4;
            const auto addBoxes = [&](const QList<QRectF>& rects, const QTransform& transform) {
                for (const QRectF& rect : rects) {
                    box.rect = transform.mapRect(rect);
                    engine->addAnnot(report, box);
                }
            };
            addBoxes(change.oldRects, place.first);
            addBoxes(change.newRects, place.second);
        }
    }
    engine->setOutline(report, outline);
    const DocInfo info = engine->info(report);
    refreshOutline(tab, info);
    tab->applyInfo(info);
    refreshAttachments();

    if (Platform::testMode()) {
        Markers::write("COMPARE", {QStringLiteral("pairs=%1").arg(result.pairs.size()),
                                   QStringLiteral("changes=%1").arg(result.changes.size()),
                                   QStringLiteral("replaced=%1").arg(result.replaced),
                                   QStringLiteral("inserted=%1").arg(result.insertedWords),
                                   QStringLiteral("deleted=%1").arg(result.deletedWords),
                                   QStringLiteral("graphics=%1").arg(result.imagesAndGraphics),
                                   QStringLiteral("pagesInserted=%1").arg(result.pagesInserted),
                                   QStringLiteral("pagesDeleted=%1").arg(result.pagesDeleted)});
        for (const CompareChange& change : std::as_const(result.changes))
            Markers::write("CHANGE", {Compare::kindName(change.kind), QString::number(change.oldPage + 1),
                                      QString::number(change.newPage + 1), leftUnits(change.oldText, 60),
                                      leftUnits(change.newText, 60)});
    }
    const qsizetype changes = result.changes.size();
    say(changes == 0   ? tr("No differences were found.")
        : changes == 1 ? tr("1 change found.")
                       : tr("%1 changes found.").arg(changes),
        5000);
}
