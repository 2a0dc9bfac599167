// The "Edit a PDF" family of script steps: links (MainWindow_LinkSteps.cpp), the document's
// outline and the bookmark panel's edits, a page's text as runs and as paragraphs, editing
// paragraphs, the All tools panel, and page marks.

#include "MainWindow.h"

#include "AllToolsPanel.h"
#include "BookmarkPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "Markers.h"
#include "PdfEngine.h"
#include "SideRail.h"
#include "TestDriver.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTextEdit>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace {

// One BM line per bookmark, parents before children: the title indented by two spaces a level,
// the 1-based target page (0 without one), and whether it is shown open.
void printOutline(const QList<OutlineItem>& items, int depth)
{
    for (const OutlineItem& item : items) {
        Markers::write("BM", {QString(depth * 2, QLatin1Char(' ')) + item.title, QString::number(item.page + 1),
                              item.open ? QStringLiteral("open") : QStringLiteral("closed")});
        printOutline(item.children, depth + 1);
    }
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString truncated(double value)
{
    return QString::number(int(value));
}

QString rectText(const QRectF& r)
{
    return QStringList{truncated(r.x()), truncated(r.y()), truncated(r.width()), truncated(r.height())}.join(
        QLatin1Char(','));
}

// Every item of the tree at any depth, parents before children.
QList<QTreeWidgetItem*> allItems(const QTreeWidget* tree)
{
    QList<QTreeWidgetItem*> items;
    QList<QTreeWidgetItem*> pending;
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i)
        pending.append(tree->topLevelItem(i));
    while (!pending.isEmpty()) {
        QTreeWidgetItem* item = pending.takeLast();
        items.append(item);
        for (int i = item->childCount() - 1; i >= 0; --i)
            pending.append(item->child(i));
    }
    return items;
}

QString indexes(const QList<int>& list)
{
    QStringList parts;
    for (const int i : list)
        parts << QString::number(i);
    return parts.join(QLatin1Char(','));
}

