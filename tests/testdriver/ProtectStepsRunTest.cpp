/*
 * Checks the protection, redaction and clean-up steps by their effect on saved files. The fixture
 * holds the folders and the helpers; the tests build documents with the words or hidden parts they
 * look for, or take ready ones, hand over a step list, and compare the printed lines. Where a file
 * is saved, outside tools then look into it, because the program's own report cannot prove that
 * something is gone. An undone copy or a fresh run from the same input often serves as the
 * counterpart. Step order matters throughout, as each step works on what the ones before it left.
 */
#include "FixtureBuilder.h"
#include "HiddenWordFixtures.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// The protect and redact steps end to end: the real executable on a real X server (xvfb-run)
// protects, unlocks and removes security, encrypts for certificates, marks, finds, applies and
// sanitizes; each written file is read by qpdf, pdfinfo, pdftotext, pdfimages, pdfdetach and
// pdftoppm.
namespace {

// Common ground of the tests below. googletest makes a new object for each test, so the folders
// and the run counter start afresh, while several runs inside one test share them.
class ProtectStepsRun : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests can rely on
    // the tools and on both folders.
    void SetUp() override
    {
        const QString missing = XvfbRun::missingTool(
            {"xvfb-run", "qpdf", "pdfinfo", "pdftotext", "pdfimages", "pdfdetach", "pdftoppm", "openssl", "cmp"});
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
    }
    // Just joins the name to the folder; the file need not exist.
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // The environment is taken by value so that LANG can be added without touching the caller's
    // map; a LANG given by the caller is overwritten. The counter names the pictures shot1.png,
    // shot2.png and so on, so a second run does not replace the first one's.
    XvfbRun::Output run(const QString& input, const QStringList& steps, QHash<QString, QString> env = {})
    {
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        return XvfbRun::run(input, dir.filePath(QStringLiteral("shot%1.png").arg(++runs)), steps, tmp.path(), env);
    }
    // Empty lines are dropped, so the indexes used by the tests count the lines that hold text.
    static QStringList lines(const XvfbRun::Output& out) { return out.out.split(u'\n', Qt::SkipEmptyParts); }
    static Witness::Run tool(const char* program, const QStringList& args)
    {
        return Witness::run(QLatin1String(program), args);
    }
    // Uses EXPECT because ASSERT returns without a value and so does not compile in a function
    // that returns one. After a failed write the path is still returned, and the test goes on to
    // fail at its run.
    QString writeDoc(const char* name, const Fixture::Doc& doc) const
    {
        const QString file = path(name);
        EXPECT_TRUE(Fixture::write(doc, file));
        return file;
    }

    // Holds the documents, the saved files and the pictures. QTemporaryDir removes its folder when
    // the test object goes away.
    QTemporaryDir dir;
    // Handed to each run as its own folder, apart from the files under test.
    QTemporaryDir tmp;
    int runs = 0;
};

// Compared for equality with a printed line, so the wording has to match the program's to the
// letter.
QString refusal(const char* what)
{
    return QStringLiteral("NOTE<<This document's security doesn't allow %1. Choose Protect a PDF > Enter permissions "
                          "password to unlock it.>>")
        .arg(QLatin1String(what));
}

// Two numbered pages with one more line on the first, added to the page's own text.
Fixture::Doc plainDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].texts << Fixture::Text{72, 600, QStringLiteral("Words to keep safe"), 20};
    return doc;
}

