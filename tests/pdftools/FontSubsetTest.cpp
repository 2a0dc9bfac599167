/*
 * Runs font subsetting end to end: a page showing text in an embedded Type0 font is built, loaded,
 * reduced and written, and the written bytes are opened again to see what became of the font. The
 * subset helper does the load, reduce and write, and readFont pulls the names and sizes out of the
 * result. The report text tells three endings apart: a preset word that stays when no font
 * qualified, an empty string when a font qualified but was left whole without remark, and a line
 * of text otherwise. The remaining tests vary one thing at a time: names, font shape, place of
 * use, text operators, licence and damage.
 */
#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include "FontSupport.h"
#include "TestSupport.h"
#include "Witness.h"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <hb.h>

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace FontSupport;
using namespace TestSupport;

namespace {

// What one run gives back. The -1 can't be mistaken for a real count, since 0 is a meaningful
// answer (nothing was reduced).
struct Outcome {
    int reduced = -1;
    QString notes;
    QByteArray bytes;
};

// Each call opens its own QPDF from the bytes, so a caller can pass the same input to several runs
// without one affecting the next.
Outcome subset(const QByteArray& input, const QList<QString>& names)
{
    Outcome out;
    QPDF pdf;
    QpdfTools::loadBytes(pdf, input, QByteArray());
    // A marker, not a result: subsetFonts leaves it alone when no font qualifies and overwrites
    // it, possibly with an empty string, once one does. Without it the tests couldn't tell
    // "nothing qualified" from "qualified but kept whole".
    out.notes = QStringLiteral("untouched");
    out.reduced = QpdfTools::subsetFonts(pdf, names, &out.notes);
    out.bytes = QpdfTools::writeToBytes(pdf);
    return out;
}

// The font dictionaries of the first Type0 font on page 1 of a written document.
struct FontObjects {
    // The three names keep the leading slash of a PDF name, so expected values are written as "/"
    // plus the name.
    std::string type0Name;
    std::string descendantName;
    std::string descriptorName;
    bool hasCidSet = false;
    // This and programSize keep their defaults when the descriptor has no /FontFile2 stream, as
    // with a font stored under /FontFile3.
    long long length1 = -1;
    size_t programSize = 0;
    bool programFiltered = false;
};

// Reads the font back from written bytes, so what is checked is what a reader of the file would
// get and not the state in memory. The font must be on the first page under the given resource
// name.
FontObjects readFont(const QByteArray& bytes, const char* resource = "/F2")
{
    FontObjects f;
    QPDF pdf;
    QpdfTools::loadBytes(pdf, bytes, QByteArray());
    QPDFObjectHandle font = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle()
                                .getKey("/Resources").getKey("/Font").getKey(resource);
    QPDFObjectHandle descendant = font.getKey("/DescendantFonts");
    // /DescendantFonts is normally an array of one, but a dictionary in its place is taken as it
    // is.
    if (descendant.isArray())
        descendant = descendant.getArrayItem(0);
    QPDFObjectHandle descriptor = descendant.getKey("/FontDescriptor");
    QPDFObjectHandle program = descriptor.getKey("/FontFile2");
    f.type0Name = font.getKey("/BaseFont").getName();
    f.descendantName = descendant.getKey("/BaseFont").getName();
    f.descriptorName = descriptor.getKey("/FontName").getName();
    f.hasCidSet = descriptor.hasKey("/CIDSet");
    if (program.isStream()) {
        f.length1 = program.getDict().getKey("/Length1").getIntValue();
        // getStreamData decodes the stream, so this is the uncompressed size. That is what
        // /Length1 states and what can be compared with fontProgram().size().
        f.programSize = program.getStreamData()->getSize();
    }
    return f;
}

class FontSubset : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a machine without the font reports
        // skipped tests and not failures.
        if (fontProgram().isEmpty())
            GTEST_SKIP() << "needs " << kFontPath.toStdString() << " (fonts-dejavu-core)";
    }
};