// A step's text field: "@path" stands for the file's contents, read as UTF-8 and trimmed (empty
// when it cannot be read); anything else for itself.
QString fileOrText(const QString& field)
{
    if (!field.startsWith(QLatin1Char('@')))
        return field;
    QFile file(field.mid(1));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

bool MainWindow::runEditTestStep(const QString& step, bool* handled)
{
    if (const bool done = runLinkTestStep(step, handled); *handled)
        return done;
    *handled = true;
    if (step == QLatin1String("outline")) {
        DocumentTab* tab = currentTab();
        if (!tab)
            return false;
        printOutline(engine->info(tab->doc.id).outline, 0);
        return true;
    }
    if (step.startsWith(QLatin1String("bmselect:"))) {
        const QString title = step.mid(int(qstrlen("bmselect:")));
        showRailPanel(SideRail::Bookmarks);
        QTreeWidget* tree = bookmarks ? bookmarks->tree : nullptr;
        if (!tree)
            return false;
        const QList<QTreeWidgetItem*> found = tree->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
        if (found.isEmpty())
            return false;
        tree->setCurrentItem(found.first());
        return true;
    }
    // "textruns:N": one RUN line per text object of page N (1-based); "textblocks:N": one BLOCK
    // line per paragraph, its line breaks shown as pilcrows so that it stays one line.
    if (step.startsWith(QLatin1String("textruns:")) || step.startsWith(QLatin1String("textblocks:"))) {
        DocumentTab* tab = currentTab();
        const int page = TestDriver::pageField(step.mid(step.indexOf(QLatin1Char(':')) + 1));
        if (!tab || page < 0 || page >= tab->doc.pageSizes.size())
            return false;
        if (step.startsWith(QLatin1String("textruns:"))) {
            for (const TextRun& run : engine->textRuns(tab->doc.id, page)) {
                const QTransform& m = run.matrix;
                Markers::write("RUN", {QString::number(run.index), run.fontName,
                                       QStringLiteral("emb=%1 sub=%2").arg(run.embedded ? 1 : 0).arg(run.subset ? 1 : 0),
                                       QStringLiteral("size=") + fixed(run.fontSize, 2),
                                       QStringLiteral("m=") + QStringList{fixed(m.m11(), 2), fixed(m.m12(), 2),
                                                                          fixed(m.m21(), 2), fixed(m.m22(), 2),
                                                                          fixed(m.dx(), 1), fixed(m.dy(), 1)}
                                                                  .join(QLatin1Char(',')),
                                       QStringLiteral("rect=") + rectText(run.bounds),
                                       QStringLiteral("mode=%1").arg(run.renderMode), run.fill.name(), run.text});
            }
        } else {
            for (const TextBlock& block : engine->textBlocks(tab->doc.id, page)) {
                QString text = block.text;
                text.replace(QLatin1Char('\n'), QChar(0x00B6));
                Markers::write("BLOCK", {indexes(block.runs), block.fontName, fixed(block.fontSize, 1) + QStringLiteral("pt"),
                                         QStringLiteral("lines=%1").arg(block.lineCount),
                                         QStringLiteral("align=%1").arg(block.align),
                                         QStringLiteral("rtl=%1").arg(block.rtl ? 1 : 0),
                                         QStringLiteral("mode=%1").arg(block.renderMode),
                                         QStringLiteral("rect=") + rectText(block.rect), text});
            }
        }
        std::fflush(stdout);
        return true;
    }
    // The All tools panel: "alltools:id" clicks the task's entry (a greyed one only says so);
    // "alltoolslist" prints one TOOL line per task: id, text, on or off.
    if (step.startsWith(QLatin1String("alltools:"))) {
        const QString id = step.mid(int(qstrlen("alltools:")));
        QTreeWidget* tree = toolsPanel ? toolsPanel->findChild<QTreeWidget*>() : nullptr;
        if (!tree)
            tree = toolsPanel;
        if (!tree)
            return false;
        for (QTreeWidgetItem* item : allItems(tree)) {
            if (item->data(0, Qt::UserRole).toString() != id)
                continue;
            if (!(item->flags() & Qt::ItemIsEnabled))
                say(tr("All tools: %1 is not available").arg(id), 2500);
            else
                emit tree->itemClicked(item, 0);
            return true;
        }
        return false;
    }
    if (step == QLatin1String("alltoolslist")) {
        if (!toolsPanel)
            return false;
        for (QTreeWidgetItem* item : allItems(toolsPanel)) {
            const QString id = item->data(0, Qt::UserRole).toString();
            if (!id.isEmpty())
                Markers::write("TOOL", {id, item->text(0),
                                        (item->flags() & Qt::ItemIsEnabled) ? QStringLiteral("on") : QStringLiteral("off")});
        }
        std::fflush(stdout);
        return true;
    }
    // Bookmarks in the panel's tree: "bmrename:title" renames the current one in place;
    // "bmmove:where|title" puts it after the bookmark of that title, or as its last child when
    // where is "child"; "bmdelete" deletes the selected ones. Each is reported as the panel
    // reports the user's edits.
    if (step.startsWith(QLatin1String("bmrename:")) || step.startsWith(QLatin1String("bmmove:"))) {
        QTreeWidget* tree = bookmarks ? bookmarks->tree : nullptr;
        QTreeWidgetItem* current = tree ? tree->currentItem() : nullptr;
        if (!current)
            return false;
        if (step.startsWith(QLatin1String("bmrename:"))) {
            current->setText(0, step.mid(int(qstrlen("bmrename:"))));
            return true;
        }
        const QStringList f = TestDriver::fields(step.mid(int(qstrlen("bmmove:"))));
        const QList<QTreeWidgetItem*> found =
            tree->findItems(TestDriver::field(f, 1), Qt::MatchExactly | Qt::MatchRecursive);
        if (found.isEmpty())
            return false;
        QTreeWidgetItem* target = found.first();
        // A bookmark cannot go into itself or below itself.
        for (QTreeWidgetItem* up = target; up; up = up->parent()) {
            if (up == current)
                return false;
        }
        if (QTreeWidgetItem* parent = current->parent())
            parent->removeChild(current);
        else
            tree->takeTopLevelItem(tree->indexOfTopLevelItem(current));
        if (TestDriver::field(f, 0) == QLatin1String("child")) {
            target->addChild(current);
            target->setExpanded(true);
        } else if (QTreeWidgetItem* parent = target->parent()) {
            parent->insertChild(parent->indexOfChild(target) + 1, current);
        } else {
            tree->insertTopLevelItem(tree->indexOfTopLevelItem(target) + 1, current);
        }
        tree->setCurrentItem(current);
        emit bookmarks->outlineEdited(bookmarks->outline(), tr("Move bookmark"));
        return true;
    }
    if (step == QLatin1String("bmdelete")) {
        if (!bookmarks)
            return false;
        bookmarks->deleteSelected();
        return true;
    }
    // Page marks. "markdialog:kind|mode|picture": the page-mark dialog of the kind ("Watermark",
    // "Background", "Bates", anything else header and footer), updating when mode is "update";
    // its grab goes to the picture path when one is given. "pagemark:json" (or "pagemark:@file")
    // stamps the settings as they are; "pagemarkremove:kind" takes the kind off; "pagemarks"
    // prints one MARK line per kind the document carries, with its settings.
    if (step.startsWith(QLatin1String("markdialog:")) || step.startsWith(QLatin1String("pagemarkremove:"))) {
        const QStringList f = TestDriver::fields(step.mid(step.indexOf(QLatin1Char(':')) + 1));
        const PageMarks::Kind kind =
            PageMarks::Options::fromJson({{QStringLiteral("kind"), TestDriver::field(f, 0)}}).kind;
        if (step.startsWith(QLatin1String("pagemarkremove:"))) {
            DocumentTab* tab = currentTab();
            if (!tab)
                return false;
            removePageMarks(tab, kind);
            return true;
        }
        testMarkDialogShotPath = TestDriver::field(f, 2);
        pageMarkDialog(kind, TestDriver::field(f, 1) == QLatin1String("update"));
        return true;
    }
    if (step.startsWith(QLatin1String("pagemark:"))) {
        DocumentTab* tab = currentTab();
        if (!tab)
            return false;
        QByteArray json = step.mid(int(qstrlen("pagemark:"))).toUtf8();
        if (json.startsWith('@')) {
            QFile file(QString::fromUtf8(json.mid(1)));
            json = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        applyPageMarks(tab, PageMarks::Options::fromJson(QJsonDocument::fromJson(json).object()));
        return true;
    }
    // "batesfiles:json": Bates numbers over the files queued by "nextpaths:", with these settings.
    if (step.startsWith(QLatin1String("batesfiles:"))) {
        testNextBates = step.mid(int(qstrlen("batesfiles:")));
        return batesFiles();
    }
    if (step == QLatin1String("pagemarks")) {
        DocumentTab* tab = currentTab();
        if (!tab)
            return false;
        for (const PageMarks::Kind kind : engine->pageMarkKinds(tab->doc.id)) {
            PageMarks::Options options;
            engine->pageMarkOptions(tab->doc.id, kind, &options);
            Markers::write("MARK", {PageMarks::kindName(kind),
                                    QString::fromUtf8(QJsonDocument(options.toJson()).toJson(QJsonDocument::Compact))});
        }
        return true;
    }
    // Paragraphs: "textshow:N|search" opens the page's editor on the first paragraph holding the
    // search text; "typetext:N|search|new" puts the new text in it and commits with Ctrl+Return,
    // as a user would; "edittext:N|search|new" edits the paragraph through the window directly.
    // Texts beginning with "@" are read from the file named after it.
    if (step.startsWith(QLatin1String("textshow:")) || step.startsWith(QLatin1String("typetext:"))
        || step.startsWith(QLatin1String("edittext:"))) {
        const QString verb = step.left(step.indexOf(QLatin1Char(':')));
        const QStringList f = TestDriver::fields(step.mid(verb.size() + 1));
        const int page = TestDriver::pageField(TestDriver::field(f, 0));
        const QString search = fileOrText(TestDriver::field(f, 1));
        const QString newText = fileOrText(TestDriver::field(f, 2));
        DocumentTab* tab = currentTab();
        if (verb == QLatin1String("edittext")) {
            if (!tab)
                return false;
            const QList<TextBlock> blocks = engine->textBlocks(tab->doc.id, page);
            // The paragraph that starts with the text, else the first that holds it.
            auto it = std::find_if(blocks.begin(), blocks.end(),
                                   [&](const TextBlock& b) { return b.text.startsWith(search); });
            if (it == blocks.end())
                it = std::find_if(blocks.begin(), blocks.end(), [&](const TextBlock& b) { return b.text.contains(search); });
            if (it == blocks.end())
                say(tr("No paragraph starts with %1").arg(search), 2500);
            else
                editTextBlock(tab, *it, newText);
            return true;
        }
        DocumentView* view = currentView();
        if (!tab || !view)
            return false;
        setToolForAll(DocumentView::EditText);
        if (verb == QLatin1String("textshow")) {
            for (const TextBlock& block : engine->textBlocks(tab->doc.id, page)) {
                if (block.text.contains(search)) {
                    view->editTextBlockForTest(block.page, search, block.text);
                    return true;
                }
            }
            return false;
        }
        view->editTextBlockForTest(page, search, newText);
        // The open "TextEditor": one closed before it may still wait for its deletion.
        QWidget* editor = view->textEditor();
        if (!editor) {
            say(tr("No paragraph contains %1").arg(TestDriver::field(f, 1)), 2500);
            return true;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
        QApplication::sendEvent(editor, &press);
        return true;
    }
    *handled = false;
    return false;
}