// 1-3: password security applied, read back, unlocked, removed; undone before saving.
TEST_F(ProtectStepsRun, PasswordSecurityRoundTrip)
{
    const QString input = writeDoc("input.pdf", plainDoc());
    const QString protectedFile = path("p.pdf");
    // The fields are the open password, the permissions password, then printing, changes and
    // copying, with 0 for not allowed. Screen reader access is not given and comes out as allowed
    // in the line below.
    const XvfbRun::Output first =
        run(input, {"protect.password:o1|p1|0|0|0", "protect.info", "saveas:" + protectedFile});
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    const QStringList out = lines(first);
    EXPECT_TRUE(out.contains(QStringLiteral("NOTE<<Password security applied>>"))) << first.out.toStdString();
    const QStringList security = XvfbRun::linesWith(first.out, QStringLiteral("SECURITY<<"));
    // This has to stop the test when it fails, since the next check reads element 0.
    ASSERT_EQ(security.size(), 1);
    // The comparison ends at "perms=", which leaves the number after it open.
    EXPECT_TRUE(security[0].startsWith(
        QLatin1String("SECURITY<<encrypted=1|cert=0|method=AES-256|owner=1|open=1|print=0|changes=0|copy=0|access=1|"
                      "recipients=0|perms=")))
        << security[0].toStdString();

    const QString shown = tool("qpdf", {"--show-encryption", "--password=p1", protectedFile}).output;
    for (const char* expected : {"R = 6", "AESv3", "P = ", "print low resolution: not allowed",
                                 "extract for any purpose: not allowed", "modify other: not allowed"})
        EXPECT_TRUE(shown.contains(QLatin1String(expected))) << expected << "\n" << shown.toStdString();
    // pdfinfo is given the open password, so it reports the limits an ordinary reader meets. The
    // search text stops after the copy entry and leaves the rest of the list free.
    const Witness::Run info = tool("pdfinfo", {"-upw", "o1", protectedFile});
    EXPECT_EQ(info.exitCode, 0) << info.output.toStdString();
    EXPECT_TRUE(info.output.contains(QLatin1String("yes (print:no copy:no"))) << info.output.toStdString();
    EXPECT_NE(tool("pdfinfo", {protectedFile}).exitCode, 0);
    EXPECT_TRUE(Witness::qpdfCheck(protectedFile, nullptr, QStringLiteral("p1")));

    // Opened with the open password: restricted until unlocked, then plain once saved.
    const QString plain = path("plain.pdf");
    // The first trytool prints a refusal and then its ALLOWED line; after protect.unlock the same
    // tool prints ALLOWED alone. protect.remove stands after the unlocking, once the permissions
    // password has lifted the limits. The open password is used at the start and the permissions
    // password by protect.unlock.
    const XvfbRun::Output second = run(protectedFile,
                                       {"trytool:comment", "securitybar", "protect.unlock", "trytool:comment",
                                        "protect.remove", "saveas:" + plain},
                                       {{QStringLiteral("QUILLMAR_TEST_PASSWORD"), QStringLiteral("o1")},
                                        {QStringLiteral("QUILLMAR_TEST_PERMISSIONS_PASSWORD"), QStringLiteral("p1")}});
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString() << second.err.toStdString();
    const QStringList out2 = lines(second);
    // Guards the fixed indexes 0 to 4 used below.
    ASSERT_GE(out2.size(), 5) << second.out.toStdString();
    EXPECT_EQ(out2[0], refusal("commenting"));
    EXPECT_EQ(out2[1], QStringLiteral("ALLOWED<<comment=0>>"));
    ASSERT_TRUE(out2[2].startsWith(QLatin1String("SECURITYBAR<<"))) << second.out.toStdString();
    // The bar has to name each of the things that are denied, in whatever order it lists them.
    for (const char* word : {"printing", "copying", "changes", "comments", "filling in forms"})
        EXPECT_TRUE(out2[2].contains(QLatin1String(word))) << word << " in " << out2[2].toStdString();
    EXPECT_TRUE(out2[3].startsWith(QLatin1String("NOTE<<"))) << second.out.toStdString();
    EXPECT_EQ(out2[4], QStringLiteral("ALLOWED<<comment=1>>"));
    EXPECT_TRUE(tool("qpdf", {"--show-encryption", plain}).output.contains(QLatin1String("File is not encrypted")));
    EXPECT_TRUE(Witness::qpdfCheck(plain));

    // Applied and undone: nothing left.
    const XvfbRun::Output third = run(input, {"protect.password:x", "edit.undo", "protect.info"});
    ASSERT_EQ(third.exitCode, 0) << third.out.toStdString() << third.err.toStdString();
    const QStringList security3 = XvfbRun::linesWith(third.out, QStringLiteral("SECURITY<<"));
    ASSERT_EQ(security3.size(), 1);
    EXPECT_TRUE(security3[0].startsWith(QLatin1String("SECURITY<<encrypted=0|"))) << security3[0].toStdString();
}

// 4: certificate security for the user's own ID and a peer's certificate, reopened with the ID.
TEST_F(ProtectStepsRun, CertificateSecurityOpensWithTheId)
{
    const QString input = writeDoc("input.pdf", plainDoc());
    const QString peer = path("peer.pem");
    // Makes a self-signed certificate valid for two days. The key stays in the test's folder and
    // is not passed to the program.
    const Witness::Run made = tool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                               path("peer.key"), "-out", peer, "-days", "2", "-subj", "/CN=Peer"});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    const QString sealed = path("c.pdf");
    // reopen comes after the save, so the lines from protect.info onwards describe the sealed file
    // as opened with the ID.
    const QStringList steps{"signid:Jane Doe||j@x.org|secret12", "protect.certificate:myid;" + peer + "|0|1|0",
                            "saveas:" + sealed, "reopen", "protect.info", "securitybar", "trytool:sign"};
    const XvfbRun::Output good =
        run(input, steps, {{QStringLiteral("QUILLMAR_TEST_ID_PASSWORD"), QStringLiteral("secret12")}});
    ASSERT_EQ(good.exitCode, 0) << good.out.toStdString() << good.err.toStdString();
    const QStringList out = lines(good);
    EXPECT_TRUE(out.contains(QStringLiteral("RECIPIENTS<<2>>"))) << good.out.toStdString();
    const QStringList security = XvfbRun::linesWith(good.out, QStringLiteral("SECURITY<<"));
    ASSERT_EQ(security.size(), 1);
    EXPECT_TRUE(security[0].startsWith(QLatin1String("SECURITY<<encrypted=1|cert=1|"))) << security[0].toStdString();
    EXPECT_TRUE(security[0].contains(QLatin1String("|recipients=2|"))) << security[0].toStdString();
    const QStringList bar = XvfbRun::linesWith(good.out, QStringLiteral("SECURITYBAR<<"));
    ASSERT_EQ(bar.size(), 1);
    EXPECT_TRUE(bar[0].contains(QLatin1String("Jane Doe"))) << bar[0].toStdString();
    // Signing is turned down with a note of its own, not with the wording of a denied permission,
    // and the tool then counts as not allowed.
    EXPECT_TRUE(out.contains(QStringLiteral("NOTE<<Signing a certificate-encrypted document isn't supported yet.>>")))
        << good.out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("ALLOWED<<sign=0>>"))) << good.out.toStdString();
    EXPECT_FALSE(good.out.contains(QLatin1String("secret12")));
    EXPECT_FALSE(tool("qpdf", {"--show-encryption", sealed}).output.contains(QLatin1String("File is not encrypted")));

    // The wrong ID password: the file does not open again.
    const XvfbRun::Output wrong =
        run(input, steps, {{QStringLiteral("QUILLMAR_TEST_ID_PASSWORD"), QStringLiteral("not-it")}});
    EXPECT_EQ(wrong.exitCode, 4) << wrong.out.toStdString() << wrong.err.toStdString();
}

