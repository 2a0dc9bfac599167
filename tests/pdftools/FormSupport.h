#pragma once

// Writing widgets straight into a qpdf document, and reading what was drawn back by independent
// means (pdftoppm pictures, zxing's reader).

#include "FieldDef.h"
#include "QpdfTools_p.h"
#include "TestSupport.h"

#include <QDir>
#include <QImage>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "BarcodeReader.h"

#include <memory>
#include <string>

namespace FormSupport {

// A document loaded with qpdf, with the form's two fonts in its default resources. `add` stands
// in for the field writer: it makes a merged field and widget for a definition and lets the
// widget writer draw it.
class FormDoc {
public:
    explicit FormDoc(const Fixture::Doc& doc) : m_bytes(Fixture::build(doc))
    {
        QpdfTools::loadBytes(pdf, m_bytes, QByteArray());
        fonts.helv = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
        fonts.zadb = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"));
        QPDFObjectHandle fontDict = QPDFObjectHandle::newDictionary();
        fontDict.replaceKey("/Helv", fonts.helv);
        fontDict.replaceKey("/ZaDb", fonts.zadb);
        QPDFObjectHandle dr = QPDFObjectHandle::newDictionary();
        dr.replaceKey("/Font", fontDict);
        QPDFObjectHandle acroForm = QPDFObjectHandle::newDictionary();
        acroForm.replaceKey("/Fields", QPDFObjectHandle::newArray());
        acroForm.replaceKey("/DR", dr);
        acroForm.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 0 Tf 0 g"));
        pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(acroForm));
    }

    QPDFObjectHandle page(int index) { return QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(index)).getObjectHandle(); }

    // The widget of a new one-widget field for `def` on page def.page.
    QPDFObjectHandle add(const FieldDef& def, const QString& onName = QStringLiteral("Yes"))
    {
        static const char* const kFieldTypes[] = {"/Tx", "/Btn", "/Btn", "/Btn", "/Ch", "/Ch", "/Tx", "/Sig"};
        QPDFObjectHandle widget = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        widget.replaceKey("/FT", QPDFObjectHandle::newName(kFieldTypes[def.type >= 1 && def.type <= 7 ? def.type : 0]));
        widget.replaceKey("/T", QPDFObjectHandle::newUnicodeString(def.name.toStdString()));
        long long flags = 0;
        if (def.type == FieldDef::PushButton)
            flags |= 1 << 16;
        if (def.type == FieldDef::RadioButton)
            flags |= (1 << 15) | (1 << 14);
        if (def.type == FieldDef::ComboBox)
            flags |= 1 << 17;
        if (def.multiline)
            flags |= 1 << 12;
        if (def.password)
            flags |= 1 << 13;
        if (def.comb)
            flags |= 1 << 24;
        widget.replaceKey("/Ff", QPDFObjectHandle::newInteger(flags));
        widget.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 0 Tf 0 g"));
        if (def.maxLen > 0)
            widget.replaceKey("/MaxLen", QPDFObjectHandle::newInteger(def.maxLen));
        if (!def.options.isEmpty()) {
            QPDFObjectHandle opt = QPDFObjectHandle::newArray();
            for (const QString& option : def.options)
                opt.appendItem(QPDFObjectHandle::newUnicodeString(option.toStdString()));
            widget.replaceKey("/Opt", opt);
        }
        const bool button = def.type == FieldDef::CheckBox || def.type == FieldDef::RadioButton;
        if (button)
            widget.replaceKey("/V", QPDFObjectHandle::newName("/" + (def.value == onName || def.checked ? onName : QStringLiteral("Off")).toStdString()));
        else if (!def.value.isEmpty() && def.type != FieldDef::PushButton && def.type != FieldDef::Signature)
            widget.replaceKey("/V", QPDFObjectHandle::newUnicodeString(def.value.toStdString()));

        QPDFObjectHandle p = page(def.page);
        QpdfTools::writeWidget(pdf, fonts, widget, p, def, onName);
        if (!p.getKey("/Annots").isArray())
            p.replaceKey("/Annots", QPDFObjectHandle::newArray());
        p.getKey("/Annots").appendItem(widget);
        pdf.getRoot().getKey("/AcroForm").getKey("/Fields").appendItem(widget);
        return widget;
    }

    QByteArray save() { return QpdfTools::writeToBytes(pdf); }

    QPDF pdf;
    QpdfTools::WidgetFonts fonts;

private:
    QByteArray m_bytes;   // qpdf reads it in place
};

// The content of a widget's normal appearance (of one state for buttons); empty when none.
inline QByteArray appearance(QPDFObjectHandle widget, const std::string& state = std::string())
{
    QPDFObjectHandle normal = widget.getKey("/AP").getKey("/N");
    if (!state.empty())
        normal = normal.getKey(state);
    if (!normal.isStream())
        return QByteArray();
    const std::shared_ptr<Buffer> data = normal.getStreamData();
    return QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
}

// The text of the barcode zxing finds in a picture; empty when it finds none.
inline QString readBarcode(const QImage& image)
{
    return BarcodeReader::read(image);
}

// Where tests leave pictures for a person to look at.
inline QString outputFolder()
{
    const QString folder = QStringLiteral(QM_TEST_OUTPUT);
    QDir().mkpath(folder);
    return folder;
}

} // namespace FormSupport
