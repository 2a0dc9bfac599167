// The DER writer and reader, certificate records and the CMS SignedData reader. Pure code over
// byte strings; the OpenSSL side (digests, signatures, trust) is in linux/Crypto.cpp.

#include "WinCrypto.h"

#include <QStringList>

namespace {

// Writes the shortest length form, as DER demands: one byte below 128, otherwise 0x80 plus the
// count of length bytes, then those bytes, highest first. 127 becomes 7F, 128 becomes 81 80 and
// 300 (0x012C) becomes 82 01 2C.
void appendLength(QByteArray& out, qsizetype length)
{
    if (length < 0x80) {
        out.append(char(length));
        return;
    }
    QByteArray bytes;
    for (quint64 rest = quint64(length); rest; rest >>= 8)
        bytes.prepend(char(rest & 0xFF));
    out.append(char(0x80 + bytes.size()));
    out.append(bytes);
}

// The reader's one recursive step: `depth` counts the indefinite-length elements around this
// one, so that hostile nesting ends at the cap instead of the end of the stack.
DerElement readAt(const QByteArray& bytes, qsizetype* offset, int depth)
{
    DerElement bad;
    // Failure is an element with a negative tag, which callers test for. *offset moves only on
    // success, so a failed read leaves the caller's position as it was.
    if (depth > kDerMaxDepth)
        return bad;
    const qsizetype start = *offset;
    const qsizetype size = bytes.size();
    if (start < 0 || size - start < 2)
        return bad;
    const auto byte = [&](qsizetype i) { return quint8(bytes[i]); };
    const quint8 tag = byte(start);
    // Low five bits all set announce a tag number in further bytes; this reader handles one-byte
    // tags only.
    if ((tag & 0x1F) == 0x1F)
        return bad;
    const quint8 first = byte(start + 1);
    qsizetype contentStart = start + 2;
    // 0x80 is BER's indefinite length: the content runs up to two zero bytes. Only constructed
    // elements (bit 0x20) may use it, since the end is found by stepping over whole child
    // elements; zeros inside a child therefore don't end the parent.
    if (first == 0x80) {
        if (!(tag & 0x20))
            return bad;
        qsizetype pos = contentStart;
        // Ends on every input: each child read moves `pos` on by at least two bytes, and running
        // out of bytes makes the nested read fail.
        for (;;) {
            if (size - pos >= 2 && byte(pos) == 0 && byte(pos + 1) == 0)
                break;
            if (readAt(bytes, &pos, depth + 1).tag < 0)
                return bad;
        }
        DerElement e;
        e.tag = tag;
        // `content` leaves out the two closing zero bytes, while `raw` and the new offset include
        // them, so the next read starts at the following sibling.
        e.content = bytes.mid(contentStart, pos - contentStart);
        e.raw = bytes.mid(start, pos + 2 - start);
        *offset = pos + 2;
        return e;
    }
    quint64 length = first;
    if (first > 0x80) {
        const int n = first - 0x80;
        // At most four length bytes, which keeps the value below 2^32 and the shifts below free of
        // overflow.
        if (n > 4 || size - contentStart < n)
            return bad;
        length = 0;
        for (int i = 0; i < n; ++i)
            length = (length << 8) | byte(contentStart + i);
        contentStart += n;
    }
    // Compares with the bytes left instead of adding to contentStart, so a huge length can't
    // overflow the sum.
    if (length > quint64(size - contentStart))
        return bad;
    DerElement e;
    e.tag = tag;
    e.content = bytes.mid(contentStart, qsizetype(length));
    e.raw = bytes.mid(start, contentStart + qsizetype(length) - start);
    *offset = contentStart + qsizetype(length);
    return e;
}

// Tag 0x0C is UTF8String and 0x1E is BMPString, two bytes per character with the high one first:
// 00 41 gives "A". An odd last byte is dropped. Other tags are read as Latin-1, which accepts
// every byte.
QString decodeString(const DerElement& value)
{
    switch (value.tag) {
    case 0x0C:
        return QString::fromUtf8(value.content);
    case 0x1E: {
        QString text;
        const QByteArray& b = value.content;
        for (qsizetype i = 0; i + 1 < b.size(); i += 2)
            text.append(QChar(char16_t((quint8(b[i]) << 8) | quint8(b[i + 1]))));
        return text;
    }
    default:
        return QString::fromLatin1(value.content);
    }
}

// Reads the element at the start of `bytes` and ignores whatever follows it; empty input gives the
// failed element.
DerElement readOne(const QByteArray& bytes)
{
    qsizetype offset = 0;
    return derRead(bytes, &offset);
}

SignedDataInfo failed(const char* message)
{
    SignedDataInfo info;
    info.error = QString::fromUtf8(message);
    return info;
}

} // namespace

