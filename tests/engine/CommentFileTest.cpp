/*
 * PDF comments are written and read in two formats, XFDF and FDF. Records made by record() go
 * through writeXfdf or writeFdf, and the bytes are compared, handed to xmllint, qpdf or mutool, or
 * read back by readXfdf or readFdf. Other tests feed handmade documents straight to the readers to
 * pin defaults, the handling of damage and the bounds in CommentLimits. A reader answers in three
 * ways that are checked separately: the list of comments, an error sentence, and a count of
 * comments skipped.
 */
#include "CommentFile.h"
#include "CommentFile_p.h"

#include "EngineTestUtil.h"
#include "Witness.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <zlib.h>

#include <gtest/gtest.h>

namespace {

// The rectangle is left, bottom, right, top in PDF units. Whatever isn't set here keeps the
// defaults of ExportedComment, which several tests rely on, such as page 0 and a border width of
// 1.
ExportedComment record(int subtype, const QString& name, std::array<double, 4> rect = {72, 700, 200, 712})
{
    ExportedComment r;
    r.spec.subtype = subtype;
    r.spec.NM = name;
    std::copy(rect.begin(), rect.end(), r.pdfRect);
    return r;
}

// The annotations are inserted as raw XML, so callers can pass broken markup. head lands between
// the XML declaration and the root element, the one place where a DOCTYPE may stand. The prefix q
// is bound to the namespace of the writer's own elements under another name than the writer uses,
// so a reader that compared prefixes would fail.
QByteArray xfdfWith(const QByteArray& annots, const QByteArray& head = QByteArray())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + head
           + "<xfdf xmlns=\"http://ns.adobe.com/xfdf/\" xmlns:q=\"urn:marrowbeck:quillmar\"><annots>" + annots
           + "</annots></xfdf>\n";
}

// On an empty list value(0) gives a default comment, so a wrong count fails the test without
// reading out of bounds.
ImportedComment only(const QList<ImportedComment>& list)
{
    EXPECT_EQ(list.size(), 1);
    return list.value(0);
}

// A zlib stream of `size` zero bytes, made in chunks so the zeros are never held at once.
QByteArray zeroBomb(qsizetype size)
{
    // Zeroed allocator fields make deflateInit use zlib's own memory functions.
    z_stream zs{};
    deflateInit(&zs, 9);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[65536];
    // The condition is >= 0 so that a size of 0 still makes one round, which writes the end of the
    // stream. For 1 MiB + 1 the rounds take 1 MiB and then 1 byte.
    for (qsizetype left = size; left >= 0;) {
        const qsizetype take = std::min<qsizetype>(left, zeros.size());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        zs.avail_in = uInt(take);
        left -= take;
        // Only the round that takes the last bytes may finish the stream; deflate accepts no
        // further input after Z_FINISH.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // A completely filled buffer means that deflate may hold more output, so it's called again
        // until it leaves room. Otherwise the next round would replace next_in too early.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            status = deflate(&zs, flush);
            out.append(buffer, qsizetype(sizeof buffer - zs.avail_out));
        } while (zs.avail_out == 0);
        if (flush == Z_FINISH && status == Z_STREAM_END)
            break;
    }
    deflateEnd(&zs);
    return out;
}

// Returns what xmllint prints for the expression, without the line break at its end. The exit code
// isn't looked at, so a failed run shows up as an unexpected text in the caller's comparison.
QString xpath(const QString& path, const QString& expression)
{
    return Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, path}).output.trimmed();
}

} // namespace

// The second argument picks which of the two names of a row is compared. A name without a row
// gives a null pointer, so the first check has to be an ASSERT before the pointer is used.
TEST(CommentSubtypes, FindRowsByEitherNameIgnoringCase)
{
    for (const char* name : {"highlight", "Highlight", "HIGHLIGHT"}) {
        ASSERT_NE(findCommentSubtype(QLatin1String(name), 0), nullptr);
        EXPECT_EQ(findCommentSubtype(QLatin1String(name), 1)->code, 9);
    }
    EXPECT_EQ(findCommentSubtype(QStringLiteral("fileattachment"), 1)->code, 17);
    EXPECT_EQ(findCommentSubtype(QStringLiteral("Link"), 0), nullptr);
    EXPECT_EQ(findCommentSubtype(QStringLiteral("Popup"), 1), nullptr);
    // Code 16 shares the PDF name Text with code 1, which the golden FDF file further down writes
    // as /Subtype/Text.
    EXPECT_STREQ(commentSubtypeOf(16).pdfName, "Text");
    // Commas, semicolons and blanks all separate, and a run of them counts as one.
    EXPECT_EQ(numberList(QStringLiteral("1, 2;3   4")), (QList<double>{1, 2, 3, 4}));
    // An unreadable part becomes 0 and keeps its place; dropping it would shift the coordinates
    // behind it and pair x values with y values.
    EXPECT_EQ(numberList(QStringLiteral("1,x,3")), (QList<double>{1, 0, 3}));
    // Words and overflows that would give NaN or infinity read as 0, and so does a doubled sign,
    // while a single plus is accepted.
    EXPECT_EQ(numberList(QStringLiteral("nan,inf,+inf,1e400,-1e400,+-2,+5")), (QList<double>{0, 0, 0, 0, 0, 0, 5}));
    // Too large for an integer but a finite double, so the value is kept.
    EXPECT_EQ(numberList(QStringLiteral("99999999999999999999")), (QList<double>{1e20}));
    EXPECT_TRUE(numberList(QStringLiteral(" ,; ")).isEmpty());
}

