// Reading a page's form fields through the engine and filling them: the records, the form type,
// the pages to redraw, every failure with its log line, and what a saved copy then holds.

#include "EditTestUtil.h"

#include "Log.h"
#include "fpdf.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>

using namespace EngineTest;
using namespace EditTest;

namespace {

QStringList formsLog()
{
    QFile file(Log::folder(QStringLiteral("logs")) + QStringLiteral("/forms.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // "<time stamp> <text>": keep the text.
        const qsizetype blank = line.indexOf(' ');
        if (blank > 0)
            lines.append(QString::fromUtf8(line.mid(blank + 1)));
    }
    return lines;
}

// Widget appearance states: a filled box when on, nothing when off.
const Fixture::Stream kOn{"/Type /XObject /Subtype /Form /BBox [0 0 40 40]", "0 g 2 2 36 36 re f"};
const Fixture::Stream kOff{"/Type /XObject /Subtype /Form /BBox [0 0 40 40]", ""};
const QByteArray kStates = "/AP << /N << /%1 {{stream:0}} /Off {{stream:1}} >> >>";

QByteArray states(const char* on)
{
    return QByteArray(kStates).replace("%1", on);
}

// Fields to fill on page 0 of 4, by /Annots index:
//  0 a link; 1 text "name" (default "Preset"); 2 multi-line "notes"; 3 read-only text "total";
//  4 check box "agree" (off, default off); 5-7 radio group "pick" (a, b, c; b on); 8 list "langs"
//  of four options with the first two chosen; 9 fixed combo "size" on l; 10 push button "reset"
//  (ResetForm of name, agree and pick); 11 push button with only JavaScript; 12 check box "under"
//  exactly covered by 13, check box "cover"; 14 check box "half" whose centre text field 15
//  "mask" covers; 16 text "shared", whose second widget is on page 3.
Fixture::Doc fillDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(4);
    doc.streams = {kOn, kOff};
    doc.fields = {
        "<< /FT /Btn /Ff 49152 /T (pick) /V /b /Kids [{{annot:0:5}} {{annot:0:6}} {{annot:0:7}}] >>",
        "<< /FT /Tx /T (shared) /V (both) /DA (/Helv 10 Tf 0 g) /Kids [{{annot:0:16}} {{annot:3:0}}] >>",
    };
    auto radio = [&](const char* state, const char* as, int x) {
        return "<< /Subtype /Widget /Parent {{field:0}} /F 4 /AS /" + QByteArray(as) + " /Rect [" + QByteArray::number(x) +
               " 500 " + QByteArray::number(x + 40) + " 540] " + states(state) + " >>";
    };
    doc.pages[0].annots = {
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
        "<< /Subtype /Widget /FT /Tx /T (name) /V (Old) /DV (Preset) /DA (/Helv 12 Tf 0 g) /F 4 /Rect [50 700 250 720] >>",
        "<< /Subtype /Widget /FT /Tx /T (notes) /Ff 4096 /DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 620 250 690] >>",
        "<< /Subtype /Widget /FT /Tx /T (total) /Ff 1 /V (1) /DA (/Helv 10 Tf 0 g) /F 4 /Rect [300 700 400 720] >>",
        "<< /Subtype /Widget /FT /Btn /T (agree) /V /Off /DV /Off /AS /Off /F 4 /Rect [50 560 90 600] " + states("Yes") + " >>",
        radio("a", "Off", 100),
        radio("b", "b", 150),
        radio("c", "Off", 200),
        "<< /Subtype /Widget /FT /Ch /Ff 2097152 /T (langs) /Opt [(en) (fr) (de) (it)] /V [(en) (fr)] /I [0 1] "
        "/DA (/Helv 9 Tf 0 g) /F 4 /Rect [50 400 250 480] >>",
        "<< /Subtype /Widget /FT /Ch /Ff 131072 /T (size) /Opt [[(s) (Small)] [(l) (Large)]] /V (l) /DA (/Helv 9 Tf 0 g) "
        "/F 4 /Rect [300 450 400 470] >>",
        "<< /Subtype /Widget /FT /Btn /Ff 65536 /T (reset) /F 4 /Rect [300 600 400 620] "
        "/A << /S /ResetForm /Fields [(name) (agree) (pick)] >> >>",
        "<< /Subtype /Widget /FT /Btn /Ff 65536 /T (script) /F 4 /Rect [300 560 400 580] "
        "/A << /S /JavaScript /JS (this.getField('name').value = 'x';) >> >>",
        "<< /Subtype /Widget /FT /Btn /T (under) /V /Off /AS /Off /F 4 /Rect [300 300 340 340] " + states("Yes") + " >>",
        "<< /Subtype /Widget /FT /Btn /T (cover) /V /Off /AS /Off /F 4 /Rect [300 300 340 340] " + states("Yes") + " >>",
        "<< /Subtype /Widget /FT /Btn /T (half) /V /Off /AS /Off /F 4 /Rect [400 300 440 340] " + states("Yes") + " >>",
        "<< /Subtype /Widget /FT /Tx /T (mask) /V (m) /DA (/Helv 9 Tf 0 g) /F 4 /Rect [410 310 430 330] >>",
        "<< /Subtype /Widget /Parent {{field:1}} /F 4 /Rect [50 200 250 220] >>",
    };
    doc.pages[3].annots = {"<< /Subtype /Widget /Parent {{field:1}} /F 4 /Rect [50 200 250 220] >>"};
    return doc;
}

// A file's objects as qpdf shows them, looked up by field name or by widget rectangle.
struct QpdfView {
    explicit QpdfView(const QString& path)
        : objects(Witness::qpdfObjectValues(path))
    {
    }
    QJsonObject field(const QString& name) const
    {
        for (const QJsonValue& v : objects) {
            const QJsonObject o = v.toObject();
            if (o.value(QLatin1String("/T")).toString() == QStringLiteral("u:") + name)
                return o;
        }
        return {};
    }
    QJsonObject widgetAt(int left, int bottom) const
    {
        for (const QJsonValue& v : objects) {
            const QJsonObject o = v.toObject();
            const QJsonArray r = o.value(QLatin1String("/Rect")).toArray();
            if (o.value(QLatin1String("/Subtype")).toString() == QLatin1String("/Widget") && r.size() == 4 &&
                r[0].toDouble() == left && r[1].toDouble() == bottom)
                return o;
        }
        return {};
    }
    QJsonObject objects;
};

class FormFields : public ::testing::Test {
protected:
    int openDoc(const QByteArray& bytes, const QString& name = QStringLiteral("doc.pdf"))
    {
        const DocInfo info = engine.open(writeFile(dir, name, bytes), {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    int openDoc(const Fixture::Doc& doc, const QString& name = QStringLiteral("doc.pdf"))
    {
        QString error;
        const QByteArray bytes = Fixture::build(doc, &error);
        EXPECT_FALSE(bytes.isEmpty()) << error.toStdString();
        return openDoc(bytes, name);
    }
    // The record of the widget at /Annots index `widget`.
    FormField field(int id, int page, int widget)
    {
        for (const FormField& f : engine.formFields(id, page)) {
            if (f.widget == widget)
                return f;
        }
        ADD_FAILURE() << "no widget " << widget << " on page " << page;
        return {};
    }
    // The open document saved whole into a file that qpdf checks.
    QString checkedCopy(int id)
    {
        const QString path = savedCopy(engine, id, dir, QStringLiteral("copy%1.pdf").arg(++copies));
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        return path;
    }

    QTemporaryDir dir;
    PdfEngine engine;
    int copies = 0;
};

} // namespace

// The layer's form fixture read as records, widget by widget.
TEST_F(FormFields, RecordsOfEveryKindOfField)
{
    const int id = openDoc(Fixture::formFieldsDoc());
    const QList<FormField> fields = engine.formFields(id, 0);
    ASSERT_EQ(fields.size(), 18);   // 19 annotations, one of them a link

    struct Expect {
        int widget;
        int type;
        const char* name;
        const char* value;
        const char* exportValue;
        bool checked;
        QList<QString> options;
        QList<int> selected;
        double fontSize;
        QColor color;
        int maxLen;
    };
    const QColor none;                  // the widget's /DA sets no colour
    const QColor black(0, 0, 0);        // the form's /DA "/Helv 0 Tf 0 g" when the field has none
    const QList<Expect> table = {
        {1, FPDF_FORMFIELD_TEXTFIELD, "a.b.c", "hello", "", false, {}, {}, 9, QColor(255, 0, 0), 8},
        {2, FPDF_FORMFIELD_TEXTFIELD, "notes", "line one", "", false, {}, {}, 0, QColor(0, 0, 0), 0},
        {3, FPDF_FORMFIELD_CHECKBOX, "agree", "Yes", "Yes", true, {}, {}, 0, black, 0},
        {4, FPDF_FORMFIELD_RADIOBUTTON, "pick", "two", "one", false, {}, {}, 0, black, 0},
        {5, FPDF_FORMFIELD_RADIOBUTTON, "pick", "two", "two", true, {}, {}, 0, black, 0},
        {6, FPDF_FORMFIELD_RADIOBUTTON, "pick", "two", "three", false, {}, {}, 0, black, 0},
        {7, FPDF_FORMFIELD_COMBOBOX, "city", "Paris", "", false, {"Paris", "Rome"}, {0}, 9, QColor(255, 0, 0), 0},
        {8, FPDF_FORMFIELD_COMBOBOX, "size", "l", "", false, {"Small", "Large"}, {1}, 9, QColor(0, 0, 0), 0},
        {9, FPDF_FORMFIELD_LISTBOX, "langs", "en", "", false, {"English", "French", "German"}, {0, 2}, 9, QColor(0, 0, 0), 0},
        {10, FPDF_FORMFIELD_SIGNATURE, "sig", "", "", false, {}, {}, 0, QColor(0, 0, 0), 0},
        {11, FPDF_FORMFIELD_TEXTFIELD, "ro", "fixed", "", false, {}, {}, 11, none, 0},
        {12, FPDF_FORMFIELD_PUSHBUTTON, "clear", "", "", false, {}, {}, 0, QColor(0, 0, 0), 0},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.widget);
        const FormField f = field(id, 0, e.widget);
        EXPECT_EQ(f.page, 0);
        EXPECT_EQ(f.type, e.type);
        EXPECT_EQ(f.name, QString::fromUtf8(e.name));
        EXPECT_EQ(f.value, QString::fromUtf8(e.value));
        EXPECT_EQ(f.exportValue, QString::fromUtf8(e.exportValue));
        EXPECT_EQ(f.checked, e.checked);
        EXPECT_EQ(f.options, e.options);
        EXPECT_EQ(f.selected, e.selected);
        EXPECT_EQ(f.fontSize, e.fontSize);
        EXPECT_EQ(f.fontColor, e.color);
        EXPECT_EQ(f.maxLen, e.maxLen);
        EXPECT_EQ(f.annotFlags, 4);
        EXPECT_TRUE(f.barcode.isEmpty() && f.barcodeFields.isEmpty() && f.barcodeSep.isEmpty());
    }
    // The link before the first field does not count: the field is widget 1.
    EXPECT_EQ(fields[0].widget, 1);
    EXPECT_EQ(fields[0].alternateName, QStringLiteral("Alternate c"));
    EXPECT_EQ(fields[0].keystroke, QStringLiteral("event.value = 'changed';"));
    EXPECT_EQ(fields[0].format, QStringLiteral("AFNumber_Format(2);"));
    EXPECT_EQ(field(id, 0, 2).validate, QStringLiteral("validate();"));
    EXPECT_EQ(field(id, 0, 2).calculate, QStringLiteral("event.value = 'streamed';"));
    EXPECT_EQ(field(id, 0, 2).fieldFlags, FPDF_FORMFLAG_TEXT_MULTILINE);
    EXPECT_EQ(field(id, 0, 11).fieldFlags, FPDF_FORMFLAG_READONLY);
    // Three radio buttons, three rectangles: (100|130|160, 500) 20 x 20, top-left page points.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(field(id, 0, 4 + k).rect, QRectF(100 + 30 * k, 792 - 520, 20, 20));
}

// MaxLen from the parent, unreadable option labels, the private barcode keys, and documents
// without a form environment.
TEST_F(FormFields, ParentsOptionsAndBarcodeKeys)
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.fields = {"<< /FT /Tx /T (code) /MaxLen 10 /Kids [{{annot:0:0}}] >>"};
    doc.pages[0].annots = {
        "<< /Subtype /Widget /Parent {{field:0}} /F 4 /Rect [50 700 250 720] >>",
        "<< /Subtype /Widget /FT /Ch /Ff 131072 /T (odd) /Opt [(A) 5 (C)] /F 4 /Rect [50 650 250 670] >>",
        "<< /Subtype /Widget /FT /Tx /T (qr) /F 4 /Rect [50 500 150 600] /QuillmarKind /barcode /QuillmarBarcode /QRCode "
        "/QuillmarBarcodeFields (first\\037\\037last) /QuillmarBarcodeSep (; ) >>",
        "<< /Subtype /Widget /FT /Tx /T (plain) /F 4 /Rect [200 500 300 600] /QuillmarBarcodeSep (; ) >>",
    };
    const int id = openDoc(doc);
    const QList<FormField> fields = engine.formFields(id, 0);
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0].name, QStringLiteral("code"));
    EXPECT_EQ(fields[0].maxLen, 10);
    EXPECT_EQ(fields[1].maxLen, 0);
    EXPECT_EQ(fields[1].options, (QList<QString>{"A", "", "C"}));
    EXPECT_EQ(fields[2].barcode, QStringLiteral("QRCode"));
    EXPECT_EQ(fields[2].barcodeFields, (QList<QString>{"first", "last"}));
    EXPECT_EQ(fields[2].barcodeSep, QStringLiteral("; "));
    EXPECT_TRUE(fields[3].barcode.isEmpty() && fields[3].barcodeFields.isEmpty() && fields[3].barcodeSep.isEmpty());

    // No such page, no such document: empty lists, not errors.
    EXPECT_TRUE(engine.formFields(id, 5).isEmpty());
    EXPECT_TRUE(engine.formFields(id + 100, 0).isEmpty());
}

