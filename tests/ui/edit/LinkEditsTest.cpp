#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "LinkDialog.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QFileInfo>
#include <QTabWidget>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

// Links drawn, changed, moved and deleted from the view as undoable edits, and links followed
// under the safety rules.

// Catches web and mail addresses handed to the desktop, so no browser or mail program starts.
class WebCatcher : public QObject {
    Q_OBJECT
public:
    WebCatcher()
    {
        for (const char* scheme : {"http", "https", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~WebCatcher() override
    {
        for (const char* scheme : {"http", "https", "mailto"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

namespace {

// A link annotation in PDF space with a raw action or destination.
QByteArray linkAnnot(const QRectF& r, const QByteArray& target)
{
    return "<< /Subtype /Link /Border [0 0 0] /Rect [" + QByteArray::number(r.left()) + ' '
           + QByteArray::number(r.top()) + ' ' + QByteArray::number(r.right()) + ' ' + QByteArray::number(r.bottom())
           + "] " + target + " >>";
}

class LinkEdits : public DocumentWindowTest {
protected:
    DocumentView* view() { return window().currentView(); }

    // Six pages; page 1 has a web link and a link to page 3 (0-based 2).
    static Fixture::Doc linked()
    {
        Fixture::Doc doc = Fixture::numberedPages(6);
        doc.pages[0].annots = {linkAnnot({72, 600, 128, 40}, "/A << /S /URI /URI (https://example.com/a) >>"),
                               linkAnnot({72, 500, 128, 40}, "/Dest [{{page:2}} /Fit]")};
        doc.pages[0].annots[1].replace("/Border [0 0 0]", "/Border [0 0 2] /C [1 0 0]");
        return doc;
    }
    QString savedCopy(DocumentTab* tab, const QString& name)
    {
        const QString path = dir.filePath(name);
        window().testNextPath = path;
        EXPECT_TRUE(window().saveTab(tab, true));
        return path;
    }
    // Waits until the tab's history holds `count` steps.
    static bool steps(DocumentTab* tab, int count)
    {
        return QTest::qWaitFor([&] { return tab->undoStack->count() == count; }, 30000);
    }
    static QString text(const std::string& said) { return QString::fromStdString(said); }
};

QJsonObject valueOf(const QJsonObject& objects, const QString& ref)
{
    return objects.value(QStringLiteral("obj:") + ref).toObject().value(QStringLiteral("value")).toObject();
}

bool sameLinks(const QList<LinkInfo>& a, const QList<LinkInfo>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const LinkInfo& x = a.at(i);
        const LinkInfo& y = b.at(i);
        if (x.index != y.index || x.kind != y.kind || x.destPage != y.destPage || x.uri != y.uri || x.file != y.file
            || std::abs(x.rect.x() - y.rect.x()) > 0.01 || std::abs(x.rect.y() - y.rect.y()) > 0.01
            || std::abs(x.rect.width() - y.rect.width()) > 0.01 || std::abs(x.rect.height() - y.rect.height()) > 0.01)
            return false;
    }
    return true;
}

} // namespace

TEST_F(LinkEdits, DrawnRectangleBecomesOneUndoableLink)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(4));
    const QString original = Witness::pdfToText(savedCopy(tab, QStringLiteral("original.pdf")));
    ASSERT_FALSE(original.isNull());
    view()->jumpToPage(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view()->currentPage() == 1; }, 10000));
    w.commandById(QStringLiteral("link.edit"))->trigger();
    EXPECT_EQ(view()->tool(), DocumentView::LinkEdit);

    // Another tool's rectangle opens no link dialog and adds nothing, and neither does a cancel.
    {
        InteractiveScope interactive;
        emit view()->rectMarked(DocumentView::Crop, 2, QRectF(10, 10, 50, 50));
        bool asked = false;
        answerNextModal([&asked](QWidget* modal) {
            asked = qobject_cast<LinkDialog*>(modal) != nullptr;
            static_cast<QDialog*>(modal)->reject();
        });
        emit view()->rectMarked(DocumentView::LinkEdit, 2, QRectF(72, 100, 144, 36));
        EXPECT_TRUE(asked);
    }
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_TRUE(w.engine->links(tab->doc.id, 2).isEmpty());

    // Accepted unchanged: a link to the page in view.
    emit view()->rectMarked(DocumentView::LinkEdit, 2, QRectF(72, 100, 144, 36));
    ASSERT_TRUE(steps(tab, 1));
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Add link"));
    const QList<LinkInfo> links = w.engine->links(tab->doc.id, 2);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.at(0).kind, 1);
    EXPECT_EQ(links.at(0).destPage, 1);
    // The view lists it too (its link source is the engine).
    EXPECT_EQ(view()->linksOn(2).size(), 1);

    const QString path = savedCopy(tab, QStringLiteral("linked.pdf"));
    const QJsonObject objects = Witness::qpdfObjects(path);
    ASSERT_FALSE(objects.isEmpty());
    const QJsonObject trailer = objects.value(QStringLiteral("trailer")).toObject().value(QStringLiteral("value")).toObject();
    const QJsonObject root = valueOf(objects, trailer.value(QStringLiteral("/Root")).toString());
    const QJsonArray kids = valueOf(objects, root.value(QStringLiteral("/Pages")).toString()).value(QStringLiteral("/Kids")).toArray();
    ASSERT_EQ(kids.size(), 4);
    const QJsonArray annots = valueOf(objects, kids.at(2).toString()).value(QStringLiteral("/Annots")).toArray();
    ASSERT_EQ(annots.size(), 1);
    const QJsonObject annot = annots.at(0).isString() ? valueOf(objects, annots.at(0).toString()) : annots.at(0).toObject();
    EXPECT_EQ(annot.value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Link"));
    const QJsonArray rect = annot.value(QStringLiteral("/Rect")).toArray();
    ASSERT_EQ(rect.size(), 4);
    // 72,100 144 x 36 from the top of a 792 pt page.
    EXPECT_NEAR(rect.at(0).toDouble(), 72, 0.01);
    EXPECT_NEAR(rect.at(1).toDouble(), 656, 0.01);
    EXPECT_NEAR(rect.at(2).toDouble(), 216, 0.01);
    EXPECT_NEAR(rect.at(3).toDouble(), 692, 0.01);
    const QJsonValue actionValue = annot.value(QStringLiteral("/A"));
    const QJsonObject action = actionValue.isString() ? valueOf(objects, actionValue.toString()) : actionValue.toObject();
    EXPECT_EQ(action.value(QStringLiteral("/S")).toString(), QStringLiteral("/GoTo"));
    EXPECT_EQ(action.value(QStringLiteral("/D")).toArray().at(0).toString(), kids.at(1).toString());
    // The page content is untouched.
    EXPECT_EQ(Witness::pdfToText(path), original);

    tab->undoStack->undo();
    EXPECT_TRUE(w.engine->links(tab->doc.id, 2).isEmpty());
}

TEST_F(LinkEdits, ChangeMoveAndDeleteKeepTheRest)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(linked());
    const QString original = Witness::pdfToText(savedCopy(tab, QStringLiteral("original.pdf")));
    const int id = tab->doc.id;
    const QList<LinkInfo> before = w.engine->links(id, 0);
    ASSERT_EQ(before.size(), 2);
    w.setToolForAll(DocumentView::LinkEdit);

    // Properties: the page link becomes a visible web link.
    w.testNextLink = QStringLiteral("web|example.org/b|visible");
    emit view()->linkPropertiesRequested(0, before.at(1).index);
    ASSERT_TRUE(steps(tab, 1));
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Change link"));
    EXPECT_TRUE(w.testNextLink.isEmpty());
    LinkInfo changed = w.engine->linkDef(id, 0, before.at(1).index);
    EXPECT_EQ(changed.kind, 2);
    EXPECT_EQ(changed.uri, QStringLiteral("https://example.org/b"));
    EXPECT_TRUE(changed.border);
    tab->undoStack->undo();
    changed = w.engine->linkDef(id, 0, before.at(1).index);
    EXPECT_EQ(changed.kind, 1);

    // A move keeps action and colour and selects the moved link again.
    const LinkInfo look = w.engine->linkDef(id, 0, before.at(1).index);
    const QRectF to = before.at(1).rect.translated(30, -20);
    emit view()->linkMoveRequested(0, before.at(1).index, to);
    ASSERT_TRUE(steps(tab, 1));
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Move link"));
    const LinkInfo moved = w.engine->linkDef(id, 0, before.at(1).index);
    EXPECT_NEAR(moved.rect.x(), to.x(), 0.01);
    EXPECT_NEAR(moved.rect.y(), to.y(), 0.01);
    EXPECT_EQ(moved.kind, 1);
    EXPECT_EQ(moved.destPage, 2);
    EXPECT_EQ(moved.color, look.color);
    EXPECT_EQ(view()->selectedLink(), std::make_pair(0, before.at(1).index));
    EXPECT_EQ(Witness::pdfToText(savedCopy(tab, QStringLiteral("moved.pdf"))), original);

    // Delete, then undo to the same list.
    const QList<LinkInfo> beforeDelete = w.engine->links(id, 0);
    emit view()->linkDeleteRequested(0, before.at(0).index);
    ASSERT_TRUE(steps(tab, 2));
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Delete link"));
    EXPECT_EQ(w.engine->links(id, 0).size(), 1);
    EXPECT_EQ(Witness::pdfToText(savedCopy(tab, QStringLiteral("deleted.pdf"))), original);
    tab->undoStack->undo();
    EXPECT_TRUE(sameLinks(w.engine->links(id, 0), beforeDelete));
}

TEST_F(LinkEdits, RefusalsAndGoneLinks)
{
    MainWindow& w = window();
    {
        // Protected View: every edit is refused with its note.
        DocumentTab* tab = openTab(linked(), true);
        const int id = tab->doc.id;
        const QList<LinkInfo> before = w.engine->links(id, 0);
        const QString refusal = QStringLiteral("NOTE<<This file is in Protected View. Choose Enable editing first.>>");
        const std::string said = notes([&] {
            emit view()->rectMarked(DocumentView::LinkEdit, 0, QRectF(10, 10, 40, 40));
            w.editLink(view(), 0, before.at(0).index);
            emit view()->linkMoveRequested(0, before.at(0).index, QRectF(5, 5, 40, 40));
            emit view()->linkDeleteRequested(0, before.at(0).index);
        });
        EXPECT_EQ(text(said).count(refusal), 4) << said;
        EXPECT_EQ(tab->undoStack->count(), 0);
        EXPECT_TRUE(sameLinks(w.engine->links(id, 0), before));
    }

    DocumentTab* tab = openTab(linked());
    const int id = tab->doc.id;
    // A link that is gone opens nothing (and takes no queued answer).
    w.testNextLink = QStringLiteral("web|example.com");
    w.editLink(view(), 0, 77);
    EXPECT_EQ(w.testNextLink, QStringLiteral("web|example.com"));
    w.testNextLink.clear();

    // The last link goes away while its dialog is open: the engine's refusal is said, no step
    // recorded.
    const int index = w.engine->links(id, 0).at(1).index;
    InteractiveScope interactive;
    QString refusal;
    answerNextModal([&](QWidget* modal) {
        w.engine->deleteLinks(id, {{0, index}});
        // Outside test mode the refusal also comes as a box.
        answerNextModal([&refusal](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box))
                refusal = message->text();
            box->close();
        });
        static_cast<QDialog*>(modal)->accept();
    });
    const std::string said = notes([&] { w.editLink(view(), 0, index); });
    EXPECT_TRUE(QString::fromStdString(said).contains(QStringLiteral("Change link didn't work: "))
                || refusal.startsWith(QStringLiteral("Change link didn't work: ")))
        << said << refusal.toStdString();
    EXPECT_EQ(tab->undoStack->count(), 0);
}

