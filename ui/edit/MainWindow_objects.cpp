// The window's side of the objects tool: the object commands and their menu, turning, flipping,
// aligning, distributing and deleting the selected objects, each as one undoable edit.

#include "MainWindow.h"

#include "CommandTable.h"
#include "CropDialog.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "Icons.h"
#include "Markers.h"
#include "Platform.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>

#include <algorithm>

namespace {



// Turns the object commands, and the requests a document view sends by signal, into edits of the
// selected page objects. The commands are registered once and found again by id whenever the
// context menu is built or their enabled state is refreshed. Each command reads the selection
// through objectSelection, works out object indexes and, unless it deletes, transforms in page
// coordinates, then hands the work to formBuild as a closure under an undo label. Moving, turning,
// flipping, aligning and distributing meet in transformObjects, while deleting has its own path
// because the indexes don't outlive it.
QString alignId(const char* name)
{
    return QStringLiteral("obj.align.") + QString::fromLatin1(name);
}

// One menu entry per action, a submenu's entries as "Submenu > Entry", disabled ones marked.
void listMenu(const QMenu* menu, const QString& prefix, QStringList* entries)
{
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        if (const QMenu* sub = action->menu()) {
            listMenu(sub, prefix + sub->title() + QStringLiteral(" > "), entries);
            // A submenu adds no line of its own, so an empty one leaves no trace in the list.
            continue;
        }
        entries->append(prefix + action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    }
}

// The transform of a whole selection about the centre of its box.
QTransform aboutCentre(const QPointF& c, const QTransform& middle)
{
    // Qt applies the leftmost factor first: the centre moves to the origin, the middle transform
    // acts there, and the last step moves it back. With the centre at (100, 50) and a 90° turn,
    // the point (110, 50) becomes (10, 0), then (0, 10), and ends at (100, 60). In another order
    // the selection would swing around the page's origin.
    return QTransform::fromTranslate(-c.x(), -c.y()) * middle * QTransform::fromTranslate(c.x(), c.y());
}

QRectF unionBox(const QList<DocumentView::ObjectRef>& refs)
{
    // QRectF::united ignores a null rectangle, so starting from one doesn't pull the page origin
    // into the box. An empty list gives a null box.
    QRectF box;
    for (const DocumentView::ObjectRef& ref : refs)
        box = box.united(ref.bounds);
    return box;
}

// Joins the paths of all the objects into one list, so that the selection forms a single group
// under a single transform. Paths {3} and {7} give {3, 7}.
QList<int> partsOf(const QList<DocumentView::ObjectRef>& refs)
{
    QList<int> parts;
    for (const DocumentView::ObjectRef& ref : refs)
        parts += ref.path;
    return parts;
}

} // namespace

void MainWindow::registerObjectActions()
{
    auto add = [this](const QString& id, const QString& text, auto run) {
        QAction* command = addCommand(id, text, {});
        connect(command, &QAction::triggered, this, run);
        documentCommands.append(command);
    };
    // The picture commands (MainWindow_pictures.cpp).
    add(QStringLiteral("obj.addImage"), tr("Add image…"), [this] { addImageFromFile(); });
    add(QStringLiteral("obj.replace"), tr("Replace image…"), [this] { replaceSelectedImage(); });
    add(QStringLiteral("obj.saveImage"), tr("Save image as…"), [this] { countRefusal(saveSelectedImage()); });
    add(QStringLiteral("obj.rotateCw"), tr("Turn 90° clockwise"), [this] { turnSelectedObjects(90); });
    add(QStringLiteral("obj.rotateCcw"), tr("Turn 90° counterclockwise"), [this] { turnSelectedObjects(-90); });
    add(QStringLiteral("obj.flipH"), tr("Flip horizontally"), [this] { flipSelectedObjects(true); });
    add(QStringLiteral("obj.flipV"), tr("Flip vertically"), [this] { flipSelectedObjects(false); });
    add(QStringLiteral("obj.delete"), tr("Delete selected objects"), [this] { deleteSelectedObjects(); });
    for (const Commands::AlignCommand& row : Commands::kAlignCommands) {
        const QString name = QString::fromLatin1(row.name);
        // The id comes from alignId here, in objectMenu and in updateObjectActions, so a row named
        // "left" is "obj.align.left" in all three. The lambda captures its own copy of the name
        // because it runs long after the loop has ended.
        add(alignId(row.name), tr(row.text), [this, name] { alignSelectedObjects(name); });
    }
    // A command has no page or drawn rectangle to offer, so it passes -1 and a null rectangle. The
    // view's cropRequested signal opens the same dialog with both filled in.
    add(QStringLiteral("pages.crop"), tr("Crop pages…"), [this] { cropDialog(-1, QRectF()); });
}

