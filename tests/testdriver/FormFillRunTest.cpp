#include "FixtureBuilder.h"
#include "FormTestDocs.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Filling a form end to end: the real executable on a real X server clicks fields, types, picks,
// presses a reset button and undoes it, and saves; the FIELD lines between the steps show every
// change (the total recomputed), and independent tools read the saved file.
namespace {

Fixture::Doc formPage()
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 g 2 2 16 16 re f"},
                   {"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", ""}};
    using FormDocs::text;
    doc.pages[0].annots = {
        text("name", QString(), 0),
        "<< /Subtype /Widget /FT /Btn /T (agree) /V /Off /AS /Off /F 4 /Rect [50 670 70 690] "
        "/MK << /CA (4) >> /DA (/ZaDb 0 Tf 0 g) /AP << /N << /Yes {{stream:0}} /Off {{stream:1}} >> >> >>",
        "<< /Subtype /Widget /FT /Ch /T (langs) /Opt [(English) (French) (German)] /V (English) /I [0] "
        "/DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 580 250 650] >>",
        "<< /Subtype /Widget /FT /Ch /Ff 393216 /T (city) /Opt [(Paris) (Rome)] /V (Paris) "
        "/DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 540 250 560] >>",
        text("amount", QString(), 8), text("extra", QStringLiteral("25"), 9),
        text("total", QStringLiteral("25"), 10, "/Ff 1 " + FormDocs::calculation("SUM", {"amount", "extra"})),
        "<< /Subtype /Widget /FT /Btn /Ff 65536 /T (reset) /F 4 /Rect [300 700 400 720] "
        "/A << /S /ResetForm /Fields [(name) (agree)] >> >>",
    };
    return doc;
}

// The FIELD lines of one "fields" listing, by field name: "value|checked|selected".
using Listing = QMap<QString, QString>;

QList<Listing> listings(const QString& out, int widgets)
{
    static const QRegularExpression field(QStringLiteral("^FIELD<<(\\d+)\\|(\\d+)\\|(\\d+)\\|([^|]*)\\|(.*)\\|(\\d)\\|([\\d,]*)\\|(\\d+)>>$"));
    QList<Listing> all;
    int lines = 0;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = field.match(line);
        if (!m.hasMatch())
            continue;
        // Every listing names each widget once.
        if (lines++ % widgets == 0)
            all.append(Listing());
        all.last().insert(m.captured(4), m.captured(5) + QLatin1Char('|') + m.captured(6) + QLatin1Char('|') + m.captured(7));
    }
    return all;
}

// A number field's style: the scripts that check the keystrokes and format the value.
QByteArray number(const QString& keystroke, const QString& format)
{
    return "/AA << /K << /S /JavaScript /JS " + FormDocs::literal(keystroke) + " >> /F << /S /JavaScript /JS "
           + FormDocs::literal(format) + " >> >>";
}

// Two decimals, "." grouping, "," decimal mark and " EUR" after the number.
QByteArray euroStyle()
{
    return number(FormScripts::numberKeystroke(2, 2, 2, QStringLiteral(" EUR"), false),
                  FormScripts::numberFormat(2, 2, 2, QStringLiteral(" EUR"), false));
}

// The /V of every field in the file, as qpdf --json writes it.
QMap<QString, QString> savedValues(const QString& path)
{
    QMap<QString, QString> values;
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    // The fully qualified name: the partial names along /Parent, outermost first. qpdf writes
    // text strings as "u:" and the text.
    const auto fullName = [&objects](QJsonObject dict) {
        QStringList parts;
        for (int level = 0; level < 16 && dict.contains(QStringLiteral("/T")); ++level) {
            parts.prepend(dict.value(QStringLiteral("/T")).toString().remove(QRegularExpression(QStringLiteral("^u:"))));
            dict = objects.value(QStringLiteral("obj:") + dict.value(QStringLiteral("/Parent")).toString()).toObject();
        }
        return parts.join(QLatin1Char('.'));
    };
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject();
        const QString name = fullName(dict);
        if (name.isEmpty() || !dict.contains(QStringLiteral("/V")))
            continue;
        const QJsonValue v = dict.value(QStringLiteral("/V"));
        values.insert(name, v.isArray() ? QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact))
                                        : v.toString());
    }
    return values;
}