TEST_F(LinkEdits, ViewClosedWhileItsDialogIsOpen)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(linked());
    tab->setSplit(true);
    QPointer<DocumentView> split = tab->splitView;
    ASSERT_TRUE(split);
    const QList<LinkInfo> before = w.engine->links(tab->doc.id, 0);
    InteractiveScope interactive;
    for (int gesture = 0; gesture < 2; ++gesture) {
        SCOPED_TRACE(gesture);
        tab->setSplit(true);
        split = tab->splitView;
        answerNextModal([&](QWidget* modal) {
            tab->setSplit(false);
            static_cast<QDialog*>(modal)->accept();
        });
        if (gesture == 0)
            emit split->rectMarked(DocumentView::LinkEdit, 0, QRectF(10, 10, 40, 40));
        else
            emit split->linkPropertiesRequested(0, before.at(0).index);
        EXPECT_FALSE(split);
        EXPECT_EQ(tab->undoStack->count(), 0);
    }
    EXPECT_TRUE(sameLinks(w.engine->links(tab->doc.id, 0), before));
}

TEST_F(LinkEdits, FollowingLinks)
{
    MainWindow& w = window();
    // Beside the document: b.pdf (six pages) and B2.PDF; notes.txt exists, gone.txt does not.
    Fixture::write(Fixture::numberedPages(6), dir.filePath(QStringLiteral("b.pdf")));
    Fixture::write(Fixture::numberedPages(2), dir.filePath(QStringLiteral("B2.PDF")));
    writeBytes(QStringLiteral("notes.txt"), "text");
    DocumentTab* home = openTab(Fixture::numberedPages(6));

    struct Case {
        const char* name;
        LinkInfo link;
        QString note;        // empty: no note at all
        QString tabTitle;    // the current tab afterwards
        int page;            // the current view's page afterwards
    };
    auto make = [](int kind, int destPage, const QString& text) {
        LinkInfo link;
        link.index = 0;
        link.kind = kind;
        link.destPage = destPage;
        if (kind == 2)
            link.uri = text;
        else
            link.file = text;
        return link;
    };
    const QString doc = QFileInfo(home->filePath).fileName();
    const QString missing = QDir::toNativeSeparators(dir.filePath(QStringLiteral("gone.pdf")));
    const QList<Case> cases = {
        {"page of this document", make(1, 4, {}), {}, doc, 4},
        {"no target page", make(1, -1, {}), {}, doc, 4},
        {"text file", make(3, 0, QStringLiteral("notes.txt")),
         QStringLiteral("For your safety Quillmar only opens other PDF files from links (this one is notes.txt)."), doc, 4},
        {"missing text file", make(3, 0, QStringLiteral("sub/gone.txt")),
         QStringLiteral("For your safety Quillmar only opens other PDF files from links (this one is gone.txt)."), doc, 4},
        {"missing PDF", make(3, 0, QStringLiteral("gone.pdf")), QStringLiteral("The linked file isn't there: ") + missing,
         doc, 4},
        {"web in capitals", make(2, -1, QStringLiteral("HTTPS://example.com/x")),
         QStringLiteral("Would ask to open https://example.com/x"), doc, 4},
        {"ftp", make(2, -1, QStringLiteral("ftp://host/f")),
         QStringLiteral("Quillmar doesn't open this kind of link: ftp://host/f"), doc, 4},
        {"file url", make(2, -1, QStringLiteral("file:///etc/passwd")),
         QStringLiteral("Quillmar doesn't open this kind of link: file:///etc/passwd"), doc, 4},
        {"tel", make(2, -1, QStringLiteral("tel:+1234")), QStringLiteral("Quillmar doesn't open this kind of link: tel:+1234"),
         doc, 4},
        {"script", make(0, -1, {}), QStringLiteral("This link does something Quillmar doesn't do (for example, run a script)."),
         doc, 4},
        {"PDF in capitals, no jump", make(3, 0, QStringLiteral("B2.PDF")), QStringLiteral("Opening linked file B2.PDF"),
         QStringLiteral("B2.PDF"), 0},
        {"bare name beside the document, page 5", make(3, 4, QStringLiteral("b.pdf")),
         QStringLiteral("Opening linked file b.pdf"), QStringLiteral("b.pdf"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.tabs->setCurrentWidget(home);
        const std::string said = notes([&] { w.followLink(c.link); });
        if (c.note.isEmpty())
            EXPECT_EQ(said.find("NOTE<<"), std::string::npos) << said;
        else
            EXPECT_NE(said.find(("NOTE<<" + c.note + ">>").toStdString()), std::string::npos) << said;
        ASSERT_NE(w.currentTab(), nullptr);
        EXPECT_EQ(w.currentTab()->title(), c.tabTitle);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.currentView()->currentPage() == c.page; }, 10000))
            << w.currentView()->currentPage();
    }
}