TEST_F(FontSubset, TagIsAStableHashOfGlyphsAndName)
{
    // The literal pins the hash itself: any change to the algorithm would give the same font a
    // different name and fails here, even if the tags still look well formed.
    EXPECT_EQ(QpdfTools::subsetTag({36, 37, 38}, "SomeFont"), QByteArray("RIGSIF"));
    // The glyphs are a set, so the order they are listed in must not matter.
    EXPECT_EQ(QpdfTools::subsetTag({36, 37, 38}, "SomeFont"), QpdfTools::subsetTag({38, 37, 36}, "SomeFont"));
    EXPECT_NE(QpdfTools::subsetTag({36, 37, 39}, "SomeFont"), QByteArray("RIGSIF"));
    EXPECT_NE(QpdfTools::subsetTag({36, 37, 38}, "SomeFont2"), QByteArray("RIGSIF"));
    const QRegularExpression sixCapitals(QStringLiteral("^[A-Z]{6}$"));
    // The ends of the 16-bit and 32-bit ranges, with an empty name, must still give six letters
    // and no other characters.
    for (uint32_t g : {0u, 1u, 65535u, 4294967295u})
        EXPECT_TRUE(sixCapitals.match(QString::fromLatin1(QpdfTools::subsetTag({g}, ""))).hasMatch());
}

TEST_F(FontSubset, ReducesAQualifyingFontAndPagesLookTheSame)
{
    const QString text = QStringLiteral("Hello, subset world!");
    std::set<uint32_t> ids;
    // Collects the glyph ids of the text as the page is going to show them. The expected tag and
    // glyph count below come from this set, so they match only if the subsetter finds exactly the
    // same ids in the content.
    glyphCodes(text, &ids);
    const QByteArray before = Fixture::build(pageWithFont(text));
    ASSERT_FALSE(before.isEmpty());

    const Outcome out = subset(before, {QStringLiteral("DejaVuSansMono")});
    EXPECT_EQ(out.reduced, 1);
    const std::string name = QpdfTools::subsetTag(ids, "DejaVuSansMono").toStdString() + "+DejaVuSansMono";
    const FontObjects f = readFont(out.bytes);
    // The tagged name has to appear in all three places, since the Type0 font, its descendant and
    // the descriptor name the same font.
    EXPECT_EQ(f.type0Name, "/" + name);
    EXPECT_EQ(f.descendantName, "/" + name);
    EXPECT_EQ(f.descriptorName, "/" + name);
    // A /CIDSet lists the glyphs of the program it came with, so one kept from the whole font
    // would be wrong for the reduced one.
    EXPECT_FALSE(f.hasCidSet);
    EXPECT_EQ(f.length1, qint64(f.programSize));
    // The text has 14 different characters out of a large font, so a program that is still a
    // quarter of the original wasn't really cut.
    EXPECT_LT(f.programSize, size_t(fontProgram().size()) / 4);
    // Sizes are whole kilobytes rounded down: 2047 bytes would read as 1 KB.
    const QString line = QStringLiteral("DejaVuSansMono: %1 glyphs, %2 KB -> %3 KB")
                             .arg(ids.size()).arg(fontProgram().size() / 1024).arg(f.programSize / 1024);
    EXPECT_EQ(out.notes, line);
    EXPECT_EQ(lastLogLine(QStringLiteral("qpdf.log")), QStringLiteral("font subsets: ") + line);

    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("before.pdf"));
    const QString b = dir.filePath(QStringLiteral("after.pdf"));
    ASSERT_TRUE(writeFile(a, before));
    ASSERT_TRUE(writeFile(b, out.bytes));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(b, &report)) << report.toStdString();
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {b}).output;
    // The two "yes" columns of pdffonts are embedded and subset. The name is escaped because its
    // plus sign would otherwise act as a repeat in the pattern.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\n%1\\s+CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s")
                                       .arg(QRegularExpression::escape(QString::fromStdString(name))))
                    .match(fonts).hasMatch())
        << fonts.toStdString();
    const QImage imageBefore = render(a, 1, 100);
    const QImage imageAfter = render(b, 1, 100);
    // Two failed renders would both be null images and compare equal, so this must come before the
    // comparison.
    ASSERT_FALSE(imageBefore.isNull());
    // Pixel for pixel: the codes in the page content must still reach the same outlines, at the
    // same widths, in the reduced program.
    EXPECT_EQ(imageBefore, imageAfter);
    // The page shows something in that font (not a blank page on both sides).
    EXPECT_NE(imageBefore, render(writeFixture(dir, QStringLiteral("blank.pdf"), Fixture::numberedPages(1)), 1, 100));
}

