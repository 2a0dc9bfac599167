/*
 * Turns the widgets in a page's /Annots array into FieldDef records. readFieldDefs loads the
 * document, finds the page and hands each widget to readWidget, which takes annotation keys from
 * the widget itself and field keys from the nearest node with a name. Helpers decode single parts
 * such as the type, the options, colours and scripts. The order inside readWidget matters, since
 * later steps overrule or depend on earlier ones, as with the kind and the border colour.
 */
#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include "FormScripts.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

// Reading a page's widgets back as field records: the program's own fields as it wrote them, and
// fields of any other program mapped onto the same members. Keys of the wrong type read as
// missing; nothing in a field's content makes the call fail.

namespace QpdfTools {
namespace {

int intOf(QPDFObjectHandle object, int fallback)
{
    return object.isInteger() ? object.getIntValueAsInt() : fallback;
}

// A name without its slash, else the text of a string, else empty.
QString valueText(QPDFObjectHandle object)
{
    return object.isName() ? nameText(object).mid(1) : textOf(object);
}

int fieldTypeOf(QPDFFormFieldObjectHelper& field, unsigned flags)
{
    const std::string type = field.getFieldType();
    if (type == "/Sig")
        return FieldDef::Signature;
    if (type == "/Tx")
        return FieldDef::Text;
    if (type == "/Ch")
        return flags & (1u << 17) ? FieldDef::ComboBox : FieldDef::ListBox;
    // What is neither signature, text nor choice is taken as a button, including a field without a
    // type. The push button flag is tested first, so it wins when the radio flag is set too.
    if (flags & (1u << 16))
        return FieldDef::PushButton;
    return flags & (1u << 15) ? FieldDef::RadioButton : FieldDef::CheckBox;
}

void readAppearanceString(const QString& da, FieldDef* def)
{
    static const QRegularExpression size(QStringLiteral(R"(([\d.]+)\s+Tf)"));
    static const QRegularExpression rgb(QStringLiteral(R"(([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+rg)"));
    // The space before g keeps this from matching the end of rg, and \b keeps it from matching a
    // longer operator such as gs.
    static const QRegularExpression grey(QStringLiteral(R"(([\d.]+)\s+g\b)"));
    const QRegularExpressionMatch sizeMatch = size.match(da);
    if (sizeMatch.hasMatch())
        def->fontSize = sizeMatch.captured(1).toDouble();
    auto component = [](const QString& text) { return std::clamp(text.toDouble(), 0.0, 1.0); };
    const QRegularExpressionMatch rgbMatch = rgb.match(da);
    if (rgbMatch.hasMatch()) {
        def->textColor = QColor::fromRgbF(float(component(rgbMatch.captured(1))), float(component(rgbMatch.captured(2))),
                                          float(component(rgbMatch.captured(3))));
        return;
    }
    const QRegularExpressionMatch greyMatch = grey.match(da);
    if (greyMatch.hasMatch()) {
        const float g = float(component(greyMatch.captured(1)));
        def->textColor = QColor::fromRgbF(g, g, g);
    }
}

void readOptions(QPDFObjectHandle opt, FieldDef* def)
{
    if (!opt.isArray())
        return;
    for (QPDFObjectHandle entry : opt.aitems()) {
        // An [export shown] pair fills both lists and a plain string stands for both. Each entry
        // adds one item to each list, even when its text reads as empty, so one index fits both.
        if (entry.isArray() && entry.getArrayNItems() >= 2) {
            def->optionExports.append(textOf(entry.getArrayItem(0)));
            def->options.append(textOf(entry.getArrayItem(1)));
        } else {
            const QString text = textOf(entry);
            def->optionExports.append(text);
            def->options.append(text);
        }
    }
}

// The on state of a check box or radio button: the last name of its normal appearances other
// than /Off; "Yes" when there is none.
QString exportValueOf(QPDFObjectHandle widget)
{
    QPDFObjectHandle ap = widget.getKey("/AP");
    QPDFObjectHandle normal = ap.isDictionary() ? ap.getKey("/N") : QPDFObjectHandle::newNull();
    QString found;
    if (normal.isDictionary()) {
        // getKeys gives the names sorted, so with several on states the alphabetically last is
        // kept. The slash is dropped so that the result compares with what valueText returns.
        for (const std::string& key : normal.getKeys()) {
            if (key != "/Off")
                found = QString::fromStdString(key.substr(1));
        }
    }
    return found.isEmpty() ? QStringLiteral("Yes") : found;
}

FieldDef readWidget(QPDFObjectHandle widget, int page, int index)
{
    FieldDef def;
    def.page = page;
    def.widget = index;

    // A radio button's widget often has no /T of its own; its name, flags and value then come from
    // the group above it.
    QPDFFormFieldObjectHelper field(namedField(widget));
    def.name = QString::fromStdString(field.getFullyQualifiedName());
    const unsigned flags = unsigned(field.getFlags());
    def.type = fieldTypeOf(field, flags);
    const bool button = def.type == FieldDef::CheckBox || def.type == FieldDef::RadioButton;
    const bool push = def.type == FieldDef::PushButton;

    QPDFObjectHandle kind = widget.getKey("/QuillmarKind");
    if (kind.isName())
        def.kind = nameText(kind).mid(1);
    // A barcode key overrules the kind read above. Its field names are stored as one string with
    // the character 0x1F between them, so a name may hold commas or spaces.
    if (widget.hasKey("/QuillmarBarcode")) {
        def.kind = QStringLiteral("barcode");
        def.barcode = textOf(widget.getKey("/QuillmarBarcode"));
        def.barcodeFields = textOf(widget.getKey("/QuillmarBarcodeFields")).split(QChar(0x1F), Qt::SkipEmptyParts);
        def.barcodeSep = textOf(widget.getKey("/QuillmarBarcodeSep"));
    }

    QPDFObjectHandle rect = widget.getKey("/Rect");
    if (rect.isArray() && rect.getArrayNItems() == 4) {
        double v[4];
        bool numbers = true;
        for (int i = 0; i < 4 && numbers; ++i) {
            QPDFObjectHandle item = rect.getArrayItem(i);
            numbers = item.isNumber();
            v[i] = numbers ? item.getNumericValue() : 0;
        }
        // A rectangle may name any two opposite corners, so it is put in order: [100 700 20 680]
        // becomes x 20, y 680, width 80 and height 20.
        if (numbers)
            def.rect = QRectF(std::min(v[0], v[2]), std::min(v[1], v[3]), std::abs(v[2] - v[0]), std::abs(v[3] - v[1]));
    }
    def.tooltip = textOf(field.getInheritableFieldValue("/TU"));
    // Flag positions count from 1, as the PDF standard numbers them: bit(13) tests 1 << 12, or
    // 4096.
    auto bit = [flags](int n) { return (flags & (1u << (n - 1))) != 0; };
    def.readOnly = bit(1);
    def.required = bit(2);
    def.multiline = bit(13);
    def.password = bit(14);
    def.doNotSpellCheck = bit(23);
    def.doNotScroll = bit(24);
    def.comb = bit(25);
    def.editable = bit(19);
    def.sort = bit(20);
    def.multiSelect = bit(22);
    const int annotFlags = intOf(widget.getKey("/F"), 0);
    def.hidden = (annotFlags & 2) != 0;
    // noPrint needs both the hidden bit (2) and the print bit (4) clear: flags of 0 give true, 4
    // gives false, and 2 gives false with hidden set instead.
    def.noPrint = (annotFlags & 6) == 0;

    readAppearanceString(QString::fromStdString(field.getDefaultAppearance()), &def);

    QPDFObjectHandle mk = widget.getKey("/MK");
    if (mk.isDictionary()) {
        def.borderColor = colorFromArray(mk.getKey("/BC"));
        def.fillColor = colorFromArray(mk.getKey("/BG"));
        const QString caption = textOf(mk.getKey("/CA"));
        if (push)
            def.label = caption;
        if (button) {
            const QHash<QString, char>& styles = checkStyleCodes();
            for (auto it = styles.begin(); it != styles.end(); ++it) {
                if (caption == QString(QLatin1Char(it.value())))
                    def.checkStyle = it.key();
            }
        }
        QPDFObjectHandle tp = mk.getKey("/TP");
        if (push && tp.isInteger() && tp.getIntValue() == 1)
            def.kind = QStringLiteral("image");
    }
    QPDFObjectHandle bs = widget.getKey("/BS");
    if (bs.isDictionary()) {
        QPDFObjectHandle width = bs.getKey("/W");
        if (width.isNumber())
            def.borderWidth = width.getNumericValue();
        QPDFObjectHandle style = bs.getKey("/S");
        if (style.isName())
            def.borderStyle = nameText(style).mid(1);
    }
    // Has to follow both /MK and /BS: a border without width is reported as having no colour,
    // whatever /BC held.
    if (def.borderWidth <= 0)
        def.borderColor = QColor();

    def.alignment = intOf(field.getInheritableFieldValue("/Q"), 0);
    def.maxLen = intOf(field.getInheritableFieldValue("/MaxLen"), 0);
    readOptions(field.getInheritableFieldValue("/Opt"), &def);
    def.value = valueText(field.getValue());
    def.defaultValue = valueText(field.getDefaultValue());
    if (button) {
        def.exportValue = exportValueOf(widget);
        // checked tells the default state, not the current one: /DV /Yes on a widget whose on
        // state is Yes gives true, whatever /V says.
        def.checked = !def.defaultValue.isEmpty() && def.defaultValue == def.exportValue;
    }
    if (push) {
        QPDFObjectHandle action = widget.getKey("/A");
        QPDFObjectHandle type = action.isDictionary() ? action.getKey("/S") : QPDFObjectHandle::newNull();
        if (nameText(type) == QLatin1String("/ResetForm"))
            def.action = QStringLiteral("reset");
    }
    QPDFObjectHandle actions = field.getObjectHandle().getKey("/AA");
    def.keystroke = scriptOf(actions, "/K");
    def.format = scriptOf(actions, "/F");
    def.validate = scriptOf(actions, "/V");
    def.calculate = scriptOf(actions, "/C");
    if (def.kind.isEmpty() && def.type == FieldDef::Text &&
        FormScripts::parse(def.format).name.startsWith(QLatin1String("AFDate")))
        def.kind = QStringLiteral("date");
    return def;
}

} // namespace

QString textOf(QPDFObjectHandle object)
{
    return object.isString() ? QString::fromStdString(object.getUTF8Value()) : QString();
}

QColor colorFromArray(QPDFObjectHandle array)
{
    if (!array.isArray())
        return QColor();
    // The count of numbers picks the colour space: 1 grey, 3 RGB, 4 CMYK. An empty array, PDF's
    // way to say transparent, ends here as an invalid colour.
    const int n = array.getArrayNItems();
    if (n != 1 && n != 3 && n != 4)
        return QColor();
    double c[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        if (!item.isNumber())
            return QColor();
        c[i] = std::clamp(item.getNumericValue(), 0.0, 1.0);
    }
    if (n == 1)
        return QColor::fromRgbF(float(c[0]), float(c[0]), float(c[0]));
    if (n == 3)
        return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]));
    // CMYK to RGB: [0 1 1 0.5] has k = 0.5 and gives red 0.5 with green and blue 0, a dark red.
    const double k = 1 - c[3];
    return QColor::fromRgbF(float((1 - c[0]) * k), float((1 - c[1]) * k), float((1 - c[2]) * k));
}