// 5: the words go from the page, the document's texts and a picture; page 3 goes whole.
Fixture::Doc personalDoc()
{
    // The same name, phone number and mail address are spread over page text, a comment, a field
    // value, the document's properties, XMP and an outline entry. Searching marks the page text;
    // the other places show whether applying follows the words beyond it.
    Fixture::Doc doc = Fixture::numberedPages(3);
    Fixture::Page& page = doc.pages[0];
    // Each line has words beside the personal ones, so the test can tell a precise removal from
    // the loss of a whole line.
    page.texts << Fixture::Text{72, 640, QStringLiteral("Ann Example lives here"), 14}
               << Fixture::Text{72, 610, QStringLiteral("Call 555-123-4567 today"), 14}
               << Fixture::Text{72, 580, QStringLiteral("Mail ann@example.org now"), 14}
               << Fixture::Text{72, 200, QStringLiteral("Neighbour words stay"), 14};
    // A red picture of 100 x 100 points at (300, 300).
    doc.streams << Fixture::Stream{"/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
                                   "/BitsPerComponent 8",
                                   QByteArray::fromHex(QByteArray("ff0000").repeated(16))};
    // {{stream:0}} stands for the first entry of doc.streams, so the picture has to be added
    // before the metadata, which is stream 1.
    page.resources = "/XObject << /Im1 {{stream:0}} >>";
    // The matrix stretches the picture's unit square to 100 x 100 points with its lower left
    // corner at (300, 300).
    page.content = "q 100 0 0 100 300 300 cm /Im1 Do Q";
    // These sit on page 2, which gets no mark at all, so their words can go only through the
    // clean-up of the document's texts.
    doc.pages[1].annots << "<< /Subtype /FreeText /Rect [72 500 372 530] /Contents (Ask Ann Example) /DA (/Helv 12 Tf 0 g) >>"
                        << "<< /Subtype /Widget /FT /Tx /T (contact) /V (ann@example.org) /Rect [72 100 272 120] "
                           "/DA (/Helv 10 Tf 0 g) >>";
    doc.pages[2].texts << Fixture::Text{72, 500, QStringLiteral("Only on page three"), 14};
    doc.info.insert("Title", QStringLiteral("File of Ann Example"));
    doc.info.insert("Author", QStringLiteral("ann@example.org"));
    doc.info.insert("Subject", QStringLiteral("Ring 555-123-4567"));
    doc.streams << Fixture::Stream{"/Type /Metadata /Subtype /XML",
                                   "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                                   "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                                   "rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:creator><rdf:Seq><rdf:li>"
                                   "Ann Example</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>"
                                   "<?xpacket end='w'?>"};
    doc.catalogExtra = "/Metadata {{stream:1}}";
    doc.outline << Fixture::OutlineItem{QStringLiteral("Ann Example chapter"), 0, {}, true};
    return doc;
}

// The /Rect of every /Redact of the file, as pdftotext's -x -y -W -H in points (top-left).
QList<QRectF> redactBoxes(const QString& file)
{
    QList<QRectF> boxes;
    for (const QJsonObject& dict : XvfbRun::annotDicts(file)) {
        if (dict.value(QStringLiteral("/Subtype")).toString() != QLatin1String("/Redact"))
            continue;
        const QJsonArray r = dict.value(QStringLiteral("/Rect")).toArray();
        // PDF counts y upwards from the bottom, pdftotext downwards from the top of a page 792
        // points high. A /Rect of [72 500 372 530] turns into a box at (72, 262), 300 wide and 30
        // high.
        boxes << QRectF(QPointF(r[0].toDouble(), 792 - r[3].toDouble()), QPointF(r[2].toDouble(), 792 - r[1].toDouble()));
    }
    return boxes;
}