// 20,001 widgets on a page are read up to 20,000; a list of 5,001 options up to 5,000.
TEST_F(FormFields, LongPagesAndListsAreCut)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
    QByteArray annots;
    QByteArray options;
    for (int i = 0; i < 5001; ++i)
        options += "(o" + QByteArray::number(i) + ") ";
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 4 0 R >>");
    objects.append("[]");   // filled below
    objects.append("<< /Type /Annot /Subtype /Widget /FT /Ch /T (long) /Opt [" + options +
                   "] /V [(o4999) (o5000)] /I [4999 5000] /Rect [0 0 10 10] >>");
    annots += "5 0 R ";
    for (int i = 1; i < 20001; ++i) {
        objects.append("<< /Type /Annot /Subtype /Widget /FT /Tx /T (t" + QByteArray::number(i) + ") /Rect [0 0 10 10] >>");
        annots += QByteArray::number(objects.size()) + " 0 R ";
    }
    objects[3] = "[" + annots + "]";
    const int id = openDoc(Fixture::raw(objects));
    const QList<FormField> fields = engine.formFields(id, 0);
    ASSERT_EQ(fields.size(), 20000);
    EXPECT_EQ(fields.last().widget, 19999);
    EXPECT_EQ(fields[0].options.size(), 5000);
    EXPECT_EQ(fields[0].options.last(), QStringLiteral("o4999"));
    EXPECT_EQ(fields[0].selected, QList<int>{4999});
}

