#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Certificates, signatures and the program's own small ASN.1 DER layer.
//
// Everything that has a byte format of its own (certificates the program makes, CMS SignedData,
// RFC 3161 requests and answers, certificate envelopes) is written and read here in DER; OpenSSL
// supplies only keys, raw signatures, digests, PKCS#12 and trust evaluation (platform/linux/).
//
// The free functions are pure: they take and return values, keep no state, never throw and may
// run on any thread. A malformed input never aborts: the reader reports it as a tag of -1 or an
// empty result and the callers turn that into their own messages.

// One element as read. `tag` is the first byte (class, constructed bit and number together:
// 0x30 SEQUENCE, 0xA0 context [0] constructed ...), or -1 for a malformed element.
struct DerElement {
    int tag = -1;
    QByteArray raw;      // tag, length and content (and the end-of-contents octets when indefinite)
    QByteArray content;  // the content octets only
};

// An X.509 certificate as read by parseCertificate. serial, issuerDer, subjectDer and
// publicKeyInfo hold whole elements (tag and length included): CMS code compares them byte for
// byte and copies them into IssuerAndSerialNumber. A certificate is self-signed exactly when
// issuerDer equals subjectDer.
struct CertificateInfo {
    QByteArray der;
    QByteArray serial;
    QByteArray issuerDer;
    QByteArray subjectDer;
    QByteArray publicKeyInfo;
    QString commonName;
    QString organization;
    QString email;
    QString issuerCommonName;
    QString issuerOrganization;
    QDateTime notBefore;  // UTC; invalid when not readable
    QDateTime notAfter;
    bool hasKeyUsage = false;
    bool digitalSignature = false;
    bool nonRepudiation = false;
    bool ok = false;
    // Signing is among its uses: it has no key usage, or one with digitalSignature or nonRepudiation.
    bool allowsSigning() const { return !hasKeyUsage || digitalSignature || nonRepudiation; }
};

// What the reader keeps of one CMS SignedData: the structure down to its first SignerInfo.
struct SignedDataInfo {
    bool ok = false;
    QByteArray contentType;         // content of the eContentType OID
    QByteArray content;             // eContent; empty when detached
    QList<QByteArray> certificates; // whole elements, in order
    QByteArray issuerDer;           // sid as IssuerAndSerialNumber (whole elements)
    QByteArray serial;
    QByteArray keyIdentifier;       // sid as [0] SubjectKeyIdentifier (content)
    QByteArray digestOid;           // OID contents
    QByteArray signedAttributes;    // the whole [0] element, or empty
    QByteArray signatureOid;
    QByteArray signatureParameters; // the signature algorithm's parameters (whole element), or empty
    QByteArray signature;
    QByteArray unsignedAttributes;  // content of the [1] element, or empty
    QString error;                  // the reader's message when not ok
};

// Object identifiers the program uses, as dotted text.
namespace Oid {
inline constexpr char rsaEncryption[] = "1.2.840.113549.1.1.1";
inline constexpr char sha256WithRsa[] = "1.2.840.113549.1.1.11";
inline constexpr char rsaPss[] = "1.2.840.113549.1.1.10";
inline constexpr char mgf1[] = "1.2.840.113549.1.1.8";
inline constexpr char ecdsaWithSha256[] = "1.2.840.10045.4.3.2";
inline constexpr char commonName[] = "2.5.4.3";
inline constexpr char organization[] = "2.5.4.10";
inline constexpr char emailAddress[] = "1.2.840.113549.1.9.1";
inline constexpr char keyUsage[] = "2.5.29.15";
inline constexpr char extKeyUsage[] = "2.5.29.37";
inline constexpr char subjectKeyId[] = "2.5.29.14";
inline constexpr char sha1[] = "1.3.14.3.2.26";
inline constexpr char sha256[] = "2.16.840.1.101.3.4.2.1";
inline constexpr char sha384[] = "2.16.840.1.101.3.4.2.2";
inline constexpr char sha512[] = "2.16.840.1.101.3.4.2.3";
inline constexpr char data[] = "1.2.840.113549.1.7.1";
inline constexpr char signedData[] = "1.2.840.113549.1.7.2";
inline constexpr char contentTypeAttr[] = "1.2.840.113549.1.9.3";
inline constexpr char messageDigestAttr[] = "1.2.840.113549.1.9.4";
inline constexpr char signingCertificateV2[] = "1.2.840.113549.1.9.16.2.47";
inline constexpr char timestampToken[] = "1.2.840.113549.1.9.16.2.14";
} // namespace Oid