// Builds a new menu on each call from the actions already registered. The menu doesn't own those
// actions: deleting it leaves the commands alive, and their enabled state shows here without being
// copied. The parent owns the menu until the caller deletes it.
QMenu* MainWindow::objectMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    auto put = [this](QMenu* into, const char* id) {
        // An id that isn't registered simply gets no entry.
        if (QAction* command = commandById(QString::fromLatin1(id)))
            into->addAction(command);
    };
    put(menu, "obj.replace");
    put(menu, "obj.saveImage");
    menu->addSeparator();
    for (const char* id : {"obj.rotateCw", "obj.rotateCcw", "obj.flipH", "obj.flipV"})
        put(menu, id);
    menu->addSeparator();
    QMenu* align = menu->addMenu(Icons::get(QStringLiteral("alignLeft")), tr("Align"));
    for (const Commands::AlignCommand& row : Commands::kAlignCommands) {
        // The line between aligning and distributing depends on the table's order: "distH" has to
        // be the first of the distribute rows, or some of them land above the separator.
        if (qstrcmp(row.name, "distH") == 0)
            align->addSeparator();
        if (QAction* command = commandById(alignId(row.name)))
            align->addAction(command);
    }
    menu->addSeparator();
    put(menu, "obj.delete");
    return menu;
}

// Brings the enabled state in line with the current view's selection. It runs on each selection
// change and again just before the context menu is built. Without a view the selection counts as
// empty, and without a tab every command handled here goes off.
void MainWindow::updateObjectActions()
{
    DocumentView* view = currentView();
    const QList<DocumentView::ObjectRef> refs = view ? view->selectedObjects() : QList<DocumentView::ObjectRef>();
    const bool tab = currentTab() != nullptr;
    auto enable = [this, tab](const QString& id, bool on) {
        if (QAction* command = commandById(id))
            command->setEnabled(tab && on);
    };
    // The same test, one object and that a picture, is made again by selectedPicture when the
    // command runs.
    const bool onePicture = refs.size() == 1 && refs.first().kind == PageObject::Picture;
    enable(QStringLiteral("obj.replace"), onePicture);
    enable(QStringLiteral("obj.saveImage"), onePicture);
    for (const char* id : {"obj.rotateCw", "obj.rotateCcw", "obj.flipH", "obj.flipV", "obj.delete"})
        enable(QString::fromLatin1(id), !refs.isEmpty());
    for (const Commands::AlignCommand& row : Commands::kAlignCommands) {
        const bool distribute = QByteArray(row.name).startsWith("dist");
        // Distributing leaves the two outermost objects in place, so it needs a third to move.
        // Aligning accepts a single object, which then lines up with the page.
        enable(alignId(row.name), distribute ? refs.size() >= 3 : !refs.isEmpty());
    }
}

// Call this once for each view: these are plain connections, so a second call would make every
// request run twice.
void MainWindow::connectObjects(DocumentView* view)
{
    const QPointer<DocumentView> guard(view);
    connect(view, &DocumentView::objectsTransformRequested, this,
            [this, guard](int page, const QList<int>& parts, const QTransform& xf) {
                if (!guard)
                    return;
                const QTransform::TransformationType type = xf.type();
                // QTransform::type() reports the most complex part of the matrix, and its values
                // rise with complexity. A pure shift gives "Move", a scale gives "Resize" even
                // when it also shifts, and a rotation gives "Turn".
                const QString verb = type <= QTransform::TxTranslate ? tr("Move ")
                                     : type == QTransform::TxScale    ? tr("Resize ")
                                                                      : tr("Turn ");
                const QString what = guard->selectedObjects().size() == 1 ? tr("object") : tr("objects");
                // The braces wrap the parts and the transform into lists of one: a single group
                // with a single transform.
                transformObjects(guard, page, {parts}, {xf}, verb + what);
            });
    connect(view, &DocumentView::objectsDeleteRequested, this, [this] { deleteSelectedObjects(); });
    connect(view, &DocumentView::objectSelectionChanged, this, [this] { updateObjectActions(); });
    connect(view, &DocumentView::objectsCut, this, [this](int page, int listed) {
        // Pages are counted from 0 in the code and from 1 for the reader, so page 0 is shown as
        // page 1.
        statusBar()->showMessage(tr("Page %1 has too many objects: only the first %2 can be selected.")
                                     .arg(page + 1)
                                     .arg(QLocale().toString(listed)));
    });
    connect(view, &DocumentView::objectMenuRequested, this, [this, guard](QPoint at) {
        if (!guard)
            return;
        updateObjectActions();
        QMenu* menu = objectMenu(guard);
        // exec would block until someone closes the menu, so a scripted run writes the entries to
        // a marker instead.
        if (Platform::testMode()) {
            QStringList entries;
            listMenu(menu, QString(), &entries);
            Markers::write("MENU", {entries.join(QStringLiteral(" | "))});
        } else {
            menu->exec(at);
        }
        menu->deleteLater();
    });
    connect(view, &DocumentView::cropRequested, this, [this](int page, const QRectF& rect) { cropDialog(page, rect); });
}