TEST_F(FontSubset, SelectsFontsByName)
{
    const QByteArray bytes = Fixture::build(pageWithFont(QStringLiteral("abc")));
    const struct {
        const char* name;
        QList<QString> names;
        int reduced;
        const char* notes;
    } cases[] = {
        {"every font", {QStringLiteral("*")}, 1, nullptr},
        {"by its name", {QStringLiteral("Other"), QStringLiteral("DejaVuSansMono")}, 1, nullptr},
        {"names are case-sensitive", {QStringLiteral("dejavusansmono")}, 0, "untouched"},
        {"another name", {QStringLiteral("Other")}, 0, "untouched"},
        {"no names", {}, 0, "untouched"},
    };
    // A null notes field means the report isn't compared here, because for a reduced font it holds
    // sizes that depend on the installed file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = subset(bytes, c.names);
        EXPECT_EQ(out.reduced, c.reduced);
        if (c.notes) {
            EXPECT_EQ(out.notes, QString::fromUtf8(c.notes));
        }
        // Both sides are booleans: the plain name must survive exactly when nothing was reduced,
        // so a renamed but uncut font fails as well as a cut but unrenamed one.
        EXPECT_EQ(readFont(out.bytes).type0Name == "/DejaVuSansMono", c.reduced == 0);
    }
}