TEST(FormFillRun, ClicksTypesPicksPressesUndoesAndSaves)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "pdftoppm"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("form.pdf"));
    ASSERT_TRUE(Fixture::write(formPage(), input));

    const QStringList steps = {
        "fields",
        "fieldclick:name", "type:Jane Roe", "commitfield", "fields",
        "fieldclick:agree", "fields",
        "fieldclick:langs", "pick:2", "fields",
        "fieldclick:city", "type:Lyon", "commitfield", "fields",
        "fieldclick:amount", "type:17", "commitfield", "fields",
        "fieldclick:reset", "fields",
        "edit.undo", "fields",
        "save"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const std::string out = run.out.toStdString();

    const QList<Listing> seen = listings(run.out, 8);
    ASSERT_EQ(seen.size(), 8) << out;
    const struct {
        int listing;
        const char* name;
        const char* state;
    } expected[] = {
        {0, "name", "|0|"}, {0, "agree", "Off|0|"}, {0, "langs", "English|0|0"}, {0, "total", "25|0|"},
        {1, "name", "Jane Roe|0|"},
        {2, "agree", "Yes|1|"},
        {3, "langs", "German|0|2"},
        {4, "city", "Lyon|0|"},
        {5, "amount", "17|0|"}, {5, "total", "42|0|"},
        {6, "name", "|0|"}, {6, "agree", "|0|"}, {6, "city", "Lyon|0|"},   // the reset's fields only
        {7, "name", "Jane Roe|0|"}, {7, "agree", "Yes|1|"}, {7, "total", "42|0|"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(seen.at(e.listing).value(QLatin1String(e.name)), QLatin1String(e.state)) << e.listing << " " << e.name;

    for (const char* note : {"NOTE<<Fill in field>>", "NOTE<<Check>>", "NOTE<<Choose from list>>", "NOTE<<Type in list>>",
                             "NOTE<<Press button>>"})
        EXPECT_TRUE(run.out.contains(QLatin1String(note))) << note << "\n" << out;
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Saved %1>>").arg(input))) << out;

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    const QMap<QString, QString> values = savedValues(input);
    EXPECT_EQ(values.value(QStringLiteral("name")), QStringLiteral("u:Jane Roe"));
    EXPECT_EQ(values.value(QStringLiteral("agree")), QStringLiteral("/Yes"));
    EXPECT_EQ(values.value(QStringLiteral("langs")), QStringLiteral("u:German"));
    EXPECT_EQ(values.value(QStringLiteral("city")), QStringLiteral("u:Lyon"));
    EXPECT_EQ(values.value(QStringLiteral("amount")), QStringLiteral("u:17"));
    EXPECT_EQ(values.value(QStringLiteral("total")), QStringLiteral("u:42"));

    // What a person sees: another renderer draws the filled values.
    const QImage shown = XvfbRun::renderPage(input, QStringLiteral("formfill-run"), 72);
    ASSERT_FALSE(shown.isNull());
    // Ink inside a widget's box (top-left points at 72 dpi: one pixel a point), its border left out.
    auto ink = [&](int left, int top, int right, int bottom) {
        int dark = 0;
        for (int y = top + 2; y < bottom - 2; ++y) {
            for (int x = left + 2; x < right - 2; ++x)
                dark += qGray(shown.pixel(x, y)) < 128 ? 1 : 0;
        }
        return dark;
    };
    const int height = shown.height();   // 792 for letter
    auto box = [&](int row) { return std::pair<int, int>{height - (750 - 30 * row), height - (750 - 30 * row - 20)}; };
    EXPECT_GT(ink(50, box(0).first, 250, box(0).second), 20) << "the name";
    EXPECT_GT(ink(50, height - 690, 70, height - 670), 20) << "the tick";
    EXPECT_GT(ink(50, box(8).first, 250, box(8).second), 10) << "the amount";
    EXPECT_GT(ink(50, box(10).first, 250, box(10).second), 10) << "the total";
    EXPECT_GT(ink(50, height - 560, 250, height - 540), 10) << "the typed city";
}

// A text widget of a field that is the child `part` of the parent field `parent` (Doc::fields
// entry), at (x, top) 100 points wide.
QByteArray kid(int parent, int part, int x, int top, const QByteArray& extra = QByteArray())
{
    return "<< /Subtype /Widget /FT /Tx /T (" + QByteArray::number(part) + ") /Parent {{field:" + QByteArray::number(parent)
           + "}} /V () /DA (/Helv 10 Tf 0 g) /F 4 /Rect [" + QByteArray::number(x) + " " + QByteArray::number(top - 20) + " "
           + QByteArray::number(x + 100) + " " + QByteArray::number(top) + "] " + extra + " >>";
}

// Calculations follow the form's calculation order and settle however long their chains: a
// ledger whose balances each add the row's amount to the balance above, and a chain of 500 fields
// each one more than the one before, all right after one typed value, in /V and in the look.
TEST(FormFillRun, CalculationChainsOfAnyLengthSettleInTheFormsOrder)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());

    // The ledger: page 1, rows of amount.i and balance.i (read-only), in row order.
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    constexpr int kRows = 8;
    QByteArray amountKids;
    QByteArray balanceKids;
    QByteArray order = "/CO [";
    for (int i = 1; i <= kRows; ++i) {
        const int top = 760 - 30 * i;
        QList<QString> operands;
        if (i > 1)
            operands << QStringLiteral("balance.%1").arg(i - 1);
        operands << QStringLiteral("amount.%1").arg(i);
        const QByteArray amount = kid(0, i, 50, top);
        doc.pages[0].annots << (i == 1 ? amount : QByteArray(amount).replace("/V ()", "/V (" + QByteArray::number(i) + ")"));
        doc.pages[0].annots << kid(1, i, 300, top, "/Ff 1 " + FormDocs::calculation("SUM", operands));
        amountKids += " {{annot:0:" + QByteArray::number(2 * (i - 1)) + "}}";
        balanceKids += " {{annot:0:" + QByteArray::number(2 * (i - 1) + 1) + "}}";
        order += " {{annot:0:" + QByteArray::number(2 * (i - 1) + 1) + "}}";
    }
    doc.fields = {"<< /T (amount) /FT /Tx /Kids [" + amountKids + " ] >>", "<< /T (balance) /FT /Tx /Kids [" + balanceKids + " ] >>"};

    // The chain: page 2, "start" typed into, c1 = start + one, c(i) = c(i-1) + one, in a grid of
    // small boxes; the calculation order follows the chain.
    constexpr int kChain = 500;
    Fixture::Page chain;
    chain.annots << FormDocs::text("start", QString(), 0) << FormDocs::text("one", QStringLiteral("1"), 1);
    for (int i = 1; i <= kChain; ++i) {
        const int column = (i - 1) % 10;
        const int row = (i - 1) / 10;
        const int left = 20 + 58 * column;
        const int top = 680 - 13 * row;
        const QString previous = i == 1 ? QStringLiteral("start") : QStringLiteral("c%1").arg(i - 1);
        chain.annots << "<< /Subtype /Widget /FT /Tx /T (c" + QByteArray::number(i) + ") /V () /Ff 1 /DA (/Helv 7 Tf 0 g) /F 4 /Rect ["
                            + QByteArray::number(left) + " " + QByteArray::number(top - 12) + " " + QByteArray::number(left + 55)
                            + " " + QByteArray::number(top) + "] " + FormDocs::calculation("SUM", {previous, QStringLiteral("one")})
                            + " >>";
        order += " {{annot:1:" + QByteArray::number(i + 1) + "}}";
    }
    doc.pages.append(chain);
    doc.formExtra = order + " ]";
    const QString input = dir.filePath(QStringLiteral("chains.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));

    const QStringList steps = {"fieldclick:amount.1", "type:100", "commitfield", "fieldclick:start", "type:7",
                               "commitfield", "save"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    const QMap<QString, QString> values = savedValues(input);
    int running = 0;
    for (int i = 1; i <= kRows; ++i) {
        running += i == 1 ? 100 : i;
        EXPECT_EQ(values.value(QStringLiteral("balance.%1").arg(i)), QStringLiteral("u:%1").arg(running)) << "row " << i;
    }
    for (int i = 1; i <= kChain; ++i)
        ASSERT_EQ(values.value(QStringLiteral("c%1").arg(i)), QStringLiteral("u:%1").arg(7 + i)) << "link " << i;
    // What another reader shows: the looks drawn with the values.
    const QString ledger = Witness::pdfToText(input, 1);
    EXPECT_TRUE(ledger.contains(QStringLiteral("135"))) << ledger.toStdString();   // 100 + 2 + ... + 8
    const QString links = Witness::pdfToText(input, 2);
    for (const char* shown : {"8", "258", "507"})
        EXPECT_TRUE(links.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(shown))))) << shown << "\n" << links.toStdString();
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(input, &report)) << report.toStdString();
}

