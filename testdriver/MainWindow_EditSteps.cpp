// The "Edit a PDF" family of script steps. So far: the document's outline, choosing a bookmark in
// the side rail's tree, a page's text as runs and as paragraphs, and editing paragraphs. The verbs
// that change bookmarks, links and page marks join here with the features that write them.

#include "MainWindow.h"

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

// The numbers of a marker field: "%g" keeps them short and free of float noise.
QString number(double value)
{
    return QString::number(value, 'g', 6);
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
    // "textruns:N": one TR line per run of page N (1-based): object index, text, font, size,
    // render mode. "textblocks:N": one TB line per paragraph: text, runs, font, size, alignment
    // (0 left, 1 centre, 2 right), rtl, lines.
    if (step.startsWith(QLatin1String("textruns:")) || step.startsWith(QLatin1String("textblocks:"))) {
        DocumentTab* tab = currentTab();
        const int page = TestDriver::pageField(step.mid(step.indexOf(QLatin1Char(':')) + 1));
        if (!tab || page < 0 || page >= tab->doc.pageSizes.size())
            return false;
        if (step.startsWith(QLatin1String("textruns:"))) {
            for (const TextRun& run : engine->textRuns(tab->doc.id, page))
                Markers::write("TR", {QString::number(run.index), run.text, run.fontName, number(run.fontSize),
                                      QString::number(run.renderMode)});
        } else {
            for (const TextBlock& block : engine->textBlocks(tab->doc.id, page))
                Markers::write("TB", {block.text, indexes(block.runs), block.fontName, number(block.fontSize),
                                      QString::number(block.align), block.rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"),
                                      QString::number(block.lineCount)});
        }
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
        batesFiles();
        return true;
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
            const auto it = std::find_if(blocks.begin(), blocks.end(),
                                         [&](const TextBlock& b) { return b.text.contains(search); });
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
