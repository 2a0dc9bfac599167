// Opening certificate security: the /Encrypt dictionary of the public-key handler, the user's
// digital IDs through the envelope hooks, and decryption of every object.
//
// qpdf cannot open the public-key handler, so it is given the file only after every /Encrypt key
// has been overwritten in place with "/XqCrypt" (same length: offsets and cross-reference data
// stay valid). qpdf then reads an unencrypted document whose trailer points at the old
// dictionary, and the strings and streams are decrypted here.

#include "Security_p.h"

#include "QpdfWriteReady.h"

#include <QRegularExpression>

#include <qpdf/QPDFWriter.hh>

#include <set>

namespace Security {

namespace {

// What the envelope layer answers when none of the user's IDs is a recipient of one envelope.
// With several envelopes that is no error of its own: only when no envelope opens does it matter,
// and then the document's own sentence says it better.
const char kNotARecipient[] = "None of your digital IDs is a recipient of this document.";

// The trailer's /XqCrypt entry; *og is its object (both numbers 0 when the entry is direct).
QPDFObjectHandle readPubSecDictionary(QPDF& pdf, QPDFObjGen* og)
{
    QPDFObjectHandle entry = pdf.getTrailer().getKey("/XqCrypt");
    *og = entry.isIndirect() ? entry.getObjGen() : QPDFObjGen();
    return entry;
}

// Adds the indirect objects that `root` reaches to *objects. Strings of the security handler's own
// data are never encrypted, also where the dictionary keeps them in objects of their own.
void collectReachable(QPDFObjectHandle root, QSet<QPDFObjGen>* objects)
{
    QList<QPDFObjectHandle> pending{root};
    int budget = 10000;
    while (!pending.isEmpty() && --budget > 0) {
        QPDFObjectHandle object = pending.takeLast();
        if (object.isIndirect()) {
            if (objects->contains(object.getObjGen()))
                continue;
            objects->insert(object.getObjGen());
        }
        if (object.isArray()) {
            for (QPDFObjectHandle item : object.aitems())
                pending.append(item);
        } else if (object.isDictionary()) {
            for (const auto& [key, value] : object.ditems())
                pending.append(value);
        }
    }
}

QByteArray decryptDocument(QPDF& pdf, const PubSecState& state, int* failures, QString* error)
{
    QPDFObjGen encryptObject;
    QPDFObjectHandle encrypt = readPubSecDictionary(pdf, &encryptObject);
    QSet<QPDFObjGen> plain;
    std::set<int> objectStreams;
    for (const auto& [og, entry] : pdf.getXRefTable()) {
        if (entry.getType() == 2) {
            plain.insert(og);
            objectStreams.insert(entry.getObjStreamNumber());
        }
    }
    // Before any object inside them is read, so that qpdf parses the objects from clear data.
    // (The /Encrypt dictionary itself never sits in an object stream.)
    for (int number : objectStreams) {
        QPDFObjectHandle stream = pdf.getObjectByID(number, 0);
        if (!stream.isStream())
            continue;
        const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
        bool ok = false;
        const QByteArray data =
            aesDecrypt(objectKey(state, QPDFObjGen(number, 0)),
                       QByteArray(reinterpret_cast<const char*>(raw->getBuffer()), qsizetype(raw->getSize())), &ok);
        if (!ok) {
            *error = QStringLiteral("An object stream didn't decrypt: the key isn't right.");
            return QByteArray();
        }
        QPDFObjectHandle dict = stream.getDict();
        stream.replaceStreamData(std::string(data.constData(), size_t(data.size())), dict.getKey("/Filter"),
                                 dict.getKey("/DecodeParms"));
    }
    collectReachable(encrypt, &plain);
    if (!cryptAll(pdf, state, false, encryptObject, plain, failures, error))
        return QByteArray();
    pdf.getTrailer().removeKey("/XqCrypt");
    QpdfTools::readyForWriting(pdf);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // Every stream stays as its filters have it, as the encrypting side wrote it: one whose data
    // does not decode (which readers still show) must not stop the document from opening.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    writer.setPreserveEncryption(false);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

QString nameOf(QPDFObjectHandle object)
{
    return object.isName() ? QString::fromStdString(object.getName()) : QString();
}

// The dictionary as PDF text with the indirect objects inside it copied in, so that the text
// means the same in every file it is written into. Empty when that cannot be done (a loop, a
// stream).
QByteArray resolvedText(QPDFObjectHandle dictionary)
{
    try {
        QPDFObjectHandle copy = dictionary.shallowCopy();
        copy.makeDirect();
        return QByteArray::fromStdString(copy.unparse());
    } catch (const std::exception&) {
        return QByteArray();
    }
}

} // namespace

QByteArray renameEncryptKey(const QByteArray& bytes)
{
    QByteArray out = bytes;
    static const char kKey[] = "/Encrypt";
    constexpr qsizetype kLength = sizeof kKey - 1;
    for (qsizetype at = out.indexOf(kKey); at >= 0; at = out.indexOf(kKey, at + kLength)) {
        const qsizetype next = at + kLength;
        const char c = next < out.size() ? out.at(next) : '\0';
        if (next >= out.size() || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '<' || (c >= '0' && c <= '9'))
            out.replace(at, kLength, "/XqCrypt");
    }
    return out;
}

QByteArray decryptWithState(const QByteArray& bytes, const PubSecState& state, QString* error, int* undecryptedParts)
{
    QString reason;
    int failures = 0;
    QByteArray result;
    try {
        const QByteArray renamed = renameEncryptKey(bytes); // qpdf reads it in place: it outlives pdf
        std::unique_ptr<QPDF> pdf = readDocument(renamed);
        result = decryptDocument(*pdf, state, &failures, &reason);
    } catch (const std::exception& e) {
        reason = messageOf(e);
        result.clear();
    }
    if (result.isEmpty()) {
        if (error)
            *error = reason;
        return QByteArray();
    }
    if (undecryptedParts)
        *undecryptedParts = failures;
    return result;
}

QByteArray decryptWithIds(const QByteArray& bytes, const QString& idPassword, PubSecState* state, QString* recipientId,
                          QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return QByteArray();
    };
    const EnvelopeHooks& hooks = envelopeHooks();
    if (!hooks.open)
        return fail(QStringLiteral("Certificate security isn't available on this system yet."));
    try {
        const QByteArray renamed = renameEncryptKey(bytes); // qpdf reads it in place: it outlives pdf
        std::unique_ptr<QPDF> pdf = readDocument(renamed);
        QPDFObjGen og;
        QPDFObjectHandle encrypt = readPubSecDictionary(*pdf, &og);
        if (!encrypt.isDictionary() || nameOf(encrypt.getKey("/Filter")) != QLatin1String("/Adobe.PubSec"))
            return fail(QStringLiteral("This isn't certificate security."));
        const QString subFilter = nameOf(encrypt.getKey("/SubFilter"));
        QPDFObjectHandle v = encrypt.getKey("/V");
        const long long version = v.isInteger() ? v.getIntValue() : 0;
        if (subFilter != QLatin1String("/adbe.pkcs7.s5") || version < 4)
            return fail(QStringLiteral("This certificate security (%1, version %2) isn't one Quillmar reads; it reads AES "
                                       "(adbe.pkcs7.s5).")
                            .arg(subFilter, QString::number(version)));
        QPDFObjectHandle stmF = encrypt.getKey("/StmF");
        const std::string filterName = stmF.isName() ? stmF.getName() : std::string("/DefaultCryptFilter");
        QPDFObjectHandle cf = encrypt.getKey("/CF");
        QPDFObjectHandle filter = cf.isDictionary() ? cf.getKey(filterName) : QPDFObjectHandle::newNull();
        if (!filter.isDictionary())
            return fail(QStringLiteral("The certificate security's crypt filter is missing."));
        PubSecState made;
        const QString method = nameOf(filter.getKey("/CFM"));
        if (method == QLatin1String("/AESV3"))
            made.aes256 = true;
        else if (method == QLatin1String("/AESV2"))
            made.aes256 = false;
        else
            return fail(QStringLiteral("This certificate security uses an old cipher (%1) Quillmar doesn't read.").arg(method));
        for (QPDFObjectHandle holder : {filter, encrypt}) {
            QPDFObjectHandle flag = holder.getKey("/EncryptMetadata");
            if (flag.isBool())
                made.encryptMetadata = flag.getBoolValue();
        }
        QList<QByteArray> envelopes;
        QPDFObjectHandle recipients = filter.getKey("/Recipients");
        if (recipients.isString()) {
            envelopes.append(QByteArray::fromStdString(recipients.getStringValue()));
        } else if (recipients.isArray()) {
            for (QPDFObjectHandle item : recipients.aitems()) {
                if (item.isString())
                    envelopes.append(QByteArray::fromStdString(item.getStringValue()));
            }
        }
        if (envelopes.isEmpty())
            return fail(QStringLiteral("The certificate security names no recipients."));

        QByteArray content;
        QString lastError;
        QString needsPassword;
        for (const QByteArray& envelope : envelopes) {
            QString openedWith;
            QString callRecipient;
            QString callError;
            content = hooks.open(envelope, idPassword, &openedWith, &callRecipient, &callError);
            if (content.size() > 23) {
                made.openedWith = openedWith;
                break;
            }
            content.clear();
            if (needsPassword.isEmpty() && !callRecipient.isEmpty())
                needsPassword = callRecipient;
            if (!callError.isEmpty() && callError != QLatin1String(kNotARecipient))
                lastError = callError;
        }
        if (content.isEmpty()) {
            if (recipientId)
                *recipientId = needsPassword;
            if (!needsPassword.isEmpty())
                return fail(QStringLiteral("password"));
            return fail(!lastError.isEmpty() ? lastError
                                             : QStringLiteral("None of your digital IDs can open this document: it was "
                                                              "encrypted for other people's certificates."));
        }
        made.key = deriveFileKey(content.left(20), envelopes, made.encryptMetadata, made.aes256);
        made.permissions = (quint32(quint8(content[20])) << 24) | (quint32(quint8(content[21])) << 16)
                           | (quint32(quint8(content[22])) << 8) | quint32(quint8(content[23]));
        QString reason;
        const QByteArray result = decryptDocument(*pdf, made, &made.undecryptedParts, &reason);
        if (result.isEmpty())
            return fail(reason);
        // After decrypting: making the copy direct also changes the nested objects it shares with
        // the dictionary, which decrypting must still see as they are in the file.
        made.dictionary = resolvedText(encrypt);
        if (made.dictionary.isEmpty())
            return fail(QStringLiteral("The certificate security's dictionary can't be read."));
        if (state)
            *state = made;
        return result;
    } catch (const std::exception& e) {
        return fail(messageOf(e));
    }
}

Info inspectCertificate(const QByteArray& bytes, const PubSecState& state)
{
    Q_UNUSED(bytes)
    Info info;
    info.encrypted = true;
    info.certificate = true;
    info.method = state.aes256 ? QStringLiteral("AES-256") : QStringLiteral("AES-128");
    info.permissions = Permissions::fromP(state.permissions);
    constexpr quint32 kAllUses = 0x81C;
    info.ownerAccess = state.permissions == 0xFFFFFFFF || (state.permissions & kAllUses) == kAllUses;
    static const QRegularExpression recipients(QStringLiteral("/Recipients\\s*\\[([^\\]]*)\\]"));
    const QRegularExpressionMatch match = recipients.match(QString::fromLatin1(state.dictionary));
    info.recipientCount = match.hasMatch() ? int(match.captured(1).count(QLatin1Char('<'))) : 1;
    return info;
}

} // namespace Security
