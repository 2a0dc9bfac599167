// Digital IDs: the program's own PKCS#12 files, made, imported, listed, removed and opened with
// OpenSSL 3.

#include "Log.h"
#include "WinCrypto.h"

#include "FileWrite.h"
#include "OpenSsl_p.h"
#include "Platform.h"
#include "Tokens_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

// importPkcs12 gives this text in two cases: the file's MAC doesn't match the password, or a file
// without a MAC can't be parsed, where a wrong password and a damaged file look alike.
const char kWrongPassword[] = "The password is wrong, or the file isn't a digital ID.";

using Pkcs12 = std::unique_ptr<PKCS12, OpenSsl::Deleter<PKCS12, PKCS12_free>>;

// sk_X509_pop_free takes two arguments, while OpenSsl::Deleter is given a function of one, so this
// wrapper supplies X509_free. It frees the certificates along with the stack, so nothing may keep
// a pointer to an element after the owner is gone.
void freeCertificates(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}
using OwnedCertificates = std::unique_ptr<STACK_OF(X509), OpenSsl::Deleter<STACK_OF(X509), freeCertificates>>;

// Fills the caller's error text, which may be null when the caller doesn't want one.
QString fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return message;
}

// Old .pfx files (RC2-40, 3DES) need OpenSSL's "legacy" provider; loading it switches off the
// automatic default provider, so both are loaded, once per process.
void loadProviders()
{
    // These are static because the exit handler below captures nothing and still has to reach both
    // providers.
    static std::once_flag once;
    static OSSL_PROVIDER* standard = nullptr;
    static OSSL_PROVIDER* legacy = nullptr;
    // Threads that arrive during the first call wait here until both providers are loaded, so no
    // caller goes on to parse a file with only one of them.
    std::call_once(once, [] {
        standard = OSSL_PROVIDER_load(nullptr, "default");
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        // A provider that fails to load stays null and leaves entries in OpenSSL's error queue.
        // They are dropped here so that a later lastError() doesn't report them for some other
        // operation.
        ERR_clear_error();
        // Unloaded before OpenSSL's own clean-up at exit, which was registered earlier and so
        // runs later.
        std::atexit([] {
            if (legacy)
                OSSL_PROVIDER_unload(legacy);
            if (standard)
                OSSL_PROVIDER_unload(standard);
        });
    });
}

// Reads a regular file whole; false when it can't be read, with the sentence that refuses
// something other than a file in *refused (may be null).
bool readWholeFile(const QString& path, QByteArray* bytes, QString* refused = nullptr)
{
    QFile file;
    if (!Platform::openRegularFile(file, path, refused))
        return false;
    *bytes = file.readAll();
    // readAll() returns whatever it got even when reading stops early, so the device's error state
    // is what separates a complete read, including that of an empty file, from a broken one.
    return file.error() == QFileDevice::NoError;
}

// Encodes a certificate as DER; the result is empty when encoding fails.
QByteArray derOf(X509* certificate)
{
    // Starting from null makes i2d_X509 allocate the buffer itself. QByteArray then copies it, so
    // the OpenSSL buffer has to be freed here.
    unsigned char* out = nullptr;
    const int size = i2d_X509(certificate, &out);
    if (size <= 0)
        return QByteArray();
    QByteArray der(reinterpret_cast<const char*>(out), size);
    OPENSSL_free(out);
    return der;
}

// What importPkcs12 takes out of a file. The key is owned by this struct until openSigner releases
// it; importId lets it go and keeps only the certificate.
struct Imported {
    OpenSsl::Key key;
    QByteArray certificate;
    QList<QByteArray> chain;  // the file's other certificates, in its order
};