// Rectangles in top-left points of the displayed page, checked against /Rect as qpdf reads it,
// turned by this test's own arithmetic, on turned pages and an offset media box.
TEST_F(FormFields, RectanglesOnTurnedAndOffsetPages)
{
    struct Case {
        int rotate;
        QRectF media;   // x0, y0, width, height
    };
    const Case cases[] = {{0, {100, 200, 612, 792}}, {90, {0, 0, 612, 792}}, {270, {0, 0, 612, 792}},
                          {90, {100, 200, 500, 700}}, {180, {30, 40, 400, 500}}};
    Fixture::Doc doc;
    for (const Case& c : cases) {
        Fixture::Page page;
        page.mediaBox = false;   // written below, with its offset
        page.rotate = c.rotate;
        const QRectF& m = c.media;
        page.annots = {QByteArray("<< /Subtype /Widget /FT /Tx /T (f%1) /F 4 /Rect [%2 %3 %4 %5] >>")
                           .replace("%1", QByteArray::number(doc.pages.size()))
                           .replace("%2", QByteArray::number(m.x() + 50.3))
                           .replace("%3", QByteArray::number(m.y() + 100.7))
                           .replace("%4", QByteArray::number(m.x() + 250.3))
                           .replace("%5", QByteArray::number(m.y() + 130.2))};
        doc.pages.append(page);
    }
    QByteArray bytes = Fixture::build(doc);
    // Media boxes with an offset, set with qpdf.
    {
        QPDF pdf;
        pdf.processMemoryFile("doc", bytes.constData(), size_t(bytes.size()));
        auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        for (size_t i = 0; i < pages.size(); ++i) {
            const QRectF& m = cases[i].media;
            pages[i].getObjectHandle().replaceKey(
                "/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(m.x(), m.y(), m.right(), m.bottom())));
        }
        const QString path = dir.filePath(QStringLiteral("turned.pdf"));
        // The writer keeps the file name until it writes: the bytes must outlive it.
        const QByteArray pathBytes = QFile::encodeName(path);
        QPDFWriter writer(pdf, pathBytes.constData());
        writer.write();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
    }
    const int id = openDoc(bytes, QStringLiteral("turned2.pdf"));
    QPDF check;
    check.processMemoryFile("check", bytes.constData(), size_t(bytes.size()));
    auto pages = QPDFPageDocumentHelper(check).getAllPages();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].rotate);
        const QRectF& m = cases[i].media;
        const auto r = pages[i].getObjectHandle().getKey("/Annots").getArrayItem(0).getKey("/Rect").getArrayAsRectangle();
        // Page space -> top-left points of the displayed page.
        auto toTopLeft = [&](double x, double y) {
            const double x0 = m.x(), y0 = m.y(), x1 = m.right(), y1 = m.bottom();
            switch (cases[i].rotate) {
            case 90: return QPointF(y - y0, x - x0);
            case 180: return QPointF(x1 - x, y - y0);
            case 270: return QPointF(y1 - y, x1 - x);
            default: return QPointF(x - x0, y1 - y);
            }
        };
        const QRectF expected = QRectF(toTopLeft(r.llx, r.lly), toTopLeft(r.urx, r.ury)).normalized();
        const QList<FormField> fields = engine.formFields(id, int(i));
        ASSERT_EQ(fields.size(), 1);
        const QRectF got = fields[0].rect;
        EXPECT_NEAR(got.left(), expected.left(), 1.0 / 16);
        EXPECT_NEAR(got.top(), expected.top(), 1.0 / 16);
        EXPECT_NEAR(got.width(), expected.width(), 1.0 / 16);
        EXPECT_NEAR(got.height(), expected.height(), 1.0 / 16);
    }
}