// A field calculated by a script the program does not run keeps its value, and so does every
// calculation built on it, however indirectly; the form bar names them. A field named twice in a
// sum counts twice.
TEST(FormFillRun, TotalsBuiltOnScriptsThatDoNotRunAreLeftAndNamed)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    using FormDocs::calculation;
    using FormDocs::text;
    const QByteArray custom = "/AA << /C << /S /JavaScript /JS "
                              + FormDocs::literal(QStringLiteral("event.value = AFMakeNumber(getField(\"order.d\").value)*2;"))
                              + " >> >>";
    doc.fields = {"<< /T (order) /FT /Tx /Kids [{{annot:0:0}} {{annot:0:1}}] >>"};
    doc.pages[0].annots = {
        kid(0, 0, 50, 750).replace("/T (0)", "/T (d)"),
        kid(0, 0, 300, 750, "/Ff 1 " + custom).replace("/T (0)", "/T (d2)"),
        text("one", QStringLiteral("1"), 1), text("five", QStringLiteral("5"), 2),
        text("a", QString(), 3, "/Ff 1 " + calculation("SUM", {"order.d2", "one"})),
        text("e", QString(), 4, "/Ff 1 " + calculation("PRD", {"a", "five"})),
        text("twice", QString(), 5, "/Ff 1 " + calculation("SUM", {"five", "five", "one"})),
        text("plain", QString(), 6, "/Ff 1 " + calculation("SUM", {"order.d", "one"})),
    };
    const QString input = dir.filePath(QStringLiteral("scripted.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    const QStringList steps = {"formbar", "fieldclick:order.d", "type:5", "commitfield", "formbar", "save"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    const QMap<QString, QString> values = savedValues(input);
    EXPECT_EQ(values.value(QStringLiteral("order.d")), QStringLiteral("u:5"));
    for (const char* left : {"order.d2", "a", "e"})
        EXPECT_EQ(values.value(QLatin1String(left)), QStringLiteral("u:")) << left;
    EXPECT_EQ(values.value(QStringLiteral("twice")), QStringLiteral("u:11"));
    EXPECT_EQ(values.value(QStringLiteral("plain")), QStringLiteral("u:6"));
    const QString bar = QStringLiteral("FORMBAR<<This document contains interactive form fields. The total of order.d2, a, e "
                                       "is worked out by a script that Quillmar doesn't run.>>");
    EXPECT_EQ(run.out.count(bar), 2) << run.out.toStdString();
}

// An extracted page of a form whose values the file leaves to readers to draw, as LibreOffice's
// forms do (/NeedAppearances, the fonts in /DR, each widget's /DA naming one; values filled in
// without looks), shows its values in another reader. Of its links, the one to the page itself
// keeps its page and the one to a page left behind is left out, not written with a null page.
TEST(FormFillRun, AnExtractedPageKeepsItsFormsLooksAndOnlyItsOwnLinks)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "pdftoppm"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc doc;
    doc.pages = {Fixture::Page(), Fixture::Page()};
    doc.pages[0].texts = {{72, 740, QStringLiteral("Name"), 10}, {72, 700, QStringLiteral("Partner"), 10}};
    doc.pages[1].texts = {{72, 740, QStringLiteral("Terms"), 10}};
    doc.objects = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    const auto widget = [](const char* name, const char* value, int top) {
        return "<< /Subtype /Widget /FT /Tx /T (" + QByteArray(name) + ") /V (" + value + ") /DA (0 0 0 rg /F2 12 Tf) "
               "/DR << /Font << /F2 {{object:0}} >> >> /F 4 /Rect [150 " + QByteArray::number(top - 4) + " 350 "
               + QByteArray::number(top + 14) + "] >>";
    };
    doc.pages[0].annots = {
        widget("Name", "Alice", 740), widget("Partner", "Bob", 700),
        "<< /Subtype /Link /Border [0 0 0] /Rect [72 600 200 620] /Dest [{{page:1}} /XYZ 0 792 0] >>",
        "<< /Subtype /Link /Border [0 0 0] /Rect [72 560 200 580] /A << /S /GoTo /D [{{page:0}} /Fit] >> >>",
    };
    doc.formExtra = "/NeedAppearances true /DA (0 0 0 rg /F2 12 Tf) /DR << /Font << /F2 {{object:0}} >> >>";
    const QString input = dir.filePath(QStringLiteral("lo-two-pages.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    const QString extracted = dir.filePath(QStringLiteral("first.pdf"));
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")),
                                             {"orgselect:1", QStringLiteral("nextpath:%1").arg(extracted), "pages.extract"},
                                             tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    QString report;
    EXPECT_TRUE(Witness::readsCleanly(extracted, &report)) << report.toStdString();
    const QJsonObject objects = Witness::qpdfObjectValues(extracted);
    int links = 0;
    QString pageRef;
    QJsonObject form;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject();
        if (dict.value(QStringLiteral("/Type")).toString() == QLatin1String("/Page"))
            pageRef = it.key().mid(4);
        if (dict.value(QStringLiteral("/Type")).toString() == QLatin1String("/Catalog"))
            form = objects.value(QStringLiteral("obj:") + dict.value(QStringLiteral("/AcroForm")).toString()).toObject();
        if (dict.contains(QStringLiteral("/AcroForm")) && dict.value(QStringLiteral("/AcroForm")).isObject())
            form = dict.value(QStringLiteral("/AcroForm")).toObject();
    }
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject();
        if (dict.value(QStringLiteral("/Subtype")).toString() != QLatin1String("/Link"))
            continue;
        ++links;
        const QJsonArray dest = dict.value(QStringLiteral("/A")).toObject().value(QStringLiteral("/D")).toArray();
        EXPECT_EQ(dest.at(0).toString(), pageRef) << QJsonDocument(dict).toJson().toStdString();
    }
    EXPECT_EQ(links, 1);
    EXPECT_TRUE(form.value(QStringLiteral("/NeedAppearances")).toBool()) << QJsonDocument(form).toJson().toStdString();
    EXPECT_TRUE(form.contains(QStringLiteral("/DA")));
    EXPECT_TRUE(form.contains(QStringLiteral("/DR")));

    // What another reader shows: ink in both boxes (at 144 dpi, two pixels a point).
    const QImage shown = XvfbRun::renderPage(extracted, QStringLiteral("extracted-form"), 144);
    ASSERT_FALSE(shown.isNull());
    auto ink = [&](int top) {
        int dark = 0;
        for (int y = shown.height() - 2 * (top + 12); y < shown.height() - 2 * (top - 2); ++y) {
            for (int x = 2 * 152; x < 2 * 348; ++x)
                dark += qGray(shown.pixel(x, y)) < 128 ? 1 : 0;
        }
        return dark;
    };
    EXPECT_GT(ink(740), 20) << "Alice";
    EXPECT_GT(ink(700), 20) << "Bob";
}