// --- Writer -------------------------------------------------------------------------------------

QByteArray derTlv(quint8 tag, const QByteArray& content)
{
    QByteArray out;
    // Six spare bytes cover the tag and a length of up to five bytes (84 and four more).
    out.reserve(content.size() + 6);
    out.append(char(tag));
    appendLength(out, content.size());
    out.append(content);
    return out;
}

// Packs the first two arcs into one byte as 40 * first + second, and each later arc into groups of
// 7 bits with the top bit set on all but the last. "1.2.840" gives 2A 86 48, because 1 * 40 + 2 =
// 42 and 840 = 6 * 128 + 72.
QByteArray derOid(const char* dotted)
{
    const QList<QByteArray> parts = QByteArray(dotted).split('.');
    QByteArray content;
    if (parts.size() >= 2)
        content.append(char(parts[0].toUInt() * 40 + parts[1].toUInt()));
    for (qsizetype i = 2; i < parts.size(); ++i) {
        quint64 arc = parts[i].toULongLong();
        QByteArray groups(1, char(arc & 0x7F));
        for (arc >>= 7; arc; arc >>= 7)
            groups.prepend(char(0x80 | (arc & 0x7F)));
        content.append(groups);
    }
    return derTlv(0x06, content);
}

// DER integers are signed and as short as possible, so surplus leading zeros go and one zero
// returns when the top bit would make the number negative: 00 00 80 becomes 00 80. Empty input is
// written as zero.
QByteArray derInteger(const QByteArray& unsignedBigEndian)
{
    QByteArray value = unsignedBigEndian;
    qsizetype zeros = 0;
    while (zeros < value.size() - 1 && value[zeros] == 0)
        ++zeros;
    value.remove(0, zeros);
    if (value.isEmpty())
        value.append('\0');
    if (quint8(value[0]) & 0x80)
        value.prepend('\0');
    return derTlv(0x02, value);
}

// The first content byte states how many low bits of the last byte are padding; the mask keeps it
// within 0 to 7.
QByteArray derBitString(const QByteArray& bytes, int unusedBits)
{
    return derTlv(0x03, QByteArray(1, char(unusedBits & 7)) + bytes);
}

QByteArray derBoolTrue()
{
    return QByteArray("\x01\x01\xFF", 3);
}

// The explicit length is needed because the encoding itself contains a zero byte, where a plain C
// string would end.
QByteArray derNull()
{
    return QByteArray("\x05\x00", 2);
}

// Certificates use the two-digit UTCTime (0x17) through 2049 and GeneralizedTime (0x18) from 2050
// on, so the choice must be made on the UTC year: 2049 is written "49", 2050 in full.
// derReadTime() splits the century at the same point.
QByteArray derTime(const QDateTime& time)
{
    const QDateTime utc = time.toUTC();
    if (utc.date().year() > 2049)
        return derTlv(0x18, utc.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + 'Z');
    return derTlv(0x17, utc.toString(QStringLiteral("yyMMddHHmmss")).toLatin1() + 'Z');
}

// `value` must already be a complete element with its own tag. The result is a SET holding one
// attribute, the shape readNames() walks through.
QByteArray derRdn(const char* oid, const QByteArray& value)
{
    return derTlv(0x31, derTlv(0x30, derOid(oid) + value));
}

QByteArray derAttribute(const char* oid, const QByteArray& value)
{
    return derTlv(0x30, derOid(oid) + derTlv(0x31, value));
}

