/*
 * Draws form widgets as PDF content streams and writes the annotation dictionary that carries
 * them. writeWidget is where it comes together: it settles the rotation, stores the look under /MK
 * and /BS, picks a drawing helper by field type, wraps the bytes with formXObject and puts the
 * result in /AP. The helpers return plain operator text and share nothing but constant tables.
 * They draw in a box with its origin at the lower left, whose width and height are already swapped
 * for a widget turned sideways. Text passes through pdfLiteral, which turns it into font bytes and
 * escapes it.
 */
#include "QpdfTools_p.h"

#include "BarcodeTools.h"
#include "FormScripts.h"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <QRegularExpression>

#include <algorithm>

namespace QpdfTools {
namespace {

// Fixed notation, because PDF numbers have no exponent form; 12 gives "12.00".
QByteArray n2(double v)
{
    return QByteArray::number(v, 'f', 2);
}

// An invalid QColor means that none was set. Text then falls back to black, while a fill or border
// without a colour is left out.
QColor orBlack(const QColor& color)
{
    return color.isValid() ? color : QColor(0, 0, 0);
}

// The byte /Helv draws a character with. Latin-1 and WinAnsi agree from 160 up; 128 to 159 hold
// the typographic characters below, which Unicode keeps elsewhere.
char winAnsiByte(char16_t c)
{
    if ((c >= 32 && c <= 126) || (c >= 160 && c <= 255))
        return char(c);
    static const char16_t k80to9F[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    // The index is the offset from 0x80: the euro sign is entry 0 and gives 0x80, the bullet
    // (0x2022) is entry 21 and gives 0x95.
    for (int i = 0; i < 32; ++i) {
        if (k80to9F[i] == c)
            return char(0x80 + i);
    }
    // Tabs and line breaks end here too. So do both halves of a surrogate pair, so a character
    // beyond the basic plane is drawn as two question marks.
    return '?';
}

// Brings a rotation into 0, 90, 180 or 270. The added 360 makes negative values wrap: -90 gives
// 270, and 450 gives 90. Anything that is not a multiple of 90, such as 45, or not an integer
// counts as no rotation.
int normalizedRotation(QPDFObjectHandle value)
{
    if (!value.isInteger())
        return 0;
    const int r = int(((value.getIntValue() % 360) + 360) % 360);
    return r % 90 == 0 ? r : 0;
}

// The turn a widget is drawn with: the one it has, or for a new widget its page's.
int widgetRotation(QPDFObjectHandle widget, QPDFObjectHandle page, const FieldDef& def)
{
    // Reads the old /MK, so this has to run before writeWidget replaces that dictionary.
    QPDFObjectHandle mk = widget.getKey("/MK");
    if (mk.isDictionary() && mk.hasKey("/R"))
        return normalizedRotation(mk.getKey("/R"));
    // /Rotate may be inherited from a parent node of the page tree, which getAttribute follows;
    // false asks it not to copy a shared value into the page.
    if (def.widget < 0 && page.isDictionary())
        return normalizedRotation(QPDFPageObjectHelper(page).getAttribute("/Rotate", false));
    // A widget that exists already without /R stays unturned, even on a rotated page.
    return 0;
}

QByteArray drawCheckMark(const FieldDef& def, double w, double h)
{
    // The mark is sized by the shorter side and centred with an assumed glyph of 0.75 by 0.7 of
    // the font size. A 10 x 10 box gives size 8 and the position 2.00 2.20.
    const double s = 0.8 * std::min(w, h);
    return "q BT /ZaDb " + n2(s) + " Tf " + colorOperator(orBlack(def.textColor), "rg") + "1 0 0 1 " +
           n2((w - 0.75 * s) / 2) + ' ' + n2((h - 0.7 * s) / 2) + " Tm (" + checkStyleCode(def.checkStyle) +
           ") Tj ET Q\n";
}

QByteArray drawListBox(const FieldDef& def, const QString& shown, double w, double h)
{
    QByteArray out = drawBackgroundAndBorder(def, false, w, h);
    const double size = def.fontSize > 0 ? def.fontSize : 10;
    const double line = 1.15 * size;
    // For a list box the value holds the chosen options joined by the separator, so several rows
    // can be highlighted.
    const QList<QString> selected = shown.split(FormScripts::kListSeparator);
    // Baseline of the first row. With h 50 and size 10 the rows stand at 36.5, 25, 13.5 and 2; the
    // next would be below zero, so four options are drawn and the rest are left out.
    double y = h - 2 - line;
    if (def.options.isEmpty() || y < 0)
        return out;
    // Marked as the field's text, so that a generator that draws the value again (qpdf's, when a
    // form is cleared or filled by name) replaces these lines instead of drawing over them.
    out += "/Tx BMC\n";
    // The highlight is painted before its text, which would otherwise be covered. It starts a
    // quarter of the font size below the baseline and is one line high, so neighbouring highlights
    // meet without a gap. The "0 g" in the text then replaces the highlight's fill colour.
    for (const QString& option : def.options) {
        if (selected.contains(option))
            out += "0.6 0.75 0.95 rg 1 " + n2(y - 0.25 * size) + ' ' + n2(w - 2) + ' ' + n2(line) + " re f\n";
        out += "BT /Helv " + n2(size) + " Tf 0 g 1 0 0 1 3 " + n2(y) + " Tm " + pdfLiteral(option) + " Tj ET\n";
        y -= line;
        if (y < 0)
            break;
    }
    return out + "EMC\n";
}

// Draws one character per cell, ignoring the field's alignment. def.maxLen must be at least 1,
// since the width is divided by it; drawTextField checks this before calling.
QByteArray drawComb(const FieldDef& def, const QString& shown, double w, double h, double size)
{
    QByteArray out = "/Tx BMC\nBT\n/Helv " + n2(size) + " Tf\n" + colorOperator(orBlack(def.textColor), "rg");
    const double cell = w / def.maxLen;
    const double y = (h - 0.72 * size) / 2;
    // Characters past maxLen have no cell and are not drawn, though the value keeps them.
    for (int i = 0; i < shown.size() && i < def.maxLen; ++i) {
        const QString piece = shown.mid(i, 1);
        // Centres the estimated glyph in its cell: with w 100, five cells and size 10, the first x
        // is 7.4 and the second 27.4.
        const double x = i * cell + (cell - 0.52 * size * double(piece.size())) / 2;
        out += "1 0 0 1 " + n2(x) + ' ' + n2(y) + " Tm " + pdfLiteral(piece) + " Tj\n";
    }
    return out + "ET\nEMC\n";
}

// Takes the definition by value, so the substitutes for fill and border below affect only the
// drawing; /MK and /BS still record what the field asked for.
QByteArray drawPushButton(FieldDef look, double w, double h)
{
    if (!look.fillColor.isValid())
        look.fillColor = QColor(230, 232, 235);
    // A solid border is drawn beveled so that the button looks raised.
    if (look.borderStyle == QLatin1String("S") && look.borderColor.isValid())
        look.borderStyle = QStringLiteral("B");
    QByteArray out = drawBackgroundAndBorder(look, false, w, h);
    if (!look.label.isEmpty()) {
        // Without a set size the label gets half the height, kept within 6 to 12. The 1 passed
        // below centres it whatever the field's alignment.
        const double size = look.fontSize > 0 ? look.fontSize : std::clamp(h / 2, 6.0, 12.0);
        out += drawTextLines(look, {look.label}, 1, w, h, size);
    }
    return out;
}

QByteArray drawTextField(const FieldDef& def, const QString& shown, double w, double h)
{
    QByteArray out = drawBackgroundAndBorder(def, false, w, h);
    const double size = def.fontSize > 0 ? def.fontSize : def.multiline ? 10 : std::clamp(0.62 * h, 6.0, 12.0);
    if (shown.isEmpty())
        return out;
    if (def.type == FieldDef::Text && def.comb && def.maxLen >= 1)
        return out + drawComb(def, shown, w, h, size);
    // In the pattern "\r\n" comes first, so that such a pair counts as one break and not two. A
    // single-line field is not split, and a break in its value is drawn as question marks.
    QList<QString> lines;
    if (def.multiline)
        lines = shown.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    else
        lines = {shown};
    return out + drawTextLines(def, lines, -1, w, h, size);
}

// What a widget shows: a text field's value through its format script, and a password field's
// value hidden behind one bullet per character (the value itself stays in /V).
QString shownText(const FieldDef& def)
{
    if (def.type != FieldDef::Text)
        return def.value;
    const QString shown = def.format.isEmpty() ? def.value : FormScripts::display(def.format, def.value);
    if (!def.password)
        return shown;
    // Counts code points rather than UTF-16 units, so a surrogate pair gets one bullet. The count
    // is taken after formatting. The bullet is in the WinAnsi table, so pdfLiteral can draw it.
    return QString(shown.toUcs4().size(), QChar(0x2022));
}

} // namespace

QPDFObjectHandle pdfReal(double v)
{
    return QPDFObjectHandle::newReal(v, 3, true);
}

QPDFObjectHandle toTextString(const QString& text)
{
    // toStdString gives UTF-8, the encoding newUnicodeString expects.
    return QPDFObjectHandle::newUnicodeString(text.toStdString());
}

QPDFObjectHandle pdfName(const QString& name)
{
    return QPDFObjectHandle::newName("/" + name.toStdString());
}

const QHash<QString, char>& checkStyleCodes()
{
    static const QHash<QString, char> codes = {
        {QStringLiteral("check"), '4'},   {QStringLiteral("circle"), 'l'}, {QStringLiteral("cross"), '8'},
        {QStringLiteral("diamond"), 'u'}, {QStringLiteral("square"), 'n'}, {QStringLiteral("star"), 'H'},
    };
    return codes;
}

char checkStyleCode(const QString& style)
{
    return checkStyleCodes().value(style, '4');
}

QPDFObjectHandle pdfColorArray(const QColor& color)
{
    // Converted first because the colour may be held in another model, such as HSV or CMYK.
    // Components run from 0 to 1, so 128 of 255 is stored as 0.502 here and written as 0.50 by
    // colorOperator.
    const QColor rgb = color.toRgb();
    QPDFObjectHandle array = QPDFObjectHandle::newArray();
    for (double component : {rgb.redF(), rgb.greenF(), rgb.blueF()})
        array.appendItem(pdfReal(component));
    return array;
}

QByteArray colorOperator(const QColor& color, const char* op)
{
    const QColor rgb = color.toRgb();
    return n2(rgb.redF()) + ' ' + n2(rgb.greenF()) + ' ' + n2(rgb.blueF()) + ' ' + op + '\n';
}

QByteArray pdfLiteral(const QString& text)
{
    QByteArray out("(");
    out.reserve(text.size() + 2);
    for (QChar c : text) {
        const char byte = winAnsiByte(c.unicode());
        // The test is on the converted byte, since that is what a PDF parser sees. An unescaped
        // parenthesis or backslash could end or alter the string: a(b becomes (a\(b).
        if (byte == '(' || byte == ')' || byte == '\\')
            out += '\\';
        out += byte;
    }
    return out + ')';
}

// Builds only the path; the caller appends the operator that fills or strokes it. A 20 x 20 box
// with inset 1 has radius 9 and starts at 19.00 10.00.
QByteArray circlePath(double w, double h, double inset)
{
    const double cx = w / 2;
    const double cy = h / 2;
    const double r = std::min(w, h) / 2 - inset;
    // 0.5523 of the radius is the usual control point distance for approximating a quarter circle
    // with one Bézier curve.
    const double k = 0.5523 * r;
    const double points[] = {
        cx + r, cy,                                                       // move
        cx + r, cy + k, cx + k, cy + r, cx, cy + r,                       // to the top
        cx - k, cy + r, cx - r, cy + k, cx - r, cy,                       // to the left
        cx - r, cy - k, cx - k, cy - r, cx, cy - r,                       // to the bottom
        cx + k, cy - r, cx + r, cy - k, cx + r, cy,                       // back
    };
    QByteArray out = n2(points[0]) + ' ' + n2(points[1]) + " m ";
    for (int curve = 0; curve < 4; ++curve) {
        // Each curve takes six numbers after the two of the move, so curve 1 reads points 8 to 13.
        for (int i = 0; i < 6; ++i)
            out += n2(points[2 + curve * 6 + i]) + ' ';
        out += "c ";
    }
    return out + "h ";
}

QByteArray drawBackgroundAndBorder(const FieldDef& def, bool round, double w, double h)
{
    // Without a border colour the width counts as 0, whatever borderWidth says, and only the fill
    // is drawn.
    const double b = def.borderColor.isValid() ? std::max(def.borderWidth, 0.0) : 0.0;
    // A stroke lies half on each side of its path, so the path is moved in by half the width. With
    // width 2 the rectangle starts at 1 1 and the line covers 0 to 2, inside the box.
    const double half = b / 2;
    QByteArray out;
    if (def.fillColor.isValid()) {
        out += colorOperator(def.fillColor, "rg");
        out += round ? circlePath(w, h, half) + "f\n" : "0 0 " + n2(w) + ' ' + n2(h) + " re f\n";
    }
    if (b <= 0)
        return out;
    out += colorOperator(def.borderColor, "RG") + n2(b) + " w\n";
    if (def.borderStyle == QLatin1String("D"))
        out += "[3] 0 d\n";
    if (round)
        out += circlePath(w, h, half) + "S\n";
    else if (def.borderStyle == QLatin1String("U"))
        out += "0 " + n2(half) + " m " + n2(w) + ' ' + n2(half) + " l S\n";
    else
        out += n2(half) + ' ' + n2(half) + ' ' + n2(w - b) + ' ' + n2(h - b) + " re S\n";

    const bool beveled = def.borderStyle == QLatin1String("B");
    if (beveled || def.borderStyle == QLatin1String("I")) {
        // The border covers 0 to b from the edge, so a line of the same width centred at 1.5 b
        // covers b to 2 b, right inside it.
        const double e = 1.5 * b;
        const QColor grey(128, 128, 128);
        out += "[] 0 d\n";
        // The first stroke runs up the left side and along the top, the second down the right side
        // and along the bottom. Light above and grey below look raised (B); grey above and light
        // grey below look sunken (I).
        out += colorOperator(beveled ? QColor(255, 255, 255) : grey, "RG");
        out += n2(e) + ' ' + n2(e) + " m " + n2(e) + ' ' + n2(h - e) + " l " + n2(w - e) + ' ' + n2(h - e) + " l S\n";
        out += colorOperator(beveled ? grey : QColor(192, 192, 192), "RG");
        out += n2(w - e) + ' ' + n2(h - e) + " m " + n2(w - e) + ' ' + n2(e) + " l " + n2(e) + ' ' + n2(e) + " l S\n";
    }
    return out;
}

QByteArray drawTextLines(const FieldDef& def, const QList<QString>& lines, int align, double w, double h,
                         double size)
{
    const double bw = def.borderColor.isValid() ? def.borderWidth : 0.0;
    // Clips to the area inside the border. Nothing here wraps or shortens text, so this is what
    // hides lines that are too long or too many. The q and Q keep the clip from outlasting the
    // text.
    QByteArray out = "/Tx BMC\nq\n" + n2(bw) + ' ' + n2(bw) + ' ' + n2(w - 2 * bw) + ' ' + n2(h - 2 * bw) +
                     " re W n\nBT\n/Helv " + n2(size) + " Tf\n" + colorOperator(orBlack(def.textColor), "rg");
    const double pad = bw + 2;
    // Several lines, or a multi-line field, start at the top: h 50, border 1 and size 10 give
    // baselines at 38, 26.5 and so on. A single line is centred by an assumed letter height of
    // 0.72 of the size: h 20 gives 6.4.
    double y = lines.size() > 1 || def.multiline ? h - pad - 0.9 * size : (h - 0.72 * size) / 2;
    const int alignment = align < 0 ? def.alignment : align;
    for (const QString& line : lines) {
        const double estimated = size * double(line.size()) * 0.52;
        // 2 aligns right, 1 centres and other values align left. Four characters at size 10 count
        // as 20.8 wide, so in a width of 100 with border 1 right alignment starts at 76.2.
        const double x = alignment == 2 ? w - pad - estimated : alignment == 1 ? (w - estimated) / 2 : pad;
        // Tm sets an absolute position, so no line depends on where the one before it ended.
        out += "1 0 0 1 " + n2(x) + ' ' + n2(y) + " Tm " + pdfLiteral(line) + " Tj\n";
        y -= 1.15 * size;
    }
    return out + "ET\nQ\nEMC\n";
}

QPDFObjectHandle formXObject(QPDF& qpdf, const WidgetFonts& fonts, const QByteArray& content, double w,
                             double h, int rotation)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&qpdf, content.toStdString());
    // The handle refers to the stream's own dictionary, so the keys set below end up in the
    // stream.
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", QPDFObjectHandle::newArray({pdfReal(0), pdfReal(0), pdfReal(w), pdfReal(h)}));
    QPDFObjectHandle fontDict = QPDFObjectHandle::newDictionary();
    fontDict.replaceKey("/Helv", fonts.helv);
    fontDict.replaceKey("/ZaDb", fonts.zadb);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fontDict);
    dict.replaceKey("/Resources", resources);
    // Turned counter-clockwise about the origin, then moved back into the first quadrant, where
    // the turned box fills the widget's rectangle.
    auto matrix = [&](int a, int b, int c, int d, double e, double f) {
        dict.replaceKey("/Matrix", QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(a),
                                                               QPDFObjectHandle::newInteger(b),
                                                               QPDFObjectHandle::newInteger(c),
                                                               QPDFObjectHandle::newInteger(d), pdfReal(e), pdfReal(f)}));
    };
    // At 90 a point (x, y) goes to (h - y, x): a drawing of 100 x 20 then fills 0 to 20 across and
    // 0 to 100 up, the shape of the unturned rectangle.
    if (rotation == 90)
        matrix(0, 1, -1, 0, h, 0);
    else if (rotation == 180)
        matrix(-1, 0, 0, -1, w, h);
    else if (rotation == 270)
        matrix(0, -1, 1, 0, 0, w);
    return stream;
}