// A rich-text field typed into keeps no rich value that still says the old words: readers that
// show /RV in place of /V would show them.
TEST(FormFillRun, ARichTextValueGoesWithTheValueTypedOverIt)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.pages[0].annots = {FormDocs::text("note", QStringLiteral("Old rich text"), 0,
                                          "/Ff 33554432 /RV (<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\">"
                                          "<p><b>Old</b> rich text</p></body>) /DS (font: 10pt Helvetica)"),
                           FormDocs::text("other", QString(), 1)};
    const QString input = dir.filePath(QStringLiteral("rich.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")),
                                             {"fieldclick:note", "type:New words", "commitfield", "save"},
                                             tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QMap<QString, QString> values = savedValues(input);
    EXPECT_EQ(values.value(QStringLiteral("note")), QStringLiteral("u:New words"));
    const QJsonObject objects = Witness::qpdfObjectValues(input);
    for (auto it = objects.begin(); it != objects.end(); ++it)
        EXPECT_FALSE(it.value().toObject().contains(QStringLiteral("/RV"))) << it.key().toStdString();
}

// A list box whose chosen option is below the rows it shows scrolls to it: its top index is
// written and its look shows the option, in the saved file too.
TEST(FormFillRun, AListBoxScrollsToTheOptionChosenBelowItsRows)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    // Five rows of 10-point text fit its 70 points.
    doc.pages[0].annots = {"<< /Subtype /Widget /FT /Ch /T (city) /Opt [(Amsterdam) (Berlin) (Cairo) (Dublin) (Essen) "
                           "(Florence) (Geneva) (Hamburg)] /DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 600 250 670] >>"};
    const QString input = dir.filePath(QStringLiteral("list.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")),
                                             {"fieldclick:city", "pick:5", "save"}, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(savedValues(input).value(QStringLiteral("city")), QStringLiteral("u:Florence"));
    int top = -1;
    const QJsonObject objects = Witness::qpdfObjectValues(input);
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        if (it.value().toObject().value(QStringLiteral("/T")).toString() == QLatin1String("u:city"))
            top = it.value().toObject().value(QStringLiteral("/TI")).toInt(-1);
    }
    EXPECT_GE(top, 1);
    EXPECT_LE(top, 5);
    const QString shown = Witness::pdfToText(input);
    EXPECT_TRUE(shown.contains(QStringLiteral("Florence"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Amsterdam"))) << shown.toStdString();
}

// One text field a row on one page, each clicked and typed into, then the file saved. A value the
// field takes is committed; a refused one keeps the editor open with what was typed, and Escape
// gives it up. Checks what each field was left with in the saved file (qpdf's /V, "u:" when
// refused) and returns the run.
struct TypedField {
    const char* field;
    const QByteArray& style;
    const char* typed;
    const char* stored;   // qpdf's /V; "" when refused and left empty
};

template <size_t N>
XvfbRun::Output typeIntoFields(const QTemporaryDir& dir, const QTemporaryDir& tmp, const TypedField (&cases)[N],
                               const QString& input)
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    QStringList steps;
    for (int row = 0; row < int(N); ++row) {
        doc.pages[0].annots.append(FormDocs::text(cases[row].field, QString(), row, cases[row].style));
        steps << QStringLiteral("fieldclick:%1").arg(QLatin1String(cases[row].field))
              << QStringLiteral("type:%1").arg(QLatin1String(cases[row].typed));
        if (*cases[row].stored)
            steps << QStringLiteral("commitfield");
        else
            steps << QStringLiteral("key:Return") << QStringLiteral("editor") << QStringLiteral("key:Escape");
    }
    steps << QStringLiteral("save");
    EXPECT_TRUE(Fixture::write(doc, input));
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QMap<QString, QString> values = savedValues(input);
    for (const TypedField& c : cases) {
        SCOPED_TRACE(c.field);
        const bool refused = !*c.stored;
        EXPECT_EQ(run.out.contains(QStringLiteral("|%1|%2>>").arg(QLatin1String(c.typed), QLatin1String(c.field))), refused)
            << run.out.toStdString();
        EXPECT_EQ(values.value(QLatin1String(c.field)), refused ? QStringLiteral("u:") : QLatin1String(c.stored));
    }
    return run;
}

// Numbers typed with separators of the other convention, a group that is not three digits or an
// exponent are refused in the field's own words and leave the saved value as it was; one that fits
// the field's style is stored as the number it shows.
TEST(FormFillRun, TypedNumbersThatDoNotFitTheFieldsStyleAreRefused)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "mutool"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QByteArray euro = euroStyle();
    const QByteArray dollar = number(FormScripts::numberKeystroke(2, 0, 0, QStringLiteral("$"), true),
                                     FormScripts::numberFormat(2, 0, 0, QStringLiteral("$"), true));
    const QByteArray percent = number(FormScripts::percentKeystroke(1, 0), FormScripts::percentFormat(1, 0));
    const TypedField cases[] = {
        {"eur", euro, "12.5", ""},
        {"eurneg", euro, "-9876.54", ""},
        {"pct", percent, "0,5", ""},
        {"usd", dollar, "1e3", ""},
        {"eurok", euro, "-9.876,54", "u:-9876.54"},
        {"pctok", percent, "0.5%", "u:0.005"},
    };
    const QString input = dir.filePath(QStringLiteral("numbers.pdf"));
    typeIntoFields(dir, tmp, cases, input);
    // What another reader draws: the fitting numbers as the fields' styles write them.
    const QString text = Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("txt"),
                                                                 QStringLiteral("-o"), QStringLiteral("-"), input})
                             .output;
    EXPECT_TRUE(text.contains(QStringLiteral("(9.876,54 EUR)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("0.5%"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("987.654"))) << text.toStdString();
}

// Calculated fields show their result as their format rounds it and store the result itself, a
// number at full precision that readers which recalculate can read.
TEST(FormFillRun, CalculatedFieldsStoreTheirResultAtFullPrecision)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "mutool"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const auto calculated = [](const QString& format, const char* operation) {
        return "/Ff 1 /AA << /F << /S /JavaScript /JS " + FormDocs::literal(format) + " >> /C << /S /JavaScript /JS "
               + FormDocs::literal(FormScripts::simpleCalculate(QString::fromLatin1(operation), {"x", "y", "z"})) + " >> >>";
    };
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    using FormDocs::text;
    doc.pages[0].annots = {
        text("x", QString(), 0), text("y", QString(), 1), text("z", QString(), 2),
        text("average", QString(), 3, calculated(FormScripts::numberFormat(3, 0, 0, QString(), true), "AVG")),
        text("total", QString(), 4, calculated(FormScripts::numberFormat(2, 0, 0, QStringLiteral("$"), true), "SUM")),
        text("share", QString(), 5, calculated(FormScripts::percentFormat(1, 0), "MIN")),
    };
    const QString input = dir.filePath(QStringLiteral("calculated.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    const QStringList steps = {"fieldclick:x", "type:5", "commitfield", "fieldclick:y", "type:5", "commitfield",
                               "fieldclick:z", "type:6.25", "commitfield", "save"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    const QMap<QString, QString> values = savedValues(input);
    EXPECT_EQ(values.value(QStringLiteral("average")), QStringLiteral("u:5.41666666666667"));
    EXPECT_EQ(values.value(QStringLiteral("total")), QStringLiteral("u:16.25"));
    EXPECT_EQ(values.value(QStringLiteral("share")), QStringLiteral("u:5"));
    // What another reader draws: the results as the fields' formats round them.
    const Witness::Run drawn = Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("txt"),
                                                                       QStringLiteral("-o"), QStringLiteral("-"), input});
    EXPECT_EQ(drawn.exitCode, 0) << drawn.output.toStdString();
    for (const char* shown : {"5.417", "$16.25", "500.0%"})
        EXPECT_TRUE(drawn.output.contains(QLatin1String(shown))) << shown << "\n" << drawn.output.toStdString();
    EXPECT_FALSE(drawn.output.contains(QStringLiteral("5.4166"))) << drawn.output.toStdString();
}

// A number's format changes only what its field shows: the value keeps the typed number (to
// fifteen significant digits), calculations take it from there, and the shown text is made from
// the value that is stored.
TEST(FormFillRun, TypedNumbersKeepTheirValueAndTheFormatOnlyShowsThem)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "mutool"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QByteArray twoDecimals = number(FormScripts::numberKeystroke(2, 0, 0, QString(), true),
                                          FormScripts::numberFormat(2, 0, 0, QString(), true));
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    const struct {
        const char* field;
        const char* typed;
        const char* stored;   // qpdf's /V
        const char* shown;    // what another reader draws
    } cases[] = {
        {"a", "0.005", "u:0.005", "0.01"},
        {"b", "0.005", "u:0.005", "0.01"},
        {"c", "1.114", "u:1.114", "1.11"},
        {"big", "1,234,567.891", "u:1234567.891", "1,234,567.89"},
        {"huge", "12345678901234567890", "u:12345678901234600000", "12,345,678,901,234,600,000.00"},
    };
    QStringList steps;
    for (int row = 0; row < int(std::size(cases)); ++row) {
        doc.pages[0].annots.append(FormDocs::text(cases[row].field, QString(), row, twoDecimals));
        steps << QStringLiteral("fieldclick:%1").arg(QLatin1String(cases[row].field))
              << QStringLiteral("type:%1").arg(QLatin1String(cases[row].typed)) << QStringLiteral("commitfield");
    }
    const QByteArray sumScripts = "/Ff 1 /AA << /F << /S /JavaScript /JS "
                                  + FormDocs::literal(FormScripts::numberFormat(2, 0, 0, QString(), true))
                                  + " >> /C << /S /JavaScript /JS "
                                  + FormDocs::literal(FormScripts::simpleCalculate(QStringLiteral("SUM"), {"a", "b", "c"}))
                                  + " >> >>";
    doc.pages[0].annots.append(FormDocs::text("sum", QString(), int(std::size(cases)), sumScripts));
    steps << QStringLiteral("fields") << QStringLiteral("save");
    const QString input = dir.filePath(QStringLiteral("numbers.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    const QMap<QString, QString> values = savedValues(input);
    const QString drawn = Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("txt"),
                                                                  QStringLiteral("-o"), QStringLiteral("-"), input})
                              .output;
    QStringList lines = drawn.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(values.value(QLatin1String(c.field)), QLatin1String(c.stored));
        EXPECT_TRUE(lines.contains(QLatin1String(c.shown))) << drawn.toStdString();
    }
    // 0.005 + 0.005 + 1.114, not the shown 0.01 + 0.01 + 1.11.
    EXPECT_TRUE(run.out.contains(QStringLiteral("|sum|1.124|"))) << run.out.toStdString();
    EXPECT_EQ(values.value(QStringLiteral("sum")), QStringLiteral("u:1.124"));
    EXPECT_TRUE(lines.contains(QStringLiteral("1.12"))) << drawn.toStdString();
}

