// What each edit kind of the page, comment and form commands reaches in a file another producer
// wrote: the file before and after the edit and a save over itself, compared object by object.
// An edit changes what it names (the page, its annotation list, the field) and adds what it makes;
// every other object stays as the file had it.

#include "EditTestUtil.h"

#include "ForeignAnnots.h"
#include "ObjectGraph.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace EngineTest;

namespace {

// Objects of the file at `path`, by "N G", found through qpdf.
class Objects {
public:
    explicit Objects(const QString& path)
    {
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.toUtf8().constData());
    }
    static QString id(QPDFObjectHandle obj) { return QString::fromStdString(obj.getObjGen().unparse(' ')); }
    QPDFObjectHandle page(int index)
    {
        return QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(index)).getObjectHandle();
    }
    QString pageId(int index) { return id(page(index)); }
    QString pagesRoot() { return id(pdf.getRoot().getKey("/Pages")); }
    QString annot(int pageIndex, int index) { return id(page(pageIndex).getKey("/Annots").getArrayItem(index)); }
    // The objects of a comment: its dictionary and its normal appearance.
    QStringList comment(int pageIndex, int index)
    {
        QPDFObjectHandle a = page(pageIndex).getKey("/Annots").getArrayItem(index);
        QStringList out{id(a)};
        if (a.getKey("/AP").getKey("/N").isStream())
            out << id(a.getKey("/AP").getKey("/N"));
        return out;
    }
    // The field named `name` and its widget (one object when merged), and the streams of the
    // widget's normal appearance.
    QStringList field(const QString& name, QStringList* appearances)
    {
        QStringList out;
        QPDFAcroFormDocumentHelper form(pdf);
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            for (QPDFAnnotationObjectHelper w : form.getWidgetAnnotationsForPage(page)) {
                QPDFFormFieldObjectHelper f = form.getFieldForAnnotation(w);
                if (QString::fromStdString(f.getFullyQualifiedName()) != name)
                    continue;
                out << id(f.getObjectHandle());
                if (w.getObjectHandle().getObjGen() != f.getObjectHandle().getObjGen())
                    out << id(w.getObjectHandle());
                QPDFObjectHandle normal = w.getObjectHandle().getKey("/AP").getKey("/N");
                if (normal.isStream())
                    *appearances << id(normal);
                for (const std::string& state : normal.isDictionary() ? normal.getKeys() : std::set<std::string>{}) {
                    if (normal.getKey(state).isStream())
                        *appearances << id(normal.getKey(state));
                }
            }
        }
        return out;
    }

    QPDF pdf;
};

QString joined(const QStringList& list)
{
    return list.join(QLatin1Char(','));
}

QString fixture(const char* name)
{
    return QStringLiteral(QM_FIXTURE_DIR "/") + QLatin1String(name);
}

int widgetOf(PdfEngine& engine, int id, const QString& name)
{
    for (const FormField& f : engine.formFields(id, 0)) {
        if (f.name == name)
            return f.widget;
    }
    ADD_FAILURE() << "no field " << name.toStdString();
    return -1;
}

constexpr int kNote = 1;
constexpr int kHighlight = 9;

AnnotSpec mark(int subtype, const QRectF& rect, const QString& text, const QString& parent = QString())
{
    AnnotSpec spec;
    spec.subtype = subtype;
    spec.page = 0;
    spec.rect = rect;
    spec.Contents = text;
    spec.IRT = parent;
    spec.color = QColor(255, 220, 0);
    if (subtype == kHighlight)
        spec.quads = {rect};
    return spec;
}

} // namespace

class EditReach : public ::testing::Test {
protected:
    QTemporaryDir dir;
    PdfEngine engine;
};

