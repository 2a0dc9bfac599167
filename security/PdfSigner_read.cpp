// Reading the signature fields of a document: widget, signature dictionary, signed byte range,
// the DER signature in the unsigned gap, and the changes made after each signature.

#include "PdfSigner.h"
#include "PdfSigner_p.h"

#include "Log.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QTimeZone>

#include <algorithm>
#include <exception>
#include <optional>

using namespace SignatureRead;
using namespace SignatureUpdate;

namespace {

// Widget flags that keep a widget from being shown.
constexpr long long kHidden = 2;
constexpr long long kNoView = 32;

bool isPdfSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal digits of s[from, from + count), or nullopt when they aren't all digits or run past s.
std::optional<int> digitsAt(const QString& s, int from, int count)
{
    if (from + count > s.size())
        return std::nullopt;
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const QChar c = s.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

QString textOf(QPDFObjectHandle object)
{
    return object.isString() ? QString::fromStdString(object.getUTF8Value()) : QString();
}

int documentLevel(QPDF& pdf)
{
    QPDFObjectHandle perms = pdf.getRoot().getKey("/Perms");
    return perms.isDictionary() ? docMdpLevel(perms.getKey("/DocMDP")) : 0;
}

void readWidget(QPDFObjectHandle widget, const std::map<QPDFObjGen, int>& pages, SignatureInfo* info)
{
    if (widget.isIndirect()) {
        const auto at = pages.find(widget.getObjGen());
        if (at != pages.end())
            info->page = at->second;
    }
    QPDFObjectHandle rect = widget.getKey("/Rect");
    if (rect.isArray() && rect.getArrayNItems() == 4) {
        double v[4];
        for (int i = 0; i < 4; ++i) {
            QPDFObjectHandle item = rect.getArrayItem(i);
            v[i] = item.isNumber() ? item.getNumericValue() : 0.0;
        }
        const double x = std::min(v[0], v[2]);
        const double y = std::min(v[1], v[3]);
        info->rect = QRectF(x, y, std::max(v[0], v[2]) - x, std::max(v[1], v[3]) - y);
    }
    QPDFObjectHandle flags = widget.getKey("/F");
    const bool shown = !flags.isInteger() || (flags.getIntValue() & (kHidden | kNoView)) == 0;
    info->visible = info->rect.width() > 1 && info->rect.height() > 1 && shown;
}

// The most bytes a signature may hold, far more than any real one: one with its whole certificate
// chain, a timestamp and the revocation data of both holds some tens of kilobytes.
constexpr qint64 kMostSignatureBytes = qint64(16) << 20;

// The byte range, the signature in its gap and the end of the signed bytes. Every item is
// compared with the file's length before any is added, so no sum can overflow.
void readByteRange(const QByteArray& bytes, QPDFObjectHandle signature, SignatureInfo* info)
{
    QPDFObjectHandle range = signature.getKey("/ByteRange");
    if (!range.isArray())
        return;
    for (QPDFObjectHandle& item : range.getArrayAsVector())
        info->byteRange << (item.isInteger() ? qint64(item.getIntValue()) : qint64(-1));
    const QList<qint64>& b = info->byteRange;
    const qint64 length = bytes.size();
    if (b.size() != 4 || b[0] != 0 || b[1] <= 0 || b[2] <= b[1] || b[3] < 0 || b[1] > length || b[2] > length
        || b[3] > length || b[2] + b[3] > length) {
        return;
    }
    // Two hex digits a byte between the brackets: a gap longer than that holds a signature past the
    // bound, which is not decoded.
    if (b[2] - b[1] > 2 * kMostSignatureBytes + 2) {
        info->changes << QStringLiteral("The signature is larger than %1 MB, far larger than any real signature, so "
                                        "it wasn't read.")
                             .arg(kMostSignatureBytes >> 20);
        info->changeState = 2;
        return;
    }
    QPDFObjectHandle contents = signature.getKey("/Contents");
    if (contents.isString()) {
        const QByteArrayView gap(bytes.constData() + b[1], b[2] - b[1]);
        info->contents = signatureFromGap(gap, QByteArray::fromStdString(contents.getStringValue()));
    }
    if (info->contents.isEmpty() && contents.isString()) {
        // Unsigned bytes besides the signature lie between the signed parts (signature wrapping:
        // the signed bytes moved away, and the byte range pointing at them). The signed parts are
        // no revision of this file, so there is none to compare with or to save.
        info->changes << QStringLiteral("The signed bytes were moved: more than the signature lies between them.");
        info->changeState = 2;
        return;
    }
    info->signedEnd = b[2] + b[3];
    info->wholeFile = std::all_of(bytes.cbegin() + info->signedEnd, bytes.cend(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
}

void readSignatureDictionary(const QByteArray& bytes, QPDFObjectHandle value, SignatureInfo* info)
{
    QPDFObjectHandle subFilter = value.getKey("/SubFilter");
    if (subFilter.isName())
        info->subFilter = QString::fromStdString(subFilter.getName()).mid(1);
    info->name = textOf(value.getKey("/Name"));
    info->reason = textOf(value.getKey("/Reason"));
    info->location = textOf(value.getKey("/Location"));
    info->contactInfo = textOf(value.getKey("/ContactInfo"));
    info->time = pdfDate(textOf(value.getKey("/M")));
    info->certifyLevel = docMdpLevel(value);
    readByteRange(bytes, value, info);
}

} // namespace

namespace SignatureRead {

bool holdsSignature(QPDF& pdf, QPDFFormFieldObjectHelper& field)
{
    if (field.getValue().isDictionary())
        return true;
    // The /V written nearest the field: an indirect one is kept as written, readable or not.
    QPDFObjectHandle node = field.getObjectHandle();
    QPDFObjectHandle written;
    for (int depth = 0; depth < 32 && node.isDictionary(); ++depth) {
        written = node.getKey("/V");
        if (written.isIndirect() || !written.isNull())
            break;
        node = node.getKey("/Parent");
    }
    if (written.isIndirect())
        return pdf.getXRefTable().count(written.getObjGen()) > 0;
    return !written.isNull();
}

QDateTime pdfDate(const QString& text)
{
    const QString s = text.startsWith(QLatin1String("D:")) ? text.mid(2) : text;
    const int n = int(s.size());
    if (n < 8)
        return {};
    const int year = digitsAt(s, 0, 4).value_or(0);
    const int month = digitsAt(s, 4, 2).value_or(1);
    const int day = digitsAt(s, 6, 2).value_or(1);
    const int hour = n >= 10 ? digitsAt(s, 8, 2).value_or(0) : 0;
    const int minute = n >= 12 ? digitsAt(s, 10, 2).value_or(0) : 0;
    const int second = n >= 14 ? digitsAt(s, 12, 2).value_or(0) : 0;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (year == 0 || !date.isValid() || !time.isValid())
        return {};
    int offset = 0;
    if (n >= 15 && (s.at(14) == QLatin1Char('+') || s.at(14) == QLatin1Char('-'))) {
        const int hours = n >= 17 ? digitsAt(s, 15, 2).value_or(0) : 0;
        const int minutes = n >= 20 ? digitsAt(s, 18, 2).value_or(0) : 0;
        offset = (hours * 60 + minutes) * 60 * (s.at(14) == QLatin1Char('-') ? -1 : 1);
        if (offset > 16 * 3600 || offset < -16 * 3600)
            return {};
    }
    const QDateTime result = offset == 0 ? QDateTime(date, time, QTimeZone::utc())
                                         : QDateTime(date, time, QTimeZone(offset));
    return result.toLocalTime();
}

QByteArray cutToDerLength(const QByteArray& decoded)
{
    if (decoded.size() < 2 || quint8(decoded[0]) != 0x30)
        return decoded;
    const quint8 first = quint8(decoded[1]);
    qint64 total = 0;
    if (first < 0x80) {
        total = qint64(first) + 2;
    } else {
        const int n = first - 0x80;
        if (n < 1 || n > 4 || decoded.size() < n + 2)
            return decoded;
        qint64 length = 0;
        for (int i = 0; i < n; ++i)
            length = (length << 8) | quint8(decoded[2 + i]);
        total = length + n + 2;
    }
    return total < decoded.size() ? decoded.left(qsizetype(total)) : decoded;
}

QByteArray signatureFromGap(QByteArrayView gap, const QByteArray& contentsString)
{
    if (gap.size() < 2 || gap.front() != '<' || gap.back() != '>')
        return {};
    // Two hex digits per byte: a gap holding more than that could never equal the string.
    QByteArray decoded;
    decoded.reserve(std::min(gap.size() / 2, contentsString.size() + 1));
    int high = -1;
    for (qsizetype i = 1; i + 1 < gap.size(); ++i) {
        const char c = gap[i];
        if (isPdfSpace(c))
            continue;
        const int v = hexValue(c);
        if (v < 0)
            return {};
        if (high < 0) {
            high = v;
        } else {
            decoded += char(high * 16 + v);
            high = -1;
            if (decoded.size() > contentsString.size())
                return {};
        }
    }
    if (high >= 0)
        decoded += char(high * 16);   // an odd last digit reads as followed by 0
    if (decoded != contentsString)
        return {};
    return cutToDerLength(decoded);
}

} // namespace SignatureRead

namespace {

// Every signature field of the document `pdf` holds, in field order; byte ranges are read
// against `bytes`, the whole file. qpdf's exceptions pass to the caller.
QList<SignatureInfo> signatureFields(QPDF& pdf, const QByteArray& bytes)
{
    QList<SignatureInfo> list;
    const std::map<QPDFObjGen, int> pages = annotationPages(pdf);
    QPDFAcroFormDocumentHelper form(pdf);
    for (QPDFFormFieldObjectHelper& field : form.getFormFields()) {
        if (field.getFieldType() != "/Sig")
            continue;
        SignatureInfo info;
        info.field = QString::fromStdString(field.getFullyQualifiedName());
        std::vector<QPDFAnnotationObjectHelper> widgets = form.getAnnotationsForField(field);
        if (!widgets.empty())
            readWidget(widgets.front().getObjectHandle(), pages, &info);
        QPDFObjectHandle value = field.getValue();
        if (value.isDictionary())
            readSignatureDictionary(bytes, value, &info);
        else
            info.empty = !SignatureRead::holdsSignature(pdf, field);
        list << info;
    }
    return list;
}

// How many earlier revisions are tried when the file as a whole can't be read.
constexpr int kEarlierRevisionTries = 32;

// When the file as a whole can't be read: the signature fields of its newest earlier revision
// (the bytes through one of its "%%EOF" markers) that can be, with its certification level;
// nothing when none can.
QList<SignatureInfo> earlierSignatureFields(const QByteArray& bytes, const QByteArray& password, int* certification)
{
    qsizetype end = bytes.size();
    for (int tries = 0; tries < kEarlierRevisionTries; ++tries) {
        const qsizetype marker = end <= 0 ? -1 : bytes.lastIndexOf("%%EOF", end - 1);
        if (marker < 0)
            break;
        end = marker;
        qsizetype cut = marker + 5;
        while (cut < bytes.size() && (bytes[cut] == '\r' || bytes[cut] == '\n'))
            ++cut;
        if (cut >= bytes.size())
            continue;   // the file itself
        try {
            QPDF pdf;
            openDocument(pdf, QByteArray::fromRawData(bytes.constData(), cut), password);
            QList<SignatureInfo> list = signatureFields(pdf, bytes);
            *certification = documentLevel(pdf);
            return list;
        } catch (const std::exception&) {
        }
    }
    return {};
}

} // namespace

QList<SignatureInfo> PdfSigner::readSignatures(const QByteArray& bytes, const QByteArray& password, QString* error)
{
    QList<SignatureInfo> list;
    int certification = 0;
    QString unreadable;
    try {
        QPDF pdf;
        openDocument(pdf, bytes, password);
        certification = documentLevel(pdf);
        list = signatureFields(pdf, bytes);
    } catch (const std::exception& e) {
        unreadable = QString::fromUtf8(e.what());
        Log::write(QStringLiteral("signing.log"), QStringLiteral("reading signatures failed: %1").arg(unreadable));
        // What a reader shows of a file qpdf can't read is some repair of it: the signatures an
        // earlier revision holds are reported, each with the changes that can't be read.
        list = earlierSignatureFields(bytes, password, &certification);
        if (list.isEmpty()) {
            if (error)
                *error = unreadable;
            return list;
        }
    }

    std::stable_sort(list.begin(), list.end(), [](const SignatureInfo& a, const SignatureInfo& b) {
        if (a.empty != b.empty)
            return !a.empty;
        return a.signedEnd < b.signedEnd;
    });

    std::optional<RevisionSummary> current;
    for (SignatureInfo& info : list) {
        if (info.empty || info.signedEnd <= 0)
            continue;
        if (!unreadable.isEmpty()) {
            info.wholeFile = false;
            info.changes << QStringLiteral("The changes couldn't be read (%1).").arg(unreadable);
            info.changeState = 2;
            continue;
        }
        if (info.wholeFile)
            continue;
        try {
            if (!current)
                current = revisionSummary(bytes, password);
            const QByteArray signedPart = info.signedEnd >= bytes.size()
                                              ? bytes
                                              : QByteArray::fromRawData(bytes.constData(), qsizetype(info.signedEnd));
            const RevisionSummary signedRevision = revisionSummary(signedPart, password);
            // A signature signs the revision that adds its field: one copied into a later field
            // signs a version without that field.
            if (!signedRevision.signedFields.contains(info.field)
                || signedRevision.signatureValues.value(info.field) != current->signatureValues.value(info.field)) {
                info.changes << QStringLiteral("This signature wasn't made in this field: the version it signs "
                                               "doesn't hold the field with this signature.");
                info.changeState = 2;
                continue;
            }
            // The fields it locks as it signed them: a later update may write its dictionary again.
            const ChangeReport report = compareRevisions(*current, signedRevision, certification,
                                                         signedRevision.locks.value(info.field));
            info.changes << report.changes;
            info.changeState = report.state;
        } catch (const std::exception& e) {
            info.changes << QStringLiteral("The changes couldn't be read (%1).").arg(QString::fromUtf8(e.what()));
            info.changeState = 2;
        }
    }
    return list;
}

int PdfSigner::certificationLevel(const QByteArray& bytes, const QByteArray& password)
{
    try {
        QPDF pdf;
        openDocument(pdf, bytes, password);
        return documentLevel(pdf);
    } catch (const std::exception&) {
        return 0;
    }
}