// Each case departs from the accepted shape in the font itself. The names list is "*", so the
// refusal can't come from the name selection.
TEST_F(FontSubset, FontsThatDoNotQualifyAreNeverTouched)
{
    const struct {
        const char* name;
        FontSpec spec;
        bool direct;
    } cases[] = {
        {"vertical encoding", {.encoding = "/Identity-V"}, false},
        {"CFF descendant", {.descendantSubtype = "/CIDFontType0"}, false},
        {"mapping stream", {.cidToGid = "stream"}, false},
        {"no CIDToGIDMap is fine, but FontFile3 is not", {.cidToGid = "", .fileKey = "/FontFile3"}, false},
        {"already tagged", {.name = "ABCDEF+DejaVuSansMono"}, false},
        {"any plus sign", {.name = "Dejavu+Mono"}, false},
        {"direct font dictionary", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AddedFont font;
        Fixture::Doc doc = pageWithFont(QStringLiteral("abc"), &font, c.spec);
        // Writes the font dictionary straight into the page resources in place of a reference to
        // an object.
        if (c.direct)
            doc.pages[0].resources = "/Font << /F2 " + font.dictionary + " >>";
        const QByteArray bytes = Fixture::build(doc);
        ASSERT_FALSE(bytes.isEmpty());
        const Outcome out = subset(bytes, {QStringLiteral("*")});
        EXPECT_EQ(out.reduced, 0);
        // The marker is still there, which shows the fonts were turned away before any report was
        // begun.
        EXPECT_EQ(out.notes, QStringLiteral("untouched")) << "nothing qualified";
        EXPECT_EQ(readFont(out.bytes).type0Name, "/" + c.spec.name.toStdString());
    }
    // Accepted shapes: no /CIDToGIDMap at all, a descendant written in place of its array.
    for (const FontSpec& spec : {FontSpec{.cidToGid = ""}, FontSpec{.descendantInArray = false}}) {
        // By the PDF standard a missing /CIDToGIDMap means Identity, so the codes are still glyph
        // ids and the font can be cut.
        const Outcome out = subset(Fixture::build(pageWithFont(QStringLiteral("abc"), nullptr, spec)), {QStringLiteral("*")});
        EXPECT_EQ(out.reduced, 1);
    }
}

// The page itself shows text in the font, so it would be reduced but for a second use elsewhere.
// Glyphs shown there aren't collected, and cutting the font to the page's glyphs could lose them.
TEST_F(FontSubset, FontsUsedWhereTextIsNotReadAreKeptWhole)
{
    const QByteArray text = showText("F2", QStringLiteral("form"), 500);
    const struct {
        const char* name;
        QByteArray streamDict; // the extra content stream {{stream:S}}, or empty
        QByteArray resources;  // extra page resources
        QByteArray content;    // extra page content
        QByteArray annot;      // an annotation on the page
        QByteArray catalog;    // extra catalog entries
    } cases[] = {
        {"form XObject on the page", "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F2 {{FONT}} >> >>",
         "/XObject << /X0 {{stream:S}} >>", "/X0 Do\n", {}, {}},
        {"forms nested five deep", "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Y "
         "{{object:N1}} >> >>", "/XObject << /X0 {{stream:S}} >>", "/X0 Do\n", {}, {}},
        {"form without resources", "/Type /XObject /Subtype /Form /BBox [0 0 612 792]", "/XObject << /X0 {{stream:S}} >>",
         "/X0 Do\n", {}, {}},
        {"tiling pattern", "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] /XStep 100 /YStep 100 "
         "/Resources << /Font << /F2 {{FONT}} >> >>", "/Pattern << /P0 {{stream:S}} >>", {}, {}, {}},
        {"graphics-state font", {}, "/ExtGState << /G0 << /Font [{{FONT}} 12] >> >>", "/G0 gs\n", {}, {}},
        {"appearance stream", "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /Font << /F2 {{FONT}} >> >>",
         {}, {}, "<< /Subtype /FreeText /Rect [100 100 150 150] /AP << /N {{stream:S}} >> >>", {}},
        {"appearance state", "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /Font << /F2 {{FONT}} >> >>",
         {}, {}, "<< /Subtype /Widget /FT /Btn /T (b) /Rect [100 100 150 150] /AS /On /AP << /D << /On {{stream:S}} /Off "
         "{{stream:S}} >> >> >>", {}},
        {"form default resources", {}, {}, {}, {}, "/AcroForm << /Fields [] /DR << /Font << /F2 {{FONT}} >> >> >>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AddedFont font;
        Fixture::Doc doc = pageWithFont(QStringLiteral("page"), &font);
        // Fills in the font reference and the number of the stream about to be added. S is the
        // current length of doc.streams, so text that points at the new stream has to be filled
        // before that stream is appended.
        const auto fill = [&](QByteArray raw) {
            raw.replace("{{FONT}}", font.ref);
            raw.replace("{{stream:S}}", "{{stream:" + QByteArray::number(doc.streams.size()) + "}}");
            return raw;
        };
        QByteArray resources = fill(c.resources);
        const QByteArray annot = fill(c.annot);
        if (!c.streamDict.isEmpty()) {
            QByteArray dict = c.streamDict;
            if (dict.contains("{{object:N1}}")) {
                // Five forms deep, the innermost one using the font.
                const qsizetype first = doc.streams.size() + 1;
                // The four inner forms are appended first but numbered as if the outer one already
                // stood before them. With 3 streams present, first is 4: the forms land at 3 to 6,
                // and the insert below moves them to 4 to 7, where their references (4 to 5, 5 to
                // 6, 6 to 7) hold.
                for (int level = 0; level < 4; ++level) {
                    const QByteArray inner = level < 3
                        ? "/Resources << /XObject << /Y {{stream:" + QByteArray::number(first + level + 1) + "}} >> >>"
                        : "/Resources << /Font << /F2 " + font.ref + " >> >>";
                    doc.streams.append({"/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + inner, level < 3 ? "/Y Do" : text});
                }
                dict.replace("{{object:N1}}", "{{stream:" + QByteArray::number(first) + "}}");
                // Goes in at the number that S was filled with, so the page's /X0 finds the outer
                // form and its /Y finds the first inner one.
                doc.streams.insert(first - 1, {fill(dict), "/Y Do"});
            } else {
                doc.streams.append({fill(dict), text});
            }
        }
        doc.pages[0].resources += ' ' + resources;
        doc.pages[0].content += c.content;
        if (!annot.isEmpty())
            doc.pages[0].annots.append(annot);
        // Filled after the streams were added, which does no harm because the catalog text holds a
        // font reference and no stream number.
        doc.catalogExtra = fill(c.catalog);
        QString error;
        const QByteArray bytes = Fixture::build(doc, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        const Outcome out = subset(bytes, {QStringLiteral("*")});
        EXPECT_EQ(out.reduced, 0);
        // Empty and not "untouched": these fonts have the right shape, and it is their use that
        // keeps them whole.
        EXPECT_EQ(out.notes, QString()) << "qualified, kept whole without a report line";
        const FontObjects f = readFont(out.bytes);
        EXPECT_EQ(f.type0Name, "/DejaVuSansMono");
        EXPECT_EQ(f.programSize, size_t(fontProgram().size()));
    }
}

// Checks the collected set through the tag, which is a hash of the glyphs: a missing or extra
// glyph changes the name even where the count happens to agree.
TEST_F(FontSubset, CollectsTheGlyphsTheTextOperatorsShow)
{
    std::set<uint32_t> ab;
    const QByteArray codesAB = glyphCodes(QStringLiteral("ab"), &ab);
    // Codes are two bytes each. <004100FF11> gives 0x41 and 0xFF and drops the last byte, and
    // (\000C) is a zero byte followed by C, so 0x43. In the Q case <0050> is shown in /F1 and must
    // not count for /F2.
    const struct {
        const char* name;
        QByteArray content;
        std::set<uint32_t> glyphs; // empty: nothing collected, font left alone
    } cases[] = {
        {"never selected", "BT 72 700 Td " + codesAB + " Tj ET", {}},
        {"Tj", "BT /F2 12 Tf " + codesAB + " Tj ET", ab},
        {"TJ with kerning numbers", "BT /F2 12 Tf [<0041> -120 <0042> 3 (\\000C)] TJ ET", {0x41, 0x42, 0x43}},
        {"odd byte ignored", "BT /F2 12 Tf <004100FF11> Tj ET", {0x41, 0xff}},
        {"quote operators", "BT /F2 12 Tf 14 TL <0041> ' 1 2 <0042> \" ET", {0x41, 0x42}},
        {"Q restores the earlier font", "BT /F2 12 Tf q /F1 12 Tf <0050> Tj Q <0041> Tj ET", {0x41}},
        {"q without Q keeps the font", "BT /F1 12 Tf q /F2 12 Tf <0041> Tj ET", {0x41}},
        {"unknown name selects no font", "BT /F2 12 Tf <0041> Tj /Nope 12 Tf <0042> Tj ET", {0x41}},
        {"extra Q is harmless", "Q Q BT /F2 12 Tf <0041> Tj ET", {0x41}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc = pageWithFont(QStringLiteral("x"));
        // Replaces the fixture's own text operators, so the glyphs come from the case alone.
        doc.pages[0].content = c.content;
        const Outcome out = subset(Fixture::build(doc), {QStringLiteral("*")});
        const FontObjects f = readFont(out.bytes);
        // A font that no text is shown in is left whole, not cut down to an empty program.
        if (c.glyphs.empty()) {
            EXPECT_EQ(out.reduced, 0);
            EXPECT_EQ(out.notes, QString());
            EXPECT_EQ(f.type0Name, "/DejaVuSansMono");
        } else {
            EXPECT_EQ(out.reduced, 1);
            EXPECT_EQ(f.type0Name, "/" + QpdfTools::subsetTag(c.glyphs, "DejaVuSansMono").toStdString() + "+DejaVuSansMono");
            EXPECT_TRUE(out.notes.startsWith(QStringLiteral("DejaVuSansMono: %1 glyphs, ").arg(c.glyphs.size())))
                << out.notes.toStdString();
        }
    }
}

TEST_F(FontSubset, LicenseBitDecides)
{
    // Returns a copy of the font program with the licence field fsType overwritten. The table
    // checksum is left as it was.
    const auto withFsType = [](quint16 fsType) {
        QByteArray program = fontProgram();
        // Reads n bytes as a big-endian number. The cast to quint8 keeps bytes of 0x80 and above
        // from being sign-extended over the higher bits.
        const auto be = [&](qsizetype at, int n) {
            quint32 v = 0;
            for (int i = 0; i < n; ++i)
                v = v << 8 | quint8(program[at + i]);
            return v;
        };
        // The table count is at byte 4 and the 16-byte directory records start at byte 12, so
        // record 2 is at 44. A record holds its table's offset at byte 8, and fsType is at byte 8
        // of the OS/2 table.
        for (quint32 i = 0; i < be(4, 2); ++i) {
            const qsizetype record = 12 + 16 * qsizetype(i);
            if (program.mid(record, 4) == "OS/2") {
                const qsizetype at = qsizetype(be(record + 8, 4)) + 8;
                program[at] = char(fsType >> 8);
                program[at + 1] = char(fsType & 0xff);
            }
        }
        return program;
    };
    {
        // 0x0100 is the OpenType bit that forbids subsetting. Unlike the other reasons for keeping
        // a font whole, this one is reported and logged.
        const Outcome out = subset(Fixture::build(pageWithFont(QStringLiteral("abc"), nullptr,
                                                               FontSpec{.program = withFsType(0x0100)})),
                                   {QStringLiteral("*")});
        EXPECT_EQ(out.reduced, 0);
        EXPECT_EQ(out.notes, QStringLiteral("DejaVuSansMono kept whole (its license doesn't allow subsetting)"));
        EXPECT_EQ(lastLogLine(QStringLiteral("qpdf.log")), QStringLiteral("font subsets: ") + out.notes);
        const FontObjects f = readFont(out.bytes);
        EXPECT_EQ(f.type0Name, "/DejaVuSansMono");
        EXPECT_EQ(f.programSize, size_t(fontProgram().size()));
        // A font kept whole keeps its /CIDSet too, which still describes the full program.
        EXPECT_TRUE(f.hasCidSet);
    }
    {
        const Outcome out = subset(Fixture::build(pageWithFont(QStringLiteral("abc"), nullptr,
                                                               FontSpec{.program = withFsType(0x0002)})),
                                   {QStringLiteral("*")});
        // 0x0002 restricts embedding, not subsetting, and doesn't stop the reduction of a font
        // that is already in the document.
        EXPECT_EQ(out.reduced, 1);
    }
}

TEST_F(FontSubset, BrokenProgramsAndSharedProgramsStayWhole)
{
    {
        // Not a font HarfBuzz can read: silently left alone, never replaced by an empty shell.
        const Outcome out = subset(Fixture::build(pageWithFont(QStringLiteral("abc"), nullptr,
                                                               FontSpec{.program = QByteArray(4000, 'x')})),
                                   {QStringLiteral("*")});
        EXPECT_EQ(out.reduced, 0);
        EXPECT_EQ(out.notes, QString());
    }
    {
        // Two fonts over one program: cutting it to one font's glyphs would break the other.
        AddedFont first;
        Fixture::Doc doc = pageWithFont(QStringLiteral("abc"), &first);
        FontSpec second;
        second.name = "SecondName";
        // Makes the second font's descriptor point at the first font's program stream, so two
        // names lead to one stream.
        second.shareProgramOf = first.programStream;
        const AddedFont other = addFont(doc, second);
        doc.pages[0].resources = "/Font << /F2 " + first.ref + " /F3 " + other.ref + " >>";
        // /F3 must show text as well, or it would be left alone merely for being unused.
        doc.pages[0].content += showText("F3", QStringLiteral("xyz"), 600);
        const Outcome out = subset(Fixture::build(doc), {QStringLiteral("*")});
        EXPECT_EQ(out.reduced, 0);
        EXPECT_EQ(readFont(out.bytes, "/F3").programSize, size_t(fontProgram().size()));
    }
}

// One unreadable page is enough to keep a font whole: page 1 reads well, but nobody can tell which
// glyphs page 2 shows in the same font.
TEST_F(FontSubset, DamagedContentKeepsThatPagesFontsWhole)
{
    Fixture::Doc doc = pageWithFont(QStringLiteral("abc"));
    doc.pages.append(doc.pages[0]);
    // Page 2's content claims compression but holds garbage.
    doc.streams.append({"/Filter /FlateDecode", QByteArray("this is not deflate data at all")});
    // The copied page keeps its resources, and so the font, but loses its own text. Its content is
    // set after the build.
    doc.pages[1].content.clear();
    doc.pages[1].texts.clear();
    // Hangs the damaged stream on the catalog, which gives it a key to be found by once the file
    // is loaded again.
    doc.catalogExtra = "/Junk {{stream:" + QByteArray::number(doc.streams.size() - 1) + "}}";
    QString error;
    QByteArray bytes = Fixture::build(doc, &error);
    ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
    // Point page 2's /Contents at the damaged stream.
    QPDF pdf;
    QpdfTools::loadBytes(pdf, bytes, QByteArray());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    pages[1].getObjectHandle().replaceKey("/Contents", pdf.getRoot().getKey("/Junk"));
    // Written out again so that subset gets the changed page from bytes, as in the other tests.
    bytes = QpdfTools::writeToBytes(pdf);

    const Outcome out = subset(bytes, {QStringLiteral("*")});
    EXPECT_EQ(out.reduced, 0);
    EXPECT_EQ(readFont(out.bytes).type0Name, "/DejaVuSansMono");
}

} // namespace
