/*
 * Feeds one byte string to the DER, certificate, envelope, timestamp and CMS readers in turn and
 * drops their results, since what matters here is that each call returns. The later steps depend
 * on parseSignedData: only when its record is ok are the signer, the digests and the signature
 * taken from it and checked.
 */
#include "CryptoExercise.h"

#include "WinCrypto.h"

namespace {

// Every element, into every constructed one, as deep as the reader itself goes.
void walk(const QByteArray& content, int depth)
{
    // The input decides how deeply its elements nest, so this bound keeps the recursion from using
    // up the stack.
    if (depth > kDerMaxDepth)
        return;
    for (const DerElement& e : derChildren(content)) {
        if (e.tag == 0x06)
            derOidText(e.content);
        else if (e.tag == 0x17 || e.tag == 0x18)
            derReadTime(e);
        // Bit 0x20 marks a constructed element: 0x30 is entered, 0x04 is not.
        if (e.tag & 0x20)
            walk(e.content, depth + 1);
    }
}

} // namespace

void exerciseCrypto(const QByteArray& bytes)
{
    walk(bytes, 0);
    parseCertificate(bytes);
    QString openedWith;
    QString recipientId;
    QString envelopeError;
    WinCrypto::openEnvelope(bytes, QStringLiteral("password"), &openedWith, &recipientId, &envelopeError);

    WinCrypto::TimestampInfo timestamp;
    checkTimestamp(bytes, QByteArrayLiteral("signature value"), &timestamp);

    const SignedDataInfo info = parseSignedData(bytes);
    if (!info.ok)
        return;
    for (const QByteArray& der : info.certificates)
        parseCertificate(der);
    const QByteArray signer = signerCertificateOf(info);
    const QString digestOid = derOidText(info.digestOid);
    const QString signatureOid = derOidText(info.signatureOid);
    QString error;
    if (!info.signedAttributes.isEmpty()) {
        qsizetype offset = 0;
        // findAttribute takes the attributes without their outer header, while verifySignature
        // below needs the whole element.
        const QByteArray attributes = derRead(info.signedAttributes, &offset).content;
        findAttribute(attributes, QLatin1String(Oid::messageDigestAttr));
        verifySignature(signer, digestOid, signatureOid, asSignedSet(info.signedAttributes), info.signature, &error);
    } else {
        verifySignature(signer, digestOid, signatureOid, info.content, info.signature, &error);
    }
    findAttribute(info.unsignedAttributes, QLatin1String(Oid::timestampToken));
    digestOf(digestOid, {info.content});
}
