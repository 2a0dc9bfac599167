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
    if (!marked.isEmpty())
        Redactor::readMarks(marked, {}, &error);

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

bool exerciseRedactFilter(const uint8_t* data, size_t size)
{
    if (size == 0)
        return true;
    const unsigned flags = data[0];
    std::vector<std::string> parts = splitParts(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    parts.resize(std::max<size_t>(parts.size(), 3));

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
        std::set<QPDFObjGen> forms;
        std::string out;
        if (!Redactor::filterContent(context, parts[0], resources.shallowCopy(), Redactor::GraphicsState(), out, 0,
                                     &forms))
            continue;
        // What the filter wrote must read back without a fault.
        Redactor::PageStats again;
        Redactor::FilterContext check = context;
        check.stats = &again;
        check.fonts.clear();
        std::string second;
        Redactor::filterContent(check, out, resources.shallowCopy(), Redactor::GraphicsState(), second, 0, &forms);
        if (!again.notes.isEmpty())
            readable = false;
    }
    return readable;
}