QPDFObjectHandle javaScriptAction(const QString& script)
{
    QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
    action.replaceKey("/S", QPDFObjectHandle::newName("/JavaScript"));
    action.replaceKey("/JS", toTextString(script));
    return action;
}

void writeWidget(QPDF& qpdf, const WidgetFonts& fonts, QPDFObjectHandle widget, QPDFObjectHandle page,
                 const FieldDef& def, const QString& onName)
{
    const double x = def.rect.x();
    const double y = def.rect.y();
    const double w = def.rect.width();
    const double h = def.rect.height();
    const bool button = def.type == FieldDef::CheckBox || def.type == FieldDef::RadioButton;
    // Has to be settled before /MK is replaced below, because an existing widget's rotation is
    // read from there.
    const int rotation = widgetRotation(widget, page, def);

    widget.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    widget.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
    widget.replaceKey("/Rect", QPDFObjectHandle::newArray({pdfReal(x), pdfReal(y), pdfReal(x + w), pdfReal(y + h)}));
    widget.replaceKey("/P", page);
    // Annotation flags: 2 is Hidden, 4 is Print, and 0 shows the widget on screen without printing
    // it. Hidden takes precedence over noPrint, and flags set earlier are overwritten.
    widget.replaceKey("/F", QPDFObjectHandle::newInteger(def.hidden ? 2 : def.noPrint ? 0 : 4));

    // Built afresh, so entries of an earlier /MK that are not written here are dropped.
    QPDFObjectHandle mk = QPDFObjectHandle::newDictionary();
    if (def.borderColor.isValid())
        mk.replaceKey("/BC", pdfColorArray(def.borderColor));
    if (def.fillColor.isValid())
        mk.replaceKey("/BG", pdfColorArray(def.fillColor));
    if (button)
        mk.replaceKey("/CA", toTextString(QString(QLatin1Char(checkStyleCode(def.checkStyle)))));
    else if (def.type == FieldDef::PushButton && !def.label.isEmpty())
        mk.replaceKey("/CA", toTextString(def.label));
    // /TP 1 asks for the icon alone, without a caption.
    if (def.kind == QLatin1String("image"))
        mk.replaceKey("/TP", QPDFObjectHandle::newInteger(1));
    if (rotation != 0)
        mk.replaceKey("/R", QPDFObjectHandle::newInteger(rotation));
    widget.replaceKey("/MK", mk);

    QPDFObjectHandle bs = QPDFObjectHandle::newDictionary();
    // The width is 0 without a border colour, in step with what drawBackgroundAndBorder draws.
    bs.replaceKey("/W", pdfReal(def.borderColor.isValid() ? def.borderWidth : 0.0));
    bs.replaceKey("/S", pdfName(def.borderStyle));
    widget.replaceKey("/BS", bs);

    static const QList<QString> kKinds = {QStringLiteral("date"), QStringLiteral("barcode"), QStringLiteral("image")};
    // The private keys are removed when they do not apply, so that a widget rewritten as another
    // kind does not keep those of its former one.
    if (kKinds.contains(def.kind))
        widget.replaceKey("/QuillmarKind", pdfName(def.kind));
    else
        widget.removeKey("/QuillmarKind");
    const bool barcode = def.kind == QLatin1String("barcode");
    if (barcode) {
        widget.replaceKey("/QuillmarBarcode", toTextString(def.barcode));
        // The field names are joined by the control character 0x1F, so names containing commas or
        // spaces can still be told apart.
        widget.replaceKey("/QuillmarBarcodeFields", toTextString(QStringList(def.barcodeFields).join(QChar(0x1F))));
        widget.replaceKey("/QuillmarBarcodeSep", toTextString(def.barcodeSep));
    } else {
        widget.removeKey("/QuillmarBarcode");
        widget.removeKey("/QuillmarBarcodeFields");
        widget.removeKey("/QuillmarBarcodeSep");
    }

    // Drawn in the box as the turned page shows it.
    const bool sideways = rotation == 90 || rotation == 270;
    // A rectangle 20 wide and 100 high turned by 90 is drawn as 100 x 20; formXObject's matrix
    // turns it back to fit.
    const double dw = sideways ? h : w;
    const double dh = sideways ? w : h;
    auto form = [&](const QByteArray& content) { return formXObject(qpdf, fonts, content, dw, dh, rotation); };

    const QString shown = shownText(def);
    QPDFObjectHandle normal;
    if (barcode) {
        // The raw value is encoded; one that does not fit leaves the white box.
        normal = form(BarcodeTools::appearance(def.barcode, def.value, dw, dh, nullptr).toLatin1());
    } else if (def.type == FieldDef::PushButton) {
        normal = form(drawPushButton(def, dw, dh));
    } else if (button) {
        // Only a radio button with the circle style gets a round box; other check boxes and radio
        // buttons get a rectangle.
        const bool round = def.type == FieldDef::RadioButton && def.checkStyle == QLatin1String("circle");
        const QByteArray box = drawBackgroundAndBorder(def, round, dw, dh);
        // For these buttons /N is a dictionary of states rather than one stream. Both states share
        // the same box, and the on state adds the mark. Its key is built from onName just as
        // pdfName does, so that /AS below can select it.
        normal = QPDFObjectHandle::newDictionary();
        normal.replaceKey("/" + onName.toStdString(), form(box + drawCheckMark(def, dw, dh)));
        normal.replaceKey("/Off", form(box));
    } else if (def.type == FieldDef::ListBox) {
        normal = form(drawListBox(def, shown, dw, dh));
    } else if (def.type == FieldDef::Signature) {
        normal = form(drawBackgroundAndBorder(def, false, dw, dh));
    } else {
        normal = form(drawTextField(def, shown, dw, dh));
    }
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", normal);
    widget.replaceKey("/AP", ap);

    if (button) {
        // A radio button is on only when the value equals its own state name; a check box is also
        // on when def.checked is set.
        const bool on = def.value == onName || (def.type == FieldDef::CheckBox && def.checked);
        widget.replaceKey("/AS", on ? pdfName(onName) : QPDFObjectHandle::newName("/Off"));
    }
    if (def.type == FieldDef::PushButton) {
        // For a push button, an action other than reset removes an existing /A. Other field types
        // keep theirs.
        if (def.action == QLatin1String("reset"))
            widget.replaceKey("/A", QPDFObjectHandle::parse("<< /S /ResetForm >>"));
        else
            widget.removeKey("/A");
    }
}

} // namespace QpdfTools
