/*
 * Builds PDF fixtures in which words lie under redaction marks, and the word lists needed to
 * search a result for them. document() assembles a two-page file that repeats some of those words
 * in its metadata, outline, structure tree and annotations, and words(), needles() and keptWords()
 * must stay in step with its text. patternCells(), type3Procedures() and type3Reach() each build a
 * one-page case that carries its own mark rectangle, covered word and kept word. Dictionaries
 * point at one another through placeholders such as {{stream:6}}, which count positions in the
 * Doc's lists, so the order of appends is part of the data.
 */
#include "RedactAcceptance.h"

namespace RedactAcceptance {
namespace {

// Type 3 codes 1 to 5 draw S e c r t.
const char* const kType3Names = "S e c r t";

// The title repeats a word that document() also draws under a mark, so the word exists in the
// metadata stream as well as in the page content.
const char* const kXmp =
    "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Zephyr notes</rdf:li></rdf:Alt></dc:title>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// Corners go out as left and right of bottom(), then left and right of top(). With y growing
// upwards, bottom() is the higher edge, so the upper pair comes first. The trailing space lets
// several quads be joined into one /QuadPoints array.
QByteArray quad(const QRectF& r)
{
    auto n = [](double v) { return QByteArray::number(v); };
    return n(r.left()) + ' ' + n(r.bottom()) + ' ' + n(r.right()) + ' ' + n(r.bottom()) + ' ' + n(r.left()) + ' ' +
           n(r.top()) + ' ' + n(r.right()) + ' ' + n(r.top()) + ' ';
}

// Because top() holds the smaller y, left, top, right, bottom is already the lower-left,
// upper-right order of a PDF rectangle.
QByteArray rect(const QRectF& r)
{
    return "[" + QByteArray::number(r.left()) + ' ' + QByteArray::number(r.top()) + ' ' +
           QByteArray::number(r.right()) + ' ' + QByteArray::number(r.bottom()) + "]";
}

// A mark over the text of the line with baseline `y` (QRectF's top is the lower edge here).
QRectF lineMark(double y)
{
    // For y = 740 this spans x 68 to 248 and y 734 to 756: room below the baseline for descenders
    // and above it for 12-point capitals, and well short of the kept words at x = 400.
    return QRectF(68, y - 6, 180, 22);
}

// Draws a word that must survive, on the same baseline as a covered one but at x = 400, to the
// right of the marks. The word goes into a literal string unescaped, so it must not hold
// parentheses or backslashes, and the page's resources must define /H.
QByteArray keep(const char* word, double y)
{
    return "BT /H 12 Tf 400 " + QByteArray::number(y) + " Td (" + word + ") Tj ET\n";
}

} // namespace

// Returns the entries /Z and /T3 for a /Font dictionary and appends what they need to `doc`: one
// ToUnicode stream, one stream per name in `type3Names`, and one object. Names are separated by
// single spaces, and code 1 draws the first. Callers that use fixed stream or object numbers must
// account for these appends.
QByteArray addNeedleFonts(Fixture::Doc& doc, const QByteArray& type3Names)
{
    // The single bfrange maps each two-byte code from 0020 to 007E to the same Unicode value, so
    // /Z text can be read back although its font embeds no font program.
    static const char* const toUnicode =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "1 beginbfrange <0020> <007E> <0020> endbfrange\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    // The placeholder takes the list's size before the append, which is the index the new stream
    // is about to get. Appending first would make it point one too far.
    const QByteArray map = "{{stream:" + QByteArray::number(doc.streams.size()) + "}}";
    doc.streams.append(Fixture::Stream{"", toUnicode});
    QByteArray procs;
    const QList<QByteArray> names = type3Names.split(' ');
    for (const QByteArray& name : names) {
        procs += "/" + name + " {{stream:" + QByteArray::number(doc.streams.size()) + "}} ";
        // Every glyph paints the same filled box, so the letters can be told apart only by their
        // glyph names, not by their shapes.
        doc.streams.append(Fixture::Stream{"", "600 0 0 0 500 700 d1 0 0 500 700 re f"});
    }
    const QByteArray descendant = "{{object:" + QByteArray::number(doc.objects.size()) + "}}";
    doc.objects.append("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Zfont /CIDSystemInfo << /Registry (Adobe) "
                       "/Ordering (Identity) /Supplement 0 >> /FontDescriptor << /Type /FontDescriptor /FontName /Zfont "
                       "/Flags 32 /FontBBox [0 -200 600 800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 "
                       "/StemV 80 >> /DW 600 /CIDToGIDMap /Identity >>");
    // /Differences, /LastChar and /Widths all follow from the name list and must agree in length:
    // five names give codes 1 to 5 and five widths of 600.
    return "/Z << /Type /Font /Subtype /Type0 /BaseFont /Zfont /Encoding /Identity-H /DescendantFonts [" + descendant +
           "] /ToUnicode " + map + " >> /T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 600 700] /FontMatrix "
           "[0.001 0 0 0.001 0 0] /CharProcs << " + procs + ">> /Encoding << /Type /Encoding /Differences [1 /" +
           QByteArray(type3Names).replace(" ", " /") + "] >> /FirstChar 1 /LastChar " +
           QByteArray::number(names.size()) + " /Widths [" + QByteArray("600 ").repeated(int(names.size())).trimmed() +
           "] /Resources << >> >>";
}

// The rectangle of the one mark in document() that has overlay text: x 68 to 248, y 404 to 426.
QRectF overlayMark()
{
    return lineMark(410);
}

// A word drawn by a tiling pattern, where one cell stream is painted several times and only one of
// the repeats lies under the mark.
HiddenText patternCells()
{
    // The mark is exactly one cell of the first pattern, the one with its corner at (200, 120).
    // Its text starts at (4, 14) within the cell, so at (204, 134) on the page. The other three
    // cells show the same word outside the mark.
    HiddenText h{{}, QRectF(200, 120, 200, 40), "QmCellSecret", "QmCellKept"};
    Fixture::Doc& d = h.doc;
    d.pages.resize(1);
    d.streams = {
        {"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 40] /XStep 200 /YStep 40 "
         "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
         "BT /F1 12 Tf 4 14 Td (QmCellSecret) Tj ET"},
        {"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 40] /XStep 200 /YStep 40 "
         "/Matrix [1 0 0 1 0 400] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
         ">> >>",
         "BT /F1 12 Tf 4 14 Td (QmCellKept) Tj ET"},
    };
    // The stream numbers follow the order of the list above: 0 holds the covered word, 1 the kept
    // one.
    d.pages[0].resources = "/Pattern << /P1 {{stream:0}} /P2 {{stream:1}} >>";
    d.pages[0].texts = {{72, 700, QStringLiteral("Page words stay"), 12}};
    // The first pattern fills a box from (0, 80) to (400, 160): its cells at y 80 and 120 carry the
    // text. The second fills a box far from the mark.
    d.pages[0].content = "/Pattern cs /P1 scn 0 80 400 80 re f /Pattern cs /P2 scn 0 400 200 40 re f";
    return h;
}

namespace {

// One page that shows `content` with /T3, a Type 3 font of 1000 units to the point whose codes from
// 65 on draw `procedures` in turn (glyphs g, h, ...), each 1000 units wide and able to show
// Helvetica as /F1.
HiddenText type3Page(const QRectF& mark, const char* secret, const char* kept, const QList<QByteArray>& procedures,
                     const QByteArray& content)
{
    HiddenText h{{}, mark, secret, kept};
    Fixture::Doc& d = h.doc;
    d.pages.resize(1);
    QByteArray procs, names;
    for (qsizetype i = 0; i < procedures.size(); ++i) {
        // One letter per procedure from g on, so the names stay lower-case letters for at most 20
        // procedures.
        const QByteArray name = QByteArray(1, char('g' + i));
        // The loop index serves as the stream number only because the Doc is new and its stream
        // list is still empty.
        procs += "/" + name + " {{stream:" + QByteArray::number(i) + "}} ";
        names += " /" + name;
        d.streams.append(Fixture::Stream{"", procedures[i]});
    }
    d.pages[0].resources =
        "/Font << /T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << " + procs + ">> /Encoding << /Type /Encoding /Differences [65" + names + "] >> /FirstChar 65 "
        "/LastChar " + QByteArray::number(64 + procedures.size()) + " /Widths [" +
        QByteArray("1000 ").repeated(int(procedures.size())).trimmed() + "] /Resources << /Font << /F1 << /Type /Font "
        "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >> >>";
    d.pages[0].texts = {{72, 700, QStringLiteral("Page words stay"), 12}};
    d.pages[0].content = content;
    return h;
}

} // namespace

// At size 20 a glyph advances 20 points, so A stands at x = 100, the first B at 120 and the lone B
// at 300. The mark spans x 90 to 170 and covers the first two. The procedure behind B is thus used
// both under the mark and away from it, and its word has to survive for the second use.
HiddenText type3Procedures()
{
    return type3Page(QRectF(90, 390, 80, 40), "QmGlyphSecret", "QmGlyphShared",
                     {"1000 0 0 0 700 700 d1 BT /F1 60 Tf 0 0 Td (QmGlyphSecret) Tj ET",
                      "1000 0 0 0 700 700 d1 BT /F1 60 Tf 0 0 Td (QmGlyphShared) Tj ET"},
                     "BT /T3 20 Tf 100 400 Td (AB) Tj ET BT /T3 20 Tf 300 400 Td (B) Tj ET");
}

// At size 20 a glyph unit is 0.02 points, so the text is 600 * 0.02 = 12 points high and 15000 *
// 0.02 = 300 points down, at y = 100 inside the mark, while the square stays at y 400 to 414. The
// glyph at x = 300 puts the same word beyond the mark's right edge at 270, which is why the secret
// and kept words are equal.
HiddenText type3Reach()
{
    // The glyph's box is its square; its text, 12 points high, starts 300 points below it.
    return type3Page(QRectF(90, 90, 180, 30), "QmReachSecret", "QmReachSecret",
                     {"1000 0 0 0 700 700 d1 0 0 700 700 re f BT /F1 600 Tf 0 -15000 Td (QmReachSecret) Tj ET"},
                     "BT /T3 20 Tf 100 400 Td (A) Tj ET BT /T3 20 Tf 300 400 Td (A) Tj ET");
}

Fixture::Doc document()
{
    Fixture::Doc doc;
    doc.pages.resize(2);
    doc.info.insert("Title", QStringLiteral("Quinton report"));
    // This word and the one in the title above are also drawn on the first page, so they occur
    // outside the page content too.
    doc.outline = {{QStringLiteral("Wexford file"), 0, {}, true}};

    // Assigning the list here, before addNeedleFonts() appends to it, is what gives the descendant
    // font number 5. Key 0 of the parent tree leads to object 4 and matches the /StructParent 0 of
    // the text field.
    doc.objects = {
        // 0: Helvetica for forms and appearances.
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        // 1-4: the structure tree: a figure with an alternate text and the text field's element.
        "<< /Type /StructTreeRoot /K {{object:2}} /ParentTree << /Nums [0 {{object:4}}] >> /ParentTreeNextKey 1 >>",
        "<< /Type /StructElem /S /Document /P {{object:1}} /K [{{object:3}} {{object:4}}] >>",
        "<< /Type /StructElem /S /Figure /P {{object:2}} /Pg {{page:0}} /Alt (Secret figure) >>",
        "<< /Type /StructElem /S /Form /P {{object:2}} /Pg {{page:0}} "
        "/K << /Type /OBJR /Obj {{annot:0:0}} /Pg {{page:0}} >> >>",
    };
    // Streams 0-5 and object 5.
    const QByteArray fonts = addNeedleFonts(doc, kType3Names);

    QByteArray behind;                                                          // 6: under the invisible text
    // 20 * 4 pixels of three bytes each make 240 bytes, the length that the image dictionary below
    // implies.
    for (int i = 0; i < 20 * 4; ++i)
        behind += QByteArray("\xc8\xc8\xff", 3);
    doc.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Image /Width 20 /Height 4 /ColorSpace /DeviceRGB "
                                       "/BitsPerComponent 8", behind});
    doc.streams.append(Fixture::Stream{                                          // 7: a form with text
        "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /H {{object:0}} >> >>",
        "BT /H 12 Tf 2 5 Td (Brindle) Tj ET"});
    doc.streams.append(Fixture::Stream{                                          // 8: the text field's look
        "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /Helv {{object:0}} >> >>",
        "/Tx BMC BT /Helv 12 Tf 2 5 Td (Marlowe) Tj ET EMC"});
    doc.streams.append(Fixture::Stream{                                          // 9: the free text's look
        "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /Helv {{object:0}} >> >>",
        "BT /Helv 12 Tf 2 5 Td (Tamsin) Tj ET"});
    QByteArray samples;                                                         // 10: the picture
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            // Samples run row by row with three components per pixel and stay between 40 and 239,
            // so no pixel is as black as the marks' fill. For x = 1, y = 2, c = 1 the value is 3 +
            // 10 + 11 + 40 = 64.
            for (int c = 0; c < 3; ++c)
                samples += char((x * 3 + y * 5 + c * 11) % 200 + 40);
        }
    }
    doc.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Image /Width " + QByteArray::number(kPictureWidth) +
                                           " /Height " + QByteArray::number(kPictureHeight) +
                                           " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                       samples});
    doc.streams.append(Fixture::Stream{"/Type /Metadata /Subtype /XML", kXmp});  // 11

    // Stream 11 is the XMP packet appended last, so another stream inserted before it means
    // changing this number and those in the page resources.
    doc.catalogExtra = "/StructTreeRoot {{object:1}} /MarkInfo << /Marked true >> /Metadata {{stream:11}}";
    doc.formExtra = "/CO [{{annot:0:0}}]";

    Fixture::Page& page = doc.pages[0];
    page.resources = "/Font << /H {{object:0}} " + fonts + " >>"
                     " /XObject << /ImR {{stream:6}} /Fx {{stream:7}} /ImP {{stream:10}} >>";
    // Each line pairs a covered item with a kept word, and the covered words are written in
    // different ways: literal, hexadecimal, split by a TJ adjustment, two-byte codes in /Z, and
    // glyph codes in /T3, where 1 2 3 4 2 5 picks S e c r e t. Hotel and India stand beside
    // annotations instead of page text. Text mode 3 makes a word invisible and outlasts ET, so
    // without the 0 Tr after it the kept words that follow would vanish as well.
    page.content =
        "BT /H 12 Tf 72 740 Td (Hadley) Tj ET\n" + keep("Alpha", 740) +
        "BT /H 12 Tf 72 710 Td <576578666F7264> Tj ET\n" + keep("Bravo", 710) +
        "BT /H 12 Tf 72 680 Td [(Qui) 20 (nton)] TJ ET\n" + keep("Charlie", 680) +
        "BT /Z 12 Tf 72 650 Td <005A00650070006800790072> Tj ET\n" + keep("Delta", 650) +
        "BT /T3 12 Tf 72 620 Td <010203040205> Tj ET\n" + keep("Echo", 620) +
        "q 100 0 0 20 72 575 cm /ImR Do Q BT /H 12 Tf 3 Tr 72 580 Td (Okafor) Tj 0 Tr ET\n" + keep("Foxtrot", 580) +
        "q 1 0 0 1 72 545 cm /Fx Do Q\n" + keep("Golf", 550) +
        keep("Hotel", 520) + keep("India", 490) +
        "q 300 0 0 30 72 440 cm /ImP Do Q\n" + keep("Juliet", 450) +
        "/Span << /ActualText (Vesper) >> BDC BT /H 12 Tf 72 410 Td (Vesper) Tj ET EMC\n" + keep("Kilo", 410);

    QByteArray quads;
    // The five quads together span y 620 - 6 = 614 to 740 + 16 = 756, which are the limits in the
    // /Rect of the mark that uses them.
    for (double y : {740, 710, 680, 650, 620})
        quads += quad(lineMark(y));
    // Positions matter: {{annot:0:0}} in the structure tree and in /CO means the text field, and
    // {{annot:0:1}} in the reply means the free text, so new entries belong at the end. The mark
    // at x 72 to 172 covers the left third of the picture, which is 300 points wide, and the rest
    // of the picture lies outside it.
    page.annots = {
        // 0: a text field whose value lies under a mark.
        "<< /Subtype /Widget /FT /Tx /T (client) /V (Marlowe) /DA (/Helv 12 Tf 0 g) /Rect [72 515 272 535] /F 4 "
        "/StructParent 0 /AP << /N {{stream:8}} >> >>",
        // 1: a free text under a mark.
        "<< /Subtype /FreeText /Contents (Tamsin) /DA (/Helv 12 Tf 0 g) /Rect [72 485 272 505] /F 4 "
        "/AP << /N {{stream:9}} >> >>",
        // 2: one mark over the five lines of text.
        "<< /Subtype /Redact /QuadPoints [" + quads + "] /Rect [68 614 248 756] /IC [0 0 0] >>",
        "<< /Subtype /Redact /Rect " + rect(QRectF(68, 572, 180, 26)) + " /IC [0 0 0] >>",
        "<< /Subtype /Redact /Rect " + rect(QRectF(68, 543, 180, 24)) + " /IC [0 0 0] >>",
        "<< /Subtype /Redact /Rect " + rect(QRectF(68, 513, 210, 24)) + " /IC [0 0 0] >>",
        "<< /Subtype /Redact /Rect " + rect(QRectF(68, 483, 210, 24)) + " /IC [0 0 0] >>",
        "<< /Subtype /Redact /Rect " + rect(QRectF(72, 436, 100, 38)) + " /IC [0 0 0] >>",
        "<< /Subtype /Redact /Rect " + rect(overlayMark()) +
            " /IC [0 0 0] /OverlayText (Exempt) /DA (/Helv 0 Tf 1 1 1 rg) >>",
        // 9: a reply to the free text, away from every mark.
        "<< /Subtype /Text /IRT {{annot:0:1}} /Contents (Re: Tamsin) /Rect [560 740 580 760] >>",
    };

    // This page has no marks, yet a note and a choice option on it repeat words that are covered
    // on the first page.
    Fixture::Page& second = doc.pages[1];
    second.texts = {{72, 740, QStringLiteral("Second page"), 12}};
    second.annots = {
        "<< /Subtype /Text /Contents (Ask Hadley) /Rect [72 700 92 720] >>",
        "<< /Subtype /Widget /FT /Ch /Ff 0 /T (pick) /Opt [[(o1) (Okafor)] (Nobody)] /V (Nobody) "
        "/Rect [72 600 272 640] >>",
    };
    return doc;
}

