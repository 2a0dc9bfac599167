/*
 * Builds small PDFs in memory, passes their bytes through QpdfTools::clearForm, setFieldValues and
 * flattenForm, and checks the bytes that come back. The fixtures go from field() and the helpers
 * around it into a FormDoc, whose save() gives the input of an edit. The clearing and setting
 * tests share one form with many kinds of field and load both input and output into a Reading, so
 * that changed and unchanged fields can be compared by full name. The flattening tests look at the
 * page's content streams, its remaining annotations and, in one case, the text an outside tool
 * extracts. An empty result stands for two outcomes, nothing to do or a failure, and the error
 * string tells them apart.
 */
#include "QpdfTools.h"

#include "FormSupport.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace TestSupport;
using FormSupport::FormDoc;

namespace {

// Sets a black border on every definition and leaves members such as label, options, hidden and
// noPrint for the caller to fill in before the field is added.
FieldDef field(int type, const QString& name, QRectF rect, const QString& value = QString())
{
    FieldDef def;
    def.type = type;
    def.name = name;
    def.rect = rect;
    def.value = value;
    def.borderColor = QColor(0, 0, 0);
    return def;
}

// A radio group: a named parent whose kids are unnamed widgets, one per choice.
QPDFObjectHandle addRadioGroup(FormDoc& doc, const QString& name, const QList<QString>& choices, const QString& value,
                               double y)
{
    QPDFObjectHandle parent = doc.pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    parent.replaceKey("/FT", QPDFObjectHandle::newName("/Btn"));
    // Bit 16 (1 << 15) makes the button field a radio group and bit 15 (1 << 14) forbids switching
    // the chosen button off by clicking it. Without the first one, a /Btn field counts as a check
    // box.
    parent.replaceKey("/Ff", QPDFObjectHandle::newInteger((1 << 15) | (1 << 14)));
    parent.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name.toStdString()));
    // A button's value is a name, not a string, and qpdf wants the leading slash in it: "Choice1"
    // becomes /Choice1.
    parent.replaceKey("/V", QPDFObjectHandle::newName("/" + value.toStdString()));
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    QPDFObjectHandle page = doc.page(0);
    double x = 300;
    for (const QString& choice : choices) {
        QPDFObjectHandle widget = doc.pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        // Each widget gets the value of the whole group in its definition, while its own choice
        // goes to writeWidget as the last argument. The buttons stand side by side at x = 300, 330
        // and 360, 16 points wide with gaps of 14.
        FieldDef def = field(FieldDef::RadioButton, name, {x, y, 16, 16}, value);
        QpdfTools::writeWidget(doc.pdf, doc.fonts, widget, page, def, choice);
        widget.replaceKey("/Parent", parent);
        kids.appendItem(widget);
        // A widget has to be reachable twice: from the parent's /Kids as part of the field, and
        // from the page's /Annots as something to draw. The page needs its /Annots array by now;
        // the form below adds plain fields before its first group.
        page.getKey("/Annots").appendItem(widget);
        x += 30;
    }
    parent.replaceKey("/Kids", kids);
    // Only the parent is a top-level field. The widgets are reached through /Kids, so listing them
    // here as well would make them fields in their own right.
    doc.pdf.getRoot().getKey("/AcroForm").getKey("/Fields").appendItem(parent);
    return parent;
}