// Opens PKCS#12 bytes with their password.
bool importPkcs12(const QByteArray& bytes, const QString& password, Imported* out, QString* error)
{
    // The providers must be there before parsing, since decrypting an old file asks for its
    // algorithms at that point.
    loadProviders();
    // An empty queue at the start means that lastError() below speaks of this file and not of an
    // earlier failure.
    ERR_clear_error();
    // d2i_PKCS12 moves the pointer it is given past what it has read, so it gets a separate
    // variable.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    Pkcs12 p12(d2i_PKCS12(nullptr, &p, long(bytes.size())));
    if (!p12) {
        fail(error, QStringLiteral("The file couldn't be opened as a digital ID (%1).").arg(OpenSsl::lastError()));
        return false;
    }
    const QByteArray pass = password.toUtf8();
    // Checking the MAC first tells a wrong password apart from a file that can't be decoded for
    // another reason. PKCS12_parse alone would report both as a plain failure.
    if (PKCS12_mac_present(p12.get())) {
        // PKCS#12 writers encode an empty password in two ways, as an empty string or as no
        // password at all, and these give different MACs. With an empty password both forms are
        // tried before it is called wrong.
        const bool macOk = PKCS12_verify_mac(p12.get(), pass.constData(), int(pass.size()))
                           || (pass.isEmpty() && PKCS12_verify_mac(p12.get(), nullptr, 0));
        if (!macOk) {
            ERR_clear_error();
            fail(error, QLatin1String(kWrongPassword));
            return false;
        }
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    // When a MAC is present it has already matched, so a failure here isn't about the password and
    // OpenSSL's reason is shown. Without a MAC a wrong password first shows up here.
    if (!PKCS12_parse(p12.get(), pass.constData(), &key, &certificate, &others)) {
        const QString reason = OpenSsl::lastError();
        fail(error, PKCS12_mac_present(p12.get())
                        ? QStringLiteral("The file couldn't be opened as a digital ID (%1).").arg(reason)
                        : QLatin1String(kWrongPassword));
        return false;
    }
    // The owners take over the three results before any check, so each return below frees them.
    // PKCS12_parse can succeed with a null key or certificate, which is why both are tested next.
    OpenSsl::Key ownedKey(key);
    OpenSsl::Certificate ownedCertificate(certificate);
    OwnedCertificates ownedOthers(others);
    if (!ownedKey) {
        fail(error, QStringLiteral("This file has no private key, so it can't sign."));
        return false;
    }
    if (!ownedCertificate) {
        fail(error, QStringLiteral("This file has no certificate."));
        return false;
    }
    out->key = std::move(ownedKey);
    out->certificate = derOf(ownedCertificate.get());
    // The raw pointer is still valid here because ownedOthers holds the stack until the function
    // returns. It is null when the file has no further certificates.
    for (int i = 0; others && i < sk_X509_num(others); ++i)
        out->chain.append(derOf(sk_X509_value(others, i)));
    return true;
}

// Writes a whole file that must not exist yet, owner-only from its creation, synced.
// EEXIST in *err tells the caller that the name was taken meanwhile.
bool writeNewFile(const QString& path, const QByteArray& bytes, int* err)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the existence check and the creation one step, so two writers can't both get
    // the name. It also refuses a symbolic link at that path, even one that points nowhere.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    // The mode given to open() is reduced by the process's umask; fchmod sets exactly 0600
    // whatever the umask is.
    bool ok = ::fchmod(fd, 0600) == 0;
    // write() may accept only part of the data. If it takes 4096 of 10000 bytes, done becomes 4096
    // and the next turn asks for the remaining 5904. A result of 0 ends the loop as a failure
    // instead of spinning.
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A signal that arrives before anything was written isn't an error; the same piece is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // The sync comes before close, while the descriptor is still there to report a failed write to
    // the disk.
    ok = ok && ::fsync(fd) == 0;
    *err = ok ? 0 : (errno ? errno : EIO);
    // close() stands first in the expression so that the descriptor is closed even when an earlier
    // step failed. The other way round, the short circuit would skip it and leak the descriptor.
    ok = ::close(fd) == 0 && ok;
    // A partly written file is removed, so it neither blocks the name nor passes for a complete
    // one.
    if (!ok)
        QFile::remove(path);
    return ok;
}

