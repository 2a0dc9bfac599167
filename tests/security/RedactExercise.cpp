#include "RedactExercise.h"

#include "RedactSearch.h"
#include "Redactor.h"
#include "Redactor_p.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <string>
#include <vector>

void exerciseRedaction(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const QList<Redactor::Mark> found = Redactor::readMarks(bytes, {}, &error);

    Redactor::Mark mark;
    mark.rects = {QRectF(10, 10, 100, 20), QRectF(0.25, 700, 0.5, 12)};
    mark.look.overlayText = QStringLiteral("Withheld");
    QList<Redactor::Mark> marks{mark};
    // The marks the file had, written again on the pages they came from.
    for (qsizetype i = 0; i < found.size() && i < 8; ++i)
        marks.append(found[i]);
    QList<QString> names;
    const QByteArray marked = Redactor::addMarks(bytes, {}, marks, &names, &error);
    if (!marked.isEmpty()) {
        Redactor::readMarks(marked, {}, &error);
        // Every mark applied, with words taken out of the document's texts.
        Redactor::Report report;
        const QString word = QString::fromUtf8(bytes.left(4));
        const QByteArray applied = Redactor::apply(
            marked, {}, {word, QStringLiteral("title"), QStringLiteral("rdf"), QStringLiteral("word")}, &report, &error);
        // The check after applying, over the marks of the first page and the page of each mark found.
        QHash<int, QList<QRectF>> byPage{{0, mark.rects}};
        for (const Redactor::Mark& m : found)
            byPage[m.page] += m.rects;
        Redactor::hiddenTextUnderMarks(applied.isEmpty() ? marked : applied, {}, byPage, &error);
        // Where the words are still found, read from every object and through every font's map.
        Redactor::wordPlaces(applied.isEmpty() ? marked : applied, {}, {word, QStringLiteral("word")}, &error);
    }

    // The same bytes as an XMP packet.
    QByteArray packet;
    Redactor::scrubXmp(bytes, {QStringLiteral("rdf"), QStringLiteral("a&b"), QString::fromUtf8(bytes.right(3))}, packet);

    // The same bytes as a page of text, one box per character on lines of 80.
    PageText page;
    const QString text = QString::fromUtf8(bytes);
    int index = 0;
    for (char32_t c : text.toUcs4()) {
        page.text.append(c);
        page.boxes.append(index % 7 == 3 ? QRectF() : QRectF(index % 80 * 5.0, index / 80 * 12.0, 5, 10));
        ++index;
    }
    RedactSearch::Query query;
    query.terms = {text.left(6), QStringLiteral("a b")};
    query.wholeWords = size % 2 == 1;
    query.patterns = {0, 1, 2, 3, 4, 5};
    RedactSearch::search(page, 0, query);
}

namespace {

std::vector<std::string> splitParts(const std::string& bytes)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = bytes.find("\n%%\n", from);
        parts.push_back(bytes.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + 4;
    }
    return parts;
}

QPDFObjectHandle parsedOrNull(const std::string& text)
{
    try {
        return QPDFObjectHandle::parse(text, "fuzzed font");
    } catch (const std::exception&) {
        return QPDFObjectHandle::newNull();
    }
}

} // namespace

namespace {

// The XObjects a fuzzed page can draw: /Im an RGB picture with a soft mask and other versions, /St
// a picture with a stencil mask, /Ix a picture made of the input's dictionary and data, /Fx a form
// whose content is part of the input and that can draw everything here, itself included, and
// /Deep forms nested 15 deep, each drawing the next.
void addXObjects(QPDF& pdf, QPDFObjectHandle resources, const std::vector<std::string>& parts)
{
    auto stream = [&](const std::string& dict, const std::string& data) {
        QPDFObjectHandle s = pdf.newStream(data);
        QPDFObjectHandle entries = QPDFObjectHandle::parse("<< " + dict + " >>");
        for (const std::string& key : entries.getKeys())
            s.getDict().replaceKey(key, entries.getKey(key));
        return s;
    };
    std::string rgb;
    for (int i = 0; i < 8 * 8 * 3; ++i)
        rgb += char(i * 37);
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle im = stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
                                 "/BitsPerComponent 8 /OPI << >>", rgb);
    im.getDict().replaceKey("/SMask", stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace "
                                             "/DeviceGray /BitsPerComponent 8", std::string(16, '\x80')));
    QPDFObjectHandle alternates = QPDFObjectHandle::parse("[<< /DefaultForPrinting true >>]");
    alternates.getArrayItem(0).replaceKey("/Image", stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                                           "/ColorSpace /DeviceGray", "x"));
    im.getDict().replaceKey("/Alternates", alternates);
    xobjects.replaceKey("/Im", im);
    QPDFObjectHandle st = stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /Pal "
                                 "/BitsPerComponent 4", std::string(32, '\x17'));
    st.getDict().replaceKey("/Mask", stream("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ImageMask true "
                                            "/Decode [1 0]", std::string(32, '\x3c')));
    xobjects.replaceKey("/St", st);
    QPDFObjectHandle fuzzedImage = parsedOrNull("<< " + parts[4] + " >>");
    if (fuzzedImage.isDictionary()) {
        QPDFObjectHandle ix = pdf.newStream(parts[5]);
        for (const std::string& key : fuzzedImage.getKeys())
            ix.getDict().replaceKey(key, fuzzedImage.getKey(key));
        ix.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        xobjects.replaceKey("/Ix", ix);
    }
    QPDFObjectHandle fx = stream("/Type /XObject /Subtype /Form /BBox [0 0 500 500] /Matrix [1 0 0 1 5 5] "
                                 "/PieceInfo << >>", parts[3]);
    fx.getDict().replaceKey("/Resources", resources);
    xobjects.replaceKey("/Fx", fx);
    QPDFObjectHandle next;
    for (int level = 0; level < 15; ++level) {
        QPDFObjectHandle form = stream("/Type /XObject /Subtype /Form /BBox [0 0 300 300]",
                                       "BT /H 10 Tf 20 20 Td (Bob) Tj ET 0 0 30 30 re f /Next Do");
        QPDFObjectHandle own = QPDFObjectHandle::parse("<< /XObject << >> >>");
        own.replaceKey("/Font", resources.getKey("/Font"));
        if (next.isInitialized())
            own.getKey("/XObject").replaceKey("/Next", next);
        form.getDict().replaceKey("/Resources", own);
        next = form;
    }
    xobjects.replaceKey("/Deep", next);
    resources.replaceKey("/XObject", xobjects);
    resources.replaceKey("/ColorSpace", QPDFObjectHandle::parse(
        "<< /Loop /Loop /Pal [/Indexed /DeviceRGB 15 <00112233445566778899AABBCCDDEEFF>] /N1 /N2 /N2 /DeviceGray >>"));
}

