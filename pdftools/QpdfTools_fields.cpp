/*
 * Edits the form fields of a PDF held in memory. Each operation that takes bytes works on its own
 * freshly loaded document and returns new bytes, so nothing is kept between calls. addFields and
 * updateWidgets first call ensureFormResources, then let writeFieldKeys fill the field node and
 * writeWidget the widget. Widgets are found by their place in /Annots; deleteWidgets and
 * setTabOrder rewrite that array, so places read earlier no longer hold afterwards. A field and
 * its widget may be one dictionary or, as in radio groups, parent and kid; namedField finds the
 * field from either.
 */
#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

// Adding, changing, deleting and ordering form fields. The field half of each widget is written
// here; writeWidget (QpdfTools_widgets.cpp) writes the annotation half and its appearance.

namespace QpdfTools {
namespace {

// How far up or down the field tree any walk goes: deeper trees come only from damaged or
// hostile files.
constexpr int kMostFieldDepth = 32;

// The largest side of a picture stored in a widget.
constexpr int kMostPictureSide = 1600;

// Fixed notation, because PDF numbers have no exponent form: 0.5 gives 0.50.
QByteArray n2(double v)
{
    return QByteArray::number(v, 'f', 2);
}

// Falls back to the same name as exportValueOf, so that a button written without an export value
// reads back with the state it was given.
QString onStateOf(const FieldDef& def)
{
    return def.exportValue.isEmpty() ? QStringLiteral("Yes") : def.exportValue;
}

// Three button types share /Btn and two choice types share /Ch; the bits from fieldFlags tell them
// apart, so /FT and /Ff have to be written together.
const char* fieldType(int type)
{
    switch (type) {
    case FieldDef::PushButton:
    case FieldDef::CheckBox:
    case FieldDef::RadioButton: return "/Btn";
    case FieldDef::ComboBox:
    case FieldDef::ListBox: return "/Ch";
    case FieldDef::Signature: return "/Sig";
    default: return "/Tx";
    }
}

// Starts from zero and adds just the options that belong to the type: password set on a list box
// is left out. Bits count from 1, so an editable combo box gets bits 18 and 19, 131072 + 262144 =
// 393216.
long long fieldFlags(const FieldDef& def)
{
    auto bit = [](int n) { return 1LL << (n - 1); };
    long long flags = 0;
    if (def.readOnly)
        flags |= bit(1);
    if (def.required)
        flags |= bit(2);
    switch (def.type) {
    case FieldDef::PushButton:
        flags |= bit(17);
        break;
    case FieldDef::RadioButton:
        // Bit 16 marks a radio button; bit 15, NoToggleToOff in the PDF standard, stops a click on
        // the chosen button from leaving the group with none.
        flags |= bit(15) | bit(16);
        break;
    case FieldDef::ComboBox:
        flags |= bit(18);
        if (def.editable)
            flags |= bit(19);
        if (def.sort)
            flags |= bit(20);
        break;
    case FieldDef::ListBox:
        if (def.multiSelect)
            flags |= bit(22);
        if (def.sort)
            flags |= bit(20);
        break;
    case FieldDef::Text:
        if (def.multiline)
            flags |= bit(13);
        if (def.password)
            flags |= bit(14);
        if (def.doNotSpellCheck)
            flags |= bit(23);
        if (def.doNotScroll)
            flags |= bit(24);
        // Comb spreads the text over maxLen equal cells, so it means nothing without a length.
        if (def.comb && def.maxLen > 0)
            flags |= bit(25);
        break;
    default:
        break;
    }
    return flags;
}

// Gives a string such as "/Helv 12.00 Tf 0.00 0.00 1.00 rg", which readAppearanceString can take
// apart again. Size 0 asks the viewer to choose a size that fits; a negative size becomes 0. Both
// font names have to stand in the form's /DR, where ensureFormResources puts them.
QByteArray defaultAppearance(const FieldDef& def)
{
    const QColor rgb = (def.textColor.isValid() ? def.textColor : QColor(0, 0, 0)).toRgb();
    const QByteArray color = n2(rgb.redF()) + ' ' + n2(rgb.greenF()) + ' ' + n2(rgb.blueF()) + " rg";
    if (def.type == FieldDef::CheckBox || def.type == FieldDef::RadioButton)
        return "/ZaDb 0 Tf " + color;
    return "/Helv " + n2(def.fontSize > 0 ? def.fontSize : 0) + " Tf " + color;
}

// A dictionary entry of `parent` made sure of: kept when it is a dictionary, else a new one.
QPDFObjectHandle dictionaryUnder(QPDFObjectHandle parent, const char* key, bool indirect, QPDF& qpdf)
{
    // The handle returned shares its object with the parent, so what a caller adds to it appears
    // in the document without a second replaceKey.
    QPDFObjectHandle value = parent.getKey(key);
    if (!value.isDictionary()) {
        value = QPDFObjectHandle::newDictionary();
        if (indirect)
            value = qpdf.makeIndirectObject(value);
        parent.replaceKey(key, value);
    }
    return value;
}

QPDFObjectHandle arrayUnder(QPDFObjectHandle parent, const char* key)
{
    QPDFObjectHandle value = parent.getKey(key);
    if (!value.isArray()) {
        value = QPDFObjectHandle::newArray();
        parent.replaceKey(key, value);
    }
    return value;
}

// A font already under this name is kept, even when it differs from the definition. A new one is
// indirect, so that the form and the widgets can refer to the same object.
QPDFObjectHandle fontUnder(QPDF& qpdf, QPDFObjectHandle fonts, const char* key, const char* definition)
{
    QPDFObjectHandle font = fonts.getKey(key);
    if (!font.isDictionary()) {
        font = qpdf.makeIndirectObject(QPDFObjectHandle::parse(definition));
        fonts.replaceKey(key, font);
    }
    return font;
}

QPDFObjectHandle acroFormOf(QPDF& qpdf)
{
    return qpdf.getRoot().getKey("/AcroForm");
}

// The radio group a new radio button of `name` joins: the first radio field of that name. When
// none has it but a field of another kind does, *taken is set.
QPDFObjectHandle radioGroupNamed(QPDF& qpdf, const std::string& name, bool* taken)
{
    // The helper is built on each call, so a group added a moment ago by the same addFields run is
    // found and the next button of that name joins it.
    QPDFAcroFormDocumentHelper form(qpdf);
    for (QPDFFormFieldObjectHelper terminal : form.getFormFields()) {
        QPDFObjectHandle node = namedField(terminal.getObjectHandle());
        if (!node.isDictionary())
            continue;
        QPDFFormFieldObjectHelper field(node);
        if (field.getFullyQualifiedName() != name)
            continue;
        if (field.isRadioButton())
            return node;
        *taken = true;
    }
    return QPDFObjectHandle::newNull();
}

QPDFObjectHandle annotsOf(QPDFObjectHandle page)
{
    return page.getKey("/Annots");
}

// The widget at `index` of the page's /Annots; null when there is none or it is another kind of
// annotation.
QPDFObjectHandle widgetAt(QPDFObjectHandle page, int index)
{
    QPDFObjectHandle annots = annotsOf(page);
    if (!annots.isArray() || index < 0 || index >= annots.getArrayNItems())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle annot = annots.getArrayItem(index);
    return isWidget(annot) ? annot : QPDFObjectHandle::newNull();
}

// The partial name a renamed field gets: `name` without its parent's full name and full stop.
// Empty when `name` does not lie under the field's parent, or (below a named parent) would need
// more than one partial name.
QString partialNameFor(QPDFObjectHandle field, const QString& name)
{
    QPDFObjectHandle parent = field.getKey("/Parent");
    const QString parentName =
        parent.isDictionary() ? QString::fromStdString(QPDFFormFieldObjectHelper(parent).getFullyQualifiedName())
                              : QString();
    if (parentName.isEmpty())
        return name;
    // With a parent named a.b, the name a.b.city gives city; x.city gives nothing, and so does
    // a.b.c.city, since c would have to be a node of its own.
    const QString prefix = parentName + QLatin1Char('.');
    if (!name.startsWith(prefix))
        return QString();
    const QString partial = name.mid(prefix.size());
    return partial.contains(QLatin1Char('.')) ? QString() : partial;
}

// The rectangle's four numbers, or false when /Rect is anything else.
bool rectOf(QPDFObjectHandle annot, double r[4])
{
    QPDFObjectHandle rect = annot.getKey("/Rect");
    if (!rect.isArray() || rect.getArrayNItems() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = rect.getArrayItem(i);
        if (!item.isNumber())
            return false;
        r[i] = item.getNumericValue();
    }
    return true;
}

// The picture as it is stored: at most kMostPictureSide pixels a side, on white, 8-bit RGB.
QImage storedPicture(const QImage& image)
{
    QImage picture = image;
    // Scales down only, keeping the shape: 3200 x 1000 becomes 1600 x 500, and a smaller picture
    // keeps its size.
    if (std::max(picture.width(), picture.height()) > kMostPictureSide)
        picture = picture.scaled(kMostPictureSide, kMostPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage onWhite(picture.size(), QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    {
        // The inner block ends the painter before onWhite is converted. Drawing on white settles
        // transparent pixels, since the stored samples have no alpha.
        QPainter painter(&onWhite);
        painter.drawImage(0, 0, picture);
    }
    return onWhite.convertToFormat(QImage::Format_RGB888);
}

// QImage pads each scan line to a multiple of 4 bytes, but PDF image data has no such padding: a
// row 5 pixels wide is 15 bytes out of 16. Copying the whole buffer at once would skew the
// picture.
std::string rgbRows(const QImage& rgb)
{
    const size_t row = size_t(rgb.width()) * 3;
    std::string data;
    data.reserve(row * size_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y)
        data.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), row);
    return data;
}

} // namespace

// Climbs from a widget to the nearest node with a /T. When there is none it returns the last node
// reached, which is the object itself if it has no parent. The step limit also ends a /Parent
// chain that loops.
QPDFObjectHandle namedField(QPDFObjectHandle object)
{
    QPDFObjectHandle node = object;
    for (int step = 0; step < kMostFieldDepth && node.isDictionary() && !node.hasKey("/T"); ++step) {
        QPDFObjectHandle parent = node.getKey("/Parent");
        if (!parent.isDictionary())
            break;
        node = parent;
    }
    return node;
}

bool isWidget(QPDFObjectHandle annot)
{
    return annot.isDictionary() && nameText(annot.getKey("/Subtype")) == QLatin1String("/Widget");
}

QString nameText(QPDFObjectHandle object)
{
    return object.isName() ? QString::fromStdString(object.getName()) : QString();
}

// Has to run before anything uses /AcroForm or /Fields unchecked. It adds what is absent and
// leaves existing fonts and a /DA string as they are, so calling it again changes nothing.
WidgetFonts ensureFormResources(QPDF& qpdf)
{
    QPDFObjectHandle acroForm = dictionaryUnder(qpdf.getRoot(), "/AcroForm", true, qpdf);
    arrayUnder(acroForm, "/Fields");
    QPDFObjectHandle dr = dictionaryUnder(acroForm, "/DR", false, qpdf);
    QPDFObjectHandle fonts = dictionaryUnder(dr, "/Font", false, qpdf);
    WidgetFonts out;
    out.helv = fontUnder(qpdf, fonts, "/Helv",
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    out.zadb = fontUnder(qpdf, fonts, "/ZaDb", "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>");
    if (!acroForm.getKey("/DA").isString())
        acroForm.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 0 Tf 0 g"));
    return out;
}

// Writes the field half from def. An empty tooltip, or a length or alignment that doesn't apply to
// the type, removes its key, so an earlier setting doesn't linger. The /V and /DV of buttons are
// not touched here: those are names of on states, and the callers set them.
void writeFieldKeys(QPDFObjectHandle field, const FieldDef& def)
{
    field.replaceKey("/FT", QPDFObjectHandle::newName(fieldType(def.type)));
    field.replaceKey("/Ff", QPDFObjectHandle::newInteger(fieldFlags(def)));
    if (def.tooltip.isEmpty())
        field.removeKey("/TU");
    else
        field.replaceKey("/TU", toTextString(def.tooltip));
    field.replaceKey("/DA", QPDFObjectHandle::newString(defaultAppearance(def).toStdString()));
    if (def.type == FieldDef::ComboBox || def.type == FieldDef::Text)
        field.replaceKey("/Q", QPDFObjectHandle::newInteger(def.alignment));
    else
        field.removeKey("/Q");
    if (def.type == FieldDef::Text && def.maxLen > 0)
        field.replaceKey("/MaxLen", QPDFObjectHandle::newInteger(def.maxLen));
    else
        field.removeKey("/MaxLen");

    const bool choice = def.type == FieldDef::ComboBox || def.type == FieldDef::ListBox;
    if (choice) {
        QPDFObjectHandle opt = QPDFObjectHandle::newArray();
        // The pair is [export shown], the order readOptions expects: DE with Germany gives [(DE)
        // (Germany)], while an equal or empty export gives a plain string. value(i) returns an
        // empty string when optionExports is the shorter list.
        for (qsizetype i = 0; i < def.options.size(); ++i) {
            const QString& shown = def.options[i];
            const QString exported = def.optionExports.value(i);
            if (!exported.isEmpty() && exported != shown)
                opt.appendItem(QPDFObjectHandle::newArray({toTextString(exported), toTextString(shown)}));
            else
                opt.appendItem(toTextString(shown));
        }
        field.replaceKey("/Opt", opt);
    }
    if (choice || def.type == FieldDef::Text) {
        for (const auto& [key, text] : {std::pair{"/V", def.value}, std::pair{"/DV", def.defaultValue}}) {
            if (text.isEmpty())
                field.removeKey(key);
            else
                field.replaceKey(key, toTextString(text));
        }
    }

    // Only the four triggers the program edits change: a document's other triggers (focus, blur,
    // mouse, page) stay with the field.
    QPDFObjectHandle aa = field.getKey("/AA");
    // /AA may be an indirect dictionary that other fields share; working on a copy keeps their
    // scripts unchanged. The /V below is the validate trigger, not the field's value.
    aa = aa.isDictionary() ? aa.shallowCopy() : QPDFObjectHandle::newDictionary();
    for (const auto& [key, script] : {std::pair{"/K", def.keystroke}, std::pair{"/F", def.format},
                                      std::pair{"/V", def.validate}, std::pair{"/C", def.calculate}}) {
        if (script.isEmpty())
            aa.removeKey(key);
        else
            aa.replaceKey(key, javaScriptAction(script));
    }
    if (aa.getKeys().empty())
        field.removeKey("/AA");
    else
        field.replaceKey("/AA", aa);
}

// /CO lists the fields with calculate scripts in the order they run. The field's old entry is left
// out first and a new one added at the end, so it is listed at most once; an empty list is removed
// altogether.
void setCalculated(QPDF& qpdf, QPDFObjectHandle field, bool calculated)
{
    QPDFObjectHandle acroForm = acroFormOf(qpdf);
    if (!acroForm.isDictionary())
        return;
    std::vector<QPDFObjectHandle> order;
    QPDFObjectHandle co = acroForm.getKey("/CO");
    if (co.isArray()) {
        for (QPDFObjectHandle entry : co.aitems()) {
            if (entry.getObjGen() != field.getObjGen())
                order.push_back(entry);
        }
    }
    if (calculated)
        order.push_back(field);
    if (order.empty())
        acroForm.removeKey("/CO");
    else
        acroForm.replaceKey("/CO", QPDFObjectHandle::newArray(order));
}

// Entries with a page out of range, no name, or a radio name held by another kind are passed over
// without failing the call. names receives just the names that were added, so a caller can tell
// which entries were skipped.
QByteArray addFields(const QByteArray& bytes, const QByteArray& password, const QList<FieldDef>& defs,
                     QList<QString>* names, QString* error)
{
    return guarded(reportFieldOpError, QStringLiteral("add fields"), error, [&] {
        QPDF qpdf;
        loadBytes(qpdf, bytes, password);
        const WidgetFonts fonts = ensureFormResources(qpdf);
        QPDFObjectHandle fields = acroFormOf(qpdf).getKey("/Fields");
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(qpdf).getAllPages();
        for (const FieldDef& def : defs) {
            if (def.page < 0 || size_t(def.page) >= pages.size() || def.name.isEmpty())
                continue;
            QPDFObjectHandle page = pages[size_t(def.page)].getObjectHandle();
            const QString onName = onStateOf(def);

            // A radio group is a field of its own: it holds /T, the flags and the value, and each
            // button is a kid widget. Joining an existing group leaves the group's keys as they
            // are, except for /Kids and, when the button is checked, /V and /DV.
            if (def.type == FieldDef::RadioButton) {
                bool taken = false;
                QPDFObjectHandle group = radioGroupNamed(qpdf, def.name.toStdString(), &taken);
                if (!group.isDictionary() && taken)
                    continue;   // the name belongs to a field of another kind
                QPDFObjectHandle widget = qpdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
                if (!group.isDictionary()) {
                    group = qpdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
                    group.replaceKey("/T", toTextString(def.name));
                    group.replaceKey("/Kids", QPDFObjectHandle::newArray());
                    group.replaceKey("/V", QPDFObjectHandle::newName("/Off"));
                    writeFieldKeys(group, def);
                    fields.appendItem(group);
                }
                arrayUnder(group, "/Kids").appendItem(widget);
                widget.replaceKey("/Parent", group);
                FieldDef look = def;
                if (def.checked) {
                    group.replaceKey("/V", pdfName(onName));
                    group.replaceKey("/DV", pdfName(onName));
                    look.value = onName;
                }
                writeWidget(qpdf, fonts, widget, page, look, onName);
                arrayUnder(page, "/Annots").appendItem(widget);
            } else {
                // Here field and widget are one dictionary: writeFieldKeys and writeWidget each
                // fill their half, and the object goes into both /Fields and /Annots. Being
                // indirect, it is one object in both lists and not two copies.
                QPDFObjectHandle widget = qpdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
                widget.replaceKey("/T", toTextString(def.name));
                writeFieldKeys(widget, def);
                if (def.type == FieldDef::CheckBox) {
                    // The value has to use the same on name that writeWidget is given below.
                    // readWidget takes checked from /DV, so a checked box needs that key as well.
                    widget.replaceKey("/V", def.checked ? pdfName(onName) : QPDFObjectHandle::newName("/Off"));
                    if (def.checked)
                        widget.replaceKey("/DV", pdfName(onName));
                }
                writeWidget(qpdf, fonts, widget, page, def, onName);
                fields.appendItem(widget);
                if (!def.calculate.isEmpty())
                    setCalculated(qpdf, widget, true);
                arrayUnder(page, "/Annots").appendItem(widget);
            }
            if (names)
                names->append(def.name);
        }
        // The appearances have just been written; with this flag left on, a viewer would build its
        // own over them.
        acroFormOf(qpdf).removeKey("/NeedAppearances");
        return writeToBytes(qpdf);
    });
}

// Rewrites fields in place, found by page and /Annots index as readFieldDefs gave them; an index
// that is not a widget is passed over. An empty def.name keeps the current name.
QByteArray updateWidgets(const QByteArray& bytes, const QByteArray& password, const QList<FieldDef>& defs,
                         QString* error)
{
    return guarded(reportFieldOpError, QStringLiteral("update fields"), error, [&]() -> QByteArray {
        QPDF qpdf;
        loadBytes(qpdf, bytes, password);
        const WidgetFonts fonts = ensureFormResources(qpdf);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(qpdf).getAllPages();
        for (const FieldDef& def : defs) {
            if (def.page < 0 || size_t(def.page) >= pages.size())
                continue;
            QPDFObjectHandle page = pages[size_t(def.page)].getObjectHandle();
            QPDFObjectHandle widget = widgetAt(page, def.widget);
            if (widget.isNull())
                continue;
            QPDFObjectHandle field = namedField(widget);
            const QString fullName = QString::fromStdString(QPDFFormFieldObjectHelper(field).getFullyQualifiedName());
            if (!def.name.isEmpty() && def.name != fullName) {
                const QString partial = partialNameFor(field, def.name);
                if (partial.isEmpty()) {
                    // A field stays where it is in the tree, so its new name must lie there too.
                    if (error)
                        *error = QStringLiteral("The name %1 doesn't fit where the field %2 stands.").arg(def.name, fullName);
                    // Changes made for earlier entries are dropped too, as they exist only in the
                    // local qpdf: one name that doesn't fit fails the whole batch.
                    return QByteArray();
                }
                field.replaceKey("/T", toTextString(partial));
            }

            const bool checkBox = def.type == FieldDef::CheckBox;
            const bool radio = def.type == FieldDef::RadioButton;
            const QString onName = onStateOf(def);
            FieldDef look = def;
            if (checkBox || radio) {
                // The current state comes from the widget's /AS and not from def.checked, so
                // editing a button's looks doesn't switch it on or off.
                QPDFObjectHandle state = widget.getKey("/AS");
                const bool off = state.isName() && state.getName() == "/Off";
                look.value = off ? QString() : onName;
            }
            // /V is written anew because the on name may have changed with exportValue. An off
            // radio button leaves it alone, as another button of the group may be the one that is
            // on.
            if (radio && !look.value.isEmpty())
                field.replaceKey("/V", pdfName(onName));
            if (checkBox)
                field.replaceKey("/V", look.value.isEmpty() ? QPDFObjectHandle::newName("/Off") : pdfName(onName));

            const QPDFObjectHandle valueBefore = field.getKey("/V");
            writeFieldKeys(field, look);
            if (radio && field.getObjGen() != widget.getObjGen())
                field.replaceKey("/V", valueBefore);
            if (checkBox)
                field.replaceKey("/V", look.value.isEmpty() ? QPDFObjectHandle::newName("/Off") : pdfName(onName));

            writeWidget(qpdf, fonts, widget, page, look, onName);
            // An emptied calculate script also takes the field out of /CO.
            setCalculated(qpdf, field, !def.calculate.isEmpty());
        }
        acroFormOf(qpdf).removeKey("/NeedAppearances");
        return writeToBytes(qpdf);
    });
}

QByteArray deleteWidgets(const QByteArray& bytes, const QByteArray& password,
                         const QList<std::pair<int, int>>& widgets, QString* error)
{
    return guarded(reportFieldOpError, QStringLiteral("delete fields"), error, [&] {
        QPDF qpdf;
        loadBytes(qpdf, bytes, password);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(qpdf).getAllPages();

        // Only widgets go: an index left over from an earlier edit may now name a link or a
        // comment. A direct widget has no object number of its own and is known by its place.
        std::set<QPDFObjGen> gone;
        std::map<size_t, std::set<int>> goneByPlace;
        // All widgets are looked up before any array is rewritten; removing them one by one would
        // shift the later indices.
        for (const auto& [pageIndex, index] : widgets) {
            if (pageIndex < 0 || size_t(pageIndex) >= pages.size())
                continue;
            QPDFObjectHandle widget = widgetAt(pages[size_t(pageIndex)].getObjectHandle(), index);
            if (widget.isNull())
                continue;
            if (widget.isIndirect())
                gone.insert(widget.getObjGen());
            else
                goneByPlace[size_t(pageIndex)].insert(index);
        }

        // Every page is gone through, since an indirect widget may be listed on more than one
        // page.
        for (size_t p = 0; p < pages.size(); ++p) {
            QPDFObjectHandle page = pages[p].getObjectHandle();
            QPDFObjectHandle annots = annotsOf(page);
            if (!annots.isArray())
                continue;
            std::vector<QPDFObjectHandle> kept;
            const int count = annots.getArrayNItems();
            const std::set<int>& places = goneByPlace[p];
            for (int i = 0; i < count; ++i) {
                QPDFObjectHandle annot = annots.getArrayItem(i);
                if (places.count(i) || (annot.isIndirect() && gone.count(annot.getObjGen())))
                    continue;
                kept.push_back(annot);
            }
            page.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
        }

        // True for a field node to drop: a removed widget, or a node whose kids are all gone. A
        // node met again answers as it did the first time; one met inside itself (a /Kids cycle)
        // and anything deeper than kMostFieldDepth stay as they are.
        std::map<QPDFObjGen, bool> answers;
        // A std::function, because the lambda calls itself. With kids A and B, deleting A leaves
        // the group with B; deleting both empties it, the group answers true, and its own parent
        // drops it in turn.
        std::function<bool(QPDFObjectHandle, int)> pruneFields = [&](QPDFObjectHandle node, int depth) -> bool {
            if (node.isIndirect() && gone.count(node.getObjGen()))
                return true;
            if (depth > kMostFieldDepth || !node.isDictionary())
                return false;
            const bool named = node.isIndirect();
            if (named) {
                const auto known = answers.find(node.getObjGen());
                if (known != answers.end())
                    return known->second;
                answers[node.getObjGen()] = false;   // while its kids are looked at
            }
            QPDFObjectHandle kids = node.getKey("/Kids");
            if (!kids.isArray())
                return false;
            std::vector<QPDFObjectHandle> kept;
            for (QPDFObjectHandle kid : kids.aitems()) {
                if (!pruneFields(kid, depth + 1))
                    kept.push_back(kid);
            }
            node.replaceKey("/Kids", QPDFObjectHandle::newArray(kept));
            if (named)
                answers[node.getObjGen()] = kept.empty();
            return kept.empty();
        };

        QPDFObjectHandle acroForm = acroFormOf(qpdf);
        if (acroForm.isDictionary()) {
            // /CO refers to the same field objects, so it is pruned in the same way; a deleted
            // field left there would stay in the document through that reference.
            for (const char* key : {"/Fields", "/CO"}) {
                QPDFObjectHandle list = acroForm.getKey(key);
                if (!list.isArray())
                    continue;
                // /CO sees the tree as /Fields left it.
                answers.clear();
                std::vector<QPDFObjectHandle> kept;
                for (QPDFObjectHandle entry : list.aitems()) {
                    if (!pruneFields(entry, 0))
                        kept.push_back(entry);
                }
                acroForm.replaceKey(key, QPDFObjectHandle::newArray(kept));
            }
        }
        return writeToBytes(qpdf);
    });
}

// Orders widgets by rewriting /Annots. With widgets at 0, 2 and 3, a link at 1 and order 3, 0, the
// array becomes link 1, widget 3, widget 0, widget 2: other annotations come first, then the
// listed widgets, then those not listed.
QByteArray setTabOrder(const QByteArray& bytes, const QByteArray& password, int page, const QList<int>& order,
                       QString* error)
{
    return guarded(reportFieldOpError, QStringLiteral("tab order"), error, [&]() -> QByteArray {
        QPDF qpdf;
        loadBytes(qpdf, bytes, password);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(qpdf).getAllPages();
        if (page < 0 || size_t(page) >= pages.size())
            return QByteArray();
        QPDFObjectHandle pageObject = pages[size_t(page)].getObjectHandle();
        QPDFObjectHandle annots = annotsOf(pageObject);
        if (!annots.isArray())
            return QByteArray();
        const std::vector<QPDFObjectHandle> items = annots.getArrayAsVector();
        const int n = int(items.size());
        std::vector<QPDFObjectHandle> sorted;
        sorted.reserve(items.size());
        for (const QPDFObjectHandle& annot : items) {
            if (!isWidget(annot))
                sorted.push_back(annot);
        }
        std::vector<bool> seen(items.size(), false);
        for (int index : order) {
            // Indices out of range and repeats are passed over, so an annotation is not added
            // twice.
            if (index < 0 || index >= n || seen[size_t(index)])
                continue;
            seen[size_t(index)] = true;
            if (isWidget(items[size_t(index)]))
                sorted.push_back(items[size_t(index)]);
        }
        for (int i = 0; i < n; ++i) {
            if (!seen[size_t(i)] && isWidget(items[size_t(i)]))
                sorted.push_back(items[size_t(i)]);
        }
        pageObject.replaceKey("/Annots", QPDFObjectHandle::newArray(sorted));
        // /Tabs can ask for row, column or structure order, which would take precedence over the
        // order of the array.
        pageObject.removeKey("/Tabs");
        return writeToBytes(qpdf);
    });
}

// Gives a widget a picture as its normal appearance and as its /MK icon. The result is empty for a
// null image, a page out of range, an index that is not a widget, or a /Rect that isn't four
// numbers.
QByteArray setWidgetImage(const QByteArray& bytes, const QByteArray& password, int page, int widget,
                          const QImage& image, QString* error)
{
    return guarded(reportFieldOpError, QStringLiteral("image field"), error, [&]() -> QByteArray {
        if (image.isNull())
            return QByteArray();
        QPDF qpdf;
        loadBytes(qpdf, bytes, password);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(qpdf).getAllPages();
        if (page < 0 || size_t(page) >= pages.size())
            return QByteArray();
        QPDFObjectHandle annot = widgetAt(pages[size_t(page)].getObjectHandle(), widget);
        double r[4];
        if (annot.isNull() || !rectOf(annot, r))
            return QByteArray();
        const double w = std::abs(r[2] - r[0]);
        const double h = std::abs(r[3] - r[1]);

        const QImage rgb = storedPicture(image);
        // The dictionary entries below have to match these bytes: width x height x 3, with three
        // components of 8 bits for each pixel.
        QPDFObjectHandle picture = QPDFObjectHandle::newStream(&qpdf, rgbRows(rgb));
        QPDFObjectHandle pictureDict = picture.getDict();
        pictureDict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        pictureDict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        pictureDict.replaceKey("/Width", QPDFObjectHandle::newInteger(rgb.width()));
        pictureDict.replaceKey("/Height", QPDFObjectHandle::newInteger(rgb.height()));
        pictureDict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
        pictureDict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));

        // Fits the picture into the widget without distortion and centres it. A 400 x 400 picture
        // in a 200 x 100 box has s = 0.25, is drawn 100 x 100 and starts at 50, 0. The cm operator
        // does the scaling, as PDF draws an image one unit square.
        const double s = std::min(w / rgb.width(), h / rgb.height());
        const double drawnW = s * rgb.width();
        const double drawnH = s * rgb.height();
        const QByteArray content = "q " + n2(drawnW) + " 0 0 " + n2(drawnH) + ' ' + n2((w - drawnW) / 2) + ' ' +
                                   n2((h - drawnH) / 2) + " cm /Img Do Q\n";
        QPDFObjectHandle look = QPDFObjectHandle::newStream(&qpdf, content.toStdString());
        QPDFObjectHandle lookDict = look.getDict();
        lookDict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        lookDict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        // The box starts at 0, 0 and has the widget's size, so the offsets above count from the
        // widget's corner, not the page's.
        lookDict.replaceKey("/BBox", QPDFObjectHandle::newArray({pdfReal(0), pdfReal(0), pdfReal(w), pdfReal(h)}));
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Img", picture);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        lookDict.replaceKey("/Resources", resources);

        QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
        ap.replaceKey("/N", look);
        // The whole /AP is replaced, so a rollover or down look doesn't bring back an earlier
        // picture.
        annot.replaceKey("/AP", ap);
        // An existing /MK is kept, with its colours and caption. /TP 1 shows the icon without the
        // caption, and readWidget knows an image push button by it.
        QPDFObjectHandle mk = dictionaryUnder(annot, "/MK", false, qpdf);
        mk.replaceKey("/I", look);
        mk.replaceKey("/TP", QPDFObjectHandle::newInteger(1));
        return writeToBytes(qpdf);
    });
}

} // namespace QpdfTools
