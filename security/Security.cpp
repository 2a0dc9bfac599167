// Permissions, reading what protects a document, and password security.

#include "Security_p.h"

#include "QpdfWriteReady.h"

#include <qpdf/QPDFWriter.hh>

namespace Security {

namespace {

// The /P bits of the standard security handlers.
constexpr quint32 kPrint = 0x004;
constexpr quint32 kModify = 0x008;
constexpr quint32 kCopy = 0x010;
constexpr quint32 kAnnotate = 0x020;
constexpr quint32 kFillIn = 0x100;
constexpr quint32 kAccessibility = 0x200;
constexpr quint32 kAssemble = 0x400;
constexpr quint32 kPrintHigh = 0x800;

// qpdf reports /P as a signed int, and the cast keeps its 32 bits so that the masks above apply:
// -4 becomes 0xFFFFFFFC. For an unencrypted document p stays 0, which would read as "nothing
// allowed", so check isEncrypted() first, as isOwnerPassword does.
quint32 pOf(QPDF& pdf)
{
    int r = 0;
    int p = 0;
    pdf.isEncrypted(r, p);
    return quint32(p);
}

// Shared last step of encryptWithPassword and removeSecurity. The writer must already be set to
// memory output and have its encryption settings, because write() runs here and uses them as they
// stand.
QByteArray written(QPDF& pdf, QPDFWriter& writer)
{
    QpdfTools::readyForWriting(pdf);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    // This constructor copies the bytes, so the result stays valid after the writer and its buffer
    // are gone.
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

} // namespace

// Throws when the bytes can't be parsed or the password doesn't open them, so each caller wraps it
// in a try block. qpdf reads from the caller's memory without copying it and loads objects on
// demand: `bytes` must outlive the returned document and stay unchanged.
std::unique_ptr<QPDF> readDocument(const QByteArray& bytes, const QByteArray& password)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processMemoryFile("document", bytes.constData(), size_t(bytes.size()),
                           password.isEmpty() ? nullptr : password.constData());
    return pdf;
}

QString messageOf(const std::exception& e)
{
    return QString::fromLocal8Bit(e.what());
}

// Starts from the granted printing, copying and screen reader bits, then adds a pattern for
// `changes` that also sets the high bits and 0x0C0. The defaults give 0x804 | 0x010 | 0x200 |
// 0xFFFFF5E8 = 0xFFFFFFFC.
quint32 Permissions::pValue() const
{
    quint32 p = 0;
    // High resolution needs both bits, because fromP looks at kPrintHigh only when kPrint is set.
    if (print == 2)
        p |= kPrintHigh | kPrint;
    else if (print > 0)
        p |= kPrint;
    if (copy)
        p |= kCopy;
    if (accessibility)
        p |= kAccessibility;
    // Each pattern is 0xFFFFF0C0 plus the bits of its level: 1 adds 0x400, 2 adds 0x100, 3 adds
    // 0x120 and 4 adds 0x528. A value outside 1 to 4 grants no changes.
    switch (changes) {
    case 1: p |= 0xFFFFF4C0; break;
    case 2: p |= 0xFFFFF1C0; break;
    case 3: p |= 0xFFFFF1E0; break;
    case 4: p |= 0xFFFFF5E8; break;
    default: p |= 0xFFFFF0C0; break;
    }
    return p;
}

Permissions Permissions::fromP(quint32 p)
{
    Permissions result;
    // The strongest right is tested first, since higher levels also carry the bits of lower ones.
    // 0xFFFFF1E0 has no 0x008 but has 0x020, so it gives 3, although 0x100 is set too.
    result.changes = (p & kModify) ? 4 : (p & kAnnotate) ? 3 : (p & kFillIn) ? 2 : (p & kAssemble) ? 1 : 0;
    result.print = !(p & kPrint) ? 0 : (p & kPrintHigh) ? 2 : 1;
    result.copy = p & kCopy;
    // The copy bit implies screen reader access, so a document that allows copying reports it even
    // when 0x200 is clear. A value with copy on and accessibility off therefore doesn't survive a
    // trip through pValue and back.
    result.accessibility = p & (kAccessibility | kCopy);
    return result;
}

QStringList Permissions::describe() const
{
    static const char* const printing[] = {"Not allowed", "Low resolution (150 dpi)", "High resolution"};
    static const char* const changing[] = {"None", "Inserting, deleting and rotating pages",
                                           "Filling in form fields and signing",
                                           "Commenting, filling in form fields and signing", "Any except extracting pages"};
    const auto allowed = [](bool on) { return on ? QStringLiteral("Allowed") : QStringLiteral("Not allowed"); };
    // qBound keeps the index inside its table, so an out-of-range value shows the nearest entry:
    // print 5 reads as high resolution, changes -1 as none.
    return {QStringLiteral("Printing: %1").arg(QLatin1String(printing[qBound(0, print, 2)])),
            QStringLiteral("Changes allowed: %1").arg(QLatin1String(changing[qBound(0, changes, 4)])),
            QStringLiteral("Copying text, images and other content: %1").arg(allowed(copy)),
            QStringLiteral("Text access for screen readers: %1").arg(allowed(accessibility))};
}

bool isCertificateEncrypted(const QByteArray& bytes)
{
    return bytes.contains("/Adobe.PubSec") && bytes.contains("/Encrypt");
}

namespace {

// Whether the stream's filters include a crypt filter that leaves its data as stored: /Identity,
// named or by default.
bool identityCrypt(QPDFObjectHandle stream)
{
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle filters = dict.getKey("/Filter");
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    // A single filter name is handled as a list of one. A missing /Filter is a null object, which
    // doesn't match /Crypt, so the answer is false.
    const int count = filters.isArray() ? filters.getArrayNItems() : 1;
    for (int i = 0; i < count; ++i) {
        QPDFObjectHandle filter = filters.isArray() ? filters.getArrayItem(i) : filters;
        if (!filter.isNameAndEquals("/Crypt"))
            continue;
        // Parameters pair with filters by position: with /Filter [/FlateDecode /Crypt], the crypt
        // filter's name is in the second entry of /DecodeParms.
        QPDFObjectHandle parm = parms.isArray() ? parms.getArrayItem(i) : parms;
        QPDFObjectHandle name = parm.isDictionary() ? parm.getKey("/Name") : QPDFObjectHandle::newNull();
        if (!name.isName() || name.getName() == "/Identity")
            return true;
    }
    return false;
}

// The streams of an encrypted document that its own crypt filter leaves unencrypted.
// qpdf's exceptions pass to the caller.
int countPlainStreams(QPDF& pdf)
{
    QPDFObjectHandle metadata = pdf.getRoot().getKey("/Metadata");
    QPDFObjectHandle encryptMetadata = pdf.getTrailer().getKey("/Encrypt").getKey("/EncryptMetadata");
    // Only an explicit false counts; a missing /EncryptMetadata means that metadata is encrypted.
    const bool plainMetadata = encryptMetadata.isBool() && !encryptMetadata.getBoolValue();
    int count = 0;
    for (QPDFObjectHandle& object : pdf.getAllObjects()) {
        if (!object.isStream() || !identityCrypt(object))
            continue;
        // The document itself declares this stream clear, so it isn't reported as an exception to
        // the encryption.
        if (plainMetadata && metadata.isIndirect() && object.getObjGen() == metadata.getObjGen())
            continue;
        ++count;
    }
    return count;
}

} // namespace

// Reads the document up to twice: with the given password for the method and permissions, then
// without one to learn whether opening needs a password. Certificate security is recognised from
// the raw bytes first and returns before qpdf parses anything.
Info inspect(const QByteArray& bytes, const QByteArray& password)
{
    Info info;
    if (isCertificateEncrypted(bytes)) {
        info.encrypted = true;
        info.certificate = true;
        info.method = QStringLiteral("certificate");
        return info;
    }
    try {
        std::unique_ptr<QPDF> pdf = readDocument(bytes, password);
        int r = 0;
        int p = 0;
        int v = 0;
        QPDF::encryption_method_e stream = QPDF::e_none;
        QPDF::encryption_method_e string = QPDF::e_none;
        QPDF::encryption_method_e file = QPDF::e_none;
        // The defaults of Info already describe an unprotected document: not encrypted, with every
        // permission granted.
        if (!pdf->isEncrypted(r, p, v, stream, string, file))
            return info;
        info.encrypted = true;
        info.revision = r;
        // Handlers before version 4 have no crypt filters: qpdf reports no method, and they use RC4.
        if (stream == QPDF::e_none && v < 4)
            stream = QPDF::e_rc4;
        switch (stream) {
        case QPDF::e_rc4: {
            QPDFObjectHandle length = pdf->getTrailer().getKey("/Encrypt").getKey("/Length");
            const long long bits = length.isInteger() ? length.getIntValue() : 0;
            // Without a positive /Length the key size follows from V: 40 bits for V 1, otherwise
            // 128.
            info.method = QStringLiteral("RC4 %1-bit").arg(bits > 0 ? bits : v == 1 ? 40 : 128);
            break;
        }
        case QPDF::e_aes: info.method = QStringLiteral("AES-128"); break;
        case QPDF::e_aesv3: info.method = QStringLiteral("AES-256"); break;
        default: info.method = QStringLiteral("none"); break;
        }
        info.permissions = Permissions::fromP(quint32(p));
        // An open password counts as owner access when /P already grants high resolution printing,
        // modifying and copying, the same 0x81C that isOwnerPassword tests.
        info.ownerAccess = pdf->ownerPasswordMatched()
                           || (info.permissions.print == 2 && info.permissions.changes == 4 && (quint32(p) & kCopy));
        try {
            info.plainStreams = countPlainStreams(*pdf);
        } catch (const std::exception&) {
            // Objects that can't all be read count none; the security itself was read.
        }
    } catch (const std::exception& e) {
        info.error = messageOf(e);
        return info;
    }
    try {
        // Only whether this throws matters. The first reading succeeded, so a failure here comes
        // from the missing password and not from damage.
        readDocument(bytes);
    } catch (const std::exception&) {
        info.openPasswordRequired = true;
    }
    return info;
}

// A wrong password and a damaged file both give false, without telling them apart.
bool isOwnerPassword(const QByteArray& bytes, const QByteArray& password)
{
    try {
        std::unique_ptr<QPDF> pdf = readDocument(bytes, password);
        if (!pdf->isEncrypted())
            return true;
        constexpr quint32 kAllUses = kPrint | kModify | kCopy | kPrintHigh;
        return (pOf(*pdf) & kAllUses) == kAllUses || pdf->ownerPasswordMatched();
    } catch (const std::exception&) {
        return false;
    }
}

QByteArray encryptWithPassword(const QByteArray& bytes, const QByteArray& password, const PasswordOptions& options,
                               QString* error)
{
    // With equal passwords, whoever opens the document would also hold the owner password, and the
    // restrictions would mean nothing. Two empty passwords pass this test and are caught by the
    // next one.
    if (!options.openPassword.isEmpty() && options.permissionsPassword == options.openPassword) {
        *error = QStringLiteral("The two passwords must be different.");
        return QByteArray();
    }
    if (options.openPassword.isEmpty() && options.permissionsPassword.isEmpty()) {
        *error = QStringLiteral("Choose a password to open the document, a permissions password, or both.");
        return QByteArray();
    }
    try {
        std::unique_ptr<QPDF> pdf = readDocument(bytes, password);
        if (pdf->isEncrypted() && !isOwnerPassword(bytes, password)) {
            *error = QStringLiteral("This document's security can only be changed with its permissions password.");
            return QByteArray();
        }
        const bool restricted = !options.permissionsPassword.isEmpty();
        const Permissions all;
        // Without a permissions password, options.permissions is ignored and everything is
        // granted. `p` refers to one of the two objects without copying, so `all` has to live as
        // long as it.
        const Permissions& p = restricted ? options.permissions : all;
        const QByteArray owner = restricted ? options.permissionsPassword : options.openPassword;
        const qpdf_r3_print_e print = p.print == 2 ? qpdf_r3p_full : p.print == 1 ? qpdf_r3p_low : qpdf_r3p_none;
        QPDFWriter writer(*pdf);
        writer.setOutputMemory();
        // The four flags from `changes` are page assembly, commenting, form filling and other
        // modification. Level 2 sets only form filling, level 3 adds commenting, and level 1 sets
        // only assembly, in line with the patterns in pValue. An empty open password lets the
        // document open without asking.
        writer.setR6EncryptionParameters(options.openPassword.constData(), owner.constData(), p.accessibility, p.copy,
                                         p.changes == 1 || p.changes == 4, p.changes == 3 || p.changes == 4,
                                         p.changes >= 2, p.changes == 4, print, options.encryptMetadata);
        return written(*pdf, writer);
    } catch (const std::exception& e) {
        *error = messageOf(e);
        return QByteArray();
    }
}

// An unencrypted document is accepted and simply written anew. encryptForRecipients uses this to
// get plain bytes before it applies certificate security.
QByteArray removeSecurity(const QByteArray& bytes, const QByteArray& password, QString* error)
{
    try {
        std::unique_ptr<QPDF> pdf = readDocument(bytes, password);
        if (pdf->isEncrypted() && !isOwnerPassword(bytes, password)) {
            *error = QStringLiteral("Removing this document's security needs its permissions password.");
            return QByteArray();
        }
        QPDFWriter writer(*pdf);
        writer.setOutputMemory();
        // qpdf keeps a document's encryption by default, so without this call the output would
        // still be encrypted.
        writer.setPreserveEncryption(false);
        return written(*pdf, writer);
    } catch (const std::exception& e) {
        *error = messageOf(e);
        return QByteArray();
    }
}

} // namespace Security
