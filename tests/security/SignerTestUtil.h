#pragma once

#include "Log.h"
#include "PdfSigner.h"
#include "WinCrypto.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

// Helpers of the signing and signed-file update tests.

// Writes `bytes` to `name` in `dir`; the path, or empty on failure.
inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return f.fileName();
}

// The whole "signing.log" of this test run.
inline QByteArray logText()
{
    QFile f(Log::folder(QStringLiteral("logs")) + QLatin1String("/signing.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline const QString kSignerName = QStringLiteral("Quillmar Sign Test");
inline const QString kSignerPassword = QStringLiteral("sign test pw");

// One digital ID for the whole run, made and opened as the program does it.
inline WinCrypto::Signer& signer()
{
    static std::shared_ptr<WinCrypto::Signer> opened = [] {
        QString id;
        QString error;
        if (!WinCrypto::createSelfSigned(kSignerName, QStringLiteral("Quillmar Tests"), QString(), kSignerPassword, &id,
                                         &error))
            return std::shared_ptr<WinCrypto::Signer>();
        return WinCrypto::openSigner(id, kSignerPassword, &error);
    }();
    if (!opened)
        throw std::runtime_error("no digital ID");
    return *opened;
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A new visible signature field on the first page, signed by `name`, certifying at `certifyLevel`
// (0: a plain signature).
inline PdfSigner::Request newFieldRequest(const QRectF& rect, const QString& name, int certifyLevel)
{
    PdfSigner::Request r;
    r.page = 0;
    r.rect = rect;
    r.name = name;
    r.certifyLevel = certifyLevel;
    return r;
}

// prepare, the CMS over parts(), finish: the road of a signing. Empty with the reason in *error.
inline QByteArray signDocument(const QByteArray& pdf, const PdfSigner::Request& request, QString* error,
                               PdfSigner::Prepared* prepared = nullptr)
{
    PdfSigner::Prepared p;
    if (!PdfSigner::prepare(pdf, request, &p, error))
        return {};
    const QByteArray cms = WinCrypto::sign(signer(), p.parts(), QString(), nullptr, error);
    if (cms.isEmpty() || !PdfSigner::finish(p, cms, error))
        return {};
    if (prepared)
        *prepared = p;
    return p.bytes;
}