// The form type and the widget pages of documents with no form, an AcroForm and XFA forms.
TEST_F(FormFields, FormTypeAndWidgetPages)
{
    struct Case {
        const char* name;
        Fixture::Doc doc;
        int type;
        QList<int> pages;
    };
    Fixture::Doc none = Fixture::numberedPages(2);
    Fixture::Doc strayWidget = Fixture::numberedPages(1);   // a widget, but no /AcroForm
    strayWidget.pages[0].annots = {"<< /Subtype /Widget /Rect [50 50 100 100] >>"};
    Fixture::Doc acro = fillDoc();
    Fixture::Doc xfaFull = Fixture::formFieldsDoc();
    xfaFull.formExtra = "/XFA (<xdp/>)";
    xfaFull.catalogExtra = "/NeedsRendering true";
    Fixture::Doc xfaForeground = Fixture::formFieldsDoc();
    xfaForeground.formExtra = "/XFA (<xdp/>)";
    const QList<Case> cases = {
        {"none", none, FORMTYPE_NONE, {}},
        {"stray widget", strayWidget, FORMTYPE_NONE, {}},
        {"acro", acro, FORMTYPE_ACRO_FORM, {0, 3}},
        {"xfa full", xfaFull, FORMTYPE_XFA_FULL, {0}},
        {"xfa foreground", xfaForeground, FORMTYPE_XFA_FOREGROUND, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openDoc(c.doc, QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
        EXPECT_EQ(engine.formType(id), c.type);
        EXPECT_EQ(engine.widgetPages(id), c.pages);
        EXPECT_EQ(engine.hasFormFields(id), !c.pages.isEmpty());
        engine.close(id);
        EXPECT_EQ(engine.formType(id), 0);
        EXPECT_FALSE(engine.hasFormFields(id));
    }
}

// Every fill of the fill fixture, with its answer, its log line and what a saved copy holds.
TEST_F(FormFields, FillsTheirFailuresAndTheSavedValues)
{
    struct Case {
        const char* name;
        std::function<PdfEngine::EditResult(PdfEngine&, int)> fill;
        QString error;             // empty: ok
        QString log;               // the forms.log line; empty: none
        std::function<void(const FormField& read, const QpdfView& saved)> check;
        int widget = -1;           // the widget `check` gets (page 0); -1: no check
    };
    const QString noLog;
    const auto value = [](const char* field, const char* v) {
        return [=](const FormField&, const QpdfView& saved) {
            EXPECT_EQ(saved.field(QString::fromLatin1(field)).value(QLatin1String("/V")).toString(), QString::fromUtf8(v));
        };
    };
    const QList<Case> cases = {
        {"text", [](PdfEngine& e, int id) { return e.setFieldText(id, 0, 1, QStringLiteral("Ada"), false); }, {}, {},
         [&](const FormField& f, const QpdfView& saved) {
             EXPECT_EQ(f.value, QStringLiteral("Ada"));
             value("name", "u:Ada")(f, saved);
         }, 1},
        {"line ends", [](PdfEngine& e, int id) { return e.setFieldText(id, 0, 2, QStringLiteral("one\r\ntwo\nthree"), false); },
         {}, {}, [&](const FormField& f, const QpdfView& saved) {
             EXPECT_EQ(f.value, QStringLiteral("one\rtwo\rthree"));
             value("notes", "u:one\rtwo\rthree")(f, saved);
         }, 2},
        {"read-only refused", [](PdfEngine& e, int id) { return e.setFieldText(id, 0, 3, QStringLiteral("9"), false); },
         QStringLiteral("This field is read-only."), noLog, [&](const FormField& f, const QpdfView& saved) {
             EXPECT_EQ(f.value, QStringLiteral("1"));
             value("total", "u:1")(f, saved);
         }, 3},
        {"read-only recalculated", [](PdfEngine& e, int id) { return e.setFieldText(id, 0, 3, QStringLiteral("42"), true); },
         {}, {}, [&](const FormField& f, const QpdfView& saved) {
             EXPECT_EQ(f.value, QStringLiteral("42"));
             EXPECT_EQ(f.fieldFlags & FPDF_FORMFLAG_READONLY, FPDF_FORMFLAG_READONLY);
             value("total", "u:42")(f, saved);
             EXPECT_EQ(saved.field(QStringLiteral("total")).value(QLatin1String("/Ff")).toInt(), 1);
         }, 3},
        {"already off", [](PdfEngine& e, int id) { return e.setFieldChecked(id, 0, 4, false); }, {}, {},
         [&](const FormField& f, const QpdfView& saved) {
             EXPECT_FALSE(f.checked);
             EXPECT_EQ(saved.widgetAt(50, 560).value(QLatin1String("/AS")).toString(), QStringLiteral("/Off"));
         }, 4},
        {"check on", [](PdfEngine& e, int id) { return e.setFieldChecked(id, 0, 4, true); }, {}, {},
         [&](const FormField& f, const QpdfView& saved) {
             EXPECT_TRUE(f.checked);
             value("agree", "/Yes")(f, saved);
             EXPECT_EQ(saved.widgetAt(50, 560).value(QLatin1String("/AS")).toString(), QStringLiteral("/Yes"));
         }, 4},
        {"radio off", [](PdfEngine& e, int id) { return e.setFieldChecked(id, 0, 6, false); },
         QStringLiteral("A radio button can't be turned off by itself."),
         QStringLiteral("check failed: A radio button can't be turned off by itself."),
         [&](const FormField& f, const QpdfView&) { EXPECT_TRUE(f.checked); }, 6},
        {"radio on", [](PdfEngine& e, int id) { return e.setFieldChecked(id, 0, 7, true); }, {}, {},
         [&](const FormField& f, const QpdfView& saved) {
             EXPECT_TRUE(f.checked);
             value("pick", "/c")(f, saved);
             EXPECT_EQ(saved.widgetAt(150, 500).value(QLatin1String("/AS")).toString(), QStringLiteral("/Off"));
             EXPECT_EQ(saved.widgetAt(200, 500).value(QLatin1String("/AS")).toString(), QStringLiteral("/c"));
         }, 7},
        {"list 2 and 99", [](PdfEngine& e, int id) { return e.setFieldChoice(id, 0, 8, {2, 99}, QString()); }, {}, {},
         [&](const FormField& f, const QpdfView& saved) {
             EXPECT_EQ(f.selected, QList<int>{2});
             const QJsonObject langs = saved.field(QStringLiteral("langs"));
             const QJsonValue v = langs.value(QLatin1String("/V"));
             EXPECT_TRUE(v == QJsonValue(QStringLiteral("u:de")) || v.toArray() == QJsonArray{QStringLiteral("u:de")});
             EXPECT_EQ(langs.value(QLatin1String("/I")).toArray(), QJsonArray{2});
         }, 8},
        {"combo nothing", [](PdfEngine& e, int id) { return e.setFieldChoice(id, 0, 9, {}, QString()); }, {}, {},
         [&](const FormField& f, const QpdfView& saved) {
             EXPECT_EQ(f.value, QStringLiteral("l"));
             value("size", "u:l")(f, saved);
         }, 9},
        {"combo index", [](PdfEngine& e, int id) { return e.setFieldChoice(id, 0, 9, {0}, QString()); }, {}, {},
         [&](const FormField& f, const QpdfView& saved) {
             EXPECT_EQ(f.selected, QList<int>{0});
             value("size", "u:s")(f, saved);
         }, 9},
        {"link", [](PdfEngine& e, int id) { return e.setFieldText(id, 0, 0, QStringLiteral("x"), false); },
         QStringLiteral("The field is gone."), noLog, nullptr},
        {"no such widget", [](PdfEngine& e, int id) { return e.pressButton(id, 0, 99); }, QStringLiteral("The field is gone."),
         noLog, nullptr},
        {"no such page", [](PdfEngine& e, int id) { return e.setFieldChecked(id, 7, 0, true); },
         QStringLiteral("The field is gone."), noLog, nullptr},
        {"text into a check box", [](PdfEngine& e, int id) { return e.setFieldText(id, 0, 4, QStringLiteral("x"), false); },
         QStringLiteral("This field doesn't take text."), QStringLiteral("set text failed: This field doesn't take text."),
         nullptr},
        {"check a text", [](PdfEngine& e, int id) { return e.setFieldChecked(id, 0, 1, true); },
         QStringLiteral("This field isn't a check box."), QStringLiteral("check failed: This field isn't a check box."), nullptr},
        {"choose in a text", [](PdfEngine& e, int id) { return e.setFieldChoice(id, 0, 1, {0}, QString()); },
         QStringLiteral("This field isn't a list."), QStringLiteral("choose failed: This field isn't a list."), nullptr},
        {"press a text", [](PdfEngine& e, int id) { return e.pressButton(id, 0, 1); }, QStringLiteral("This field isn't a button."),
         QStringLiteral("press failed: This field isn't a button."), nullptr},
        {"covered", [](PdfEngine& e, int id) { return e.setFieldChecked(id, 0, 12, true); },
         QStringLiteral("The field couldn't be selected."), QStringLiteral("check failed: The field couldn't be selected."),
         [&](const FormField& f, const QpdfView& saved) {
             EXPECT_FALSE(f.checked);
             EXPECT_EQ(saved.field(QStringLiteral("cover")).value(QLatin1String("/AS")).toString(), QStringLiteral("/Off"));
         }, 12},
        {"centre covered", [](PdfEngine& e, int id) { return e.setFieldChecked(id, 0, 14, true); }, {}, {},
         [&](const FormField& f, const QpdfView& saved) {
             EXPECT_TRUE(f.checked);
             value("half", "/Yes")(f, saved);
             value("mask", "u:m")(f, saved);
         }, 14},
    };
    const int id = openDoc(fillDoc());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype logged = formsLog().size();
        const PdfEngine::EditResult r = c.fill(engine, id);
        EXPECT_EQ(r.ok, c.error.isEmpty());
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.info.id, id) << "finished with the summary";
        EXPECT_EQ(r.info.pageSizes.size(), 4);
        EXPECT_EQ(r.snapshot, 0);
        EXPECT_EQ(r.pages, c.error.isEmpty() ? QList<int>({0, 3}) : QList<int>());
        const QStringList log = formsLog().mid(logged);
        EXPECT_EQ(log, c.log.isEmpty() ? QStringList() : QStringList{c.log});
        if (c.check) {
            const QString path = checkedCopy(id);
            c.check(field(id, 0, c.widget), QpdfView(path));
        }
    }
}