// Fetches what every object command starts from. It returns true only with a non-empty selection,
// and only then are view and page set. An empty selection is reported to the user, a missing view
// is not. The caller's list is its own, so clearing the view's selection later doesn't empty it.
bool MainWindow::objectSelection(DocumentView** view, QList<DocumentView::ObjectRef>* refs, int* page)
{
    DocumentView* current = currentView();
    if (!current)
        return false;
    *refs = current->selectedObjects();
    if (!refs->isEmpty()) {
        *view = current;
        *page = current->objectSelectionPage();
        return true;
    }
    say(tr("Select a picture or object first (Edit a PDF > Edit images & objects)."), 4000);
    return false;
}

// Applies transforms[i] to the objects in groups[i], so the two lists must have the same length
// and order. It returns false without a view, a tab or any groups, and otherwise whatever
// formBuild reports.
bool MainWindow::transformObjects(DocumentView* view, int page, const QList<QList<int>>& groups,
                                  const QList<QTransform>& transforms, const QString& label)
{
    DocumentTab* tab = currentTab();
    if (!view || !tab || groups.isEmpty())
        return false;
    // A transform keeps every object's index, so the same entries can be picked again after the
    // edit has dropped the page's selection: arrow-key nudges go on.
    QList<std::pair<int, int>> pairs;
    // Only a selection on the edited page is remembered, since indexes mean nothing on another
    // page.
    if (view->objectSelectionPage() == page) {
        for (const DocumentView::ObjectRef& ref : view->selectedObjects())
            pairs.append({ref.kind, ref.path.value(0, -1)});
    }
    // The closure may run again on redo, so it holds copies of its values and the document's id,
    // not the tab or the view.
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    const bool done = formBuild(tab, label, [e, docId, page, groups, transforms] {
        return e->transformObjects(docId, page, groups, transforms);
    });
    const QPointer<DocumentView> guard(view);
    if (done && guard && !pairs.isEmpty())
        guard->selectObjects(page, pairs);
    return done;
}

void MainWindow::turnSelectedObjects(double degrees)
{
    DocumentView* view = nullptr;
    QList<DocumentView::ObjectRef> refs;
    int page = -1;
    if (!objectSelection(&view, &refs, &page))
        return;
    QTransform turn;
    // Page coordinates grow downwards, so a positive angle turns clockwise, as the command texts
    // promise.
    turn.rotate(degrees);
    transformObjects(view, page, {partsOf(refs)}, {aboutCentre(unionBox(refs).center(), turn)},
                     refs.size() == 1 ? tr("Turn object") : tr("Turn objects"));
}

void MainWindow::flipSelectedObjects(bool horizontal)
{
    DocumentView* view = nullptr;
    QList<DocumentView::ObjectRef> refs;
    int page = -1;
    if (!objectSelection(&view, &refs, &page))
        return;
    // A scale of -1 mirrors one axis. About a centre at x = 100, a point at 110 goes to 10, then
    // -10, and ends at 90, while y stays the same.
    const QTransform flip = horizontal ? QTransform::fromScale(-1, 1) : QTransform::fromScale(1, -1);
    transformObjects(view, page, {partsOf(refs)}, {aboutCentre(unionBox(refs).center(), flip)},
                     horizontal ? tr("Flip horizontally") : tr("Flip vertically"));
}

