#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Document security on whole documents held as bytes: the permissions a document grants, password
// security (the standard security handler, AES-256 revision 6, written by qpdf) and certificate
// security (the public-key handler /Adobe.PubSec with AES, whose strings and streams are encrypted
// here). Stateless apart from the envelope hooks; any thread, one qpdf document per call.
namespace Security {

// What a user may do with a document, and its 32-bit /P value of the PDF security handlers.
struct Permissions {
    int print = 2;              // 0 not allowed, 1 low resolution, 2 high resolution
    int changes = 4;            // 0 none; 1 pages; 2 forms and signing; 3 also comments; 4 any but extracting pages
    bool copy = true;
    bool accessibility = true;  // text access for screen readers

    quint32 pValue() const;
    static Permissions fromP(quint32 p);
    // Four lines: printing, changes, copying, screen readers.
    QStringList describe() const;

    bool operator==(const Permissions& o) const
    {
        return print == o.print && changes == o.changes && copy == o.copy && accessibility == o.accessibility;
    }
};

// What protects one document, and what the password in use allows.
struct Info {
    bool encrypted = false;
    bool certificate = false;        // certificate (public-key) security
    QString method;                  // "AES-256", "AES-128", "RC4 40-bit", "none", "certificate"
    int revision = 0;                // the standard handler's R; 0 for certificate security
    bool ownerAccess = true;         // the password in use grants every permission
    Permissions permissions;
    bool openPasswordRequired = false;
    int recipientCount = 0;          // envelopes (certificate security only)
    int plainStreams = 0;            // streams of an encrypted document stored unencrypted by their
                                     // own /Identity crypt filter (the metadata stream aside when
                                     // the document leaves its metadata unencrypted)
    QString error;                   // why reading failed; look at it before the other fields
};

// Password security to apply. With no permissions password the document grants everything and
// the open password also serves as the owner password.
struct PasswordOptions {
    QByteArray openPassword;         // UTF-8; empty for none
    QByteArray permissionsPassword;  // UTF-8; empty for none
    Permissions permissions;         // for whoever opens without the permissions password
    bool encryptMetadata = true;
};

// One recipient of certificate security.
struct Recipient {
    QByteArray certificate;          // X.509, DER
    Permissions permissions;
    QString name;                    // for display only
};

// What the engine keeps with an open document protected by certificate (public-key) security, so
// that every save can encrypt it again for the same recipients. A plain value; the default means
// "no certificate security".
struct PubSecState {
    QByteArray key;                  // the file key: 32 bytes (AES-256) or 16 (AES-128)
    QByteArray dictionary;           // the /Encrypt dictionary as PDF text, copied into every save
    bool aes256 = true;              // false: AES-128 with a key per object
    bool encryptMetadata = true;
    quint32 permissions = 0xFFFFFFFF; // /P granted to whoever opened it; all for the author
    QString openedWith;              // the digital ID that opened it; empty for the author
    // Strings and streams shaped like ciphertext that did not decrypt when the document was
    // opened. They stay as they were in the file, so encrypting the document again would
    // encrypt them twice: a document with any of them must not be saved with this state.
    int undecryptedParts = 0;

    // Certificate-protected only while both the key and the dictionary are known.
    bool present() const { return !key.isEmpty() && !dictionary.isEmpty(); }
};

// Certificate envelopes (CMS EnvelopedData), made and opened by the platform layer. `seal` wraps
// `content` for the DER certificates; `open` unwraps an envelope with one of the user's digital
// IDs, reporting the ID's name, or the id of an ID that needs its password.
struct EnvelopeHooks {
    QByteArray (*seal)(const QList<QByteArray>& certificates, const QByteArray& content, QString* error) = nullptr;
    QByteArray (*open)(const QByteArray& envelope, const QString& idPassword, QString* openedWith,
                       QString* recipientId, QString* error) = nullptr;
};

// --- Reading security ---

// True when the raw bytes contain both "/Adobe.PubSec" and "/Encrypt". A plain byte search that
// needs no parser, so it also answers for files no PDF library will open; a file whose /Encrypt
// keys were renamed after decryption no longer passes.
bool isCertificateEncrypted(const QByteArray& bytes);
// What protects the document and what `password` (may be empty) allows. Never fails outright:
// a wrong password or a damaged file leaves `error` set.
Info inspect(const QByteArray& bytes, const QByteArray& password);
// Whether `password` may change the document's security: true for an unencrypted document, for
// the owner password, and for an open password that already allows printing at high quality,
// modifying and copying (/P with 0x81C).
bool isOwnerPassword(const QByteArray& bytes, const QByteArray& password);

// --- Password security (error must not be null) ---

// The document protected with AES-256 (revision 6); `password` is the one it is open with now.
QByteArray encryptWithPassword(const QByteArray& bytes, const QByteArray& password, const PasswordOptions& options,
                               QString* error);
// The document without any encryption.
QByteArray removeSecurity(const QByteArray& bytes, const QByteArray& password, QString* error);

// --- Certificate security ---

void setEnvelopeHooks(const EnvelopeHooks& hooks);
// Cryptographic pieces; randomBytes is empty when the system's generator fails.
QByteArray randomBytes(int n);
QByteArray sha256(const QByteArray& data);
QByteArray sha1(const QByteArray& data);
// A random 16-byte IV and the AES-CBC ciphertext with PKCS#7 padding; a 16- or 32-byte key.
QByteArray aesEncrypt(const QByteArray& key, const QByteArray& data);
QByteArray aesDecrypt(const QByteArray& key, const QByteArray& data, bool* ok);

// The document encrypted for the recipients (one envelope per group with equal permissions);
// `password` is the one it is open with now, when it has password security. error must not be
// null; *state (may be null) receives the author's state.
QByteArray encryptForRecipients(const QByteArray& bytes, const QByteArray& password, const QList<Recipient>& recipients,
                                PubSecState* state, QString* error);
// The plain document encrypted with an existing state. error must not be null.
QByteArray encryptWithState(const QByteArray& bytes, const PubSecState& state, QString* error);

// Opens certificate security with the user's digital IDs. On failure *error holds a sentence, or
// "password" with *recipientId naming the ID whose password is needed. state, recipientId and
// error may be null.
QByteArray decryptWithIds(const QByteArray& bytes, const QString& idPassword, PubSecState* state, QString* recipientId,
                          QString* error);
// Decrypts certificate-protected bytes with a known state. *undecryptedParts (may be null)
// receives the number of ciphertext-shaped parts that stayed as they were.
QByteArray decryptWithState(const QByteArray& bytes, const PubSecState& state, QString* error,
                            int* undecryptedParts = nullptr);
// The summary of a document protected with `state`, from the state alone.
Info inspectCertificate(const QByteArray& bytes, const PubSecState& state);

} // namespace Security
