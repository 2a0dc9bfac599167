// Certificate security: the crypto pieces, the object-by-object encryption of a document and the
// /Encrypt dictionary spliced into the file qpdf writes.

#include "Security_p.h"

#include "QpdfWriteReady.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstring>
#include <map>
#include <optional>

namespace Security {

namespace {

// Shared by the whole process and not locked, so set the hooks before other threads use them.
// Until setEnvelopeHooks runs, both pointers are null, and encryptForRecipients refuses to work
// without `seal`.
EnvelopeHooks g_hooks;

// Containers nested deeper than this are not followed. Decrypting leaves what lies below as it
// is; encrypting refuses the document, since a string there would stay clear text in a file
// that claims to be encrypted.
constexpr int kMaxDepth = 200;

// Both conversions pass the length explicitly, since ciphertext may contain zero bytes that would
// otherwise end the string early.
QByteArray fromStd(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string toStd(const QByteArray& bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// AES in CBC mode without padding over whole blocks, with qpdf's crypto provider.
QByteArray aesCbc(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& blocks)
{
    std::shared_ptr<QPDFCryptoImpl> crypto = QPDFCryptoProvider::getImpl();
    unsigned char chain[QPDFCryptoImpl::rijndael_buf_size];
    // Copies a full 16 bytes, so the IV must be at least that long.
    std::memcpy(chain, iv.constData(), sizeof chain);
    crypto->rijndael_init(encrypt, reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()), true,
                          chain);
    QByteArray out(blocks.size(), Qt::Uninitialized);
    unsigned char in[QPDFCryptoImpl::rijndael_buf_size];
    // Each step reads 16 bytes, so the size of `blocks` must be a multiple of 16. aesEncrypt
    // ensures that by padding, aesDecrypt by checking cipherShaped.
    for (qsizetype at = 0; at < blocks.size(); at += 16) {
        std::memcpy(in, blocks.constData() + at, sizeof in);
        crypto->rijndael_process(in, reinterpret_cast<unsigned char*>(out.data() + at));
    }
    crypto->rijndael_finalize();
    return out;
}

// A value that can be ciphertext: an IV and at least one whole block.
bool cipherShaped(qsizetype size)
{
    // Even empty data becomes 32 bytes, an IV and one block of padding, so nothing shorter can
    // come from aesEncrypt.
    return size >= 32 && size % 16 == 0;
}

// Encrypts or decrypts the strings of one object graph of direct values, and counts what failed.
struct StringCrypt {
    bool encrypt = false;
    // cryptAll sets this anew for each indirect object, because AES-128 keys depend on the object
    // number.
    QByteArray key;
    // cryptAll also adds the streams that didn't decrypt, so its limit covers strings and streams
    // together.
    int failures = 0;
    // Set only when encrypting. The walk goes on, and cryptAll fails the whole operation at the
    // end.
    bool tooDeep = false;
    bool randomFailed = false;

    // The new value of a string, or nothing when it stays as it is.
    std::optional<std::string> crypt(const std::string& value)
    {
        const QByteArray data = fromStd(value);
        if (encrypt) {
            // Ciphertext is at least 32 bytes, even for an empty string, so an empty result can
            // only mean failure.
            const QByteArray out = aesEncrypt(key, data);
            if (out.isEmpty()) {
                randomFailed = true;
                return std::nullopt;
            }
            return toStd(out);
        }
        // A string of another size can't be ciphertext. It stays as it is and isn't counted as a
        // failure.
        if (!cipherShaped(data.size()))
            return std::nullopt;
        bool ok = false;
        const QByteArray plain = aesDecrypt(key, data, &ok);
        if (!ok) {
            ++failures;
            return std::nullopt;
        }
        return toStd(plain);
    }

    // Changes the document in place, since a QPDFObjectHandle refers to the object and copying the
    // handle doesn't copy the contents. A string passed in directly is ignored; cryptAll handles
    // those itself.
    void transform(QPDFObjectHandle object, int depth)
    {
        if (depth > kMaxDepth) {
            if (encrypt && (object.isArray() || object.isDictionary()))
                tooDeep = true;
            return;
        }
        if (object.isArray()) {
            const int count = object.getArrayNItems();
            for (int i = 0; i < count; ++i) {
                QPDFObjectHandle item = object.getArrayItem(i);
                // Indirect items are visited by cryptAll as objects of their own. Following them
                // here would process them twice and with the wrong object's key.
                if (item.isIndirect())
                    continue;
                if (item.isString()) {
                    if (std::optional<std::string> value = crypt(item.getStringValue()))
                        object.setArrayItem(i, QPDFObjectHandle::newString(*value));
                } else if (item.isArray() || item.isDictionary()) {
                    transform(item, depth + 1);
                }
            }
        } else if (object.isDictionary()) {
            // The /Contents of a signature is kept outside encryption by the PDF format. The
            // dictionary is recognised by having both keys, as /Type may be missing; its other
            // strings are processed normally.
            const bool signature = object.hasKey("/ByteRange") && object.hasKey("/Contents");
            // getKeys returns a separate set of names, so replacing values inside the loop doesn't
            // disturb the iteration.
            for (const std::string& name : object.getKeys()) {
                QPDFObjectHandle value = object.getKey(name);
                if (value.isIndirect())
                    continue;
                if (value.isString()) {
                    if (signature && name == "/Contents")
                        continue;
                    if (std::optional<std::string> out = crypt(value.getStringValue()))
                        object.replaceKey(name, QPDFObjectHandle::newString(*out));
                } else if (value.isArray() || value.isDictionary()) {
                    transform(value, depth + 1);
                }
            }
        }
    }
};

bool isName(QPDFObjectHandle object, const char* name)
{
    return object.isName() && object.getName() == name;
}

// Lets the caller treat a single value and an array alike. An empty array gives null, which
// matches no name and isn't a dictionary.
QPDFObjectHandle firstOf(QPDFObjectHandle object)
{
    if (object.isArray())
        return object.getArrayNItems() > 0 ? object.getArrayItem(0) : QPDFObjectHandle::newNull();
    return object;
}

// Streams whose data is never encrypted: cross-reference and object streams, metadata when it
// stays clear, and streams whose own crypt filter is the identity.
bool streamStaysPlain(QPDFObjectHandle dict, bool encryptMetadata)
{
    QPDFObjectHandle type = dict.getKey("/Type");
    if (isName(type, "/XRef") || isName(type, "/ObjStm") || (!encryptMetadata && isName(type, "/Metadata")))
        return true;
    // Only the first filter is considered: a later /Crypt doesn't exempt the stream.
    if (!isName(firstOf(dict.getKey("/Filter")), "/Crypt"))
        return false;
    QPDFObjectHandle parms = firstOf(dict.getKey("/DecodeParms"));
    // A crypt filter without parameters or without a /Name means /Identity by default, so the data
    // stays as stored.
    if (!parms.isDictionary())
        return true;
    QPDFObjectHandle name = parms.getKey("/Name");
    return !name.isName() || name.getName() == "/Identity";
}

// Describes exactly what encryptForRecipients makes: a 256-bit key and encrypted metadata. These
// fixed values have to agree with the two flags it passes to deriveFileKey, or readers would
// derive another key.
QByteArray dictionaryText(const QList<QByteArray>& envelopes)
{
    QByteArray text = "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 5 /Length 256 /CF << /DefaultCryptFilter "
                      "<< /Type /CryptFilter /CFM /AESV3 /AuthEvent /DocOpen /Length 32 /EncryptMetadata true "
                      "/Recipients [";
    // The order must be the one used for the key, because readers hash the envelopes in the order
    // in which /Recipients lists them.
    for (const QByteArray& envelope : envelopes)
        text += " <" + envelope.toHex() + '>';
    text += " ] >> >> /StmF /DefaultCryptFilter /StrF /DefaultCryptFilter /EncryptMetadata true >>";
    return text;
}

// Most significant byte first: 0xFFFFFFFC becomes FF FF FF FC. encryptForRecipients appends these
// four bytes to the seed inside each envelope.
QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (24 - 8 * i)) & 0xFF);
    return out;
}