// Each of these lies under a mark on the first page of document(), either in the page content or
// in an annotation's value or appearance.
QStringList words()
{
    return {QStringLiteral("Hadley"), QStringLiteral("Wexford"), QStringLiteral("Quinton"), QStringLiteral("Zephyr"),
            QStringLiteral("Secret"), QStringLiteral("Okafor"), QStringLiteral("Brindle"), QStringLiteral("Marlowe"),
            QStringLiteral("Tamsin"), QStringLiteral("Vesper")};
}

// Pairs each word with bytes that would give it away. The plain Latin-1 form comes first for all
// of them, then come forms for words whose letters do not stand together in the content: the TJ
// adjustment splits one, and two are written as character codes.
QList<Witness::Needle> needles()
{
    QList<Witness::Needle> list;
    for (const QString& word : words())
        list.append({word, word.toLatin1()});
    list.append({QStringLiteral("Quinton"), "Qui) 20 (nton"});
    list.append({QStringLiteral("Zephyr"), "005a00650070006800790072"});
    list.append({QStringLiteral("Secret"), "010203040205"});
    return list;
}

// One word for each keep() call in document(), from the top line down. A line added or renamed
// there has to be changed here too.
QStringList keptWords()
{
    return {QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie"), QStringLiteral("Delta"),
            QStringLiteral("Echo"), QStringLiteral("Foxtrot"), QStringLiteral("Golf"), QStringLiteral("Hotel"),
            QStringLiteral("India"), QStringLiteral("Juliet"), QStringLiteral("Kilo")};
}

} // namespace RedactAcceptance
