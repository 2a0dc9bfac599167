#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include "Log.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <limits>

namespace QpdfTools {
namespace {

const char* passwordOrNull(const QByteArray& password)
{
    return password.isEmpty() ? nullptr : password.constData();
}

int clampToInt(long long v)
{
    return int(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A /PageLabels entry's /S: a one-letter name gives its style (an unknown letter counts as
// decimal); no /S, another type or a longer name means labels without a number.
char labelStyle(QPDFObjectHandle dict)
{
    QPDFObjectHandle s = dict.getKey("/S");
    if (!s.isName())
        return 0;
    const std::string name = s.getName();
    if (name.size() != 2)
        return 0;
    const char letter = name[1];
    return std::string_view("DRrAa").find(letter) != std::string_view::npos ? letter : 'D';
}

} // namespace

void loadBytes(QPDF& pdf, const QByteArray& bytes, const QByteArray& password)
{
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document", bytes.constData(), size_t(bytes.size()), passwordOrNull(password));
}

void loadFile(QPDF& pdf, const QString& path, const QByteArray& password)
{
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.toUtf8().constData(), passwordOrNull(password));
}

QByteArray writeToBytes(QPDF& pdf)
{
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

void reportFieldOpError(QString* error, const QString& operation, const std::exception& e)
{
    const QString message = QString::fromUtf8(e.what());
    if (error)
        *error = message;
    Log::write(QStringLiteral("qpdf.log"), QStringLiteral("%1 failed: %2").arg(operation, message));
}

void reportQpdfError(QString* error, const QString& operation, const std::exception& e)
{
    const QString text = QStringLiteral("%1: %2").arg(operation, QString::fromLocal8Bit(e.what()));
    if (error)
        *error = text;
    Log::write(QStringLiteral("qpdf.log"), text);
}

bool readLabels(const QString& path, const QByteArray& password, QList<LabelRange>* ranges, QString* error)
{
    constexpr qsizetype kMostRanges = 100000;
    ranges->clear();
    return guarded(reportQpdfError, QStringLiteral("page labels of %1").arg(path), error, [&] {
        QPDF pdf;
        loadFile(pdf, path, password);
        QPDFObjectHandle labels = pdf.getRoot().getKey("/PageLabels");
        if (!labels.isDictionary())
            return true;
        QPDFNumberTreeObjectHelper tree(labels, pdf, true);
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            if (ranges->size() >= kMostRanges)
                break;
            QPDFObjectHandle value = it->second;
            if (!value.isDictionary())
                continue;
            LabelRange range;
            range.firstPage = clampToInt(it->first);
            range.style = labelStyle(value);
            QPDFObjectHandle prefix = value.getKey("/P");
            if (prefix.isString())
                range.prefix = QString::fromStdString(prefix.getUTF8Value());
            QPDFObjectHandle start = value.getKey("/St");
            range.start = start.isInteger() ? std::max(1, clampToInt(start.getIntValue())) : 1;
            ranges->append(range);
        }
        return true;
    });
}

} // namespace QpdfTools
