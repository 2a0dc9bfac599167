/*
 * Checks how a field definition becomes a PDF widget: the drawing operators of its appearance, the
 * keys of its dictionary and the picture a reader sees. Small helpers build definitions, which are
 * added to a fixture document or written straight onto a widget object. The first tests compare
 * bytes and unparsed objects exactly. The later ones save the document to a temporary file and let
 * qpdf and pdftoppm judge it, counting pixels where exact bytes would say too little. Each test
 * builds its own documents, but the error test also reads the last line of a log file.
 */
#include "BarcodeTools.h"
#include "FieldDef.h"

#include "FormSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

#include <gtest/gtest.h>

using namespace TestSupport;
using FormSupport::FormDoc;

namespace {

// The rectangle is in PDF points with y growing upwards, so its y is the bottom edge: y 20 with
// height 20.5 ends at 40.5. The name is always "f"; tests that add several fields to one document
// give the others names of their own.
FieldDef field(int type, QRectF rect, const QString& value = QString())
{
    FieldDef def;
    def.type = type;
    def.name = QStringLiteral("f");
    def.rect = rect;
    def.value = value;
    return def;
}

// The valid colour is what switches the border on: the default width is already 1, yet a field
// without a border colour is written with width 0. The definition is taken by value, so the
// caller's copy stays as it was.
FieldDef bordered(FieldDef def, double width = 1)
{
    def.borderColor = QColor(0, 0, 0);
    def.borderWidth = width;
    return def;
}

// The normal appearance the writer draws for one definition (for buttons: of `state`).
QByteArray drawn(const FieldDef& def, const std::string& state = std::string())
{
    // A new document for each call, so no field drawn earlier can influence the result.
    FormDoc doc(Fixture::numberedPages(1));
    return FormSupport::appearance(doc.add(def), state);
}

// An object as PDF text; a string as its text in parentheses, control characters and all.
QString unparsed(QPDFObjectHandle object)
{
    // Unparsing a string would escape its special characters. This applies to the outermost object
    // only: strings inside a dictionary still come out in PDF syntax.
    if (object.isString())
        return QStringLiteral("(%1)").arg(QString::fromStdString(object.getUTF8Value()));
    return QString::fromStdString(object.unparse());
}

TEST(FieldDef, DefaultsDescribeAPlainTextField)
{
    const FieldDef def;
    EXPECT_EQ(def.type, FieldDef::Text);
    // The tests below use the bare numbers: 1 push button, 2 check box, 3 radio button, 4 combo
    // box, 5 list box, 6 text, 7 signature. A barcode is not a type but a kind set on top of one.
    EXPECT_EQ(def.type, 6);
    EXPECT_EQ(def.page, 0);
    EXPECT_EQ(def.widget, -1);
    EXPECT_TRUE(def.rect.isNull());
    EXPECT_EQ(def.textColor, QColor(Qt::black));
    // An invalid colour means that nothing is drawn, which differs from white or black.
    EXPECT_FALSE(def.borderColor.isValid());
    EXPECT_FALSE(def.fillColor.isValid());
    EXPECT_EQ(def.borderWidth, 1.0);
    EXPECT_EQ(def.borderStyle, QStringLiteral("S"));
    EXPECT_EQ(def.exportValue, QStringLiteral("Yes"));
    EXPECT_EQ(def.checkStyle, QStringLiteral("check"));
    EXPECT_EQ(def.barcode, QStringLiteral("QRCode"));
    EXPECT_EQ(def.barcodeSep, QStringLiteral("\t"));
    // Zero asks for an automatic size; the cases below expect 12 points for a single line in a box
    // 20 high and 10 points for multiline text.
    EXPECT_EQ(def.fontSize, 0.0);
    EXPECT_EQ(def.maxLen, 0);
    EXPECT_TRUE(def.kind.isEmpty() && def.name.isEmpty() && def.value.isEmpty() && def.options.isEmpty());
    EXPECT_FALSE(def.required || def.readOnly || def.hidden || def.noPrint || def.multiline || def.password ||
                 def.comb || def.checked || def.editable || def.multiSelect || def.sort);
}

struct LookCase {
    const char* name;
    // A function, so that a case can change several members of its definition inside the table.
    std::function<FieldDef()> def;
    std::string state;           // the appearance state of a button; empty for others
    QByteArray content;          // exactly what is drawn
};

TEST(WidgetAppearance, DrawsEachKindOfFieldExactly)
{
    // A stroke is centred on its path, so the rectangle is moved in by half the width: a border of
    // 1 in a 100 x 20 box runs from 0.50 and measures 99 x 19. The dashed border of width 2
    // further down starts at 1.00 for the same reason.
    const QByteArray blackBorder20 = "0.00 0.00 0.00 RG\n1.00 w\n0.50 0.50 99.00 19.00 re S\n";
    // The bevel lies just inside a border of width 1, at 1 + 0.5 = 1.5 from the edges of a 60 x 20
    // box. The first path runs up the left side and along the top in white, the second down the
    // right side and along the bottom in grey.
    const QByteArray bevel = "[] 0 d\n1.00 1.00 1.00 RG\n1.50 1.50 m 1.50 18.50 l 58.50 18.50 l S\n"
                             "0.50 0.50 0.50 RG\n58.50 18.50 m 58.50 1.50 l 1.50 1.50 l S\n";
    const LookCase cases[] = {
        {"text with a border, automatic size", [] { return bordered(field(6, {0, 0, 100, 20}, "Hi")); }, {},
         blackBorder20 + "/Tx BMC\nq\n1.00 1.00 98.00 18.00 re W n\nBT\n/Helv 12.00 Tf\n0.00 0.00 0.00 rg\n"
                          "1 0 0 1 3.00 5.68 Tm (Hi) Tj\nET\nQ\nEMC\n"},
        {"text centred",
         [] {
             // Widths are reckoned as 0.52 of the font size per character, not from font metrics:
             // "Hi" at 12 points counts 12.48, so centred text starts at (100 - 12.48) / 2 =
             // 43.76. The baseline is half the height less 0.36 of the size: 10 - 4.32 = 5.68.
             FieldDef d = bordered(field(6, {0, 0, 100, 20}, "Hi"));
             d.alignment = 1;
             return d;
         },
         {},
         blackBorder20 + "/Tx BMC\nq\n1.00 1.00 98.00 18.00 re W n\nBT\n/Helv 12.00 Tf\n0.00 0.00 0.00 rg\n"
                          "1 0 0 1 43.76 5.68 Tm (Hi) Tj\nET\nQ\nEMC\n"},
        {"text right-aligned without a border, red on blue",
         [] {
             // Right-aligned text ends 2 points before the edge: 100 - 2 - 12.48 = 85.52. The
             // background is painted first and covers the whole box.
             FieldDef d = field(6, {0, 0, 100, 20}, "Hi");
             d.alignment = 2;
             d.textColor = QColor(255, 0, 0);
             d.fillColor = QColor(0, 0, 255);
             return d;
         },
         {},
         "0.00 0.00 1.00 rg\n0 0 100.00 20.00 re f\n/Tx BMC\nq\n0.00 0.00 100.00 20.00 re W n\nBT\n/Helv 12.00 Tf\n"
         "1.00 0.00 0.00 rg\n1 0 0 1 85.52 5.68 Tm (Hi) Tj\nET\nQ\nEMC\n"},
        {"text without a border is clipped at 0 and inset 2", [] { return field(6, {0, 0, 100, 20}, "Hi"); }, {},
         "/Tx BMC\nq\n0.00 0.00 100.00 20.00 re W n\nBT\n/Helv 12.00 Tf\n0.00 0.00 0.00 rg\n"
         "1 0 0 1 2.00 5.68 Tm (Hi) Tj\nET\nQ\nEMC\n"},
        {"empty text: background and border only", [] { return bordered(field(6, {0, 0, 100, 20})); }, {},
         blackBorder20},
        {"multiline at 10 points, two lines",
         [] {
             // CR LF counts as one line break, so there are two lines and no empty one between
             // them. Baselines are 11.5 points apart at size 10: 29.00, then 17.50.
             FieldDef d = field(6, {0, 0, 100, 40}, "A\r\nB");
             d.multiline = true;
             return d;
         },
         {},
         "/Tx BMC\nq\n0.00 0.00 100.00 40.00 re W n\nBT\n/Helv 10.00 Tf\n0.00 0.00 0.00 rg\n"
         "1 0 0 1 2.00 29.00 Tm (A) Tj\n1 0 0 1 2.00 17.50 Tm (B) Tj\nET\nQ\nEMC\n"},
        {"multiline with one line is top-aligned too",
         [] {
             // The flag decides the placement, not the number of lines: the baseline stays at
             // 29.00, where a centred line of this size would sit at 16.40.
             FieldDef d = field(6, {0, 0, 100, 40}, "A");
             d.multiline = true;
             return d;
         },
         {},
         "/Tx BMC\nq\n0.00 0.00 100.00 40.00 re W n\nBT\n/Helv 10.00 Tf\n0.00 0.00 0.00 rg\n"
         "1 0 0 1 2.00 29.00 Tm (A) Tj\nET\nQ\nEMC\n"},
        {"comb of five cells drops the sixth character",
         [] {
             // Five cells share 100 points, 20 each, and every character is centred in its own:
             // (20 - 6.24) / 2 = 6.88, then 26.88 and so on. There is no clip here, unlike in
             // ordinary text.
             FieldDef d = field(6, {0, 0, 100, 20}, "ABCDEF");
             d.comb = true;
             d.maxLen = 5;
             d.fontSize = 12;
             return d;
         },
         {},
         "/Tx BMC\nBT\n/Helv 12.00 Tf\n0.00 0.00 0.00 rg\n1 0 0 1 6.88 5.68 Tm (A) Tj\n1 0 0 1 26.88 5.68 Tm (B) Tj\n"
         "1 0 0 1 46.88 5.68 Tm (C) Tj\n1 0 0 1 66.88 5.68 Tm (D) Tj\n1 0 0 1 86.88 5.68 Tm (E) Tj\nET\nEMC\n"},
        {"combo box draws its value like text", [] { return field(4, {0, 0, 100, 20}, "Blue"); }, {},
         "/Tx BMC\nq\n0.00 0.00 100.00 20.00 re W n\nBT\n/Helv 12.00 Tf\n0.00 0.00 0.00 rg\n"
         "1 0 0 1 2.00 5.68 Tm (Blue) Tj\nET\nQ\nEMC\n"},
        {"check box on", [] { return field(2, {0, 0, 10, 10}, "Yes"); }, "/Yes",
         "q BT /ZaDb 8.00 Tf 0.00 0.00 0.00 rg\n1 0 0 1 2.00 2.20 Tm (4) Tj ET Q\n"},
        {"check box off state", [] { return field(2, {0, 0, 10, 10}, "Yes"); }, "/Off", ""},
        {"radio button in a circle",
         [] {
             // Background and border both follow the circle. Its radius is 9.5, half a point
             // inside the box, and the curve handles reach 0.5523 x 9.5 = 5.25 from the centre
             // lines, hence 15.25 and 4.75.
             FieldDef d = bordered(field(3, {0, 0, 20, 20}, "Yes"));
             d.checkStyle = QStringLiteral("circle");
             d.fillColor = QColor(255, 255, 255);
             return d;
         },
         "/Yes",
         "1.00 1.00 1.00 rg\n"
         "19.50 10.00 m 19.50 15.25 15.25 19.50 10.00 19.50 c 4.75 19.50 0.50 15.25 0.50 10.00 c "
         "0.50 4.75 4.75 0.50 10.00 0.50 c 15.25 0.50 19.50 4.75 19.50 10.00 c h f\n"
         "0.00 0.00 0.00 RG\n1.00 w\n"
         "19.50 10.00 m 19.50 15.25 15.25 19.50 10.00 19.50 c 4.75 19.50 0.50 15.25 0.50 10.00 c "
         "0.50 4.75 4.75 0.50 10.00 0.50 c 15.25 0.50 19.50 4.75 19.50 10.00 c h S\n"
         "q BT /ZaDb 16.00 Tf 0.00 0.00 0.00 rg\n1 0 0 1 4.00 4.40 Tm (l) Tj ET Q\n"},
        {"radio button with a check is square", [] { return bordered(field(3, {0, 0, 20, 20}, "Yes")); }, "/Yes",
         "0.00 0.00 0.00 RG\n1.00 w\n0.50 0.50 19.00 19.00 re S\n"
         "q BT /ZaDb 16.00 Tf 0.00 0.00 0.00 rg\n1 0 0 1 4.00 4.40 Tm (4) Tj ET Q\n"},
        {"an unknown check style draws a check",
         [] {
             // The bytes are the same as for the plain check. The mark takes 0.8 of the box, 8
             // points in 10, and its width is reckoned as 0.75 of that, which puts it at (10 - 6)
             // / 2 = 2.00.
             FieldDef d = field(2, {0, 0, 10, 10}, "Yes");
             d.checkStyle = QStringLiteral("Star");
             return d;
         },
         "/Yes", "q BT /ZaDb 8.00 Tf 0.00 0.00 0.00 rg\n1 0 0 1 2.00 2.20 Tm (4) Tj ET Q\n"},
        {"list box shows what fits, the selection on a bar",
         [] {
             // Lines are 11.5 points apart, with baselines at 16.50 and 5.00; a third would fall
             // below the box and is left out. The bar starts 2.5 points under its baseline and is
             // drawn before its text, which it would otherwise hide.
             FieldDef d = field(5, {0, 0, 100, 30}, "Two");
             d.options = {"One", "Two", "Three"};
             d.fontSize = 10;
             return d;
         },
         {},
         "/Tx BMC\nBT /Helv 10.00 Tf 0 g 1 0 0 1 3 16.50 Tm (One) Tj ET\n0.6 0.75 0.95 rg 1 2.50 98.00 11.50 re f\n"
         "BT /Helv 10.00 Tf 0 g 1 0 0 1 3 5.00 Tm (Two) Tj ET\nEMC\n"},
        {"list box too low for one line",
         [] {
             // When not even one line fits, the content is entirely empty, without the /Tx BMC and
             // EMC pair.
             FieldDef d = field(5, {0, 0, 100, 13}, "Two");
             d.options = {"One", "Two"};
             return d;
         },
         {}, ""},
        {"push button without colours",
         [] {
             // A push button without a fill colour still gets a grey face. The caption is centred
             // by the same reckoning as text: (60 - 10.4) / 2 = 24.80 at 10 points.
             FieldDef d = field(1, {0, 0, 60, 20});
             d.label = QStringLiteral("Go");
             return d;
         },
         {},
         "0.90 0.91 0.92 rg\n0 0 60.00 20.00 re f\n/Tx BMC\nq\n0.00 0.00 60.00 20.00 re W n\nBT\n/Helv 10.00 Tf\n"
         "0.00 0.00 0.00 rg\n1 0 0 1 24.80 6.40 Tm (Go) Tj\nET\nQ\nEMC\n"},
        {"push button with a solid border is beveled", [] { return bordered(field(1, {0, 0, 60, 20})); }, {},
         "0.90 0.91 0.92 rg\n0 0 60.00 20.00 re f\n0.00 0.00 0.00 RG\n1.00 w\n0.50 0.50 59.00 19.00 re S\n" + bevel},
        {"inset border",
         [] {
             // The shading is the other way round from the bevel: the darker grey is at the upper
             // left and the lighter one at the lower right.
             FieldDef d = bordered(field(6, {0, 0, 60, 20}));
             d.borderStyle = QStringLiteral("I");
             return d;
         },
         {},
         "0.00 0.00 0.00 RG\n1.00 w\n0.50 0.50 59.00 19.00 re S\n[] 0 d\n0.50 0.50 0.50 RG\n"
         "1.50 1.50 m 1.50 18.50 l 58.50 18.50 l S\n0.75 0.75 0.75 RG\n58.50 18.50 m 58.50 1.50 l 1.50 1.50 l S\n"},
        {"dashed border",
         [] {
             FieldDef d = bordered(field(6, {0, 0, 60, 20}), 2);
             d.borderStyle = QStringLiteral("D");
             return d;
         },
         {}, "0.00 0.00 0.00 RG\n2.00 w\n[3] 0 d\n1.00 1.00 58.00 18.00 re S\n"},
        {"underline border",
         [] {
             // Only the bottom edge is stroked, at half the line width so that the whole line
             // stays inside the box.
             FieldDef d = bordered(field(6, {0, 0, 60, 20}));
             d.borderStyle = QStringLiteral("U");
             return d;
         },
         {}, "0.00 0.00 0.00 RG\n1.00 w\n0 0.50 m 60.00 0.50 l S\n"},
        {"signature: box only", [] { return bordered(field(7, {0, 0, 100, 20}, "ignored")); }, {}, blackBorder20},
        {"a format script shapes the shown text",
         [] {
             // The script changes only what is drawn; the value in the definition remains 1234.5.
             FieldDef d = field(6, {0, 0, 100, 20}, "1234.5");
             d.format = QStringLiteral("AFNumber_Format(2, 0, 0, 0, \"\", true);");
             return d;
         },
         {},
         "/Tx BMC\nq\n0.00 0.00 100.00 20.00 re W n\nBT\n/Helv 12.00 Tf\n0.00 0.00 0.00 rg\n"
         "1 0 0 1 2.00 5.68 Tm (1,234.50) Tj\nET\nQ\nEMC\n"},
        {"a password shows one bullet per character",
         [] {
             // The accented letter takes two bytes in UTF-8 but must give one bullet, so six
             // characters become six bytes 0x95, the bullet in WinAnsi.
             FieldDef d = field(6, {0, 0, 100, 20}, QStringLiteral("s3cr\u00e9t"));
             d.password = true;
             return d;
         },
         {},
         "/Tx BMC\nq\n0.00 0.00 100.00 20.00 re W n\nBT\n/Helv 12.00 Tf\n0.00 0.00 0.00 rg\n"
         "1 0 0 1 2.00 5.68 Tm (\x95\x95\x95\x95\x95\x95) Tj\nET\nQ\nEMC\n"},
        {"barcode, whatever the type",
         [] {
             // The expected content comes from BarcodeTools itself, so this case shows that the
             // writer passes the symbol on for a text-type field. Whether the symbol can be read
             // is checked by scanning the rendered sheet in the last test.
             FieldDef d = field(6, {0, 0, 100, 100}, "Hi");
             d.kind = QStringLiteral("barcode");
             return d;
         },
         {}, BarcodeTools::appearance(QStringLiteral("QRCode"), QStringLiteral("Hi"), 100, 100, nullptr).toLatin1()},
        {"a barcode that does not fit is a white box",
         [] {
             // 5000 characters are more than a Data Matrix symbol can hold, so no size of box
             // would help; the field is painted white and no error text appears in it.
             FieldDef d = field(6, {0, 0, 100, 40}, QString(5000, QLatin1Char('x')));
             d.kind = QStringLiteral("barcode");
             d.barcode = QStringLiteral("DataMatrix");
             return d;
         },
         {}, "q 1 1 1 rg 0 0 100.00 40.00 re f Q\n"},
    };
    for (const LookCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is byte for byte, so a change in operator order, spacing or number of
        // decimals fails here even if the picture stays the same.
        EXPECT_EQ(drawn(c.def(), c.state), c.content);
    }
}

TEST(WidgetAppearance, LiteralsUseTheWinAnsiBytesOfHelvetica)
{
    // Characters the encoding lacks turn into one question mark each. U+0080 must not pass through
    // as byte 0x80, because that byte is the euro sign. In the source, "\x80" is split from "5"
    // since a hex escape takes every hex digit that follows, and "\?" keeps two question marks and
    // a bracket from forming a trigraph.
    const struct {
        const char* name;
        QString text;
        QByteArray literal;
    } cases[] = {
        {"parentheses and backslash", QStringLiteral("a(b)\\c"), "(a\\(b\\)\\\\c)"},
        {"Latin-1 letter", QStringLiteral("\u00e9"), "(\xe9)"},
        {"euro sign", QStringLiteral("\u20ac5"), "(\x80" "5)"},
        {"quotes, dashes, ellipsis, bullet, trade mark",
         QStringLiteral("\u2018\u2019\u201c\u201d\u2013\u2014\u2026\u2022\u2122"),
         "(\x91\x92\x93\x94\x96\x97\x85\x95\x99)"},
        {"Latin ligatures and carons", QStringLiteral("\u0152\u0160\u017d\u0178"), "(\x8c\x8a\x8e\x9f)"},
        {"tab and line feed", QStringLiteral("\t\n"), "(?\?)"},
        {"C1 controls", QStringLiteral("\u0080\u0085\u009f"), "(?\?\?)"},
        {"delete", QStringLiteral("\u007f"), "(?)"},
        {"outside the encoding", QStringLiteral("\u6771"), "(?)"},
        {"empty", QString(), "()"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QpdfTools::pdfLiteral(c.text), c.literal) << c.name;
}

TEST(WidgetAppearance, WritesTheWidgetKeys)
{
    FormDoc doc(Fixture::numberedPages(1));

    // Numbers stored as objects have at most three decimals; colours are fractions.
    FieldDef text = field(6, {10.12345, 20, 100.5, 20.5}, "x");
    text.borderColor = QColor::fromRgbF(0.25f, 0.5f, 1.0f);
    text.fillColor = QColor(128, 128, 128);
    text.borderWidth = 1.5;
    text.borderStyle = QStringLiteral("D");
    text.kind = QStringLiteral("date");
    // The widget starts with leftovers of an earlier life: an icon, a second appearance, a barcode
    // key and an action. The checks below can then tell what is replaced, what is removed and what
    // is left alone.
    QPDFObjectHandle w = doc.pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /MK << /I 9 /R 0 >> /AP << /N 1 /D 2 >> /QuillmarBarcode (old) /A << /S /ResetForm >> >>"));
    QpdfTools::writeWidget(doc.pdf, doc.fonts, w, doc.page(0), text, QStringLiteral("Yes"));
    EXPECT_EQ(unparsed(w.getKey("/Type")), QStringLiteral("/Annot"));
    EXPECT_EQ(unparsed(w.getKey("/Subtype")), QStringLiteral("/Widget"));
    // The far edges are computed before rounding: 10.12345 + 100.5 = 110.62345, written as
    // 110.623.
    EXPECT_EQ(unparsed(w.getKey("/Rect")), QStringLiteral("[ 10.123 20 110.623 40.5 ]"));
    EXPECT_TRUE(w.getKey("/P").isPageObject());
    // 4 is the print flag of an annotation; 2, used in the table below, is the hidden flag.
    EXPECT_EQ(w.getKey("/F").getIntValue(), 4);
    EXPECT_EQ(unparsed(w.getKey("/MK")), QStringLiteral("<< /BC [ 0.25 0.5 1 ] /BG [ 0.502 0.502 0.502 ] >>"))
        << "a new /MK: the icon goes";
    EXPECT_EQ(unparsed(w.getKey("/BS")), QStringLiteral("<< /S /D /W 1.5 >>"));
    EXPECT_EQ(unparsed(w.getKey("/QuillmarKind")), QStringLiteral("/date"));
    // The kind is now a date, so the key left from a barcode has to go.
    EXPECT_FALSE(w.hasKey("/QuillmarBarcode"));
    // The whole /AP is replaced: a /D that stayed would show the old look while the mouse button
    // is down.
    EXPECT_EQ(w.getKey("/AP").getKeys(), std::set<std::string>{"/N"});
    // The form has its own origin at 0 0, whatever the place of the widget on the page; that is
    // why the drawing code never uses the position.
    EXPECT_EQ(unparsed(w.getKey("/AP").getKey("/N").getDict().getKey("/BBox")), QStringLiteral("[ 0 0 100.5 20.5 ]"));
    EXPECT_FALSE(w.getKey("/AP").getKey("/N").getDict().hasKey("/Matrix"));
    EXPECT_TRUE(w.hasKey("/A")) << "only push buttons touch /A";
    EXPECT_FALSE(w.hasKey("/AS"));

    // The flags, the button keys and the private keys, one widget each.
    const struct {
        const char* name;
        std::function<void(FieldDef&)> change;
        const char* key;
        const char* value;        // unparsed; null: the key is absent
    } cases[] = {
        {"hidden", [](FieldDef& d) { d.hidden = true; d.noPrint = true; }, "/F", "2"},
        {"not printed", [](FieldDef& d) { d.noPrint = true; }, "/F", "0"},
        {"no border colour", [](FieldDef&) {}, "/BS", "<< /S /S /W 0 >>"},
        {"check box caption", [](FieldDef& d) { d.type = 2; d.checkStyle = QStringLiteral("cross"); }, "/MK", "<< /CA (8) >>"},
        {"check box value on the on state", [](FieldDef& d) { d.type = 2; d.value = QStringLiteral("Choice1"); }, "/AS", "/Choice1"},
        {"check box checked", [](FieldDef& d) { d.type = 2; d.checked = true; }, "/AS", "/Choice1"},
        {"check box off", [](FieldDef& d) { d.type = 2; d.value = QStringLiteral("Yes"); }, "/AS", "/Off"},
        {"radio: checked alone is not on", [](FieldDef& d) { d.type = 3; d.checked = true; }, "/AS", "/Off"},
        {"radio on", [](FieldDef& d) { d.type = 3; d.value = QStringLiteral("Choice1"); }, "/AS", "/Choice1"},
        {"push button caption", [](FieldDef& d) { d.type = 1; d.label = QStringLiteral("Send"); }, "/MK", "<< /CA (Send) >>"},
        {"push button without a colour has no /BG", [](FieldDef& d) { d.type = 1; }, "/MK", "<< >>"},
        {"push button reset", [](FieldDef& d) { d.type = 1; d.action = QStringLiteral("reset"); }, "/A", "<< /S /ResetForm >>"},
        {"push button without an action", [](FieldDef& d) { d.type = 1; }, "/A", nullptr},
        {"image", [](FieldDef& d) { d.type = 1; d.kind = QStringLiteral("image"); }, "/MK", "<< /TP 1 >>"},
        {"plain kind", [](FieldDef&) {}, "/QuillmarKind", nullptr},
        {"barcode kind", [](FieldDef& d) { d.kind = QStringLiteral("barcode"); }, "/QuillmarKind", "/barcode"},
        {"barcode symbology", [](FieldDef& d) { d.kind = QStringLiteral("barcode"); d.barcode = QStringLiteral("PDF417"); },
         "/QuillmarBarcode", "(PDF417)"},
        {"barcode fields", [](FieldDef& d) { d.kind = QStringLiteral("barcode"); d.barcodeFields = {"a", "b"}; },
         "/QuillmarBarcodeFields", "(a\x1f" "b)"},
        {"barcode separator", [](FieldDef& d) { d.kind = QStringLiteral("barcode"); }, "/QuillmarBarcodeSep", "(\t)"},
        {"no barcode keys otherwise", [](FieldDef&) {}, "/QuillmarBarcodeSep", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FieldDef def = field(6, {0, 0, 50, 20});
        c.change(def);
        // Each widget already has an action, a kind and a separator, so a row that expects no key
        // proves that the key was removed and not merely never written.
        QPDFObjectHandle widget = doc.pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /A << /S /JavaScript /JS (x) >> /QuillmarKind /image /QuillmarBarcodeSep (;) >>"));
        // "Choice1" is the name of the on state. A check box is on when its value equals that name
        // or when it is marked as checked; a radio button is on only through its value. A value of
        // "Yes" matches nothing here and gives /Off.
        QpdfTools::writeWidget(doc.pdf, doc.fonts, widget, doc.page(0), def, QStringLiteral("Choice1"));
        if (c.value)
            EXPECT_EQ(unparsed(widget.getKey(c.key)), QString::fromLatin1(c.value));
        else
            EXPECT_FALSE(widget.hasKey(c.key));
    }

    // The result is a dictionary, so the script appears in PDF syntax with its parentheses
    // escaped, and /JS comes before /S because qpdf keeps keys sorted.
    EXPECT_EQ(unparsed(QpdfTools::javaScriptAction(QStringLiteral("AFSimple_Calculate(\"SUM\", [\"a\"]);"))),
              QStringLiteral("<< /JS (AFSimple_Calculate\\(\"SUM\", [\"a\"]\\);) /S /JavaScript >>"));
}

TEST(WidgetAppearance, QpdfErrorsReachTheCallingOperation)
{
    FormDoc doc(Fixture::numberedPages(1));
    QString error;
    // The empty object handle makes qpdf throw inside the lambda, so its return is never reached.
    // The guard must turn the exception into false, an error text and a log line.
    const bool done = QpdfTools::guarded(QpdfTools::reportFieldOpError, QStringLiteral("add fields"), &error, [&] {
        QpdfTools::writeWidget(doc.pdf, doc.fonts, QPDFObjectHandle(), doc.page(0), field(6, {0, 0, 50, 20}),
                               QStringLiteral("Yes"));
        return true;
    });
    EXPECT_FALSE(done);
    EXPECT_FALSE(error.isEmpty());
    // This looks at the last line of the log only, so nothing else may write to that log between
    // the guarded call and this check.
    EXPECT_EQ(lastLogLine(QStringLiteral("qpdf.log")), QStringLiteral("add fields failed: ") + error);
}

// A field on a turned page keeps reading upright: the widget carries the turn in /MK /R and its
// appearance turns with it.
TEST(WidgetAppearance, TurnedPagesGetUprightWidgets)
{
    // A turn already in /MK wins, even 0. Without one, a new widget takes the page's turn, brought
    // into 0 to 270, and an existing widget stays unturned. For 90 degrees the box becomes 20 x
    // 100, and the matrix sends (x, y) to (100 - y, x): the corner (20, 100) lands on (0, 20), so
    // the drawing fills the 100 x 20 rectangle again.
    const struct {
        const char* name;
        int pageRotate;
        const char* mk;          // an /MK the widget had, or null
        int widget;              // -1: new
        const char* r;           // /MK /R afterwards, or null
        const char* bbox;
        const char* matrix;      // or null
    } cases[] = {
        {"unturned page", 0, nullptr, -1, nullptr, "[ 0 0 100 20 ]", nullptr},
        {"new widget, page turned 90", 90, nullptr, -1, "90", "[ 0 0 20 100 ]", "[ 0 1 -1 0 100 0 ]"},
        {"new widget, page turned -90", -90, nullptr, -1, "270", "[ 0 0 20 100 ]", "[ 0 -1 1 0 0 20 ]"},
        {"new widget, page turned 180", 180, nullptr, -1, "180", "[ 0 0 100 20 ]", "[ -1 0 0 -1 100 20 ]"},
        {"its own turn is kept", 0, "<< /R 90 /I 3 >>", 0, "90", "[ 0 0 20 100 ]", "[ 0 1 -1 0 100 0 ]"},
        {"an old widget without a turn stays unturned", 90, nullptr, 0, nullptr, "[ 0 0 100 20 ]", nullptr},
        {"an old widget with turn 0", 270, "<< /R 0 >>", -1, nullptr, "[ 0 0 100 20 ]", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc fixture = Fixture::numberedPages(1);
        fixture.pages[0].rotate = c.pageRotate;
        FormDoc doc(fixture);
        QPDFObjectHandle widget = doc.pdf.makeIndirectObject(
            c.mk ? QPDFObjectHandle::parse(std::string("<< /MK ") + c.mk + " >>") : QPDFObjectHandle::newDictionary());
        FieldDef def = field(6, {100, 100, 100, 20}, "Up");
        // Here the number only tells a new widget from an existing one; the object that gets
        // written is the one passed in.
        def.widget = c.widget;
        QpdfTools::writeWidget(doc.pdf, doc.fonts, widget, doc.page(0), def, QStringLiteral("Yes"));
        QPDFObjectHandle mk = widget.getKey("/MK");
        if (c.r)
            EXPECT_EQ(unparsed(mk.getKey("/R")), QString::fromLatin1(c.r));
        else
            EXPECT_FALSE(mk.hasKey("/R"));
        QPDFObjectHandle form = widget.getKey("/AP").getKey("/N").getDict();
        EXPECT_EQ(unparsed(form.getKey("/BBox")), QString::fromLatin1(c.bbox));
        if (c.matrix)
            EXPECT_EQ(unparsed(form.getKey("/Matrix")), QString::fromLatin1(c.matrix));
        else
            EXPECT_FALSE(form.hasKey("/Matrix"));
    }
}

// Does any dictionary in qpdf's JSON carry /MK /R with this value?
bool jsonHasTurn(const QJsonValue& value, int turn)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Missing keys are harmless: each step then yields an empty object, and the last one -1,
        // which equals no turn that is looked for.
        if (object.value(QStringLiteral("/MK")).toObject().value(QStringLiteral("/R")).toInt(-1) == turn)
            return true;
        for (const QJsonValue& v : object)
            if (jsonHasTurn(v, turn))
                return true;
    } else if (value.isArray()) {
        for (const QJsonValue& v : value.toArray())
            if (jsonHasTurn(v, turn))
                return true;
    }
    return false;
}

TEST(WidgetAppearance, ATurnedPageShowsItsFieldLikeAnUnturnedOne)
{
    // The same field as the reader shows it: 120 x 30 points, 20 points from the left and the
    // bottom of a 200 x 100 page. The turned page is 100 x 200 and shown turned by 90 degrees,
    // so its field's rectangle stands on end.
    Fixture::Doc fixture;
    fixture.pages = {Fixture::Page(), Fixture::Page()};
    fixture.pages[0].width = fixture.pages[1].height = 200;
    fixture.pages[0].height = fixture.pages[1].width = 100;
    fixture.pages[1].rotate = 90;
    FormDoc doc(fixture);
    FieldDef flat = bordered(field(6, {20, 20, 120, 30}, "HELLO 42"));
    flat.fontSize = 18;
    doc.add(flat);
    FieldDef turned = flat;
    turned.name = QStringLiteral("g");
    turned.page = 1;
    // A page turned by 90 shows its point (x, y) at (y, 100 - x). This rectangle spans x 50 to 80
    // and y 20 to 140, so it is shown at 20 to 140 across and 20 to 50 up, exactly where the flat
    // field is.
    turned.rect = QRectF(50, 20, 30, 120);
    doc.add(turned);

    // qpdf and pdftoppm are separate programs that read a path, so the document has to be on disk;
    // the folder goes away with this object at the end of the test.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("turned.pdf"));
    ASSERT_TRUE(writeFile(path, doc.save()));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    const Witness::Run json = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--json"), path});
    ASSERT_EQ(json.exitCode, 0) << json.output.toStdString();
    EXPECT_TRUE(jsonHasTurn(QJsonDocument::fromJson(json.output.toUtf8()).object(), 90));

    // 144 dpi makes two pixels per point, so a page shown as 200 x 100 points becomes 400 x 200
    // pixels.
    const QImage first = render(path, 1, 144);
    const QImage second = render(path, 2, 144);
    ASSERT_EQ(first.size(), QSize(400, 200));
    ASSERT_EQ(second.size(), QSize(400, 200)) << "shown turned";
    // The field's place as shown, in pixels at 144 dpi: x 40 to 280, y 100 to 160.
    const QImage a = first.copy(40, 100, 240, 60).convertToFormat(QImage::Format_Grayscale8);
    const QImage b = second.copy(40, 100, 240, 60).convertToFormat(QImage::Format_Grayscale8);
    int dark = 0;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            dark += qGray(a.pixel(x, y)) < 128;
            // Turned text is smoothed a little differently at its edges, so only a difference of
            // more than 96 grey levels counts.
            differing += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 96;
        }
    }
    EXPECT_GT(dark, 500) << "the field shows its border and text";
    // The limit grows with the ink: at 1000 dark pixels fewer than 50 may differ. The check before
    // it matters too, since two nearly empty pictures would agree without showing anything.
    EXPECT_LT(differing, dark / 20) << "the turned page shows the field as the unturned one does";
    first.save(FormSupport::outputFolder() + QStringLiteral("/turned-page-1.png"));
    second.save(FormSupport::outputFolder() + QStringLiteral("/turned-page-2.png"));
}