TEST(CommentFileFormats, SniffingChoosesTheReader)
{
    const QByteArray xfdf = xfdfWith("<text page=\"0\" rect=\"1,2,3,4\"/>");
    // The comment put in front is 24 bytes long, so the xfdf tag starts at byte 24 + 1100 = 1124,
    // past the first 1024 bytes, and the text doesn't begin with a blank.
    QByteArray late = QByteArray(1100, ' ');
    late.prepend("<!-- a comment first -->");
    late += "<xfdf><annots/></xfdf>";
    const struct {
        const char* what;
        QByteArray bytes;
        bool isXfdf;
        QString error;
    } cases[] = {
        {"declaration", xfdf, true, QString()},
        {"byte-order mark", "\xEF\xBB\xBF" + xfdf, true, QString()},
        {"leading blanks", "  \r\n\t" + xfdf, true, QString()},
        {"bare xfdf", "<xfdf><annots/></xfdf>", true, QString()},
        {"xfdf after byte 1024", late, false, QStringLiteral("This is not an FDF comment file.")},
        {"upper case", "<?XML version=\"1.0\"?><XFDF/>", false, QStringLiteral("This is not an FDF comment file.")},
        {"empty", QByteArray(), false, QStringLiteral("This is not an FDF comment file.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(looksLikeXfdf(c.bytes), c.isXfdf);
        QString error;
        int skipped = 0;
        // The error sentence shows which reader was chosen: whatever isn't recognized as XFDF,
        // empty input included, goes to the FDF reader, which then refuses it in its own words.
        readCommentBytes(c.bytes, &error, &skipped);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(skipped, 0);
    }
}

// The bytes are checked three ways: by reading them back, by exact fragments, and by xmllint,
// which knows nothing of the reader's leniency.
TEST(XfdfFiles, WrittenFileIsValidXmlInBothNamespaces)
{
    ExportedComment highlight = record(9, QStringLiteral("quillmar-p1-0"));
    highlight.spec.color = QColor(255, 255, 0);
    highlight.spec.T = QStringLiteral("Reviewer <&> \"them\"");
    // Corners go upper left, upper right, lower left, lower right, the order in which highlights
    // commonly store them, not around the outline.
    highlight.quadPoints = {72, 712, 200, 712, 72, 700, 200, 700};
    ExportedComment ink = record(15, QStringLiteral("ink"));
    // The fifth number has no partner and is dropped, giving "1,2;3,4". The empty stroke is still
    // written, so the number of strokes doesn't change.
    ink.inkList = {{1, 2, 3, 4, 5}, {}};
    ink.appearance = QStringLiteral("0 0 1 RG 1 2 m 3 4 l S\n");
    ink.spec.flags = 0;
    // Characters XML cannot carry become U+FFFD instead of breaking the file.
    ink.spec.Contents = QStringLiteral("a") + QChar(1) + QChar(0xd800) + QStringLiteral("b\tc");
    ink.spec.T = QStringLiteral("x") + QChar(0xffff);
    const QByteArray bytes = writeXfdf({highlight, ink}, QStringLiteral("doc.pdf"));
    const QList<ImportedComment> back = readXfdf(bytes, nullptr);
    ASSERT_EQ(back.size(), 2);
    // The control character and the lone surrogate become one U+FFFD each, while the tab, which
    // XML allows, stays.
    EXPECT_EQ(back[1].spec.Contents, QStringLiteral("a\uFFFD\uFFFDb\tc"));
    EXPECT_EQ(back[1].spec.T, QStringLiteral("x\uFFFD"));
    // The record had flags 0, yet 4 comes back, the print flag.
    EXPECT_EQ(back[1].spec.flags, 4);
    EXPECT_EQ(back[0].spec.T, highlight.spec.T);

    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xfdf xmlns=\"http://ns.adobe.com/xfdf/\""));
    // The fragment pins the indentation, the order of the attributes and the upper-case color
    // digits, so a change in any of them fails here even if the file still reads well.
    EXPECT_TRUE(bytes.contains("\n        <highlight page=\"0\" rect=\"72,700,200,712\" color=\"#FFFF00\" name=\"quillmar-p1-0\""))
        << bytes.constData();
    EXPECT_TRUE(bytes.contains("flags=\"print\" width=\"1\" coords=\"72,712,200,712,72,700,200,700\"/>"));
    EXPECT_TRUE(bytes.contains("<gesture>1,2;3,4</gesture>"));
    // Both spellings of an empty element mean the same in XML, so either is accepted.
    EXPECT_TRUE(bytes.contains("<gesture></gesture>") || bytes.contains("<gesture/>"));

    QTemporaryDir dir;
    const QString path = EngineTest::writeFile(dir, QStringLiteral("c.xfdf"), bytes);
    const Witness::Run lint = Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    EXPECT_EQ(lint.exitCode, 0) << lint.output.toStdString();
    // xmllint's --xpath option has no prefixes bound, so elements are matched by local-name() and
    // namespace-uri(). The count of 2 means that both comments are children of annots in the XFDF
    // namespace.
    EXPECT_EQ(xpath(path, QStringLiteral("count(/*[local-name()='xfdf' and namespace-uri()='http://ns.adobe.com/xfdf/']"
                                         "/*[local-name()='annots' and namespace-uri()='http://ns.adobe.com/xfdf/']/*"
                                         "[namespace-uri()='http://ns.adobe.com/xfdf/'])")),
              QStringLiteral("2"));
    // Only the ink comment has an appearance, so exactly one such element may exist.
    EXPECT_EQ(xpath(path, QStringLiteral("count(//*[local-name()='appearance' and namespace-uri()='urn:marrowbeck:quillmar'])")),
              QStringLiteral("1"));
    EXPECT_EQ(xpath(path, QStringLiteral("name(//*[local-name()='appearance'])")), QStringLiteral("quillmar:appearance"));
    EXPECT_EQ(xpath(path, QStringLiteral("string(//*[local-name()='f']/@href)")), QStringLiteral("doc.pdf"));
}