// One page holding a field of every family, with default values where a case needs them.
QByteArray formWithEveryField()
{
    FormDoc doc(Fixture::numberedPages(1));
    // The two check boxes start opposite to where clearing should bring them: this one is off with
    // a default of /Yes, the next is on with no default. An edit that merely switched every box
    // off would fail on the first.
    doc.add(field(FieldDef::CheckBox, "onByDefault", {72, 700, 16, 16}, "Off")).replaceKey("/DV", QPDFObjectHandle::newName("/Yes"));
    doc.add(field(FieldDef::CheckBox, "offByDefault", {100, 700, 16, 16}, "Yes"));
    FieldDef button = field(FieldDef::PushButton, "button", {130, 700, 60, 20});
    button.label = QStringLiteral("Go");
    // A push button normally has no value. This one makes it visible whether an edit leaves the
    // field alone.
    doc.add(button).replaceKey("/V", QPDFObjectHandle::newUnicodeString("kept"));
    // The value is a small signature dictionary, enough to show that neither clearing nor setting
    // replaces it.
    doc.add(field(FieldDef::Signature, "signature", {200, 700, 100, 20}))
        .replaceKey("/V", QPDFObjectHandle::parse("<< /Type /Sig /Contents <00> >>"));
    doc.add(field(FieldDef::Text, "withDefault", {72, 650, 150, 20}, "typed")).replaceKey("/DV", QPDFObjectHandle::newUnicodeString("preset"));
    doc.add(field(FieldDef::Text, "plain", {250, 650, 150, 20}, "typed"));
    FieldDef list = field(FieldDef::ListBox, "list", {72, 560, 150, 60}, "Two");
    list.options = {"One", "Two", "Three"};
    QPDFObjectHandle listWidget = doc.add(list);
    // /I holds the indexes of the chosen items counted from 0, so 1 is "Two" and agrees with the
    // value. Both edits have to drop it when the value changes.
    listWidget.replaceKey("/I", QPDFObjectHandle::parse("[ 1 ]"));
    addRadioGroup(doc, "group", {"Choice1", "Choice2", "Choice3"}, "Choice1", 600).replaceKey("/DV", QPDFObjectHandle::newName("/Choice2"));
    addRadioGroup(doc, "other", {"A", "B"}, "A", 570);

    // A named field whose two widgets have no names; one of them carries a stray value.
    QPDFObjectHandle parent = doc.pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Tx /T (address) /V (Old Street) >>"));
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (int i = 0; i < 2; ++i) {
        QPDFObjectHandle widget = doc.pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        // The two widgets lie at x = 72 and x = 272 and show the same text, as they belong to one
        // field. The value that counts is the /V of the parent.
        QpdfTools::writeWidget(doc.pdf, doc.fonts, widget, doc.page(0),
                               field(FieldDef::Text, "address", {72.0 + 200 * i, 500, 150, 20}, "Old Street"), QString());
        widget.replaceKey("/Parent", parent);
        if (i == 1)
            widget.replaceKey("/V", QPDFObjectHandle::newUnicodeString("stray"));
        kids.appendItem(widget);
        doc.page(0).getKey("/Annots").appendItem(widget);
    }
    parent.replaceKey("/Kids", kids);
    doc.pdf.getRoot().getKey("/AcroForm").getKey("/Fields").appendItem(parent);

    // A field below another: its full name is "person.name".
    QPDFObjectHandle person = doc.pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /T (person) >>"));
    FieldDef name = field(FieldDef::Text, "name", {72, 450, 150, 20}, "Ann");
    // The widget is made as a top-level field first and then moved below "person". It keeps its
    // own /T and /V, so it is found as a field, not as an unnamed widget.
    QPDFObjectHandle nameWidget = doc.add(name);
    nameWidget.replaceKey("/Parent", person);
    person.replaceKey("/Kids", QPDFObjectHandle::newArray({nameWidget}));
    QPDFObjectHandle fields = doc.pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    // Takes out the entry that adding the widget has just put at the end of /Fields, so nothing
    // may be appended between the two steps. Left in, the widget would be listed both at the top
    // and below "person". The array handle refers to the document's own array, so no writing back
    // is needed.
    fields.eraseItem(fields.getArrayNItems() - 1);
    fields.appendItem(person);
    return doc.save();
}

// What the tests read back from written bytes.
class Reading {
public:
    // The bytes stay in the object because qpdf reads objects from its input on demand, not all at
    // loading time.
    explicit Reading(const QByteArray& bytes) : m_bytes(bytes) { QpdfTools::loadBytes(pdf, m_bytes, QByteArray()); }