// A field with widgets on pages 0 and 3, filled on page 3, redraws both; the read-only flag comes
// back even when the fill itself throws.
TEST_F(FormFields, PagesToRedrawAndFlagsOnEveryPath)
{
    const int id = openDoc(fillDoc());
    PdfEngine::EditResult r = engine.setFieldText(id, 3, 0, QStringLiteral("everywhere"), false);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.pages, (QList<int>{0, 3}));
    EXPECT_EQ(field(id, 0, 16).value, QStringLiteral("everywhere"));

    r = engine.withField(
        id, 0, 3, QStringLiteral("throw"), [](void*, void*, void*) -> QString { throw std::runtime_error("boom"); }, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(field(id, 0, 3).fieldFlags & FPDF_FORMFLAG_READONLY, FPDF_FORMFLAG_READONLY);
    EXPECT_EQ(engine.setFieldText(id, 0, 3, QStringLiteral("5"), false).error, QStringLiteral("This field is read-only."));
}

// A reset button puts its fields back to their defaults; a button with only a script changes
// nothing and answers ok.
TEST_F(FormFields, ButtonsResetAndScriptsDoNothing)
{
    const int id = openDoc(fillDoc());
    ASSERT_TRUE(engine.setFieldText(id, 0, 1, QStringLiteral("Changed"), false).ok);
    ASSERT_TRUE(engine.setFieldChecked(id, 0, 4, true).ok);
    ASSERT_TRUE(engine.setFieldChecked(id, 0, 5, true).ok);

    PdfEngine::EditResult r = engine.pressButton(id, 0, 11);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(field(id, 0, 1).value, QStringLiteral("Changed"));

    r = engine.pressButton(id, 0, 10);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(field(id, 0, 1).value, QStringLiteral("Preset"));
    EXPECT_FALSE(field(id, 0, 4).checked);
    EXPECT_FALSE(field(id, 0, 5).checked);
    const QpdfView saved(checkedCopy(id));
    EXPECT_EQ(saved.field(QStringLiteral("name")).value(QLatin1String("/V")).toString(), QStringLiteral("u:Preset"));
    EXPECT_EQ(saved.widgetAt(50, 560).value(QLatin1String("/AS")).toString(), QStringLiteral("/Off"));
}