// Outside DER never nests deeper than this; a deeper element is malformed. Every recursive walk
// of outside DER keeps to the same cap, so a file cannot exhaust the stack.
inline constexpr int kDerMaxDepth = 32;

// --- Writer (each returns the encoded bytes; lengths are always definite and minimal) ----------
QByteArray derTlv(quint8 tag, const QByteArray& content);
QByteArray derOid(const char* dotted);
QByteArray derInteger(const QByteArray& unsignedBigEndian);
QByteArray derBitString(const QByteArray& bytes, int unusedBits);
QByteArray derBoolTrue();
QByteArray derNull();
// UTCTime up to 2049, GeneralizedTime from 2050; whole seconds, UTC.
QByteArray derTime(const QDateTime& time);
// SET { SEQUENCE { oid, value } }
QByteArray derRdn(const char* oid, const QByteArray& value);
// SEQUENCE { oid, SET { value } }: a CMS attribute with one value
QByteArray derAttribute(const char* oid, const QByteArray& value);
// SEQUENCE { oid, [BOOLEAN TRUE], OCTET STRING { value } }
QByteArray derExtension(const char* oid, bool critical, const QByteArray& value);

// --- Reader -----------------------------------------------------------------------------------
// Reads one element at *offset and moves *offset past it; a malformed element (tag -1) leaves
// *offset as it was. Multi-byte tags, lengths over four bytes and indefinite lengths on
// primitive tags are malformed; indefinite lengths nest at most kDerMaxDepth deep.
DerElement derRead(const QByteArray& bytes, qsizetype* offset);
// The elements of `content`, in order, up to the first malformed one.
QList<DerElement> derChildren(const QByteArray& content);
// Dotted text of OBJECT IDENTIFIER content; empty for empty input and for an arc wider than 63
// bits (an unknown OID, never the text of another).
QString derOidText(const QByteArray& content);
// A UTCTime (years 1950-2049) or GeneralizedTime with whole seconds, in UTC; invalid otherwise.
QDateTime derReadTime(const DerElement& element);
// Common name, organization and e-mail address of a Name's content: the first non-empty of each.
void readNames(const QByteArray& nameContent, QString* commonName, QString* organization, QString* email);
CertificateInfo parseCertificate(const QByteArray& der);

// 40 lower-case hexadecimal characters of the SHA-1 digest.
QString sha1Hex(const QByteArray& bytes);
// The digest of the ranges, fed in order as if joined: SHA-1, SHA-256, SHA-384 or SHA-512 by OID.
// Any other OID gives empty bytes and *ok false.
QByteArray digestOf(const QString& digestOid, const QList<QByteArray>& ranges, bool* ok = nullptr);

// --- CMS reading, signature checks and trust ----------------------------------------------------
// Reads a ContentInfo holding a SignedData down to its first SignerInfo; on failure `ok` is false
// and `error` says which test failed.
SignedDataInfo parseSignedData(const QByteArray& der);
// The content of the first value of the first attribute `oid` in a SET OF Attribute's content
// (empty when none); *whole receives that value's whole element.
QByteArray findAttribute(const QByteArray& attributesContent, const QString& oid, QByteArray* whole = nullptr);
// The signed attributes with the SET OF tag (0x31) they were signed under instead of [0].
QByteArray asSignedSet(const QByteArray& signedAttributes);
// The signer's certificate of a SignedData: the first certificate whose issuer and serial match
// the sid, else the first certificate; empty when there are none.
QByteArray signerCertificateOf(const SignedDataInfo& info);
// The signer certificate first, then every other certificate of the SignedData.
QList<QByteArray> chainOf(const SignedDataInfo& info, const QByteArray& signerCertificate);
// Checks `signature` over `data` with the certificate's public key. The key decides the scheme:
// RSA PKCS#1 v1.5 or ECDSA in DER over the digest that `digestOid` chooses; RSASSA-PSS when
// `signatureOid` says so, with the hash, mask and salt of `parameters` (the whole RSASSA-PSS-params
// element; empty takes the standard's defaults); Ed25519 over `data` itself. On failure
// one sentence goes to *error; when the algorithm is one the program can't check, *uncheckable
// (when given) receives its name, so that such a signature is never taken for a broken one.
bool verifySignature(const QByteArray& certificate, const QString& digestOid, const QString& signatureOid,
                     const QByteArray& data, const QByteArray& signature, QString* error,
                     const QByteArray& parameters = {}, QString* uncheckable = nullptr);