// Dates with a time of day and times are read tolerantly and stored as their fields' patterns
// write them; what is not a date or a time is refused, and no pattern letter becomes a value.
TEST(FormFillRun, DatesWithTimesAndTimesAreReadAndWrittenInTheirPatterns)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "mutool"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QByteArray german = number(FormScripts::dateKeystroke(QStringLiteral("dd.mm.yyyy HH:MM")),
                                     FormScripts::dateFormat(QStringLiteral("dd.mm.yyyy HH:MM")));
    const QByteArray american = number(FormScripts::dateKeystroke(QStringLiteral("mm/dd/yyyy HH:MM")),
                                       FormScripts::dateFormat(QStringLiteral("mm/dd/yyyy HH:MM")));
    const QByteArray hours = number(QStringLiteral("AFTime_Keystroke(0);"), QStringLiteral("AFTime_Format(0);"));
    const QByteArray twelve = number(QStringLiteral("AFTime_Keystroke(1);"), QStringLiteral("AFTime_Format(1);"));
    const QByteArray clock = number(FormScripts::timeKeystroke(QStringLiteral("HH:MM")),
                                    FormScripts::timeFormat(QStringLiteral("HH:MM")));
    const TypedField cases[] = {
        {"meeting", german, "04.03.2025 14:05", "u:04.03.2025 14:05"},
        {"day", german, "04.03.2025", "u:04.03.2025 00:00"},
        {"arrival", american, "3/4/2025 2:05 pm", "u:03/04/2025 14:05"},
        {"nodate", german, "soon", ""},
        {"start", hours, "9:5", "u:09:05"},
        {"lunch", clock, "2:05 pm", "u:14:05"},
        {"tea", twelve, "14.05", "u:2:05 PM"},
        {"word", hours, "hello", ""},
        {"late", clock, "25:99", ""},
    };
    const QString input = dir.filePath(QStringLiteral("times.pdf"));
    const XvfbRun::Output run = typeIntoFields(dir, tmp, cases, input);
    const QString drawn = Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("txt"),
                                                                  QStringLiteral("-o"), QStringLiteral("-"), input})
                              .output;
    for (const TypedField& c : cases) {
        if (*c.stored) {
            SCOPED_TRACE(c.field);
            EXPECT_TRUE(drawn.contains(QLatin1String(c.stored).mid(2))) << drawn.toStdString();
        }
    }
    for (const char* letters : {"HH", "mm", "MM:"})
        EXPECT_FALSE(drawn.contains(QLatin1String(letters))) << drawn.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("The value entered does not match the format of the field [ word ]."))) << run.out.toStdString();
}

