#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include "PdfValue.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QRegularExpression>

#include <set>
#include <utility>

// Whole-form edits: clearing, setting by name and flattening. Clearing and setting leave the
// appearances of text and choice fields to qpdf's own generator; buttons keep theirs and only
// change state.

namespace QpdfTools {
namespace {

// The fields clearing and setting visit: qpdf's terminal fields, each climbed to the nearest
// node that has a name (a widget without /T is part of its parent's field), once per object.
std::vector<QPDFFormFieldObjectHelper> collectFields(QPDFAcroFormDocumentHelper& form)
{
    std::vector<QPDFFormFieldObjectHelper> fields;
    std::set<QPDFObjGen> seen;
    for (QPDFFormFieldObjectHelper field : form.getFormFields()) {
        QPDFObjectHandle node = field.getObjectHandle();
        for (int step = 0; step < 32 && !node.hasKey("/T") && node.getKey("/Parent").isDictionary(); ++step)
            node = node.getKey("/Parent");
        if (seen.insert(node.getObjGen()).second)
            fields.emplace_back(node);
    }
    return fields;
}

// Widgets without a name carry no value of their own: a stray /V there would shadow the field's.
void clearKidValues(QPDFFormFieldObjectHelper& field)
{
    QPDFObjectHandle kids = field.getObjectHandle().getKey("/Kids");
    if (!kids.isArray())
        return;
    for (QPDFObjectHandle kid : kids.aitems()) {
        if (kid.isDictionary() && !kid.hasKey("/T"))
            kid.removeKey("/V");
    }
}

// Fields whose value is not the form's to set: a signature field's /V is the signature itself.
bool holdsNoValue(QPDFFormFieldObjectHelper& field)
{
    return field.isPushbutton() || field.getFieldType() == "/Sig";
}

bool isButtonWithState(QPDFFormFieldObjectHelper& field)
{
    return field.isCheckbox() || field.isRadioButton();
}

int pageRotation(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (!rotate.isInteger())
        return 0;
    return int(((rotate.getIntValue() % 360) + 360) % 360);
}

// A dictionary entry that the caller may change in place: made a new dictionary when it is
// missing or of another type, and copied when it is shared.
QPDFObjectHandle ownDictionary(QPDFObjectHandle parent, const std::string& key)
{
    QPDFObjectHandle value = parent.getKey(key);
    if (!value.isDictionary())
        value = QPDFObjectHandle::newDictionary();
    else if (value.isIndirect())
        value = value.shallowCopy();
    parent.replaceKey(key, value);
    return value;
}

// Shared by the two resource prefixes of one page.
struct PageNames {
    QPDFObjectHandle resources;
    int suffix = 0;

