// CMS signatures over byte ranges, RFC 3161 timestamps and the check of any CMS signature.
// The DER is the program's own; OpenSSL signs and verifies, the network module (Net.h) talks to
// the timestamp authority.

#include "WinCrypto.h"
#include "OpenSsl_p.h"
#include "Net.h"
#include "Tokens_p.h"

#include <QEventLoop>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>

namespace {

const char kNotOurs[] = "The timestamp doesn't belong to this signature.";

// Reads the element at offset 0, for values that hold a single element.
DerElement readOne(const QByteArray& bytes)
{
    qsizetype offset = 0;
    return derRead(bytes, &offset);
}

// NotOurs means the token covers other bytes or answers another request; it is the one result that
// makes timestamp() drop the token. Failed means it couldn't be read or verified.
enum class TokenCheck { Ok, NotOurs, Failed };

// Checks a TimeStampToken against the signature value it should cover. `nonce`, when given, is
// the request's nonce INTEGER element: the token must echo it.
TokenCheck checkToken(const QByteArray& token, const QByteArray& signatureValue, const QByteArray* nonce,
                      WinCrypto::TimestampInfo* info)
{
    // Cleared first, so each return through `fail` leaves a result that isn't ok, with the reason
    // in `problem`.
    info->ok = false;
    const auto fail = [info](TokenCheck result, const QString& problem) {
        info->problem = problem;
        return result;
    };
    const SignedDataInfo data = parseSignedData(token);
    if (!data.ok)
        return fail(TokenCheck::Failed, QStringLiteral("Checking the timestamp: %1").arg(data.error));
    // The time is element 4, so five elements are needed; tst[2] and tst[4] below rely on this
    // check.
    const QList<DerElement> tst = derChildren(readOne(data.content).content);
    if (tst.size() <= 4)
        return fail(TokenCheck::Failed, QStringLiteral("The timestamp has no time."));

    // The imprint is an algorithm followed by a hash. The token chooses the digest, so the
    // signature value is hashed again with that algorithm and compared. An empty or short imprint,
    // or an unknown digest, counts as not ours.
    const QList<DerElement> imprint = derChildren(tst[2].content);
    const QList<DerElement> imprintAlgorithm = imprint.isEmpty() ? QList<DerElement>() : derChildren(imprint[0].content);
    bool known = false;
    const QByteArray expected = imprintAlgorithm.isEmpty()
                                    ? QByteArray()
                                    : digestOf(derOidText(imprintAlgorithm[0].content), {signatureValue}, &known);
    if (!known || imprint.size() < 2 || imprint[1].content != expected)
        return fail(TokenCheck::NotOurs, QLatin1String(kNotOurs));
    if (nonce) {
        // TSTInfo: version, policy, imprint, serial, genTime, [accuracy], [ordering], [nonce] ...
        QByteArray echoed;
        // The nonce is the first INTEGER after the time: accuracy is a SEQUENCE and ordering a
        // BOOLEAN, so their tags differ. The whole element is compared, tag and length included,
        // because *nonce is an encoded INTEGER too. A token without a nonce leaves `echoed` empty
        // and fails.
        for (qsizetype i = 5; i < tst.size() && echoed.isEmpty(); ++i) {
            if (tst[i].tag == 0x02)
                echoed = tst[i].raw;
        }
        if (echoed != *nonce)
            return fail(TokenCheck::NotOurs, QLatin1String(kNotOurs));
    }

    const QByteArray certificate = signerCertificateOf(data);
    if (certificate.isEmpty())
        return fail(TokenCheck::Failed, QStringLiteral("The timestamp has no certificate."));
    const QString digestOid = derOidText(data.digestOid);
    const QString signatureOid = derOidText(data.signatureOid);
    QString error;
    // With signed attributes there are two links to check: the attributes hold the digest of the
    // content, and the signature covers the attributes. Without them the signature covers the
    // content directly.
    if (!data.signedAttributes.isEmpty()) {
        bool ok = false;
        const QByteArray digest = digestOf(digestOid, {data.content}, &ok);
        if (!ok || digest != findAttribute(readOne(data.signedAttributes).content, QLatin1String(Oid::messageDigestAttr)))
            return fail(TokenCheck::Failed, QStringLiteral("The timestamp was changed."));
        if (!verifySignature(certificate, digestOid, signatureOid, asSignedSet(data.signedAttributes), data.signature, &error,
                             data.signatureParameters))
            return fail(TokenCheck::Failed, error);
    } else if (!verifySignature(certificate, digestOid, signatureOid, data.content, data.signature, &error,
                                data.signatureParameters)) {
        return fail(TokenCheck::Failed, error);
    }

    const CertificateInfo tsa = parseCertificate(certificate);
    info->time = derReadTime(tst[4]);
    // From here the token is intact and ours. Whether its authority is trusted is a separate
    // answer in `trusted` and `trustProblem`, so an untrusted authority still gives Ok.
    info->ok = true;
    info->authority = tsa.commonName.isEmpty() ? tsa.organization : tsa.commonName;
    info->trustProblem.clear();
    info->trusted = evaluateChain(chainOf(data, certificate), TrustPurpose::Timestamping, &info->trustProblem);
    info->problem.clear();
    return TokenCheck::Ok;
}

// Asks the authority at `url` for a token over the signature value. Returns the token, or empty
// with the reason in *reason.
QByteArray requestToken(const QString& url, const QByteArray& request, QString* reason)
{
    Net::Request post;
    post.url = QUrl(url, QUrl::TolerantMode);
    post.post = true;
    post.contentType = QByteArrayLiteral("application/timestamp-query");
    post.body = request;
    post.timeoutMs = 20000;
    QObject owner;
    Net::Result result;
    // ExcludeUserInputEvents holds back clicks and keys while an event loop waits, so the user
    // can't start something else in the middle of signing.
    const QByteArray body = Net::fetch(post, 0, &owner, QEventLoop::ExcludeUserInputEvents, &result);
    if (!result.ok) {
        *reason = result.errorText;
        return QByteArray();
    }
    // TimeStampResp: SEQUENCE { PKIStatusInfo, TimeStampToken OPTIONAL }. A refusal carries only
    // its status, so the status is read before the token is looked for.
    const DerElement answer = readOne(body);
    // An answer that isn't a SEQUENCE, such as an HTML error page, gives no parts and is reported
    // below.
    const QList<DerElement> parts = answer.tag == 0x30 ? derChildren(answer.content) : QList<DerElement>();
    if (parts.isEmpty() || parts[0].tag != 0x30) {
        *reason = QStringLiteral("the answer isn't a timestamp");
        return QByteArray();
    }
    const QList<DerElement> statusInfo = derChildren(parts[0].content);
    // The last byte is enough for the small status numbers of the standard: 0 is granted, 1
    // granted with changes, 2 a rejection. A missing status becomes -1 and counts as a refusal.
    const int status = statusInfo.isEmpty() || statusInfo[0].content.isEmpty() ? -1 : quint8(statusInfo[0].content.back());
    if (status != 0 && status != 1) {
        *reason = QStringLiteral("the server refused (status %1)").arg(status);
        return QByteArray();
    }
    if (parts.size() < 2) {
        *reason = QStringLiteral("the answer isn't a timestamp");
        return QByteArray();
    }
    // The raw element keeps its tag and length, since it is stored as it stands in the signature's
    // attribute.
    return parts[1].raw;
}

// Adds the token of a timestamp over `signatureValue` to *unsignedAttributes when one is had
// and it answers this request.
void timestamp(const QString& url, const QByteArray& signatureValue, WinCrypto::TimestampInfo* info,
               QByteArray* unsignedAttributes)
{
    QByteArray nonceBytes(8, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonceBytes.data()), int(nonceBytes.size())) != 1) {
        // Empties OpenSSL's error queue, so that a later failure doesn't report this one's reason.
        ERR_clear_error();
        info->problem = QStringLiteral("No timestamp was requested: the system's random generator failed. "
                                       "The document is signed without a timestamp.");
        return;
    }
    // Clearing the top bit keeps the INTEGER positive without a leading zero byte: a first byte of
    // 0xF3 becomes 0x73.
    nonceBytes[0] = char(quint8(nonceBytes[0]) & 0x7F);
    const QByteArray nonce = derInteger(nonceBytes);
    // The request is version 1, the SHA-256 imprint of the signature value, the nonce, and TRUE to
    // ask for the authority's certificate. Without that certificate in the token, checkToken can't
    // verify it.
    const QByteArray request = derTlv(
        0x30, derInteger(QByteArray(1, 1))
                  + derTlv(0x30, derTlv(0x30, derOid(Oid::sha256) + derNull())
                                     + derTlv(0x04, digestOf(QLatin1String(Oid::sha256), {signatureValue})))
                  + nonce + derBoolTrue());
    QString reason;
    const QByteArray token = requestToken(url, request, &reason);
    if (token.isEmpty()) {
        info->problem = QStringLiteral("The timestamp server didn't answer (%1). The document is signed without a timestamp.")
                            .arg(reason);
        return;
    }
    // A token for other bytes or another request (a replay) never travels in the file.
    if (checkToken(token, signatureValue, &nonce, info) == TokenCheck::NotOurs)
        return;
    *unsignedAttributes = derAttribute(Oid::timestampToken, token);
}

} // namespace