// A value the field refuses while the person saves stops the save, and a scripted run ends there
// with its failure status: no later step runs on a file that was not written, and the file on
// disk is the one that was opened.
TEST(FormFillRun, ASaveStoppedByARefusedValueEndsTheRun)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    const QByteArray euro = euroStyle();
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.pages[0].annots.append(FormDocs::text("eur", QString(), 0, euro));
    const struct {
        const char* save;
        const char* written;   // a file the save must not have made, empty: none
    } cases[] = {
        {"save", ""},
        {"saveas:{dir}/out.pdf", "out.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.save);
        QTemporaryDir dir;
        QTemporaryDir tmp;
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        const QString input = dir.filePath(QStringLiteral("numbers.pdf"));
        ASSERT_TRUE(Fixture::write(doc, input));
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        file.close();
        const QString save = QString::fromLatin1(c.save).replace(QLatin1String("{dir}"), dir.path());
        const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")),
                                                 {QStringLiteral("fieldclick:eur"), QStringLiteral("type:12.5"), save,
                                                  QStringLiteral("modified")},
                                                 tmp.path(), {});
        EXPECT_EQ(run.exitCode, 4) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(save)) << run.err.toStdString();
        // The refusal is said, nothing claims a save, and the run went no further.
        EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<"))) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("NOTE<<Saved"))) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("MODIFIED<<"))) << run.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("shot.png"))));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), original);
        EXPECT_EQ(savedValues(input).value(QStringLiteral("eur")), QStringLiteral("u:"));
        if (*c.written) {
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(QLatin1String(c.written))));
        }
    }
}

} // namespace