// One line comment fills nearly all text fields; a polygon and a file attachment cover odd
// coordinates and binary data.
TEST(XfdfFiles, ReadBackWhatWasWritten)
{
    ExportedComment line = record(4, QStringLiteral("l1"));
    // The alpha of 128 is lost on the way, since the file holds only #RRGGBB; the color is
    // compared below without it.
    line.spec.color = QColor(10, 20, 30, 128);
    line.spec.interiorColor = QColor(Qt::blue);
    line.spec.T = QStringLiteral("Ann");
    line.spec.Subj = QStringLiteral("Line");
    line.spec.M = QStringLiteral("D:20260101120000+01'00'");
    line.spec.CreationDate = QStringLiteral("D:20250101");
    // The line break and the two trailing blanks must survive, so plain contents can't be trimmed
    // when read.
    line.spec.Contents = QStringLiteral("first\nsecond  ");
    line.spec.DA = QStringLiteral("/Helv 12 Tf");
    // Widths are written with two decimals, so 2.345 comes back as 2.35.
    line.spec.borderWidth = 2.345;
    // 28 is 4 + 8 + 16: three flags at once, which have to pass through their words in the file
    // and add up again.
    line.spec.flags = 28;
    line.spec.page = 3;
    line.spec.IRT = QStringLiteral("parent");
    line.spec.RT = QStringLiteral("Group");
    line.spec.State = QStringLiteral("Accepted");
    line.spec.StateModel = QStringLiteral("Review");
    line.spec.Name = QStringLiteral("Comment");
    line.vertices = {10, 20, 30, 40};
    ExportedComment polygon = record(7, QStringLiteral("p1"));
    // Seven numbers make three points; the 7 left over is dropped.
    polygon.vertices = {1, 2, 3, 4, 5, 6, 7};
    ExportedComment file = record(17, QStringLiteral("f1"));
    file.spec.fileName = QStringLiteral("notes.txt");
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    file.spec.fileData = QByteArray("\0\x01hello", 7);
    // A byte above ASCII in the drawing commands checks that the appearance is carried as Latin-1
    // and not changed by UTF-8.
    file.appearance = QString::fromLatin1("q 1 0 0 1 0 0 cm \xe9 Q");

    const QList<ImportedComment> back = readXfdf(writeXfdf({line, polygon, file}, QString()), nullptr);
    ASSERT_EQ(back.size(), 3);
    const AnnotSpec& s = back[0].spec;
    EXPECT_EQ(s.subtype, 4);
    // The label isn't in the record that was written; the reader sets it.
    EXPECT_EQ(s.typeLabel, QStringLiteral("Line"));
    EXPECT_EQ(s.page, 3);
    EXPECT_EQ(back[0].rect, (QList<double>{72, 700, 200, 712}));
    EXPECT_EQ(s.color, QColor(10, 20, 30));
    EXPECT_EQ(s.interiorColor, QColor(Qt::blue));
    // The first pair fixes the element type of the list, so the others can be plain braces.
    for (const auto& [got, want] : {std::pair(s.NM, line.spec.NM), {s.T, line.spec.T}, {s.Subj, line.spec.Subj},
                                    {s.M, line.spec.M}, {s.CreationDate, line.spec.CreationDate},
                                    {s.Contents, line.spec.Contents}, {s.DA, line.spec.DA}, {s.IRT, line.spec.IRT},
                                    {s.RT, line.spec.RT}, {s.State, line.spec.State},
                                    {s.StateModel, line.spec.StateModel}, {s.Name, line.spec.Name}})
        EXPECT_EQ(got, want);
    EXPECT_DOUBLE_EQ(s.borderWidth, 2.35);
    EXPECT_EQ(s.flags, 28);
    EXPECT_EQ(back[0].vertices, (QList<double>{10, 20, 30, 40}));
    EXPECT_EQ(back[1].vertices, (QList<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(back[2].spec.fileName, QStringLiteral("notes.txt"));
    EXPECT_EQ(back[2].spec.fileData, file.spec.fileData);
    EXPECT_EQ(back[2].appearance, file.appearance);
    EXPECT_EQ(back[2].spec.flags, 4);
}

// Element names match in any case and under any prefix, but attribute names are case-sensitive, so
// Page leaves the page at 0. A missing attribute and an unreadable one differ: no flags give 4 and
// unknown words give 0; no width gives 1 and "abc" gives 0.
TEST(XfdfFiles, ReaderCasesOfAttributesAndElements)
{
    // Numbers out of range are clamped or zeroed: a page of twenty nines becomes INT_MAX, while a
    // width of 1e400 becomes 0. Flag words are added up without regard to case, so "Print, NoView"
    // is 4 + 32 = 36.
    const struct {
        const char* what;
        // For file data, qCompress puts a four-byte length before the zlib stream; mid(4) removes
        // it, because the filtered data of an XFDF file is the bare stream. Without a MODE or an
        // encoding the data is read as base64.
        QByteArray element;
        // Several sources may fill one field, and the rows fix which one wins: vertices over start
        // and end, callout over the vertices attribute, a vertices element over callout, and plain
        // contents over rich text even when the rich text comes first. Contents inside a popup
        // don't count.
        std::function<void(const ImportedComment&)> check;
    } cases[] = {
        {"upper-case element", "<HIGHLIGHT rect=\"1,2,3,4\"/>", [](auto& c) { EXPECT_EQ(c.spec.subtype, 9); }},
        {"prefixed element", "<q:Square rect=\"1,2,3,4\"/>", [](auto& c) { EXPECT_EQ(c.spec.subtype, 5); }},
        {"Page is not page", "<text Page=\"3\" rect=\"1,2,3,4\"/>", [](auto& c) { EXPECT_EQ(c.spec.page, 0); }},
        {"huge page", "<text page=\"99999999999999999999\"/>", [](auto& c) { EXPECT_EQ(c.spec.page, INT_MAX); }},
        {"negative page", "<text page=\"-1\"/>", [](auto& c) { EXPECT_EQ(c.spec.page, -1); }},
        {"bad page", "<text page=\"2x\"/>", [](auto& c) { EXPECT_EQ(c.spec.page, 0); }},
        {"flag words", "<text flags=\"Print, NoView\"/>", [](auto& c) { EXPECT_EQ(c.spec.flags, 36); }},
        {"bogus flags", "<text flags=\"bogus\"/>", [](auto& c) { EXPECT_EQ(c.spec.flags, 0); }},
        {"no flags", "<text/>", [](auto& c) { EXPECT_EQ(c.spec.flags, 4); }},
        {"bad width", "<text width=\"abc\"/>", [](auto& c) { EXPECT_EQ(c.spec.borderWidth, 0); }},
        {"nan width", "<text width=\"nan\"/>", [](auto& c) { EXPECT_EQ(c.spec.borderWidth, 0); }},
        {"huge width", "<text width=\"1e400\"/>", [](auto& c) { EXPECT_EQ(c.spec.borderWidth, 0); }},
        {"no width", "<text/>", [](auto& c) { EXPECT_EQ(c.spec.borderWidth, 1); }},
        {"GROUP", "<text replyType=\"GROUP\"/>", [](auto& c) { EXPECT_EQ(c.spec.RT, QStringLiteral("Group")); }},
        {"reply", "<text replyType=\"reply\"/>", [](auto& c) { EXPECT_TRUE(c.spec.RT.isEmpty()); }},
        {"start and end", "<line start=\"10,20\" end=\"30,40\"/>",
         [](auto& c) { EXPECT_EQ(c.vertices, (QList<double>{10, 20, 30, 40})); }},
        {"vertices beat start", "<line vertices=\"1,2\" start=\"10,20\" end=\"30,40\"/>",
         [](auto& c) { EXPECT_EQ(c.vertices, (QList<double>{1, 2})); }},
        {"callout", "<freetext callout=\"1,2,3,4,5,6\" vertices=\"9,9\"/>",
         [](auto& c) { EXPECT_EQ(c.vertices.size(), 6); }},
        {"vertices element replaces", "<freetext callout=\"1,2,3,4\"><vertices>7,8;9,10</vertices></freetext>",
         [](auto& c) { EXPECT_EQ(c.vertices, (QList<double>{7, 8, 9, 10})); }},
        {"richtext alone", "<text><contents-richtext><body><p> Hi <b>there</b> </p></body></contents-richtext></text>",
         [](auto& c) { EXPECT_EQ(c.spec.Contents, QStringLiteral("Hi there")); }},
        {"contents beats richtext", "<text><contents-richtext><p>rich</p></contents-richtext><contents>plain</contents></text>",
         [](auto& c) { EXPECT_EQ(c.spec.Contents, QStringLiteral("plain")); }},
        {"standard appearance skipped", "<stamp><appearance>AAAA</appearance></stamp>",
         [](auto& c) { EXPECT_TRUE(c.appearance.isEmpty()); }},
        {"own appearance", "<stamp><q:appearance>MCAwIG0=</q:appearance></stamp>",
         [](auto& c) { EXPECT_EQ(c.appearance, QStringLiteral("0 0 m")); }},
        {"popup skipped", "<text><popup><contents>not mine</contents></popup></text>",
         [](auto& c) { EXPECT_TRUE(c.spec.Contents.isEmpty()); }},
        {"inklist nesting", "<ink><inklist><gesture>1,2;3,4</gesture><gesture>5</gesture></inklist></ink>",
         [](auto& c) { EXPECT_EQ(c.inkList, (QList<QList<double>>{{1, 2, 3, 4}, {5}})); }},
        {"encoding HEX", "<fileattachment><data MODE=\"raw\" encoding=\"HEX\">4869</data></fileattachment>",
         [](auto& c) { EXPECT_EQ(c.spec.fileData, "Hi"); }},
        {"base64 data", "<fileattachment><data>SGk=</data></fileattachment>",
         [](auto& c) { EXPECT_EQ(c.spec.fileData, "Hi"); }},
        {"filtered data", "<fileattachment><data MODE=\"FILTERED\" filter=\"FlateDecode\" encoding=\"hex\">"
                              + qCompress("Hello").mid(4).toHex() + "</data></fileattachment>",
         [](auto& c) { EXPECT_EQ(c.spec.fileData, "Hello"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        // only() also fails when a row gives no comment or more than one, so an odd value must
        // never cost the comment itself.
        c.check(only(readXfdf(xfdfWith(c.element), &error)));
        EXPECT_TRUE(error.isEmpty());
    }
}

// A comment is dropped and counted when its attached data can't be decoded. Elements that are no
// known kind of comment, or that stand outside annots, are passed over without being counted.
TEST(XfdfFiles, DropsAndCountsWhatCannotBeTaken)
{
    const struct {
        const char* what;
        // In the row "outside annots" the text closes the wrapper's annots, puts a comment
        // directly under xfdf and opens annots again, so the document stays well formed.
        QByteArray annots;
        // In the row "unknown kind" the text inside the link is skipped along with it, and only
        // the one after it is read, hence 1 and not 2.
        int records;
        // In the row "unknown mode" the attachment is dropped and the text behind it still read,
        // giving one record and one skipped.
        int skipped;
    } cases[] = {
        {"unknown mode", "<fileattachment><data MODE=\"compressed\">SGk=</data></fileattachment><text/>", 1, 1},
        {"unknown filter", "<fileattachment><data MODE=\"filtered\" filter=\"LZWDecode\">SGk=</data></fileattachment>", 0, 1},
        {"not zlib", "<fileattachment><data MODE=\"filtered\">SGk=</data></fileattachment>", 0, 1},
        {"outside annots", "</annots><text/><annots>", 0, 0},
        {"unknown kind", "<link><text/></link><text/>", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int skipped = 0;
        EXPECT_EQ(readXfdf(xfdfWith(c.annots), nullptr, &skipped).size(), c.records);
        EXPECT_EQ(skipped, c.skipped);
    }
    // An appearance over 8 MiB is dropped, the comment kept.
    const QByteArray big = QByteArray(8 * 1024 * 1024 + 3, 'x').toBase64();
    // A lost appearance costs only the drawing, so unlike lost file data it doesn't drop the
    // comment.
    const ImportedComment stamp = only(readXfdf(xfdfWith("<stamp><q:appearance>" + big + "</q:appearance></stamp>"), nullptr));
    EXPECT_TRUE(stamp.appearance.isEmpty());
}

TEST(XfdfFiles, DamageStopsReadingAndLosesOnlyTheUnfinishedComment)
{
    QString error;
    int skipped = 0;
    // The wrong end tag stops the XML parser inside d. Comments a to c were complete and are
    // returned; d counts as skipped.
    QList<ImportedComment> records =
        readXfdf(xfdfWith("<text name=\"a\"/><text name=\"b\"/><text name=\"c\"/><text name=\"d\"><contents>x</wrong>"), &error, &skipped);
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records.last().spec.NM, QStringLiteral("c"));
    // With something to return, the damage is told only through skipped and not as an error.
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(skipped, 1);

    skipped = 0;
    // Here the damage comes before any comment is complete, so there is nothing to return and the
    // error sentence is set.
    records = readXfdf("<?xml version=\"1.0\"?><xfdf><annots><text name=\"a\"><contents>x</wrong>", &error, &skipped);
    EXPECT_TRUE(records.isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("This XFDF file could not be read: "))) << error.toStdString();
    EXPECT_EQ(skipped, 1);

    // The sentence is cleared before each call so that an old one can't be taken for a new one.
    error.clear();
    // Without an annots element the document isn't a comment file, while an empty annots, as in
    // the next call, is a valid file with no comments.
    EXPECT_TRUE(readXfdf("<?xml version=\"1.0\"?><xfdf><fields/></xfdf>", &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("This is not an XFDF comment file."));
    error.clear();
    EXPECT_TRUE(readXfdf(xfdfWith(""), &error).isEmpty());
    EXPECT_TRUE(error.isEmpty());
}

// The text of a comment is gathered from the elements nested in it as deep as they go, up to a
// bound: what lies deeper is left out and the comment says so, and no nesting, however deep,
// takes the reader down (it once recursed per level).
TEST(XfdfFiles, TextNestedTooDeepIsLeftOutAndTold)
{
    // Builds "top ", then depth nested spans around "deep", then " end". Text on both sides of the
    // nest shows whether reading goes on correctly after a part was left out.
    const auto nested = [](const char* element, int depth) {
        return "<text name=\"a\"><" + QByteArray(element) + ">top " + QByteArray("<span>").repeated(depth) + "deep"
               + QByteArray("</span>").repeated(depth) + " end</" + element + "></text>";
    };
    struct Case {
        const char* element;
        int depth;
        QString text;
        bool cut;
    };
    // With kMostTextNesting - 1 spans the inner word is read; one span more and it's left out. The
    // two blanks in "top  end" are those that stood on either side of the missing word. A depth of
    // 60000 would show a reader that uses stack for each level.
    const Case cases[] = {
        {"contents-richtext", 3, "top deep end", false},
        {"contents-richtext", CommentLimits::kMostTextNesting - 1, "top deep end", false},
        {"contents-richtext", CommentLimits::kMostTextNesting, "top  end", true},
        {"contents-richtext", 60000, "top  end", true},
        {"contents", 60000, "top  end", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + std::to_string(c.depth));
        QString error;
        const ImportedComment got = only(readXfdf(xfdfWith(nested(c.element, c.depth)), &error));
        EXPECT_EQ(got.spec.Contents, c.text);
        // textCut tells that a part of the text is missing, while the comment and the rest of its
        // text remain.
        EXPECT_EQ(got.textCut, c.cut);
        EXPECT_TRUE(error.isEmpty());
    }
}

// A text longer than a comment carries is left out whole and the comment says so; one at the
// bound is read as it is, and so are the comment's other texts.
TEST(XfdfFiles, TextsLongerThanTheBoundAreLeftOutAndTold)
{
    // The texts are ASCII, so bytes and characters are the same count and sizes can be compared
    // with the bound directly.
    const qsizetype most = CommentLimits::kMostTextBytes;
    const struct {
        const char* what;
        QByteArray element;
        // The expected length of Contents: the full bound, 0 when the plain text was left out, or
        // 2 for "ok".
        qsizetype contents;
        // Set in the last row too, although its plain text was kept, because another text of the
        // same comment was left out. In the row "over in pieces" the entity adds one character
        // after the bound is reached, so the length has to be summed over all pieces.
        bool tooLong;
    } cases[] = {
        {"contents at the bound", "<contents>" + QByteArray(most, 'a') + "</contents>", most, false},
        {"contents one character over", "<contents>" + QByteArray(most + 1, 'a') + "</contents>", 0, true},
        {"over in pieces", "<contents>" + QByteArray(most, 'a') + "&amp;</contents>", 0, true},
        {"rich text over, the plain text kept",
         "<contents>ok</contents><contents-richtext><body><p>" + QByteArray(most + 1, 'r') + "</p></body></contents-richtext>",
         2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const ImportedComment got = only(readXfdf(xfdfWith("<text name=\"a\">" + c.element + "</text>"), &error));
        EXPECT_EQ(got.spec.Contents.size(), c.contents);
        EXPECT_EQ(got.textTooLong, c.tooLong);
        // Leaving out a whole text is told by textTooLong alone; textCut stays for nesting.
        EXPECT_FALSE(got.textCut);
        EXPECT_TRUE(error.isEmpty());
    }
}

TEST(XfdfFiles, HostileDocumentsEndWithAClearResult)
{
    QElapsedTimer timer;
    timer.start();
    QString error;
    // 200,000 nested elements inside a comment.
    const QByteArray deep = QByteArray("<g>").repeated(200000) + QByteArray("</g>").repeated(200000);
    // The nested elements mean nothing to the reader, but it has to get past all of them and still
    // return the comment.
    EXPECT_EQ(readXfdf(xfdfWith("<text name=\"deep\">" + deep + "</text>"), &error).size(), 1);

    // Entities that expand a billion times.
    QByteArray laughs = "<!DOCTYPE xfdf [<!ENTITY a \"lol\">";
    // Entity b is ten times a, c ten times b, and so on up to j. That makes nine steps, so &j;
    // would stand for 10^9 copies of "lol".
    for (char c = 'b'; c <= 'j'; ++c)
        laughs += QByteArray("<!ENTITY ") + c + " \"" + QByteArray("&").append(char(c - 1)).append(';').repeated(10) + "\">";
    laughs += "]>";
    error.clear();
    EXPECT_TRUE(readXfdf(xfdfWith("<text><contents>&j;</contents></text>", laughs), &error).isEmpty());
    // The part after the colon is the XML parser's reason, passed on in the reader's own sentence.
    EXPECT_EQ(error, QStringLiteral("This XFDF file could not be read: Entity expands to more characters than the "
                                    "entity expansion limit."));

    // An external entity is never fetched.
    QTemporaryDir dir;
    // The file really exists and can be read, so a missing text in the result means that the
    // entity wasn't followed, not that the file wasn't found.
    const QString secret = EngineTest::writeFile(dir, QStringLiteral("secret.txt"), "top secret");
    const QByteArray external = "<!DOCTYPE xfdf [<!ENTITY x SYSTEM \"file://" + secret.toUtf8() + "\">]>";
    error.clear();
    const QList<ImportedComment> got = readXfdf(xfdfWith("<text><contents>&x;</contents></text>", external), &error);
    // Whether a comment comes back at all is left open; what counts is that none carries the
    // file's text.
    for (const ImportedComment& c : got)
        EXPECT_FALSE(c.spec.Contents.contains(QStringLiteral("secret")));

    // Numbers that are no finite numbers read as 0; the size of the file is refused first.
    const ImportedComment numbers = only(readXfdf(xfdfWith("<text rect=\"nan,1e400,+inf,99999999999999999999\"/>"), nullptr));
    EXPECT_EQ(numbers.rect, (QList<double>{0, 0, 0, 1e20}));
    error.clear();
    // One byte over the bound, and all blanks: if the content were looked at first, a different
    // sentence would come back.
    EXPECT_TRUE(readXfdf(QByteArray(CommentLimits::kMostFileBytes + 1, ' '), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("This comment file is larger than 256 MiB."));
    EXPECT_LT(timer.elapsed(), 300000);   // a hang, not a slow machine
}

TEST(XfdfFiles, AtMost50000Comments)
{
    // One comment more than the bound: the surplus is left out and the first 50,000 are still
    // returned.
    const QByteArray bytes = xfdfWith(QByteArray("<text page=\"0\" rect=\"1,2,3,4\"/>").repeated(50001));
    EXPECT_EQ(readXfdf(bytes, nullptr).size(), 50000);
}

TEST(CommentFileFormats, FlateBombsStopAtTheirLimits)
{
    // Just one byte over the bound once inflated, so a limit that is off by one would let it
    // through.
    const QByteArray bomb = zeroBomb(CommentLimits::kMostAttachmentBytes + 1);
    // Zeros shrink about a thousandfold. The check makes sure that the document itself stays
    // small, so that only the inflated size can be the reason for refusing it.
    ASSERT_LT(bomb.size(), 1024 * 1024);
    int skipped = 0;
    EXPECT_TRUE(readXfdf(xfdfWith("<fileattachment><data MODE=\"filtered\" encoding=\"hex\">" + bomb.toHex()
                                  + "</data></fileattachment>"),
                         nullptr, &skipped)
                    .isEmpty());
    // An attachment without its data is of no use, so the whole comment is dropped and counted.
    EXPECT_EQ(skipped, 1);

    // The same bomb as an FDF attachment and as an appearance.
    const QByteArray fdf = "%FDF-1.2\n1 0 obj<</FDF<</Annots[2 0 R 3 0 R]>>>>endobj\n"
                           "2 0 obj<</Subtype/FileAttachment/Rect[0 0 9 9]/FS<</EF<</F 4 0 R>>>>>>endobj\n"
                           "3 0 obj<</Subtype/Stamp/Rect[0 0 9 9]/AP<</N 4 0 R>>>>endobj\n"
                           "4 0 obj<</BBox[0 0 9 9]/Filter/FlateDecode/Length "
                           + QByteArray::number(bomb.size()) + ">>stream\n" + bomb + "\nendstream endobj\n";
    skipped = 0;
    // Object 4 serves both as the file of comment 2 and as the appearance of comment 3. The same
    // oversized stream drops the attachment comment but only the drawing of the stamp, which
    // leaves one comment and one skipped.
    const QList<ImportedComment> got = readFdf(fdf, nullptr, &skipped);
    EXPECT_EQ(skipped, 1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].appearance.isEmpty());

    // Decompression as such: a whole stream within the limit, and one cut short.
    CommentFileDetail::InflateBudget budget{1 << 20};
    QByteArray out;
    bool over = false;
    // Three bytes with a limit of 3 are accepted: the limit is the largest size allowed.
    EXPECT_TRUE(CommentFileDetail::inflateCapped(qCompress("abc").mid(4), 3, budget, &out, &over));
    EXPECT_EQ(out, "abc");
    // The fourth byte goes past the limit, which sets over.
    EXPECT_FALSE(CommentFileDetail::inflateCapped(qCompress("abcd").mid(4), 3, budget, &out, &over));
    EXPECT_TRUE(over);
    // Without its last two bytes the stream has an incomplete checksum and fails, though its size
    // is fine. over was true before the call and has to be false after it, so callers can tell too
    // large from damaged.
    EXPECT_FALSE(CommentFileDetail::inflateCapped(qCompress("abc").mid(4).chopped(2), 10, budget, &out, &over));
    EXPECT_FALSE(over);
}

// Compares the whole output byte by byte. Object 1 is the catalog, the comments follow from 2 in
// list order, and appearance streams come after all comments, so the second comment's drawing is
// object 4.
TEST(FdfFiles, WritesTheGoldenBytes)
{
    ExportedComment note = record(1, QStringLiteral("a(1)"), {10, 20, 30, 40.5});
    // The alpha isn't written: only the three components appear, as /C[1 0 0].
    note.spec.color = QColor(255, 0, 0, 100);
    note.spec.Contents = QString::fromUtf8("H\xC3\xA9");
    // In a PDF name a blank and a # have to be escaped, giving Comment#20#231: the final 1 is the
    // digit itself after #23.
    note.spec.Name = QStringLiteral("Comment #1");
    // No color is set here, so the expected object has no /C at all.
    ExportedComment mark = record(9, QStringLiteral("b"), {0, 0, 10, 10});
    mark.spec.page = 1;
    mark.spec.borderWidth = 1.5;
    // The parent is found by its name and written as the reference 2 0 R. The name itself is
    // written beside it in a key of its own, which keeps it when no object has that name.
    mark.spec.IRT = QStringLiteral("a(1)");
    mark.quadPoints = {0, 10, 10, 10, 0, 0, 10, 0};
    mark.appearance = QStringLiteral("0 0 m");
    // Text strings are hex in UTF-16BE behind the mark FEFF, so "b" is FEFF0062. The /BBox repeats
    // the comment's rectangle, and /Length is 5 for "0 0 m", without the line break before
    // endstream.
    const QByteArray expected =
        "%FDF-1.2\n%\xE2\xE3\xCF\xD3\n"
        "1 0 obj\n<</FDF<</F<FEFF0064002E007000640066>/Annots[2 0 R 3 0 R ]>>>>\nendobj\n"
        "2 0 obj\n<</Type/Annot/Subtype/Text/Page 0/Rect[10 20 30 40.5]/C[1 0 0]/BS<</W 1>>/F 4"
        "/NM<FEFF0061002800310029>/Contents<FEFF004800E9>/Name/Comment#20#231>>\nendobj\n"
        "3 0 obj\n<</Type/Annot/Subtype/Highlight/Page 1/Rect[0 0 10 10]/BS<</W 1.5>>/F 4/NM<FEFF0062>"
        "/QuadPoints[0 10 10 10 0 0 10 0]/IRT 2 0 R/QuillmarIRT<FEFF0061002800310029>/AP<</N 4 0 R>>>>\nendobj\n"
        "4 0 obj\n<</Type/XObject/Subtype/Form/BBox[0 0 10 10] /Length 5>>\nstream\n0 0 m\nendstream\nendobj\n"
        "trailer\n<</Root 1 0 R>>\n%%EOF\n";
    const QByteArray bytes = writeFdf({note, mark}, QStringLiteral("d.pdf"));
    EXPECT_EQ(bytes, expected);
    // No comments and no document name still make a complete file, with /F holding just the mark
    // FEFF.
    EXPECT_EQ(writeFdf({}, QString()),
              "%FDF-1.2\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<</FDF<</F<FEFF>/Annots[]>>>>\nendobj\ntrailer\n<</Root 1 0 R>>\n%%EOF\n");

    // Two independent readers take the file (qpdf repairs the missing cross-reference table).
    QTemporaryDir dir;
    const QString path = EngineTest::writeFile(dir, QStringLiteral("c.fdf"), bytes);
    // The exit code isn't checked: qpdf reports a repaired file as a warning through a nonzero
    // code.
    const Witness::Run qpdf = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=1"), path});
    EXPECT_TRUE(qpdf.output.contains(QStringLiteral("/Annots [ 2 0 R 3 0 R ]"))) << qpdf.output.toStdString();
    const Witness::Run shown = Witness::run(QStringLiteral("mutool"), {QStringLiteral("show"), path, QStringLiteral("3")});
    EXPECT_EQ(shown.exitCode, 0) << shown.output.toStdString();
    EXPECT_TRUE(shown.output.contains(QStringLiteral("/IRT 2 0 R"))) << shown.output.toStdString();
    // The option -b prints the stream's data without the dictionary around it.
    const Witness::Run stream = Witness::run(QStringLiteral("mutool"), {QStringLiteral("show"), QStringLiteral("-b"), path, QStringLiteral("4")});
    EXPECT_TRUE(stream.output.contains(QStringLiteral("0 0 m"))) << stream.output.toStdString();
}

TEST(FdfFiles, ReadBackWhatWasWritten)
{
    ExportedComment line = record(4, QStringLiteral("l1"));
    line.spec.color = QColor(10, 20, 30);
    line.spec.interiorColor = QColor(Qt::blue);
    // A character outside the basic plane takes two UTF-16 units, which have to stay together.
    line.spec.T = QString::fromUtf8("Ann \xF0\x9F\x98\x80");
    line.spec.Subj = QStringLiteral("Line");
    line.spec.M = QStringLiteral("D:20260101");
    line.spec.CreationDate = QStringLiteral("D:20250101");
    // Parentheses and backslashes have a meaning in literal PDF strings and must come back as
    // ordinary text.
    line.spec.Contents = QStringLiteral("a (b) \\ c");
    line.spec.DA = QStringLiteral("/Helv 12 Tf");
    line.spec.State = QStringLiteral("Accepted");
    line.spec.StateModel = QStringLiteral("Review");
    line.spec.borderWidth = 2.345;
    line.spec.flags = 28;
    line.spec.page = 2;
    line.spec.RT = QStringLiteral("Group");
    line.spec.Name = QStringLiteral("Icon");
    // The 50 has no partner, so only two points come back.
    line.vertices = {10, 20, 30, 40, 50};
    ExportedComment ink = record(15, QStringLiteral("i1"));
    ink.inkList = {{1, 2, 3, 4}, {5, 6}};
    ink.spec.IRT = QStringLiteral("l1");
    ink.appearance = QStringLiteral("0 0 1 RG 1 2 m 3 4 l S");
    ExportedComment orphan = record(8, QStringLiteral("o1"));
    // No comment in the file has this name, so there is no object to refer to. The name must still
    // come back as it was.
    orphan.spec.IRT = QStringLiteral("elsewhere");
    orphan.vertices = {1, 2, 3, 4, 5, 6};
    ExportedComment file = record(17, QStringLiteral("f1"));
    file.spec.fileName = QStringLiteral("x.bin");
    // The data contains an object header and the word endstream, and ends with a zero byte. It's
    // read whole only if the reader goes by /Length and doesn't search inside the data. The 18
    // bytes are 7 + 1 + 9 + 1.
    file.spec.fileData = QByteArray("1 0 obj\nendstream\0", 18);

    const QList<ImportedComment> back = readFdf(writeFdf({line, ink, orphan, file}, QStringLiteral("d.pdf")), nullptr);
    ASSERT_EQ(back.size(), 4);
    const AnnotSpec& s = back[0].spec;
    EXPECT_EQ(s.subtype, 4);
    EXPECT_EQ(s.typeLabel, QStringLiteral("Line"));
    EXPECT_EQ(s.page, 2);
    for (const auto& [got, want] : {std::pair(s.NM, line.spec.NM), {s.T, line.spec.T}, {s.Subj, line.spec.Subj},
                                    {s.M, line.spec.M}, {s.CreationDate, line.spec.CreationDate},
                                    {s.Contents, line.spec.Contents}, {s.DA, line.spec.DA}, {s.RT, line.spec.RT},
                                    {s.State, line.spec.State}, {s.StateModel, line.spec.StateModel},
                                    {s.Name, line.spec.Name}})
        EXPECT_EQ(got, want);
    // Components travel with two decimals.
    for (const auto& [got, want] : {std::pair(s.color, line.spec.color), {s.interiorColor, line.spec.interiorColor}}) {
        // Two decimals are off by at most 0.005, which is 1.3 steps of 255. For example 30 / 255
        // is written as 0.12 and read as 30.6, so a difference of 2 is allowed.
        EXPECT_NEAR(got.red(), want.red(), 2);
        EXPECT_NEAR(got.green(), want.green(), 2);
        EXPECT_NEAR(got.blue(), want.blue(), 2);
    }
    EXPECT_DOUBLE_EQ(s.borderWidth, 2.35);
    EXPECT_EQ(s.flags, 28);
    EXPECT_EQ(back[0].rect, (QList<double>{72, 700, 200, 712}));
    EXPECT_EQ(back[0].vertices, (QList<double>{10, 20, 30, 40}));
    EXPECT_EQ(back[1].spec.IRT, QStringLiteral("l1"));
    EXPECT_EQ(back[1].inkList, (QList<QList<double>>{{1, 2, 3, 4}, {5, 6}}));
    EXPECT_EQ(back[1].appearance, ink.appearance);
    EXPECT_EQ(back[2].spec.IRT, QStringLiteral("elsewhere"));
    EXPECT_EQ(back[2].vertices, orphan.vertices);
    EXPECT_EQ(back[3].spec.fileName, QStringLiteral("x.bin"));
    EXPECT_EQ(back[3].spec.fileData, file.spec.fileData);
}

// Names are meant to be unique but needn't be. A writer that kept its records in a map by name
// would lose the second comment here.
TEST(FdfFiles, CommentsSharingANameAreAllWritten)
{
    ExportedComment first = record(1, QStringLiteral("dup"));
    first.spec.Contents = QStringLiteral("first");
    ExportedComment second = record(1, QStringLiteral("dup"));
    second.spec.Contents = QStringLiteral("second");
    ExportedComment reply = record(1, QStringLiteral("r"));
    reply.spec.IRT = QStringLiteral("dup");
    const QByteArray bytes = writeFdf({first, second, reply}, QString());
    EXPECT_TRUE(bytes.contains("/Annots[2 0 R 3 0 R 4 0 R ]"));
    // With two candidates, the reply refers to the first comment of that name, object 2.
    EXPECT_TRUE(bytes.contains("/IRT 2 0 R"));
    const QList<ImportedComment> back = readFdf(bytes, nullptr);
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[0].spec.Contents, QStringLiteral("first"));
    EXPECT_EQ(back[1].spec.Contents, QStringLiteral("second"));
    EXPECT_EQ(back[2].spec.IRT, QStringLiteral("dup"));
}

TEST(FdfFiles, ForeignStyleFilesReadRight)
{
    const QByteArray data = "BT 1 0 obj ET";   // an object header inside stream data
    // Features that the writer here doesn't produce: names in lower case, a rectangle behind a
    // reference, colors of one, two and four components, /Border instead of /BS, and stream
    // lengths that don't fit their data.
    const QByteArray foreign =
        "%FDF-1.2\n%comment\n"
        "1 0 obj <</FDF <</Annots [12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R] /F (doc.pdf)>> >> endobj\n"
        "12 0 obj <</Type /Annot /Subtype /highlight /Rect [1 2 3 4] /C [0.5] /Border [0 0 2] /Page 1 >> endobj\n"
        "13 0 obj <</Subtype /Text /Rect 20 0 R /IRT 12 0 R /C [0 1 1 0] /NM (named) /F 2 /T <FEFFD8000041>>> endobj\n"
        "14 0 obj <</Subtype /Stamp /Rect [0 0 10 10] /C [1 0] /AP <</N 30 0 R>> >> endobj\n"
        "15 0 obj <</Subtype /Square /Rect [0 0 10 10] /AP <</N 31 0 R>> /BS <</W 3>> /Border [0 0 2]>> endobj\n"
        "16 0 obj <</Subtype /Link /Rect [0 0 1 1]>> endobj\n"
        "17 0 obj <</Subtype /FileAttachment /Rect [0 0 1 1] /FS <</F (a.txt) /EF <</F 32 0 R>> >> >> endobj\n"
        "20 0 obj [5 6 7 8] endobj\n"
        "30 0 obj <</BBox [0.5 0 10 10] /Length 99 0 R>> stream\r\n" + data + "\r\nendstream endobj\n"
        "31 0 obj <</BBox [0 0 10 10] /Length 3>> stream\n0 0 m\n\nendstream endobj\n"
        "32 0 obj <</Length 1000>> stream\n" + data + "\nendstream endobj\n"
        "99 0 obj 9 endobj\n"
        "trailer <</Root 1 0 R>>\n";
    const QList<ImportedComment> got = readFdf(foreign, nullptr);
    ASSERT_EQ(got.size(), 5) << "the link is no comment";
    EXPECT_EQ(got[0].spec.subtype, 9);
    // A comment without /NM is named after its object number, and generatedName tells it apart
    // from a real name.
    EXPECT_EQ(got[0].spec.NM, QStringLiteral("fdf-12"));
    EXPECT_TRUE(got[0].generatedName);
    // One component is a gray level: 0.5 of 255 rounds to 128.
    EXPECT_EQ(got[0].spec.color.rgba(), qRgb(128, 128, 128));
    EXPECT_EQ(got[0].spec.borderWidth, 2);
    EXPECT_EQ(got[0].spec.page, 1);
    EXPECT_EQ(got[0].spec.flags, 4);
    EXPECT_EQ(got[1].spec.NM, QStringLiteral("named"));
    EXPECT_FALSE(got[1].generatedName);
    // The reply refers to object 12, so it must carry the name made up for that comment, or the
    // thread would break.
    EXPECT_EQ(got[1].spec.IRT, QStringLiteral("fdf-12"));
    EXPECT_EQ(got[1].rect, (QList<double>{5, 6, 7, 8}));
    // Four components are CMYK: full magenta and yellow without cyan or black make red.
    EXPECT_EQ(got[1].spec.color.rgba(), qRgb(255, 0, 0));
    EXPECT_EQ(got[1].spec.flags, 2);
    // The lone surrogate D800 becomes U+FFFD, and the A behind it is kept.
    EXPECT_EQ(got[1].spec.T, QString(QChar(0xfffd)) + QLatin1Char('A'));
    // Two components fit no color space, so the comment has no color.
    EXPECT_FALSE(got[2].spec.color.isValid());
    // The length of this stream stands behind a reference and gives 9, but all 13 bytes come back.
    EXPECT_EQ(got[2].appearance, QString::fromLatin1(data)) << "read up to endstream without the line break";
    // /BS and /Border disagree here, 3 against 2, and /BS wins.
    EXPECT_EQ(got[3].spec.borderWidth, 3);
    // The stream holds "0 0 m", but its direct /Length of 3 yields only the first three
    // characters.
    EXPECT_EQ(got[3].appearance, QStringLiteral("0 0")) << "a right /Length is taken as it is";
    EXPECT_EQ(got[4].spec.fileName, QStringLiteral("a.txt"));
    // A /Length of 1000 reaches past the end of the file, so the data up to endstream is taken
    // instead.
    EXPECT_EQ(got[4].spec.fileData, data);

    QString error;
    // An FDF dictionary without /Annots is a valid file with no comments; only input without any
    // object is refused.
    EXPECT_TRUE(readFdf("%FDF-1.2\n1 0 obj <</FDF <<>> >> endobj", &error).isEmpty());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(readFdf("no objects here", &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("This is not an FDF comment file."));
}

// A text of a comment longer than a comment carries is left out whole and the comment says so; one
// at the bound is read as it is. Literal and hex strings, every text key and the name alike.
TEST(FdfFiles, TextsLongerThanTheBoundAreLeftOutAndTold)
{
    const qsizetype most = CommentLimits::kMostTextBytes;
    // Wraps the given entries in the one comment of a minimal file, object 2.
    const auto fdf = [](const QByteArray& entries) {
        return "%FDF-1.2\n1 0 obj <</FDF <</Annots [2 0 R]>> >> endobj\n2 0 obj <</Subtype /Text /Rect [0 0 9 9] /Page 0 "
               + entries + ">> endobj\ntrailer <</Root 1 0 R>>\n";
    };
    const struct {
        const char* what;
        QByteArray entries;
        qsizetype contents;    // the length of /Contents read
        // Expected even when the text left out is the author or the name and /Contents was read.
        bool tooLong;
    } cases[] = {
        {"contents at the bound", "/Contents (" + QByteArray(most, 'a') + ")", most, false},
        {"contents one byte over", "/Contents (" + QByteArray(most + 1, 'a') + ")", 0, true},
        {"hex contents over", "/Contents <" + QByteArray(most + 1, 'a').toHex() + ">", 0, true},
        {"an author over, the contents kept", "/T (" + QByteArray(most + 1, 'b') + ") /Contents (ok)", 2, true},
        {"a name over", "/NM (" + QByteArray(most + 1, 'c') + ") /Contents (ok)", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int skipped = 0;
        const ImportedComment got = only(readFdf(fdf(c.entries), nullptr, &skipped));
        EXPECT_EQ(got.spec.Contents.size(), c.contents);
        EXPECT_EQ(got.textTooLong, c.tooLong);
        // A field left out may be empty or, for the name, replaced, so only the bound is checked
        // here.
        EXPECT_LE(got.spec.T.size(), most);
        EXPECT_LE(got.spec.NM.size(), most);
        EXPECT_EQ(skipped, 0);
    }
}

TEST(FdfFiles, HostileFilesEndQuicklyWithBoundedResults)
{
    QElapsedTimer timer;
    timer.start();
    // Most rows append a damaged object to this catalog, whose only comment is object 2; some rows
    // never define that object.
    const QByteArray catalog = "1 0 obj <</FDF <</Annots [2 0 R]>> >> endobj\n";
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        // Each header used to parse the rest of the file again: 10^11 bytes for these 1.8 MB.
        {"unterminated strings", catalog + QByteArray("1 0 obj (").repeated(200000)},
        {"streams without end", catalog + QByteArray("3 0 obj <<>> stream\n").repeated(90000)},
        {"deep arrays", "1 0 obj <</FDF <</Annots [" + QByteArray(200000, '[')},
        {"deep dictionaries", catalog + "2 0 obj " + QByteArray("<</A ").repeated(200000)},
        {"many values", catalog + "2 0 obj [" + QByteArray("1 ").repeated(1000000) + "]"},
        {"huge length", catalog + "2 0 obj <</Length 99999999999999999999>> stream\nabc\nendstream endobj"},
        {"negative length", catalog + "2 0 obj <</Length -5>> stream\nabc\nendstream endobj"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer one;
        one.start();
        // The result is ignored: these rows are about coming back at all, without a crash or a
        // hang.
        readFdf(c.bytes, nullptr);
        // A second or so each; the old quadratic scan of the first case ran for many minutes. The
        // limit only tells a hang from a slow, loaded machine.
        EXPECT_LT(one.elapsed(), 120000);
    }

    // Numbers out of range: a page clamped to the int range, a rectangle kept finite.
    const ImportedComment big = only(readFdf(catalog + "2 0 obj <</Subtype/Text/Page 99999999999999999999/F 1e400"
                                                       "/Rect [1e400 nan +inf 99999999999999999999]>> endobj",
                                             nullptr));
    // The page is clamped rather than wrapped, and a number below the range gives INT_MIN in the
    // same way at the end.
    EXPECT_EQ(big.spec.page, INT_MAX);
    // 1e400 isn't a finite number and reads as 0, which is different from a missing /F, read as 4
    // in the test before.
    EXPECT_EQ(big.spec.flags, 0);
    EXPECT_EQ(big.rect, (QList<double>{0, 0, 0, 1e20}));
    EXPECT_EQ(only(readFdf(catalog + "2 0 obj <</Subtype/Text/Page -1e300>> endobj", nullptr)).spec.page, INT_MIN);

    // At most 50,000 comments.
    QByteArray many = "1 0 obj <</FDF <</Annots [" + QByteArray("<</Subtype/Text/Rect[0 0 1 1]>>").repeated(50001) + "]>> >> endobj";
    // The comments stand directly in the /Annots array instead of behind references, and the bound
    // applies to them all the same.
    EXPECT_EQ(readFdf(many, nullptr).size(), 50000);
    EXPECT_LT(timer.elapsed(), 300000);   // a hang, not a slow machine
}