// What a chain must be good for. Signing keeps the basic X.509 rules; a timestamp's leaf must
// also carry the extended key usage id-kp-timeStamping, so that any certificate chaining to a
// system root (a web server's, say) cannot vouch for a time.
enum class TrustPurpose { Signing, Timestamping };
// Whether the chain (leaf first) is trusted by the system's roots at the current time. Nothing is
// fetched from the network and no revocation is checked. When not trusted, *problem says why.
bool evaluateChain(const QList<QByteArray>& chain, TrustPurpose purpose, QString* problem);
// What is wrong with the chain (leaf first) whoever vouches for the leaf's holder: an issuer that
// isn't a certificate authority, a signature of an issuer that doesn't hold, a path longer than
// an issuer allows. Whom the chain leads to, missing issuers and dates are not looked at. Empty
// when nothing is wrong.
QString chainProblem(const QList<QByteArray>& chain);

struct evp_pkey_st;
struct TokenKey;

// Digital IDs, certificate files and certificate envelopes (OpenSSL in platform/linux/).
//
// A digital ID is a certificate with its private key. The program's own IDs are PKCS#12 files in
// idsFolder(): "X.pfx" (owner-only) beside its certificate "X.pfx.cer", which the listing reads;
// the private key opens only with the ID's password. The others are the identities on smart
// cards, USB tokens and the desktop keyring, reached through the PKCS#11 modules registered with
// p11-kit: they are used, never changed, and their keys never leave the token. Every error
// parameter must be valid: it receives one user-facing sentence on failure and is not touched on
// success.
class WinCrypto
{
public:
    // One listed ID, or a bare certificate described for display.
    struct DigitalId {
        QString id;           // "file:" + the .pfx path; "store:" + sha1Hex of a token identity's
                              // certificate; "cert:" + sha1Hex of a bare certificate
        QString name;         // subject common name, else organization
        QString email;
        QString organization;
        QString issuer;       // issuer common name, else issuer organization
        QDateTime validFrom;
        QDateTime validTo;
        bool selfSigned = false;
        bool needsPassword = false;  // the ID file's password, or the token's PIN
        QString source;       // "Quillmar" for the program's own ID files, "Smart card or token",
                              // or the desktop keyring's own name
        // A token certificate whose private key, if the token holds it, stays hidden until the
        // PIN is given: not known to be the user's own yet (source: Certificate on "label").
        bool keyHidden = false;
        QByteArray certificate;
    };

    // An opened ID. Used by one thread at a time; the key is freed with the last owner.
    struct Signer {
        QByteArray certificate;
        // The signing certificate, then the ID file's other certificates except roots.
        QList<QByteArray> chain;
        std::shared_ptr<evp_pkey_st> key;  // an ID file's key
        std::shared_ptr<TokenKey> token;   // or a key that stays on its token
        bool ecKey = false;
    };

    static QString idsFolder();
    // The ID files, sorted by file name (an ID whose certificate file is missing is left out), then
    // the token identities whose certificates allow signing.
    static QList<DigitalId> digitalIds();
    // A self-signed ID (RSA 3072, five years) under `password`; *id is its new id.
    static bool createSelfSigned(const QString& name, const QString& organization, const QString& email,
                                 const QString& password, QString* id, QString* error);
    // Copies a .pfx/.p12 file into the store after checking that it opens with `password`.
    static bool importId(const QString& path, const QString& password, QString* id, QString* error);
    // Deletes an ID file of the store (and then its certificate file); token identities are refused.
    static bool removeId(const QString& id, QString* error);
    static std::shared_ptr<Signer> openSigner(const QString& id, const QString& password, QString* error);
    static QString signerName(const Signer& signer);
    static QByteArray signerCertificate(const Signer& signer);

    // --- Certificates and certificate files ---
    // The certificate of an ID ("file:" and "store:" ids); empty when there is none.
    static QByteArray certificateOfId(const QString& id);
    // A bare certificate as a listing record with a "cert:" id; all empty when unreadable.
    static DigitalId describeCertificate(const QByteArray& der);
    // The certificates of a .cer, .crt, .pem, .p7b or .p7c file, without duplicates.
    static QList<QByteArray> certificatesInFile(const QString& path, QString* error);
    // The certificates on the tokens and in the desktop keyring that can be envelope recipients
    // (RSA keys; neither trust anchors nor certificates whose key usage rules out key
    // encipherment), each once with a "cert:" id: the user's own identities first ("Keychain"),
    // then those of tokens that hide their keys until the PIN ("Smart card or token"), then
    // everybody else's ("Other people (Keychain)"). When certificates are there and every one is
    // left out, *whyNone (when given) says why.
    static QList<DigitalId> encryptionCertificates(QString* whyNone = nullptr);