    std::string next(const std::string& prefix) { return resources.getUniqueResourceName(prefix, suffix); }
};

// The content that draws a Fill & Sign text mark as plain Helvetica text, or empty when the mark
// is anything but one short line of WinAnsi text in a sensible size (then its appearance is used).
QByteArray directText(QPDFObjectHandle annot, PageNames& names)
{
    QPDFObjectHandle contents = annot.getKey("/Contents");
    if (!contents.isString())
        return {};
    const QString text = QString::fromStdString(contents.getUTF8Value());
    if (text.isEmpty())
        return {};
    QByteArray escaped;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= 32 && u <= 126) || (u >= 160 && u <= 255)))
            return {};
        if (u == '(' || u == ')' || u == '\\')
            escaped += '\\';
        escaped += char(u);
    }

    double size = 11;
    QPDFObjectHandle da = annot.getKey("/DA");
    if (da.isString()) {
        static const QRegularExpression sizeRe(QStringLiteral("([\\d.]+)\\s+Tf"));
        const QRegularExpressionMatch m = sizeRe.match(QString::fromStdString(da.getUTF8Value()));
        if (m.hasMatch())
            size = m.captured(1).toDouble();
    }
    if (!(size > 0 && size <= 500))
        return {};

    QPDFObjectHandle rect = annot.getKey("/Rect");
    if (!rect.isArray() || rect.getArrayNItems() != 4)
        return {};
    double r[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = rect.getArrayItem(i);
        if (!item.isNumber())
            return {};
        r[i] = item.getNumericValue();
    }

    QPDFObjectHandle fonts = ownDictionary(names.resources, "/Font");
    std::string fontName;
    for (const std::string& key : fonts.getKeys()) {
        QPDFObjectHandle font = fonts.getKey(key);
        if (font.isDictionary() && font.getKey("/BaseFont").isNameAndEquals("/Helvetica") &&
            font.getKey("/Encoding").isNameAndEquals("/WinAnsiEncoding"))
            fontName = key;
    }
    if (fontName.empty()) {
        fontName = names.next("/XqHelv");
        fonts.replaceKey(fontName, QPDFObjectHandle::parse(
                                       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    }
    const double left = std::min(r[0], r[2]) + 1;
    const double baseline = std::max(r[1], r[3]) - 1 - 1.06 * size;
    return "BT " + QByteArray::fromStdString(fontName) + ' ' + QByteArray::number(size, 'f', 2) + " Tf 0 g 1 0 0 1 " +
           QByteArray::number(left, 'f', 2) + ' ' + QByteArray::number(baseline, 'f', 2) + " Tm (" + escaped +
           ") Tj ET\n";
}

QPDFObjectHandle contentStream(QPDF& pdf, const QByteArray& data)
{
    return QPDFObjectHandle::newStream(&pdf, data.toStdString());
}

// Flattens the annotations of one page that are widgets or carry `subject`; true when any was.
bool flattenPage(QPDF& pdf, QPDFPageObjectHelper& page, const std::string& subject)
{
    QPDFObjectHandle pageObject = page.getObjectHandle();
    QPDFObjectHandle annots = pageObject.getKey("/Annots");
    if (!annots.isArray())
        return false;
    const int rotation = pageRotation(page);
    QPDFObjectHandle resources = page.getAttribute("/Resources", true);
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        pageObject.replaceKey("/Resources", resources);
    }
    QPDFObjectHandle xobjects = ownDictionary(resources, "/XObject");
    PageNames names{resources};

    bool flattened = false;
    QByteArray content;
    QPDFObjectHandle keep = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle annot : annots.aitems()) {
        if (!annot.isDictionary())
            continue;
        QPDFObjectHandle subj = annot.getKey("/Subj");
        const bool matched = !subject.empty() && subj.isString() && subj.getUTF8Value() == subject;
        if (!annot.getKey("/Subtype").isNameAndEquals("/Widget") && !matched) {
            keep.appendItem(annot);
            continue;
        }
        flattened = true;
        if (matched && rotation == 0 && annot.getKey("/Subtype").isNameAndEquals("/FreeText")) {
            const QByteArray text = directText(annot, names);
            if (!text.isEmpty()) {
                content += text;
                continue;
            }
        }
        QPDFAnnotationObjectHelper helper(annot);
        QPDFObjectHandle appearance = helper.getAppearanceStream("/N");
        if (!appearance.isStream())
            continue;
        const std::string name = names.next("/XqFx");
        const std::string placing = helper.getPageContentForAppearance(name, rotation, 0, an_invisible | an_hidden);
        if (placing.empty())
            continue;
        xobjects.replaceKey(name, appearance);
        content += QByteArray::fromStdString(placing);
    }
    if (!content.isEmpty()) {
        page.addPageContents(contentStream(pdf, "q\n"), true);
        page.addPageContents(contentStream(pdf, "\nQ\n" + content), false);
    }
    pageObject.replaceKey("/Annots", keep);
    return flattened;
}