// " " and the words for a full disk when the error number `error` says the disk refused the data;
// nothing for other failures, whose message says enough.
QString fullDisk(int error)
{
    // The leading space lets the words follow a finished sentence directly, as in the messages of
    // createSelfSigned and importId; an empty result leaves those messages as they are.
    return error != 0 && FileWrite::reasonFor(error) == FileWrite::diskRefused() ? QLatin1Char(' ') + FileWrite::diskRefused()
                                                                                 : QString();
}

// Stores an ID as `base`.pfx (or "base N.pfx") and its certificate beside it. A name is taken
// only when neither file of it exists; both files are created exclusively, so nothing that
// already exists is ever overwritten. On failure *why holds the error number, 0 for none.
bool storeId(const QString& base, const QByteArray& pfx, const QByteArray& certificate, QString* id, int* why)
{
    *why = 0;
    const QString folder = WinCrypto::idsFolder();
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // For the base "Ana" the names tried are "Ana.pfx", "Ana 2.pfx", "Ana 3.pfx" and so on, with
    // "Ana.pfx.cer" as the companion of the first. The bound ends the search if each name is
    // taken.
    for (int counter = 1; counter < 100000; ++counter) {
        const QString name = counter == 1 ? base + QStringLiteral(".pfx")
                                          : QStringLiteral("%1 %2%3").arg(base, QString::number(counter), QStringLiteral(".pfx"));
        const QString path = QDir(folder).filePath(name);
        const QString companion = path + QStringLiteral(".cer");
        // This check only saves work. The exclusive creation in writeNewFile decides, and a name
        // taken between the two steps comes back as EEXIST and moves on to the next number.
        if (QFileInfo::exists(path) || QFileInfo::exists(companion))
            continue;
        int err = 0;
        if (!writeNewFile(path, pfx, &err)) {
            if (err == EEXIST)
                continue;
            *why = err;
            return false;
        }
        // If the certificate can't be stored, the ID file goes too. digitalIds() skips a .pfx that
        // has no readable .cer, so it would otherwise stay behind unlisted.
        if (!writeNewFile(companion, certificate, &err)) {
            QFile::remove(path);
            if (err == EEXIST)
                continue;
            *why = err;
            return false;
        }
        *id = QStringLiteral("file:") + path;
        return true;
    }
    // Reached when all names were taken. *why is still 0, so the caller adds no words about a full
    // disk.
    return false;
}

QByteArray randomBytes(int count, bool* ok)
{
    // The bytes are uninitialized until RAND_bytes fills them, so the result may be used only when
    // *ok is true.
    QByteArray bytes(count, Qt::Uninitialized);
    *ok = RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) == 1;
    return bytes;
}

} // namespace

// Fills only what the certificate itself tells. The id, the source and whether a password is
// needed depend on where the ID is kept, so digitalIds() sets them afterwards. sealEnvelope uses
// this for a recipient's display name.
WinCrypto::DigitalId digitalIdFromCertificate(const CertificateInfo& info)
{
    WinCrypto::DigitalId id;
    id.name = info.commonName.isEmpty() ? info.organization : info.commonName;
    id.email = info.email;
    id.organization = info.organization;
    id.issuer = info.issuerCommonName.isEmpty() ? info.issuerOrganization : info.issuerCommonName;
    id.validFrom = info.notBefore;
    id.validTo = info.notAfter;
    // Compares the encoded names byte for byte; the signature plays no part.
    id.selfSigned = info.issuerDer == info.subjectDer;
    return id;
}

QString WinCrypto::idsFolder()
{
    return Log::folder(QStringLiteral("DigitalIDs"));
}