QString scriptOf(QPDFObjectHandle actions, const char* key)
{
    if (!actions.isDictionary())
        return QString();
    QPDFObjectHandle action = actions.getKey(key);
    if (!action.isDictionary())
        return QString();
    // A script may be a string or a stream. Both are held to kMostScriptBytes, and a longer one
    // reads as no script instead of being cut short.
    QPDFObjectHandle js = action.getKey("/JS");
    if (js.isString()) {
        const std::string text = js.getUTF8Value();
        return text.size() > kMostScriptBytes ? QString() : QString::fromStdString(text);
    }
    if (!js.isStream())
        return QString();
    CappedSink sink(kMostScriptBytes);
    // A stream that cannot be decoded, or passes the limit, is read as no script. qpdf turns an
    // exception inside its decoders into a false result; unfiltered data reaches the sink directly.
    bool decoded = false;
    try {
        decoded = js.pipeStreamData(&sink, 0, qpdf_dl_generalized, true);
    } catch (const std::length_error&) {
        return QString();
    }
    if (!decoded || sink.over())
        return QString();
    return QString::fromLatin1(sink.data().data(), qsizetype(sink.data().size()));
}

bool readFieldDefs(const QByteArray& bytes, const QByteArray& password, int page, QList<FieldDef>* out,
                   QString* error)
{
    return guarded(reportFieldOpError, QStringLiteral("read fields"), error, [&] {
        QPDF qpdf;
        loadBytes(qpdf, bytes, password);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(qpdf).getAllPages();
        // A page out of range gives false, while a page without annotations is a success with
        // nothing added.
        if (page < 0 || size_t(page) >= pages.size())
            return false;
        QPDFObjectHandle annots = pages[size_t(page)].getObjectHandle().getKey("/Annots");
        if (!annots.isArray())
            return true;
        const int count = annots.getArrayNItems();
        // i counts all annotations, not only widgets: with a link at 0 and a widget at 1, the
        // record gets index 1. updateWidgets and deleteWidgets look widgets up by this index.
        for (int i = 0; i < count; ++i) {
            QPDFObjectHandle annot = annots.getArrayItem(i);
            if (isWidget(annot))
                out->append(readWidget(annot, page, i));
        }
        return true;
    });
}

} // namespace QpdfTools
