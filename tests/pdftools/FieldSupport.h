#pragma once

// Reading what the field operations wrote: through qpdf in the test, and as `qpdf --json` shows a
// written file.

#include "FieldDef.h"
#include "QpdfTools_p.h"
#include "TestSupport.h"

#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace FieldSupport {

// A record of `type` named `name` on page 0 at `rect` (PDF user space).
inline FieldDef def(int type, const QString& name, QRectF rect = QRectF(72, 600, 120, 20))
{
    FieldDef d;
    d.type = type;
    d.name = name;
    d.rect = rect;
    return d;
}

// Written bytes loaded with qpdf.
class Loaded {
public:
    explicit Loaded(const QByteArray& bytes) : m_bytes(bytes) { QpdfTools::loadBytes(pdf, m_bytes, QByteArray()); }

    QPDFObjectHandle acroForm() { return pdf.getRoot().getKey("/AcroForm"); }
    QPDFObjectHandle page(int index)
    {
        return QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(index)).getObjectHandle();
    }
    QPDFObjectHandle annot(int pageIndex, int index) { return page(pageIndex).getKey("/Annots").getArrayItem(index); }
    int annotCount(int pageIndex)
    {
        QPDFObjectHandle annots = page(pageIndex).getKey("/Annots");
        return annots.isArray() ? annots.getArrayNItems() : -1;
    }
    // The full names of the entries of an /AcroForm array (/Fields, /CO), joined by blanks.
    QString namesIn(const char* key)
    {
        QStringList out;
        QPDFObjectHandle list = acroForm().getKey(key);
        if (!list.isArray())
            return QStringLiteral("none");
        for (QPDFObjectHandle entry : list.aitems())
            out << QString::fromStdString(QPDFFormFieldObjectHelper(entry).getFullyQualifiedName());
        return out.join(QLatin1Char(' '));
    }
    // The first node of /Fields (searched through /Kids) with this full name; null when none.
    QPDFObjectHandle field(const QString& name)
    {
        std::function<QPDFObjectHandle(QPDFObjectHandle, int)> find = [&](QPDFObjectHandle node, int depth) {
            if (depth > 32 || !node.isDictionary())
                return QPDFObjectHandle::newNull();
            if (node.hasKey("/T") &&
                QString::fromStdString(QPDFFormFieldObjectHelper(node).getFullyQualifiedName()) == name)
                return node;
            QPDFObjectHandle kids = node.getKey("/Kids");
            if (kids.isArray()) {
                for (QPDFObjectHandle kid : kids.aitems()) {
                    QPDFObjectHandle found = find(kid, depth + 1);
                    if (!found.isNull())
                        return found;
                }
            }
            return QPDFObjectHandle::newNull();
        };
        QPDFObjectHandle fields = acroForm().getKey("/Fields");
        if (fields.isArray()) {
            for (QPDFObjectHandle top : fields.aitems()) {
                QPDFObjectHandle found = find(top, 0);
                if (!found.isNull())
                    return found;
            }
        }
        return QPDFObjectHandle::newNull();
    }

    QPDF pdf;

private:
    QByteArray m_bytes;
};

// An object as text: strings as (text), everything else as qpdf writes it.
inline QString shown(QPDFObjectHandle object)
{
    if (object.isString())
        return QStringLiteral("(%1)").arg(QString::fromStdString(object.getUTF8Value()));
    return QString::fromStdString(object.unparse());
}

// `bytes` changed by `edit` through qpdf, written again.
inline QByteArray edited(const QByteArray& bytes, const std::function<void(QPDF&)>& edit)
{
    QPDF pdf;
    QpdfTools::loadBytes(pdf, bytes, QByteArray());
    edit(pdf);
    return QpdfTools::writeToBytes(pdf);
}

// A written file as `qpdf --json` shows it, walked from the trailer by keys ("/Root") and array
// positions ("#2"), following references.
class JsonPdf {
public:
    explicit JsonPdf(const QString& path) : objects(Witness::qpdfObjectValues(path)) {}

    QJsonValue resolve(QJsonValue v) const
    {
        for (int i = 0; i < 32 && v.isString() && v.toString().endsWith(QLatin1String(" R")); ++i)
            v = objects.value(QStringLiteral("obj:") + v.toString());
        return v;
    }
    QJsonValue at(const QStringList& path) const
    {
        QJsonValue v = objects.value(QStringLiteral("trailer"));
        for (const QString& step : path) {
            v = resolve(v);
            v = step.startsWith(QLatin1Char('#')) ? v.toArray().at(step.mid(1).toInt()) : v.toObject().value(step);
        }
        return resolve(v);
    }
    // The reference text of an entry as it stands (not followed).
    QString reference(const QStringList& path, const QString& last) const
    {
        QJsonValue v = at(path);
        return (last.startsWith(QLatin1Char('#')) ? v.toArray().at(last.mid(1).toInt()) : v.toObject().value(last)).toString();
    }

    QJsonObject objects;
};

// Writes `bytes` to a file in `dir` and checks it with `qpdf --check`; the path.
inline QString checkedFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    if (!TestSupport::writeFile(path, bytes))
        return QString();
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << name.toStdString() << ": " << report.toStdString();
    return path;
}

} // namespace FieldSupport
