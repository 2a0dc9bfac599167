/*
 * Turns each page into one slide of a PowerPoint package: the background picture at the back, then
 * one text box per visible text block. addPage stores a slide, its picture and its relationships
 * at once, so only counters and the slide size stay in memory between pages. The first page fixes
 * that size, and later pages are scaled and centred into it. finish then writes the parts that
 * depend on the number of slides, together with one shared master, blank layout and theme. Part
 * names and relationship ids are built separately in both methods and have to agree.
 */
#include "PptxWriter.h"

#include <algorithm>
#include <cmath>

using namespace OfficeExport;

namespace {

// Goes on the root elements of slide, presentation, master and layout; the theme declares its
// single prefix itself.
const QString kNamespaces = QStringLiteral(
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"");
const QString kContentTypes = QStringLiteral("application/vnd.openxmlformats-officedocument.");

// The range of DrawingML coordinates.
constexpr qint64 kMaxCoordinate = 27273042316900;

// Opening elements of every shape tree. The root group takes id 1, which is why addPage numbers
// its shapes from 2.
constexpr char kGroupProperties[] =
    "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";

QString str(qint64 value)
{
    return QString::number(value);
}

// Wraps entries made by relationship(); the items are inserted as they are, without escaping.
QString relationshipsXml(const QString& items)
{
    return QLatin1String(kXmlDeclaration)
        + QLatin1String("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">") + items
        + QLatin1String("</Relationships>");
}

// `type` is just the last word of the relationship type, such as "slide". Targets are relative to
// the folder of the part that owns the relationship, hence "../media/" from a slide but "slides/"
// from the presentation. Nothing is escaped here, so arguments must already be fit for XML
// attributes.
QString relationship(const QString& id, const QString& type, const QString& target)
{
    return QLatin1String("<Relationship Id=\"") + id + QLatin1String("\" Type=\"") + kRelTypes + type
        + QLatin1String("\" Target=\"") + target + QLatin1String("\"/>");
}

// Builds the theme that the master needs. Text boxes name their own colour and Latin font, so they
// don't depend on its values. Fill, line, effect and background fill each appear three times
// because the schema asks for at least three entries per list.
QString themeXml()
{
    QString colours;
    // The schema fixes the order of the colour slots. dk1 and lt1 come first and are written as
    // system colours below, so this table begins at dk2 and must keep its order.
    const std::pair<const char*, const char*> table[] = {
        {"dk2", "44546A"},     {"lt2", "E7E6E6"},     {"accent1", "4472C4"}, {"accent2", "ED7D31"},
        {"accent3", "A5A5A5"}, {"accent4", "FFC000"}, {"accent5", "5B9BD5"}, {"accent6", "70AD47"},
        {"hlink", "0563C1"},   {"folHlink", "954F72"},
    };
    for (const auto& [slot, colour] : table)
        colours += QStringLiteral("<a:%1><a:srgbClr val=\"%2\"/></a:%1>").arg(QLatin1String(slot), QLatin1String(colour));
    const QString fill = QStringLiteral("<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>");
    const QString line = QLatin1String("<a:ln w=\"6350\">") + fill + QLatin1String("</a:ln>");
    const QString effect = QStringLiteral("<a:effectStyle><a:effectLst/></a:effectStyle>");
    return QLatin1String(kXmlDeclaration)
        + QLatin1String("<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Quillmar\">"
                        "<a:themeElements><a:clrScheme name=\"Office\">"
                        "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
                        "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>")
        + colours
        + QLatin1String("</a:clrScheme><a:fontScheme name=\"Office\">"
                        "<a:majorFont><a:latin typeface=\"Calibri Light\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont>"
                        "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont>"
                        "</a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst>")
        + fill + fill + fill + QLatin1String("</a:fillStyleLst><a:lnStyleLst>") + line + line + line
        + QLatin1String("</a:lnStyleLst><a:effectStyleLst>") + effect + effect + effect
        + QLatin1String("</a:effectStyleLst><a:bgFillStyleLst>") + fill + fill + fill
        + QLatin1String("</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>");
}

} // namespace

// Keeps the title for the core properties, which are written in finish.
bool PptxWriter::open(const QString& path, const QString& title)
{
    this->title = title;
    return zip.open(path);
}

// Builds the slide in memory, storing the picture on the way, then the slide part and its
// relationships. False means that the package writer refused one of them.
bool PptxWriter::addPage(const Page& page)
{
    // Placement: the page scaled to fit the slide and centred on it.
    const QSizeF size = pageSizeOf(page);
    // DrawingML counts 12700 units to the point: US Letter, 612 × 792 points, gives 7772400 ×
    // 10058400. The lower limit of 1 keeps the divisions for the scale away from zero.
    const qint64 pageCx = scaledUnits(size.width(), 12700, 1, kMaxCoordinate);
    const qint64 pageCy = scaledUnits(size.height(), 12700, 1, kMaxCoordinate);
    // A presentation has one size for all slides, so only the first page sets it, held between 1
    // and 56 inches a side. This must run before slideCount is raised.
    if (slideCount == 0) {
        slideCx = std::clamp(pageCx, qint64(914400), qint64(51206400));
        slideCy = std::clamp(pageCy, qint64(914400), qint64(51206400));
    }
    // The smaller ratio makes both sides fit. With a 612 × 792 first page, a 792 × 612 page gets
    // scale 0.7727; its height becomes about 6005945 units, so offsetY is about 2026227 and
    // offsetX is 0.
    const double scale = std::min(double(slideCy) / double(pageCy), double(slideCx) / double(pageCx));
    const double offsetX = (double(slideCx) - double(pageCx) * scale) / 2;
    const double offsetY = (double(slideCy) - double(pageCy) * scale) / 2;
    // Points become units first, then are scaled and shifted; the second scaledUnits call, with
    // factor 1, only rounds and limits. Positions may be negative for a block that starts outside
    // the page, while mapLength adds no offset and gives at least 1.
    const auto mapX = [&](double x) {
        return scaledUnits(double(scaledUnits(x, 12700, -kMaxCoordinate, kMaxCoordinate)) * scale + offsetX, 1,
                           -kMaxCoordinate, kMaxCoordinate);
    };
    const auto mapY = [&](double y) {
        return scaledUnits(double(scaledUnits(y, 12700, -kMaxCoordinate, kMaxCoordinate)) * scale + offsetY, 1,
                           -kMaxCoordinate, kMaxCoordinate);
    };
    const auto mapLength = [&](double l) {
        return scaledUnits(double(scaledUnits(l, 12700, 0, kMaxCoordinate)) * scale, 1, 1, kMaxCoordinate);
    };
    const int n = ++slideCount;

    QString shapes;
    // Relationship ids count per slide, so rId1 is the layout and rId2 the picture on every slide.
    QString rels = relationship(QStringLiteral("rId1"), QStringLiteral("slideLayout"),
                                QStringLiteral("../slideLayouts/slideLayout1.xml"));
    int shapeId = 2;
    // The picture goes into the shape tree before the text because later shapes are drawn on top.
    // A blank one is left out, and the text boxes then start at id 2 instead of 3.
    if (!page.background.isNull() && !isBlankPicture(page.background)) {
        bool jpeg = false;
        const QByteArray bytes = encodePicture(page.background, &jpeg);
        const QString name = QStringLiteral("image%1.%2").arg(n).arg(QLatin1String(jpeg ? "jpeg" : "png"));
        // finish writes no content type override for pictures, so their type depends on the
        // extension chosen above.
        if (!zip.add(QStringLiteral("ppt/media/") + name, bytes, !jpeg))
            return false;
        rels += relationship(QStringLiteral("rId2"), QStringLiteral("image"), QStringLiteral("../media/") + name);
        shapes += QLatin1String("<p:pic><p:nvPicPr><p:cNvPr id=\"2\" name=\"Page ") + str(n)
            + QLatin1String("\"/><p:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></p:cNvPicPr><p:nvPr/></p:nvPicPr>"
                            "<p:blipFill><a:blip r:embed=\"rId2\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill>"
                            "<p:spPr><a:xfrm><a:off x=\"")
            + str(std::llround(offsetX)) + QLatin1String("\" y=\"") + str(std::llround(offsetY))
            + QLatin1String("\"/><a:ext cx=\"") + str(mapLength(size.width())) + QLatin1String("\" cy=\"")
            + str(mapLength(size.height()))
            + QLatin1String("\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>");
        ++pictures;
        shapeId = 3;
    }

    for (const TextBlock& block : page.blocks) {
        // Blocks off the page don't show in the PDF either.
        if (block.text.trimmed().isEmpty() || !showsOnPage(block, size))
            continue;
        bool bold = false;
        bool italic = false;
        // Sets both style flags from the font name and notes a replaced family in
        // fontSubstitutions. The name is escaped because it lands in an attribute.
        const QString font = xmlEscape(officeFontFor(block.fontName, &bold, &italic, &fontSubstitutions));
        const double fontSize = block.fontSize > 0 ? block.fontSize : 11;
        // Sizes are in hundredths of a point and shrink or grow with the page: 12 points at scale
        // 0.7727 give 927.
        const qint64 sz = scaledUnits(scale * fontSize, 100, 100, 400000);
        // The colour element is left open after its value, so that the next statement can either
        // close it or put an alpha inside.
        QString colour = QLatin1String("<a:solidFill><a:srgbClr val=\"")
            + hexColor(block.color.isValid() ? block.color : QColor(Qt::black)) + QLatin1Char('"');
        // Render mode 3 is invisible text in PDF. Zero alpha keeps it in the slide as text without
        // showing it over the picture.
        colour += block.renderMode == 3 ? QLatin1String("><a:alpha val=\"0\"/></a:srgbClr></a:solidFill>")
                                        : QLatin1String("/></a:solidFill>");
        const QString align = block.align == 1 ? QStringLiteral("ctr") : block.align == 2 ? QStringLiteral("r") : QStringLiteral("l");
        QString pPr = QLatin1String("<a:pPr algn=\"") + align + QLatin1Char('"');
        if (block.rtl)
            pPr += QLatin1String(" rtl=\"1\"");
        // Exact line spacing, in hundredths of a point, for blocks of two or more lines with a
        // known spacing; others keep the default.
        if (block.lineCount >= 2 && block.lineSpacing > 0)
            pPr += QLatin1String("><a:lnSpc><a:spcPts val=\"")
                + str(scaledUnits(scale * block.lineSpacing, 100, 0, 158400)) + QLatin1String("\"/></a:lnSpc></a:pPr>");
        else
            pPr += QLatin1String("/>");
        const QString rPr = QLatin1String("<a:rPr lang=\"en-US\" sz=\"") + str(sz) + QLatin1String("\" b=\"")
            + QLatin1Char(bold ? '1' : '0') + QLatin1String("\" i=\"") + QLatin1Char(italic ? '1' : '0')
            + QLatin1String("\" dirty=\"0\">") + colour + QLatin1String("<a:latin typeface=\"") + font
            + QLatin1String("\"/><a:cs typeface=\"") + font + QLatin1String("\"/></a:rPr>");
        // Each line becomes its own paragraph with the same properties. An empty line still gives
        // a paragraph, so the lines below it keep their place.
        QString paragraphsXml;
        for (const QString& line : officeText(block.text).split(u'\n'))
            paragraphsXml += QLatin1String("<a:p>") + pPr + QLatin1String("<a:r>") + rPr + QLatin1String("<a:t>")
                + xmlEscape(line) + QLatin1String("</a:t></a:r></a:p>");

        // The box is a little wider than the text, so that the text doesn't wrap in another font.
        const double pad = std::max(0.5 * std::max(block.fontSize, 0.0), 0.04 * block.rect.width());
        // The extra width goes where the alignment leaves room, so the text stays put. For
        // 12-point text 200 points wide, pad is max(6, 8) = 8: the left edge moves by 0, 4 or 8
        // for left, centred or right.
        double boxLeft = block.rect.x();
        if (block.align == 1)
            boxLeft -= pad / 2;
        else if (block.align == 2)
            boxLeft -= pad;
        const int id = shapeId++;
        // Zero insets and no autofit make the text begin at the box's corner at exactly the size
        // given.
        shapes += QLatin1String("<p:sp><p:nvSpPr><p:cNvPr id=\"") + str(id) + QLatin1String("\" name=\"Text ") + str(id)
            + QLatin1String("\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"")
            + str(mapX(boxLeft)) + QLatin1String("\" y=\"") + str(mapY(block.rect.y())) + QLatin1String("\"/><a:ext cx=\"")
            + str(mapLength(block.rect.width() + pad)) + QLatin1String("\" cy=\"") + str(mapLength(block.rect.height()))
            + QLatin1String("\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></p:spPr>"
                            "<p:txBody><a:bodyPr wrap=\"square\" lIns=\"0\" tIns=\"0\" rIns=\"0\" bIns=\"0\" anchor=\"t\">"
                            "<a:noAutofit/></a:bodyPr><a:lstStyle/>")
            + paragraphsXml + QLatin1String("</p:txBody></p:sp>");
        // Counts text boxes, not the lines written as paragraphs inside them.
        ++paragraphs;
    }

    const QString slide = QLatin1String(kXmlDeclaration) + QLatin1String("<p:sld ") + kNamespaces
        + QLatin1String("><p:cSld><p:spTree>") + QLatin1String(kGroupProperties) + shapes
        + QLatin1String("</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>");
    ++pages;
    if (!zip.add(QStringLiteral("ppt/slides/slide%1.xml").arg(n), slide.toUtf8(), true))
        return false;
    return zip.add(QStringLiteral("ppt/slides/_rels/slide%1.xml.rels").arg(n), relationshipsXml(rels).toUtf8(), true);
}

// Writes all parts that could not be written page by page, then closes the package. Without a
// slide it fails with its own message, which failureText prefers to the package writer's.
bool PptxWriter::finish()
{
    if (slideCount == 0) {
        error = QStringLiteral("There were no pages to export.");
        return false;
    }
    const QString type = kContentTypes + QLatin1String("presentationml.");
    QString overrides = QLatin1String("<Override PartName=\"/ppt/presentation.xml\" ContentType=\"") + type
        + QLatin1String("presentation.main+xml\"/><Override PartName=\"/ppt/slideMasters/slideMaster1.xml\" ContentType=\"")
        + type + QLatin1String("slideMaster+xml\"/><Override PartName=\"/ppt/slideLayouts/slideLayout1.xml\" ContentType=\"")
        + type + QLatin1String("slideLayout+xml\"/><Override PartName=\"/ppt/theme/theme1.xml\" ContentType=\"")
        + kContentTypes + QLatin1String("theme+xml\"/>");
    QString slideIds;
    // rId1 and rId2 are taken here, so slides use the prefix rIdS, and slide numbers can't collide
    // with them.
    QString presentationRels = relationship(QStringLiteral("rId1"), QStringLiteral("slideMaster"),
                                            QStringLiteral("slideMasters/slideMaster1.xml"))
        + relationship(QStringLiteral("rId2"), QStringLiteral("theme"), QStringLiteral("theme/theme1.xml"));
    // Repeats the part names addPage used. Slide ids must be at least 256, so slide 1 gets 256;
    // the order of the list is the order of the slides.
    for (int n = 1; n <= slideCount; ++n) {
        overrides += QLatin1String("<Override PartName=\"/ppt/slides/slide") + str(n) + QLatin1String(".xml\" ContentType=\"")
            + type + QLatin1String("slide+xml\"/>");
        slideIds += QLatin1String("<p:sldId id=\"") + str(255 + n) + QLatin1String("\" r:id=\"rIdS") + str(n)
            + QLatin1String("\"/>");
        presentationRels += relationship(QLatin1String("rIdS") + str(n), QStringLiteral("slide"),
                                         QLatin1String("slides/slide") + str(n) + QLatin1String(".xml"));
    }
    // Master and layout ids start at 2147483648 and must differ from each other, so the layout in
    // the master below gets the next number.
    const QString presentation = QLatin1String(kXmlDeclaration) + QLatin1String("<p:presentation ") + kNamespaces
        + QLatin1String("><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst><p:sldIdLst>")
        + slideIds + QLatin1String("</p:sldIdLst><p:sldSz cx=\"") + str(slideCx) + QLatin1String("\" cy=\"") + str(slideCy)
        + QLatin1String("\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>");

    // Maps the slide's background and text names to theme slots; the accent and link names map to
    // themselves.
    QString colourMap = QLatin1String("<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\"");
    for (const char* slot : {"accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink"})
        colourMap += QStringLiteral(" %1=\"%1\"").arg(QLatin1String(slot));
    colourMap += QLatin1String("/>");
    // Master and layout share this tree without shapes, so they add nothing visible to a slide.
    const QString emptyTree = QLatin1String("<p:spTree>") + QLatin1String(kGroupProperties) + QLatin1String("</p:spTree>");
    const QString master = QLatin1String(kXmlDeclaration) + QLatin1String("<p:sldMaster ") + kNamespaces
        + QLatin1String("><p:cSld>") + emptyTree + QLatin1String("</p:cSld>") + colourMap
        + QLatin1String("<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/></p:sldLayoutIdLst>"
                        "<p:txStyles><p:titleStyle/><p:bodyStyle/><p:otherStyle/></p:txStyles></p:sldMaster>");
    const QString layout = QLatin1String(kXmlDeclaration) + QLatin1String("<p:sldLayout ") + kNamespaces
        + QLatin1String(" type=\"blank\" preserve=\"1\"><p:cSld name=\"Blank\">") + emptyTree
        + QLatin1String("</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>");

    // An id such as rId1 is looked up in the relationships of the part that uses it: the layout
    // for the master, the master for the presentation and the layout. Change an id in the XML
    // above and its entry here together.
    const QList<std::pair<QString, QString>> parts {
        {QStringLiteral("[Content_Types].xml"), contentTypesXml(overrides)},
        {QStringLiteral("_rels/.rels"), packageRelsXml(kRelTypes + QLatin1String("officeDocument"), QStringLiteral("ppt/presentation.xml"))},
        {QStringLiteral("docProps/core.xml"), corePropsXml(title)},
        {QStringLiteral("docProps/app.xml"), appPropsXml()},
        {QStringLiteral("ppt/presentation.xml"), presentation},
        {QStringLiteral("ppt/_rels/presentation.xml.rels"), relationshipsXml(presentationRels)},
        {QStringLiteral("ppt/slideMasters/slideMaster1.xml"), master},
        {QStringLiteral("ppt/slideMasters/_rels/slideMaster1.xml.rels"),
         relationshipsXml(relationship(QStringLiteral("rId1"), QStringLiteral("slideLayout"), QStringLiteral("../slideLayouts/slideLayout1.xml"))
                          + relationship(QStringLiteral("rId2"), QStringLiteral("theme"), QStringLiteral("../theme/theme1.xml")))},
        {QStringLiteral("ppt/slideLayouts/slideLayout1.xml"), layout},
        {QStringLiteral("ppt/slideLayouts/_rels/slideLayout1.xml.rels"),
         relationshipsXml(relationship(QStringLiteral("rId1"), QStringLiteral("slideMaster"), QStringLiteral("../slideMasters/slideMaster1.xml")))},
        {QStringLiteral("ppt/theme/theme1.xml"), themeXml()},
    };
    // The first part that can't be stored ends the export; `error` stays empty, so failureText
    // gives the package writer's message.
    for (const auto& [name, text] : parts) {
        if (!zip.add(name, text.toUtf8(), true))
            return false;
    }
    return zip.close();
}
