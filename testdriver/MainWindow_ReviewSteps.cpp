// The "Review" family of script steps: driving the Comments panel (listing, searching, sorting,
// filtering, selecting, replying, setting a status, ticking the check mark, deleting), the Layers
// panel (listing, switching a layer, resetting), exporting and importing comment files and making
// comment summaries without their dialogs, and the page-label verbs: applying a label range as the
// page-label command would, and printing the labels the current document shows.

#include "MainWindow.h"

#include "CommentsPanel.h"
#include "DocumentTab.h"
#include "LayersPanel.h"
#include "Markers.h"
#include "PageLabels.h"
#include "SideRail.h"
#include "TestDriver.h"

#include <QStringList>

namespace {

// "first,last,style,prefix,start": 1-based pages; style empty for decimal, "none" for no number,
// else its first character (below U+0100); a start below 2 or unreadable is 1.
bool labelsStep(MainWindow& w, const QString& argument)
{
    DocumentTab* tab = w.currentTab();
    const QStringList parts = argument.split(QLatin1Char(','));
    if (!tab || parts.size() != 5)
        return false;
    LabelRange range;
    const QString& style = parts.at(2);
    if (style.isEmpty())
        range.style = 'D';
    else if (style == QLatin1String("none") || style.at(0).unicode() >= 0x100)
        range.style = 0;
    else
        range.style = char(style.at(0).unicode());
    range.prefix = parts.at(3);
    const int start = TestDriver::parseInt(parts.at(4));
    range.start = start < 2 ? 1 : start;
    // A page number that is no 32-bit number reads as 0, that is page index -1.
    return w.applyPageLabels(tab, TestDriver::parseInt(parts.at(0)) - 1, TestDriver::parseInt(parts.at(1)) - 1,
                             range);
}

bool labelsPrintStep(MainWindow& w)
{
    DocumentTab* tab = w.currentTab();
    if (!tab)
        return false;
    const QList<QString>& labels = tab->doc.pageLabels;
    Markers::write("LABELS", {labels.isEmpty() ? QStringLiteral("(none)") : QStringList(labels).join(QLatin1Char(' '))});
    return true;
}

CommentsPanel::Sort sortOf(const QString& word)
{
    if (word == QLatin1String("author"))
        return CommentsPanel::Author;
    if (word == QLatin1String("date"))
        return CommentsPanel::Date;
    if (word == QLatin1String("type"))
        return CommentsPanel::Type;
    if (word == QLatin1String("color"))
        return CommentsPanel::Color;
    return CommentsPanel::Page;
}

// "summarize:" words: the first picks the layout ("list" comments only, "separate" pages then
// numbered comments, else connector lines); "author", "date" or "type" anywhere the sort, in that
// precedence; "all" anywhere every page.
SummaryOptions summaryOptionsOf(const QString& argument)
{
    const QStringList words = argument.split(QLatin1Char(','));
    SummaryOptions options;
    const QString& first = words.first();
    options.layout = first == QLatin1String("list") ? 0 : first == QLatin1String("separate") ? 2 : 1;
    options.sortKey = words.contains(QLatin1String("author")) ? 1
        : words.contains(QLatin1String("date"))               ? 2
        : words.contains(QLatin1String("type"))               ? 3
                                                              : 0;
    options.allPages = words.contains(QLatin1String("all"));
    return options;
}

// The comment verbs; false in *handled when the step is none of them.
bool commentStep(MainWindow& w, const QString& step, bool* handled)
{
    CommentsPanel* panel = w.commentsPanel;
    *handled = true;
    auto argument = [&step](const char* verb) { return step.mid(int(qstrlen(verb))); };
    if (step == QLatin1String("cmtlist")) {
        w.refreshComments(false);
        for (const QString& line : panel->visibleLines())
            Markers::writePlain(QStringLiteral("CMT ") + line);
        return true;
    }
    if (step == QLatin1String("comments")) {
        w.showRailPanel(SideRail::Comments);
        return true;
    }
    if (step.startsWith(QLatin1String("cmtsearch:"))) {
        panel->setSearch(argument("cmtsearch:"));
        return true;
    }
    if (step.startsWith(QLatin1String("cmtsort:"))) {
        panel->setSort(sortOf(argument("cmtsort:")));
        return true;
    }
    if (step.startsWith(QLatin1String("cmtfilter:"))) {
        const QString text = argument("cmtfilter:");
        if (text == QLatin1String("clear")) {
            panel->clearFilters();
            return true;
        }
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        return eq >= 0 && panel->setFilter(text.left(eq), text.mid(eq + 1), false);
    }
    if (step.startsWith(QLatin1String("cmtselect:")))
        return panel->selectVisible(TestDriver::parseInt(argument("cmtselect:")));
    if (step.startsWith(QLatin1String("cmtreply:"))) {
        panel->replyToCurrent(argument("cmtreply:"));
        return true;
    }
    if (step.startsWith(QLatin1String("cmtstatus:"))) {
        panel->setStatusOfCurrent(argument("cmtstatus:"));
        return true;
    }
    if (step == QLatin1String("cmtmark")) {
        panel->toggleMarkOfCurrent();
        return true;
    }
    if (step == QLatin1String("cmtdelete")) {
        int page = -1;
        const QString name = panel->currentComment(&page);
        DocumentTab* tab = w.currentTab();
        if (!tab || name.isEmpty())
            return false;
        w.deleteThread(tab, page, name);
        return true;
    }
    if (step.startsWith(QLatin1String("exportcmt:"))) {
        // "fdf|path", "xfdfsel|path" (the selected comments), anything else: all as XFDF.
        // The path is everything after the first bar, bars included.
        const QString text = argument("exportcmt:");
        const qsizetype bar = text.indexOf(QLatin1Char('|'));
        const QString format = bar >= 0 ? text.left(bar) : text;
        w.testNextPath = bar >= 0 ? text.mid(bar + 1) : QString();
        return w.exportComments(format != QLatin1String("fdf"), format == QLatin1String("xfdfsel"));
    }
    if (step.startsWith(QLatin1String("importcmt:"))) {
        w.testNextPath = argument("importcmt:");
        w.importComments();
        return true;
    }
    if (step.startsWith(QLatin1String("summarize:"))) {
        w.summaryOptions = summaryOptionsOf(argument("summarize:"));
        return w.summarizeComments(false);
    }
    *handled = false;
    return false;
}

// The layer verbs; false in *handled when the step is none of them.
bool layerStep(MainWindow& w, const QString& step, bool* handled)
{
    LayersPanel* panel = w.layersPanel;
    *handled = true;
    if (step == QLatin1String("layerslist")) {
        w.refreshLayers();
        for (const QString& line : panel->lines())
            Markers::writePlain(QStringLiteral("LAYER ") + line);
        return true;
    }
    if (step == QLatin1String("layers")) {
        w.showRailPanel(SideRail::Layers);
        return true;
    }
    if (step.startsWith(QLatin1String("layer:"))) {
        const QString text = step.mid(int(qstrlen("layer:")));
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        const QString name = eq >= 0 ? text.left(eq) : text;
        const bool on = eq >= 0 && text.mid(eq + 1) == QLatin1String("on");
        if (!panel->setVisible(name, on))
            Markers::writePlain(QStringLiteral("LAYER %1 refused (locked or not found)").arg(text));
        return true;
    }
    if (step == QLatin1String("layersreset")) {
        emit panel->resetRequested();
        return true;
    }
    *handled = false;
    return false;
}

} // namespace

bool MainWindow::runReviewTestStep(const QString& step, bool* handled)
{
    if (commentsPanel) {
        const bool result = commentStep(*this, step, handled);
        if (*handled)
            return result;
    }
    if (layersPanel) {
        const bool result = layerStep(*this, step, handled);
        if (*handled)
            return result;
    }
    *handled = true;
    if (step.startsWith(QLatin1String("labels:")))
        return labelsStep(*this, step.mid(int(qstrlen("labels:"))));
    if (step == QLatin1String("labelsprint"))
        return labelsPrintStep(*this);
    *handled = false;
    return false;
}