// Lists IDs without any password: the details come from the .cer that storeId wrote beside each
// .pfx, and the encrypted file isn't opened. The IDs from Tokens follow the file-based ones.
QList<WinCrypto::DigitalId> WinCrypto::digitalIds()
{
    QList<DigitalId> ids;
    const QDir folder(idsFolder());
    const QFileInfoList files = folder.entryInfoList({QStringLiteral("*.pfx")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        QByteArray der;
        if (!readWholeFile(file.absoluteFilePath() + QStringLiteral(".cer"), &der))
            continue;
        const CertificateInfo info = parseCertificate(der);
        // One damaged certificate file hides only its own ID; the rest of the list is still built.
        if (!info.ok)
            continue;
        DigitalId id = digitalIdFromCertificate(info);
        // The "file:" prefix and the absolute path form the id that openSigner and removeId take
        // apart again; the prefix is 5 characters long, hence their mid(5).
        id.id = QStringLiteral("file:") + file.absoluteFilePath();
        id.needsPassword = true;
        id.source = QStringLiteral("Quillmar");
        ids.append(id);
    }
    ids += Tokens::identities();
    return ids;
}

// Makes an RSA key, builds the certificate around it by hand in DER, signs it with the same key,
// packs both into a PKCS#12 file and stores that through storeId. Nothing is written to disk
// before the last step, so an earlier failure leaves no files.
bool WinCrypto::createSelfSigned(const QString& name, const QString& organization, const QString& email,
                                 const QString& password, QString* id, QString* error)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || password.size() < 6) {
        fail(error, QStringLiteral("A name and a password of at least 6 characters are needed."));
        return false;
    }
    ERR_clear_error();
    OpenSsl::Key key(EVP_RSA_gen(3072));
    if (!key) {
        fail(error, QStringLiteral("Creating the key failed: %1").arg(OpenSsl::lastError()));
        return false;
    }
    unsigned char* publicOut = nullptr;
    // For an RSA key this gives the bare modulus and exponent structure, without an algorithm
    // identifier. That is the form which goes into the certificate's BIT STRING below and which
    // the subject key identifier hashes.
    const int publicSize = i2d_PublicKey(key.get(), &publicOut);
    if (publicSize <= 0) {
        ERR_clear_error();
        fail(error, QStringLiteral("Reading the public key failed."));
        return false;
    }
    const QByteArray publicKey(reinterpret_cast<const char*>(publicOut), publicSize);
    OPENSSL_free(publicOut);

    bool randomOk = false;
    QByteArray serial = randomBytes(16, &randomOk);
    if (!randomOk) {
        ERR_clear_error();
        fail(error, QStringLiteral("The certificate couldn't be made."));
        return false;
    }
    // A set top bit would make the DER INTEGER negative, and serial numbers must be positive. A
    // first byte of 0xF3, for example, becomes 0x73; the other 15 bytes stay random.
    serial[0] = char(quint8(serial[0]) & 0x7F);

    const QByteArray algorithm = derTlv(0x30, derOid(Oid::sha256WithRsa) + derNull());
    QByteArray rdns = derRdn(Oid::commonName, derTlv(0x0C, trimmed.toUtf8()));
    if (!organization.trimmed().isEmpty())
        rdns += derRdn(Oid::organization, derTlv(0x0C, organization.trimmed().toUtf8()));
    if (!email.trimmed().isEmpty())
        rdns += derRdn(Oid::emailAddress, derTlv(0x16, email.trimmed().toUtf8()));
    // The same bytes serve as issuer and subject below, which is what makes
    // digitalIdFromCertificate see the certificate as self-signed.
    const QByteArray subject = derTlv(0x30, rdns);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray usages = derTlv(0x30, derOid("1.3.6.1.4.1.311.10.3.12") + derOid("1.2.840.113583.1.1.5")
                                               + derOid("1.3.6.1.5.5.7.3.4"));
    // Key usage 0xC0 is binary 11000000: bits 0 and 1, digital signature and non-repudiation. The
    // 6 says that the remaining six bits of the byte are unused. It is the one extension marked
    // critical here.
    const QByteArray extensions =
        derExtension(Oid::keyUsage, true, derBitString(QByteArray(1, char(0xC0)), 6))
        + derExtension(Oid::extKeyUsage, false, usages)
        + derExtension(Oid::subjectKeyId, false, derTlv(0x04, digestOf(QLatin1String(Oid::sha1), {publicKey})));
    // The fields must keep X.509's order: version, serial, algorithm, issuer, validity, subject,
    // public key, extensions. Version is written as 2, meaning v3, which extensions require.
    // Validity starts 300 seconds back, so a computer whose clock runs up to five minutes behind
    // already accepts the certificate.
    const QByteArray tbs = derTlv(
        0x30, derTlv(0xA0, derInteger(QByteArray(1, 2))) + derInteger(serial) + algorithm + subject
                  + derTlv(0x30, derTime(now.addSecs(-300)) + derTime(now.addYears(5))) + subject
                  + derTlv(0x30, derTlv(0x30, derOid(Oid::rsaEncryption) + derNull()) + derBitString(publicKey, 0))
                  + derTlv(0xA3, derTlv(0x30, extensions)));
    QString reason;
    const QByteArray signature = OpenSsl::sign(key.get(), tbs, &reason);
    if (signature.isEmpty()) {
        fail(error, QStringLiteral("Signing the certificate failed: %1").arg(reason));
        return false;
    }
    // The signature covers exactly the bytes of tbs, so they go in unchanged, and the algorithm
    // must be the same as the one inside tbs.
    const QByteArray der = derTlv(0x30, tbs + algorithm + derBitString(signature, 0));
    // Reading the finished bytes back gives PKCS12_create the X509 object it needs and stops here
    // if OpenSSL can't parse them.
    const OpenSsl::Certificate certificate = OpenSsl::certificate(der);
    if (!certificate) {
        fail(error, QStringLiteral("The certificate couldn't be made."));
        return false;
    }

    // PKCS#12 with AES-256-CBC under PBKDF2 for key and certificate, and a SHA-256 MAC.
    loadProviders();
    const QByteArray pass = password.toUtf8();
    const QByteArray friendly = trimmed.toUtf8();
    // The MAC iteration count of -1 tells PKCS12_create to leave the MAC out; PKCS12_set_mac below
    // adds it with SHA-256. Without that second call the file would carry no MAC.
    Pkcs12 p12(PKCS12_create(pass.constData(), friendly.constData(), key.get(), certificate.get(), nullptr,
                             NID_aes_256_cbc, NID_aes_256_cbc, PKCS12_DEFAULT_ITER, -1, 0));
    unsigned char* p12Out = nullptr;
    int p12Size = 0;
    // The order matters: the MAC has to be in the structure before i2d_PKCS12 encodes it, and a
    // null p12 stops the chain before either call.
    if (!p12 || PKCS12_set_mac(p12.get(), pass.constData(), int(pass.size()), nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256()) != 1
        || (p12Size = i2d_PKCS12(p12.get(), &p12Out)) <= 0) {
        fail(error, QStringLiteral("Saving the ID failed: %1").arg(OpenSsl::lastError()));
        return false;
    }
    const QByteArray pfx(reinterpret_cast<const char*>(p12Out), p12Size);
    OPENSSL_free(p12Out);

    QString base = trimmed;
    // The name becomes a file name, so path separators, dots and other special characters must not
    // survive: "A/B" gives "A_B". Characters are replaced and not dropped, so a name that wasn't
    // empty doesn't become empty.
    base.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9 _-]")), QStringLiteral("_"));
    int why = 0;
    if (!storeId(base, pfx, der, id, &why)) {
        fail(error, QStringLiteral("The ID couldn't be saved in %1.%2").arg(QDir::toNativeSeparators(idsFolder()), fullDisk(why)));
        return false;
    }
    return true;
}