    // Finds a field by its full name and gives the dictionary that carries the name, or a null
    // object if there is no such field.
    QPDFObjectHandle field(const std::string& name)
    {
        QPDFAcroFormDocumentHelper form(pdf);
        for (QPDFFormFieldObjectHelper f : form.getFormFields()) {
            QPDFObjectHandle node = f.getObjectHandle();
            // The form fields are reached from their widgets, and an unnamed widget is not the
            // place where the value is kept. For "address" the loop climbs from the widget to the
            // parent with /T; for "person.name" it stops at once, since that widget has a /T of
            // its own.
            while (!node.hasKey("/T") && node.getKey("/Parent").isDictionary())
                node = node.getKey("/Parent");
            if (QPDFFormFieldObjectHelper(node).getFullyQualifiedName() == name)
                return node;
        }
        return QPDFObjectHandle::newNull();
    }
    // Keeps the kinds of value apart in the text: a name reads "/Off", a string "(2)", an empty
    // string "()" and a missing value "null". Only the /V of the found dictionary is read, not an
    // inherited one.
    QString value(const std::string& name)
    {
        QPDFObjectHandle v = field(name).getKey("/V");
        if (v.isName())
            return QString::fromStdString(v.getName());
        if (v.isString())
            return QStringLiteral("(%1)").arg(QString::fromStdString(v.getUTF8Value()));
        return QString::fromStdString(v.unparse());
    }
    // The /AS of each widget of a field, joined by blanks.
    QString states(const std::string& name)
    {
        // A field with /Kids gives one state for each kid, in order, such as "/Off /Choice2 /Off".
        // Without /Kids the field is its own widget and gives a single state.
        QPDFObjectHandle f = field(name);
        QStringList out;
        QPDFObjectHandle kids = f.getKey("/Kids");
        if (kids.isArray())
            for (QPDFObjectHandle kid : kids.aitems())
                out << QString::fromStdString(kid.getKey("/AS").unparse());
        else
            out << QString::fromStdString(f.getKey("/AS").unparse());
        return out.join(QLatin1Char(' '));
    }

    QPDF pdf;

private:
    QByteArray m_bytes;
};

// What one field holds after an edit: its /V as Reading::value gives it and, for buttons, the
// /AS of its widgets (empty: not looked at).
struct FieldCase {
    const char* name;
    const char* field;
    QString value;
    QString states;
};

// Uses EXPECT checks throughout, so one wrong field does not hide the others, and the trace names
// the case that failed.
void expectFields(Reading& out, std::initializer_list<FieldCase> cases)
{
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(out.value(c.field), c.value);
        if (!c.states.isEmpty()) {
            EXPECT_EQ(out.states(c.field), c.states);
        }
    }
}

// Writes the bytes to a temporary file for the outside check. A failed ASSERT leaves just this
// function, so the calling test still goes on.
void expectValid(const QByteArray& bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(path, bytes));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
}

TEST(ClearForm, PutsEveryFieldBackToItsDefault)
{
    const QByteArray before = formWithEveryField();
    // A successful edit must not write to the error string. Starting from a text of its own shows
    // that, where an empty string could not tell "left alone" from "cleared".
    QString error = QStringLiteral("untouched");
    const QByteArray after = QpdfTools::clearForm(before, QByteArray(), &error);
    ASSERT_FALSE(after.isEmpty()) << error.toStdString();
    EXPECT_EQ(error, QStringLiteral("untouched"));
    expectValid(after);

    Reading old(before);
    Reading cleared(after);
    expectFields(cleared, {
        {"check box with a default turns on", "onByDefault", "/Yes", "/Yes"},
        {"check box without a default turns off", "offByDefault", "/Off", "/Off"},
        {"push button untouched", "button", "(kept)", {}},
        {"signature untouched", "signature", old.value("signature"), {}},
        {"text with a default", "withDefault", "(preset)", {}},
        {"text without a default is emptied", "plain", "()", {}},
        {"list box without a default loses its value", "list", "null", {}},
        {"radio group to its default", "group", "/Choice2", "/Off /Choice2 /Off"},
        {"radio group without a default goes off", "other", "/Off", "/Off /Off"},
        {"a field with unnamed widgets", "address", "()", {}},
        {"a field below another", "person.name", "()", {}},
    });
    // Pins down the input's signature, so that the comparison in the table above cannot pass by
    // finding the value missing on both sides.
    EXPECT_EQ(old.value("signature"), QStringLiteral("<< /Contents <00> /Type /Sig >>"));
    EXPECT_FALSE(cleared.field("list").hasKey("/I"));
    // Index 1 is the second "address" widget, the one the form gave a value of its own.
    QPDFObjectHandle kids = cleared.field("address").getKey("/Kids");
    EXPECT_FALSE(kids.getArrayItem(1).hasKey("/V")) << "the stray value of an unnamed widget goes";
    // The list box was drawn again by qpdf (no selection bar any more), and no reader is asked
    // to draw anything itself.
    EXPECT_FALSE(FormSupport::appearance(cleared.field("list")).contains("0.6 0.75 0.95 rg"));
    // The input does have the bar, which proves that the check before it looks for the right
    // drawing commands.
    EXPECT_TRUE(FormSupport::appearance(old.field("list")).contains("0.6 0.75 0.95 rg"));
    // A missing entry and an explicit false both pass; only true would ask the reader to redraw
    // the fields.
    QPDFObjectHandle need = cleared.pdf.getRoot().getKey("/AcroForm").getKey("/NeedAppearances");
    EXPECT_FALSE(need.isBool() && need.getBoolValue());
}

