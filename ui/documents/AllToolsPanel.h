#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

// The catalogue of the program's larger tasks, left of the tabs: six categories, each with its
// tasks in a fixed order. Clicking an available task emits toolChosen with its id; the window
// starts the task. Tasks planned for later releases show greyed with "Coming soon" and cannot be
// chosen. GUI thread only.
class AllToolsPanel : public QTreeWidget {
    Q_OBJECT
public:
    struct Entry {
        const char* id;     // ASCII task id
        const char* text;   // UTF-8
        int phase;          // release phase
    };
    struct Category {
        const char* title;
        QList<Entry> entries;
    };
    // The whole catalogue, in order.
    static const QList<Category>& catalogue();
    // The ids of the tasks that are built; every other entry is coming soon.
    static const QStringList& implementedIds();
    // Whether an entry is coming soon: not built and of a phase after the first.
    static bool comingSoon(const Entry& entry);

    // Lists the entries that are coming soon and those whose id is in `handled` (the tasks the
    // window can start); other entries are left out, and so is a category left empty.
    explicit AllToolsPanel(const QStringList& handled, QWidget* parent = nullptr);

signals:
    void toolChosen(const QString& toolId);
};
