// The link verbs of the "Edit a PDF" family of script steps: the next link dialog's answer, a link
// rectangle drawn with the link tool, the links of a page listed, a link followed, its properties
// changed, moved, dragged by a handle and deleted, and a shot of the link dialog.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "LinkDialog.h"
#include "Markers.h"
#include "PdfEngine.h"
#include "TestDriver.h"

#include <QEvent>

#include <cmath>
#include <cstdio>

namespace {

bool after(const QString& step, const char* verb, QString* argument)
{
    if (!step.startsWith(QLatin1String(verb)))
        return false;
    *argument = step.mid(int(qstrlen(verb)));
    return true;
}

// Fields from `first` on as a rectangle x, y, w, h in page points.
QRectF rectField(const QStringList& fields, int first)
{
    double n[4];
    for (int i = 0; i < 4; ++i)
        n[i] = TestDriver::field(fields, first + i).trimmed().toDouble();
    return {n[0], n[1], n[2], n[3]};
}

QString truncated(double value)
{
    return QString::number(int(value));
}

} // namespace

bool MainWindow::runLinkTestStep(const QString& step, bool* handled)
{
    *handled = true;
    DocumentView* view = currentView();
    DocumentTab* tab = currentTab();
    QString arg;

    if (after(step, "nextlink:", &arg)) {
        testNextLink = arg;
        return true;
    }
    // "linkrect:page|x|y|w|h": a rectangle drawn with the link tool.
    if (after(step, "linkrect:", &arg)) {
        if (!view)
            return false;
        const QStringList fields = TestDriver::fields(arg);
        setToolForAll(DocumentView::LinkEdit);
        emit view->rectMarked(DocumentView::LinkEdit, TestDriver::pageField(TestDriver::field(fields, 0)),
                              rectField(fields, 1));
        return true;
    }
    // "links:page": one LINK line per link: page, index, kind, target page (1-based, 0 none),
    // address, file, rectangle x,y,w,h, vis=border, colour, highlight.
    if (after(step, "links:", &arg)) {
        if (!tab)
            return false;
        const int page = TestDriver::pageField(arg);
        for (const LinkInfo& listed : engine->links(tab->doc.id, page)) {
            const LinkInfo link = engine->linkDef(tab->doc.id, listed.page, listed.index);
            Markers::write("LINK", {QString::number(listed.page + 1), QString::number(listed.index),
                                    QString::number(listed.kind), QString::number(listed.destPage + 1), listed.uri,
                                    listed.file,
                                    QStringList{truncated(listed.rect.x()), truncated(listed.rect.y()),
                                                truncated(listed.rect.width()), truncated(listed.rect.height())}
                                        .join(QLatin1Char(',')),
                                    QStringLiteral("vis=%1").arg(link.border ? 1 : 0), link.color.name(),
                                    QString(link.highlight)});
        }
        std::fflush(stdout);
        return true;
    }
    // "linkclick:page|index": follows the link, then PAGE<<current page>> (1-based; 0 without a view).
    if (after(step, "linkclick:", &arg)) {
        if (!tab || !view)
            return false;
        const QStringList fields = TestDriver::fields(arg);
        const int page = TestDriver::pageField(TestDriver::field(fields, 0));
        const int index = TestDriver::parseInt(TestDriver::field(fields, 1));
        for (const LinkInfo& link : engine->links(tab->doc.id, page)) {
            if (link.index != index)
                continue;
            followLink(link);
            DocumentView* now = currentView();
            Markers::write("PAGE", {QString::number(now ? now->currentPage() + 1 : 0)});
            return true;
        }
        return false;
    }
    // "linkedit:page|index", "linkmove:page|index|x|y|w|h", "linkdrag:page|index|handle|dx,dy":
    // the link is selected with the link tool, then its properties are changed, it is moved, or a
    // handle (0-7, anything else the middle) is dragged by the mouse.
    const bool edit = after(step, "linkedit:", &arg);
    const bool move = !edit && after(step, "linkmove:", &arg);
    if (edit || move || after(step, "linkdrag:", &arg)) {
        if (!view)
            return false;
        const QStringList fields = TestDriver::fields(arg);
        const int page = TestDriver::pageField(TestDriver::field(fields, 0));
        const int index = TestDriver::parseInt(TestDriver::field(fields, 1));
        setToolForAll(DocumentView::LinkEdit);
        view->selectLink(page, index);
        if (edit) {
            editLink(view, page, index);
            return true;
        }
        if (move) {
            emit view->linkMoveRequested(page, index, rectField(fields, 2));
            return true;
        }
        const QPoint p = view->linkHandlePos(page, index, TestDriver::parseInt(TestDriver::field(fields, 2)));
        if (p.x() < 0)
            return false;
        const QList<int> d = TestDriver::parseIntList(TestDriver::field(fields, 3));
        const QPoint delta(d.value(0), d.value(1));
        TestDriver::sendMouseEventToView(view, QEvent::MouseButtonPress, p, Qt::LeftButton);
        for (int k = 1; k <= 5; ++k) {
            // Halves away from zero, as std::lround rounds.
            const QPoint at(p.x() + int(std::lround(k * delta.x() / 5.0)), p.y() + int(std::lround(k * delta.y() / 5.0)));
            TestDriver::sendMouseEventToView(view, QEvent::MouseMove, at, Qt::LeftButton);
        }
        TestDriver::sendMouseEventToView(view, QEvent::MouseButtonRelease, p + delta, Qt::NoButton);
        return true;
    }
    if (after(step, "linkdelete:", &arg)) {
        if (!view)
            return false;
        const QStringList fields = TestDriver::fields(arg);
        emit view->linkDeleteRequested(TestDriver::pageField(TestDriver::field(fields, 0)),
                                       TestDriver::parseInt(TestDriver::field(fields, 1)));
        return true;
    }
    // "linkshot:path|kind|target|visible": the dialog of a new link, filled as given, as a picture.
    if (after(step, "linkshot:", &arg)) {
        if (!tab || !view)
            return false;
        const QStringList fields = TestDriver::fields(arg);
        const LinkInfo fresh;
        auto* dialog = new LinkDialog(fresh, int(tab->doc.pageSizes.size()), view->currentPage(), view->viewTop(),
                                      true, this);
        dialog->setForTest(TestDriver::field(fields, 1), TestDriver::field(fields, 2),
                           TestDriver::field(fields, 3) == QLatin1String("visible"));
        TestDriver::saveWidgetShot(dialog, TestDriver::field(fields, 0));
        return true;
    }
    *handled = false;
    return false;
}