TEST(SetFieldValues, SetsFieldsByTheirFullNames)
{
    const QByteArray before = formWithEveryField();
    // Mixes pairs that apply with pairs that must be passed over without an error: an unknown
    // field, a signature, a push button and a partial name. The pair for "name" comes after the
    // one for "person.name", so if partial names matched, it would overwrite "Zoë" and the check
    // would fail.
    const QList<std::pair<QString, QString>> pairs = {
        {"plain", "1"},           {"plain", "2"},          {"group", "Choice3"},  {"other", "Off"},
        {"person.name", "Zoë"},   {"offByDefault", "Off"}, {"onByDefault", "Yes"}, {"nobody", "x"},
        {"signature", "forged"},  {"button", "pressed"},   {"name", "not the full name"},
        {"list", "Three"},
    };
    QString error = QStringLiteral("untouched");
    const QByteArray after = QpdfTools::setFieldValues(before, QByteArray(), pairs, &error);
    ASSERT_FALSE(after.isEmpty()) << error.toStdString();
    EXPECT_EQ(error, QStringLiteral("untouched"));
    expectValid(after);

    Reading old(before);
    Reading set(after);
    expectFields(set, {
        {"the last pair wins", "plain", "(2)", {}},
        {"a radio group takes a choice", "group", "/Choice3", "/Off /Off /Choice3"},
        {"a radio group set to Off", "other", "/Off", "/Off /Off"},
        {"a field below another by its full name", "person.name", QStringLiteral("(Zoë)"), {}},
        {"check box off", "offByDefault", "/Off", "/Off"},
        {"check box on", "onByDefault", "/Yes", "/Yes"},
        {"fields no pair names keep their values", "withDefault", "(typed)", {}},
        {"a signature field keeps its signature", "signature", old.value("signature"), {}},
        {"a push button takes no value", "button", "(kept)", {}},
        {"a list takes an item by its text", "list", "(Three)", {}},
    });
    // The list's old item is no longer marked chosen beside the new value.
    EXPECT_TRUE(old.field("list").hasKey("/I"));
    // The value moved from "Two" to "Three", but the old /I of 1 would still point at "Two".
    EXPECT_FALSE(set.field("list").hasKey("/I"));
}