// Opens the file once with the password to prove that it holds a key and a certificate, then
// stores the original bytes unchanged. The stored copy therefore keeps the same password, which
// isn't saved.
bool WinCrypto::importId(const QString& path, const QString& password, QString* id, QString* error)
{
    QByteArray bytes;
    QString refused;
    if (!readWholeFile(path, &bytes, &refused)) {
        fail(error, refused.isEmpty() ? QStringLiteral("The file couldn't be read.") : refused);
        return false;
    }
    Imported imported;
    if (!importPkcs12(bytes, password, &imported, error))
        return false;
    int why = 0;
    // Only the last suffix is dropped, so "ana.work.p12" is stored as "ana.work.pfx".
    if (!storeId(QFileInfo(path).completeBaseName(), bytes, imported.certificate, id, &why)) {
        fail(error, QStringLiteral("The ID couldn't be saved.%1").arg(fullDisk(why)));
        return false;
    }
    return true;
}

bool WinCrypto::removeId(const QString& id, QString* error)
{
    if (id.startsWith(QLatin1String("store:"))) {
        fail(error, QStringLiteral("IDs on smart cards, tokens and the desktop keyring are managed with their own tools."));
        return false;
    }
    // Only an ID file directly inside the store: ids also come from settings and scripts, and a
    // crafted one must not delete anything else.
    const QString path = id.startsWith(QLatin1String("file:")) ? id.mid(5) : QString();
    const QFileInfo file(path);
    // suffix() is the part after the last dot, so "Ana.pfx.cer" is refused. Comparing canonical
    // folders lets a path that reaches the folder through a link or ".." match, while a link in
    // place of the file itself is refused.
    const bool ours = !path.isEmpty() && file.suffix().compare(QLatin1String("pfx"), Qt::CaseInsensitive) == 0
                      && QFileInfo(file.absolutePath()).canonicalFilePath() == QFileInfo(idsFolder()).canonicalFilePath()
                      && !file.isSymLink();
    if (!ours) {
        fail(error, QStringLiteral("Only digital IDs kept by Quillmar can be removed."));
        return false;
    }
    // The ID file first: while it is there its certificate file keeps it listed and removable.
    if (!QFile::remove(file.absoluteFilePath()))
        return false;
    // The result isn't checked: once the .pfx is gone the ID is no longer listed. A .cer left
    // behind only makes storeId pass over that name.
    QFile::remove(file.absoluteFilePath() + QStringLiteral(".cer"));
    return true;
}