TEST(WidgetAppearance, APasswordIsStoredOnlyAsTheValue)
{
    FormDoc doc(Fixture::numberedPages(1));
    FieldDef def = bordered(field(6, {72, 600, 200, 24}, QStringLiteral("hunter2")));
    def.password = true;
    doc.add(def);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("password.pdf"));
    const QString expanded = dir.filePath(QStringLiteral("expanded.pdf"));
    ASSERT_TRUE(writeFile(path, doc.save()));
    // QDF mode writes streams uncompressed, and without object streams every object is plain text
    // as well. Otherwise the search below could miss a copy of the password inside compressed
    // data.
    const Witness::Run qdf = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"),
                                                                   QStringLiteral("--object-streams=disable"), path, expanded});
    ASSERT_EQ(qdf.exitCode, 0) << qdf.output.toStdString();
    const QByteArray text = readFile(expanded);
    // One occurrence is the value itself; a second would mean that the password also leaks into
    // the appearance or some other key.
    EXPECT_EQ(text.count("hunter2"), 1);
    EXPECT_TRUE(text.contains("/V (hunter2)"));
    EXPECT_TRUE(text.contains("(\x95\x95\x95\x95\x95\x95\x95) Tj"));
}

// Pixel checks of one rendered picture.
struct Picture {
    QImage image;
    double scale;            // pixels per point
    // In points; needed because PDF counts y from the bottom of the page and the image from the
    // top.
    double pageHeight;