// Without a form, or once the document was closed between the request and its run, the answers
// are those for a document that is not open.
TEST_F(FormFields, NoFormAndClosedDocuments)
{
    const int plain = openDoc(Fixture::numberedPages(1), QStringLiteral("plain.pdf"));
    EXPECT_TRUE(engine.formFields(plain, 0).isEmpty());
    {
        // A document without fields still has its form environment: there is no widget 0.
        const PdfEngine::EditResult r = engine.setFieldText(plain, 0, 0, QStringLiteral("x"), false);
        EXPECT_EQ(r.error, QStringLiteral("The field is gone."));
        EXPECT_FALSE(r.ok);
    }

    const int id = openDoc(fillDoc());
    std::future<QList<FormField>> fields;
    std::future<PdfEngine::EditResult> fill;
    {
        Gate gate(engine);
        engine.close(id);
        fields = std::async(std::launch::async, [&] { return engine.formFields(id, 0); });
        fill = std::async(std::launch::async, [&] { return engine.setFieldChecked(id, 0, 4, true); });
        // Both calls wait in the queue behind the close.
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine.queuedJobs() == 3; }, 10000));
    }
    EXPECT_TRUE(fields.get().isEmpty());
    EXPECT_EQ(fill.get().error, QStringLiteral("This document has no form."));
}

