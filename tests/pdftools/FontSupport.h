#pragma once

// An embedded composite TrueType font (DejaVu Sans Mono, Identity-H) for fixtures whose text
// shows glyph ids, as font subsetting needs them.

#include "FixtureBuilder.h"
#include "TestSupport.h"

#include <hb.h>

#include <QByteArray>
#include <QString>

#include <set>

namespace FontSupport {

inline const QString kFontPath = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");

inline QByteArray fontProgram()
{
    static const QByteArray program = TestSupport::readFile(kFontPath);
    return program;
}

// The font's glyph ids for `text`, as Identity-H codes ready for a hex string.
inline QByteArray glyphCodes(const QString& text, std::set<uint32_t>* ids = nullptr)
{
    const QByteArray program = fontProgram();
    hb_blob_t* blob = hb_blob_create(program.constData(), unsigned(program.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    QByteArray hex;
    for (const uint c : text.toUcs4()) {
        hb_codepoint_t glyph = 0;
        hb_font_get_nominal_glyph(font, c, &glyph);
        hex += QByteArray::number(glyph, 16).rightJustified(4, '0');
        if (ids)
            ids->insert(glyph);
    }
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return '<' + hex + '>';
}

// How one embedded composite font is written; the defaults make a font that qualifies.
struct FontSpec {
    QByteArray name = "DejaVuSansMono";
    QByteArray encoding = "/Identity-H";
    QByteArray descendantSubtype = "/CIDFontType2";
    QByteArray cidToGid = "/CIDToGIDMap /Identity";
    QByteArray fileKey = "/FontFile2";
    QByteArray program = fontProgram();
    bool descendantInArray = true;
    int shareProgramOf = -1; // stream index of an earlier font's program to use instead
};

struct AddedFont {
    QByteArray ref;         // "{{object:K}}" of the Type0 dictionary
    QByteArray dictionary;  // its text, for a direct font
    int programStream = -1;
};

inline AddedFont addFont(Fixture::Doc& doc, const FontSpec& spec = FontSpec())
{
    const auto object = [](qsizetype k) { return "{{object:" + QByteArray::number(k) + "}}"; };
    const auto stream = [](qsizetype k) { return "{{stream:" + QByteArray::number(k) + "}}"; };
    const qsizetype base = doc.objects.size();
    int programStream = spec.shareProgramOf;
    if (programStream < 0) {
        programStream = int(doc.streams.size());
        doc.streams.append({"/Length1 " + QByteArray::number(spec.program.size()), spec.program});
    }
    QByteArray map = spec.cidToGid;
    if (map == "stream") {
        map = "/CIDToGIDMap " + stream(doc.streams.size());
        doc.streams.append({QByteArray(), QByteArray(512, '\0')});
    }
    const qsizetype cidSet = doc.streams.size();
    doc.streams.append({QByteArray(), QByteArray(64, '\xff')});
    const QByteArray descendants = spec.descendantInArray ? "[" + object(base + 1) + "]" : object(base + 1);
    const QByteArray dict = "<< /Type /Font /Subtype /Type0 /BaseFont /" + spec.name + " /Encoding " + spec.encoding
                            + " /DescendantFonts " + descendants + " >>";
    doc.objects.append(dict);
    doc.objects.append("<< /Type /Font /Subtype " + spec.descendantSubtype + " /BaseFont /" + spec.name
                       + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor "
                       + object(base + 2) + " " + map + " /DW 602 >>");
    doc.objects.append("<< /Type /FontDescriptor /FontName /" + spec.name
                       + " /Flags 5 /FontBBox [-558 -375 718 1042] /ItalicAngle 0 /Ascent 760 /Descent -240"
                         " /CapHeight 729 /StemV 80 "
                       + spec.fileKey + " " + stream(programStream) + " /CIDSet " + stream(cidSet) + " >>");
    return AddedFont{object(base), dict, programStream};
}

inline QByteArray showText(const QByteArray& font, const QString& text, int y = 700)
{
    return "BT /" + font + " 24 Tf 72 " + QByteArray::number(y) + " Td " + glyphCodes(text) + " Tj ET\n";
}

// A one-page document whose page shows `text` in the qualifying font /F2.
inline Fixture::Doc pageWithFont(const QString& text, AddedFont* added = nullptr, const FontSpec& spec = FontSpec())
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    const AddedFont font = addFont(doc, spec);
    doc.pages[0].resources = "/Font << /F2 " + font.ref + " >>";
    doc.pages[0].content = showText("F2", text);
    if (added)
        *added = font;
    return doc;
}

} // namespace FontSupport