// The frame of clearing and setting: `change` visits every field that holds a value (a pair
// naming a push button or a signature field is ignored like an unknown name), after stray values
// of its unnamed widgets went; then qpdf draws the text and choice fields that changed.
//
// A form that asks viewers to draw its fields (/NeedAppearances true) keeps asking: qpdf would
// draw every field anew, plainly (a list box as its export value, no borders), also those whose
// values stay. There only the text and choice fields whose values changed lose the pictures of
// their old values, and every viewer draws them from their values.
template <typename Change>
QByteArray editValues(const QByteArray& bytes, const QByteArray& password, const QString& operation, QString* error,
                      Change change)
{
    return guarded(reportQpdfError, operation, error, [&] {
        QPDF pdf;
        loadBytes(pdf, bytes, password);
        if (!pdf.getRoot().hasKey("/AcroForm"))
            return QByteArray();
        QPDFAcroFormDocumentHelper form(pdf);
        const bool viewersDraw = form.getNeedAppearances();
        for (QPDFFormFieldObjectHelper& field : collectFields(form)) {
            if (holdsNoValue(field))
                continue;
            clearKidValues(field);
            const QByteArray before = PdfValue::text(field.getValue());
            change(form, field);
            const bool changed = PdfValue::text(field.getValue()) != before;
            // A choice field's /I marks the items of its old value: left beside a new value, it
            // would have readers show those items chosen instead of what /V holds now.
            if (changed && field.isChoice())
                field.getObjectHandle().removeKey("/I");
            if (viewersDraw && !isButtonWithState(field) && changed) {
                for (QPDFAnnotationObjectHelper& widget : form.getAnnotationsForField(field))
                    widget.getObjectHandle().removeKey("/AP");
            }
        }
        if (viewersDraw)
            form.setNeedAppearances(true);
        else
            form.generateAppearancesIfNeeded();
        return writeToBytes(pdf);
    });
}

} // namespace

QByteArray clearForm(const QByteArray& bytes, const QByteArray& password, QString* error)
{
    return editValues(bytes, password, QStringLiteral("clear form"), error,
                      [](QPDFAcroFormDocumentHelper& form, QPDFFormFieldObjectHelper& field) {
                          QPDFObjectHandle dv = field.getDefaultValue();
                          if (isButtonWithState(field)) {
                              field.setV(dv.isName() ? dv : QPDFObjectHandle::newName("/Off"), false);
                          } else if (!dv.isNull()) {
                              field.setV(dv, true);
                          } else if (field.isText()) {
                              field.setV(QPDFObjectHandle::newUnicodeString(""), true);
                          } else {
                              QPDFObjectHandle dict = field.getObjectHandle();
                              dict.removeKey("/V");
                              dict.removeKey("/I");
                              form.setNeedAppearances(true);
                          }
                      });
}

QByteArray setFieldValues(const QByteArray& bytes, const QByteArray& password,
                          const QList<std::pair<QString, QString>>& values, QString* error)
{
    return editValues(bytes, password, QStringLiteral("set field values"), error,
                      [&values](QPDFAcroFormDocumentHelper&, QPDFFormFieldObjectHelper& field) {
                          const QString name = QString::fromStdString(field.getFullyQualifiedName());
                          for (const auto& [target, value] : values) {
                              if (target != name)
                                  continue;
                              if (isButtonWithState(field))
                                  field.setV(QPDFObjectHandle::newName("/" + value.toStdString()), false);
                              else
                                  field.setV(QPDFObjectHandle::newUnicodeString(value.toStdString()), true);
                          }
                      });
}

QByteArray flattenForm(const QByteArray& bytes, const QByteArray& password, const QString& subject, QString* error)
{
    return guarded(reportQpdfError, QStringLiteral("flatten form"), error, [&] {
        QPDF pdf;
        loadBytes(pdf, bytes, password);
        QPDFAcroFormDocumentHelper form(pdf);
        if (form.getNeedAppearances()) {
            // Only a widget without a look of its own is drawn anew: a look it has stays as drawn.
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
                for (QPDFAnnotationObjectHelper& widget : form.getWidgetAnnotationsForPage(page)) {
                    if (widget.getAppearanceStream("/N").isStream())
                        continue;
                    QPDFFormFieldObjectHelper field = form.getFieldForAnnotation(widget);
                    if (field.getObjectHandle().isDictionary())
                        field.generateAppearance(widget);
                }
            }
            form.setNeedAppearances(false);
        }
        bool flattened = false;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
            flattened = flattenPage(pdf, page, subject.toStdString()) || flattened;
        if (!flattened)
            return QByteArray();
        pdf.getRoot().removeKey("/AcroForm");
        return writeToBytes(pdf);
    });
}

} // namespace QpdfTools
