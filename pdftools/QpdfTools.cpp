#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include "Log.h"
#include "Platform.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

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

void loadBytesOrFile(QPDF& pdf, const QByteArray& bytes, const QString& path, const QByteArray& password)
{
    if (bytes.isEmpty())
        loadFile(pdf, path, password);
    else
        loadBytes(pdf, bytes, password);
}

QByteArray writeToBytes(QPDF& pdf)
{
    readyForWriting(pdf);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

namespace {

// The end of qpdf's writer that fills a file and knows whether the disk took every byte: blocks
// go out in 64 KiB pieces, each checked, and the file is synced and closed before it counts as
// written. A refusal throws, so that the operation fails instead of leaving a short file.
class CheckedFileSink : public Pipeline {
public:
    CheckedFileSink(const QString& path, int fd)
        : Pipeline("checked file", nullptr), path(path), fd(fd)
    {
        pending.reserve(kBlock);
    }
    ~CheckedFileSink() override
    {
        if (fd >= 0)
            ::close(fd);
    }
    void write(unsigned char const* data, size_t len) override
    {
        if (failed)
            refused();
        pending.append(reinterpret_cast<const char*>(data), qsizetype(len));
        if (pending.size() >= kBlock && !flushPending())
            refused();
    }
    // Also called while the writer is torn down after a failure: it never throws.
    void finish() override { flushPending(); }
    // Everything on disk and the file closed; throws when the disk refused any of it.
    void close()
    {
        flushPending();
        const int closing = std::exchange(fd, -1);
        if (closing < 0 || !Platform::syncAndClose(closing))
            failed = true;
        if (failed)
            refused();
    }

private:
    static constexpr qsizetype kBlock = 64 * 1024;

    bool flushPending()
    {
        if (!failed && !pending.isEmpty() && (fd < 0 || !Platform::writeAll(fd, pending.constData(), pending.size())))
            failed = true;
        pending.clear();
        return !failed;
    }
    [[noreturn]] void refused()
    {
        failed = true;
        throw std::runtime_error(std::string("the disk refused the data for ") + QFile::encodeName(path).toStdString());
    }

    bool failed = false;
    QString path;
    int fd = -1;
    QByteArray pending;
};

} // namespace

void writeToFile(QPDF& pdf, const QString& path)
{
    // An existing file is written over in place (it keeps its permission bits), never through a
    // link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          0666);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot open ") + QFile::encodeName(path).toStdString() + " for writing");
    CheckedFileSink sink(path, fd);
    readyForWriting(pdf);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    writer.write();
    sink.close();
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

QByteArray rebuild(const QString& path, const QByteArray& password, QString* error)
{
    return guarded(reportQpdfError, QStringLiteral("rebuilding %1").arg(path), error, [&] {
        QPDF pdf;
        loadFile(pdf, path, password);
        // Every page is looked up once, so that a tree qpdf has to mend is mended before writing.
        pdf.getAllPages();
        return writeToBytes(pdf);
    });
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
