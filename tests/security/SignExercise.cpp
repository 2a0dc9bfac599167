#include "SignExercise.h"

#include "PdfSigner.h"
#include "Platform.h"

#include <QByteArray>
#include <QImage>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

namespace {

// Traps with the line of the broken rule, so that a found input says which one it broke.
void check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "SignExercise.cpp:%d: check failed\n", line);
        std::abort();
    }
}

// What reading may never give, whatever the bytes: a signed end or a signature beyond the file.
void checkRead(const QByteArray& bytes, const QList<SignatureInfo>& list)
{
    for (const SignatureInfo& info : list) {
        check(info.signedEnd >= 0 && info.signedEnd <= bytes.size());
        check(info.contents.isEmpty() || info.signedEnd > 0);
        check(info.contents.size() <= bytes.size() / 2);
        check(info.changeState == 0 || !info.changes.isEmpty());
        check(!info.empty || (info.changes.isEmpty() && info.byteRange.isEmpty()));
    }
}

} // namespace

void exerciseSigning(const uint8_t* data, size_t size)
{
    // Failures are logged: keep the log in the run's private folder.
    static const bool testMode = [] {
        QStandardPaths::setTestModeEnabled(true);
        Platform::setTestMode(true);
        return true;
    }();
    (void)testMode;
    static const QImage picture = [] {
        QImage image(6, 3, QImage::Format_ARGB32);
        image.fill(qRgba(200, 0, 0, 128));
        return image;
    }();

    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString readError;
    checkRead(bytes, PdfSigner::readSignatures(bytes, QByteArray(), &readError));
    const int level = PdfSigner::certificationLevel(bytes, QByteArray());
    check(level >= 0 && level <= 3);
    PdfSigner::Request requests[3];
    requests[0].rect = QRectF(10, 10, 60, 20);
    requests[0].appearance = picture;
    requests[0].name = QStringLiteral("Fuzz");
    requests[1].fieldName = QStringLiteral("Signature1");
    requests[1].appearance = picture;
    requests[2].certifyLevel = 2;
    for (const PdfSigner::Request& request : requests) {
        PdfSigner::Prepared prepared;
        QString error;
        if (!PdfSigner::prepare(bytes, request, &prepared, &error)) {
            check(!error.isEmpty());
            continue;
        }
        check(prepared.bytes.startsWith(bytes));
        check(prepared.contentsEnd - prepared.contentsStart == PdfSigner::kPlaceholderDigits + 2);
        check(prepared.bytes.at(prepared.contentsStart) == '<' && prepared.bytes.at(prepared.contentsEnd - 1) == '>');
        const qint64 size = prepared.bytes.size();
        const QByteArray cms("\x30\x03\x02\x01\x01", 5);
        check(PdfSigner::finish(prepared, cms, &error));
        check(prepared.bytes.size() == size);

        // The new signature reads back whole, and every earlier one is examined against it.
        error.clear();
        const QList<SignatureInfo> list = PdfSigner::readSignatures(prepared.bytes, QByteArray(), &error);
        checkRead(prepared.bytes, list);
        bool found = false;
        for (const SignatureInfo& info : list) {
            // Field names may repeat in a damaged form: one of the records is the new signature.
            found = found
                    || (info.field == prepared.fieldName && info.wholeFile && info.contents == cms
                        && info.certifyLevel == request.certifyLevel && info.changeState == 0);
        }
        // A damaged file that qpdf repairs as it goes may be prepared and then not be readable as
        // a whole (a loop in its page tree that shows once other objects were read first).
        check(found || !error.isEmpty());
        if (request.certifyLevel != 0)
            check(PdfSigner::certificationLevel(prepared.bytes, QByteArray()) == request.certifyLevel);
    }
}