// A fill changes no page, bookmark or label, so its result repeats the summary; every edit in
// between that does change them shows in the next fill's result.
TEST_F(FormFields, FillResultsFollowEditsBetweenThem)
{
    const int id = openDoc(fillDoc());
    const auto fill = [&](const char* text) {
        const PdfEngine::EditResult r = engine.setFieldText(id, 0, 1, QString::fromLatin1(text), false);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return r.info;
    };
    const DocInfo first = fill("a");
    ASSERT_EQ(first.pageSizes.size(), 4);
    EXPECT_TRUE(first.pageLabels.isEmpty());

    ASSERT_TRUE(engine.setPageLabels(id, {LabelRange{0, 'r', {}, 1}}).ok);
    EXPECT_EQ(fill("b").pageLabels, (QList<QString>{"i", "ii", "iii", "iv"}));

    ASSERT_TRUE(engine.rotatePages(id, {3}, 1).ok);
    const DocInfo turned = fill("c");
    EXPECT_EQ(turned.pageSizes[3], first.pageSizes[3].transposed());
    EXPECT_EQ(turned.pageLabels.size(), 4);

    ASSERT_TRUE(engine.deletePages(id, {2}).ok);
    const DocInfo shorter = fill("d");
    EXPECT_EQ(shorter.pageSizes.size(), 3);
    EXPECT_EQ(shorter.pageLabels, (QList<QString>{"i", "ii", "iii"}));
    EXPECT_EQ(shorter.id, id);
}