// An empty result with the error left alone means that the input needs no change. The failure test
// below covers the other kind of empty result, which comes with a message.
TEST(FormEdits, NothingToDoGivesEmptyBytesWithoutAnError)
{
    const QByteArray plain = Fixture::build(Fixture::numberedPages(2));
    Fixture::Doc comments = Fixture::numberedPages(1);
    // The page has an annotation, but it is neither a form widget nor a mark with the subject that
    // is to be flattened.
    comments.pages[0].annots = {"<< /Subtype /Text /Rect [10 10 30 30] /Contents (note) /Subj (Comment) >>"};
    const struct {
        const char* name;
        std::function<QByteArray(QString*)> run;
    } cases[] = {
        {"clear without a form", [&](QString* e) { return QpdfTools::clearForm(plain, {}, e); }},
        {"set without a form", [&](QString* e) { return QpdfTools::setFieldValues(plain, {}, {{"a", "1"}}, e); }},
        {"flatten without annotations", [&](QString* e) { return QpdfTools::flattenForm(plain, {}, "Fill & Sign", e); }},
        {"flatten with only other marks",
         [&](QString* e) { return QpdfTools::flattenForm(Fixture::build(comments), {}, "Fill & Sign", e); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error = QStringLiteral("untouched");
        EXPECT_TRUE(c.run(&error).isEmpty());
        EXPECT_EQ(error, QStringLiteral("untouched"));
    }
}

TEST(FormEdits, FailuresNameTheOperationAndAreLogged)
{
    Fixture::Doc locked = Fixture::numberedPages(1);
    locked.userPassword = QStringLiteral("secret");
    // Two ways to fail on opening: a file that needs a password other than the one given, and a
    // form cut off after 300 bytes.
    const QByteArray inputs[] = {Fixture::build(locked), formWithEveryField().left(300)};
    const struct {
        const char* operation;
        std::function<QByteArray(const QByteArray&, QString*)> run;
    } cases[] = {
        {"clear form", [](const QByteArray& b, QString* e) { return QpdfTools::clearForm(b, "wrong", e); }},
        {"set field values", [](const QByteArray& b, QString* e) { return QpdfTools::setFieldValues(b, "wrong", {}, e); }},
        {"flatten form", [](const QByteArray& b, QString* e) { return QpdfTools::flattenForm(b, "wrong", {}, e); }},
    };
    // Runs three operations on two inputs. The empty pair list and the empty subject must not
    // count as nothing to do here, because the file cannot even be opened.
    for (const auto& c : cases) {
        for (const QByteArray& input : inputs) {
            SCOPED_TRACE(c.operation);
            QString error;
            EXPECT_TRUE(c.run(input, &error).isEmpty());
            EXPECT_TRUE(error.startsWith(QLatin1String(c.operation) + QLatin1String(": "))) << error.toStdString();
            // Asks for a reason after the prefix: "clear form: " has 10 + 2 = 12 characters, so
            // the message needs at least 13.
            EXPECT_GT(error.size(), qsizetype(strlen(c.operation)) + 2);
            EXPECT_EQ(lastLogLine(QStringLiteral("qpdf.log")), error);
        }
    }
}

// --- Flattening -----------------------------------------------------------------------------

// The page's content streams, in order, as text.
QList<QByteArray> contents(QPDFPageObjectHelper page)
{
    // Keeps the streams apart instead of joining them, because the tests rely on what flattening
    // puts into the first and the last one. The data is read with its filters undone.
    QList<QByteArray> out;
    for (QPDFObjectHandle stream : page.getPageContents()) {
        const std::shared_ptr<Buffer> data = stream.getStreamData();
        out.append(QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize())));
    }
    return out;
}

// The helpers refer to objects of the given document, so it has to outlive the list.
QList<QPDFPageObjectHelper> pagesOf(QPDF& pdf)
{
    const std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(pdf).getAllPages();
    return QList<QPDFPageObjectHelper>(all.begin(), all.end());
}

// A page without /Annots and one with an empty array both give an empty list.
QStringList annotSubtypes(QPDFPageObjectHelper page)
{
    QStringList out;
    QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
    if (annots.isArray())
        for (QPDFObjectHandle a : annots.aitems())
            out << QString::fromStdString(a.getKey("/Subtype").unparse());
    return out;
}

// A Fill & Sign text mark: a free-text annotation of that subject with its own appearance, which
// shows "APPEARANCE" so that a merge through it can be told from direct text.
QPDFObjectHandle addMark(FormDoc& doc, int page, const QString& contents, const QByteArray& da,
                         const QString& subject = QStringLiteral("Fill & Sign"), const QByteArray& shows = "APPEARANCE")
{
    // The form is 200 by 30, the size of the mark's rectangle [100 500 300 530], so the appearance
    // fits without scaling. Its text differs from /Contents on purpose: whichever of the two turns
    // up on the page shows which way the mark was merged.
    QPDFObjectHandle look = QpdfTools::formXObject(doc.pdf, doc.fonts, "BT /Helv 9 Tf 2 4 Td (" + shows + ") Tj ET", 200, 30);
    QPDFObjectHandle mark = doc.pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /FreeText /Rect [100 500 300 530] /F 4 >>"));
    mark.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(contents.toStdString()));
    mark.replaceKey("/Subj", QPDFObjectHandle::newUnicodeString(subject.toStdString()));
    mark.replaceKey("/DA", QPDFObjectHandle::newString(da.toStdString()));
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", look);
    mark.replaceKey("/AP", ap);
    QPDFObjectHandle p = doc.page(page);
    // A page that has had no field added may lack the array, as in the test that adds nothing but
    // a mark.
    if (!p.getKey("/Annots").isArray())
        p.replaceKey("/Annots", QPDFObjectHandle::newArray());
    p.getKey("/Annots").appendItem(mark);
    return mark;
}

