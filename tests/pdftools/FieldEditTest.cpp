// Changing, deleting, ordering and picturing the widgets of a document.

#include "FieldSupport.h"
#include "QpdfTools.h"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>

#include <QPainter>

using namespace FieldSupport;
using namespace TestSupport;

namespace {

// `%1` stands for the name of the on state. Both states point at the one empty form that editDoc()
// puts in `streams`, so the tests can look at state names without caring what is drawn.
const QByteArray kStates = "/AP << /N << /%1 {{stream:0}} /Off {{stream:0}} >> >>";

QByteArray states(const char* on)
{
    // QByteArray::replace() works in place, so it runs on a copy and the constant keeps its `%1`
    // for the next call. states("Yes") gives an /N dictionary with the keys /Yes and /Off.
    return QByteArray(kStates).replace("%1", on);
}

// Page 0, by /Annots index:
//  0 text "form.a" (a kid of the nameless-widget parent "form"); 1 text "form.c"; 2 a link;
//  3 top-level text "/T (form.x)"; 4 check box "on" (/AS /Yes); 5 check box "off" (/AS /Off);
//  6 check box "bare" (no /AS); 7-8 radio group "pick" (/V /A; A on, B off); 9 text "calc" first
//  in /CO; 10 text "other" with a foreign /AA (focus, blur, keystroke); 11 text "last" in /CO.
Fixture::Doc editDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", ""}};
    // "form" carries only a name, and its kids bring their own /FT. "pick" is the other way round:
    // type, name and /V sit on the parent, and widgets 7 and 8 hold just their look and /AS.
    doc.fields = {
        "<< /T (form) /Kids [{{annot:0:0}} {{annot:0:1}}] >>",
        "<< /FT /Btn /Ff 49152 /T (pick) /V /A /Kids [{{annot:0:7}} {{annot:0:8}}] >>",
    };
    // `y` is the lower edge and each box is 20 high, so text("a", 700) gets /Rect [50 700 200
    // 720]. `extra` goes in just before the closing brackets and may hold several keys.
    auto text = [](const char* name, int y, const QByteArray& extra = QByteArray()) {
        return "<< /Subtype /Widget /FT /Tx /T (" + QByteArray(name) + ") /F 4 /Rect [50 " + QByteArray::number(y) +
               " 200 " + QByteArray::number(y + 20) + "] " + extra + " >>";
    };
    // The position in this list is the widget number used throughout the tests, in the
    // {{annot:0:n}} references and in the expected counts. Inserting an entry anywhere but at the
    // end shifts all of them.
    doc.pages[0].annots = {
        text("a", 700, "/Parent {{field:0}}"),
        text("c", 670, "/Parent {{field:0}}"),
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
        text("form.x", 640),
        "<< /Subtype /Widget /FT /Btn /T (on) /V /Yes /AS /Yes /F 4 /Rect [50 600 70 620] " + states("Yes") + " >>",
        "<< /Subtype /Widget /FT /Btn /T (off) /V /Off /AS /Off /F 4 /Rect [80 600 100 620] " + states("Yes") + " >>",
        "<< /Subtype /Widget /FT /Btn /T (bare) /F 4 /Rect [110 600 130 620] " + states("Yes") + " >>",
        "<< /Subtype /Widget /Parent {{field:1}} /AS /A /F 4 /Rect [50 560 70 580] " + states("A") + " >>",
        "<< /Subtype /Widget /Parent {{field:1}} /AS /Off /F 4 /Rect [80 560 100 580] " + states("B") + " >>",
        text("calc", 520, "/AA << /C << /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", [\"a\"]\\);) >> >>"),
        text("other", 490,
             "/AA << /Fo << /S /JavaScript /JS (focus\\(\\);) >> /Bl << /S /JavaScript /JS (blur\\(\\);) >> "
             "/K << /S /JavaScript /JS (keys\\(\\);) >> >>"),
        text("last", 460, "/AA << /C << /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", [\"b\"]\\);) >> >>"),
    };
    // Kids of a parent are reached through {{field:0}} and {{field:1}}; only top-level widgets are
    // listed themselves. /CO starts as "calc last", the order that the calculation tests build on.
    doc.formExtra = "/Fields [{{field:0}} {{annot:0:3}} {{annot:0:4}} {{annot:0:5}} {{annot:0:6}} {{field:1}} "
                    "{{annot:0:9}} {{annot:0:10}} {{annot:0:11}}] /CO [{{annot:0:9}} {{annot:0:11}}]";
    return doc;
}

// The record of a widget as the reader gives it, with `change` applied.
FieldDef readBack(const QByteArray& bytes, int widget, const std::function<void(FieldDef&)>& change = {})
{
    QList<FieldDef> defs;
    // The result is not checked here: if the read gives no record for the widget, the loop finds
    // nothing and the ADD_FAILURE below reports it.
    QpdfTools::readFieldDefs(bytes, QByteArray(), 0, &defs, nullptr);
    for (FieldDef d : defs) {
        if (d.widget == widget) {
            // An empty std::function tests false, and calling one would throw. That lets a case
            // pass {} for "no change".
            if (change)
                change(d);
            return d;
        }
    }
    // ADD_FAILURE records the failure and carries on, which a function with a return value needs:
    // the ASSERT macros contain a plain `return;` and compile only in void functions.
    ADD_FAILURE() << "no widget " << widget;
    return FieldDef();
}

QByteArray updated(const QByteArray& bytes, const QList<FieldDef>& defs, QString* error = nullptr)
{
    // Tests take an empty result as a refusal, with the reason in `error` when there is one.
    return QpdfTools::updateWidgets(bytes, QByteArray(), defs, error);
}

// A kid may change only its own part of the name. The new name must begin with the parent's full
// name and a dot, and what follows must be one non-empty part without dots. A field without a
// parent has no such limit and may hold dots in its /T.
TEST(UpdateWidgets, RenamesStayUnderTheParent)
{
    const QByteArray base = Fixture::build(editDoc());
    struct Case {
        const char* what;
        int widget;
        QString name;
        QString partial;     // the field's /T afterwards; empty: the update is refused
        QString fullName;
    };
    // Under the parent "form", "form.b" leaves "b" for /T. "form.x.y" would leave two parts and
    // "form." none, so both are refused, while "form.y" on widget 3 is stored whole because
    // nothing stands above it.
    const Case cases[] = {
        {"a sibling name", 0, "form.b", "(b)", "form.b"},
        {"another sibling name", 0, "form.other", "(other)", "form.other"},
        {"an empty name keeps it", 0, "", "(a)", "form.a"},
        {"a top-level field takes the whole name", 3, "form.y", "(form.y)", "form.y"},
        {"a name outside the parent", 0, "other", "", ""},
        {"another parent", 0, "x.b", "", ""},
        {"two partial names under the parent", 0, "form.x.y", "", ""},
        {"nothing after the parent", 0, "form.", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FieldDef d = readBack(base, c.widget, [&](FieldDef& f) { f.name = c.name; });
        QString error;
        const QByteArray out = updated(base, {d}, &error);
        // An empty `partial` selects the refusal branch, so a case expecting success must fill it
        // in, even the one where the name stays "form.a".
        if (c.partial.isEmpty()) {
            EXPECT_TRUE(out.isEmpty());
            // The message has to quote the refused name, so that a caller who sent many records
            // can tell which one was meant.
            EXPECT_TRUE(error.contains(c.name)) << error.toStdString();
            continue;
        }
        ASSERT_FALSE(out.isEmpty()) << error.toStdString();
        Loaded loaded(out);
        QPDFObjectHandle widget = loaded.annot(0, c.widget);
        EXPECT_EQ(shown(widget.getKey("/T")), c.partial);
        // The full name is put together by qpdf from the /Parent chain, which shows that the link
        // to "form" survived as well as the new /T.
        EXPECT_EQ(QString::fromStdString(QPDFFormFieldObjectHelper(widget).getFullyQualifiedName()), c.fullName);
    }
}

// For a button that is on, /V, /AS and the key in /AP /N must carry one and the same name. The
// cases start from the /AS in the file, then change `checked` or `exportValue` and look at both
// the field and the widget.
TEST(UpdateWidgets, ButtonStatesFollowTheWidgets)
{
    const QByteArray base = Fixture::build(editDoc());
    struct Case {
        const char* what;
        int widget;
        std::function<void(FieldDef&)> change;
        QString value;       // the field's /V afterwards
        QString state;       // the widget's /AS afterwards
    };
    // Widget 4 is on and stays on with `checked` false. Widget 5 is off: with `checked` true its
    // /AS becomes /Yes while /V stays /Off. Widget 8 is off, so its record must not disturb the
    // group's /V /A; widget 7 is on, so its new export value "First" becomes the /V of the group.
    const Case cases[] = {
        {"on stays on whatever checked says", 4, [](FieldDef& f) { f.checked = false; }, "/Yes", "/Yes"},
        {"a new export value renames the on state", 4, [](FieldDef& f) { f.exportValue = QStringLiteral("Agreed"); },
         "/Agreed", "/Agreed"},
        {"off with checked keeps /V off, the widget shows on", 5, [](FieldDef& f) { f.checked = true; }, "/Off", "/Yes"},
        {"off stays off", 5, [](FieldDef& f) { f.checked = false; }, "/Off", "/Off"},
        {"no /AS counts as on", 6, {}, "/Yes", "/Yes"},
        {"a radio button that is off leaves the group", 8, [](FieldDef& f) { f.exportValue = QStringLiteral("B"); },
         "/A", "/Off"},
        {"a radio button that is on sets the group", 7, [](FieldDef& f) { f.exportValue = QStringLiteral("First"); },
         "/First", "/First"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const QByteArray out = updated(base, {readBack(base, c.widget, c.change)}, &error);
        ASSERT_FALSE(out.isEmpty()) << error.toStdString();
        Loaded loaded(out);
        QPDFObjectHandle widget = loaded.annot(0, c.widget);
        // /V is read through namedField() because radio widgets 7 and 8 have neither /T nor /V of
        // their own; the group's value is on the parent "pick".
        EXPECT_EQ(shown(QpdfTools::namedField(widget).getKey("/V")), c.value);
        EXPECT_EQ(shown(widget.getKey("/AS")), c.state);
        // The name is left empty for an off widget, which skips the check below. An on state must
        // exist as a key in /N, or a viewer would find no appearance under the name in /AS.
        const QString on = c.state == QLatin1String("/Off") ? QString() : c.state;
        if (!on.isEmpty()) {
            EXPECT_TRUE(widget.getKey("/AP").getKey("/N").hasKey(on.toStdString()));
        }
    }
}

// /CO lists the fields with a calculation script in the order they run. An updated field leaves
// its old place and, if its record still has a script, goes to the end.
TEST(UpdateWidgets, TheCalculationOrderFollowsTheScripts)
{
    const QByteArray base = Fixture::build(editDoc());
    // "calc" keeps its script and moves to the end.
    Loaded moved(updated(base, {readBack(base, 9)}));
    // From "calc last", updating widget 9 takes "calc" out and appends it, although its record was
    // not changed.
    EXPECT_EQ(moved.namesIn("/CO"), QStringLiteral("last calc"));
    // Without their scripts both leave, and /CO goes with the last.
    const QByteArray once = updated(base, {readBack(base, 9, [](FieldDef& f) { f.calculate.clear(); })});
    // The second removal starts from this result, so "last" is by then the only entry.
    EXPECT_EQ(Loaded(once).namesIn("/CO"), QStringLiteral("last"));
    Loaded none(updated(once, {readBack(once, 11, [](FieldDef& f) { f.calculate.clear(); })}));
    // The key itself must go: an empty /CO array would fail here.
    EXPECT_FALSE(none.acroForm().hasKey("/CO"));
    // A field given a script joins.
    Loaded joined(updated(base, {readBack(base, 0, [](FieldDef& f) { f.calculate = QStringLiteral("AFSimple_Calculate(\"SUM\", [\"c\"]);"); })}));
    // The other two keep their places, because only the fields in the update are moved. The new
    // entry is the kid widget, shown by its full name.
    EXPECT_EQ(joined.namesIn("/CO"), QStringLiteral("calc last form.a"));
}

// The record knows some triggers of /AA and not others. Those it knows are rewritten from the
// record, and foreign ones such as focus and blur must come through unchanged.
TEST(UpdateWidgets, OtherTriggersOfAFieldStay)
{
    const QByteArray base = Fixture::build(editDoc());
    const FieldDef withFormat = readBack(base, 10, [](FieldDef& f) {
        // Clearing the keystroke and setting a format exercises a removal and an addition in one
        // update: /K goes, /F comes, and /Fo and /Bl stay.
        f.keystroke.clear();
        f.format = QStringLiteral("AFNumber_Format(2, 0, 0, 0, \"\", true);");
    });
    Loaded loaded(updated(base, {withFormat}));
    QPDFObjectHandle aa = loaded.annot(0, 10).getKey("/AA");
    std::set<std::string> keys = aa.getKeys();
    // std::set is sorted, so the comparison does not depend on the order of the keys in the file.
    EXPECT_EQ(keys, (std::set<std::string>{"/Bl", "/F", "/Fo"}));
    EXPECT_EQ(shown(aa.getKey("/Fo").getKey("/JS")), QStringLiteral("(focus();)"));

    // A field whose only triggers the record removes loses /AA.
    const QByteArray once = updated(base, {readBack(base, 9, [](FieldDef& f) { f.calculate.clear(); })});
    // /C was the only trigger of widget 9, so nothing is left and no empty /AA may remain.
    EXPECT_FALSE(Loaded(once).annot(0, 9).hasKey("/AA"));
}

// A record whose page or index leads to no widget is passed over without an error, and the other
// records of the same call still take effect.
TEST(UpdateWidgets, RecordsThatNameNoWidgetAreSkipped)
{
    const QByteArray base = Fixture::build(editDoc());
    // The bad records start as good ones read from widget 0, so only the changed index or page can
    // be the reason for skipping them.
    FieldDef link = readBack(base, 0);
    link.widget = 2;   // the link
    link.name = QStringLiteral("form.z");
    FieldDef far = readBack(base, 0);
    far.widget = 99;
    FieldDef noPage = readBack(base, 0);
    noPage.page = 5;
    FieldDef moved = readBack(base, 3);
    moved.rect = QRectF(300, 300, 80, 30);
    // The preset text shows that a successful call does not write to `error`, not even for skipped
    // records.
    QString error = QStringLiteral("untouched");
    Loaded loaded(updated(base, {link, far, noPage, moved}, &error));
    EXPECT_EQ(error, QStringLiteral("untouched"));
    // A record written to the link would have left a name or an appearance on it.
    EXPECT_FALSE(loaded.annot(0, 2).hasKey("/T"));
    EXPECT_FALSE(loaded.annot(0, 2).hasKey("/AP"));
    // QRectF holds a corner and a size, /Rect two corners: 300 + 80 = 380 and 300 + 30 = 330.
    EXPECT_EQ(shown(loaded.annot(0, 3).getKey("/Rect")), QStringLiteral("[ 300 300 380 330 ]"));
}

QByteArray deleted(const QByteArray& bytes, const QList<std::pair<int, int>>& widgets)
{
    QString error;
    const QByteArray out = QpdfTools::deleteWidgets(bytes, QByteArray(), widgets, &error);
    // The failure is recorded but the empty bytes are still returned, since this helper has a
    // return value.
    EXPECT_FALSE(out.isEmpty()) << error.toStdString();
    return out;
}

TEST(DeleteWidgets, FieldsWithoutWidgetsGo)
{
    Fixture::Doc doc = editDoc();
    // An empty field that any deletion prunes.
    doc.fields.append("<< /T (empty) /Kids [] >>");
    // The replaced text closes both arrays in `formExtra`, and replace() changes every occurrence,
    // so "empty" joins /Fields and /CO alike. It is field 2 because it was appended after the two
    // of editDoc().
    doc.formExtra.replace("{{annot:0:11}}]", "{{annot:0:11}} {{field:2}}]");
    const QByteArray base = Fixture::build(doc);
    // Shows that "empty" is in the input, so its absence from the results below is the work of the
    // deletion.
    EXPECT_EQ(Loaded(base).namesIn("/Fields"), QStringLiteral("form form.x on off bare pick calc other last empty"));

    struct Case {
        const char* what;
        QList<std::pair<int, int>> widgets;
        QString fields;
        QString co;
        int annots;          // left on page 0
    };
    // A field goes when its last widget goes: without widget 0 "form" lives on through "c",
    // without both it leaves /Fields. Even an empty request prunes "empty". Naming widget 7 twice
    // removes it once, so 12 annotations become 10 there.
    const Case cases[] = {
        {"nothing: the arrays are written again", {}, "form form.x on off bare pick calc other last", "calc last", 12},
        {"one of two radio widgets", {{0, 8}}, "form form.x on off bare pick calc other last", "calc last", 11},
        {"both radio widgets", {{0, 7}, {0, 8}, {0, 7}}, "form form.x on off bare calc other last", "calc last", 10},
        {"a kid, then both", {{0, 0}}, "form form.x on off bare pick calc other last", "calc last", 11},
        {"both kids take the parent", {{0, 0}, {0, 1}}, "form.x on off bare pick calc other last", "calc last", 10},
        {"a calculated field leaves /CO", {{0, 9}}, "form form.x on off bare pick other last", "last", 11},
        {"a link, an index past the end and a page that does not exist are ignored",
         {{0, 2}, {0, 40}, {0, -1}, {7, 0}}, "form form.x on off bare pick calc other last", "calc last", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded loaded(deleted(base, c.widgets));
        EXPECT_EQ(loaded.namesIn("/Fields"), c.fields);
        EXPECT_EQ(loaded.namesIn("/CO"), c.co);
        EXPECT_EQ(loaded.annotCount(0), c.annots);
        // The array must be stored in the page itself, not behind a reference.
        EXPECT_FALSE(loaded.page(0).getKey("/Annots").isIndirect());
    }
    Loaded oneRadio(deleted(base, {{0, 8}}));
    // The group loses the deleted widget from /Kids too, not just from the page.
    EXPECT_EQ(oneRadio.field(QStringLiteral("pick")).getKey("/Kids").getArrayNItems(), 1);
    // Deleting index 8 leaves the entries before it where they were, so the link is still at index
    // 2.
    EXPECT_EQ(shown(oneRadio.annot(0, 2).getKey("/Subtype")), QStringLiteral("/Link"));

    QTemporaryDir dir;
    // One request that takes a whole group and one of the two kids of "form", with the result
    // written out as a file.
    checkedFile(dir, QStringLiteral("deleted.pdf"), deleted(base, {{0, 7}, {0, 8}, {0, 0}}));
}

TEST(SetTabOrder, WidgetsFollowTheOrderAfterTheOtherAnnotations)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Tx /T (w0) /Rect [0 0 10 10] >>",
        "<< /Subtype /Widget /FT /Tx /T (w1) /Rect [0 20 10 30] >>",
        "<< /Subtype /Link /Rect [0 40 10 50] >>",
        "<< /Subtype /Widget /FT /Tx /T (w3) /Rect [0 60 10 70] >>",
    };
    // /Tabs is set beforehand so that its removal can be seen. While it is there, a viewer may go
    // by rows instead of the order in /Annots, and the new order would have no effect.
    const QByteArray base = edited(Fixture::build(doc), [](QPDF& pdf) {
        QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().replaceKey("/Tabs",
                                                                                    QPDFObjectHandle::newName("/R"));
    });
    struct Case {
        const char* what;
        QList<int> order;
        QString annots;
    };
    // Other annotations come first, then the listed widgets, then the unlisted ones in their old
    // order. For {2, 1, 1, -4, 9, 3}, index 2 is the link already placed, 1 gives w1, the second 1
    // adds nothing, -4 and 9 are out of range, 3 gives w3, and w0 is left over.
    const Case cases[] = {
        {"two of three", {3, 0}, "link w3 w0 w1"},
        {"the link's index is used up, repeats and strangers ignored", {2, 1, 1, -4, 9, 3}, "link w1 w3 w0"},
        {"no order", {}, "link w0 w1 w3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const QByteArray out = QpdfTools::setTabOrder(base, QByteArray(), 0, c.order, &error);
        ASSERT_FALSE(out.isEmpty()) << error.toStdString();
        Loaded loaded(out);
        QStringList names;
        for (int i = 0; i < loaded.annotCount(0); ++i) {
            QPDFObjectHandle annot = loaded.annot(0, i);
            // The link has no /T, so it gets a fixed word that keeps its place visible in the
            // joined text.
            names << (annot.hasKey("/T") ? QString::fromStdString(annot.getKey("/T").getUTF8Value()) : QStringLiteral("link"));
        }
        EXPECT_EQ(names.join(QLatin1Char(' ')), c.annots);
        EXPECT_FALSE(loaded.page(0).hasKey("/Tabs"));
    }
    QString error = QStringLiteral("untouched");
    // The document has one page, so index 1 does not exist. Here and for a page without
    // annotations, an empty result with `error` untouched means that there was nothing to order.
    EXPECT_TRUE(QpdfTools::setTabOrder(base, QByteArray(), 1, {0}, &error).isEmpty());
    EXPECT_TRUE(QpdfTools::setTabOrder(Fixture::build(Fixture::numberedPages(1)), QByteArray(), 0, {0}, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("untouched"));
}

// A picture of `size` whose left half is transparent and right half red.
QImage halfRed(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be filled before just half of it is painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Subtracting the half from the width gives an odd column to the red side: a width of 5 has 2
    // transparent and 3 red columns.
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), Qt::red);
    return image;
}

QByteArray streamData(QPDFObjectHandle stream)
{
    // getStreamData() returns the data with the filters undone. The bytes are copied into the
    // QByteArray, so they outlive the buffer.
    const std::shared_ptr<Buffer> data = stream.getStreamData();
    return QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
}

TEST(SetWidgetImage, ALargePictureIsStoredSmallerOnWhiteAndCentred)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // The x corners of "photo" are swapped on purpose: the box is still 200 by 100. /TP 0, /BG and
    // /AS are there to show what the call changes and what it keeps.
    doc.pages[0].annots = {
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
        "<< /Subtype /Widget /FT /Btn /Ff 65536 /T (photo) /Rect [300 500 100 600] /MK << /BG [1 1 0] /TP 0 >> /AS /On >>",
        "<< /Subtype /Widget /FT /Btn /Ff 65536 /T (noRect) /Rect [0 0 10] >>",
    };
    const QByteArray base = Fixture::build(doc);
    QString error = QStringLiteral("untouched");
    const QByteArray out = QpdfTools::setWidgetImage(base, QByteArray(), 0, 1, halfRed({4000, 1000}), &error);
    ASSERT_FALSE(out.isEmpty()) << error.toStdString();
    EXPECT_EQ(error, QStringLiteral("untouched"));

    Loaded loaded(out);
    QPDFObjectHandle widget = loaded.annot(0, 1);
    QPDFObjectHandle look = widget.getKey("/AP").getKey("/N");
    ASSERT_TRUE(look.isStream());
    // 4000 by 1000 fits into 200 by 100 at the smaller of 200/4000 = 0.05 and 100/1000 = 0.1,
    // which gives 200 by 50. The spare height of 50 is split, so the picture starts at y = 25.
    EXPECT_EQ(streamData(look), QByteArray("q 200.00 0 0 50.00 0.00 25.00 cm /Img Do Q\n"));
    EXPECT_EQ(shown(look.getDict().getKey("/BBox")), QStringLiteral("[ 0 0 200 100 ]"));
    EXPECT_EQ(widget.getKey("/AP").getKeys(), std::set<std::string>{"/N"});
    // /MK /I and /AP /N share one object, so the icon and the look of the button are the same
    // stream.
    EXPECT_EQ(widget.getKey("/MK").getKey("/I").getObjGen(), look.getObjGen());
    // /TP goes from 0 to 1, while the background and /AS below stay as they were.
    EXPECT_EQ(shown(widget.getKey("/MK").getKey("/TP")), QStringLiteral("1"));
    EXPECT_EQ(shown(widget.getKey("/MK").getKey("/BG")), QStringLiteral("[ 1 1 0 ]"));
    EXPECT_EQ(shown(widget.getKey("/AS")), QStringLiteral("/On"));
    QPDFObjectHandle picture = look.getDict().getKey("/Resources").getKey("/XObject").getKey("/Img");
    // Transparent parts are blended into white before storing, so no soft mask is needed.
    EXPECT_FALSE(picture.getDict().hasKey("/SMask"));
    const QByteArray pixels = streamData(picture);
    // The longer side comes down from 4000 to 1600 and the shorter in proportion from 1000 to 400,
    // with three bytes a pixel and no padding at the row ends.
    ASSERT_EQ(pixels.size(), 1600 * 400 * 3);
    EXPECT_EQ(pixels.left(3), QByteArray("\xff\xff\xff", 3));   // transparent: white
    EXPECT_EQ(pixels.right(3), QByteArray("\xff\x00\x00", 3));

    QTemporaryDir dir;
    const QString path = checkedFile(dir, QStringLiteral("picture.pdf"), out);
    const Witness::Run list = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    QStringList rows;   // the picture lines, without the heading and poppler's complaint about "noRect"
    for (const QString& line : list.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Picture lines begin with the page number, here 1.
        if (line.simplified().startsWith(QLatin1String("1 ")))
            rows << line.simplified();
    }
    ASSERT_EQ(rows.size(), 1) << list.output.toStdString();
    const QStringList columns = rows.at(0).split(QLatin1Char(' '));
    // The first two columns, page and running number, are skipped. The type, width, height, colour
    // space, components and bits that follow are checked by a program other than qpdf.
    EXPECT_EQ(columns.mid(2, 6), (QStringList{"image", "1600", "400", "rgb", "3", "8"}));

    // Requests that do not fit: no page, no picture, a link, no rectangle, an index past the end.
    struct Case {
        const char* what;
        int page;
        int widget;
        QImage image;
    };
    const Case cases[] = {
        {"a page the document lacks", 1, 1, halfRed({10, 10})},
        {"a null picture", 0, 1, QImage()},
        {"a link", 0, 0, halfRed({10, 10})},
        {"a widget without a rectangle", 0, 2, halfRed({10, 10})},
        {"an index past the end", 0, 3, halfRed({10, 10})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(QpdfTools::setWidgetImage(base, QByteArray(), c.page, c.widget, c.image, &error).isEmpty());
        // One `error` serves the good call and all the bad ones, so a write by any of them would
        // show up here.
        EXPECT_EQ(error, QStringLiteral("untouched"));
    }
}

TEST(FieldOperations, FailuresCarryQpdfsMessageAndTheOperationsName)
{
    // The header is right but no object, cross-reference table or trailer follows, so qpdf cannot
    // open it.
    const QByteArray damaged("%PDF-1.7\nnot a document");
    struct Case {
        const char* operation;
        // The wrappers bring calls with different signatures and results to one shape, so that a
        // single loop can check the message and the log.
        std::function<bool(QString*)> run;   // true when the call gave an empty result
    };
    const Case cases[] = {
        {"add fields", [&](QString* e) { return QpdfTools::addFields(damaged, {}, {}, nullptr, e).isEmpty(); }},
        {"update fields", [&](QString* e) { return QpdfTools::updateWidgets(damaged, {}, {}, e).isEmpty(); }},
        {"delete fields", [&](QString* e) { return QpdfTools::deleteWidgets(damaged, {}, {}, e).isEmpty(); }},
        {"tab order", [&](QString* e) { return QpdfTools::setTabOrder(damaged, {}, 0, {}, e).isEmpty(); }},
        {"image field", [&](QString* e) { return QpdfTools::setWidgetImage(damaged, {}, 0, 0, QImage(2, 2, QImage::Format_RGB32), e).isEmpty(); }},
        {"read fields", [&](QString* e) {
             QList<FieldDef> defs;
             // This call returns a bool instead of bytes, so its failure is turned round, and the
             // list must also stay empty.
             return !QpdfTools::readFieldDefs(damaged, {}, 0, &defs, e) && defs.isEmpty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        QString error;
        EXPECT_TRUE(c.run(&error));
        EXPECT_FALSE(error.isEmpty());
        // The log is read straight after each call, while its last line still belongs to that
        // call. arg() with two arguments fills both places at once, so a percent sign in qpdf's
        // message is not taken for a placeholder.
        EXPECT_EQ(lastLogLine(QStringLiteral("qpdf.log")), QStringLiteral("%1 failed: %2").arg(QLatin1String(c.operation), error));
    }
}

} // namespace
