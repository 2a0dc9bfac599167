/*
 * Builds small PDFs in memory, runs the redactor's survey and removal over them, and compares the
 * report lines and the written bytes with exact expectations. A document goes from the fixture
 * builder through optional qpdf edits into bytes, which are surveyed or sanitized with chosen
 * flags. The result is written to a temporary folder, where qpdf and the pdf command-line tools
 * say what is left in it. The order of the ten flags in only() is shared by the tables and the
 * switch of the category test, so those places change together. Survey and removal counts are
 * compared separately, because the two may count the same document differently.
 */
#include "Redactor.h"
#include "Redactor_p.h"
#include "RedactTestUtil.h"

#include "FixtureBuilder.h"
#include "FuzzReplay.h"
#include "Witness.h"

#include <gtest/gtest.h>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <functional>

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in QString's own
// namespace, the global one, and not in the anonymous namespace below. With it a failed comparison
// prints the string itself.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// Lists compared as one readable line each.
std::string shown(const QStringList& lines)
{
    // Comparing two joined strings puts both whole lists side by side in the failure message, so a
    // shifted or missing line shows at once.
    return lines.join(QStringLiteral(" | ")).toStdString();
}

using Redactor::SanitizeOptions;
using Redactor::SanitizeReport;

namespace {

// Expected word for word in reports. The surveys here list it even for a plain document; a removal
// lists it only when the cropped content and earlier versions flag is on, as the category table
// below shows.
const char* const kEarlier = "Earlier versions of the document and unused objects (the file is written anew)";

using RedactTest::built;
using RedactTest::edited;

// Passing the document to the parser lets references in the text resolve against it. The result is
// a direct object, so callers that need sharing or cycles wrap it with makeIndirectObject.
QPDFObjectHandle parsed(QPDF& pdf, const std::string& text)
{
    return QPDFObjectHandle::parse(&pdf, text);
}

// The index counts from 0. at() throws for a page that doesn't exist, and a negative index turns
// into a huge size_t and throws as well, so a wrong fixture ends the test instead of reading past
// the list.
QPDFObjectHandle pageOf(QPDF& pdf, int index)
{
    return QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(index)).getObjectHandle();
}

