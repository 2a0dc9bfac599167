// Certificates of IDs and of certificate files, and their details for display (OpenSSL 3).

#include "WinCrypto.h"
#include "OpenSsl_p.h"
#include "Platform.h"
#include "Tokens_p.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

namespace {

using Bio = std::unique_ptr<BIO, OpenSsl::Deleter<BIO, BIO_free_all>>;
using Pkcs7 = std::unique_ptr<PKCS7, OpenSsl::Deleter<PKCS7, PKCS7_free>>;

// Takes unchecked input: bytes that parseCertificate rejects are dropped, and so is a
// byte-for-byte repeat, so the list keeps the order of first appearance.
void appendNew(QList<QByteArray>* list, const QByteArray& der)
{
    if (parseCertificate(der).ok && !list->contains(der))
        list->append(der);
}

// The certificates of a PKCS#7 bundle (.p7b, .p7c), DER or PEM.
QList<QByteArray> bundleCertificates(const QByteArray& bytes)
{
    QList<QByteArray> found;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    // The DER reader moves the pointer it is given, which is why it gets the copy p. PEM is tried
    // only when this returns null.
    Pkcs7 bundle(d2i_PKCS7(nullptr, &p, long(bytes.size())));
    if (!bundle) {
        // The BIO reads straight from the buffer of bytes without copying it, so bytes has to stay
        // alive and unchanged until the PEM read is done.
        Bio memory(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
        bundle.reset(PEM_read_bio_PKCS7(memory.get(), nullptr, nullptr, nullptr));
    }
    // A PEM bundle has already failed the DER attempt, which leaves errors queued even though the
    // bundle was read. Left there, they could turn up in a later lastError().
    ERR_clear_error();
    // The member d is a union, so d.sign means something only after the type check has passed.
    if (!bundle || !PKCS7_type_is_signed(bundle.get()) || !bundle->d.sign)
        return found;
    // The stack belongs to the bundle and is only borrowed here. It may be null when the bundle
    // carries no certificates, which the loop condition covers.
    STACK_OF(X509)* certificates = bundle->d.sign->cert;
    for (int i = 0; certificates && i < sk_X509_num(certificates); ++i) {
        // A null out makes i2d_X509 allocate the buffer. QByteArray copies it, so it is freed in
        // each round, and freeing null after a failure does nothing.
        unsigned char* out = nullptr;
        const int size = i2d_X509(sk_X509_value(certificates, i), &out);
        if (size > 0)
            appendNew(&found, QByteArray(reinterpret_cast<const char*>(out), size));
        OPENSSL_free(out);
    }
    return found;
}

// The bytes 0A FF become "0A:FF"; empty input gives an empty string.
QString colonHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(':').toUpper());
}

QString nameText(const X509_NAME* name)
{
    Bio memory(BIO_new(BIO_s_mem()));
    // With ASN1_STRFLGS_ESC_MSB left on, bytes above 127 would come out as escapes, a "ü" as
    // "\C3\BC". Clearing it leaves plain UTF-8, which the conversion below expects.
    X509_NAME_print_ex(memory.get(), name, 0, (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT);
    char* data = nullptr;
    // data points into the BIO's own memory; fromUtf8 copies it before the BIO is freed on return.
    const long size = BIO_get_mem_data(memory.get(), &data);
    return QString::fromUtf8(data, size);
}

} // namespace

// The prefix picks the source: the rest of a "store:" ID goes to Tokens, and the rest of a "file:"
// ID is a path without its extension, so "file:/a/b" reads /a/b.cer. Other IDs, among them the
// "cert:" ones of describeCertificate, give an empty array, as does a file that can't be opened.
QByteArray WinCrypto::certificateOfId(const QString& id)
{
    if (id.startsWith(QLatin1String("store:")))
        return Tokens::certificateOf(id.mid(6));
    if (!id.startsWith(QLatin1String("file:")))
        return QByteArray();
    QFile file;
    return Platform::openRegularFile(file, id.mid(5) + QStringLiteral(".cer")) ? file.readAll() : QByteArray();
}

