/*
 * Builds small PDFs from fixtures, passes them through QpdfTools and checks the result with
 * outside readers: qpdf, pdffonts, pdfinfo, mutool and pdftotext. Most tests go through the local
 * fixUp(), which writes in.pdf, runs the fix-up into out.pdf and returns the flags, the error and
 * the log line; readJson() then turns the output into objects that can be looked up by reference
 * or by text. The tests share the log file, so a marker is written before a run to tell its line
 * from older ones. The tests of wide numbers work on hand-written PDF bytes instead and call
 * wideNumbers() and keepWideNumbers() directly.
 */
#include "QpdfTools.h"

#include "FileSizeLimit.h"
#include "TestSupport.h"
#include "Witness.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

const QString kQpdfLog = QStringLiteral("qpdf.log");
// fixUp() writes this line before the call. If it is still the last line afterwards, the fix-up
// logged nothing; without it, the line of an earlier test would pass for the current one.
const QString kMarker = QStringLiteral("-- marker --");

// What `qpdf --json` says about a file: its objects by "obj:N G R", and its page labels.
struct QpdfJson {
    QJsonObject objects;
    QJsonArray pageLabels;

    // `ref` is the text of a reference as the JSON shows it, such as "5 0 R", and becomes the key
    // "obj:5 0 R". An unknown reference, or a stream (which qpdf lists under "stream" instead of
    // "value"), gives an empty object, not an error.
    QJsonObject value(const QString& ref) const
    {
        return objects.value(QStringLiteral("obj:") + ref).toObject().value(QStringLiteral("value")).toObject();
    }

    // Dictionaries that hold `key`, by the text of that key ("u:" prefix dropped).
    QHash<QString, QJsonObject> byText(const QString& key) const
    {
        // Looks at the file's indirect objects alone, not at dictionaries nested inside them. When
        // two objects hold the same text under `key`, the later insert replaces the earlier, so a
        // test with duplicate names has to reach them by reference.
        QHash<QString, QJsonObject> out;
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject v = it.value().toObject().value(QStringLiteral("value")).toObject();
            if (v.contains(key))
                out.insert(v.value(key).toString().mid(2), v);
        }
        return out;
    }

    // Annotations without /NM are left out, so a test that looks up its result this way has to
    // name its annotations.
    QHash<QString, QJsonObject> annotsByName() const { return byText(QStringLiteral("/NM")); }
};

QpdfJson readJson(const QString& path)
{
    // No password is passed, so this suits unencrypted output.
    const Witness::Run r = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--json"), path});
    const QJsonObject top = QJsonDocument::fromJson(r.output.toUtf8()).object();
    // The "qpdf" entry is an array whose second element maps the object keys to the objects. If
    // the output does not parse, both members come out empty and lookups find nothing.
    return {top.value(QStringLiteral("qpdf")).toArray().at(1).toObject(),
            top.value(QStringLiteral("pagelabels")).toArray()};
}

// `ok` and `changed` are separate answers: ok without changed means that there was nothing to do
// and that no output file exists, so `out` may be read only when both are true.
struct FixUpRun {
    bool ok = false;
    bool changed = false;
    QString error;
    QString in;
    QString out;
    QString log; // the fix-up's log line, or empty when it wrote none
};

// Writes `doc`, runs the fix-up on it and checks the output with qpdf when there is one.
FixUpRun fixUp(const QTemporaryDir& dir, const Fixture::Doc& doc, const QList<LabelRange>* labels = nullptr,
          const QList<QString>& fonts = {}, const QByteArray& password = QByteArray())
{
    FixUpRun run;
    run.in = writeFixture(dir, QStringLiteral("in.pdf"), doc);
    run.out = dir.filePath(QStringLiteral("out.pdf"));
    // Tests with several cases use one directory, and the file of the case before would otherwise
    // look like the output of this one.
    QFile::remove(run.out);
    EXPECT_FALSE(run.in.isEmpty());
    Log::write(kQpdfLog, kMarker);
    // Starts as true so that a false result can only come from the fix-up itself. The tests that
    // call QpdfTools::fixUp directly do the same.
    run.changed = true;
    // `labels` has three meanings: null leaves the document's page labels alone, an empty list
    // removes them, and a filled list replaces them.
    run.ok = QpdfTools::fixUp(run.in, run.out, password, labels, &run.changed, &run.error, fonts);
    const QString last = lastLogLine(kQpdfLog);
    run.log = last == kMarker ? QString() : last;
    if (run.ok && run.changed) {
        // An unchanged document has no output to check. The password is passed even when it is
        // empty, so encrypted and plain output take the same path.
        const Witness::Run check = Witness::run(
            QStringLiteral("qpdf"), {QStringLiteral("--check"), QStringLiteral("--password=") + QString::fromUtf8(password), run.out});
        // A warning counts as a failure too: qpdf can repair a damaged file while reading it, and
        // the fix-up's output must not need that.
        EXPECT_TRUE(check.exitCode == 0 && !check.output.contains(QLatin1String("WARNING"))) << check.output.toStdString();
    }
    return run;
}

// The annotations are dictionaries in PDF syntax. One page is enough for tests that look at the
// annotations alone.
Fixture::Doc pageWithAnnots(const QList<QByteArray>& annots)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = annots;
    return doc;
}