    // The area of a rectangle given in PDF space.
    QRect area(const QRectF& r) const
    {
        // With scale 3 and height 792, the rectangle (300, 540, 24, 24) begins at pixel x 900 and
        // y (792 - 540 - 24) x 3 = 684 and is 72 pixels on each side. Fractions are cut off, not
        // rounded.
        return QRect(int(r.x() * scale), int((pageHeight - r.y() - r.height()) * scale), int(r.width() * scale),
                     int(r.height() * scale));
    }
    int count(const QRectF& r, const std::function<bool(QRgb)>& pick) const
    {
        const QRect a = area(r);
        int n = 0;
        // bottom() and right() of a QRect are the last row and column inside it, hence the <=. The
        // rectangle has to lie within the image, because pixel() gives no usable result outside
        // it.
        for (int y = a.top(); y <= a.bottom(); ++y)
            for (int x = a.left(); x <= a.right(); ++x)
                n += pick(image.pixel(x, y));
        return n;
    }
    // The navy used for borders has a grey value of about 45 and counts as dark too, so callers
    // that look for text or marks shrink the rectangle first.
    int dark(const QRectF& r) const { return count(r, [](QRgb p) { return qGray(p) < 100; }); }
    int near(const QRectF& r, QColor c) const
    {
        // Each channel may be off by at most 11. That absorbs rounding but still tells the
        // button's grey face, 230 in red, from the white of its bevel.
        return count(r, [c](QRgb p) {
            return std::abs(qRed(p) - c.red()) < 12 && std::abs(qGreen(p) - c.green()) < 12 &&
                   std::abs(qBlue(p) - c.blue()) < 12;
        });
    }
};

