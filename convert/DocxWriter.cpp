/*
 * Collects the document in memory and streams the pictures to disk: writePicture puts every image
 * into the zip at once and notes its relationship, while the body text only grows as a string.
 * finish then wraps body, pendingSection and relationships in their XML envelopes, adds the fixed
 * parts and closes the zip. So open must come first and finish last, after all pages. The run
 * properties and line heights made here are shared by both the flowing and the framed page layout.
 */
#include "DocxWriter.h"

#include <QFont>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace OfficeExport;

namespace {

const QString kSchemas = QStringLiteral("http://schemas.openxmlformats.org/");

// The DrawingML picture shared by inline and anchored drawings.
QString graphicXml(const DocxWriter::PicturePart& part, qint64 cx, qint64 cy)
{
    // The extent is in EMU and has to match the wp:extent that both callers write around this
    // fragment. The name and relationship id go in through one two-argument call, so a percent
    // sign in the first is not taken for a placeholder of the second.
    return QStringLiteral("<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                          "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"%1\" name=\"%2\"/><pic:cNvPicPr/></pic:nvPicPr>"
                          "<pic:blipFill><a:blip r:embed=\"%3\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
                          "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"%4\" cy=\"%5\"/></a:xfrm>"
                          "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
                          "</a:graphicData></a:graphic>")
        .arg(part.number)
        .arg(part.name, part.relId)
        .arg(cx)
        .arg(cy);
}

// The largest extent a drawing may have, in EMU.
constexpr qint64 kMaxEmu = 27273042316900;

} // namespace

DocxWriter::DocxWriter(bool pictureBehindText)
    : pictureBehindText(pictureBehindText)
{
}

bool DocxWriter::open(const QString& path, const QString& title)
{
    // Kept until finish, which needs it for the core properties.
    this->title = title;
    return zip.open(path);
}

DocxWriter::PicturePart DocxWriter::writePicture(const QByteArray& bytes, const QString& ext)
{
    PicturePart part;
    part.number = ++pictureCount;  // never given back, also when the write fails
    const QString name = QStringLiteral("image%1.%2").arg(part.number).arg(ext);
    // The last argument asks for deflating, which gains next to nothing on JPEG data.
    if (!zip.add(QStringLiteral("word/media/") + name, bytes, ext != QLatin1String("jpeg")))
        return part;
    // Name and relationship are set only after the bytes are in the zip, so the document never
    // refers to a picture that isn't there. The third picture as PNG becomes word/media/image3.png
    // with the id rIdImg3; that prefix keeps picture ids apart from the rId1 that finish gives to
    // the styles.
    part.name = name;
    part.relId = QStringLiteral("rIdImg%1").arg(part.number);
    part.ok = true;
    relationships += QStringLiteral("<Relationship Id=\"%1\" Type=\"%2image\" Target=\"media/%3\"/>")
                         .arg(part.relId, kRelTypes, name);
    return part;
}

QString DocxWriter::inlinePictureParagraph(qint64 before, qint64 indent, qint64 cx, qint64 cy, const PicturePart& part)
{
    // The part number doubles as the drawing's docPr id, which has to be unique in the document;
    // it is, because numbers are not reused. The graphic is appended after the arg calls, so
    // nothing in it is taken for a placeholder.
    return QStringLiteral("<w:p><w:pPr><w:spacing w:before=\"%1\" w:after=\"0\"/><w:ind w:left=\"%2\"/></w:pPr>"
                          "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
                          "<wp:extent cx=\"%3\" cy=\"%4\"/><wp:docPr id=\"%5\" name=\"Picture %5\"/>")
               .arg(before)
               .arg(indent)
               .arg(cx)
               .arg(cy)
               .arg(part.number)
        + graphicXml(part, cx, cy) + QStringLiteral("</wp:inline></w:drawing></w:r></w:p>");
}

QString DocxWriter::backgroundParagraph(const Page& page)
{
    bool jpeg = false;
    const QByteArray bytes = encodePicture(page.background, &jpeg);
    const PicturePart part = writePicture(bytes, jpeg ? QStringLiteral("jpeg") : QStringLiteral("png"));
    if (!part.ok)
        return {};
    // Counted only once the part is written; addPage sets this count back when it drops a flow
    // layout, unlike pictureCount.
    ++pictures;
    const QSizeF size = pageSizeOf(page);
    // A point is 12700 EMU, so a page 612 points wide gives 7772400. The lower bound keeps the
    // picture at least one point wide.
    const qint64 cx = scaledUnits(size.width(), 12700, 12700, kMaxEmu);
    const qint64 cy = scaledUnits(size.height(), 12700, 12700, kMaxEmu);
    // The paragraph holding the anchor is exactly 20 twips, one point, high, so it hardly moves
    // the text after it. The offsets count from the page and not from the margins, which differ
    // from page to page.
    return QStringLiteral("<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" w:lineRule=\"exact\"/></w:pPr>"
                          "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" "
                          "relativeHeight=\"0\" behindDoc=\"1\" locked=\"1\" layoutInCell=\"1\" allowOverlap=\"1\">"
                          "<wp:simplePos x=\"0\" y=\"0\"/>"
                          "<wp:positionH relativeFrom=\"page\"><wp:posOffset>0</wp:posOffset></wp:positionH>"
                          "<wp:positionV relativeFrom=\"page\"><wp:posOffset>0</wp:posOffset></wp:positionV>"
                          "<wp:extent cx=\"%1\" cy=\"%2\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>"
                          "<wp:wrapNone/><wp:docPr id=\"%3\" name=\"Page %3\"/><wp:cNvGraphicFramePr/>")
               .arg(cx)
               .arg(cy)
               .arg(part.number)
        + graphicXml(part, cx, cy) + QStringLiteral("</wp:anchor></w:drawing></w:r></w:p>");
}