WinCrypto::DigitalId WinCrypto::describeCertificate(const QByteArray& der)
{
    const CertificateInfo info = parseCertificate(der);
    if (!info.ok)
        return DigitalId();
    DigitalId id = digitalIdFromCertificate(info);
    // The ID comes from the content alone, so the same DER bytes get the same ID wherever they
    // were found.
    id.id = QStringLiteral("cert:") + sha1Hex(der);
    return id;
}

// Tries three readings in turn and stops at the first that yields a certificate: the whole file as
// one DER certificate, PEM blocks within text, then a PKCS#7 bundle.
QList<QByteArray> WinCrypto::certificatesInFile(const QString& path, QString* error)
{
    QFile file;
    if (!Platform::openRegularFile(file, path, error)) {
        // A reason already given by openRegularFile is kept; the general text only fills an empty
        // one.
        if (error && error->isEmpty())
            *error = QStringLiteral("The file couldn't be read.");
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (parseCertificate(bytes).ok)
        return {bytes};

    // The captured class has no "-", so a match can't run past its own END line. Other PEM blocks,
    // such as private keys or "BEGIN PKCS7", don't match; the latter is left to
    // bundleCertificates.
    static const QRegularExpression block(
        QStringLiteral("-----BEGIN (?:X509 |TRUSTED )?CERTIFICATE-----([A-Za-z0-9+/=\\s]+)-----END"));
    static const QRegularExpression space(QStringLiteral("\\s"));
    QList<QByteArray> found;
    for (auto it = block.globalMatch(QString::fromLatin1(bytes)); it.hasNext();) {
        QString base64 = it.next().captured(1);
        base64.remove(space);
        appendNew(&found, QByteArray::fromBase64(base64.toLatin1()));
    }
    if (found.isEmpty()) {
        for (const QByteArray& der : bundleCertificates(bytes))
            appendNew(&found, der);
    }
    if (found.isEmpty() && error)
        *error = QStringLiteral("This file isn't a certificate Quillmar can read (.cer, .crt, .pem, .p7b or .p7c).");
    return found;
}

// The result keeps the group order and lists each certificate once. whyNone is written only when
// the result is empty and something was turned down; with an empty store it stays untouched.
QList<WinCrypto::DigitalId> WinCrypto::encryptionCertificates(QString* whyNone)
{
    // The user's own identities (their private key beside them) first, then the certificates of
    // tokens that hide their keys until the PIN is given, then everybody else's.
    enum Group { Own, Hidden, Others };
    // Indexed by Group, so the size must follow the number of its enumerators.
    QList<QByteArray> groups[3];
    QList<QByteArray> anchors;
    for (const Tokens::StoredCertificate& stored : Tokens::certificates()) {
        // The desktop's trust store brings every root there is: nobody to write to.
        if (stored.anchor) {
            if (!anchors.contains(stored.der))
                anchors.append(stored.der);
        } else {
            groups[stored.own ? Own : stored.keyHidden ? Hidden : Others].append(stored.der);
        }
    }
    QList<DigitalId> result;
    QList<QByteArray> seen;
    int notRsa = 0;
    int noEncipherment = 0;
    for (const Group group : {Own, Hidden, Others}) {
        for (const QByteArray& der : groups[group]) {
            // A certificate stored in several places stays in the first group that has it, so
            // one's own copy wins. The anchors were gathered in full beforehand, so a copy of an
            // anchor is left out whatever the order in the store.
            if (seen.contains(der) || anchors.contains(der))
                continue;
            seen.append(der);
            const OpenSsl::Certificate certificate = parseCertificate(der).ok ? OpenSsl::certificate(der) : nullptr;
            EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
            // Envelopes carry RSA key transport only, which a key usage must allow. A certificate
            // that calls itself an authority is still somebody's: `openssl req -x509` makes
            // personal certificates so.
            const uint32_t usage = certificate ? X509_get_key_usage(certificate.get()) : UINT32_MAX;
            ERR_clear_error();
            // Certificates that couldn't be parsed have a null key and are counted here too, as
            // are keys restricted to RSASSA-PSS, which have a type of their own.
            if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
                ++notRsa;
                continue;
            }
            // UINT32_MAX means that the certificate has no key usage extension and so doesn't
            // restrict its key.
            if (usage != UINT32_MAX && !(usage & KU_KEY_ENCIPHERMENT)) {
                ++noEncipherment;
                continue;
            }
            DigitalId id = describeCertificate(der);
            id.certificate = der;
            id.source = group == Own      ? QStringLiteral("Keychain")
                        : group == Hidden ? QStringLiteral("Smart card or token")
                                          : QStringLiteral("Other people (Keychain)");
            result.append(id);
        }
    }
    // One anchor and two elliptic curve certificates give "1 trust anchor of a trust module; 2
    // without an RSA key, which certificate security needs".
    if (whyNone && result.isEmpty() && (notRsa > 0 || noEncipherment > 0 || !anchors.isEmpty())) {
        QStringList reasons;
        if (!anchors.isEmpty())
            reasons << (anchors.size() == 1 ? QStringLiteral("1 trust anchor of a trust module")
                                            : QStringLiteral("%1 trust anchors of a trust module").arg(anchors.size()));
        if (noEncipherment > 0)
            reasons << QStringLiteral("%1 whose key usage doesn't allow key encipherment").arg(noEncipherment);
        if (notRsa > 0)
            reasons << QStringLiteral("%1 without an RSA key, which certificate security needs").arg(notRsa);
        *whyNone = QStringLiteral("None of the certificates there can be a recipient: %1.")
                       .arg(reasons.join(QStringLiteral("; ")));
    }
    return result;
}