// Runs the survey and expects no error message. The expectation isn't fatal, so after a failure
// the caller still gets whatever lines came back and fails again on its own comparison.
QStringList surveyed(const QByteArray& bytes)
{
    QString error;
    const SanitizeReport report = Redactor::survey(bytes, {}, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return report.lines;
}

// Runs the removal and expects bytes back, printing the error if there are none. The test carries
// on after that failure with an empty array. A caller that doesn't care about the report leaves it
// null.
QByteArray removed(const QByteArray& bytes, const SanitizeOptions& options, SanitizeReport* report = nullptr)
{
    QString error;
    const QByteArray out = Redactor::sanitize(bytes, {}, options, report, &error);
    EXPECT_FALSE(out.isEmpty()) << error.toStdString();
    return out;
}

// Options with one category on, by its position in the list below: only(6) turns on hidden layers
// and nothing else. Any number outside 0 to 9 turns all ten off, which only(-1) uses on purpose.
SanitizeOptions only(int flag)
{
    SanitizeOptions o;
    // This order is the meaning of a category number in this file. The marker list, the expected
    // lines and the switch in EachCategoryAloneTakesOutExactlyItsOwn all follow it, so a flag
    // inserted here shifts all three.
    bool* flags[] = {&o.metadata, &o.attachedFiles, &o.bookmarks, &o.comments, &o.formFields, &o.hiddenText,
                     &o.hiddenLayers, &o.linksActionsJavaScript, &o.croppedContentAndEarlierVersions,
                     &o.thumbnailsAndPrivateData};
    // Each flag is assigned, true or false, so the defaults of SanitizeOptions don't leak into a
    // test of a single category. The bound has to match the number of pointers above.
    for (int i = 0; i < 10; ++i)
        *flags[i] = i == flag;
    return o;
}

// A written file, checked by qpdf, with what independent tools say about it.
struct Written {
    // Deleted with its contents when the Written goes out of scope, so path can be opened only
    // while the object lives.
    QTemporaryDir dir;
    QString path;
    // Stays false if the file couldn't be written. The other members are then empty and a check
    // that something is absent would pass for nothing, so tests look at this one too.
    bool checked = false;
    QString checkReport;
    QString values;      // qpdf --json object values, compact
    QString text;        // pdftotext
    QByteArray qdf;      // qpdf --qdf output: every stream uncompressed, in the open

    // Writes the bytes and gathers the tools' answers once, so the checks that follow are plain
    // searches in strings. A short write counts as failure and leaves the members at their
    // defaults.
    explicit Written(const QByteArray& bytes)
    {
        path = dir.filePath(QStringLiteral("out.pdf"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return;
        // Flushes what QFile still buffers; the programs started next read the file from disk.
        file.close();
        checked = Witness::qpdfCheck(path, &checkReport);
        // Compact output has no space after the colon. Checks that search for a pair such as
        // \"/Subtype\":\"/Link\" depend on that.
        values = QString::fromUtf8(QJsonDocument(Witness::qpdfObjectValues(path)).toJson(QJsonDocument::Compact));
        text = Witness::pdfToText(path);
        // Object streams are turned off so that dictionaries and strings stand in the output as
        // plain text as well. The dash sends the result to standard output. Searches in it use
        // ASCII words, which the conversion to Latin-1 leaves alone.
        qdf = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"),
                                                    path, QStringLiteral("-")})
                  .output.toLatin1();
    }
    // Finds the quoted name anywhere in the object values, as a key or as a value:
    // hasKey(\"/Square\") is true for an annotation whose subtype is /Square. The closing quote
    // keeps /EmbeddedFile from matching /EmbeddedFiles.
    bool hasKey(const char* name) const { return values.contains(QStringLiteral("\"%1\"").arg(QLatin1String(name))); }
    // The file's path goes last, after the options, and only the program's output comes back.
    QString tool(const QString& program, const QStringList& args) const
    {
        return Witness::run(program, args + QStringList{path}).output;
    }
};

// One page holding something of every category beside the others, and an earlier revision.
//
// Page 0 is cropped to y 300..792. Its content: visible text at the top, a render-mode-3 word, a
// word on the hidden layer and one on the visible layer, a word, a square and an inline picture
// below the crop box, a picture carrying XMP. Its annotations: 0 a note with 1 its popup, 2 a
// square, 3 a file attachment, 4 a link with a URI action, 5 a text field widget with a
// keystroke script, 6 a redaction mark, 7 a square on the hidden layer.
QByteArray everything()
{
    // Placeholders in the strings below are indexes into these lists: {{object:1}} is the second
    // entry of doc.objects, {{stream:2}} the third of doc.streams, {{annot:0:1}} the second
    // annotation of page 0. Adding an entry anywhere but at the end changes what the later numbers
    // point to.
    Fixture::Doc doc;
    doc.info.insert("Title", QStringLiteral("Secret title"));
    doc.attachments.append({QStringLiteral("notes.txt"), QString(), "attached secret"});
    doc.outline.append({QStringLiteral("Chapter"), 0, {}, true});
    // Object 0 is the layer that stays visible and object 1 the hidden one; which is which is
    // decided only by the /OFF list written further down.
    doc.objects << "<< /Type /OCG /Name (Shown) >>" << "<< /Type /OCG /Name (Hidden) >>";
    doc.streams.append(Fixture::Stream{"/Type /Metadata /Subtype /XML",
                        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc:title>Xmp secret</dc:title></x:xmpmeta>"});
    // The picture refers to the XMP stream just above. The edit step later fetches that stream
    // through this picture to hang it on the catalog and the page too.
    doc.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                        "/BitsPerComponent 8 /Metadata {{stream:0}}",
                        QByteArray(1, '\x80')});
    doc.streams.append(Fixture::Stream{"/Type /EmbeddedFile", "annotation attached secret"});
    // The appearance of the text field. Flattening has to draw this onto the page, which is why
    // the field's value can still be read after the form is gone.
    doc.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /Helv << /Type "
                        "/Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                        "/Tx BMC BT /Helv 10 Tf 2 5 Td (Fieldvalue) Tj ET EMC"});
    Fixture::Page page;
    // QRectF takes x, y, width and height, so 300 with a height of 492 reaches 792, the top of the
    // page.
    page.cropBox = QRectF(0, 300, 612, 492);
    page.texts.append({72, 720, QStringLiteral("Visible words"), 12});
    // The numbers in the expected survey come from here. Invisibleword has 13 characters and
    // Outsideword 11, together 24. The square path and the inline picture lie below y 300 and
    // count as one drawing and one picture, while /Im1 at y 350 is inside the crop and must
    // survive. Layerword counts as hidden layer content, not as hidden text.
    page.content = "q BT /F1 12 Tf 3 Tr 72 650 Td (Invisibleword) Tj ET Q\n"
                   "/OC /Hid BDC BT /F1 12 Tf 72 600 Td (Layerword) Tj ET EMC\n"
                   "/OC /Vis BDC BT /F1 12 Tf 72 580 Td (Shownlayer) Tj ET EMC\n"
                   "BT /F1 12 Tf 72 100 Td (Outsideword) Tj ET\n"
                   "10 10 50 50 re f\n"
                   "q 20 0 0 20 300 50 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q\n"
                   "q 10 0 0 10 72 350 cm /Im1 Do Q\n";
    page.resources = "/Properties << /Vis {{object:0}} /Hid {{object:1}} >> /XObject << /Im1 {{stream:1}} >>";
    // Five of these count as comments and markup: the note, its popup, both squares and the file
    // attachment. The link, the field widget and the redaction mark don't. Note and popup point at
    // each other, so one left behind would keep the other reachable.
    page.annots << "<< /Subtype /Text /Rect [300 700 320 720] /Contents (Comment secret) /Popup {{annot:0:1}} >>"
                << "<< /Subtype /Popup /Rect [320 700 420 760] /Parent {{annot:0:0}} >>"
                << "<< /Subtype /Square /Rect [300 600 340 640] >>"
                << "<< /Subtype /FileAttachment /Rect [300 560 320 580] /FS << /Type /Filespec /F (a.txt) /EF << /F "
                   "{{stream:2}} >> >> >>"
                << "<< /Subtype /Link /Rect [72 500 200 520] /A << /S /URI /URI (https://example.invalid/secret) >> >>"
                << "<< /Subtype /Widget /FT /Tx /T (name) /V (Fieldvalue) /Rect [72 400 272 420] /DA (/Helv 10 Tf 0 g) "
                   "/AP << /N {{stream:3}} >> /AA << /K << /S /JavaScript /JS (event.rc = true;) >> >> >>"
                << "<< /Subtype /Redact /Rect [400 400 450 450] >>"
                << "<< /Subtype /Square /Rect [400 500 440 540] /OC {{object:1}} >>";
    doc.pages.append(page);

    // What the fixture builder isn't asked for is added through qpdf on the built bytes. The
    // attachment, outline and layer names set above have to exist already, as the steps below
    // extend them.
    const QByteArray base = edited(built(doc), [](QPDF& pdf) {
        QPDFObjectHandle root = pdf.getRoot();
        QPDFObjectHandle page = pageOf(pdf, 0);
        // One stream gets three owners: picture, catalog and page. With the document information
        // that makes the 4 places of the metadata line, so places are counted and not streams.
        QPDFObjectHandle xmp = page.getKey("/Resources").getKey("/XObject").getKey("/Im1").getDict().getKey("/Metadata");
        root.replaceKey("/Metadata", xmp);
        root.replaceKey("/OpenAction", parsed(pdf, "<< /S /JavaScript /JS (app.alert('open');) >>"));
        root.replaceKey("/AA", parsed(pdf, "<< /WC << /S /JavaScript /JS (app.alert('close');) >> >>"));
        root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
        root.getKey("/Names").replaceKey(
            "/JavaScript", parsed(pdf, "<< /Names [(doc) << /S /JavaScript /JS (app.alert('doc');) >>] >>"));
        // A name tree leaf holds names and values in turn, so item 1 is the file specification of
        // the first attachment.
        QPDFObjectHandle spec = root.getKey("/Names").getKey("/EmbeddedFiles").getKey("/Names").getArrayItem(1);
        // The same specification is now reached by two routes. The survey still says 2 attached
        // files, this one and the annotation's, so /AF doesn't count it twice.
        root.replaceKey("/AF", QPDFObjectHandle::newArray({spec}));
        QPDFObjectHandle shown = page.getKey("/Resources").getKey("/Properties").getKey("/Vis");
        QPDFObjectHandle hidden = page.getKey("/Resources").getKey("/Properties").getKey("/Hid");
        QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
        properties.replaceKey("/OCGs", QPDFObjectHandle::newArray({shown, hidden}));
        QPDFObjectHandle config = QPDFObjectHandle::newDictionary();
        // This list alone makes the second layer hidden. Both layers stay in /OCGs and /Order, so
        // the removal has three lists to clean.
        config.replaceKey("/OFF", QPDFObjectHandle::newArray({hidden}));
        config.replaceKey("/Order", QPDFObjectHandle::newArray({shown, hidden}));
        properties.replaceKey("/D", config);
        root.replaceKey("/OCProperties", properties);
        page.replaceKey("/Metadata", xmp);
        page.replaceKey("/Thumb", pdf.newStream("\x80"));
        page.getKey("/Thumb").getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(1));
        page.replaceKey("/PieceInfo", parsed(pdf, "<< /Quillmartest << /Private (private secret) >> >>"));
        page.replaceKey("/AA", parsed(pdf, "<< /O << /S /JavaScript /JS (app.alert('page');) >> >>"));
        QPDFObjectHandle item = root.getKey("/Outlines").getKey("/First");
        // The destination makes way for the script, so the bookmark has an action as its only
        // target.
        item.removeKey("/Dest");
        item.replaceKey("/A", parsed(pdf, "<< /S /JavaScript /JS (app.alert('bookmark');) >>"));
    });

    // An earlier revision whose document information held a word the current one does not.
    QPDF pdf;
    Redactor::loadDocument(pdf, base, {});
    // The number is read from the written bytes, since writing may have numbered the objects anew.
    const QPDFObjGen info = pdf.getTrailer().getKey("/Info").getObjGen();
    QString error;
    // Each update replaces the information dictionary under the same object number. The first puts
    // the old word in, the second restores the title. The word then stands in the bytes, though a
    // reader following the newest cross-reference no longer meets it.
    const QByteArray withOld = Fixture::appendUpdate(base, {{info.getObj(), info.getGen(), "<< /Title (Oldrevisionword) >>"}}, &error);
    EXPECT_FALSE(withOld.isEmpty()) << error.toStdString();
    const QByteArray current =
        Fixture::appendUpdate(withOld, {{info.getObj(), info.getGen(), "<< /Title (Secret title) >>"}}, &error);
    EXPECT_FALSE(current.isEmpty()) << error.toStdString();
    return current;
}