TEST_F(ProtectStepsRun, RedactionRemovesTheWordsEverywhere)
{
    const QString input = writeDoc("input.pdf", personalDoc());
    const QString redacted = path("r.pdf");
    const QString undone = path("u.pdf");
    // The box counts pages from 0 and y from the top: the picture spans 392 to 492 there, so 412
    // to 462 lies inside it. redact.pages counts from 1. The marks add up to one box, two
    // patterns, one term and one page, which makes 5. The look is set before the marks are made,
    // and edit.undo after the first save brings the marks back for the second.
    const QStringList steps{"redact.look:#000000|REDACTED",
                            "redact.box:0|320,412,50,50",
                            "redact.find:patterns|email,phone",
                            "redact.find:terms|Ann Example",
                            "redact.pages:3",
                            "redact.marks",
                            "redact.apply",
                            "saveas:" + redacted,
                            "edit.undo",
                            "redact.marks",
                            "saveas:" + undone};
    const XvfbRun::Output result = run(input, steps);
    ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const QStringList out = lines(result);
    // The phone number comes first although the mail pattern was named first: finds are listed as
    // they stand on the page. Both are on page 1, so the comment and the field of page 2 are not
    // among them.
    EXPECT_TRUE(out.contains(QStringLiteral("FOUND<<2|p1:555-123-4567;p1:ann@example.org>>"))) << result.out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("FOUND<<1|p1:Ann Example>>"))) << result.out.toStdString();
    // The first count is taken before applying and the second after the undo, so equal numbers
    // show that all five came back.
    EXPECT_EQ(XvfbRun::linesWith(result.out, QStringLiteral("MARKS<<")), (QStringList{"MARKS<<5>>", "MARKS<<5>>"}));
    const QStringList report = XvfbRun::linesWith(result.out, QStringLiteral("REDACT<<"));
    ASSERT_EQ(report.size(), 1) << result.out.toStdString();
    // Five marks lie on two pages, 1 and 3, and one picture was touched.
    EXPECT_TRUE(report[0].startsWith(QLatin1String("REDACT<<marks=5|pages=2|"))) << report[0].toStdString();
    EXPECT_TRUE(report[0].contains(QLatin1String("|images=1|"))) << report[0].toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("NOTE<<Redactions applied>>"))) << result.out.toStdString();

    QString check;
    EXPECT_TRUE(Witness::qpdfCheck(redacted, &check)) << check.toStdString();
    const QStringList words{"Ann Example", "555-123-4567", "ann@example.org"};
    const QString text = Witness::pdfToText(redacted);
    for (const QString& word : words)
        EXPECT_FALSE(text.contains(word, Qt::CaseInsensitive)) << word.toStdString() << " in " << text.toStdString();
    // These words stood right beside the removed ones or elsewhere on the page, and REDACTED is
    // the label drawn on the marks. Removing too much would fail here.
    for (const char* kept : {"lives here", "today", "now", "Neighbour words stay", "REDACTED", "Page 1"})
        EXPECT_TRUE(text.contains(QLatin1String(kept))) << kept << " not in " << text.toStdString();
    // Nothing under any mark (the marks as they were, read from the undone copy).
    const QList<QRectF> boxes = redactBoxes(undone);
    EXPECT_EQ(boxes.size(), 5);
    // The marks are gone from the redacted file once applied, so their places come from the undone
    // copy. Coordinates are cut to whole points and one point is added to each size. Page 1 is
    // read for each box, and the whole-page box of page 3 simply covers all of it.
    for (const QRectF& box : boxes) {
        const QString under =
            tool("pdftotext", {"-f", "1", "-l", "1", "-x", QString::number(int(box.x())), "-y",
                               QString::number(int(box.y())), "-W", QString::number(int(box.width()) + 1), "-H",
                               QString::number(int(box.height()) + 1), redacted, "-"})
                .output;
        for (const QString& word : words)
            EXPECT_FALSE(under.contains(word, Qt::CaseInsensitive)) << word.toStdString();
    }
    // Page 3 has nothing of its own left.
    const QString third = Witness::pdfToText(redacted, 3);
    EXPECT_FALSE(third.contains(QLatin1String("Page 3")) || third.contains(QLatin1String("three"))) << third.toStdString();
    // Not in the file either: page content, /Info, XMP, outline, comment, field value.
    const QString qdf = QString::fromLatin1(
        tool("qpdf", {"--qdf", "--object-streams=disable", redacted, "-"}).output.toLatin1());
    for (const QString& word : words)
        EXPECT_FALSE(qdf.contains(word, Qt::CaseInsensitive)) << word.toStdString();
    // The picture is rewritten: black under the box.
    const Witness::Run images = tool("pdfimages", {"-list", redacted});
    EXPECT_EQ(images.exitCode, 0);
    EXPECT_EQ(images.output.trimmed().split(u'\n').size(), 3) << images.output.toStdString();   // header, rule, one picture
    // At 72 dpi a pixel is a point, so (323, 415) lies 3 points inside the corner of the box at
    // (320, 412), where the picture was red before.
    const QImage page = XvfbRun::renderPage(redacted, QStringLiteral("redacted-page"), 72);
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(QColor(page.pixel(323, 415)), QColor(Qt::black));
    // Undone: the marks and the words are back.
    EXPECT_TRUE(Witness::pdfToText(undone).contains(QLatin1String("Ann Example lives here")));
}