WinCrypto::CertificateDetails WinCrypto::certificateDetails(const QByteArray& der)
{
    CertificateDetails details;
    const CertificateInfo info = parseCertificate(der);
    const OpenSsl::Certificate certificate = OpenSsl::certificate(der);
    if (!info.ok || !certificate)
        return details;
    details.subject = nameText(X509_get_subject_name(certificate.get()));
    details.issuer = nameText(X509_get_issuer_name(certificate.get()));
    qsizetype offset = 0;
    // info.serial is a whole DER element; only its content is shown. 02 02 00 9C becomes "00:9C",
    // with the leading zero that keeps the number positive.
    details.serial = colonHex(derRead(info.serial, &offset).content);
    details.validFrom = info.notBefore;
    details.validTo = info.notAfter;

    const uint32_t usage = X509_get_key_usage(certificate.get());
    // Without this check a certificate lacking the extension would show all nine usages, since
    // UINT32_MAX has each bit set.
    if (usage != UINT32_MAX) {
        const std::pair<uint32_t, const char*> names[] = {
            {KU_DIGITAL_SIGNATURE, "Digital Signature"}, {KU_NON_REPUDIATION, "Non Repudiation"},
            {KU_KEY_ENCIPHERMENT, "Key Encipherment"},   {KU_DATA_ENCIPHERMENT, "Data Encipherment"},
            {KU_KEY_AGREEMENT, "Key Agreement"},         {KU_KEY_CERT_SIGN, "Certificate Sign"},
            {KU_CRL_SIGN, "CRL Sign"},                   {KU_ENCIPHER_ONLY, "Encipher Only"},
            {KU_DECIPHER_ONLY, "Decipher Only"}};
        for (const auto& [bit, label] : names) {
            if (usage & bit)
                details.keyUsages << QString::fromLatin1(label);
        }
    }
    // The decoded list is a new object owned by this code, hence the free after the loop. It is
    // null when the extension is absent.
    if (auto* extended = static_cast<EXTENDED_KEY_USAGE*>(
            X509_get_ext_d2i(certificate.get(), NID_ext_key_usage, nullptr, nullptr))) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(extended); ++i) {
            char text[128];
            // The final 0 asks for the readable name; an identifier OpenSSL has no name for comes
            // out in dotted form. Text longer than the buffer is cut.
            OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(extended, i), 0);
            details.keyUsages << QString::fromLatin1(text);
        }
        EXTENDED_KEY_USAGE_free(extended);
    }
    details.sha1 = colonHex(digestOf(QLatin1String(Oid::sha1), {der}));
    details.sha256 = colonHex(digestOf(QLatin1String(Oid::sha256), {der}));
    Bio memory(BIO_new(BIO_s_mem()));
    // The full text is optional: if printing fails it stays empty and the details still count as
    // ok.
    if (X509_print(memory.get(), certificate.get()) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(memory.get(), &data);
        details.text = QString::fromUtf8(data, size);
    }
    ERR_clear_error();
    details.ok = true;
    return details;
}