void checkTimestamp(const QByteArray& token, const QByteArray& signatureValue, WinCrypto::TimestampInfo* info)
{
    // A token read from a file can't be matched to its request any more, so no nonce is given. The
    // imprint still ties it to the signature value.
    checkToken(token, signatureValue, nullptr, info);
}

// Hashes the ranges into signed attributes, signs those, adds a timestamp over the signature value
// if asked, and wraps it all as CMS. An unreadable certificate or a failed signature returns empty
// with *error set; a failed timestamp is only noted in *info, and the signature is still returned.
QByteArray WinCrypto::sign(Signer& signer, const QList<QByteArray>& ranges, const QString& timestampUrl,
                           TimestampInfo* info, QString* error)
{
    const CertificateInfo certificate = parseCertificate(signer.certificate);
    if (!certificate.ok || (!signer.key && !signer.token)) {
        *error = QStringLiteral("The signer's certificate can't be read.");
        return QByteArray();
    }
    // The ranges enter the signature only through their SHA-256 in the message digest attribute.
    // The certificate's own hash is signed too, so another certificate for the same key can't take
    // its place; SHA-256 is that attribute's default, so no algorithm is named.
    QList<QByteArray> attributes{
        derAttribute(Oid::contentTypeAttr, derOid(Oid::data)),
        derAttribute(Oid::messageDigestAttr, derTlv(0x04, digestOf(QLatin1String(Oid::sha256), ranges))),
        derAttribute(Oid::signingCertificateV2,
                     derTlv(0x30, derTlv(0x30, derTlv(0x30, derTlv(0x04, digestOf(QLatin1String(Oid::sha256), {signer.certificate})))))),
    };
    // DER orders a SET OF by the encodings, compared byte by byte.
    std::sort(attributes.begin(), attributes.end());
    const QByteArray signedAttributes = attributes.join();
    QString reason;
    // CMS signs the attributes under the SET tag 0x31 but stores them under 0xA0. The bytes inside
    // must be the same in both places, or the signature won't verify.
    const QByteArray signedSet = derTlv(0x31, signedAttributes);
    // A token goes before a key in memory. Both ways hash with SHA-256, which the algorithm
    // identifiers below must match.
    const QByteArray signature = signer.token ? Tokens::sign(*signer.token, signer.ecKey, signedSet, &reason)
                                              : OpenSsl::sign(signer.key.get(), signedSet, &reason);
    if (signature.isEmpty()) {
        *error = QStringLiteral("Signing failed: %1").arg(reason);
        return QByteArray();
    }
    QByteArray unsignedAttributes;
    if (info && !timestampUrl.isEmpty()) {
        // Set before the attempt, so that a failed timestamp can be told from one that was never
        // asked for.
        info->requested = true;
        timestamp(timestampUrl, signature, info, &unsignedAttributes);
    }

    const QByteArray sha256 = derTlv(0x30, derOid(Oid::sha256) + derNull());
    // The RSA identifier carries a NULL parameter; the ECDSA one has no parameters at all.
    const QByteArray signatureAlgorithm = signer.ecKey ? derTlv(0x30, derOid(Oid::ecdsaWithSha256))
                                                       : derTlv(0x30, derOid(Oid::sha256WithRsa) + derNull());
    // Version 1 goes with naming the signer by issuer and serial number. The unsigned attributes
    // sit outside the signed bytes, so the token can be added after signing; with none, the field
    // is left out instead of being written empty.
    const QByteArray signerInfo =
        derTlv(0x30, derInteger(QByteArray(1, 1)) + derTlv(0x30, certificate.issuerDer + certificate.serial) + sha256
                         + derTlv(0xA0, signedAttributes) + signatureAlgorithm + derTlv(0x04, signature)
                         + (unsignedAttributes.isEmpty() ? QByteArray() : derTlv(0xA1, unsignedAttributes)));
    // The content part holds only its type and no bytes: the signature is detached, and verify()
    // must be given the same ranges.
    const QByteArray signedData =
        derTlv(0x30, derInteger(QByteArray(1, 1)) + derTlv(0x31, sha256) + derTlv(0x30, derOid(Oid::data))
                         + derTlv(0xA0, signer.chain.join()) + derTlv(0x31, signerInfo));
    return derTlv(0x30, derOid(Oid::signedData) + derTlv(0xA0, signedData));
}