// 6: every category, then only comments and thumbnails.
Fixture::Doc hiddenDoc()
{
    // One small example of each thing the clean-up knows: properties, XMP, a script run on
    // opening, a layer that is switched off, attachments, an outline entry, a comment and a
    // thumbnail.
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.info.insert("Title", QStringLiteral("Secret title"));
    doc.streams << Fixture::Stream{"/Type /Metadata /Subtype /XML",
                                   "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
                                   "<?xpacket end='w'?>"}
                << Fixture::Stream{"/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", "abc"};
    // The numbers point into doc.streams and doc.objects: stream 0 is the XMP and stream 1 the
    // thumbnail, object 0 the script and object 1 the layer. A new entry has to go at the end, or
    // these references shift.
    doc.catalogExtra = "/Metadata {{stream:0}} /OpenAction {{object:0}} "
                       "/OCProperties << /OCGs [{{object:1}}] /D << /OFF [{{object:1}}] >> >>";
    doc.objects << "<< /S /JavaScript /JS (app.alert\\(1\\)) >>" << "<< /Type /OCG /Name (Secret layer) >>";
    doc.attachments << Fixture::Attachment{QStringLiteral("a.txt"), {}, "first"}
                    << Fixture::Attachment{QStringLiteral("b.txt"), {}, "second"};
    doc.outline << Fixture::OutlineItem{QStringLiteral("Chapter"), 1, {}, true};
    doc.pages[0].resources = "/Properties << /L1 {{object:1}} >>";
    // BDC with /OC ties the text to the layer through the name /L1, which the page's /Properties
    // resource leads to object 1. The name has to be the same in both lines.
    doc.pages[0].content = "/OC /L1 BDC BT /F1 14 Tf 72 400 Td (Layered secret) Tj ET EMC";
    doc.pages[0].annots << "<< /Subtype /Text /Rect [300 700 320 720] /Contents (A comment) >>";
    doc.pages[0].extra = "/Thumb {{stream:1}}";
    return doc;
}

// A Type 3 glyph whose ToUnicode entry spells a whole word of eleven letters, found through the
// Find Text & Redact road with and without matching case and whole words: the word is found and
// marked, applying names no place left, and no text tool reads it in the saved file.
TEST_F(ProtectStepsRun, AWordOneGlyphSpellsIsFoundAndApplied)
{
    const QList<HiddenWords::Shape> shapes = HiddenWords::shapes();
    // The shape is looked up by its description, so that text works as a key and has to match the
    // fixture's. The assertion below stops the test before the end iterator could be read.
    const auto shape = std::find_if(shapes.begin(), shapes.end(), [](const HiddenWords::Shape& s) {
        return QLatin1String(s.name) == QLatin1String("one code that reads as a word of eleven letters");
    });
    ASSERT_NE(shape, shapes.end());
    const QString input = writeDoc("input.pdf", shape->doc);
    const struct {
        const char* find;
        // After the term come match case and whole words. The lower-case term with 0 and 1 has to
        // find the capitalised word by ignoring case; the second has the exact spelling with case
        // matched and whole words off.
        const char* saved;
    } cases[] = {{"redact.find:terms|vexmoorland|0|1", "whole.pdf"}, {"redact.find:terms|Vexmoorland|1|0", "case.pdf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.find);
        const QString redacted = path(c.saved);
        const XvfbRun::Output result = run(input, {QLatin1String(c.find), "redact.apply", "saveas:" + redacted});
        ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
        // The word is reported as the document spells it, also when the search term was in lower
        // case.
        EXPECT_TRUE(lines(result).contains(QStringLiteral("FOUND<<1|p1:Vexmoorland>>"))) << result.out.toStdString();
        const QStringList report = XvfbRun::linesWith(result.out, QStringLiteral("REDACT<<"));
        ASSERT_EQ(report.size(), 1) << result.out.toStdString();
        // The report names places it could not clear after "remaining=", so the absence of that
        // entry is the claim; the finders below test it from outside.
        EXPECT_FALSE(report[0].contains(QLatin1String("remaining="))) << report[0].toStdString();
        // One needle is passed, so element 0 is its list of tools that still find it, and an empty
        // list is wanted.
        const QStringList found =
            Witness::needleFinders(redacted, {{QStringLiteral("Vexmoorland"), "Vexmoorland"}}, true).value(0);
        EXPECT_TRUE(found.isEmpty()) << "still found by " << found.join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(Witness::pdfToText(redacted).contains(QLatin1String("Page words stay")));
    }
}

// Chinese, Japanese and Korean in fonts that are not embedded, written through the predefined
// Unicode CMaps (made by mutool create) across and down the page, and a column in an embedded font
// written with Identity-V: the page reads the words as the page shows them, Find Text & Redact
// finds the word in the middle, and applying takes exactly its glyphs, so that neither pdftotext
// nor mutool reads it in the saved file while the characters on both sides of it stay.
TEST_F(ProtectStepsRun, CjkWordsAreFoundAndRedactedAcrossAndDown)
{
    std::vector<Fixture::CjkPage> cases(std::begin(Fixture::kCjkPredefinedPages), std::end(Fixture::kCjkPredefinedPages));
    cases.push_back({"vertical-column.pdf", "合同编号机密项目结束保留"});
    // mutool is needed by this test alone, so its absence skips this one and not the whole group.
    if (!XvfbRun::missingTool({"mutool"}).isEmpty())
        GTEST_SKIP() << "mutool is not installed (scripts/setup installs it)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString text = QString::fromUtf8(c.text);
        // The texts are cut as four characters, a word of two, and the rest. In the column above,
        // 12 characters long, that is 4 + 2 + 6.
        const QString word = text.mid(4, 2);
        const QString redacted = path("redacted.pdf");
        // The name is the same in each round. Without the removal, a run that saved nothing would
        // leave the previous round's file to be checked.
        QFile::remove(redacted);
        // QM_FIXTURE_DIR is a string literal set by the build and is joined to the "/" by the
        // compiler. These documents are ready-made files and are read from the source folder,
        // while the result is saved in the test's own.
        const XvfbRun::Output result =
            run(QStringLiteral(QM_FIXTURE_DIR "/") + QLatin1String(c.file),
                {"pagetext", "redact.find:terms|" + word, "redact.apply", "saveas:" + redacted});
        ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
        EXPECT_TRUE(lines(result).contains("PAGES<<1: " + text + ">>")) << result.out.toStdString();
        EXPECT_TRUE(lines(result).contains("FOUND<<1|p1:" + word + ">>")) << result.out.toStdString();
        const QStringList report = XvfbRun::linesWith(result.out, QStringLiteral("REDACT<<"));
        ASSERT_EQ(report.size(), 1) << result.out.toStdString();
        // One glyph for each of the word's two characters.
        EXPECT_TRUE(report[0].contains(QLatin1String("glyphs=2"))) << report[0].toStdString();
        EXPECT_FALSE(report[0].contains(QLatin1String("remaining="))) << report[0].toStdString();
        QString remarks;
        EXPECT_TRUE(Witness::readsCleanly(redacted, &remarks)) << remarks.toStdString();
        const Witness::Run drawn = tool("mutool", {"draw", "-F", "txt", redacted});
        for (const QString& read : {Witness::pdfToText(redacted), drawn.output}) {
            QString compact = read;
            // Text running down the page may come out with a line break after each character, so
            // white space goes before the comparison.
            compact.remove(QRegularExpression(QStringLiteral("\\s")));
            // Each character is looked for by itself, so half a word left behind fails too. This
            // needs texts that do not use either character a second time.
            EXPECT_FALSE(compact.contains(word.at(0)) || compact.contains(word.at(1))) << compact.toStdString();
            // The neighbours on both sides, and the rest of the line, stay.
            EXPECT_TRUE(compact.contains(text.left(4))) << compact.toStdString();
            EXPECT_TRUE(compact.contains(text.mid(6))) << compact.toStdString();
        }
    }
}