// Tests change entries 4, 5 and 11 by index, so a line added here moves them. The 8 actions are
// the open action, the catalog's close script, the document script, the page's script, the
// bookmark's, the link, and the widget's script met twice. The 2 parts on hidden layers are
// Layerword and the last square annotation.
const QStringList kEverythingSurvey{
    QStringLiteral("Form fields: 1 (flattened: what they show stays on the page)"),
    QStringLiteral("Metadata: document information and XMP (4 places)"),
    QStringLiteral("Attached files: 2"),
    QStringLiteral("Bookmarks"),
    QStringLiteral("Comments and markup: 5"),
    QStringLiteral("Links, actions and JavaScript: 8"),
    QStringLiteral("Page thumbnails: 1"),
    QStringLiteral("Private application data (PieceInfo): 1"),
    QStringLiteral("Hidden or cropped-away text: 24 characters"),
    QStringLiteral("Cropped-away pictures: 1"),
    QStringLiteral("Cropped-away drawings: 1 shapes"),
    QStringLiteral("Content on hidden layers: 2 parts"),
    QStringLiteral("Hidden layers: 1"),
    QString::fromLatin1(kEarlier),
};

} // namespace

TEST(SanitizeSurvey, CountsEveryCategoryWithoutChangingAnything)
{
    // The order of the lines is checked as well as their wording, since the joined strings have to
    // be equal.
    const QByteArray bytes = everything();
    const QByteArray copy = bytes;
    const QStringList first = surveyed(bytes);
    EXPECT_EQ(shown(first), shown(kEverythingSurvey));
    EXPECT_EQ(bytes, copy);
    // A second survey of the same bytes has to agree, so nothing may be carried over from the
    // first.
    EXPECT_EQ(surveyed(bytes), first);
}

TEST(SanitizeSurvey, NothingHiddenGivesOnlyTheEarlierVersionsLine)
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page{});
    doc.pages.first().texts.append({72, 720, QStringLiteral("Plain"), 12});
    const QByteArray bytes = built(doc);
    EXPECT_EQ(surveyed(bytes), QStringList{QString::fromLatin1(kEarlier)});

    // With no category on, the removal still has to write a readable document.
    SanitizeOptions none = only(-1);
    SanitizeReport report;
    // A line left in the report beforehand must be gone afterwards: the report is replaced, not
    // added to. It ends up empty, as the earlier versions line belongs to a flag that is off here.
    report.lines << QStringLiteral("stale");
    const QByteArray out = removed(bytes, none, &report);
    EXPECT_TRUE(report.lines.isEmpty());
    Written written(out);
    EXPECT_TRUE(written.checked) << written.checkReport.toStdString();
    EXPECT_TRUE(written.text.contains(QStringLiteral("Plain")));
}