TEST(FlattenForm, MergesWidgetsAndMarksIntoThePage)
{
    FormDoc doc(Fixture::numberedPages(1));
    doc.add(field(FieldDef::Text, "name", {72, 650, 200, 24}, "Alpha Value"));
    FieldDef hidden = field(FieldDef::Text, "ghost", {72, 600, 200, 24}, "Ghost Value");
    hidden.hidden = true;
    doc.add(hidden);
    // This field is kept from printing but not from the screen, and flattening must still draw it,
    // unlike the hidden one above.
    FieldDef paper = field(FieldDef::Text, "paper", {72, 550, 200, 24}, "Screen Only");
    paper.noPrint = true;
    doc.add(paper);
    doc.add(field(FieldDef::CheckBox, "agree", {300, 650, 16, 16}, "Yes"));
    // The parentheses have to be escaped in the content stream, or they would be read as part of
    // the string's syntax.
    addMark(doc, 0, QStringLiteral("Paid (x)"), "/Helv 12 Tf 0 g");
    QPDFObjectHandle comment = doc.pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Text /Rect [400 400 420 420] /Contents (a comment) >>"));
    doc.page(0).getKey("/Annots").appendItem(comment);
    // The same kind of annotation as the mark before, differing in its subject. It has to survive
    // as an annotation, so it is the subject and not the subtype that selects a mark.
    addMark(doc, 0, QStringLiteral("Other subject"), "/Helv 12 Tf 0 g", QStringLiteral("Comment"), "KEPT MARK");

    QString error;
    const QByteArray flat = QpdfTools::flattenForm(doc.save(), QByteArray(), QStringLiteral("Fill & Sign"), &error);
    ASSERT_FALSE(flat.isEmpty()) << error.toStdString();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flat.pdf"));
    ASSERT_TRUE(writeFile(path, flat));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();

    // The extracted text covers page content and annotation appearances alike: the merged fields
    // come from the first, "KEPT MARK" from the second.
    const QString text = Witness::pdfToText(path);
    for (const char* shown : {"Alpha Value", "Screen Only", "Paid (x)", "KEPT MARK"})
        EXPECT_TRUE(text.contains(QLatin1String(shown))) << shown << " in " << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Ghost"))) << "a hidden widget draws nothing";
    EXPECT_FALSE(text.contains(QLatin1String("APPEARANCE"))) << "the mark became direct text";

    // The JSON dump covers the whole file, so a form dictionary left behind anywhere in it would
    // show up.
    const Witness::Run json = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--json"), path});
    ASSERT_EQ(json.exitCode, 0);
    EXPECT_FALSE(json.output.contains(QLatin1String("\"/AcroForm\"")));
    Reading out(flat);
    const QList<QPDFPageObjectHelper> pages = pagesOf(out.pdf);
    EXPECT_EQ(annotSubtypes(pages[0]), (QStringList{"/Text", "/FreeText"})) << "comments stay comments";

    const QList<QByteArray> streams = contents(pages[0]);
    // At least three streams: the opening "q", the page's own content, and the closing "Q" with
    // the merged drawings. The pair around the old content undoes whatever it did to the graphics
    // state, such as a changed matrix, before the new drawings start.
    ASSERT_GE(streams.size(), 3);
    EXPECT_EQ(streams.first(), "q\n");
    EXPECT_TRUE(streams.last().startsWith("\nQ\n"));
    // The three calls are the fields "name", "paper" and "agree". The mark adds none, as it is
    // written as text.
    EXPECT_EQ(streams.last().count(" Do"), 3) << "two widgets drawn, the check box among them; the hidden one not";
    // The fixture's page already has Helvetica in WinAnsi under /F1: 12 points, 1 point in from the
    // left edge (100) and 1 + 1.06 x 12 below the top one (530).
    EXPECT_TRUE(streams.last().endsWith("BT /F1 12.00 Tf 0 g 1 0 0 1 101.00 516.28 Tm (Paid \\(x\\)) Tj ET\n"))
        << streams.last().toStdString();
}