// A portfolio whose page shows a word that its files' names, collection items and schema, a form
// field's export name, a stamp's look and a combo box's options hold too: Find Text & Redact and
// applying leave it nowhere in the file (no place named as remaining), the stamp keeps its look
// and the combo box its own; removing hidden information takes the portfolio's layout with its
// files, so nothing names a file that is gone.
TEST_F(ProtectStepsRun, APortfolioAndItsLooksKeepNoWord)
{
    Fixture::Doc doc;
    doc.pages.resize(1);
    doc.pages[0].texts = {{72, 720, QStringLiteral("Vexmoor report"), 12}, {72, 690, QStringLiteral("Page words stay"), 12}};
    // The catalog holds the word as the attachment's key in the name tree, as the portfolio's
    // start document and as a column title of its schema. None of these is page text, so the
    // search alone would not touch them.
    doc.catalogExtra = "/Names << /EmbeddedFiles << /Names [(Vexmoor plan.txt) {{object:0}}] >> >> "
                       "/Collection << /Type /Collection /View /D /D (Vexmoor plan.txt) "
                       "/Schema << /Project << /Subtype /S /N (Vexmoor project) >> >> >>";
    // Object 0 is the file entry that the name tree points to; it repeats the name twice and has
    // the word in its collection item.
    doc.objects = {"<< /Type /Filespec /F (Vexmoor plan.txt) /UF (Vexmoor plan.txt) /EF << /F {{stream:0}} >> "
                   "/CI << /Project (Vexmoor budget) >> >>"};
    // Stream 0 is the attached file, 1 the stamp's look with the word drawn in it, and 2 the combo
    // box's look, which shows another option. The annotations refer to 1 and 2 by position.
    doc.streams = {{"/Type /EmbeddedFile", "inside"},
                   {"/Type /XObject /Subtype /Form /BBox [0 0 240 40] /Resources << /Font << /Helv << /Type /Font "
                    "/Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >>",
                    "1 0 0 RG 2 w 1 1 238 38 re S BT 1 0 0 rg /Helv 20 Tf 10 12 Td (Vexmoor approved) Tj ET"},
                   {"/Type /XObject /Subtype /Form /BBox [0 0 120 16] /Resources << /Font << /Helv << /Type /Font "
                    "/Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >>",
                    "/Tx BMC BT /Helv 10 Tf 0 g 2 4 Td (Other) Tj ET EMC"}};
    // /Ff 131072 is 1 << 17, the flag that makes a choice field a combo box. The word is in the
    // export name and in an option that is not chosen, so what the field shows gives no hint of
    // it.
    doc.pages[0].annots = {
        "<< /Subtype /Stamp /Name /Approved /Rect [300 500 540 540] /AP << /N {{stream:1}} >> >>",
        "<< /Subtype /Widget /FT /Ch /Ff 131072 /T (choice) /TM (vexmoor_choice) /Opt [(Vexmoor corp) (Other)] "
        "/V (Other) /DA (/Helv 0 Tf 0 g) /Rect [72 400 192 416] /AP << /N {{stream:2}} >> >>"};
    const QString input = writeDoc("portfolio.pdf", doc);
    const QString redacted = path("portfolio-redacted.pdf");
    const XvfbRun::Output result = run(input, {"redact.find:terms|Vexmoor", "redact.apply", "saveas:" + redacted});
    ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const QStringList report = XvfbRun::linesWith(result.out, QStringLiteral("REDACT<<"));
    ASSERT_EQ(report.size(), 1) << result.out.toStdString();
    EXPECT_FALSE(report[0].contains(QLatin1String("remaining="))) << report[0].toStdString();
    QString remarks;
    EXPECT_TRUE(Witness::readsCleanly(redacted, &remarks)) << remarks.toStdString();
    const QStringList found = Witness::needleFinders(redacted, {{QStringLiteral("Vexmoor"), "Vexmoor"}}, true).value(0);
    EXPECT_TRUE(found.isEmpty()) << "still found by " << found.join(QStringLiteral(", ")).toStdString();
    const QString objects = QString::fromUtf8(QJsonDocument(Witness::qpdfObjectValues(redacted)).toJson(QJsonDocument::Compact));
    // The word is replaced within the name and the rest of the name stays, so the attachment can
    // still be told by it.
    EXPECT_TRUE(objects.contains(QLatin1String("u:[redacted] plan.txt"))) << objects.toStdString();
    // The stamp and the combo box keep looks of their own: 2 form looks besides the page.
    EXPECT_EQ(objects.count(QLatin1String("\"/Subtype\":\"/Form\"")), 2) << objects.toStdString();
    EXPECT_TRUE(Witness::pdfToText(redacted).contains(QLatin1String("Page words stay")));

    const QString sanitized = path("portfolio-sanitized.pdf");
    // Starts again from the untouched input, so the word is still in it and what disappears is the
    // work of sanitizing alone.
    const XvfbRun::Output second = run(input, {"sanitize:attachments", "saveas:" + sanitized});
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString() << second.err.toStdString();
    EXPECT_TRUE(Witness::readsCleanly(sanitized, &remarks)) << remarks.toStdString();
    const QString json = tool("qpdf", {"--json", sanitized}).output;
    // The layout names its start document, so leaving it behind would keep the name of a file that
    // has been removed. The second check looks for that name anywhere in the objects.
    EXPECT_FALSE(json.contains(QLatin1String("/Collection"))) << json.toStdString();
    EXPECT_FALSE(json.contains(QLatin1String("plan.txt"))) << json.toStdString();
}