// Trust in the signer and validity of the signature are separate answers: a changed document still
// names its signer, and a valid signature may come from an untrusted one. Only an unreadable CMS
// or a missing signer certificate returns early.
WinCrypto::VerifyResult WinCrypto::verify(const QByteArray& cms, const QList<QByteArray>& ranges)
{
    VerifyResult result;
    const SignedDataInfo data = parseSignedData(cms);
    if (!data.ok) {
        result.error = data.error;
        return result;
    }
    result.parsed = true;
    const QByteArray signerDer = signerCertificateOf(data);
    if (signerDer.isEmpty()) {
        result.error = QStringLiteral("The signature has no signer certificate.");
        return result;
    }
    const CertificateInfo signer = parseCertificate(signerDer);
    const DigitalId summary = digitalIdFromCertificate(signer);
    result.name = summary.name;
    result.email = summary.email;
    result.organization = summary.organization;
    result.issuer = summary.issuer;
    result.selfSigned = summary.selfSigned;
    result.validFrom = summary.validFrom;
    result.validTo = summary.validTo;
    result.certificate = signerDer;
    result.fingerprint = sha1Hex(signerDer);

    const QList<QByteArray> chain = chainOf(data, signerDer);
    result.chainTrusted = evaluateChain(chain, TrustPurpose::Signing, &result.trustProblem);
    result.certificateProblem = chainProblem(chain);
    // A certificate limited to other uses (key encipherment, say) does not vouch for signatures.
    if (!signer.allowsSigning()) {
        // Must come after evaluateChain, whose result and reason it replaces: even a trusted chain
        // ends as untrusted here.
        result.chainTrusted = false;
        result.trustProblem = QStringLiteral("its certificate isn't meant for signing");
    }

    const QString digestOid = derOidText(data.digestOid);
    const QString signatureOid = derOidText(data.signatureOid);
    bool known = false;
    const QByteArray digest = digestOf(digestOid, ranges, &known);
    if (!known) {
        result.error = QStringLiteral("This digest algorithm isn't supported.");
        // Named by the digest, or by the key when the key is one this program can't check either.
        result.uncheckable = OpenSsl::algorithmName(digestOid);
        // Called only for the name it may put into `uncheckable`: the message is empty and the
        // returned value is dropped.
        verifySignature(signerDer, digestOid, signatureOid, QByteArray(), data.signature, nullptr,
                        data.signatureParameters, &result.uncheckable);
    } else if (!data.signedAttributes.isEmpty()) {
        // The digest is compared first, so changed bytes get their own message and the signature
        // over the attributes isn't checked at all.
        if (findAttribute(readOne(data.signedAttributes).content, QLatin1String(Oid::messageDigestAttr)) != digest)
            result.error = QStringLiteral("The signed bytes were changed after signing.");
        else
            result.signatureValid = verifySignature(signerDer, digestOid, signatureOid, asSignedSet(data.signedAttributes),
                                                    data.signature, &result.error, data.signatureParameters,
                                                    &result.uncheckable);
    } else {
        // Without signed attributes the signature covers the document's bytes themselves, so the
        // ranges are joined into one message.
        result.signatureValid = verifySignature(signerDer, digestOid, signatureOid, ranges.join(), data.signature,
                                                &result.error, data.signatureParameters, &result.uncheckable);
    }

    QByteArray token;
    if (!data.unsignedAttributes.isEmpty()) {
        findAttribute(data.unsignedAttributes, QLatin1String(Oid::timestampToken), &token);
        if (!token.isEmpty()) {
            result.hasTimestamp = true;
            result.timestamp.requested = true;
            // The timestamp covers the signature value, not the document, and is checked even when
            // the signature failed. Its outcome stays in result.timestamp and doesn't change
            // signatureValid.
            checkTimestamp(token, data.signature, &result.timestamp);
        }
    }
    return result;
}
