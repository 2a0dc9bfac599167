/*
 * Exercises how marks live inside a PDF: filing them into a page's /Contents, finding, reading and
 * removing them, and storing their settings. A marked page is a sequence of streams in which the
 * marks behind come first inside the q wrapper, then the page's own streams, then Q and the marks
 * in front. Tests build such pages through fileMark or by hand with handBuilt, run the calls on
 * the bytes, and often compare the order of labels that layouts() reports. Reading is expected to
 * succeed when the mark exists, with defaults standing in for settings that can't be used.
 */
#include "MarksSupport.h"
#include "PageMarks.h"
#include "PageMarks_p.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

using namespace MarksSupport;
using namespace TestSupport;

namespace {

using PageMarks::Background;
using PageMarks::Bates;
using PageMarks::HeaderFooter;
using PageMarks::Watermark;

QStringList list(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out.append(QString::fromUtf8(item));
    return out;
}

Fixture::Page page(const QByteArray& content, const QByteArray& resources = QByteArray())
{
    Fixture::Page p;
    p.content = content;
    p.resources = resources;
    return p;
}

// Writes `bytes`, checks the file with qpdf and returns its path.
QString checked(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(writeFile(path, bytes));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    return path;
}

// Starts from the default record of the kind and lets extra override single keys, so a case names
// only what differs.
QByteArray settingsOf(PageMarks::Kind kind, const QJsonObject& extra = {})
{
    QJsonObject o = [&] {
        PageMarks::Options options;
        options.kind = kind;
        return options.toJson();
    }();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// One step on page 0: "+Kind/Front" or "+Kind/Behind" files a mark, "-Kind" removes the kind (the
// document stays as it was when it has none).
QByteArray step(const QByteArray& pdf, const QString& op)
{
    // mid(1) drops the sign. For +Header/Front the parts are Header and Front; for -Header there
    // is no second part and none is needed.
    const QStringList parts = op.mid(1).split(QLatin1Char('/'));
    const PageMarks::Options o = PageMarks::Options::fromJson({{QStringLiteral("kind"), parts[0]}});
    if (op.startsWith(QLatin1Char('+')))
        return fileMark(pdf, 0, o, parts.value(1) == QLatin1String("Behind"));
    // remove returns empty bytes both when there is nothing to remove and when it fails, so here
    // either leaves the document as it was.
    const QByteArray removed = PageMarks::remove(pdf, QByteArray(), o.kind, nullptr);
    return removed.isEmpty() ? pdf : removed;
}

TEST(PageMarksStore, FilesAndRemovesMarksInLayers)
{
    // Within a layer marks keep the order they were filed in, so Background comes after Watermark
    // behind the page. Filing the same kind again replaces the first. A mark stored without a
    // layer counts as front, and a kind the code doesn't know is kept and moved to its layer but
    // isn't removed.
    const struct {
        const char* name;
        QStringList start;   // page 0's /Contents before the steps; empty: the fixture's own stream
        QStringList steps;
        // Labels name the streams in order: own is the page's content, q and Q are the wrappers,
        // and a mark goes by its kind.
        QStringList labels;
        // False means /Contents is a single stream again, which happens once the last mark and the
        // wrappers are gone. A page that began with two own streams keeps its array.
        bool array;
    } cases[] = {
        {"front mark on a single stream", {}, list({"+Header/Front"}), list({"q", "own", "Q", "Header"}), true},
        {"behind mark on a single stream", {}, list({"+Watermark/Behind"}), list({"q", "Watermark", "own", "Q"}), true},
        {"same kind twice", {}, list({"+Header/Front", "+Header/Front"}), list({"q", "own", "Q", "Header"}), true},
        {"background joins the behind layer", {},
         list({"+Watermark/Behind", "+Header/Front", "+Background/Behind"}),
         list({"q", "Watermark", "Background", "own", "Q", "Header"}), true},
        {"removing the only kind", {}, list({"+Header/Front", "-Header"}), list({"own"}), false},
        {"removing one of two kinds", {}, list({"+Header/Front", "+Bates/Front", "-Header"}),
         list({"q", "own", "Q", "Bates"}), true},
        {"missing layer counts as front", list({"own", "Watermark"}), list({"+Bates/Behind"}),
         list({"q", "Bates", "own", "Q", "Watermark"}), true},
        {"stray wrapper dropped", list({"wrap", "own", "Header/Front"}), list({"-Header"}), list({"own"}), false},
        {"unknown mark keeps its layer", list({"own", "Stamp/Behind"}), list({"+Header/Front"}),
         list({"q", "Stamp", "own", "Q", "Header"}), true},
        {"unknown mark is never removed", list({"own", "Stamp/Behind"}),
         list({"+Header/Front", "-Header", "-Watermark"}), list({"q", "Stamp", "own", "Q"}), true},
        {"own streams keep their order", list({"own", "own"}), list({"+Header/Behind", "-Header"}),
         list({"own", "own"}), true},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only page 0 gets the given start; page 1 keeps the fixture's content as a control.
        QByteArray pdf = c.start.isEmpty() ? Fixture::build(Fixture::numberedPages(2))
                                           : handBuilt(Fixture::numberedPages(2), {c.start});
        for (const QString& op : c.steps) {
            pdf = step(pdf, op);
            ASSERT_FALSE(pdf.isEmpty()) << op.toStdString();
        }
        const QList<Layout> pages = layouts(checked(dir, QStringLiteral("out.pdf"), pdf));
        ASSERT_EQ(pages.size(), 2);
        EXPECT_EQ(pages[0].labels.join(QLatin1Char(' ')).toStdString(), c.labels.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(pages[0].array, c.array);
        EXPECT_EQ(pages[1].labels, QStringList{QStringLiteral("own")}); // the other page is left alone
    }
}

TEST(PageMarksStore, FindsListsAndReadsMarks)
{
    // Page 1 carries a background; page 2 a front watermark and, filed after it, a header.
    const QByteArray pdf = handBuilt(Fixture::numberedPages(3),
                                     {list({"Background/Behind", "own"}), list({"own", "Watermark/Front", "Header/Front"}),
                                      list({"own", "Stamp/Front", "wrap"})});
    // The expected list names each kind once and leaves out Stamp, which isn't a known kind, and
    // the stray wrapper.
    EXPECT_EQ(PageMarks::present(pdf, QByteArray()), (QList<PageMarks::Kind>{Background, Watermark, HeaderFooter}));
    EXPECT_TRUE(PageMarks::present("not a PDF", QByteArray()).isEmpty());
    EXPECT_TRUE(PageMarks::present(QByteArray(), QByteArray()).isEmpty());

    PageMarks::Options o;
    // 99 differs from the default of 10, so it shows whether read wrote to the record: a
    // successful read replaces it, a failed one leaves it alone.
    o.size = 99;
    EXPECT_TRUE(PageMarks::read(pdf, QByteArray(), Watermark, &o));
    EXPECT_EQ(o.kind, Watermark);
    EXPECT_EQ(o.size, 10);
    o.size = 99;
    EXPECT_FALSE(PageMarks::read(pdf, QByteArray(), Bates, &o));
    EXPECT_FALSE(PageMarks::read("%PDF-1.7 broken", QByteArray(), Bates, &o));
    EXPECT_EQ(o.size, 99);

    // Nothing to remove: empty bytes, the error text as passed.
    QString error = QStringLiteral("as passed");
    // remove has two ways to return empty bytes; the error text tells them apart, as it changes
    // only on a real failure.
    EXPECT_TRUE(PageMarks::remove(pdf, QByteArray(), Bates, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("as passed"));
    EXPECT_TRUE(PageMarks::remove("not a PDF", QByteArray(), Bates, &error).isEmpty());
    EXPECT_NE(error, QStringLiteral("as passed"));

    // Removing one kind leaves the others, on every page.
    const QByteArray less = PageMarks::remove(pdf, QByteArray(), Watermark, nullptr);
    EXPECT_EQ(PageMarks::present(less, QByteArray()), (QList<PageMarks::Kind>{Background, HeaderFooter}));
}

TEST(PageMarksStore, ReadsStoredSettings)
{
    // Settings that don't parse as a JSON object read as defaults and set unreadable. Settings
    // naming another kind are still used, but the result carries the kind asked for.
    const struct {
        const char* name;
        QByteArray settings;
        PageMarks::Kind asked;
        bool unreadable;
        QJsonObject expected;   // the fields that differ from the default record, kind aside
    } cases[] = {
        {"not JSON", "{kind: Header", Watermark, true, {}},
        {"not an object", "[1, 2]", Watermark, true, {}},
        {"empty", "", Bates, true, {}},
        {"another kind's settings", settingsOf(HeaderFooter, {{QStringLiteral("batesStart"), 77}}), Bates, false,
         {{QStringLiteral("batesStart"), 77}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pdf = handBuilt(Fixture::numberedPages(1),
                                         {list({"own", "Header/Front", "Watermark/Front", "Bates/Front"})}, c.settings);
        PageMarks::Options o;
        o.size = 99;
        bool unreadable = false;
        // The mark exists, so read returns true even when its settings are useless; unreadable
        // carries that difference.
        ASSERT_TRUE(PageMarks::read(pdf, QByteArray(), c.asked, &o, &unreadable));
        PageMarks::Options expected = PageMarks::Options::fromJson(c.expected);
        expected.kind = c.asked;
        EXPECT_EQ(o, expected);
        EXPECT_EQ(unreadable, c.unreadable);
    }
}

// Settings with letters outside PDFDocEncoding are stored as UTF-16BE with a byte-order mark, and
// read back equal; plain ones stay plain.
TEST(PageMarksStore, StoresUnicodeSettingsAsUtf16)
{
    PageMarks::Options greek;
    // The Greek letters force UTF-16; the dash and ü alone would fit PDFDocEncoding, as the second
    // record's ü does.
    greek.h[1] = QStringLiteral("Σελίδα <<page>> – ü");
    PageMarks::Options plain;
    plain.kind = Watermark;
    plain.text = QStringLiteral("ENTWURF ü");
    QByteArray pdf = fileMark(Fixture::build(Fixture::numberedPages(1)), 0, greek, false);
    pdf = fileMark(pdf, 0, plain, true);
    ASSERT_FALSE(pdf.isEmpty());

    QPDF doc;
    doc.processMemoryFile("marked", pdf.constData(), size_t(pdf.size()));
    QHash<QString, std::string> stored;
    for (QPDFObjectHandle e : QPDFPageDocumentHelper(doc).getAllPages().at(0).getObjectHandle().getKey("/Contents").getArrayAsVector()) {
        QPDFObjectHandle tag = e.getDict().getKey("/QuillmarPageMark");
        // Wrapper streams carry the same tag with the value /Wrap and stand for no mark, so they
        // are left out and two entries remain.
        if (tag.isName() && tag.getName() != "/Wrap")
            stored.insert(QString::fromStdString(tag.getName()), e.getDict().getKey("/QuillmarMarkSettings").getStringValue());
    }
    ASSERT_EQ(stored.size(), 2);
    // getStringValue gives the raw bytes, so the byte-order mark is still there to compare.
    EXPECT_EQ(stored.value(QStringLiteral("/Header")).substr(0, 2), std::string("\xFE\xFF"));
    EXPECT_EQ(stored.value(QStringLiteral("/Watermark")).substr(0, 2), std::string("{\""));

    PageMarks::Options back;
    ASSERT_TRUE(PageMarks::read(pdf, QByteArray(), HeaderFooter, &back));
    EXPECT_EQ(back, greek);
    ASSERT_TRUE(PageMarks::read(pdf, QByteArray(), Watermark, &back));
    EXPECT_EQ(back, plain);
}

// Settings from a document are outside input: nothing in them may crash, hang or read as
// anything but the documented defaults. Run under the sanitizers as well.
TEST(PageMarksStore, HostileSettingsReadAsDefaults)
{
    // Keys are grouped by the type the record expects, since huge values are treated differently:
    // doubles keep them, whole numbers fall back to their defaults.
    const char* const doubleKeys[] = {"size", "mt", "mb", "ml", "mr", "scale", "rotation", "opacity", "offsetX", "offsetY"};
    const char* const wholeKeys[] = {"subset", "firstNumber", "batesDigits", "batesBox", "vAlign", "hAlign", "batesStart"};
    const char* const stringKeys[] = {"kind", "pages", "font", "color", "h0", "h1", "h2", "f0", "f1", "f2", "dateFormat",
                                      "batesPrefix", "batesSuffix", "text", "imagePath", "fill"};

    struct Case {
        std::string name;
        QByteArray settings;
        bool unreadable = false;
        PageMarks::Options expected;
    };
    std::vector<Case> cases;
    // Nesting this deep must be refused by the JSON parser rather than followed by recursion that
    // could exhaust the stack.
    cases.push_back({"array nested 100000 deep", QByteArray(100000, '[') + QByteArray(100000, ']'), true, {}});
    cases.push_back({"object nested 100000 deep in a key",
                     "{\"size\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}", true, {}});
    cases.push_back({"10 MB of text", QByteArray(10 << 20, 'x'), true, {}});
    {
        // The JSON itself is well formed, so only the wrongly typed key falls back and unreadable
        // stays false. 10 << 20 is 10,485,760 bytes.
        Case c{"10 MB string in a number key", R"({"size":")" + QByteArray(10 << 20, '9') + R"("})", false, {}};
        cases.push_back(c);
        Case font{"10 MB font name", R"({"font":")" + QByteArray(10 << 20, 'F') + R"("})", false, {}};
        // Reading keeps a string as it stands; a font name isn't narrowed to a standard one at
        // this stage.
        font.expected.font = QString(10 << 20, QLatin1Char('F'));
        cases.push_back(font);
    }
    // 1e19 is beyond the largest qint64, about 9.22e18, so even batesStart can't hold it and the
    // whole-number keys are expected at their defaults. The doubles read back as stored.
    for (const char* value : {"1e308", "-1e308", "1e19", "-1e19"}) {
        Case c{std::string("every number key ") + value, "{", false, {}};
        for (const char* key : doubleKeys)
            c.settings += QByteArray("\"") + key + "\":" + value + ",";
        for (const char* key : wholeKeys)
            c.settings += QByteArray("\"") + key + "\":" + value + ",";
        c.settings.chop(1);
        c.settings += "}";
        const double v = std::strtod(value, nullptr);
        // These pointers go into c itself, so the values must be set before push_back copies the
        // case.
        for (double* field : {&c.expected.size, &c.expected.mt, &c.expected.mb, &c.expected.ml, &c.expected.mr,
                              &c.expected.scale, &c.expected.rotation, &c.expected.opacity, &c.expected.offsetX,
                              &c.expected.offsetY})
            *field = v;
        cases.push_back(c);
    }
    // Containers and null fit none of the fields, so each key falls back by itself while the
    // record as a whole still counts as readable.
    for (const char* value : {"[]", "{}", "[\"Bates\"]", "{\"a\":1}", "null"}) {
        Case c{std::string("every key ") + value, "{", false, {}};
        // Generic because the key arrays have different lengths and the last call passes an
        // initializer_list.
        const auto add = [&](const auto& keys) {
            for (const char* key : keys)
                c.settings += QByteArray("\"") + key + "\":" + value + ",";
        };
        add(doubleKeys);
        add(wholeKeys);
        add(stringKeys);
        add(std::initializer_list<const char*>{"useImage", "behind"});
        c.settings.chop(1);
        c.settings += "}";
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pdf = handBuilt(Fixture::numberedPages(1), {list({"own", "Watermark/Behind"})}, c.settings);
        ASSERT_FALSE(pdf.isEmpty());
        PageMarks::Options o;
        bool unreadable = false;
        ASSERT_TRUE(PageMarks::read(pdf, QByteArray(), Watermark, &o, &unreadable));
        PageMarks::Options expected = c.expected;
        expected.kind = Watermark;
        // EXPECT_TRUE keeps a mismatch from printing records that can hold a 10 MB font name.
        EXPECT_TRUE(o == expected);
        EXPECT_EQ(unreadable, c.unreadable);
        // Bad settings must not hide the mark: it is still listed and can still be removed.
        EXPECT_EQ(PageMarks::present(pdf, QByteArray()), QList<PageMarks::Kind>{Watermark});
        EXPECT_FALSE(PageMarks::remove(pdf, QByteArray(), Watermark, nullptr).isEmpty());
    }
}

// Front marks start from the page's initial state whatever q/Q the page's own content leaves
// unbalanced: a mark filling a 10-pt square at the top left draws the same pixels on every page.
TEST(PageMarksStore, FrontMarksIgnoreUnbalancedPageContent)
{
    // Extra q come first, one for each level the content drops below its start; extra Q close what
    // is left open. In the nested case the depth falls to -2 and ends at -1, so the wrapper's q
    // plus two make three, and 3 - 1 = 2 Q follow.
    const struct {
        const char* name;
        QByteArray content;
        QStringList labels;
    } cases[] = {
        {"balanced", "q 0.5 g 100 100 50 50 re f Q", list({"q", "own", "Q", "Header"})},
        {"q left open", "q 2 0 0 2 50 50 cm 0.5 g 100 100 50 50 re f", list({"q", "own", "Q Q", "Header"})},
        {"extra Q", "0.5 g 100 100 50 50 re f Q 2 0 0 2 50 50 cm 0.5 g 100 100 50 50 re f",
         list({"q q", "own", "Q", "Header"})},
        {"saves and restores nested", "q q Q q 1 0 0 1 5 5 cm Q Q Q Q q", list({"q q q", "own", "Q Q", "Header"})},
    };
    QTemporaryDir dir;
    QImage reference;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc;
        doc.pages.append(page(c.content));
        // The square spans y 782 to 792, the top 10 points of the page. A matrix leaking out of
        // the page's content would move or resize it.
        const QByteArray pdf = fileMark(Fixture::build(doc), 0, PageMarks::Options(), false,
                                        "q 0 0 1 rg 0 782 10 10 re f Q\n");
        const QString path = dir.filePath(QStringLiteral("square.pdf"));
        ASSERT_TRUE(writeFile(path, pdf));
        const QList<Layout> pages = layouts(path);
        ASSERT_EQ(pages.size(), 1);
        EXPECT_EQ(pages[0].labels, c.labels);
        // The 20 × 20 corner holds the square and a margin beside it, and leaves out the page's
        // own drawing.
        const QImage image = render(path).convertToFormat(QImage::Format_RGB32).copy(0, 0, 20, 20);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixel(5, 5), qRgb(0, 0, 255));
        EXPECT_EQ(image.pixel(15, 15), qRgb(255, 255, 255));
        if (reference.isNull())
            reference = image;
        EXPECT_EQ(image, reference);
    }
}

// Removing a picture mark takes the picture's bytes out of the file, unless the page's own content
// draws the same resource name.
TEST(PageMarksStore, RemovingAPictureMarkDropsThePicture)
{
    Fixture::Doc doc;
    const QByteArray image = "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8";
    doc.streams = {{image, QByteArray("\x00\x40\x80\xff", 4)}, {image, QByteArray("\xff\x80\x40\x00", 4)}};
    // Here only the mark draws /XQImg, so removal may drop the resource. The second page's own
    // content draws the same name and needs its entry kept.
    doc.pages.append(page(QByteArray(), "/XObject << /XQImg {{stream:0}} >>"));
    doc.pages.append(page("q 20 0 0 20 100 100 cm /XQImg Do Q", "/XObject << /XQImg {{stream:1}} >>"));
    const QByteArray marked = handBuilt(doc, {list({"own", "Watermark/Front"}), list({"own", "Watermark/Behind"})},
                                        QByteArray(), "q 10 0 0 10 0 0 cm /XQImg Do Q\n");
    QTemporaryDir dir;
    const QString before = checked(dir, QStringLiteral("before.pdf"), marked);
    const QString after = checked(dir, QStringLiteral("after.pdf"), PageMarks::remove(marked, QByteArray(), Watermark, nullptr));

    // Page numbers start at 1 here, as in pdfimages, while resourceKeys and layouts start at 0.
    const auto images = [](const QString& path, int page) { // 0: every page
        QStringList args{QStringLiteral("-list"), path};
        if (page > 0)
            args = QStringList{QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page)} + args;
        const Witness::Run r = Witness::run(QStringLiteral("pdfimages"), args);
        EXPECT_EQ(r.exitCode, 0);
        return r.output.trimmed().split(QLatin1Char('\n')).size() - 2; // two heading lines
    };
    EXPECT_EQ(images(before, 1), 1);
    EXPECT_EQ(images(after, 1), 0);
    EXPECT_EQ(images(after, 2), 1);
    EXPECT_TRUE(resourceKeys(after, 0, QStringLiteral("/XObject")).isEmpty());
    EXPECT_EQ(resourceKeys(after, 1, QStringLiteral("/XObject")), list({"/XQImg"}));
    EXPECT_EQ(images(after, 0), 1); // the whole file: page 2's picture only
    EXPECT_EQ(layouts(after).value(0).labels, QStringList{QStringLiteral("own")});
}


// The streams a mark adds are compressed as they are made, one zlib state serving stream after
// stream: every size reads back whole, and no operator stands in the file in the clear.
TEST(PageMarksStore, MarkContentIsStoredCompressedAndReadsBackWhole)
{
    // A fixed seed repeats the same data on each run, and random coordinates keep it from
    // compressing to almost nothing. A line is about 21 bytes, so 4000 lines come to over 80 KB.
    const auto lines = [](int count) {
        QRandomGenerator random(7);
        QByteArray data;
        for (int i = 0; i < count; ++i) {
            data += QByteArray::number(random.bounded(612)) + ' ' + QByteArray::number(random.bounded(792)) + " m "
                    + QByteArray::number(random.bounded(612)) + ' ' + QByteArray::number(random.bounded(792))
                    + " l S\n";
        }
        return data;
    };
    // The short stream at the end follows one of about a megabyte, so anything left over in the
    // shared zlib state would show in it.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"a few bytes", "q 0 0 1 rg 10 10 5 5 re f Q\n"},
        {"beyond zlib's 64 KB buffers", lines(4000)},
        {"about a megabyte", lines(60000)},
        {"a few bytes again", "q 1 0 0 rg 20 20 5 5 re f Q\n"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPDF made;
        made.emptyPDF();
        // First the stream alone is made and decoded in memory; the second half of the loop sends
        // the same data through filing, writing and reading a file.
        QPDFObjectHandle mark = PageMarks::newMarkStream(made, Bates, false, QString(), c.data.toStdString());
        EXPECT_EQ(mark.getDict().getKey("/Filter").unparse(), "/FlateDecode");
        const std::shared_ptr<Buffer> decoded = mark.getStreamData(qpdf_dl_generalized);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(decoded->getBuffer()), qsizetype(decoded->getSize())), c.data);

        const QByteArray pdf = fileMark(Fixture::build(Fixture::numberedPages(1)), 0, PageMarks::Options(), false, c.data);
        ASSERT_FALSE(pdf.isEmpty());
        const QString path = checked(dir, QStringLiteral("marked.pdf"), pdf);
        EXPECT_EQ(markContent(path, 0, QStringLiteral("Header")), c.data);
        EXPECT_EQ(layouts(path).value(0).labels, list({"q", "own", "Q", "Header"}));
        // The first line of the data would be found in the bytes if the stream were stored
        // uncompressed.
        EXPECT_FALSE(pdf.contains(c.data.left(c.data.indexOf('\n'))));
    }
}

} // namespace
