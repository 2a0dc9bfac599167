// The "Edit a PDF" family of script steps. So far its bookmark verbs that read: the document's
// outline and choosing a bookmark in the side rail's tree. The verbs that change bookmarks, links,
// paragraphs and page marks join here with the features that write them.

#include "MainWindow.h"

#include "BookmarkPanel.h"
#include "DocumentTab.h"
#include "Markers.h"
#include "PdfEngine.h"
#include "SideRail.h"
#include "TestDriver.h"

#include <QTreeWidget>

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

} // namespace

bool MainWindow::runEditTestStep(const QString& step, bool* handled)
{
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
    *handled = false;
    return false;
}