// A false `critical` is left out altogether, since DER doesn't encode default values.
// parseCertificate() allows for that by taking the last field as the value. `value` is the encoded
// extension, wrapped here in an OCTET STRING.
QByteArray derExtension(const char* oid, bool critical, const QByteArray& value)
{
    return derTlv(0x30, derOid(oid) + (critical ? derBoolTrue() : QByteArray()) + derTlv(0x04, value));
}

// --- Reader -------------------------------------------------------------------------------------

DerElement derRead(const QByteArray& bytes, qsizetype* offset)
{
    return readAt(bytes, offset, 0);
}

// Stops at the first element that can't be read and returns those before it, without reporting an
// error. Callers therefore check the count or the tags before they index into the list.
QList<DerElement> derChildren(const QByteArray& content)
{
    QList<DerElement> children;
    qsizetype offset = 0;
    while (offset < content.size()) {
        DerElement e = derRead(content, &offset);
        if (e.tag < 0)
            break;
        children.append(std::move(e));
    }
    return children;
}

// Reverses derOid(): 7 bits per byte, an arc ending at the first byte without the top bit.
QString derOidText(const QByteArray& content)
{
    QStringList arcs;
    quint64 value = 0;
    bool first = true;
    for (const char c : content) {
        const quint8 b = quint8(c);
        if (value >> 56)
            return QString();  // the arc would not fit 63 bits
        value = (value << 7) | (b & 0x7F);
        if (b & 0x80)
            continue;
        if (first) {
            // The first value holds two arcs: 2A is 42, so 1 and 2; 55 is 85, so 2 and 5. Only a
            // top arc of 2 may have a second arc above 39, hence no upper bound for it.
            const quint64 top = value < 40 ? 0 : value < 80 ? 1 : 2;
            arcs << QString::number(top) << QString::number(value - top * 40);
            first = false;
        } else {
            arcs << QString::number(value);
        }
        value = 0;
    }
    return arcs.join(QLatin1Char('.'));
}

// Brings both time forms to 14 digits, yyyyMMddHHmmss, before reading them. Two-digit years below
// 50 belong to 2000 and the rest to 1900, so "49" is 2049 and "50" is 1950. A time without seconds
// comes out too short and gives an invalid QDateTime.
QDateTime derReadTime(const DerElement& element)
{
    QString text = QString::fromLatin1(element.content);
    if (element.tag == 0x17) {
        bool ok = false;
        int yy = text.left(2).toInt(&ok);
        if (!ok)
            yy = 0;
        text = QString::number(yy < 50 ? 2000 + yy : 1900 + yy) + text.mid(2);
    }
    if (text.size() < 14)
        return QDateTime();
    // Date and time apart, so that no local-time rule can touch the value.
    const QDate date = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
    const QTime clock = QTime::fromString(text.mid(8, 6), QStringLiteral("HHmmss"));
    if (!date.isValid() || !clock.isValid())
        return QDateTime();
    return QDateTime(date, clock, Qt::UTC);
}

// Walks the name's sets, which may hold several attributes each, and fills each target from the
// first matching attribute with text. Targets that already hold text stay as they are, and a null
// target is skipped.
void readNames(const QByteArray& nameContent, QString* commonName, QString* organization, QString* email)
{
    for (const DerElement& rdn : derChildren(nameContent)) {
        for (const DerElement& attribute : derChildren(rdn.content)) {
            const QList<DerElement> pair = derChildren(attribute.content);
            if (pair.size() != 2)
                continue;
            const QString oid = derOidText(pair[0].content);
            QString* target = oid == QLatin1String(Oid::commonName)     ? commonName
                              : oid == QLatin1String(Oid::organization) ? organization
                              : oid == QLatin1String(Oid::emailAddress) ? email
                                                                        : nullptr;
            if (target && target->isEmpty())
                *target = decodeString(pair[1]);
        }
    }
}