TEST_F(LinkEdits, RelativeLinkOfAnUnsavedDocumentIsMissing)
{
    MainWindow& w = window();
    // A file of that name in the working directory must not be offered.
    Fixture::write(Fixture::numberedPages(1), dir.filePath(QStringLiteral("b.pdf")));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    DocumentTab* tab = openTab(Fixture::numberedPages(2));
    tab->setFilePath(QString());
    LinkInfo link;
    link.kind = 3;
    link.file = QStringLiteral("b.pdf");
    const std::string said = notes([&] { w.followLink(link); });
    QDir::setCurrent(cwd);
    EXPECT_NE(said.find("NOTE<<The linked file isn't there: b.pdf>>"), std::string::npos) << said;
    EXPECT_EQ(w.currentTab(), tab);
}

TEST_F(LinkEdits, QuestionsOutsideTestMode)
{
    MainWindow& w = window();
    WebCatcher catcher;
    DocumentTab* home = openTab(Fixture::numberedPages(2));
    Fixture::write(Fixture::numberedPages(3), dir.filePath(QStringLiteral("other.pdf")));
    InteractiveScope interactive;

    LinkInfo web;
    web.kind = 2;
    web.uri = QStringLiteral("https://user:secret@example.com/a%20b");
    QString question;
    QString title;
    answerNextBox(QMessageBox::No, &question, &title);
    w.followLink(web);
    EXPECT_EQ(title, QStringLiteral("Open web page"));
    EXPECT_EQ(question,
              QStringLiteral("This document is trying to open a web page:\n\nhttps://user@example.com/a b\n\nOpen it in your browser?"));
    EXPECT_TRUE(catcher.urls.isEmpty());
    answerNextBox(QMessageBox::Yes);
    w.followLink(web);
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.at(0).host(), QStringLiteral("example.com"));

    LinkInfo file;
    file.kind = 3;
    file.file = QStringLiteral("other.pdf");
    answerNextBox(QMessageBox::No, &question, &title);
    w.followLink(file);
    EXPECT_EQ(title, QStringLiteral("Open file"));
    EXPECT_EQ(question, QStringLiteral("Open %1?").arg(QDir::toNativeSeparators(dir.filePath(QStringLiteral("other.pdf")))));
    EXPECT_EQ(w.currentTab(), home);
    answerNextBox(QMessageBox::Yes);
    w.followLink(file);
    EXPECT_EQ(w.currentTab()->title(), QStringLiteral("other.pdf"));
}

#include "LinkEditsTest.moc"
