// Signing a 100 MB document as the program does it (the file read, PdfSigner::prepare, the CMS
// over the two signed ranges with a digital ID, PdfSigner::finish, the file written), beside
// `openssl cms -sign` over the same two ranges plus `cp` of the file, in the same run. The
// program parses the document once and hashes it once; the reference hashes it once and copies
// it. The signed file must be valid for pdfsig. Prints both times and their ratio; exit code 2
// when a run or the check failed.
//
//   bench_sign [size in MB, default 100] [rounds, default 5]

#include "BenchUtil.h"
#include "LargeDocument.h"
#include "PdfSigner.h"
#include "Platform.h"
#include "WinCrypto.h"
#include "Witness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QString kPassword = QStringLiteral("bench password");

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The program's road from the file on disk to the signed file on disk.
double signWithProgram(WinCrypto::Signer& signer, const QString& in, const QString& out)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(in);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.readAll();
    PdfSigner::Request request;
    request.rect = QRectF(72, 72, 150, 50);
    request.name = QStringLiteral("Bench Signer");
    PdfSigner::Prepared prepared;
    QString error;
    if (!PdfSigner::prepare(bytes, request, &prepared, &error)) {
        std::fprintf(stderr, "prepare: %s\n", qPrintable(error));
        return -1;
    }
    const QByteArray cms = WinCrypto::sign(signer, prepared.parts(), QString(), nullptr, &error);
    if (cms.isEmpty() || !PdfSigner::finish(prepared, cms, &error) || !writeFile(out, prepared.bytes)) {
        std::fprintf(stderr, "signing: %s\n", qPrintable(error));
        return -1;
    }
    return msSince(timer);
}

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// openssl over the joined ranges, then a copy of the file.
double signWithReference(const QString& ranges, const QString& pem, const QString& in, const QString& out,
                         const QString& cms)
{
    QElapsedTimer timer;
    timer.start();
    if (!run(QStringLiteral("openssl"), {QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-binary"),
                                         QStringLiteral("-in"), ranges, QStringLiteral("-signer"), pem,
                                         QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), cms})
        || !run(QStringLiteral("cp"), {in, out}))
        return -1;
    return msSince(timer);
}

// What one copy of `bytes` into newly allocated memory costs: the floor of every step that
// needs a buffer of the file's size (the read, the update's copy, the first signed range).
double freshCopy(const QByteArray& bytes)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray copy(bytes.constData(), bytes.size());
    const double ms = msSince(timer);
    return copy.size() == bytes.size() ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
    // The digital ID lives in the run's private test folder, not in the user's data.
    QStandardPaths::setTestModeEnabled(true);
    Platform::setTestMode(true);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    QTemporaryDir dir;
    int status = 2;
    [&] {
        const QString input = dir.filePath(QStringLiteral("large.pdf"));
        const QByteArray bytes = Bench::largeDocument(megabytes);
        if (bytes.isEmpty() || !writeFile(input, bytes)) {
            std::fprintf(stderr, "could not write the test file\n");
            return;
        }
        QString id;
        QString error;
        if (!WinCrypto::createSelfSigned(QStringLiteral("Bench Signer"), QString(), QString(), kPassword, &id, &error)) {
            std::fprintf(stderr, "digital ID: %s\n", qPrintable(error));
            return;
        }
        std::shared_ptr<WinCrypto::Signer> signer = WinCrypto::openSigner(id, kPassword, &error);
        // The same key for openssl, and the same two ranges, made once outside the timing.
        const QString pem = dir.filePath(QStringLiteral("id.pem"));
        const QString ranges = dir.filePath(QStringLiteral("ranges.bin"));
        PdfSigner::Prepared prepared;
        if (!signer
            || !run(QStringLiteral("openssl"), {QStringLiteral("pkcs12"), QStringLiteral("-in"), id.mid(5),
                                                QStringLiteral("-passin"), QStringLiteral("pass:") + kPassword,
                                                QStringLiteral("-nodes"), QStringLiteral("-out"), pem})
            || !PdfSigner::prepare(bytes, PdfSigner::Request{}, &prepared, &error)
            || !writeFile(ranges, prepared.parts().join())) {
            std::fprintf(stderr, "setup failed: %s\n", qPrintable(error));
            return;
        }
        prepared = {};

        const QString ours = dir.filePath(QStringLiteral("signed.pdf"));
        double oursMs = 0;
        double referenceMs = 0;
        if (!Bench::sideBySide(
                rounds, [&] { return signWithProgram(*signer, input, ours); },
                [&] {
                    return signWithReference(ranges, pem, input, dir.filePath(QStringLiteral("copy.pdf")),
                                             dir.filePath(QStringLiteral("reference.p7s")));
                },
                &oursMs, &referenceMs))
            return;
        const QStringList verdicts = Witness::signatureValidations(ours);
        if (verdicts != QStringList{QStringLiteral("Signature is Valid.")}) {
            std::fprintf(stderr, "pdfsig: %s\n", qPrintable(verdicts.join(QLatin1String(", "))));
            return;
        }
        std::printf("file:                     %lld MB\n", static_cast<long long>(megabytes));
        std::printf("prepare, sign, write:     %.1f ms (median of %d)\n", oursMs, rounds);
        std::printf("openssl cms -sign + cp:   %.1f ms (median of %d)\n", referenceMs, rounds);
        std::printf("ratio:                    %.2f\n", oursMs / referenceMs);
        std::printf("one copy into new memory: %.1f ms\n", freshCopy(bytes));
        std::printf("peak memory:              %.0f MiB\n", Bench::peakResidentMb());
        status = 0;
    }();
    QDir(Platform::testRunFolder()).removeRecursively();
    return status;
}