// Every kind of field on one page, rendered by pdftoppm: a sheet for a person to look over, and
// the marks that tell the kinds apart checked in its pixels.
TEST(WidgetAppearance, EveryFieldShowsItsLookWhenRendered)
{
    Fixture::Doc blank;
    blank.pages.append(Fixture::Page());
    FormDoc doc(blank);
    const QColor navy(20, 40, 120);
    // Returns the definition as it was added, with its final name and border colour, so that the
    // checks after rendering use the same data. A border colour that is already set is kept.
    auto place = [&](FieldDef def, const QString& name) {
        def.name = name;
        def.borderColor = def.borderColor.isValid() ? def.borderColor : navy;
        doc.add(def);
        return def;
    };
    FieldDef text = place(field(6, {40, 700, 200, 24}, "Plain text"), "text");
    FieldDef multi = field(6, {300, 660, 200, 64}, "First line\nSecond line");
    multi.multiline = true;
    multi = place(multi, "multi");
    FieldDef comb = field(6, {40, 640, 200, 24}, "12345");
    comb.comb = true;
    // Five cells in 200 points are 40 wide each, the step used when the digits are looked for
    // below.
    comb.maxLen = 5;
    comb = place(comb, "comb");
    FieldDef list = field(5, {40, 520, 200, 64}, "Green");
    list.options = {"Red", "Green", "Blue"};
    list = place(list, "list");
    FieldDef combo = place(field(4, {300, 600, 200, 24}, "Combo value"), "combo");
    FieldDef check = field(2, {300, 540, 24, 24}, "Yes");
    check = place(check, "check");
    FieldDef radio = field(3, {360, 540, 24, 24}, "Yes");
    radio.checkStyle = QStringLiteral("circle");
    radio.fillColor = QColor(255, 255, 255);
    radio = place(radio, "radio");
    FieldDef button = field(1, {40, 460, 120, 30});
    button.label = QStringLiteral("Press");
    button.borderWidth = 2;
    button = place(button, "button");
    FieldDef sign = place(field(7, {300, 460, 200, 40}), "sign");
    FieldDef password = field(6, {40, 400, 200, 24}, "secret");
    password.password = true;
    password = place(password, "password");
    QList<FieldDef> codes;
    double x = 40;
    for (const QString& symbology : BarcodeTools::kSymbologies) {
        const bool stacked = symbology == QLatin1String("PDF417");
        // PDF417 symbols are wide and low, so they get a flatter box than the others. The value
        // includes the symbology's name, so a scan that picked up a neighbour would not match.
        FieldDef code = field(6, {x, 200, stacked ? 220.0 : 130.0, stacked ? 90.0 : 130.0}, "Quillmar " + symbology);
        code.kind = QStringLiteral("barcode");
        code.barcode = symbology;
        code.borderColor = QColor();
        codes.append(place(code, symbology));
        // The gap of 30 points leaves room for the margin of 10 that is cut out around each code
        // for scanning.
        x += code.rect.width() + 30;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sheet.pdf"));
    ASSERT_TRUE(writeFile(path, doc.save()));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    // 216 dpi is three pixels per point; the scale and the height of 792 have to match the
    // rendering and the page, or every area below is off.
    const Picture picture{render(path, 1, 216), 3.0, 792};
    ASSERT_FALSE(picture.image.isNull());
    // Saved before the looks are checked, so the sheet is there to be viewed even when one of the
    // checks fails.
    EXPECT_TRUE(picture.image.save(FormSupport::outputFolder() + QStringLiteral("/field-looks.png")));

    // The smallest boxes have sides of 72 pixels and a border 3 pixels wide, so 100 matching
    // pixels leave ample room for smoothed edges.
    for (const FieldDef* def : {&text, &multi, &comb, &list, &combo, &check, &radio, &button, &sign, &password}) {
        SCOPED_TRACE(def->name.toStdString());
        EXPECT_GT(picture.near(def->rect, navy), 100) << "the border shows";
    }
    // Text shows inside its field (the lower half of the multi-line field holds its second line).
    for (const FieldDef* def : {&text, &combo, &password})
        EXPECT_GT(picture.dark(def->rect.adjusted(4, 4, -4, -4)), 100) << def->name.toStdString();
    EXPECT_GT(picture.dark(QRectF(multi.rect.x() + 4, multi.rect.y() + 28, 150, 16)), 50) << "second line";
    // One digit in each comb cell.
    for (int i = 0; i < 5; ++i)
        EXPECT_GT(picture.dark(QRectF(comb.rect.x() + i * 40 + 8, comb.rect.y() + 4, 24, 16)), 20) << "cell " << i;
    // The chosen list entry sits on a light-blue bar; the others do not.
    EXPECT_GT(picture.near(QRectF(list.rect.x() + 2, list.rect.y() + 37, 190, 10), QColor(153, 191, 242)), 500);
    EXPECT_EQ(picture.near(QRectF(list.rect.x() + 2, list.rect.y() + 49.5, 190, 10), QColor(153, 191, 242)), 0);
    // Check mark and dot sit in the middle of their boxes.
    EXPECT_GT(picture.dark(check.rect.adjusted(6, 6, -6, -6)), 40);
    // Taking 7 points off each side leaves the middle 10 x 10, clear of the ring, so only the dot
    // can supply dark pixels.
    EXPECT_GT(picture.dark(radio.rect.adjusted(7, 7, -7, -7)), 40);
    // The button: grey face, white upper-left bevel, dark grey lower-right bevel.
    EXPECT_GT(picture.near(QRectF(button.rect.x() + 10, button.rect.y() + 10, 4, 4), QColor(230, 232, 235)), 10);
    // The border is 2 wide and the bevel is stroked 2 wide just inside it, so it covers 2 to 4
    // points from each edge. In a button 30 high that is 26 to 28 at the top and 2 to 4 at the
    // bottom, and both strips lie within.
    EXPECT_GT(picture.near(QRectF(button.rect.x() + 20, button.rect.y() + 26, 60, 1.5), QColor(255, 255, 255)), 50);
    EXPECT_GT(picture.near(QRectF(button.rect.x() + 20, button.rect.y() + 2.5, 60, 1.5), QColor(128, 128, 128)), 50);
    EXPECT_GT(picture.dark(button.rect.adjusted(30, 6, -30, -6)), 50) << "the caption";
    // The signature field is an empty box.
    EXPECT_EQ(picture.dark(sign.rect.adjusted(4, 4, -4, -4)), 0);
    // Each barcode scans back to its value.
    for (const FieldDef& code : codes) {
        SCOPED_TRACE(code.barcode.toStdString());
        // The extra 10 points around the code give the reader the blank margin that barcodes need
        // to be recognised.
        EXPECT_EQ(FormSupport::readBarcode(picture.image.copy(picture.area(code.rect.adjusted(-10, -10, 10, 10)))), code.value);
    }
}

} // namespace
