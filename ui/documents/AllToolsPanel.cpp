/*
 * Builds a two-level tree of tasks from a fixed table and reports a click on a startable one by
 * its id. The constructor walks the catalogue and sorts entries three ways: greyed when comingSoon
 * says so, clickable when the caller's list holds the id, and otherwise dropped. The id travels in
 * the item's user data, and the click handler reads it back from there. The ids tie the table,
 * implementedIds and the caller's list together, so they must be spelled the same in all three.
 */
#include "AllToolsPanel.h"

#include <QFont>

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QList<AllToolsPanel::Category>& AllToolsPanel::catalogue()
{
    static const QList<Category> table = {
        {"Most used",
         {{"comment", "Comment", 2},
          {"organize", "Organize pages", 2},
          {"combine", "Combine files", 2},
          {"fillsign", "Fill & Sign", 3},
          {"edit", "Edit a PDF", 4},
          {"export", "Export a PDF", 5}}},
        {"Create & convert", {{"create", "Create a PDF", 5}, {"scan", "Scan & OCR", 5}, {"compress", "Compress a PDF", 5}}},
        {"Forms & signatures", {{"prepareform", "Prepare a form", 3}, {"sign", "Sign with certificate", 3}}},
        {"Edit",
         {{"stamp", "Add a stamp", 2},
          {"editobjects", "Edit images & objects", 4},
          {"crop", "Crop pages", 4},
          {"headerfooter", "Headers & footers", 4},
          {"watermark", "Watermark", 4},
          {"bates", "Bates numbering", 4},
          {"richmedia", "Rich media", 4}}},
        {"Protect", {{"protect", "Protect a PDF", 6}, {"redact", "Redact a PDF", 6}}},
        {"Pro",
         {{"compare", "Compare files", 6},
          {"measure", "Measure", 6},
          {"actions", "Action wizard", 6},
          {"standards", "PDF standards", 6},
          {"accessibility", "Accessibility", 6},
          {"printprod", "Print production", 6},
          {"index", "Search index", 6}}},
    };
    return table;
}

// An id added here stops being greyed, but its entry then shows only if the caller also lists it
// as handled.
const QStringList& AllToolsPanel::implementedIds()
{
    static const QStringList ids = {"organize",    "combine",  "comment", "stamp",       "fillsign", "prepareform",
                                    "sign",        "edit",     "headerfooter", "watermark", "bates",  "editobjects",
                                    "crop",        "compress", "export",  "scan",        "create",   "protect",
                                    "redact",      "compare",  "measure"};
    return ids;
}

// "crop" has phase 4 but is in the id list, so it is not coming soon; "richmedia", also of phase
// 4, is not in the list and is.
bool AllToolsPanel::comingSoon(const Entry& entry)
{
    return entry.phase > 1 && !implementedIds().contains(QLatin1String(entry.id));
}

AllToolsPanel::AllToolsPanel(const QStringList& handled, QWidget* parent)
    : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setIndentation(10);
    setRootIsDecorated(false);
    setMinimumWidth(220);

    QFont bold = font();
    bold.setWeight(QFont::Bold);
    for (const Category& category : catalogue()) {
        QList<QTreeWidgetItem*> children;
        for (const Entry& entry : category.entries) {
            const QString text = QString::fromUtf8(entry.text);
            const QString id = QLatin1String(entry.id);
            auto* item = new QTreeWidgetItem;
            // Tested before the handled list, so an unbuilt task stays greyed even if the caller
            // claims to handle it.
            if (comingSoon(entry)) {
                item->setText(0, tr("%1   \u00B7  Coming soon").arg(text));
                item->setFlags(Qt::NoItemFlags);
            } else if (handled.contains(id)) {
                item->setText(0, text);
            } else {
                // Not startable in this build: no entry rather than one that does nothing.
                delete item;
                continue;
            }
            item->setData(0, Qt::UserRole, id);
            children << item;
        }
        if (children.isEmpty())
            continue;
        // The category row is made only once it has children. Until addChildren hands them over,
        // the items belong to no tree, which is why a dropped one can simply be deleted above.
        auto* top = new QTreeWidgetItem(this, {QString::fromUtf8(category.title)});
        // Enabled but not selectable, so a category cannot become the selected row.
        top->setFlags(Qt::ItemIsEnabled);
        top->setFont(0, bold);
        top->addChildren(children);
        top->setExpanded(true);
    }

    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // Items without flags never reach here from a click; category items carry no id.
        if (!item || !(item->flags() & Qt::ItemIsEnabled))
            return;
        // A category row has no user data, which reads as an empty string and emits nothing.
        const QString id = item->data(0, Qt::UserRole).toString();
        if (!id.isEmpty())
            emit toolChosen(id);
    });
}