    // What a certificate dialog shows.
    struct CertificateDetails {
        bool ok = false;
        QString subject;
        QString issuer;
        QString serial;        // hexadecimal, upper case, colon-separated
        QDateTime validFrom;
        QDateTime validTo;
        QStringList keyUsages; // "Digital Signature", "Non Repudiation", ... and extended usages
        QString sha1;          // colon-separated upper-case fingerprints
        QString sha256;
        QString text;          // OpenSSL's full print-out
    };
    static CertificateDetails certificateDetails(const QByteArray& der);

    // --- Certificate envelopes (CMS EnvelopedData) ---
    // Seals `content` for the recipients with AES-256-CBC; the content key travels RSA-encrypted
    // for each certificate. Empty with *error (may be null) set on failure.
    static QByteArray sealEnvelope(const QList<QByteArray>& certificates, const QByteArray& content, QString* error);
    // Opens an envelope with whichever of the user's IDs is a recipient. When such an ID needs a
    // password that was not given or is wrong, *recipientId names it and *error stays untouched:
    // the caller asks for that password and calls again. Every out-parameter may be null.
    static QByteArray openEnvelope(const QByteArray& envelope, const QString& idPassword, QString* openedWith,
                                   QString* recipientId, QString* error);

    // --- CMS signatures and RFC 3161 timestamps ---
    // What became of the timestamp of one signature. Owned by the caller; starts all empty.
    struct TimestampInfo {
        bool requested = false;  // signing: one was asked for; checking: the signature carries a token
        bool ok = false;         // a token was had and passed every check
        QDateTime time;          // the token's genTime (UTC), with ok
        QString authority;       // the timestamp certificate's common name, else organization, with ok
        bool trusted = false;    // the authority's chain is trusted for timestamping, with ok
        QString trustProblem;    // why not, with ok
        QString problem;         // why there is no valid timestamp
    };

    // Everything signature validation needs to grade one CMS signature.
    struct VerifyResult {
        bool parsed = false;          // the SignedData and its first SignerInfo were read
        bool signatureValid = false;  // the digest matched the bytes and the signature verified
        QString name;
        QString email;
        QString organization;
        QString issuer;
        QByteArray certificate;       // the signer's certificate
        QString fingerprint;          // sha1Hex of it
        bool selfSigned = false;
        bool chainTrusted = false;
        QString trustProblem;
        QDateTime validFrom;
        QDateTime validTo;
        bool hasTimestamp = false;
        TimestampInfo timestamp;
        QString error;                // the first problem found
        // The digest or signature algorithm that can't be checked here, by name; empty when the
        // signature was checked (whatever the outcome).
        QString uncheckable;
        // What is wrong with the signer's issuer chain that no trust in its holder makes good
        // (chainProblem); empty when nothing is.
        QString certificateProblem;
    };

    // A detached CMS SignedData over the ranges (SHA-256, the signing certificate's chain without
    // roots). With an address and a record, a timestamp over the signature value is asked of that
    // RFC 3161 authority (20 s at most) on the calling thread; a token is kept only when it answers
    // this request, and no timestamp problem stops the signature. Empty with *error on failure.
    static QByteArray sign(Signer& signer, const QList<QByteArray>& ranges, const QString& timestampUrl,
                           TimestampInfo* info, QString* error);
    // Checks a detached CMS signature (trailing zero bytes allowed) against the signed ranges.
    static VerifyResult verify(const QByteArray& cms, const QList<QByteArray>& ranges);
};

// The listing summary of a certificate: name, e-mail, organization, issuer, validity and whether
// it is self-signed. id, needsPassword, source and certificate stay empty.
WinCrypto::DigitalId digitalIdFromCertificate(const CertificateInfo& info);

// Checks a TimeStampToken against the signature value it should cover and fills `info` (ok,
// time, authority, trusted, trustProblem, problem).
void checkTimestamp(const QByteArray& token, const QByteArray& signatureValue, WinCrypto::TimestampInfo* info);