QString DocxWriter::runProperties(const TextBlock& block, int* halfPoints)
{
    bool bold = false;
    bool italic = false;
    // officeFontFor also reports bold and italic through its pointers, so it has to run before the
    // flags are read below.
    const QString family = xmlEscape(officeFontFor(block.fontName, &bold, &italic, &fontSubstitutions));
    // Word counts sizes in half-points: 10.5 points become 21, and a block without a size gets 22,
    // which is 11 points.
    const int size = block.fontSize > 0 ? int(scaledUnits(block.fontSize, 2, 2, 3276)) : 22;
    if (halfPoints)
        *halfPoints = size;
    const QString colour = hexColor(block.color.isValid() ? block.color : QColor(Qt::black));
    QString out = QStringLiteral("<w:rPr><w:rFonts w:ascii=\"%1\" w:hAnsi=\"%1\" w:cs=\"%1\" w:eastAsia=\"%1\"/>").arg(family);
    if (bold)
        out += QLatin1String("<w:b/><w:bCs/>");
    if (italic)
        out += QLatin1String("<w:i/><w:iCs/>");
    // The order of these elements is fixed by the schema. The framed layout in addPage searches
    // for the text "<w:sz " to insert a letter width before it, so keep that spelling.
    out += QStringLiteral("<w:color w:val=\"%1\"/><w:sz w:val=\"%2\"/><w:szCs w:val=\"%2\"/>").arg(colour).arg(size);
    if (block.rtl)
        out += QLatin1String("<w:rtl/>");
    return out + QLatin1String("</w:rPr>");
}

double DocxWriter::lineHeightFrom(const QString& family, bool bold, bool italic, double size, QHash<QString, double>& cache,
                                  const std::function<double(const QString&, bool, bool)>& measure)
{
    const QString key = family + u'|' + QLatin1Char(bold ? '1' : '0') + QLatin1Char(italic ? '1' : '0');
    auto found = cache.constFind(key);
    // The cache holds the bare ratio of spacing to size; the floor is applied on return. A measure
    // of 130 gives 1.3 and so 14.3 points at size 11, while a measure of 115 falls below the floor
    // and gives 12.87.
    if (found == cache.constEnd())
        found = cache.insert(key, measure(family, bold, italic) / 100);
    return size * std::max(found.value(), 1.17);
}

double DocxWriter::lineHeightFor(const QString& family, bool bold, bool italic, double size)
{
    // One cache serves all writers in the process. The lock is held during the measuring too,
    // since the lookup and the insertion work on the same hash.
    static std::mutex mutex;
    static QHash<QString, double> cache;
    const std::lock_guard lock(mutex);
    return lineHeightFrom(family, bold, italic, size, cache, [](const QString& f, bool b, bool i) {
        QFont font(f);
        font.setPixelSize(100);
        font.setWeight(b ? QFont::Bold : QFont::Normal);
        font.setItalic(i);
        return QFontMetricsF(font).lineSpacing();
    });
}

bool DocxWriter::finish()
{
    // Only the opening tag goes through arg; the body is appended afterwards, so a percent sign in
    // the page text stays as it is. The last section's properties stand directly in w:body,
    // whereas earlier ones sit inside a paragraph.
    const QString document = QLatin1String(kXmlDeclaration)
        + QStringLiteral("<w:document xmlns:w=\"%1wordprocessingml/2006/main\" "
                         "xmlns:r=\"%1officeDocument/2006/relationships\" "
                         "xmlns:wp=\"%1drawingml/2006/wordprocessingDrawing\" "
                         "xmlns:a=\"%1drawingml/2006/main\" xmlns:pic=\"%1drawingml/2006/picture\"><w:body>")
              .arg(kSchemas)
        + body + pendingSection + QLatin1String("</w:body></w:document>");

    const QString documentRels = QLatin1String(kXmlDeclaration)
        + QStringLiteral("<Relationships xmlns=\"%1package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"%2styles\" Target=\"styles.xml\"/>")
              .arg(kSchemas, kRelTypes)
        + relationships + QLatin1String("</Relationships>");

    // Spacing after is zero and the size is 22 half-points, so paragraphs take up no room beyond
    // what addPage writes into them.
    const QString styles = QLatin1String(kXmlDeclaration)
        + QStringLiteral("<w:styles xmlns:w=\"%1wordprocessingml/2006/main\"><w:docDefaults><w:rPrDefault><w:rPr>"
                         "<w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:cs=\"Arial\" w:eastAsia=\"Calibri\"/>"
                         "<w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:lang w:val=\"en-US\"/></w:rPr></w:rPrDefault>"
                         "<w:pPrDefault><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>"
                         "</w:pPrDefault></w:docDefaults>"
                         "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                         "<w:qFormat/></w:style></w:styles>")
              .arg(kSchemas);

    const QString types = contentTypesXml(QStringLiteral(
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "<Override PartName=\"/word/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"));

    const QList<std::pair<QString, QString>> parts {
        {QStringLiteral("[Content_Types].xml"), types},
        {QStringLiteral("_rels/.rels"), packageRelsXml(kRelTypes + QLatin1String("officeDocument"), QStringLiteral("word/document.xml"))},
        {QStringLiteral("docProps/core.xml"), corePropsXml(title)},
        {QStringLiteral("docProps/app.xml"), appPropsXml()},
        {QStringLiteral("word/document.xml"), document},
        {QStringLiteral("word/styles.xml"), styles},
        {QStringLiteral("word/_rels/document.xml.rels"), documentRels},
    };
    for (const auto& [name, text] : parts) {
        if (!zip.add(name, text.toUtf8(), true))
            return false;
    }
    return zip.close();
}
