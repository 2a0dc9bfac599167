// Validating the signatures of a 100 MB document as the window does it (SignUi::validate: the
// file read, every signature field read with the changes after it, every CMS checked against its
// signed bytes), beside `pdfsig` of the same file, in the same run. The document carries three
// signatures with an incremental update between each two. The window validates on the GUI thread
// under a wait cursor, so this time is what a user waits for. Prints both times and their ratio;
// exit code 2 when a run failed or the two disagree.
//
//   bench_validate [size in MB, default 100] [rounds, default 5]

#include "BenchUtil.h"
#include "LargeDocument.h"
#include "PdfSigner.h"
#include "Platform.h"
#include "SignUi.h"
#include "WinCrypto.h"
#include "Witness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QString kPassword = QStringLiteral("bench password");

// `pdf` signed in a new field by `signer`; empty on failure.
QByteArray signedBy(WinCrypto::Signer& signer, const QByteArray& pdf)
{
    PdfSigner::Request request;
    request.rect = QRectF(72, 72, 150, 50);
    PdfSigner::Prepared prepared;
    QString error;
    if (!PdfSigner::prepare(pdf, request, &prepared, &error)) {
        std::fprintf(stderr, "prepare: %s\n", qPrintable(error));
        return {};
    }
    const QByteArray cms = WinCrypto::sign(signer, prepared.parts(), QString(), nullptr, &error);
    if (cms.isEmpty() || !PdfSigner::finish(prepared, cms, &error)) {
        std::fprintf(stderr, "signing: %s\n", qPrintable(error));
        return {};
    }
    return prepared.bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
    QStandardPaths::setTestModeEnabled(true);
    Platform::setTestMode(true);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    QTemporaryDir dir;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    int status = 2;
    [&] {
        QString id;
        QString error;
        if (!WinCrypto::createSelfSigned(QStringLiteral("Bench Signer"), QString(), QString(), kPassword, &id, &error)) {
            std::fprintf(stderr, "digital ID: %s\n", qPrintable(error));
            return;
        }
        std::shared_ptr<WinCrypto::Signer> signer = WinCrypto::openSigner(id, kPassword, &error);
        QByteArray bytes = Bench::largeDocument(megabytes);
        for (int i = 0; signer && i < 3 && !bytes.isEmpty(); ++i) {
            if (i > 0)
                // The same object each time: a new number would be the one the next signing takes.
                bytes = Fixture::appendUpdate(bytes, {{901, 0, i == 1 ? "<< /Note (first save) >>" : "<< /Note (second save) >>"}},
                                              &error);
            if (!bytes.isEmpty())
                bytes = signedBy(*signer, bytes);
        }
        const QString input = dir.filePath(QStringLiteral("signed.pdf"));
        QFile file(input);
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "could not write the test file: %s\n", qPrintable(error));
            return;
        }
        file.close();
        bytes = {};

        QList<SignUi::Status> statuses;
        double oursMs = 0;
        double referenceMs = 0;
        if (!Bench::sideBySide(
                rounds,
                [&] {
                    QElapsedTimer timer;
                    timer.start();
                    statuses = SignUi::validate(input, QByteArray(), &error);
                    return statuses.size() == 3 ? double(timer.nsecsElapsed()) / 1e6 : -1.0;
                },
                [&] { return Bench::toolMs(QStringLiteral("pdfsig"), {input}); }, &oursMs, &referenceMs))
            return;
        // Self-signed: every signature's bytes are intact, its signer unknown; pdfsig agrees.
        for (const SignUi::Status& s : statuses) {
            if (s.level != SignUi::Unknown) {
                std::fprintf(stderr, "level %d: %s\n", s.level, qPrintable(s.summary));
                return;
            }
        }
        const QStringList verdicts = Witness::signatureValidations(input);
        if (verdicts != QStringList(3, QStringLiteral("Signature is Valid."))) {
            std::fprintf(stderr, "pdfsig: %s (file kept: %s)\n", qPrintable(verdicts.join(QLatin1String(", "))),
                         qPrintable(input));
            dir.setAutoRemove(false);
            return;
        }
        std::printf("file:                 %lld MB, 3 signatures\n", static_cast<long long>(megabytes));
        std::printf("SignUi::validate:     %.1f ms (median of %d)\n", oursMs, rounds);
        std::printf("pdfsig:               %.1f ms (median of %d)\n", referenceMs, rounds);
        std::printf("ratio:                %.2f\n", oursMs / referenceMs);
        std::printf("peak memory:          %.0f MiB\n", Bench::peakResidentMb());
        status = 0;
    }();
    QDir(Platform::testRunFolder()).removeRecursively();
    return status;
}
