#pragma once

#include "FixtureBuilder.h"
#include "PdfSigner.h"
#include "SignerTestUtil.h"

#include <QByteArray>
#include <QRectF>
#include <QString>

// Signed documents for the validation, panel and status tests. "Ours" are signed the way the
// program signs (PdfSigner::prepare, WinCrypto::sign with the run's self-signed test ID, finish);
// the others come from tests/fixtures/FixtureSigner or OpenSSL's tool.
namespace Signed {

// One page printing "Page 1" from an uncompressed content stream, so a letter of it can be
// found and changed inside the signed bytes.
inline QByteArray plainPdf()
{
    return Fixture::build(Fixture::numberedPages(1));
}

inline PdfSigner::Request request(int certifyLevel = 0, const QString& reason = QString())
{
    PdfSigner::Request r;
    r.page = 0;
    r.rect = QRectF(350, 40, 120, 40);
    r.reason = reason;
    r.certifyLevel = certifyLevel;
    return r;
}

// `pdf` signed (or certified at `certifyLevel`) with the test ID; empty with *error on failure.
inline QByteArray ours(const QByteArray& pdf, int certifyLevel = 0, const QString& reason = QString(),
                       QString* error = nullptr)
{
    QString ignored;
    return signDocument(pdf, request(certifyLevel, reason), error ? error : &ignored);
}

// The SHA-1 fingerprint of the test ID's certificate, lower case.
inline QString ourFingerprint()
{
    return sha1Hex(signer().certificate);
}

// `bytes` with the first `from` replaced by `to` of the same length; empty when it isn't there.
inline QByteArray replaced(QByteArray bytes, const QByteArray& from, const QByteArray& to)
{
    const qsizetype at = bytes.indexOf(from);
    if (at < 0 || from.size() != to.size())
        return {};
    return bytes.replace(at, from.size(), to);
}

} // namespace Signed