TEST_F(EditReach, EachEditChangesWhatItNamesAndAddsWhatItMakes)
{
    Fixture::Doc threadDoc = Fixture::pikepdfThread();
    threadDoc.pages.append(Fixture::Page{});
    threadDoc.pages.last().texts = {{72, 700, QStringLiteral("Page two."), 12}};
    const QString thread = dir.filePath(QStringLiteral("thread.pdf"));
    ASSERT_TRUE(Fixture::write(threadDoc, thread));
    const QString tagged = fixture("tagged-pages.pdf");
    const QString form = fixture("lo-form.pdf");
    const QString checkBox = fixture("hyperref-checkbox.pdf");

    // What a row expects, from the file before the edit: the objects it may change, those it
    // leaves unreachable, and how many it may add.
    struct Expected {
        QStringList changed;
        QStringList unreachable;
        int added = 0;
    };
    using Edit = std::function<PdfEngine::EditResult(int id)>;
    const struct Case {
        const char* name;
        QString file;
        Edit edit;
        std::function<Expected(Objects&)> expected;
    } cases[] = {
        {"LibreOffice tagged: page 2 turned", tagged, [&](int id) { return engine.rotatePages(id, {1}, 1); },
         [](Objects& o) { return Expected{{o.pageId(1)}, {}, 0}; }},
        {"LibreOffice tagged: page 3 moved first", tagged, [&](int id) { return engine.reorderPages(id, {2, 0, 1}); },
         [](Objects& o) { return Expected{{o.pagesRoot()}, {}, 0}; }},
        {"LibreOffice tagged: a blank page inserted", tagged,
         [&](int id) { return engine.insertBlankPage(id, 1, QSizeF(288, 216)); },
         [](Objects& o) { return Expected{{o.pagesRoot()}, {}, 2}; }},
        {"pikepdf thread: a note added", thread,
         [&](int id) { return engine.addAnnot(id, mark(kNote, QRectF(20, 20, 18, 18), QStringLiteral("New"))); },
         [](Objects& o) { return Expected{{o.pageId(0)}, {}, 3}; }},
        {"pikepdf thread: a highlight added", thread,
         [&](int id) { return engine.addAnnot(id, mark(kHighlight, QRectF(72, 80, 100, 14), QString())); },
         [](Objects& o) { return Expected{{o.pageId(0)}, {}, 3}; }},
        {"pikepdf thread: a reply to the note", thread,
         [&](int id) {
             return engine.addAnnot(id, mark(kNote, QRectF(300, 82, 18, 18), QStringLiteral("Agreed."),
                                             QStringLiteral("#0")));
         },
         [](Objects& o) { return Expected{{o.pageId(0)}, {}, 3}; }},
        {"pikepdf thread: the highlight's text edited", thread,
         [&](int id) {
             // As the window edits a comment: the record taken out and written back changed.
             const PdfEngine::EditResult removed = engine.removeAnnot(id, 0, QStringLiteral("#3"));
             if (!removed.ok || removed.removed.isEmpty())
                 return removed;
             AnnotSpec changed = removed.removed.first();
             changed.Contents = QStringLiteral("Another line.");
             return engine.addAnnot(id, changed);
         },
         // (Written back as a new object of the page, with the appearance drawn for it.)
         [](Objects& o) { return Expected{{o.pageId(0)}, o.comment(0, 3), 2}; }},
        {"pikepdf thread: the highlight deleted", thread,
         [&](int id) { return engine.removeAnnot(id, 0, QStringLiteral("#3")); },
         [](Objects& o) { return Expected{{o.pageId(0)}, o.comment(0, 3), 0}; }},
        {"LibreOffice form: a name typed", form,
         [&](int id) {
             return engine.setFieldText(id, 0, widgetOf(engine, id, QStringLiteral("name")), QStringLiteral("Ada"), false);
         },
         [](Objects& o) {
             QStringList appearances;
             const QStringList field = o.field(QStringLiteral("name"), &appearances);
             // (The new appearance, and the font it draws with.)
             return Expected{field, appearances, 2};
         }},
        {"LibreOffice form: a fruit chosen", form,
         [&](int id) {
             return engine.setFieldChoice(id, 0, widgetOf(engine, id, QStringLiteral("fruit")), {1}, QString());
         },
         [](Objects& o) {
             QStringList appearances;
             const QStringList field = o.field(QStringLiteral("fruit"), &appearances);
             // (The new appearance, and the font it draws with.)
             return Expected{field, appearances, 2};
         }},
        {"hyperref: the box ticked", checkBox, [&](int id) { return engine.setFieldChecked(id, 0, 0, true); },
         [](Objects& o) {
             QStringList appearances;
             const QStringList field = o.field(QStringLiteral("agree"), &appearances);
             return Expected{field, {}, 2};
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("edited%1.pdf").arg(++n));
        ASSERT_TRUE(QFile::copy(c.file, path));
        const Expected expected = [&] {
            Objects before(c.file);
            return c.expected(before);
        }();
        const DocInfo info = engine.open(path, {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        // Drawn first, as the window draws a page as soon as the file opens.
        EXPECT_FALSE(engine.renderForPrint(info.id, 0, 1.0, true, false, true, false).isNull());
        const PdfEngine::EditResult edited = c.edit(info.id);
        ASSERT_TRUE(edited.ok) << edited.error.toStdString();
        const PdfEngine::EditResult saved = engine.save(info.id, path, true);
        ASSERT_TRUE(saved.ok) << saved.error.toStdString();
        engine.close(info.id);
        QString report;
        EXPECT_EQ(Witness::readsCleanly(path, &report), Witness::readsCleanly(c.file)) << report.toStdString();
        const Fixture::GraphChange change = Fixture::graphChange(c.file, path);
        ASSERT_TRUE(change.error.isEmpty()) << change.error.toStdString();
        for (const QString& id : change.changed)
            EXPECT_TRUE(expected.changed.contains(id))
                << "changed " << id.toStdString() << " beyond " << joined(expected.changed).toStdString();
        QStringList unreachable = change.unreachable;
        unreachable.sort();
        QStringList gone = expected.unreachable;
        gone.sort();
        EXPECT_EQ(unreachable, gone);
        EXPECT_LE(change.added.size(), expected.added) << joined(change.added).toStdString();
    }
}