// Makes qpdf's unencrypted output refer to the /Encrypt dictionary: the dictionary becomes a new
// last object where the cross-reference table began, and a new table and trailer follow it.
QByteArray spliceEncrypt(const QByteArray& out, const QByteArray& dictionary, QString* error)
{
    const qsizetype s = out.lastIndexOf("startxref");
    if (s < 0) {
        *error = QStringLiteral("Unexpected output (no startxref).");
        return QByteArray();
    }
    // Skips the nine letters of the keyword. The text after it looks like "5000\n%%EOF", and the
    // next line cuts it at the line break.
    QByteArray number = out.mid(s + 9, 30).trimmed();
    number = number.left(number.indexOf('\n')).trimmed();
    bool ok = false;
    const qint64 x = number.toLongLong(&ok);
    // The offset must lead to a classic table. A cross-reference stream would start with an object
    // number instead and is refused here.
    if (!ok || x < 0 || x > out.size() || out.mid(qsizetype(x), 4) != "xref") {
        *error = QStringLiteral("Unexpected output (no cross-reference table).");
        return QByteArray();
    }
    const qsizetype xref = qsizetype(x);
    // Accepts only a table whose first section starts at object 0. Its count is also the first
    // free object number: "0 12" covers objects 0 to 11, so the dictionary becomes object 12.
    static const QRegularExpression header(QStringLiteral("^xref\\s+0\\s+(\\d+)\\s*\\n"));
    // Latin-1 maps each byte to one character, so the matched length can be used as a byte offset
    // in `out`.
    const QRegularExpressionMatch match = header.match(QString::fromLatin1(out.mid(xref, 40)));
    if (!match.hasMatch()) {
        *error = QStringLiteral("Unexpected output (cross-reference table).");
        return QByteArray();
    }
    const int n = match.captured(1).toInt();
    const qsizetype e = xref + match.capturedLength(0);
    const qsizetype t = out.indexOf("trailer", e);
    if (t < 0) {
        *error = QStringLiteral("Unexpected output (no trailer).");
        return QByteArray();
    }
    QByteArray entries = out.mid(e, t - e);
    QByteArray trailer = out.mid(t, s - t);
    const QByteArray object = QByteArray::number(n) + " 0 obj\n" + dictionary + "\nendobj\n";
    // The new object starts where the old table did, so x is its offset. The earlier objects don't
    // move and their entries stay right. An entry must be exactly 20 bytes, hence the ten digits
    // and the space before the line break.
    entries += QByteArray::number(x).rightJustified(10, '0') + " 00000 n \n";
    const qsizetype open = trailer.indexOf("<<");
    if (open < 0) {
        *error = QStringLiteral("Unexpected output (trailer).");
        return QByteArray();
    }
    // The first "<<" opens the trailer dictionary itself, so the new key lands at its top level.
    trailer.insert(open + 2, " /Encrypt " + QByteArray::number(n) + " 0 R");
    static const QRegularExpression size(QStringLiteral("/Size\\s+\\d+"));
    // /Size has to be one more than the highest object number: with the dictionary as object 12 it
    // becomes 13. Going through Latin-1 and back leaves the binary bytes of /ID unchanged.
    trailer = QString::fromLatin1(trailer).replace(size, QStringLiteral("/Size %1").arg(qint64(n) + 1)).toLatin1();
    // The table moves down by the length of the inserted object: with x = 5000 and an object of
    // 900 bytes, startxref becomes 5900.
    return out.left(xref) + object + "xref\n0 " + QByteArray::number(qint64(n) + 1) + '\n' + entries + trailer
           + "startxref\n" + QByteArray::number(x + object.size()) + "\n%%EOF\n";
}

} // namespace