// The prefix of the id picks the way: "store:" goes to Tokens with the rest of the id, "file:" is
// read and decrypted here. Null means failure.
std::shared_ptr<WinCrypto::Signer> WinCrypto::openSigner(const QString& id, const QString& password, QString* error)
{
    if (id.startsWith(QLatin1String("store:")))
        return Tokens::open(id.mid(6), password, error);
    if (!id.startsWith(QLatin1String("file:"))) {
        fail(error, QStringLiteral("The digital ID wasn't found."));
        return nullptr;
    }
    QByteArray bytes;
    if (!readWholeFile(id.mid(5), &bytes)) {
        fail(error, QStringLiteral("The digital ID file is missing."));
        return nullptr;
    }
    Imported imported;
    if (!importPkcs12(bytes, password, &imported, error))
        return nullptr;
    auto signer = std::make_shared<Signer>();
    signer->certificate = imported.certificate;
    // The signer's own certificate always comes first; the loop then adds the others from the
    // file, without a second copy of it and without self-issued ones. Leaf, intermediate and root
    // in the file give a chain of leaf and intermediate. A certificate that parseCertificate can't
    // read is kept.
    signer->chain = {imported.certificate};
    for (const QByteArray& der : imported.chain) {
        if (der == imported.certificate)
            continue;
        const CertificateInfo info = parseCertificate(der);
        if (info.ok && info.issuerDer == info.subjectDer)
            continue;
        signer->chain.append(der);
    }
    signer->ecKey = EVP_PKEY_get_base_id(imported.key.get()) == EVP_PKEY_EC;
    // release() hands the key over from the unique owner to the shared one, so it is freed once,
    // when the last user of the signer lets go.
    signer->key = std::shared_ptr<EVP_PKEY>(imported.key.release(), EVP_PKEY_free);
    return signer;
}

// Falls back to the organization when there is no common name, the same rule as in
// digitalIdFromCertificate, so both show one name for an ID.
QString WinCrypto::signerName(const Signer& signer)
{
    const CertificateInfo info = parseCertificate(signer.certificate);
    return info.commonName.isEmpty() ? info.organization : info.commonName;
}

QByteArray WinCrypto::signerCertificate(const Signer& signer)
{
    return signer.certificate;
}