// The dark bands down one column of a page drawn by `mutool draw` in grey at 72 dpi: for each,
// its first and last pixel row from the top.
static QList<QPair<int, int>> darkBands(const QString& pdf, const QString& picture, int column, int fromRow, int toRow)
{
    const Witness::Run r = Witness::run(QStringLiteral("mutool"),
                                        {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("72"),
                                         QStringLiteral("-c"), QStringLiteral("gray"), QStringLiteral("-o"), picture, pdf,
                                         QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    // The grey output says it draws without colour management; anything else is a fault.
    QString said = r.output;
    said.remove(QStringLiteral("warning: ICC support is not available"));
    EXPECT_TRUE(said.trimmed().isEmpty()) << r.output.toStdString();
    QFile file(picture);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // "P5\n<width> <height>\n255\n" and then one byte a pixel.
    const QList<QByteArray> head = bytes.left(64).split('\n');
    if (head.size() < 4 || head[0] != "P5")
        return {};
    const QList<QByteArray> size = head[1].split(' ');
    const int width = size.value(0).toInt();
    const qsizetype start = head[0].size() + head[1].size() + head[2].size() + 3;
    QList<QPair<int, int>> bands;
    bool inBand = false;
    for (int row = fromRow; row <= toRow; ++row) {
        const bool dark = quint8(bytes.at(start + qsizetype(row) * width + column)) < 128;
        if (dark && !inBand)
            bands.append({row, row});
        if (dark)
            bands.last().second = row;
        inBand = dark;
    }
    return bands;
}

// A multiple-selection list box shows every chosen row highlighted, and a combo box whose items
// have export values shows the chosen item's text, in the saved appearance as in the stored values.
TEST_F(FormFields, ChoiceAppearancesShowTheChosenItems)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Ch /Ff 2097152 /T (greek) /Opt [(Alpha) (Beta) (Gamma) (Delta) (Epsilon)] /V (Beta) "
        "/I [1] /DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 500 250 600] >>",
        "<< /Subtype /Widget /FT /Ch /Ff 131072 /T (country) /Opt [[(FR) (France)] [(DE) (Germany)]] /V (DE) "
        "/DA (/Helv 10 Tf 0 g) /F 4 /Rect [300 500 450 520] >>",
    };
    const int id = openDoc(doc);
    ASSERT_TRUE(engine.setFieldChoice(id, 0, 0, {0, 2, 4}, QString()).ok);
    ASSERT_TRUE(engine.setFieldChoice(id, 0, 1, {0}, QString()).ok);
    const QString path = checkedCopy(id);

    const QpdfView saved(path);
    const QJsonObject greek = saved.field(QStringLiteral("greek"));
    EXPECT_EQ(greek.value(QLatin1String("/V")).toArray(),
              (QJsonArray{QStringLiteral("u:Alpha"), QStringLiteral("u:Gamma"), QStringLiteral("u:Epsilon")}));
    EXPECT_EQ(greek.value(QLatin1String("/I")).toArray(), (QJsonArray{0, 2, 4}));
    EXPECT_EQ(saved.field(QStringLiteral("country")).value(QLatin1String("/V")).toString(), QStringLiteral("u:FR"));

    const Witness::Run drawn = Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"),
                                            QStringLiteral("-F"), QStringLiteral("txt"), QStringLiteral("-o"),
                                            QStringLiteral("-"), path});
    ASSERT_EQ(drawn.exitCode, 0);
    const QString text = drawn.output;
    EXPECT_TRUE(text.contains(QStringLiteral("France"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("FR"))) << text.toStdString();
    for (const char* item : {"Alpha", "Beta", "Gamma", "Delta", "Epsilon"})
        EXPECT_TRUE(text.contains(QLatin1String(item))) << item;

    // Down the list's right-hand side (no text there): three separate bars, the first at the top,
    // one row apart, for rows 0, 2 and 4. The page is 792 pt high; the list spans 192 .. 292 from the top.
    const QList<QPair<int, int>> bands = darkBands(path, dir.filePath(QStringLiteral("page.pgm")), 245, 193, 291);
    ASSERT_EQ(bands.size(), 3) << "bars: " << bands.size();
    EXPECT_LE(bands[0].first, 197);
    const int row = bands[1].first - bands[0].first;
    EXPECT_GT(row, 8);
    EXPECT_EQ(bands[2].first - bands[1].first, row);
    EXPECT_NEAR(bands[0].second - bands[0].first + 1, row / 2.0, row / 2.0 - 1);
}

// A choice field written by another program whose /I (indexes of the chosen items) disagrees with
// its /V: the value decides what is chosen; /I only tells apart repeated equal texts when it agrees.
// An unrelated edit and a save leave the value as it was.
TEST_F(FormFields, TheValueDecidesTheChosenItemsOverStaleIndexes)
{
    struct Case {
        const char* name;
        QByteArray widget;
        QList<int> selected;
    };
    const QByteArray list = "/Subtype /Widget /FT /Ch /DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 500 250 600]";
    const Case cases[] = {
        {"list, stale index", list + " /T (city) /Opt [(Bergen) (Trondheim) (Oslo)] /V (Oslo) /I [0]", {2}},
        {"combo, stale index", list + " /Ff 131072 /T (city) /Opt [(Bergen) (Trondheim) (Oslo)] /V (Oslo) /I [0]", {2}},
        {"multi, stale indexes",
         list + " /Ff 2097152 /T (city) /Opt [(Bergen) (Trondheim) (Oslo)] /V [(Bergen) (Oslo)] /I [0 1]", {0, 2}},
        {"repeated texts, agreeing index", list + " /T (city) /Opt [(Oslo) (Oslo) (Bergen)] /V (Oslo) /I [1]", {1}},
        {"repeated texts, stale index", list + " /T (city) /Opt [(Oslo) (Oslo) (Bergen)] /V (Oslo) /I [2]", {0, 1}},
        {"no value, stale index", list + " /T (city) /Opt [(Bergen) (Oslo)] /I [1]", {}},
        {"export values", list + " /T (city) /Opt [[(b) (Bergen)] [(o) (Oslo)]] /V (o) /I [0]", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc = Fixture::numberedPages(1);
        doc.pages[0].annots = {
            "<< " + c.widget + " >>",
            "<< /Subtype /Widget /FT /Tx /T (note) /DA (/Helv 10 Tf 0 g) /F 4 /Rect [300 700 400 720] >>",
        };
        const int id = openDoc(doc);
        EXPECT_EQ(field(id, 0, 0).selected, c.selected);
        if (QByteArray(c.name) != "list, stale index")
            continue;
        ASSERT_TRUE(engine.setFieldText(id, 0, 1, QStringLiteral("unrelated"), false).ok);
        EXPECT_EQ(field(id, 0, 0).selected, c.selected);
        const QString path = checkedCopy(id);
        EXPECT_EQ(QpdfView(path).field(QStringLiteral("city")).value(QLatin1String("/V")).toString(), QStringLiteral("u:Oslo"));
    }
}