TEST(FlattenForm, MarksThatAreNotPlainTextMergeThroughTheirAppearance)
{
    // Each row changes one thing about the plain mark. The last column tells whether the mark may
    // be written as direct text or has to be drawn through its own appearance.
    const struct {
        const char* name;
        QString contents;
        QByteArray da;
        int rotate;
        bool direct;
    } cases[] = {
        {"plain", "Paid", "/Helv 12 Tf 0 g", 0, true},
        {"no size: 11 points", "Paid", "0 g", 0, true},
        {"a turned page", "Paid", "/Helv 12 Tf 0 g", 90, false},
        {"a line break", "Paid\nlate", "/Helv 12 Tf 0 g", 0, false},
        {"a character from 127 to 159", QStringLiteral("Paid\u007f"), "/Helv 12 Tf 0 g", 0, false},
        {"a character above 255", QStringLiteral("Paid \u20ac"), "/Helv 12 Tf 0 g", 0, false},
        {"a size of 600", "Paid", "/Helv 600 Tf 0 g", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc fixture = Fixture::numberedPages(1);
        fixture.pages[0].rotate = c.rotate;
        FormDoc doc(fixture);
        // Without a Helvetica in WinAnsi on the page, one is added under a name of its own.
        doc.page(0).getKey("/Resources").getKey("/Font").removeKey("/F1");
        addMark(doc, 0, c.contents, c.da);
        // Passes no error string, which the function has to accept.
        const QByteArray flat = QpdfTools::flattenForm(doc.save(), QByteArray(), QStringLiteral("Fill & Sign"), nullptr);
        ASSERT_FALSE(flat.isEmpty());
        Reading out(flat);
        const QByteArray merged = contents(pagesOf(out.pdf)[0]).last();
        // Each branch also rules out the other way of merging, so a mark drawn twice would fail.
        // Both names end in 0 because they are the first of their kind on the page.
        if (c.direct) {
            EXPECT_TRUE(merged.contains("BT /XqHelv0 ")) << merged.toStdString();
            EXPECT_FALSE(merged.contains(" Do"));
        } else {
            EXPECT_TRUE(merged.contains("/XqFx0 Do")) << merged.toStdString();
            EXPECT_FALSE(merged.contains("BT /XqHelv"));
        }
    }
}

TEST(FlattenForm, TurnedPagesAndSignatureWidgets)
{
    // A widget that keeps upright (NoRotate) is placed for the page's turn: -90 counts as 270.
    auto flattened = [](int rotate) {
        // Flattens one upright widget on a page with the given turn and returns the stream that
        // holds the merged drawing.
        Fixture::Doc fixture = Fixture::numberedPages(1);
        fixture.pages[0].rotate = rotate;
        FormDoc doc(fixture);
        // Replaces the flags after the field is added: 4 is Print and 16 is NoRotate, together 20.
        doc.add(field(FieldDef::Text, "t", {72, 600, 100, 20}, "x")).replaceKey("/F", QPDFObjectHandle::newInteger(4 | 16));
        Reading out(QpdfTools::flattenForm(doc.save(), QByteArray(), QString(), nullptr));
        return contents(pagesOf(out.pdf)[0]).last();
    };
    EXPECT_EQ(flattened(-90), flattened(270));
    // Without this check, code that ignored the turn altogether would pass the comparison above.
    EXPECT_NE(flattened(270), flattened(0));

    // An unsigned signature field draws its box into the page.
    FormDoc doc(Fixture::numberedPages(1));
    doc.add(field(FieldDef::Signature, "sign", {72, 600, 200, 40}));
    const QByteArray flat = QpdfTools::flattenForm(doc.save(), QByteArray(), QString(), nullptr);
    ASSERT_FALSE(flat.isEmpty());
    Reading out(flat);
    QPDFPageObjectHelper page = pagesOf(out.pdf)[0];
    // The widget itself is gone from the page; what is left of it is the drawing called by the
    // page content.
    EXPECT_TRUE(annotSubtypes(page).isEmpty());
    EXPECT_TRUE(contents(page).last().contains("/XqFx0 Do"));
    QPDFObjectHandle drawn = page.getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/XqFx0");
    // Stops here if the drawing is missing, because reading stream data from anything else would
    // throw. The content must then hold a stroked rectangle, the box of the field.
    ASSERT_TRUE(drawn.isStream());
    const std::shared_ptr<Buffer> data = drawn.getStreamData();
    EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize())).contains(" re S"));
}

} // namespace