TEST_F(ProtectStepsRun, SanitizeEverythingThenOnlySome)
{
    const QString input = writeDoc("input.pdf", hiddenDoc());
    const QString all = path("s.pdf");
    // The survey goes first, because after sanitizing there would be nothing left for it to list.
    const XvfbRun::Output result = run(input, {"sanitize.survey", "sanitize:all", "saveas:" + all});
    ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const QStringList survey = XvfbRun::linesWith(result.out, QStringLiteral("SURVEY<<"));
    ASSERT_EQ(survey.size(), 1);
    // Parts of the category names are searched for, so the survey line may hold counts or other
    // words around them.
    for (const char* found : {"Metadata", "Attached files", "Bookmarks", "Links, actions", "Hidden layers", "Comments"})
        EXPECT_TRUE(survey[0].contains(QLatin1String(found))) << found << " in " << survey[0].toStdString();
    EXPECT_EQ(XvfbRun::linesWith(result.out, QStringLiteral("SANITIZE<<")).size(), 1);

    QString check;
    EXPECT_TRUE(Witness::qpdfCheck(all, &check)) << check.toStdString();
    const QString info = tool("pdfinfo", {all}).output;
    EXPECT_FALSE(info.contains(QLatin1String("Secret title"))) << info.toStdString();
    EXPECT_FALSE(info.contains(QLatin1String("Title:"))) << info.toStdString();
    // Without XMP pdfinfo prints nothing here. A null QString compares equal to an empty one, so
    // the default value serves as the expected text.
    EXPECT_EQ(tool("pdfinfo", {"-meta", all}).output.trimmed(), QString());
    EXPECT_TRUE(tool("pdfdetach", {"-list", all}).output.startsWith(QLatin1String("0 embedded files")));
    const QString js = tool("pdfinfo", {"-js", all}).output;
    EXPECT_FALSE(js.contains(QLatin1String("app.alert"))) << js.toStdString();
    const QString json = tool("qpdf", {"--json", all}).output;
    // qpdf's JSON shows keys and strings of the objects, enough for these five. The layer's text
    // sits in a page's content stream and is therefore checked through pdftotext below.
    for (const char* gone : {"/OpenAction", "/Outlines", "/OCProperties", "/Thumb", "A comment"})
        EXPECT_FALSE(json.contains(QLatin1String(gone))) << gone;
    EXPECT_FALSE(Witness::pdfToText(all).contains(QLatin1String("Layered secret")));

    // Only comments and thumbnails: the rest stays.
    const QString some = path("some.pdf");
    // Runs on the original input, not on the sanitized file, so that the parts expected to stay
    // are there to begin with.
    const XvfbRun::Output second = run(input, {"sanitize:comments,thumbs", "saveas:" + some});
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString() << second.err.toStdString();
    const QString json2 = tool("qpdf", {"--json", some}).output;
    for (const char* gone : {"/Thumb", "A comment"})
        EXPECT_FALSE(json2.contains(QLatin1String(gone))) << gone;
    // The counterpart of the first half: what "all" removed has to survive when it is not named,
    // which shows that the categories work apart from each other.
    for (const char* kept : {"/OpenAction", "/Outlines", "/OCProperties", "/EmbeddedFiles"})
        EXPECT_TRUE(json2.contains(QLatin1String(kept))) << kept;
    EXPECT_TRUE(tool("pdfinfo", {some}).output.contains(QLatin1String("Secret title")));
    EXPECT_TRUE(tool("pdfdetach", {"-list", some}).output.startsWith(QLatin1String("2 embedded files")));
}