TEST(FixUp, NothingToDoWritesNothing)
{
    QTemporaryDir dir;
    // Each document comes close to something the fix-up acts on: a known /Subj under a foreign
    // /NM, the program's /NM prefix with the subject Note, and a formatted field whose value,
    // 1234.5, is already raw.
    const struct {
        const char* name;
        Fixture::Doc doc;
    } cases[] = {
        {"plain pages", Fixture::numberedPages(2)},
        {"ordinary annotations", pageWithAnnots({"<< /Subtype /Ink /NM (other) /Subj (Line) /InkList [[0 0 9 9]] /Rect [0 0 9 9] >>",
                                                 "<< /Subtype /Text /NM (quillmar-1) /Subj (Note) /Rect [0 0 9 9] >>"})},
        {"raw field value already", pageWithAnnots({"<< /Subtype /Widget /FT /Tx /T (n) /Rect [0 0 50 20] /V (1234.5) "
                                                    "/AA << /K << /S /JavaScript /JS (AFNumber_Keystroke\\(2, 0, 0, 0, \"\", true\\);) >> >> >>"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A font name that the document does not use must not count as a change either.
        const FixUpRun run = fixUp(dir, c.doc, nullptr, {QStringLiteral("NoSuchFont")});
        EXPECT_TRUE(run.ok) << run.error.toStdString();
        EXPECT_FALSE(run.changed);
        // The caller has to go on with its input here, since an unchanged document leaves no copy
        // behind.
        EXPECT_FALSE(QFileInfo::exists(run.out));
        EXPECT_EQ(run.log, QString());
    }
}

TEST(FixUp, MarksGetTheirRealType)
{
    // A line keeps its first and last points: 10 20 30 40 50 60 becomes /L [10 20 50 60]. Entries
    // that are not numbers are skipped and the rest rounded, so 1.23456 (x) 2 /n 3 4.5 gives 1.235
    // 2 3 4.5. A polygon loses a last point equal to its first: four points become three, but
    // three become two, too few, and the mark stays /Ink with its list untouched.
    const struct {
        const char* name;
        QByteArray annot;      // given /NM (m)
        const char* expected;  // JSON of keys the result must hold
        QList<const char*> absent;
        // The number of marks converted, as the log reports it. It is 0 when a mark only loses its
        // /QuillmarType key.
        int marks;
    } cases[] = {
        {"line", "/Subtype /Ink /QuillmarType (Line) /Subj (Line) /InkList [[10 20 30 40 50 60]]",
         R"({"/Subtype":"/Line","/L":[10,20,50,60]})", {"/InkList", "/LE", "/QuillmarType"}, 1},
        {"arrow", "/Subtype /Ink /QuillmarType (Line) /Subj (Arrow) /InkList [[10 20 30 40 50 60]]",
         R"({"/Subtype":"/Line","/L":[10,20,50,60],"/LE":["/None","/OpenArrow"]})", {"/InkList"}, 1},
        {"line of one point", "/Subtype /Ink /QuillmarType (Line) /InkList [[10 20]]",
         R"({"/Subtype":"/Ink","/InkList":[[10,20]]})", {"/L", "/QuillmarType"}, 0},
        {"numbers only, three decimals", "/Subtype /Ink /QuillmarType (Line) /InkList [[1.23456 (x) 2 /n 3 4.5]]",
         R"({"/Subtype":"/Line","/L":[1.235,2,3,4.5]})", {"/InkList"}, 1},
        {"polygon drops its closing point", "/Subtype /Ink /QuillmarType (Polygon) /Subj (Polygon) /InkList [[0 0 10 0 10 10 0 0]]",
         R"({"/Subtype":"/Polygon","/Vertices":[0,0,10,0,10,10]})", {"/InkList", "/BE"}, 1},
        {"polygon of two points after closing", "/Subtype /Ink /QuillmarType (Polygon) /InkList [[0 0 10 0 0 0]]",
         R"({"/Subtype":"/Ink","/InkList":[[0,0,10,0,0,0]]})", {"/Vertices", "/QuillmarType"}, 0},
        {"cloud", "/Subtype /Ink /QuillmarType (Polygon) /Subj (Cloud) /InkList [[0 0 10 0 10 10]]",
         R"({"/Subtype":"/Polygon","/Vertices":[0,0,10,0,10,10],"/BE":{"/S":"/C","/I":1}})", {"/InkList"}, 1},
        {"polyline keeps a repeated first point", "/Subtype /Ink /QuillmarType (PolyLine) /Subj (Cloud) /InkList [[0 0 10 0 0 0]]",
         R"({"/Subtype":"/PolyLine","/Vertices":[0,0,10,0,0,0]})", {"/InkList", "/BE"}, 1},
        {"caret", "/Subtype /Text /Name /Comment /QuillmarType (Caret) /Subj (Inserted Text)",
         R"({"/Subtype":"/Caret","/Sy":"/None"})", {"/Name", "/QuillmarType"}, 1},
        {"unknown type only loses the key", "/Subtype /Ink /QuillmarType (Squiggle) /InkList [[0 0 1 1]]",
         R"({"/Subtype":"/Ink"})", {"/QuillmarType"}, 0},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FixUpRun run = fixUp(dir, pageWithAnnots({"<< /NM (m) /Rect [0 0 60 60] " + c.annot + " >>"}));
        ASSERT_TRUE(run.ok) << run.error.toStdString();
        // True even for the cases with 0 marks, because removing /QuillmarType already changes the
        // file.
        EXPECT_TRUE(run.changed);
        EXPECT_EQ(run.log, QStringLiteral("fix-up: %1 marks given their real type, 0 links made").arg(c.marks));
        const QJsonObject annot = readJson(run.out).annotsByName().value(QStringLiteral("m"));
        const QJsonObject expected = QJsonDocument::fromJson(c.expected).object();
        // Only the listed keys are compared, so the annotation may hold others. An annotation that
        // is missing from the output fails here too, as its lookup gives an empty object.
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(annot.value(it.key()), it.value()) << it.key().toStdString();
        // Keys of the old type must go: a /Line that kept its /InkList, or a /Caret that kept the
        // icon /Name of a text note, would describe two kinds of annotation at once.
        for (const char* key : c.absent)
            EXPECT_FALSE(annot.contains(QLatin1String(key))) << key;
    }
}

TEST(FixUp, MarksNamedByTheProgramAreRecognisedWithoutTheirKey)
{
    // None of these marks has a /QuillmarType. Two things must hold together: /NM starts with
    // "quillmar-", where nothing needs to follow the hyphen, and /Subj is one of the known
    // subjects. The last two cases each break one of these conditions and stay /Ink.
    const struct {
        const char* name;
        QByteArray annot;
        const char* subtype;
    } cases[] = {
        {"arrow", "/NM (quillmar-1f) /Subtype /Ink /Subj (Arrow) /InkList [[0 0 5 5]]", "/Line"},
        {"polygon", "/NM (quillmar-2) /Subtype /Ink /Subj (Polygon) /InkList [[0 0 5 0 5 5]]", "/Polygon"},
        {"cloud", "/NM (quillmar-) /Subtype /Ink /Subj (Cloud) /InkList [[0 0 5 0 5 5]]", "/Polygon"},
        {"insert mark", "/NM (quillmar-3) /Subtype /Text /Subj (Inserted Text)", "/Caret"},
        {"another name", "/NM (arrow-1) /Subtype /Ink /Subj (Arrow) /InkList [[0 0 5 5]]", "/Ink"},
        {"another subject", "/NM (quillmar-4) /Subtype /Ink /Subj (Freehand) /InkList [[0 0 5 5]]", "/Ink"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FixUpRun run = fixUp(dir, pageWithAnnots({"<< /Rect [0 0 60 60] " + c.annot + " >>"}));
        ASSERT_TRUE(run.ok);
        // An expected /Ink means that the mark is not recognised. Without a private key to remove
        // there is then nothing to write, so `changed` must be false and no output is read.
        const bool converted = QByteArray(c.subtype) != "/Ink";
        EXPECT_EQ(run.changed, converted);
        if (converted) {
            EXPECT_EQ(run.log, QStringLiteral("fix-up: 1 marks given their real type, 0 links made"));
            const QHash<QString, QJsonObject> annots = readJson(run.out).annotsByName();
            // The mark is converted in place: a second annotation beside the old one would show up
            // here if it had a name of its own.
            ASSERT_EQ(annots.size(), 1);
            EXPECT_EQ(annots.begin()->value(QStringLiteral("/Subtype")).toString(), QLatin1String(c.subtype));
        }
    }
    // The arrow got its arrow head.
    const FixUpRun run = fixUp(dir, pageWithAnnots({"<< /Rect [0 0 60 60] " + QByteArray(cases[0].annot) + " >>"}));
    // /LE lists the ending of the start point first and that of the end point second, so the head
    // sits where the stroke ended.
    EXPECT_EQ(readJson(run.out).annotsByName().value(QStringLiteral("quillmar-1f")).value(QStringLiteral("/LE")),
              QJsonArray({QStringLiteral("/None"), QStringLiteral("/OpenArrow")}));
}

TEST(FixUp, ReplyKeysBecomeLinks)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    // Both parents have the name (a) and differ in /Contents, which is how the test tells them
    // apart.
    doc.pages[0].annots = {"<< /Subtype /Text /Rect [0 0 9 9] /NM (a) /Contents (first) >>",
                           "<< /Subtype /Text /Rect [0 0 9 9] /NM (a) /Contents (same name, later) >>"};
    // The replies stand on another page than their parents, so names have to be looked up across
    // the whole document. In the last two, the name \374ber in PDFDocEncoding and the UTF-16 bytes
    // FEFF 00FC 0062 0065 0072 are the same text, über, and must match although their bytes
    // differ.
    doc.pages[1].annots = {
        "<< /Subtype /Text /Rect [0 0 9 9] /NM (group) /QuillmarIRT (a) /QuillmarRT (Group) >>",
        "<< /Subtype /Text /Rect [0 0 9 9] /NM (reply) /QuillmarIRT (a) /QuillmarRT (R) >>",
        "<< /Subtype /Text /Rect [0 0 9 9] /NM (plain) /QuillmarIRT (a) >>",
        "<< /Subtype /Text /Rect [0 0 9 9] /NM (self) /QuillmarIRT (self) /QuillmarRT (Group) >>",
        "<< /Subtype /Text /Rect [0 0 9 9] /NM (lost) /QuillmarIRT (nobody) >>",
        "<< /Subtype /Text /Rect [0 0 9 9] /NM (\\374ber) /Contents (PDFDoc name) >>",
        "<< /Subtype /Text /Rect [0 0 9 9] /NM (utf) /QuillmarIRT <FEFF00FC006200650072> >>",
    };
    QTemporaryDir dir;
    const FixUpRun run = fixUp(dir, doc);
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    EXPECT_TRUE(run.changed);
    // The four are group, reply, plain and utf. An annotation that names itself and one that names
    // nobody get no link and are not counted.
    EXPECT_EQ(run.log, QStringLiteral("fix-up: 0 marks given their real type, 4 links made"));

    const QpdfJson json = readJson(run.out);
    const QHash<QString, QJsonObject> annots = json.annotsByName();
    // Follows /IRT to the parent and returns its /Contents. The name would not do, since both
    // candidates are called (a). Without a link the result is a null string, which compares equal
    // to the empty `target` of the table.
    const auto target = [&](const char* name) {
        const QJsonValue irt = annots.value(QLatin1String(name)).value(QStringLiteral("/IRT"));
        return irt.isString() ? json.value(irt.toString()).value(QStringLiteral("/Contents")).toString() : QString();
    };
    // /RT is expected for Group alone. R is what a reader assumes when the key is missing, so
    // "reply" and "plain" end up alike.
    const struct {
        const char* name;
        const char* target; // /Contents of the linked annotation, empty: no link
        const char* rt;     // /RT, empty: none
    } cases[] = {
        // Of two annotations with one name the later, the newest, is the parent.
        {"group", "u:same name, later", "/Group"}, {"reply", "u:same name, later", ""},
        {"plain", "u:same name, later", ""},
        {"self", "", ""},               {"lost", "", ""},         {"utf", "u:PDFDoc name", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject annot = annots.value(QLatin1String(c.name));
        EXPECT_EQ(target(c.name), QLatin1String(c.target));
        EXPECT_EQ(annot.value(QStringLiteral("/RT")).toString(), QLatin1String(c.rt));
        const bool linked = *c.target;
        // A linked annotation loses the private key, while one that could not be linked keeps it,
        // and with it the name of the parent it asked for.
        EXPECT_EQ(annot.contains(QStringLiteral("/QuillmarIRT")), !linked);
        // For an unlinked annotation both sides are the same expression, so this line tests the
        // linked ones: they must have lost /QuillmarRT as well.
        EXPECT_EQ(annot.contains(QStringLiteral("/QuillmarRT")), !linked && annot.contains(QStringLiteral("/QuillmarRT")));
    }
    // Of the unlinked annotations "self" is the one that came with /QuillmarRT, and it must still
    // have it.
    EXPECT_TRUE(annots.value(QStringLiteral("self")).contains(QStringLiteral("/QuillmarRT")));
}

TEST(FixUp, WritesPageLabels)
{
    // A range is written as first page counted from 0, style letter (0 for none), prefix and first
    // number. A range {2, 'r', "A-", 1} alone leaves pages 0 and 1 without a label, so {0, 'D',
    // "", 1} is put before it. Given page 1 as 'a', page 0 as 'r' and page 1 again as 'R' from 2,
    // the file holds page 0 'r' and page 1 'R' from 2.
    const struct {
        const char* name;
        QList<LabelRange> labels;
        QList<LabelRange> read;       // what the written file holds (empty: no /PageLabels)
        // In qpdf's JSON "u:" marks text and "b:" raw bytes in hex: c4 is Ä and 2d is the hyphen.
        const char* qpdfLabels;       // qpdf's own reading (it fills in /St 1; "Ä-" is PDFDoc bytes)
        // Needed because qpdf's own reading shows /St 1 whether or not the file holds it; the raw
        // tree shows that the default was left out.
        const char* nums = nullptr;   // the tree's /Nums as written, when checked
    } cases[] = {
        {"no ranges remove the labels", {}, {}, "[]"},
        {"ranges beyond the last page remove them", {{7, 'r', "", 1}}, {}, "[]"},
        {"a range after page 0 gets a decimal range before it", {{2, 'r', "A-", 1}},
         {{0, 'D', "", 1}, {2, 'r', "A-", 1}},
         R"([{"index":0,"label":{"/S":"/D","/St":1}},{"index":2,"label":{"/P":"u:A-","/S":"/r","/St":1}}])",
         R"([0,{"/S":"/D"},2,{"/P":"u:A-","/S":"/r"}])"},
        {"every field", {{0, 0, "Cover", 1}, {1, 'A', QString::fromUtf8("\u00c4-"), 5}, {2, 'D', "", 3}},
         {{0, 0, "Cover", 1}, {1, 'A', QString::fromUtf8("\u00c4-"), 5}, {2, 'D', "", 3}},
         R"([{"index":0,"label":{"/P":"u:Cover","/St":1}},{"index":1,"label":{"/P":"b:c42d","/S":"/A","/St":5}},)"
         R"({"index":2,"label":{"/S":"/D","/St":3}}])"},
        {"unsorted, duplicates: the later one wins", {{1, 'a', "", 1}, {0, 'r', "", 1}, {1, 'R', "", 2}},
         {{0, 'r', "", 1}, {1, 'R', "", 2}}, R"([{"index":0,"label":{"/S":"/r","/St":1}},{"index":1,"label":{"/S":"/R","/St":2}}])"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With three pages, index 2 is the last valid start, and the range at page 7 is beyond the
        // end.
        Fixture::Doc doc = Fixture::numberedPages(3);
        // Old labels are present in each case, so a result without any shows that they were
        // removed, not that there never were some.
        doc.pageLabels = "<< /Nums [0 << /S /a /P (old) >>] >>";
        // The pointer is set even when the list is empty, which asks for removal. Passing null
        // here would leave the old labels in place.
        const FixUpRun run = fixUp(dir, doc, &c.labels);
        ASSERT_TRUE(run.ok) << run.error.toStdString();
        EXPECT_TRUE(run.changed);
        // The log says "written" for a removal too.
        EXPECT_EQ(run.log, QStringLiteral("fix-up: 0 marks given their real type, 0 links made, page labels written"));
        QList<LabelRange> read;
        // The labels are read back twice, by the program's own reader and by qpdf, so a mistake
        // that writer and reader have in common still shows.
        ASSERT_TRUE(QpdfTools::readLabels(run.out, QByteArray(), &read, nullptr));
        EXPECT_EQ(read, c.read);
        const QpdfJson json = readJson(run.out);
        // Both sides are parsed and printed again in one form, so neither blanks nor the order of
        // keys in the table matter.
        EXPECT_EQ(QJsonDocument(json.pageLabels).toJson(QJsonDocument::Compact).toStdString(),
                  QJsonDocument(QJsonDocument::fromJson(c.qpdfLabels).array()).toJson(QJsonDocument::Compact).toStdString());
        if (c.nums) {
            // The tree as written: /S, /P and /St only where they say something.
            const QString root = json.objects.value(QStringLiteral("trailer")).toObject().value(QStringLiteral("value"))
                                     .toObject().value(QStringLiteral("/Root")).toString();
            // This expects /PageLabels to be a reference to an object of its own. A dictionary
            // written directly into the catalog would give an empty string here, and the
            // comparison would fail.
            const QString tree = json.value(root).value(QStringLiteral("/PageLabels")).toString();
            EXPECT_EQ(QJsonDocument(json.value(tree).value(QStringLiteral("/Nums")).toArray()).toJson(QJsonDocument::Compact),
                      QByteArray(c.nums));
        }
    }

    // Without a list the document's labels stay as they are.
    Fixture::Doc doc = pageWithAnnots({"<< /Subtype /Text /Rect [0 0 9 9] /QuillmarType (Caret) >>"});
    // The /QuillmarType mark on this page makes the fix-up write a file at all; with nothing to do
    // there would be no output to read the labels from.
    doc.pageLabels = "<< /Nums [0 << /S /a /P (old) >>] >>";
    const FixUpRun run = fixUp(dir, doc);
    ASSERT_TRUE(run.changed);
    QList<LabelRange> read;
    ASSERT_TRUE(QpdfTools::readLabels(run.out, QByteArray(), &read, nullptr));
    EXPECT_EQ(read, (QList<LabelRange>{{0, 'a', "old", 1}}));
    EXPECT_EQ(run.log, QStringLiteral("fix-up: 1 marks given their real type, 0 links made"));
}

TEST(FixUp, StoresRawValuesOfFormattedFields)
{
    // Makes a text field with a keystroke script. The script goes into a PDF literal string, so
    // its parentheses are escaped here; `value` goes in as it is, so a value with parentheses has
    // to be escaped by the caller.
    const auto field = [](const char* name, const char* keystroke, const char* value) {
        QByteArray js = QByteArray(keystroke).replace("(", "\\(").replace(")", "\\)");
        return "<< /Subtype /Widget /FT /Tx /T (" + QByteArray(name) + ") /Rect [0 0 50 20] /V (" + value
               + ") /AA << /K << /S /JavaScript /JS (" + js + ") >> >> >>";
    };
    Fixture::Doc doc = Fixture::numberedPages(1);
    // The order matters: doc.fields below refers to entries 8 and 9 (the two unnamed widgets) and
    // 18 and 19 ("one" and "two") by position. A field inserted before them shifts these numbers,
    // so new ones belong at the end.
    doc.pages[0].annots = {
        field("number", "AFNumber_Keystroke(2, 0, 0, 0, \"$\", true);", "$1,234.50"),
        field("comma", "AFNumber_Keystroke(2, 2, 0, 0, \"\", true);", "1.234,5"),
        field("percent", "AFPercent_Keystroke(0, 0);", "50%"),
        field("zip", "AFSpecial_Keystroke(0);", "123-45"),
        field("refused", "AFSpecial_Keystroke(0);", "12a45"),
        field("date", "AFDate_KeystrokeEx(\"yyyy\");", "2,024"),
        field("mask", "AFSpecial_KeystrokeEx(\"999\");", "1-2-3"),
        "<< /Subtype /Widget /FT /Tx /T (stream) /Rect [0 0 50 20] /V (1,5) /AA << /K << /S /JavaScript /JS {{stream:0}} >> >> >>",
        "<< /Subtype /Widget /Rect [0 0 50 20] /Parent {{field:0}} >>",
        "<< /Subtype /Widget /Rect [60 0 110 20] /Parent {{field:0}} >>",
        // Calculated fields: a format and no keystroke script. The total adds a field the form lacks:
        // its result, 0, is not the $28.75 it shows, which is read back instead.
        "<< /Subtype /Widget /FT /Tx /T (total) /Rect [0 0 50 20] /V ($28.75) /AA << /F << /S /JavaScript "
        "/JS (AFNumber_Format\\(2, 0, 0, 0, \"$\", true\\);) >> /C << /S /JavaScript "
        "/JS (AFSimple_Calculate\\(\"SUM\", new Array\\(\"a\"\\)\\);) >> >> >>",
        "<< /Subtype /Widget /FT /Tx /T (euros) /Rect [0 0 50 20] /V (\\(1.234,50 EUR\\)) /AA << /F << /S /JavaScript "
        "/JS (AFNumber_Format\\(2, 2, 2, 0, \" EUR\", false\\);) >> >> >>",
        "<< /Subtype /Widget /FT /Tx /T (share) /Rect [0 0 50 20] /V (12.5%) /AA << /F << /S /JavaScript "
        "/JS (AFPercent_Format\\(1, 0\\);) >> >> >>",
        // An average shown to three decimals stores the whole result, worked out from its operands.
        "<< /Subtype /Widget /FT /Tx /T (p) /Rect [0 0 50 20] /V (5) >>",
        "<< /Subtype /Widget /FT /Tx /T (q) /Rect [0 0 50 20] /V (5) >>",
        "<< /Subtype /Widget /FT /Tx /T (r) /Rect [0 0 50 20] /V (6.25) >>",
        "<< /Subtype /Widget /FT /Tx /T (average) /Rect [0 0 50 20] /V (5.417) /AA << /F << /S /JavaScript "
        "/JS (AFNumber_Format\\(3, 0, 0, 0, \"\", true\\);) >> /C << /S /JavaScript "
        "/JS (AFSimple_Calculate\\(\"AVG\", new Array\\(\"p\", \"q\", \"r\"\\)\\);) >> >> >>",
        // So does one that also checks keystrokes, should someone type into it.
        "<< /Subtype /Widget /FT /Tx /T (keyed) /Rect [0 0 50 20] /V (5.42) /AA << /K << /S /JavaScript "
        "/JS (AFNumber_Keystroke\\(2, 0, 0, 0, \"\", true\\);) >> /F << /S /JavaScript "
        "/JS (AFNumber_Format\\(2, 0, 0, 0, \"\", true\\);) >> /C << /S /JavaScript "
        "/JS (AFSimple_Calculate\\(\"AVG\", new Array\\(\"p\", \"q\", \"r\"\\)\\);) >> >> >>",
        // A sum over a field's kids.
        "<< /Subtype /Widget /FT /Tx /T (one) /Parent {{field:1}} /Rect [0 0 50 20] /V (1.2345) >>",
        "<< /Subtype /Widget /FT /Tx /T (two) /Parent {{field:1}} /Rect [0 0 50 20] /V (2) >>",
        "<< /Subtype /Widget /FT /Tx /T (grouped) /Rect [0 0 50 20] /V (3.23) /AA << /F << /S /JavaScript "
        "/JS (AFNumber_Format\\(2, 0, 0, 0, \"\", true\\);) >> /C << /S /JavaScript "
        "/JS (AFSimple_Calculate\\(\"SUM\", new Array\\(\"group\"\\)\\);) >> >> >>",
    };
    // The script of the field "stream", held in a stream instead of a string. Its value 1,5 is
    // expected to stay as it is.
    doc.streams = {{QByteArray(), "AFNumber_Keystroke(2, 0, 0, 0, \"\", true);"}};
    // "parent" holds the value and the script while its two widgets have no name of their own, so
    // the fix-up has to treat the parent as the field. "group" has no value and serves as the
    // operand of the sum in "grouped".
    doc.fields = {"<< /FT /Tx /T (parent) /V (2,500) /Kids [{{annot:0:8}} {{annot:0:9}}] "
                  "/AA << /K << /S /JavaScript /JS (AFNumber_Keystroke\\(0, 0\\);) >> >> >>",
                  "<< /T (group) /Kids [{{annot:0:18}} {{annot:0:19}}] >>"};
    QTemporaryDir dir;
    const FixUpRun run = fixUp(dir, doc);
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    ASSERT_TRUE(run.changed);
    // Raw values have no count in the log line, so it reads the same as for a run that changed
    // only these.
    EXPECT_EQ(run.log, QStringLiteral("fix-up: 0 marks given their real type, 0 links made"));

    QHash<QString, QString> values;
    // Searching by /T leaves out the two unnamed widgets of "parent". "group" has /T but no /V and
    // so gives an empty string.
    const QHash<QString, QJsonObject> fields = readJson(run.out).byText(QStringLiteral("/T"));
    for (auto it = fields.begin(); it != fields.end(); ++it)
        values.insert(it.key(), it.value().value(QStringLiteral("/V")).toString().mid(2));
    // With separator style 2 the point groups and the comma is the decimal sign, so 1.234,5 is
    // 1234.5. A percentage is divided by 100: 12.5% is 0.125. Parentheses mean a negative number,
    // hence -1234.5 for "euros". The average is (5 + 5 + 6.25) / 3, kept to 15 significant digits,
    // and "grouped" is 1.2345 + 2 = 3.2345 although it shows 3.23. Values that a script refuses,
    // dates and masks stay as typed.
    const QHash<QString, QString> expected{
        {QStringLiteral("number"), QStringLiteral("1234.5")}, {QStringLiteral("comma"), QStringLiteral("1234.5")},
        {QStringLiteral("percent"), QStringLiteral("0.5")},   {QStringLiteral("zip"), QStringLiteral("12345")},
        {QStringLiteral("refused"), QStringLiteral("12a45")}, {QStringLiteral("date"), QStringLiteral("2,024")},
        {QStringLiteral("mask"), QStringLiteral("1-2-3")},    {QStringLiteral("stream"), QStringLiteral("1,5")},
        {QStringLiteral("parent"), QStringLiteral("2500")},   {QStringLiteral("total"), QStringLiteral("28.75")},
        {QStringLiteral("euros"), QStringLiteral("-1234.5")},  {QStringLiteral("share"), QStringLiteral("0.125")},
        {QStringLiteral("p"), QStringLiteral("5")},            {QStringLiteral("q"), QStringLiteral("5")},
        {QStringLiteral("r"), QStringLiteral("6.25")},         {QStringLiteral("average"), QStringLiteral("5.41666666666667")},
        {QStringLiteral("keyed"), QStringLiteral("5.41666666666667")},
        {QStringLiteral("group"), QString()},                   {QStringLiteral("one"), QStringLiteral("1.2345")},
        {QStringLiteral("two"), QStringLiteral("2")},           {QStringLiteral("grouped"), QStringLiteral("3.2345")},
    };
    // The whole map is compared, so a named field that is lost or added fails the test as well as
    // a wrong value.
    EXPECT_EQ(values, expected);
}

TEST(FixUp, SubsetsTheNamedFonts)
{
    const QByteArray program = readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (program.isEmpty())
        GTEST_SKIP() << "needs fonts-dejavu-core";
    // Glyph ids of DejaVu Sans for "Quillmar": Q u i l m a r.
    Fixture::Doc doc = Fixture::numberedPages(1);
    // /Length1 is the size of the font program before compression, which a TrueType font stream
    // has to state.
    doc.streams = {{"/Length1 " + QByteArray::number(program.size()), program}};
    // The chain runs from the Type0 font to its CIDFont, to the descriptor, to the font file.
    // Identity-H together with an identity CIDToGIDMap makes the two-byte codes in the page
    // content the glyph ids themselves, so subsetting must keep these ids valid or the page would
    // draw other glyphs.
    doc.objects = {
        "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [{{object:1}}] >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor {{object:2}} /CIDToGIDMap /Identity /DW 600 >>",
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
        "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 {{stream:0}} >>",
    };
    doc.pages[0].resources = "/Font << /F2 {{object:0}} >>";
    // Seven codes of four hex digits, one for each letter.
    doc.pages[0].content = "BT /F2 36 Tf 72 600 Td <00340058004C004F005000440055> Tj ET\n";
    // The input is built compressed, so the size comparison below measures the glyphs dropped and
    // not compression alone.
    doc.compress = true;
    QTemporaryDir dir;
    const FixUpRun run = fixUp(dir, doc, nullptr, {QStringLiteral("DejaVuSans")});
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    ASSERT_TRUE(run.changed);
    EXPECT_EQ(run.log, QStringLiteral("fix-up: 0 marks given their real type, 0 links made"));
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {run.out}).output;
    // A subset is recognised by six capital letters and a plus sign before the font name. The two
    // "yes" columns of pdffonts are embedded and subset.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\n[A-Z]{6}\\+DejaVuSans\\s+CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s"))
                    .match(fonts).hasMatch())
        << fonts.toStdString();
    // Seven letters out of a large font leave little of it; a font that was only renamed or
    // compressed again would not get below a fifth.
    EXPECT_LT(QFileInfo(run.out).size(), QFileInfo(run.in).size() / 5);
    const QImage before = render(run.in, 1, 100);
    // Two failed renderings would be equal null images, so the first one must exist before the
    // comparison means anything.
    ASSERT_FALSE(before.isNull());
    // The page must look exactly the same, pixel for pixel, with the reduced font.
    EXPECT_EQ(before, render(run.out, 1, 100));
}

TEST(FixUp, KeepsTheEncryptionOfItsInput)
{
    Fixture::Doc doc = pageWithAnnots({"<< /Subtype /Text /Rect [0 0 9 9] /QuillmarType (Caret) >>"});
    doc.userPassword = QStringLiteral("pw");
    QTemporaryDir dir;
    // The one password opens the input in the fix-up and the output in the helper's qpdf check, so
    // output encrypted with another password already fails there.
    const FixUpRun run = fixUp(dir, doc, nullptr, {}, QByteArrayLiteral("pw"));
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    ASSERT_TRUE(run.changed);
    EXPECT_TRUE(Witness::pdfInfo(run.out, QStringLiteral("Pages")).isNull()) << "opens only with the password";
    // pdfinfo adds details after "yes", so only the start of the value is compared.
    EXPECT_TRUE(Witness::pdfInfo(run.out, QStringLiteral("Encrypted"), QStringLiteral("pw")).startsWith(QLatin1String("yes")));
}

TEST(FixUp, FailuresReportTheFileAndWriteNothingUsable)
{
    QTemporaryDir dir;
    Fixture::Doc locked = pageWithAnnots({"<< /Subtype /Text /Rect [0 0 9 9] /QuillmarType (Caret) >>"});
    locked.userPassword = QStringLiteral("pw");
    // An empty `out` means the usual out.pdf in the test's directory. The third document needs no
    // password and has a mark to convert, so what can fail there is writing into a folder that
    // does not exist.
    const struct {
        const char* name;
        Fixture::Doc doc;
        QByteArray password;
        QString out;
    } cases[] = {
        {"wrong password", locked, QByteArrayLiteral("nope"), QString()},
        {"no password", locked, QByteArray(), QString()},
        {"output folder missing", pageWithAnnots({"<< /Subtype /Text /Rect [0 0 9 9] /QuillmarType (Caret) >>"}), QByteArray(),
         dir.filePath(QStringLiteral("missing/out.pdf"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = writeFixture(dir, QStringLiteral("in.pdf"), c.doc);
        const QString out = c.out.isEmpty() ? dir.filePath(QStringLiteral("out.pdf")) : c.out;
        bool changed = true;
        QString error;
        EXPECT_FALSE(QpdfTools::fixUp(in, out, c.password, nullptr, &changed, &error, {}));
        EXPECT_FALSE(changed);
        EXPECT_TRUE(error.startsWith(QStringLiteral("fix-up of %1: ").arg(in))) << error.toStdString();
        // "fix-up of " has 10 characters and ": " has 2, so a message longer than the path plus 12
        // says something after its prefix. Changing the wording of the prefix changes this number.
        EXPECT_GT(error.size(), in.size() + 12);
        // The caller and the log get the same text.
        EXPECT_EQ(lastLogLine(kQpdfLog), error);
    }
    bool changed = true;
    const QString gone = dir.filePath(QStringLiteral("gone.pdf"));
    // The input does not exist and the error pointer is null: the call must accept that and still
    // report the failure in the log.
    EXPECT_FALSE(QpdfTools::fixUp(gone, dir.filePath(QStringLiteral("x.pdf")), QByteArray(), nullptr, &changed, nullptr, {}));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(lastLogLine(kQpdfLog).startsWith(QStringLiteral("fix-up of %1: ").arg(gone)));
}

// A disk that takes only part of the output, down to its last block, fails the fix-up: the save
// then goes on without it rather than with a cut file that a reader would have to repair.
TEST(FixUp, ADiskThatRefusesAnyPartFailsTheFixUp)
{
    QTemporaryDir dir;
    Fixture::Doc doc = Fixture::numberedPages(20);
    doc.pages[0].annots = {"<< /Subtype /Text /Rect [0 0 9 9] /QuillmarType (Caret) >>"};
    // A run without a limit gives the input file and the full size of the output, from which the
    // limits are taken.
    const FixUpRun whole = fixUp(dir, doc);
    ASSERT_TRUE(whole.ok && whole.changed) << whole.error.toStdString();
    const qint64 size = QFileInfo(whole.out).size();
    ASSERT_GT(size, 4096);   // more than one block of the C library's buffer
    // The first limit refuses just the last byte, which may surface only when buffered data is
    // flushed at the end; the second refuses a write in the middle.
    for (const qint64 limit : {size - 1, size / 2}) {
        SCOPED_TRACE(limit);
        // Removes the complete output of the run before, so the limited run starts without a file.
        QFile::remove(whole.out);
        bool changed = true;
        QString error;
        bool ok = true;
        {
            // The limit is held by an object in a block of its own, so it covers the fix-up and is
            // gone before the expectations run.
            const Fixture::FileSizeLimit refuse{rlim_t(limit)};
            ok = QpdfTools::fixUp(whole.in, whole.out, QByteArray(), nullptr, &changed, &error, {});
        }
        EXPECT_FALSE(ok);
        EXPECT_FALSE(changed);
        EXPECT_TRUE(error.startsWith(QStringLiteral("fix-up of %1: ").arg(whole.in))) << error.toStdString();
        // The message must say that the write was refused, not just that something failed.
        EXPECT_TRUE(error.contains(QStringLiteral("refused"))) << error.toStdString();
    }
}

} // namespace

// Integers outside 32 bits are found wherever the file holds them as numbers, and only there:
// not the ten-digit offsets of a cross-reference table, digits inside names or strings, reals a
// float holds, or the edges of the range. One beyond 64 bits is named with the object it stands
// in. Reals with more significant digits than a float keeps are found with their digits.
TEST(WideNumbers, FoundWhereTheFileHoldsThemAsNumbers)
{
    // In Fixture::raw the objects are numbered by position, so the page is object 3. 2147483647
    // still fits 32 bits and is not reported, while 2147483648 is. In the reals case 841.89 and
    // 0.000001 have few significant digits and are left out; 595.303937007874 has more than a
    // float keeps.
    const struct {
        const char* what;
        QByteArray extra;             // entries of the page dictionary, object 3
        QStringList found;            // "object path digits" of each number found
    } cases[] = {
        {"none", "/A 2147483647 /B -2147483648 /C 0000000000002 /D 21474.5 /E (99999999999) "
                 "/F99999999999 1 /G <3939393939393939393939> /H (a \\( (99999999999999999999) b) "
                 "/I <39393939393939393939 39393939393939393939>", {}},
        {"at the edges", "/A 2147483648 /B -2147483649", {"3 /A 2147483648", "3 /B -2147483649"}},
        {"in arrays and dictionaries", "/A [1 [2 4294967296]] /B << /C -99999999999 >>",
         {"3 /A/1/1 4294967296", "3 /B//C -99999999999"}},
        {"as large as 64 bits go", "/A 9223372036854775807 /B +3000000000",
         {"3 /A 9223372036854775807", "3 /B 3000000000"}},
        {"beyond 64 bits", "/A 99999999999999999999", {"3  99999999999999999999"}},
        {"reals", "/A [0 0 595.303937007874 841.89] /B 2147483648.0 /C -.0001234567 /D 0.000001 /E (52.520008123)",
         {"3 /A/2 595.303937007874", "3 /B 2147483648.0", "3 /C -.0001234567"}},
    };
    // "object path digits" of each number found in `bytes`, sorted.
    const auto numbersIn = [](const QByteArray& bytes) {
        QString error;
        QStringList found;
        for (const QpdfTools::WideNumber& n : QpdfTools::wideNumbers({}, bytes, {}, &error)) {
            // Path parts are joined by "/" and dictionary keys keep their own slash: array
            // positions 1 and 1 under /A give "/A/1/1", but key /C under /B gives "/B//C". A
            // number beyond 64 bits has no path, which leaves two blanks in a row after the object
            // number.
            found << QStringLiteral("%1 %2 %3").arg(n.object).arg(QString::fromLatin1(n.path.join('/')),
                                                                  QString::fromLatin1(n.digits));
            // A number is keepable when 64 bits hold it, and here the length decides:
            // 9223372036854775807 has 19 characters, and the larger ones in these tables have 20
            // or more. A new case such as -9223372036854775808, which has 20 with its sign and
            // still fits, would need another test.
            EXPECT_EQ(n.keepable, n.digits.size() < 20);
        }
        // The order in which numbers are found is not part of what is tested; the expected lists
        // are in sorted order.
        found.sort();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(numbersIn(Fixture::raw({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] " + c.extra + " >>"})),
                  c.found);
    }

    // Digits in stream data are no numbers of the file's objects, however the stream gives its
    // length; the pass goes on after the stream and finds the number there.
    const struct {
        const char* what;
        // The stream data, 4294967297 9999999999 0, is 10 + 1 + 10 + 1 + 1 = 23 bytes long. Object
        // 5 holds that 23 for the case with an indirect length, and the wrong lengths fall short
        // of the data's end or far beyond it.
        QByteArray dictionary;
    } streams[] = {
        {"its length", "/Length 23"},
        {"a font program's lengths first", "/Length1 5 /Length 23 /Length2 7"},
        {"a length in another object", "/Length 5 0 R"},
        {"a length too short", "/Length 4"},
        {"a length past the end of the file", "/Length 999999"},
    };
    for (const auto& c : streams) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = Fixture::raw({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /A 4294967296 >>",
                                               "<< " + c.dictionary + " >>\nstream\n4294967297 9999999999 0\nendstream", "23"});
        // /A of the page is the one wide number in the objects. Either of the two in the stream
        // data would appear as an extra entry.
        EXPECT_EQ(numbersIn(bytes), QStringList{"3 /A 4294967296"});
    }

    // Objects packed in object streams, whose numbers no pass over the file's bytes sees: as qpdf
    // packs them, and as a writer packs a number beyond 64 bits, which qpdf cannot write.
    Fixture::Doc small = Fixture::numberedPages(1);
    // The same page is built twice, with 12 and with 4294967296, so the two packed files differ in
    // the number to be found.
    small.objectStreams = true;
    small.compress = true;
    small.pages[0].extra = "/A 12";
    const QByteArray plain = Fixture::build(small);
    small.pages[0].extra = "/A [4294967296]";
    const QByteArray wide = Fixture::build(small);
    // If the digits could be read in the file's bytes, the object stream would not be what is
    // tested.
    ASSERT_FALSE(wide.contains("4294967296"));
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] ";
    // Object 3 holds the same digits as a string and as a number, and only the number counts.
    // Object 5 has a negative one inside an array, so the sign has to be kept. Object 4 lies
    // between them with nothing to find.
    const QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       page + "/A (99999999999999999999) /B 99999999999999999999 >>", "<< /C -3 >>",
                                       "<< /D [ -99999999999999999999 ] >>"};
    const struct {
        const char* what;
        QByteArray bytes;
        QStringList found;
    } packed[] = {
        {"none", plain, {}},
        {"within 64 bits", wide, {"5 /A/0 4294967296"}},
        {"beyond 64 bits in two objects of one stream", Fixture::rawPacked(objects, {1, 2, 3, 4, 5}),
         {"3  99999999999999999999", "5  -99999999999999999999"}},
        {"beyond 64 bits in a packed catalog",
         Fixture::rawPacked({"<< /Type /Catalog /Pages 2 0 R /Serial 123456789012345678901234 >>", objects[1],
                             page + ">>"},
                            {1, 2}),
         {"1  123456789012345678901234"}},
    };
    for (const auto& c : packed) {
        SCOPED_TRACE(c.what);
        // As above, the digits must be hidden in the compressed object stream for the case to mean
        // anything.
        ASSERT_FALSE(c.bytes.contains("99999999999999999999") || c.bytes.contains("1234567890123"));
        EXPECT_EQ(numbersIn(c.bytes), c.found);
    }

    // More integers beyond 64 bits than are named one by one: the rest count as one in an unknown
    // object, which no copy written anew keeps.
    const QByteArray many = Fixture::raw({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /A ["
                                              + QByteArray("99999999999999999999 ").repeated(1500) + "] >>"});
    QString error;
    const QList<QpdfTools::WideNumber> found = QpdfTools::wideNumbers({}, many, {}, &error);
    // Of the 1500 integers the first 1000 have an entry each, and the other 500 share one more,
    // which makes 1001.
    ASSERT_EQ(found.size(), 1001);
    EXPECT_EQ(found[999].object, 3);
    // No object in use has the number 0, so it can mark an unknown object without being mistaken
    // for a real one.
    EXPECT_EQ(found[1000].object, 0);
}

// A save in place whose update cut a number the file holds gets it back in a copy written whole;
// that copy would no longer hold a number beyond 64 bits that only the file's own bytes keep, so
// such a save is refused and nothing is written.
TEST(WideNumbers, AWholeCopyIsRefusedWhenOnlyTheFilesBytesKeepANumberBeyond64Bits)
{
    // Twenty digits, more than 64 bits hold.
    const QByteArray huge = "99999999999999999999";
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] ";
    const QByteArray original =
        Fixture::raw({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      page + "/DesignerIds [9999999999] >>", "<< /Producer (old designer) /Serial " + huge + " >>"},
                     "/Info 4 0 R");
    QString error;
    const QList<QpdfTools::WideNumber> numbers = QpdfTools::wideNumbers({}, original, {}, &error);
    // The two are 9999999999, which fits 64 bits and can be written again, and the 20-digit
    // /Serial, which cannot.
    ASSERT_EQ(numbers.size(), 2) << error.toStdString();
    // The library's update: the page turned, its number cut to 32 bits.
    const QByteArray cut = Fixture::appendUpdate(original, {{3, 0, page + "/Rotate 90 /DesignerIds [1410065407] >>"}},
                                                 &error);
    // The number in the update is 9999999999 with its upper bits gone: 9999999999 - 2 * 4294967296
    // = 1410065407. The /Serial in object 4 is not touched by the update, so the bytes of the
    // original still hold it.
    ASSERT_FALSE(cut.isEmpty()) << error.toStdString();
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    QFile file(in);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(cut) == cut.size());
    // Closing flushes the file, which keepWideNumbers() reads next by its path.
    file.close();
    bool changed = true;
    QByteArray lost;
    // The call returns true although nothing is written: a refusal is an answer, not an error, and
    // shows in `lost` and `changed`. The size of the original tells where the appended update
    // begins.
    ASSERT_TRUE(QpdfTools::keepWideNumbers(in, out, {}, numbers, original.size(), &changed, &lost, &error))
        << error.toStdString();
    // The digits of the number that stood in the way come back, so a caller has to look at `lost`
    // as well as at the return value.
    EXPECT_EQ(lost, huge);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(QFile::exists(out));
}

// A page with no content of its own keeps an empty content stream; the fix-up writes it in a
// form every reader takes, plain or encrypted.
TEST(FixUp, AnEmptyContentStreamStaysReadable)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "AES-256" : "plain");
        // The page is default-made and gets no content. The mark set below gives the fix-up a
        // reason to write the file.
        Fixture::Doc doc;
        doc.pages.append(Fixture::Page{});
        doc.pages[0].annots = {"<< /Subtype /Text /Rect [0 0 9 9] /QuillmarType (Caret) >>"};
        const QByteArray password = encrypted ? QByteArrayLiteral("pw") : QByteArray();
        if (encrypted)
            doc.userPassword = QStringLiteral("pw");
        QTemporaryDir dir;
        const FixUpRun run = fixUp(dir, doc, nullptr, {}, password);
        ASSERT_TRUE(run.ok) << run.error.toStdString();
        ASSERT_TRUE(run.changed);
        // Drawing as text into /dev/null makes mutool read the content stream without leaving a
        // file. What matters is its exit code and its messages.
        const Witness::Run draw = Witness::run(
            QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-p"), QString::fromLatin1(password),
                                       QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-F"),
                                       QStringLiteral("txt"), run.out});
        EXPECT_EQ(draw.exitCode, 0);
        // A reader may complain about a stream that ends too early and still exit with 0, so the
        // messages are searched as well.
        EXPECT_FALSE(draw.output.contains(QLatin1String("premature")) || draw.output.contains(QLatin1String("error")))
            << draw.output.toStdString();
        // A second reader, independent of mutool, has to take the same stream. -upw passes the
        // user password, which is empty for the plain file.
        const Witness::Run text = Witness::run(
            QStringLiteral("pdftotext"), {QStringLiteral("-upw"), QString::fromLatin1(password), run.out, QStringLiteral("-")});
        EXPECT_EQ(text.exitCode, 0);
        EXPECT_FALSE(text.output.contains(QLatin1String("Error"))) << text.output.toStdString();
    }
}