// Works out a separate shift for each object and passes them on as one edit, so a single undo
// takes them all back. The name is the table row's name without the id prefix.
void MainWindow::alignSelectedObjects(const QString& name)
{
    DocumentView* view = nullptr;
    QList<DocumentView::ObjectRef> refs;
    int page = -1;
    if (!objectSelection(&view, &refs, &page))
        return;
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const bool distribute = name.startsWith(QLatin1String("dist"));
    if (distribute && refs.size() < 3) {
        say(tr("Select three or more objects to distribute them."), 4000);
        return;
    }
    // Several objects line up with the box around them all.
    QRectF r = unionBox(refs);
    // One object lines up with the page.
    if (refs.size() == 1 && page >= 0 && page < tab->doc.pageSizes.size())
        r = QRectF(QPointF(0, 0), tab->doc.pageSizes.at(page));
    QList<QList<int>> groups;
    QList<QTransform> transforms;
    QString label;
    if (!distribute) {
        label = tr("Align objects");
        for (const DocumentView::ObjectRef& ref : std::as_const(refs)) {
            const QRectF& q = ref.bounds;
            double dx = 0, dy = 0;
            if (name == QLatin1String("left"))
                dx = r.left() - q.left();
            else if (name == QLatin1String("right"))
                dx = (r.left() + r.width()) - (q.left() + q.width());
            else if (name == QLatin1String("hcenter"))
                dx = (r.left() + r.width() / 2) - (q.left() + q.width() / 2);
            else if (name == QLatin1String("top"))
                dy = r.top() - q.top();
            else if (name == QLatin1String("bottom"))
                dy = (r.top() + r.height()) - (q.top() + q.height());
            else if (name == QLatin1String("vcenter"))
                dy = (r.top() + r.height() / 2) - (q.top() + q.height() / 2);
            // The object that already defines the edge gets a shift of exactly 0 and is left out
            // of the edit. With one object on a page 600 wide, "hcenter" for a box at 100, 50
            // wide, gives 300 - 125 = 175.
            if (dx == 0 && dy == 0)
                continue;
            groups.append(ref.path);
            transforms.append(QTransform::fromTranslate(dx, dy));
        }
    } else {
        label = tr("Distribute objects");
        const bool across = name == QLatin1String("distH");
        auto centre = [across](const DocumentView::ObjectRef& ref) {
            return across ? ref.bounds.x() + ref.bounds.width() / 2 : ref.bounds.y() + ref.bounds.height() / 2;
        };
        QList<DocumentView::ObjectRef> sorted = refs;
        // The stable sort keeps objects with equal centres in selection order, so the result
        // doesn't vary.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&centre](const auto& a, const auto& b) { return centre(a) < centre(b); });
        const qsizetype n = sorted.size();
        const double first = centre(sorted.first());
        const double last = centre(sorted.last());
        for (qsizetype i = 1; i + 1 < n; ++i) {
            // Spaces the centres evenly, not the gaps between the objects. Centres at 10, 20 and
            // 70 give the middle one a target of 10 + 60 * 1 / 2 = 40, a shift of 20. The check
            // for three objects above keeps the divisor at 2 or more.
            const double shift = first + (last - first) * double(i) / double(n - 1) - centre(sorted.at(i));
            groups.append(sorted.at(i).path);
            transforms.append(across ? QTransform::fromTranslate(shift, 0) : QTransform::fromTranslate(0, shift));
        }
    }
    // Only aligning can get here with nothing to do, as distributing adds at least one group.
    // Stopping now avoids an undo step that changes nothing.
    if (groups.isEmpty()) {
        say(tr("Already aligned."), 3000);
        return;
    }
    transformObjects(view, page, groups, transforms, label);
}

void MainWindow::deleteSelectedObjects()
{
    DocumentView* view = nullptr;
    QList<DocumentView::ObjectRef> refs;
    int page = -1;
    if (!objectSelection(&view, &refs, &page))
        return;
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    // The indexes die with the edit: the selection goes first.
    view->selectObjects(-1, {});
    // All the indexes go to the engine in one call, because they describe the page as it was
    // before anything was removed. They come from refs, which still holds them after the view's
    // selection is cleared.
    const QList<int> parts = partsOf(refs);
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    formBuild(tab, refs.size() == 1 ? tr("Delete object") : tr("Delete objects"),
              [e, docId, page, parts] { return e->deleteObjects(docId, page, parts); });
}