void setEnvelopeHooks(const EnvelopeHooks& hooks)
{
    g_hooks = hooks;
}

const EnvelopeHooks& envelopeHooks()
{
    return g_hooks;
}

// Zero or a negative count also gives an empty array, so callers compare the size with what they
// asked for.
QByteArray randomBytes(int n)
{
    QByteArray out(qMax(n, 0), Qt::Uninitialized);
    if (out.isEmpty())
        return out;
    try {
        QPDFCryptoProvider::getImpl()->provideRandomData(reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()));
    } catch (const std::exception&) {
        return QByteArray(); // never a weaker source
    }
    return out;
}

// The digest is 32 raw bytes, not hex text, and can serve directly as an AES-256 key.
QByteArray sha256(const QByteArray& data)
{
    std::shared_ptr<QPDFCryptoImpl> crypto = QPDFCryptoProvider::getImpl();
    crypto->SHA2_init(256);
    crypto->SHA2_update(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    crypto->SHA2_finalize();
    return fromStd(crypto->SHA2_digest());
}

QByteArray sha1(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

QByteArray aesEncrypt(const QByteArray& key, const QByteArray& data)
{
    const QByteArray iv = randomBytes(16);
    // A failed generator and a key of the wrong size both give an empty result, which real
    // ciphertext can't be.
    if (iv.size() != 16 || (key.size() != 16 && key.size() != 32))
        return QByteArray();
    // The padding is 1 to 16 bytes, never 0, so that aesDecrypt can always remove it. 20 bytes get
    // 12 more and make 48 with the IV; 32 bytes get a whole block and make 64.
    const int pad = 16 - int(data.size() % 16);
    return iv + aesCbc(true, key, iv, data + QByteArray(pad, char(pad)));
}

// Callers must look at *ok, not at the result: an empty array is also the correct plaintext of
// empty data. *ok becomes true only once the whole padding has been checked.
QByteArray aesDecrypt(const QByteArray& key, const QByteArray& data, bool* ok)
{
    *ok = false;
    if (!cipherShaped(data.size()) || (key.size() != 16 && key.size() != 32))
        return QByteArray();
    QByteArray plain = aesCbc(false, key, data.left(16), data.mid(16));
    // The size check guarantees at least one block after the IV, so there is a last byte to read.
    const int pad = quint8(plain.back());
    if (pad < 1 || pad > 16)
        return QByteArray();
    // All padding bytes must hold the same count. This is the only sign of a wrong key, and by
    // chance about one wrong result in 256 still passes, so single successes prove little.
    for (qsizetype i = plain.size() - pad; i < plain.size(); ++i) {
        if (quint8(plain[i]) != pad)
            return QByteArray();
    }
    plain.chop(pad);
    *ok = true;
    return plain;
}

// Hashes the seed, then the envelopes in file order, then four FF bytes when metadata stays clear.
// SHA-256 gives the 32-byte key; SHA-1 gives 20 bytes, cut to 16 for AES-128. Any difference in
// order or content gives another key.
QByteArray deriveFileKey(const QByteArray& seed, const QList<QByteArray>& envelopes, bool encryptMetadata,
                         bool useSha256)
{
    // Envelope content is the 20-byte seed followed by four permission bytes, and only the seed
    // belongs in the hash.
    QByteArray whole = seed.left(20);
    for (const QByteArray& envelope : envelopes)
        whole += envelope;
    if (!encryptMetadata)
        whole += QByteArray(4, char(0xFF));
    return useSha256 ? sha256(whole) : sha1(whole).left(16);
}

// AES-256 uses the file key for every object. AES-128 takes the MD5 of the file key, three bytes
// of object number, two of generation and a fixed suffix, 25 bytes in all.
QByteArray objectKey(const PubSecState& state, QPDFObjGen object)
{
    if (state.aes256)
        return state.key;
    const auto number = quint32(object.getObj());
    const auto generation = quint32(object.getGen());
    QByteArray material = state.key;
    // Low byte first: object 300 of generation 0 adds 2C 01 00 00 00.
    material += char(number & 0xFF);
    material += char((number >> 8) & 0xFF);
    material += char((number >> 16) & 0xFF);
    material += char(generation & 0xFF);
    material += char((generation >> 8) & 0xFF);
    material += "sAlT";
    std::shared_ptr<QPDFCryptoImpl> crypto = QPDFCryptoProvider::getImpl();
    crypto->MD5_init();
    crypto->MD5_update(reinterpret_cast<const unsigned char*>(material.constData()), size_t(material.size()));
    crypto->MD5_finalize();
    QPDFCryptoImpl::MD5_Digest digest;
    crypto->MD5_digest(digest);
    return QByteArray(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Goes over each indirect object once, first its strings, then its stream data. Objects in `plain`
// keep their strings, but their stream data is still processed; `skipped` is left alone
// altogether. The document is changed in place, so after a false result it is partly converted and
// must be thrown away.
bool cryptAll(QPDF& pdf, const PubSecState& state, bool encrypt, QPDFObjGen skipped, const QSet<QPDFObjGen>& plain,
              int* failures, QString* error)
{
    StringCrypt strings;
    strings.encrypt = encrypt;
    // A default QPDFObjGen, 0 0, means that nothing is skipped.
    const bool skipping = skipped.getObj() != 0 || skipped.getGen() != 0;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        const QPDFObjGen og = object.getObjGen();
        if (skipping && og == skipped)
            continue;
        strings.key = objectKey(state, og);
        if (!plain.contains(og)) {
            if (object.isString()) {
                // A string that is an object of its own has no container to change, so the object
                // itself is replaced under the same number.
                if (std::optional<std::string> value = strings.crypt(object.getStringValue()))
                    pdf.replaceObject(og, QPDFObjectHandle::newString(*value));
            } else {
                // A stream's dictionary can hold strings too, and they are processed even when its
                // data stays plain.
                strings.transform(object.isStream() ? object.getDict() : object, 0);
            }
        }
        if (!object.isStream() || streamStaysPlain(object.getDict(), state.encryptMetadata))
            continue;
        // Takes the bytes as stored, with the stream's own filters still applied: encryption is
        // the outermost layer, added after compression and removed before decompression.
        const std::shared_ptr<Buffer> raw = object.getRawStreamData();
        const QByteArray data(reinterpret_cast<const char*>(raw->getBuffer()), qsizetype(raw->getSize()));
        QByteArray out;
        if (encrypt) {
            out = aesEncrypt(strings.key, data);
            if (out.isEmpty())
                strings.randomFailed = true;
        } else if (cipherShaped(data.size())) {
            bool ok = false;
            out = aesDecrypt(strings.key, data, &ok);
            if (!ok) {
                ++strings.failures;
                // Data that didn't decrypt stays as it was and is only counted, so one damaged
                // stream doesn't stop the rest.
                continue;
            }
        } else {
            continue;
        }
        if (strings.randomFailed)
            break;
        QPDFObjectHandle dict = object.getDict();
        // The bytes are still in filtered form, so the same /Filter and /DecodeParms go back with
        // them.
        object.replaceStreamData(toStd(out), dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
    }
    // Set before the checks below, so the caller gets the count even when the result is false.
    if (failures)
        *failures = strings.failures;
    if (strings.randomFailed) {
        if (error)
            *error = QStringLiteral("The system's random number generator failed.");
        return false;
    }
    if (strings.tooDeep) {
        if (error)
            *error = QStringLiteral("The document is nested too deeply to encrypt.");
        return false;
    }
    // Up to 20 failures are tolerated, since some parts may be damaged or only look like
    // ciphertext. From 21 on, the key itself is taken to be wrong.
    if (!encrypt && strings.failures > 20) {
        if (error)
            *error = QStringLiteral("The document didn't decrypt (%1 parts didn't). The key may be wrong.").arg(strings.failures);
        return false;
    }
    return true;
}

// Encrypts the objects in memory, lets qpdf write them as if they were an ordinary unencrypted
// document, then adds the /Encrypt dictionary to the finished bytes. Adding it last keeps its own
// strings, the envelopes, out of the encryption.
QByteArray encryptWithState(const QByteArray& bytes, const PubSecState& state, QString* error)
{
    if (state.key.size() != (state.aes256 ? 32 : 16) || state.dictionary.isEmpty()) {
        *error = QStringLiteral("The document's certificate security is incomplete.");
        return QByteArray();
    }
    try {
        std::unique_ptr<QPDF> pdf = readDocument(bytes);
        // Encrypted input is refused, because the new layer would be put on top of the old one.
        if (pdf->isEncrypted()) {
            *error = QStringLiteral("The document is still encrypted.");
            return QByteArray();
        }
        pdf->getTrailer().removeKey("/XqCrypt");
        // Must come before cryptAll: afterwards the strings and streams hold ciphertext, and
        // nothing may alter them before they are written.
        QpdfTools::readyForWriting(*pdf);
        if (!cryptAll(*pdf, state, true, QPDFObjGen(), {}, nullptr, error))
            return QByteArray();
        QPDFWriter writer(*pdf);
        writer.setOutputMemory();
        // Without object streams qpdf writes a classic cross-reference table, the only kind
        // spliceEncrypt accepts.
        writer.setObjectStreamMode(qpdf_o_disable);
        // Streams now hold ciphertext under their old /Filter. Decoding or compressing them again
        // would ruin them, so this and the next setting make qpdf copy them as they are.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        // A linearized file has its tables in other places, while spliceEncrypt relies on one
        // table after all objects.
        writer.setLinearization(false);
        writer.setPreserveEncryption(false);
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        const QByteArray out(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
        return spliceEncrypt(out, state.dictionary, error);
    } catch (const std::exception& e) {
        *error = messageOf(e);
        return QByteArray();
    }
}

// Seals one random seed for all recipients, derives the file key from the seed and the finished
// envelopes, removes any password security, and hands the plain bytes to encryptWithState.
QByteArray encryptForRecipients(const QByteArray& bytes, const QByteArray& password, const QList<Recipient>& recipients,
                                PubSecState* state, QString* error)
{
    if (!g_hooks.seal) {
        *error = QStringLiteral("Certificate security isn't available on this system yet.");
        return QByteArray();
    }
    if (recipients.isEmpty()) {
        *error = QStringLiteral("Add at least one recipient.");
        return QByteArray();
    }
    // Every envelope carries this same seed, so each recipient arrives at the same file key,
    // whatever permissions they have.
    const QByteArray seed = randomBytes(20);
    if (seed.size() != 20) {
        *error = QStringLiteral("The system's random number generator failed.");
        return QByteArray();
    }
    // Recipients with equal /P share an envelope: three recipients with two different values make
    // two envelopes.
    std::map<quint32, QList<QByteArray>> groups; // ascending /P
    for (const Recipient& recipient : recipients)
        groups[recipient.permissions.pValue()].append(recipient.certificate);
    QList<QByteArray> envelopes;
    for (const auto& [p, certificates] : groups) {
        // The content is 24 bytes, the seed and then /P. When the result is empty, the hook is
        // relied on to have filled in *error.
        const QByteArray envelope = g_hooks.seal(certificates, seed + bigEndian(p), error);
        if (envelope.isEmpty())
            return QByteArray();
        envelopes.append(envelope);
    }
    PubSecState made;
    // Possible only after all envelopes are sealed, since their bytes are part of the hash.
    made.key = deriveFileKey(seed, envelopes, true, true);
    made.dictionary = dictionaryText(envelopes);

    QByteArray plain = bytes;
    // The check with an empty password finds documents that open freely but are still encrypted.
    // removeSecurity then also demands a password that may change the security.
    if (!password.isEmpty() || inspect(bytes, QByteArray()).encrypted) {
        plain = removeSecurity(bytes, password, error);
        if (plain.isEmpty())
            return QByteArray();
    }
    const QByteArray result = encryptWithState(plain, made, error);
    if (result.isEmpty())
        return QByteArray();
    // The caller's state changes only on success. Its permissions keep the default of all bits
    // set, as the author isn't bound by the recipients' limits.
    if (state)
        *state = made;
    return result;
}

} // namespace Security