int unreadable(const QStringList& notes)
{
    int count = 0;
    for (const QString& note : notes)
        count += note.startsWith(QStringLiteral("A drawing couldn't be read")) ? 1 : 0;
    return count;
}

} // namespace

bool exerciseRedactFilter(const uint8_t* data, size_t size)
{
    if (size == 0)
        return true;
    const unsigned flags = data[0];
    std::vector<std::string> parts = splitParts(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    parts.resize(std::max<size_t>(parts.size(), 6));

    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.emptyPDF();
    QPDFObjectHandle resources = QPDFObjectHandle::parse(
        "<< /Font << /V << /Subtype /Type0 /DescendantFonts [<< /W [1 [500 600] 10 20 250] /DW 900 >>] >>"
        " /H << /Subtype /Type1 /BaseFont /Helvetica >> >>"
        " /Properties << /P1 << /MCID 1 /ActualText (Bob) /Alt (x) >> >> >>");
    QPDFObjectHandle fonts = resources.getKey("/Font");
    QPDFObjectHandle font = parsedOrNull(parts[1]);
    if (font.isDictionary()) {
        static const char* const kinds[] = {nullptr, "/Type0", "/Type3", "/TrueType"};
        if (const char* kind = kinds[flags & 3])
            font.replaceKey("/Subtype", QPDFObjectHandle::newName(kind));
        fonts.replaceKey("/F1", font);
    }
    if (!parts[2].empty()) {
        QPDFObjectHandle cmap = pdf.newStream(parts[2]);
        fonts.getKey("/V").replaceKey("/Encoding", cmap);
        if (font.isDictionary() && (flags & 4))
            font.replaceKey("/Encoding", cmap);
    }
    QPDFObjectHandle layer = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (L1) >>"));
    resources.getKey("/Properties").replaceKey("/L1", layer);
    addXObjects(pdf, resources, parts);

    Redactor::PageJob marks;
    marks.redact = true;
    marks.rects = {QRectF(10, 10, 100, 20), QRectF(0, 0, 300, 400), QRectF(50, 700, 0, 0)};
    marks.words = {QStringLiteral("bob")};
    Redactor::PageJob removal;
    removal.removeHiddenText = true;
    removal.cropBox = QRectF(20, 20, 500, 700);
    removal.hiddenLayers.insert(layer.getObjGen());

    bool readable = true;
    for (const Redactor::PageJob* job : {&marks, &removal}) {
        Redactor::PageStats stats;
        Redactor::FilterContext context;
        context.pdf = &pdf;
        context.job = job;
        context.stats = &stats;
        context.decodeLimit = 1 << 20;   // keeps a fuzz run within its memory
        std::set<QPDFObjGen> forms;
        std::string out;
        const std::string& content = (flags & 8) ? parts[3] : parts[0];
        if (!Redactor::filterContent(context, content, resources.shallowCopy(), Redactor::GraphicsState(), out, 0,
                                     &forms))
            continue;
        // What the filter wrote must read back without a fault, with the resources it wrote.
        Redactor::PageStats again;
        Redactor::FilterContext check = context;
        check.stats = &again;
        check.fonts.clear();
        check.keptXObjects.clear();
        check.replacedXObjects.clear();
        std::string second;
        Redactor::filterContent(check, out, context.resources, Redactor::GraphicsState(), second, 0, &forms);
        // A form kept as it was because it cannot be read is met again; anything unreadable
        // beyond those was written by the filter.
        if (unreadable(again.notes) > unreadable(stats.notes))
            readable = false;
    }
    return readable;
}