// A scan with its recognised text: the text is invisible, and the list says what removing it
// costs. A page with visible text beside its invisible text is no scan.
TEST(SanitizeSurvey, TheRecognisedTextOfScansIsNamed)
{
    // Both cases have the same picture and invisible text, so the character count is the same.
    // Only the visible text added to the second decides whether the pages are named as scans.
    const struct {
        const char* name;
        bool visibleToo;
        bool named;
    } cases[] = {{"scan", false, true}, {"picture and words", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc;
        doc.pages.resize(2);
        for (Fixture::Page& page : doc.pages) {
            page.resources = "/XObject << /Scan {{stream:0}} >>";
            // The picture is stretched over the whole 612 by 792 page, and render mode 3 draws the
            // text without filling or stroking it.
            page.content = "q 612 0 0 792 0 0 cm /Scan Do Q BT /F1 12 Tf 3 Tr 72 700 Td (Recognised words) Tj ET\n";
            if (c.visibleToo)
                page.texts = {{72, 600, QStringLiteral("Typed words"), 12}};
        }
        doc.streams = {{"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                        QByteArray(1, char(0x80))}};
        const QStringList lines = surveyed(built(doc));
        // Recognised words is 16 characters with its space, and two pages make 32. Spaces between
        // words are counted.
        EXPECT_TRUE(lines.contains(QStringLiteral("Hidden or cropped-away text: 32 characters")))
            << lines.join(u'|').toStdString();
        // The window lists it under hidden text, by its first words.
        EXPECT_EQ(lines.contains(QStringLiteral("Hidden or cropped-away text includes the recognised text of 2 scanned "
                                                "pages; without it they can't be searched or copied from.")),
                  c.named)
            << lines.join(u'|').toStdString();
    }
}

TEST(SanitizeSurvey, DamagedBytesFailWithQpdfsMessage)
{
    QString error;
    // A header with no objects behind it, so there is no document to open. A failed survey has to
    // return no lines along with its message.
    const SanitizeReport report = Redactor::survey(QByteArrayLiteral("%PDF-1.7\nnot a pdf at all"), {}, &error);
    EXPECT_TRUE(report.lines.isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("document"))) << error.toStdString();
    // Failure of the removal shows as an empty result, and a null report has to be accepted.
    EXPECT_TRUE(Redactor::sanitize(QByteArrayLiteral("garbage"), {}, SanitizeOptions(), nullptr, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// Each flag alone takes out its own category and leaves every other category's marker in place.
TEST(SanitizeRemoval, EachCategoryAloneTakesOutExactlyItsOwn)
{
    // Each round starts again from these bytes, so no category sees what another one took out.
    const QByteArray bytes = everything();
    // What shows that a category is still in a written file.
    const std::vector<std::function<bool(const Written&)>> present{
        [](const Written& w) { return w.hasKey("/Metadata") || w.hasKey("/Info"); },
        [](const Written& w) { return w.hasKey("/EmbeddedFiles"); },
        [](const Written& w) { return w.hasKey("/Outlines"); },
        [](const Written& w) { return w.hasKey("/Square") || w.hasKey("/Popup"); },
        [](const Written& w) { return w.hasKey("/AcroForm"); },
        [](const Written& w) { return w.text.contains(QStringLiteral("Invisibleword")); },
        [](const Written& w) { return w.qdf.contains("Layerword"); },
        [](const Written& w) { return w.hasKey("/OpenAction"); },
        [](const Written& w) { return w.text.contains(QStringLiteral("Outsideword")); },
        [](const Written& w) { return w.hasKey("/PieceInfo"); },
    };
    // One entry per flag, in the order of only(). The survey's 24 hidden characters split here: 13
    // go with hidden text (flag 5) and 11 with cropped content (flag 8). The earlier versions line
    // belongs to flag 8 as well.
    const std::vector<QStringList> lines{
        {QStringLiteral("Metadata: document information and XMP (4 places)")},
        {QStringLiteral("Attached files: 2")},
        {QStringLiteral("Bookmarks")},
        {QStringLiteral("Comments and markup: 5")},
        {QStringLiteral("Form fields: 1 (flattened: what they show stays on the page)")},
        {QStringLiteral("Hidden or cropped-away text: 13 characters")},
        {QStringLiteral("Content on hidden layers: 2 parts"), QStringLiteral("Hidden layers: 1")},
        // The widget's script is met by the annotation walk and, in the survey only, again by the
        // field walk.
        {QStringLiteral("Links, actions and JavaScript: 7")},
        {QStringLiteral("Hidden or cropped-away text: 11 characters"), QStringLiteral("Cropped-away pictures: 1"),
         QStringLiteral("Cropped-away drawings: 1 shapes"), QString::fromLatin1(kEarlier)},
        {QStringLiteral("Page thumbnails: 1"), QStringLiteral("Private application data (PieceInfo): 1")},
    };
    {
        // If a marker were missing from the input, its removal would seem to work without anything
        // being done. So all ten are looked for first.
        Written original(bytes);
        for (int j = 0; j < 10; ++j)
            EXPECT_TRUE(present[size_t(j)](original)) << "category " << j << " missing from the fixture";
    }
    for (int flag = 0; flag < 10; ++flag) {
        SCOPED_TRACE(flag);
        SanitizeReport report;
        Written w(removed(bytes, only(flag), &report));
        EXPECT_TRUE(w.checked) << w.checkReport.toStdString();
        EXPECT_EQ(shown(report.lines), shown(lines[size_t(flag)]));
        // Marker j must be gone only in the round of its own flag. That is why the comments marker
        // is a square or a popup: removing attached files takes the file attachment annotation,
        // and removing the hidden layer takes one of the squares, yet the marker has to hold in
        // both rounds.
        for (int j = 0; j < 10; ++j)
            EXPECT_EQ(present[size_t(j)](w), j != flag) << "category " << j;
        EXPECT_TRUE(w.text.contains(QStringLiteral("Visible words")));
        EXPECT_TRUE(w.text.contains(QStringLiteral("Shownlayer")));

        switch (flag) {
        case 0:
            // The names are searched in the whole file, so XMP left on the page or the picture
            // would fail here, not only that of the catalog.
            EXPECT_FALSE(w.hasKey("/Info"));
            EXPECT_FALSE(w.hasKey("/Metadata"));
            EXPECT_FALSE(w.tool(QStringLiteral("pdfinfo"), {}).contains(QStringLiteral("Title")));
            EXPECT_EQ(w.tool(QStringLiteral("pdfinfo"), {QStringLiteral("-meta")}).trimmed(), QString());
            break;
        case 1:
            // Four traces of a file: the name tree, the associated files list, the annotation and
            // the embedded stream itself. The annotation goes with its file even though comments
            // are kept.
            for (const char* key : {"/EmbeddedFiles", "/AF", "/FileAttachment", "/EmbeddedFile"})
                EXPECT_FALSE(w.hasKey(key)) << key;
            EXPECT_TRUE(w.tool(QStringLiteral("pdfdetach"), {QStringLiteral("-list")}).contains(QStringLiteral("0 embedded files")));
            break;
        case 2:
            // The fixture asks viewers to open the bookmark panel. Without bookmarks that setting
            // has to be reset too.
            EXPECT_TRUE(w.values.contains(QStringLiteral("\"/PageMode\":\"/UseNone\"")));
            break;
        case 3:
            // Whole subtype pairs are searched, because a name such as /Text may stand elsewhere
            // in a document with another meaning.
            for (const char* key : {"/Text", "/Popup", "/Square", "/FileAttachment"})
                EXPECT_FALSE(w.values.contains(QStringLiteral("\"/Subtype\":\"%1\"").arg(QLatin1String(key)))) << key;
            // Redaction marks aren't comments to this category and have to stay, as do links and
            // form widgets.
            for (const char* key : {"/Link", "/Widget", "/Redact"})
                EXPECT_TRUE(w.values.contains(QStringLiteral("\"/Subtype\":\"%1\"").arg(QLatin1String(key)))) << key;
            break;
        case 4:
            // The value now comes from the page's own content, since no widget is left to show it.
            EXPECT_TRUE(w.text.contains(QStringLiteral("Fieldvalue")));
            EXPECT_FALSE(w.values.contains(QStringLiteral("\"/Subtype\":\"/Widget\"")));
            break;
        case 5:
            // Text on a hidden layer belongs to the next category and must not be taken as hidden
            // text.
            EXPECT_TRUE(w.qdf.contains("Layerword"));
            break;
        case 6:
        {
            // Only the shown group is left in the lists.
            QFile file(w.path);
            // A fatal check, because the steps after it would work on nothing. It leaves the test
            // at once, so later flags aren't tried.
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray out = file.readAll();
            QPDF pdf;
            Redactor::loadDocument(pdf, out, {});
            QPDFObjectHandle properties = pdf.getRoot().getKey("/OCProperties");
            ASSERT_TRUE(properties.isDictionary());
            // The group has to leave /OCGs, /OFF and /Order alike: two groups become one in the
            // first and last, and the off list ends empty.
            ASSERT_EQ(properties.getKey("/OCGs").getArrayNItems(), 1);
            EXPECT_EQ(properties.getKey("/OCGs").getArrayItem(0).getKey("/Name").getUTF8Value(), "Shown");
            EXPECT_EQ(properties.getKey("/D").getKey("/OFF").getArrayNItems(), 0);
            EXPECT_EQ(properties.getKey("/D").getKey("/Order").getArrayNItems(), 1);
        }
            EXPECT_TRUE(w.qdf.contains("Shownlayer"));
            // Of the two squares only the one tied to the hidden layer goes, so an annotation's
            // /OC entry counts like marked content.
            EXPECT_EQ(w.values.count(QStringLiteral("\"/Subtype\":\"/Square\"")), 1);
            break;
        case 7:
            for (const char* key : {"/OpenAction", "/AA", "/JavaScript", "/URI"})
                EXPECT_FALSE(w.hasKey(key)) << key;
            // The link had nothing but its URI action, so the whole annotation goes and no dead
            // area stays on the page.
            EXPECT_FALSE(w.values.contains(QStringLiteral("\"/Subtype\":\"/Link\"")));
            EXPECT_FALSE(w.tool(QStringLiteral("pdfinfo"), {QStringLiteral("-js")}).contains(QStringLiteral("app.alert")));
            // The bookmark itself stays; only its script is taken from it.
            EXPECT_TRUE(w.hasKey("/Outlines"));
            break;
        case 8:
            // The file is written anew from the current objects, so the superseded title is no
            // longer anywhere in it.
            EXPECT_FALSE(w.qdf.contains("Oldrevisionword"));
            // The square and the inline picture are looked for by their operators, since drawings
            // don't show in the extracted text. The picture at y 350 is above the lower edge of
            // the crop box and has to be drawn still.
            EXPECT_FALSE(w.qdf.contains("10 10 50 50 re"));
            EXPECT_FALSE(w.qdf.contains(" BI "));
            EXPECT_TRUE(w.qdf.contains("/Im1 Do"));
            break;
        case 9:
            EXPECT_FALSE(w.hasKey("/Thumb"));
            break;
        }
    }
}

// Everything at once: what earlier categories took is not met again by later ones.
TEST(SanitizeRemoval, AllCategoriesAtOnce)
{
    // Default options are used, and the result shows that they take out all ten categories.
    SanitizeReport report;
    Written w(removed(everything(), SanitizeOptions(), &report));
    EXPECT_TRUE(w.checked) << w.checkReport.toStdString();
    QStringList expected = kEverythingSurvey;
    // The file attachment left with the attached files, the widget with the form, the bookmark's
    // script with the outline, the square on the hidden layer with the comments.
    expected[4] = QStringLiteral("Comments and markup: 4");
    // From the survey's 8, two go with the widget, whose script the survey meets twice, and one
    // with the bookmark.
    expected[5] = QStringLiteral("Links, actions and JavaScript: 5");
    // Only Layerword is left to count once the square has gone with the comments.
    expected[11] = QStringLiteral("Content on hidden layers: 1 parts");
    EXPECT_EQ(shown(report.lines), shown(expected));
    // Sorting makes the check independent of the order in which the tool prints the text. Capitals
    // sort before small letters, hence the position of words at the end.
    QStringList words = w.text.simplified().split(u' ');
    words.sort();
    EXPECT_EQ(shown(words), "Fieldvalue | Shownlayer | Visible | words");
    for (const char* key : {"/Info", "/Metadata", "/EmbeddedFiles", "/EmbeddedFile", "/AF", "/Outlines", "/AcroForm",
                            "/OpenAction", "/AA", "/JavaScript", "/URI", "/Thumb", "/PieceInfo"})
        EXPECT_FALSE(w.hasKey(key)) << key;
    // Searched in the uncompressed output, so a string left in a stream that nothing visible uses
    // would be found too. The entry attached secret also covers the annotation's file, whose text
    // contains it.
    for (const char* secret : {"Secret title", "Xmp secret", "attached secret", "Comment secret", "private secret",
                               "Layerword", "Invisibleword", "Outsideword", "Oldrevisionword", "app.alert"})
        EXPECT_FALSE(w.qdf.contains(secret)) << secret;
}

// A page whose content qpdf cannot read keeps it byte for byte, and the report says so after the
// category lines.
TEST(SanitizeRemoval, UnreadableContentIsKeptWithANote)
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.texts.append({72, 720, QStringLiteral("Keepme"), 12});
    // The second text object opens a string that is never closed, so reading runs to the end of
    // the content. The invisible word before it could be read, yet it is kept too: content is
    // rewritten whole or not at all.
    page.content = "BT /F1 12 Tf 3 Tr 72 650 Td (Invisible) Tj ET\nBT /F1 12 Tf (Broken Tj ET\n";
    doc.pages.append(page);
    const QByteArray bytes = built(doc);
    std::string before;
    {
        QPDF pdf;
        Redactor::loadDocument(pdf, bytes, {});
        // Taken from the input as loaded, to be compared with the same page of the result.
        before = Redactor::pageContentBytes(QPDFPageDocumentHelper(pdf).getAllPages().at(0));
    }
    const QStringList lines = surveyed(bytes);
    SanitizeReport report;
    const QByteArray out = removed(bytes, SanitizeOptions(), &report);
    // Survey and removal have to tell the same story. The two lines also show that the invisible
    // word is not reported, as it isn't removed.
    EXPECT_EQ(report.lines, lines);
    ASSERT_EQ(report.lines.size(), 2);
    EXPECT_EQ(report.lines[0], QString::fromLatin1(kEarlier));
    EXPECT_TRUE(report.lines[1].startsWith(QStringLiteral("A drawing couldn't be read (")));
    EXPECT_TRUE(report.lines[1].endsWith(QStringLiteral("; it was kept as it was.")));
    QPDF pdf;
    Redactor::loadDocument(pdf, out, {});
    EXPECT_EQ(Redactor::pageContentBytes(QPDFPageDocumentHelper(pdf).getAllPages().at(0)), before);
    Written w(out);
    // qpdf finds the same fault in the content the input had, and nothing else.
    for (const QString& line : w.checkReport.split(u'\n')) {
        if (line.startsWith(QStringLiteral("WARNING"))) {
            EXPECT_TRUE(line.contains(QStringLiteral("EOF while reading token"))) << line.toStdString();
        }
    }
    EXPECT_TRUE(w.text.contains(QStringLiteral("Keepme")));
}

// Pages inheriting their boxes from the page tree are clipped in the survey as in the removal, and
// the survey leaves the tree alone; a crop box without width clips to the media box.
TEST(SanitizeRemoval, InheritedAndEmptyBoxes)
{
    Fixture::Doc doc;
    for (int i = 0; i < 2; ++i) {
        Fixture::Page page;
        // Leaves out the page's own box, so that the one put on the page tree below applies.
        page.mediaBox = false;
        page.texts = {{72, 720, QStringLiteral("Top%1").arg(i), 12}, {72, 100, QStringLiteral("Lowword"), 12}};
        doc.pages.append(page);
    }
    Fixture::Page flat;
    // A crop box of zero width. Clipping to it would count all text of the page as cropped away;
    // with the media box only the word at x 700, beyond 612, is outside.
    flat.cropBox = QRectF(0, 0, 0, 792);
    flat.texts = {{72, 720, QStringLiteral("Inside"), 12}, {700, 720, QStringLiteral("Farword"), 12}};
    doc.pages.append(flat);
    const QByteArray bytes = edited(built(doc), [](QPDF& pdf) {
        QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
        tree.replaceKey("/MediaBox", parsed(pdf, "[0 0 612 792]"));
        // The first two pages inherit this lower edge at y 300, which puts their word at y 100
        // outside.
        tree.replaceKey("/CropBox", parsed(pdf, "[0 300 612 792]"));
        // The third page keeps boxes of its own.
        pageOf(pdf, 2).replaceKey("/MediaBox", parsed(pdf, "[0 0 612 792]"));
    });
    const QStringList lines = surveyed(bytes);
    // Three words of 7 characters: Lowword on each of the first two pages and Farword on the
    // third.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Hidden or cropped-away text: 21 characters"), QString::fromLatin1(kEarlier)}));
    {
        QPDF pdf;
        Redactor::loadDocument(pdf, bytes, {});
        // The page still has no box of its own in these bytes, so the inherited case is really the
        // one being tried.
        EXPECT_FALSE(pageOf(pdf, 0).hasKey("/MediaBox"));
    }
    SanitizeReport report;
    Written w(removed(bytes, only(8), &report));
    EXPECT_EQ(report.lines, lines);
    EXPECT_TRUE(w.checked) << w.checkReport.toStdString();
    EXPECT_EQ(w.text.simplified(), QStringLiteral("Top0 Top1 Inside"));
}

// Removed annotations and files leave the file even when the structure tree still names them.
TEST(SanitizeRemoval, NothingRemovedStaysReachable)
{
    Fixture::Doc doc;
    // Reached from two places below, the attachment annotation and the /AF list of a structure
    // element. Cutting only one would keep the stream in the file.
    doc.streams.append(Fixture::Stream{"/Type /EmbeddedFile", "tagged attached secret"});
    Fixture::Page page;
    page.texts.append({72, 720, QStringLiteral("Tagged"), 12});
    page.annots << "<< /Subtype /Link /Rect [72 500 200 520] /StructParent 1 /A << /S /URI /URI (https://example.invalid/t) >> >>"
                << "<< /Subtype /FileAttachment /Rect [300 560 320 580] /StructParent 2 /FS << /Type /Filespec /F (t.txt) "
                   "/AF [] /EF << /F {{stream:0}} >> >> >>";
    doc.pages.append(page);
    // The tree names both annotations twice, through /OBJR entries and through the parent tree.
    // Taking them off the page's /Annots alone would leave them reachable from here.
    doc.catalogExtra = "/MarkInfo << /Marked true >> /StructTreeRoot << /Type /StructTreeRoot /K [ << /Type /StructElem "
                       "/S /Link /K [ << /Type /OBJR /Obj {{annot:0:0}} >> ] >> << /Type /StructElem /S /Annot /K [ << "
                       "/Type /OBJR /Obj {{annot:0:1}} >> ] /AF [ << /Type /Filespec /F (s.txt) /EF << /F {{stream:0}} >> >> ] >> ] "
                       "/ParentTree << /Nums [1 {{annot:0:0}} 2 {{annot:0:1}}] >> >>";
    const QByteArray bytes = built(doc);
    SanitizeOptions options = only(1);
    options.comments = true;
    options.linksActionsJavaScript = true;
    SanitizeReport report;
    Written w(removed(bytes, options, &report));
    EXPECT_TRUE(w.checked) << w.checkReport.toStdString();
    // There is no comments line although that flag is on: the attachment annotation has already
    // left with its file, and a link isn't a comment.
    EXPECT_EQ(report.lines, (QStringList{QStringLiteral("Attached files: 1"), QStringLiteral("Links, actions and JavaScript: 1")}));
    EXPECT_FALSE(w.hasKey("/URI"));
    EXPECT_FALSE(w.values.contains(QStringLiteral("\"/EmbeddedFile\"")));
    EXPECT_FALSE(w.qdf.contains("tagged attached secret"));
    // The tree itself stays; only its ways to removed objects are cut.
    EXPECT_TRUE(w.hasKey("/StructTreeRoot"));
}

// Bookmarks keep a plain go-to, without what is chained to it, and lose every other action.
TEST(SanitizeRemoval, BookmarkActions)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    for (const char* title : {"GoTo", "Web", "Script", "Plain"})
        doc.outline.append({QString::fromLatin1(title), 0, {}, true});
    const QByteArray bytes = edited(built(doc), [](QPDF& pdf) {
        QPDFObjectHandle item = pdf.getRoot().getKey("/Outlines").getKey("/First");
        // These replace the targets of the first three bookmarks in order. The fourth isn't
        // touched and keeps its plain destination.
        const char* actions[] = {"<< /S /GoTo /D [0 /Fit] /Next << /S /JavaScript /JS (app.alert('next');) >> >>",
                                 "<< /S /URI /URI (https://example.invalid/b) >>",
                                 "<< /S /JavaScript /JS (app.alert('bm');) >>"};
        for (const char* action : actions) {
            item.removeKey("/Dest");
            item.replaceKey("/A", parsed(pdf, action));
            // Moves to the next bookmark; this /Next belongs to the outline and isn't the /Next
            // that chains actions.
            item = item.getKey("/Next");
        }
    });
    // The 3 are the script chained to the go-to, the web address and the script of the third
    // bookmark. The go-to itself isn't counted.
    EXPECT_EQ(surveyed(bytes), (QStringList{QStringLiteral("Bookmarks"), QStringLiteral("Links, actions and JavaScript: 3"),
                                            QString::fromLatin1(kEarlier)}));
    SanitizeReport report;
    Written w(removed(bytes, only(7), &report));
    EXPECT_EQ(report.lines, QStringList{QStringLiteral("Links, actions and JavaScript: 3")});
    EXPECT_TRUE(w.checked) << w.checkReport.toStdString();
    EXPECT_FALSE(w.hasKey("/URI"));
    EXPECT_FALSE(w.hasKey("/JS"));
    EXPECT_TRUE(w.values.contains(QStringLiteral("\"/S\":\"/GoTo\"")));
    EXPECT_FALSE(w.tool(QStringLiteral("pdfinfo"), {QStringLiteral("-js")}).contains(QStringLiteral("app.alert")));
    QPDF pdf;
    QFile file(w.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray out = file.readAll();
    Redactor::loadDocument(pdf, out, {});
    QPDFObjectHandle first = pdf.getRoot().getKey("/Outlines").getKey("/First");
    // The chain is cut but the go-to stays. The second bookmark loses its whole action, and the
    // fourth still has its destination, so the list of bookmarks keeps its length.
    EXPECT_FALSE(first.getKey("/A").hasKey("/Next"));
    EXPECT_FALSE(first.getKey("/Next").hasKey("/A"));
    EXPECT_TRUE(first.getKey("/Next").getKey("/Next").getKey("/Next").hasKey("/Dest"));
}

// A field tree that loops through /Kids, or nests 70 deep, is walked to its end; fields below
// depth 64 keep their actions.
TEST(SanitizeRemoval, DeepAndCyclicFieldTrees)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    const QByteArray bytes = edited(built(doc), [](QPDF& pdf) {
        QPDFObjectHandle fields = QPDFObjectHandle::newArray();
        QPDFObjectHandle parent;
        // Makes one field per level, d0 to d69, each with a script of its own, so the count tells
        // how deep the walk went.
        for (int depth = 0; depth < 70; ++depth) {
            QPDFObjectHandle field = pdf.makeIndirectObject(
                parsed(pdf, "<< /T (d" + std::to_string(depth) + ") /AA << /K << /S /JavaScript /JS (1;) >> >> >>"));
            if (depth == 0)
                fields.appendItem(field);
            else
                parent.replaceKey("/Kids", QPDFObjectHandle::newArray({field}));
            // Handles share the object they refer to, so adding /Kids to the parent in the next
            // round also changes the field already placed in the tree.
            parent = field;
        }
        QPDFObjectHandle a = pdf.makeIndirectObject(parsed(pdf, "<< /T (a) /A << /S /JavaScript /JS (2;) >> >>"));
        QPDFObjectHandle b = pdf.makeIndirectObject(parsed(pdf, "<< /T (b) /A << /S /JavaScript /JS (3;) >> >>"));
        // a and b are each other's child. They have to be indirect objects, as a loop can only be
        // written through references.
        a.replaceKey("/Kids", QPDFObjectHandle::newArray({b}));
        b.replaceKey("/Kids", QPDFObjectHandle::newArray({a}));
        fields.appendItem(a);
        QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
        form.replaceKey("/Fields", fields);
        pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
    });
    // d0 to d64 give 65 actions, and a and b one each, which makes 67: each field of the loop is
    // counted once and the walk stops. The form line says 2, although the tree holds 72 fields;
    // /Fields itself has two entries.
    EXPECT_EQ(surveyed(bytes),
              (QStringList{QStringLiteral("Form fields: 2 (flattened: what they show stays on the page)"),
                           QStringLiteral("Links, actions and JavaScript: 67"), QString::fromLatin1(kEarlier)}));
    SanitizeReport report;
    Written w(removed(bytes, only(7), &report));
    // The same number as in the survey. There are no widgets on the page here, so nothing is met
    // twice.
    EXPECT_EQ(report.lines, QStringList{QStringLiteral("Links, actions and JavaScript: 67")});
    EXPECT_TRUE(w.checked) << w.checkReport.toStdString();
    // d65 .. d69 keep theirs.
    EXPECT_EQ(w.values.count(QStringLiteral("\"/AA\"")), 5);

    // Fields without a widget on any page have nothing to draw: the form goes as it is.
    Written all(removed(bytes, SanitizeOptions(), &report));
    // The report object is used again, and the checks after it see only the lines of this second
    // run.
    EXPECT_TRUE(all.checked) << all.checkReport.toStdString();
    EXPECT_FALSE(all.hasKey("/AcroForm"));
    EXPECT_EQ(report.lines.first(), QStringLiteral("Form fields: 2 (flattened: what they show stays on the page)"));
}

// A default configuration that starts with every group off and switches none on hides them all.
TEST(SanitizeRemoval, EveryGroupHidden)
{
    Fixture::Doc doc;
    doc.objects << "<< /Type /OCG /Name (One) >>" << "<< /Type /OCG /Name (Two) >>";
    // Layers start off and /ON is empty, so both are hidden without being named in an /OFF list.
    // The configuration under /Configs switches the first one on, but it isn't the default and
    // must not count.
    doc.catalogExtra = "/OCProperties << /OCGs [{{object:0}} {{object:1}}] /D << /BaseState /OFF /ON [] /Order "
                       "[{{object:0}} [{{object:1}}]] /RBGroups [[{{object:0}} {{object:1}}]] /Locked [{{object:1}}] >> "
                       "/Configs [<< /ON [{{object:0}}] /Order [{{object:0}} {{object:1}}] >>] >>";
    Fixture::Page page;
    page.texts.append({72, 720, QStringLiteral("Always"), 12});
    page.content = "/OC /L1 BDC BT /F1 12 Tf 72 600 Td (Groupone) Tj ET EMC\n"
                   "/OC /L2 BDC BT /F1 12 Tf 72 500 Td (Grouptwo) Tj ET EMC\n";
    page.resources = "/Properties << /L1 {{object:0}} /L2 {{object:1}} >>";
    doc.pages.append(page);
    const QByteArray bytes = built(doc);
    EXPECT_EQ(surveyed(bytes), (QStringList{QStringLiteral("Content on hidden layers: 2 parts"),
                                            QStringLiteral("Hidden layers: 2"), QString::fromLatin1(kEarlier)}));
    Written w(removed(bytes, only(6)));
    EXPECT_TRUE(w.checked) << w.checkReport.toStdString();
    // When no group is left the whole entry goes, unlike the test above where one shown layer
    // keeps it.
    EXPECT_FALSE(w.hasKey("/OCProperties"));
    EXPECT_FALSE(w.qdf.contains("Groupone"));
    EXPECT_FALSE(w.qdf.contains("Grouptwo"));
    EXPECT_TRUE(w.text.contains(QStringLiteral("Always")));
}

// A count of one is written as the digit; an attachment alone gives its own line only.
TEST(SanitizeSurvey, CountsOfOne)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.attachments.append({QStringLiteral("one.txt"), QString(), "one"});
    // The attachment gives no metadata or comments line beside its own.
    EXPECT_EQ(surveyed(built(doc)), (QStringList{QStringLiteral("Attached files: 1"), QString::fromLatin1(kEarlier)}));
    Written w(removed(built(doc), only(1)));
    EXPECT_TRUE(w.checked) << w.checkReport.toStdString();
    EXPECT_TRUE(w.tool(QStringLiteral("pdfdetach"), {QStringLiteral("-list")}).contains(QStringLiteral("0 embedded files")));
}

// The inputs that once crashed or hung the redaction code, surveyed and cleaned: each run ends,
// with a document or a reason.
TEST(SanitizeRemoval, HostileInputsFinish)
{
    // The filter's inputs are replayed here as whole documents too, though they were found by
    // another entry point. The return value is how many inputs ran.
    const int replayed = Fixture::replayInputs(
        {QStringLiteral(QM_REDACT_FUZZ_REGRESSIONS), QStringLiteral(QM_REDACT_FUZZ_SEEDS),
         QStringLiteral(QM_REDACT_FILTER_FUZZ_REGRESSIONS)},
        [](const uint8_t* data, size_t size) {
            const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
            QString error;
            const SanitizeReport report = Redactor::survey(bytes, {}, &error);
            // Exactly one of the two has to be there. Lines with an error, or neither, would leave
            // the caller unable to tell whether the survey worked.
            EXPECT_TRUE(report.lines.isEmpty() != error.isEmpty());
            // Cleared so that a message from the survey isn't taken for one from the removal.
            error.clear();
            const QByteArray out = Redactor::sanitize(bytes, {}, SanitizeOptions(), nullptr, &error);
            EXPECT_TRUE(out.isEmpty() != error.isEmpty());
        });
    // Without this the test would pass on empty or missing folders.
    EXPECT_GT(replayed, 0);
}

// Text that draws nothing a reader sees is hidden text: squeezed to nothing, or drawn wholly
// outside the clip. Text the clip shows, or drawn after the clip was lifted, stays.
TEST(SanitizeRemoval, TextThatDrawsNothingIsHiddenText)
{
    // The small clip covers x 300 to 320 and y 100 to 120, far from the word at 72, 450. The clip
    // of the inside case covers x 60 to 260 and y 440 to 470, so the word shows. In the form case
    // the clip is set on the page and the word drawn in the form, so the clip has to be carried
    // into it.
    const struct {
        const char* name;
        QByteArray content;
        bool hidden;
    } cases[] = {
        {"at zero horizontal scale", "BT /F1 12 Tf 0 Tz 72 450 Td (Hiddenword) Tj ET", true},
        {"at zero size", "BT /F1 0 Tf 72 450 Td (Hiddenword) Tj ET", true},
        {"wholly outside the clip", "q 300 100 20 20 re W n BT /F1 12 Tf 72 450 Td (Hiddenword) Tj ET Q", true},
        {"outside two clips that meet nowhere near it",
         "q 0 0 612 792 re W n 300 100 20 20 re W* n BT /F1 12 Tf 72 450 Td (Hiddenword) Tj ET Q", true},
        {"outside the clip in a form", "q 300 100 20 20 re W n /Fm Do Q", true},
        {"inside the clip", "q 60 440 200 30 re W n BT /F1 12 Tf 72 450 Td (Hiddenword) Tj ET Q", false},
        {"after the clip was lifted", "q 300 100 20 20 re W n Q BT /F1 12 Tf 72 450 Td (Hiddenword) Tj ET", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc;
        doc.pages.append(Fixture::Page{});
        doc.pages[0].texts.append({72, 720, QStringLiteral("Visible words"), 12});
        doc.pages[0].content = c.content;
        // Only the form case names the form, so the other documents don't contain a second copy of
        // the word that would spoil the search below.
        if (c.content.contains("/Fm Do")) {
            doc.pages[0].resources = "/XObject << /Fm {{stream:0}} >>";
            doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 << /Type "
                            "/Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                            "BT /F1 12 Tf 72 450 Td (Hiddenword) Tj ET"}};
        }
        const QByteArray bytes = built(doc);
        const QString survey = surveyed(bytes).join(u'|');
        // Hiddenword has 10 characters, and the line has to be missing when the word can be seen.
        EXPECT_EQ(survey.contains(QStringLiteral("Hidden or cropped-away text: 10 characters")), c.hidden)
            << survey.toStdString();
        Written written(removed(bytes, only(5)));
        EXPECT_TRUE(written.checked) << written.checkReport.toStdString();
        // Checked in the raw content, since text that draws nothing may not appear in the
        // extracted text even when it is still there.
        EXPECT_EQ(written.qdf.contains("Hiddenword"), !c.hidden);
        EXPECT_TRUE(written.text.contains(QStringLiteral("Visible words")));
    }
}

// A portfolio whose files go with the attached files: its layout (schema field names, sort order
// and the file it opens with) goes with them, so no name of a removed file and no field name is
// left; without that category the portfolio stays whole.
TEST(SanitizeRemoval, APortfolioLeavesWithItsFiles)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.pages[0].texts.append({72, 720, QStringLiteral("Cover page"), 12});
    // The portfolio names the file in the name tree and again in /D, the entry it opens with; the
    // schema adds a field name. Taking out only the name tree would leave the other two.
    d.catalogExtra = "/Names << /EmbeddedFiles << /Names [(Vexmoor plan.txt) {{object:0}}] >> >> "
                     "/Collection << /Type /Collection /View /D /D (Vexmoor plan.txt) "
                     "/Schema << /Project << /Subtype /S /N (Vexmoor project) >> >> >>";
    // /CI holds the file's value for the schema's field, so it has to go along with the
    // specification.
    d.objects = {"<< /Type /Filespec /F (Vexmoor plan.txt) /EF << /F {{stream:0}} >> /CI << /Project (Vexmoor budget) >> >>"};
    d.streams = {{"/Type /EmbeddedFile", "inside"}};
    const QByteArray input = built(d);
    SanitizeReport report;
    Written w(removed(input, only(1), &report));
    EXPECT_TRUE(w.checked) << w.checkReport.toStdString();
    EXPECT_EQ(report.lines, QStringList{QStringLiteral("Attached files: 1")});
    EXPECT_FALSE(w.hasKey("/Collection"));
    // One word runs through the file name, the schema and the field value, so a single search
    // covers all the places at once.
    EXPECT_FALSE(w.qdf.contains("Vexmoor")) << w.qdf.toStdString();
    EXPECT_TRUE(w.text.contains(QStringLiteral("Cover page")));
    // Another category is run on the same input, to show that the layout goes because of the
    // attached files flag and not because the file is rewritten.
    Written kept(removed(input, only(0)));
    EXPECT_TRUE(kept.hasKey("/Collection"));
    EXPECT_TRUE(kept.qdf.contains("Vexmoor project"));
}