// Picks fields by their position in the certificate and checks no signature. `ok` is set at the
// very end, so it must be tested before the other fields are used.
CertificateInfo parseCertificate(const QByteArray& der)
{
    CertificateInfo info;
    const DerElement outer = readOne(der);
    if (outer.tag != 0x30)
        return info;
    const QList<DerElement> parts = derChildren(outer.content);
    if (parts.isEmpty() || parts[0].tag != 0x30)
        return info;
    const QList<DerElement> tbs = derChildren(parts[0].content);
    // The version element (0xA0) is absent from version 1 certificates, and every later field then
    // moves down by one. From `v` on come serial, signature algorithm, issuer, validity, subject
    // and public key.
    const int v = !tbs.isEmpty() && tbs[0].tag == 0xA0 ? 1 : 0;
    if (tbs.size() < 6 + v)
        return info;
    // Serial and names are kept as whole elements, tag and length included, so
    // signerCertificateOf() can compare them byte for byte.
    info.serial = tbs[v].raw;
    info.issuerDer = tbs[v + 2].raw;
    info.subjectDer = tbs[v + 4].raw;
    info.publicKeyInfo = tbs[v + 5].raw;
    const QList<DerElement> validity = derChildren(tbs[v + 3].content);
    if (validity.size() == 2) {
        info.notBefore = derReadTime(validity[0]);
        info.notAfter = derReadTime(validity[1]);
    }
    readNames(tbs[v + 4].content, &info.commonName, &info.organization, &info.email);
    QString issuerEmail;
    readNames(tbs[v + 2].content, &info.issuerCommonName, &info.issuerOrganization, &issuerEmail);
    for (qsizetype i = 6 + v; i < tbs.size(); ++i) {
        if (tbs[i].tag != 0xA3)
            continue;
        const QList<DerElement> wrapper = derChildren(tbs[i].content);
        if (wrapper.isEmpty())
            continue;
        for (const DerElement& extension : derChildren(wrapper[0].content)) {
            const QList<DerElement> fields = derChildren(extension.content);
            if (fields.size() < 2 || derOidText(fields[0].content) != QLatin1String(Oid::keyUsage))
                continue;
            const DerElement bits = readOne(fields.last().content);
            // Byte 0 of a BIT STRING counts the padding bits, so the flags start at byte 1 with
            // the highest bit first: content 06 C0 sets both.
            if (bits.tag == 0x03 && bits.content.size() >= 2) {
                info.hasKeyUsage = true;
                info.digitalSignature = quint8(bits.content[1]) & 0x80;
                info.nonRepudiation = quint8(bits.content[1]) & 0x40;
            }
        }
    }
    info.der = der;
    info.ok = true;
    return info;
}

// --- CMS SignedData -----------------------------------------------------------------------------