// 7: a document that forbids changes is neither marked nor redacted.
TEST_F(ProtectStepsRun, ADocumentDenyingChangesIsLeftAlone)
{
    const QString plain = writeDoc("plain.pdf", plainDoc());
    const QString input = path("input.pdf");
    const Witness::Run made =
        tool("qpdf", {"--encrypt", "user", "owner", "256", "--modify=none", "--", plain, input});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    const QString copy = path("copy.pdf");
    // QFile::copy refuses to replace an existing file, which is no problem in a folder made for
    // this test. The copy is the reference for cmp after each run.
    ASSERT_TRUE(QFile::copy(input, copy));
    const QHash<QString, QString> env{{QStringLiteral("QUILLMAR_TEST_PASSWORD"), QStringLiteral("user")}};
    // trytool:redact gives two lines, the refusal and ALLOWED, and redact.apply gives one more
    // refusal. None of them counts as a failed step, so the run ends with 0.
    const XvfbRun::Output result = run(input, {"trytool:redact", "redact.apply"}, env);
    ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const QStringList out = lines(result);
    ASSERT_GE(out.size(), 3) << result.out.toStdString();
    EXPECT_EQ(out[0], refusal("changing it"));
    EXPECT_EQ(out[1], QStringLiteral("ALLOWED<<redact=0>>"));
    EXPECT_EQ(out[2], refusal("changing it"));
    // No report line may appear, since nothing was applied.
    EXPECT_EQ(XvfbRun::linesWith(result.out, QStringLiteral("REDACT<<")), QStringList());
    EXPECT_EQ(tool("cmp", {input, copy}).exitCode, 0);

    // Unlike the two steps above, this one ends the run with the code of a step that could not be
    // carried out. The file is compared once more because this is a second run on it.
    const XvfbRun::Output box = run(input, {"redact.box:"}, env);
    EXPECT_EQ(box.exitCode, 4) << box.out.toStdString() << box.err.toStdString();
    EXPECT_EQ(tool("cmp", {input, copy}).exitCode, 0);
}

// 8: pictures of the three dialogs.
TEST_F(ProtectStepsRun, DialogShots)
{
    const QString input = writeDoc("input.pdf", plainDoc());
    QStringList steps;
    // The dialog's kind names the picture too, so the loop below can find each file by the same
    // word.
    for (const char* kind : {"password", "certificate", "redact"})
        steps << QStringLiteral("protectshot:%1|%2").arg(QLatin1String(kind), path(kind) + QStringLiteral(".png"));
    const XvfbRun::Output result = run(input, steps);
    ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    QList<QSize> sizes;
    for (const char* kind : {"password", "certificate", "redact"}) {
        const QImage shot(path(kind) + QStringLiteral(".png"));
        // A null image has no size worth comparing, so the test stops here. It also keeps the list
        // at three entries for the indexes below.
        ASSERT_FALSE(shot.isNull()) << kind;
        // The lower limits catch a grab that is loadable but far too small to show a dialog.
        EXPECT_GT(shot.width(), 250) << kind;
        EXPECT_GT(shot.height(), 150) << kind;
        sizes << shot.size();
    }
    // Three dialogs, three sizes.
    EXPECT_NE(sizes[0], sizes[1]);
    EXPECT_NE(sizes[1], sizes[2]);
}

} // namespace