SignedDataInfo parseSignedData(const QByteArray& der)
{
    const DerElement outer = readOne(der);
    if (outer.tag != 0x30)
        return failed("The signature isn't a CMS message.");
    const QList<DerElement> top = derChildren(outer.content);
    if (top.size() < 2 || top[0].tag != 0x06 || derOidText(top[0].content) != QLatin1String(Oid::signedData))
        return failed("The signature isn't signed data.");
    // top[1] is a wrapper around the actual SignedData sequence, hence the extra readOne(). Its
    // fields are version, digest algorithms, content, optional certificates and revocation lists,
    // then the signers.
    const QList<DerElement> fields = derChildren(readOne(top[1].content).content);
    if (fields.size() <= 3)
        return failed("The signed data is incomplete.");

    SignedDataInfo info;
    const QList<DerElement> encap = derChildren(fields[2].content);
    if (!encap.isEmpty())
        info.contentType = encap[0].content;
    // A detached signature has no second element here, and `content` stays empty.
    if (encap.size() > 1)
        info.content = readOne(encap[1].content).content;

    const DerElement* signerInfos = nullptr;
    // Starts at 3 because the digest algorithms in field 1 are also a SET (0x31) and would be
    // taken for the signers.
    for (qsizetype i = 3; i < fields.size(); ++i) {
        if (fields[i].tag == 0xA0) {
            for (const DerElement& certificate : derChildren(fields[i].content))
                info.certificates.append(certificate.raw);
        } else if (fields[i].tag == 0x31) {
            signerInfos = &fields[i];
            break;
        }
    }
    if (!signerInfos)
        return failed("The signature has no signer.");
    const QList<DerElement> signers = derChildren(signerInfos->content);
    // Only the first signer is read. Five fields are the least: version, signer identifier, digest
    // algorithm, signature algorithm and signature.
    const QList<DerElement> si = signers.isEmpty() ? QList<DerElement>() : derChildren(signers[0].content);
    if (si.size() <= 4)
        return failed("The signer information is incomplete.");

    // The signer is named either by a key identifier (0x80) or by issuer and serial number, so
    // just one of the two kinds of field gets filled.
    if (si[1].tag == 0x80) {
        info.keyIdentifier = si[1].content;
    } else if (si[1].tag == 0x30) {
        const QList<DerElement> sid = derChildren(si[1].content);
        if (sid.size() == 2) {
            info.issuerDer = sid[0].raw;
            info.serial = sid[1].raw;
        }
    }
    const QList<DerElement> digestAlgorithm = derChildren(si[2].content);
    if (!digestAlgorithm.isEmpty())
        info.digestOid = digestAlgorithm[0].content;
    qsizetype next = 3;
    // Signed attributes are optional and push the later fields down by one, so a sixth field must
    // exist before si[next + 1] is read.
    if (si[3].tag == 0xA0) {
        if (si.size() < 6)
            return failed("The signer information is incomplete.");
        // Kept with tag and length because asSignedSet() needs the whole element; the unsigned
        // attributes below are stored as bare content, the form findAttribute() takes.
        info.signedAttributes = si[3].raw;
        next = 4;
    }
    const QList<DerElement> signatureAlgorithm = derChildren(si[next].content);
    if (!signatureAlgorithm.isEmpty())
        info.signatureOid = signatureAlgorithm[0].content;
    if (signatureAlgorithm.size() > 1)
        info.signatureParameters = signatureAlgorithm[1].raw;
    info.signature = si[next + 1].content;
    if (next + 2 < si.size() && si[next + 2].tag == 0xA1)
        info.unsignedAttributes = si[next + 2].content;
    info.ok = true;
    return info;
}

// Returns the content of the first value of the first matching attribute, and through `whole` the
// same value with tag and length. Without a match the result is empty and *whole is left alone.
QByteArray findAttribute(const QByteArray& attributesContent, const QString& oid, QByteArray* whole)
{
    for (const DerElement& attribute : derChildren(attributesContent)) {
        const QList<DerElement> pair = derChildren(attribute.content);
        if (pair.size() != 2 || derOidText(pair[0].content) != oid)
            continue;
        const DerElement value = readOne(pair[1].content);
        if (whole)
            *whole = value.raw;
        return value.content;
    }
    return QByteArray();
}

// CMS computes the signature over the attributes encoded as a SET, although the message stores
// them under tag 0xA0. Only the tag byte differs, so swapping it restores the signed bytes.
QByteArray asSignedSet(const QByteArray& signedAttributes)
{
    QByteArray set = signedAttributes;
    if (!set.isEmpty())
        set[0] = char(0x31);
    return set;
}

// Serial numbers are unique only within one issuer, so both must match. If none does, as when the
// signer is named by key identifier, the first certificate is returned; the result is empty when
// the message carries none.
QByteArray signerCertificateOf(const SignedDataInfo& info)
{
    for (const QByteArray& der : info.certificates) {
        const CertificateInfo certificate = parseCertificate(der);
        if (certificate.ok && !certificate.serial.isEmpty() && certificate.serial == info.serial
            && certificate.issuerDer == info.issuerDer)
            return der;
    }
    return info.certificates.isEmpty() ? QByteArray() : info.certificates.first();
}

// The signer comes first and the others keep the message's order, which need not run from issuer
// to issuer. Copies of the signer's certificate are left out.
QList<QByteArray> chainOf(const SignedDataInfo& info, const QByteArray& signerCertificate)
{
    QList<QByteArray> chain{signerCertificate};
    for (const QByteArray& der : info.certificates) {
        if (der != signerCertificate)
            chain.append(der);
    }
    return chain;
}
