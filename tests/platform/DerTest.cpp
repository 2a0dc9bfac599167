// The DER writer and reader, certificate records and digests, checked against hand-made bytes and
// against OpenSSL's command-line tool.

#include "CryptoKit.h"
#include "WinCrypto.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <functional>

#include <gtest/gtest.h>

namespace {

// fromHex skips characters that aren't hexadecimal digits, so a space inside a test string does no
// harm.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Reads the element at offset 0 and reports through `end` where the reader stopped, which shows
// how many bytes it consumed as well as what it returned.
DerElement readWhole(const QByteArray& bytes, qsizetype* end = nullptr)
{
    qsizetype offset = 0;
    DerElement e = derRead(bytes, &offset);
    if (end)
        *end = offset;
    return e;
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// A minimal certificate around `tbs` elements (signature algorithm and value are placeholders).
QByteArray certificateOf(const QByteArray& tbsContent)
{
    // The outer algorithm and the four-byte signature only fill their places in the layout; the
    // tests that use this parse the certificate and never verify it.
    return derTlv(0x30, derTlv(0x30, tbsContent) + derTlv(0x30, derOid(Oid::sha256WithRsa) + derNull())
                            + derBitString(QByteArray(4, 'x'), 0));
}

QByteArray name(const QByteArray& rdns)
{
    return derTlv(0x30, rdns);
}

// Tag 0x0C is UTF8String.
QByteArray utf8(const char* text)
{
    return derTlv(0x0C, QByteArray(text));
}

// 0xA3 is the context tag [3] that holds a certificate's extensions. The BIT STRING is passed
// already encoded, header included, because derExtension wraps the value it is given in an OCTET
// STRING.
QByteArray keyUsageExtensions(const QByteArray& bitString)
{
    return derTlv(0xA3, derTlv(0x30, derExtension(Oid::keyUsage, true, bitString)));
}

// The six elements every certificate here shares, in the order X.509 fixes: serial, algorithm,
// issuer, validity, subject and public key. The version is left out so that a test can put it in
// front or omit it, and extensions can follow. The two dates lie on either side of 2050, so a
// UTCTime and a GeneralizedTime are both read back.
QByteArray tbsBody(const QByteArray& issuer, const QByteArray& subject)
{
    return derInteger(hex("0102")) + derTlv(0x30, derOid(Oid::sha256WithRsa) + derNull()) + issuer
           + derTlv(0x30, derTime(utc(2024, 1, 2, 3, 4, 5)) + derTime(utc(2051, 6, 7, 8, 9, 10))) + subject
           + derTlv(0x30, derTlv(0x30, derOid(Oid::rsaEncryption) + derNull()) + derBitString(hex("3000"), 0));
}

} // namespace

TEST(Der, WriterCases)
{
    struct Case {
        const char* what;
        QByteArray written;
        QByteArray expected;
    };
    // Lengths up to 127 take one byte; 128 becomes 81 80 and 256 becomes 82 01 00, and left()
    // keeps just the header for comparison. In an OID the first two arcs share a byte, 40 * 1 + 2
    // = 0x2A, and 113549 splits into the 7-bit groups 86 F7 0D. INTEGER 000080 keeps one zero,
    // since a leading 80 would read as negative. 02:00 on 1 May at +3 hours is 23:00 UTC on 30
    // April, so the date must move too.
    const Case cases[] = {
        {"127-byte content, short length", derTlv(0x04, QByteArray(127, 'a')).left(2), hex("047F")},
        {"128-byte content", derTlv(0x04, QByteArray(128, 'a')).left(3), hex("048180")},
        {"256-byte content", derTlv(0x04, QByteArray(256, 'a')).left(4), hex("04820100")},
        {"OID", derOid("1.2.840.113549.1.1.11"), hex("06092A864886F70D01010B")},
        {"OID with an arc of 0", derOid("1.3.0.5"), hex("06032B0005")},
        {"INTEGER strips zeros, keeps sign", derInteger(hex("000080")), hex("02020080")},
        {"INTEGER of nothing", derInteger(QByteArray()), hex("020100")},
        {"INTEGER 7F", derInteger(hex("7F")), hex("02017F")},
        {"BIT STRING", derBitString(hex("C0"), 6), hex("030206C0")},
        {"BOOLEAN TRUE", derBoolTrue(), hex("0101FF")},
        {"last UTCTime", derTime(utc(2049, 12, 31, 23, 59, 59)), derTlv(0x17, "491231235959Z")},
        {"first GeneralizedTime", derTime(utc(2050, 1, 1, 0, 0, 0)), derTlv(0x18, "20500101000000Z")},
        {"time converted to UTC",
         derTime(QDateTime(QDate(2030, 5, 1), QTime(2, 0, 0), QTimeZone(3 * 3600))),
         derTlv(0x17, "300430230000Z")},
        {"RDN", derRdn(Oid::commonName, utf8("A")), hex("310A300806035504030C0141")},
        {"attribute", derAttribute(Oid::data, hex("0400")), hex("300F06092A864886F70D010701310204 00")},
        {"extension, critical", derExtension(Oid::keyUsage, true, hex("030206C0")),
         hex("300E0603551D0F0101FF0404030206C0")},
        {"extension, not critical", derExtension(Oid::keyUsage, false, hex("00")), hex("30080603551D0F040100")},
    };
    // Spaced hexadecimal makes a mismatch readable byte by byte, and the label tells which row
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.written.toHex(' '), c.expected.toHex(' ')) << c.what;
}

TEST(Der, ReaderCases)
{
    struct Case {
        const char* what;
        QByteArray input;
        int tag;               // -1: malformed
        QByteArray content;
        qsizetype end;         // offset after the element (0 when malformed)
    };
    // Length byte 80 means that the content runs until the end marker 00 00. Here it is 3 + 2 = 5
    // bytes, while the whole element takes 2 + 5 + 2 = 9.
    const QByteArray indefinite = hex("3080") + hex("020101") + hex("0400") + hex("0000");
    // Bytes after an element must stay unread: 04 81 05 has a three-byte header and five bytes of
    // content, so reading ends at 8 and leaves 66 67. A longer length form than needed is accepted
    // up to four length bytes; 85 is refused although its value is 1. FF FF FF FF must fail the
    // bounds check without overflowing it. In the last row the inner 04 85 is malformed, so the 00
    // 00 after it must not pass for the end marker.
    const Case cases[] = {
        {"short length", hex("0403616263FF"), 0x04, "abc", 5},
        {"long-form length 81 05", hex("04810561626364656667"), 0x04, "abcde", 8},
        {"non-minimal 4-byte length", hex("0484000000026162"), 0x04, "ab", 8},
        {"multi-byte tag 1F", hex("1F0100"), -1, {}, 0},
        {"multi-byte tag BF", hex("BF0100"), -1, {}, 0},
        {"length byte 85", hex("04850000000001AA"), -1, {}, 0},
        {"length past the input", hex("040541"), -1, {}, 0},
        {"length FF FF FF FF", hex("0484FFFFFFFF41"), -1, {}, 0},
        {"one byte only", hex("30"), -1, {}, 0},
        {"indefinite SEQUENCE", indefinite + hex("AA"), 0x30, hex("0201010400"), indefinite.size()},
        {"indefinite on a primitive tag", hex("0480410000"), -1, {}, 0},
        {"indefinite without its end", hex("3080020101"), -1, {}, 0},
        {"indefinite holding a malformed element", hex("3080048541420000"), -1, {}, 0},
    };
    for (const Case& c : cases) {
        qsizetype end = 0;
        const DerElement e = readWhole(c.input, &end);
        EXPECT_EQ(e.tag, c.tag) << c.what;
        EXPECT_EQ(e.content.toHex(), c.content.toHex()) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
        // raw covers header, content and any end marker, so it must equal the consumed part of the
        // input. A malformed element leaves it empty.
        if (c.tag >= 0)
            EXPECT_EQ(e.raw, c.input.left(c.end)) << c.what;
        else
            EXPECT_TRUE(e.raw.isEmpty()) << c.what;
    }

    // The lone 05 has a tag but no length. The two elements before it are still returned.
    const QList<DerElement> children = derChildren(hex("020101") + hex("0400") + hex("05"));
    ASSERT_EQ(children.size(), 2) << "a stray byte at the end is dropped";
    EXPECT_EQ(children[1].raw, hex("0400"));

    struct Oids {
        QByteArray content;
        QString text;
    };
    // The bytes 88 37 give 8 * 128 + 55 = 1079, and 1079 - 80 = 999 under the first arc 2. Nine
    // groups of seven set bits make 2^63 - 1, the largest arc accepted; one bit more gives an
    // empty text for the whole OID, not a shortened one. In the last row 2^64 + 840 cut to 64 bits
    // would read as 840, turning a foreign OID into the start of a known one.
    const Oids oids[] = {
        {hex("2A864886F70D01010B"), QStringLiteral("1.2.840.113549.1.1.11")},
        {hex("883703"), QStringLiteral("2.999.3")},
        {hex("2B06"), QStringLiteral("1.3.6")},
        {hex("2B0681"), QStringLiteral("1.3.6")},  // an unfinished arc is dropped
        {QByteArray(), QString()},
        {hex("2B") + hex("FFFFFFFFFFFFFFFF7F"), QStringLiteral("1.3.9223372036854775807")},  // 63 bits fit
        {hex("2B") + hex("81808080808080808000"), QString()},  // 64 bits
        {QByteArray(40, char(0x81)) + hex("01"), QString()},
        // 2^64 + 1.2.840.113549 would wrap into the RSA OID's text
        {hex("2A") + hex("8280808080808080") + hex("8648"), QString()},
    };
    for (const Oids& o : oids)
        EXPECT_EQ(derOidText(o.content), o.text) << o.content.toHex().constData();

    struct Times {
        QByteArray element;
        QDateTime time;
    };
    // A two-digit year below 50 belongs to the 2000s and the others to the 1900s, so 49 is 2049
    // and 50 is 1950. A UTCTime without seconds, letters among the digits and a month of 13 all
    // give an invalid time.
    const Times times[] = {
        {derTlv(0x17, "491231235959Z"), utc(2049, 12, 31, 23, 59, 59)},
        {derTlv(0x17, "500101000000Z"), utc(1950, 1, 1, 0, 0, 0)},
        {derTlv(0x17, "4912312359Z"), QDateTime()},
        {derTlv(0x18, "20500101000000.123+0200"), utc(2050, 1, 1, 0, 0, 0)},
        {derTlv(0x18, "2050AB01000000Z"), QDateTime()},
        {derTlv(0x17, "991301000000Z"), QDateTime()},
    };
    for (const Times& t : times) {
        const QDateTime read = derReadTime(readWhole(t.element));
        EXPECT_EQ(read.isValid(), t.time.isValid()) << t.element.constData();
        if (t.time.isValid()) {
            EXPECT_EQ(read, t.time);
            // QDateTime compares instants, so an equal value could still be held in local time;
            // the time spec needs its own check.
            EXPECT_EQ(read.timeSpec(), Qt::UTC);
        }
    }
}

TEST(Der, CertificateLayouts)
{
    // The repeated common name shows that the first one wins. Tag 0x1E is BMPString, two bytes per
    // character with the high byte first, so 005A 00EB 006F reads as "Zëo"; tag 0x16 is IA5String.
    const QByteArray subject = name(derRdn(Oid::commonName, utf8("First")) + derRdn(Oid::commonName, utf8("Second"))
                                    + derRdn(Oid::organization, derTlv(0x1E, hex("005A00EB006F")))
                                    + derRdn(Oid::emailAddress, derTlv(0x16, "a@b.example")));
    // With only an organization here, the issuer's common name must stay empty and not borrow
    // another field.
    const QByteArray issuer = name(derRdn(Oid::organization, utf8("Issuer Org")));
    const QByteArray body = tbsBody(issuer, subject);

    // The bit string 03 02 07 80 has seven unused bits and leaves only bit 0, digitalSignature.
    // The 0xA0 element in front is the version, where 2 stands for v3.
    const CertificateInfo v3 = parseCertificate(
        certificateOf(derTlv(0xA0, derInteger(hex("02"))) + body + keyUsageExtensions(hex("03020780"))));
    ASSERT_TRUE(v3.ok);
    EXPECT_EQ(v3.commonName, QStringLiteral("First"));
    EXPECT_EQ(v3.organization, QString::fromUtf8("Zëo"));
    EXPECT_EQ(v3.email, QStringLiteral("a@b.example"));
    EXPECT_EQ(v3.issuerCommonName, QString());
    EXPECT_EQ(v3.issuerOrganization, QStringLiteral("Issuer Org"));
    // The serial is kept as its whole INTEGER element, so tag 02 and length 02 come before the
    // value 01 02.
    EXPECT_EQ(v3.serial, hex("02020102"));
    // The names are kept as encoded bytes, which lets an issuer be compared with a subject without
    // decoding either.
    EXPECT_EQ(v3.issuerDer, issuer);
    EXPECT_EQ(v3.subjectDer, subject);
    EXPECT_EQ(v3.notBefore, utc(2024, 1, 2, 3, 4, 5));
    EXPECT_EQ(v3.notAfter, utc(2051, 6, 7, 8, 9, 10));
    EXPECT_TRUE(v3.hasKeyUsage);
    EXPECT_TRUE(v3.digitalSignature);
    EXPECT_FALSE(v3.nonRepudiation);

    // C0 with six unused bits sets bits 0 and 1, so both usages are reported.
    const CertificateInfo both = parseCertificate(
        certificateOf(derTlv(0xA0, derInteger(hex("02"))) + body + keyUsageExtensions(hex("030206C0"))));
    EXPECT_TRUE(both.digitalSignature && both.nonRepudiation);

    // Without the version element the serial comes first. If the reader counted positions from a
    // fixed start, every field after it would shift by one.
    const CertificateInfo v1 = parseCertificate(certificateOf(body));
    ASSERT_TRUE(v1.ok) << "a certificate without a version element";
    EXPECT_EQ(v1.serial, hex("02020102"));
    EXPECT_EQ(v1.commonName, QStringLiteral("First"));
    EXPECT_FALSE(v1.hasKeyUsage);

    // Five of the six elements leave out the public key. The parse must fail, and the serial,
    // though readable, must not be left in the failed record.
    const QList<DerElement> elements = derChildren(body);
    QByteArray five;
    for (int i = 0; i < 5; ++i)
        five += elements[i].raw;
    EXPECT_FALSE(parseCertificate(certificateOf(five)).ok);
    EXPECT_TRUE(parseCertificate(certificateOf(five)).serial.isEmpty());
    // First an outer element that isn't a SEQUENCE, then a SEQUENCE whose first element is an
    // OCTET STRING where the certificate body belongs.
    EXPECT_FALSE(parseCertificate(hex("0400")).ok);
    EXPECT_FALSE(parseCertificate(derTlv(0x30, hex("0400"))).ok);
}

TEST(Der, DigestsOverRanges)
{
    bool ok = false;
    // Hashing "ab" and then "c" must give the digest of "abc": the parts are joined with nothing
    // between them.
    const QByteArray split = digestOf(QLatin1String(Oid::sha256), {"ab", "c"}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(split.toHex(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // No parts at all give the digest of empty input, which is a valid result and not a failure.
    EXPECT_EQ(digestOf(QLatin1String(Oid::sha1), {}).toHex(), QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(digestOf(QLatin1String(Oid::sha384), {"abc"}).size(), 48);
    EXPECT_EQ(digestOf(QLatin1String(Oid::sha512), {"abc"}).size(), 64);
    EXPECT_EQ(sha1Hex("abc"), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // Set to true beforehand so that the check below proves digestOf cleared it. An algorithm it
    // doesn't support, MD5 here, gives an empty digest.
    ok = true;
    EXPECT_TRUE(digestOf(QStringLiteral("1.2.840.113549.2.5"), {"abc"}, &ok).isEmpty());
    EXPECT_FALSE(ok);
}

// parseCertificate reads what `openssl x509` prints for certificates OpenSSL made.
TEST(Der, CertificatesMadeByOpenSsl)
{
    CryptoKit kit;
    struct Case {
        const char* name;
        const char* subject;
        const char* keySpec;
        QStringList extensions;
        bool keyUsage;
    };
    // The rows separate the presence of key usage from its content: "rsa" may sign, "ec" has no
    // extension at all, and "utf8" has one that lacks digitalSignature. The last row also puts
    // letters outside ASCII into the names.
    const Case cases[] = {
        {"rsa", "/CN=RSA Signer/O=Quillmar Tests", "rsa:3072",
         {QStringLiteral("keyUsage = critical,digitalSignature,nonRepudiation")}, true},
        {"ec", "/CN=EC Signer", "ec", {}, false},
        {"utf8", "/CN=Zoë Ünal/O=Ærø/emailAddress=zoe@example.org", "ec",
         {QStringLiteral("keyUsage = keyEncipherment")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString n = QLatin1String(c.name);
        ASSERT_TRUE(kit.selfSigned(n, QString::fromUtf8(c.subject), c.extensions, QLatin1String(c.keySpec)));
        const QByteArray der = kit.der(n);
        const CertificateInfo info = parseCertificate(der);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.der, der);
        QString printed;
        // The name options print short attribute names as "CN = EC Signer, O = ...", the form that
        // part() splits, and the date option gives the layout that `iso` below reproduces.
        ASSERT_TRUE(kit.openssl({QStringLiteral("x509"), QStringLiteral("-in"), n + QStringLiteral(".pem"), QStringLiteral("-noout"),
                                 QStringLiteral("-subject"), QStringLiteral("-issuer"), QStringLiteral("-serial"),
                                 QStringLiteral("-dates"), QStringLiteral("-nameopt"), QStringLiteral("utf8,sep_comma_plus_space,sname,space_eq"),
                                 QStringLiteral("-dateopt"), QStringLiteral("iso_8601")},
                                &printed));
        // Takes the rest of the line that starts with the key. MultilineOption lets ^ and $ match
        // at each line of the output instead of at its two ends only.
        const auto field = [&](const QString& key) {
            const QRegularExpression re(QStringLiteral("^") + key + QStringLiteral("=\\s*(.*)$"),
                                        QRegularExpression::MultilineOption);
            return re.match(printed).captured(1).trimmed();
        };
        // A value ends at the first comma, so the subjects in the table must not contain one. An
        // attribute that isn't there gives an empty string, which is what the record holds for it
        // as well.
        const auto part = [](const QString& dn, const QString& key) {
            const QRegularExpression re(QStringLiteral("(?:^|, )") + key + QStringLiteral(" = ([^,]*)"));
            return re.match(dn).captured(1);
        };
        EXPECT_EQ(info.commonName, part(field(QStringLiteral("subject")), QStringLiteral("CN")));
        EXPECT_EQ(info.organization, part(field(QStringLiteral("subject")), QStringLiteral("O")));
        EXPECT_EQ(info.email, part(field(QStringLiteral("subject")), QStringLiteral("emailAddress")));
        EXPECT_EQ(info.issuerCommonName, part(field(QStringLiteral("issuer")), QStringLiteral("CN")));
        // A self-signed certificate names itself as issuer, so the two encodings must agree byte
        // for byte.
        EXPECT_EQ(info.issuerDer, info.subjectDer);
        const DerElement serial = readWhole(info.serial);
        // OpenSSL prints the number without the zero byte that DER adds when the top bit is set.
        // Padding to two digits per content byte restores it: content 00 9A is printed as 9A and
        // compared as 009A.
        EXPECT_EQ(serial.content.toHex().toUpper(), field(QStringLiteral("serial")).toLatin1()
                                                         .rightJustified(serial.content.size() * 2, '0'));
        const QString iso = QStringLiteral("yyyy-MM-dd HH:mm:ss'Z'");
        EXPECT_EQ(info.notBefore.toString(iso), field(QStringLiteral("notBefore")));
        EXPECT_EQ(info.notAfter.toString(iso), field(QStringLiteral("notAfter")));
        EXPECT_EQ(info.hasKeyUsage, c.keyUsage);
        // Only the "rsa" row asks for digitalSignature; in "utf8" the extension is present but the
        // flag must stay false.
        EXPECT_EQ(info.digitalSignature, c.keyUsage && n == QLatin1String("rsa"));
    }
    // Compares with a literal as well, so that the accented name is checked without going through
    // the tool's printed text.
    EXPECT_EQ(parseCertificate(kit.der(QStringLiteral("utf8"))).commonName, QString::fromUtf8("Zoë Ünal"));
}

// A certificate assembled with the writer is one OpenSSL reads, and OpenSSL's tree of it is the
// tree the reader sees.
TEST(Der, WrittenCertificateMatchesOpenSsl)
{
    CryptoKit kit;
    ASSERT_TRUE(kit.key(QStringLiteral("id"), QStringLiteral("rsa:2048")));
    // This form writes the bare RSA public key, modulus and exponent, which is what the BIT STRING
    // beside the rsaEncryption identifier must hold. The default public key output would already
    // carry that identifier.
    ASSERT_TRUE(kit.openssl({QStringLiteral("rsa"), QStringLiteral("-in"), QStringLiteral("id.key"), QStringLiteral("-RSAPublicKey_out"),
                             QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), QStringLiteral("id.pub")}));
    const QByteArray publicKey = kit.read(QStringLiteral("id.pub"));
    ASSERT_FALSE(publicKey.isEmpty());
    // X.509 requires the same algorithm identifier inside the signed body and after it, so one
    // value serves both places.
    const QByteArray algorithm = derTlv(0x30, derOid(Oid::sha256WithRsa) + derNull());
    const QByteArray subject = name(derRdn(Oid::commonName, utf8("Written")) + derRdn(Oid::emailAddress, derTlv(0x16, "w@example.org")));
    // The same name stands as issuer and as subject, which makes the certificate self-signed. Its
    // validity begins five minutes ago, so it has already started when the test runs. The serial
    // begins with 7F and needs no sign byte.
    const QByteArray tbs = derTlv(
        0x30, derTlv(0xA0, derInteger(hex("02"))) + derInteger(hex("7F0102030405060708090A0B0C0D0E0F")) + algorithm + subject
                  + derTlv(0x30, derTime(QDateTime::currentDateTimeUtc().addSecs(-300))
                                     + derTime(QDateTime::currentDateTimeUtc().addYears(5)))
                  + subject
                  + derTlv(0x30, derTlv(0x30, derOid(Oid::rsaEncryption) + derNull()) + derBitString(publicKey, 0))
                  + derTlv(0xA3, derTlv(0x30, derExtension(Oid::keyUsage, true, derBitString(hex("C0"), 6))
                                                  + derExtension(Oid::extKeyUsage, false,
                                                                 derTlv(0x30, derOid("1.3.6.1.4.1.311.10.3.12")
                                                                                  + derOid("1.2.840.113583.1.1.5")
                                                                                  + derOid("1.3.6.1.5.5.7.3.4")))
                                                  + derExtension(Oid::subjectKeyId, false,
                                                                 derTlv(0x04, digestOf(QLatin1String(Oid::sha1), {publicKey}))))));
    ASSERT_TRUE(kit.write(QStringLiteral("tbs.der"), tbs));
    // The signature covers the body with its own header, so the file must hold exactly the bytes
    // that are placed in the certificate below.
    ASSERT_TRUE(kit.openssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"), QStringLiteral("id.key"),
                             QStringLiteral("-out"), QStringLiteral("tbs.sig"), QStringLiteral("tbs.der")}));
    const QByteArray certificate = derTlv(0x30, tbs + algorithm + derBitString(kit.read(QStringLiteral("tbs.sig")), 0));
    ASSERT_TRUE(kit.write(QStringLiteral("written.der"), certificate));

    QString text;
    ASSERT_TRUE(kit.openssl({QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                             QStringLiteral("written.der"), QStringLiteral("-noout"), QStringLiteral("-text")},
                            &text))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("Digital Signature, Non Repudiation"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("Subject: CN = Written"))) << text.toStdString();

    // Our walk of every constructed element against asn1parse's listing.
    QStringList ours;
    // A std::function, because the lambda has to call itself by name. It must return void, since a
    // failed ASSERT returns from the function it is in; that also ends the loop at an element that
    // can't be read.
    const std::function<void(const QByteArray&, qsizetype, int)> walk = [&](const QByteArray& bytes, qsizetype base, int depth) {
        qsizetype offset = 0;
        while (offset < bytes.size()) {
            const qsizetype start = offset;
            const DerElement e = derRead(bytes, &offset);
            ASSERT_GE(e.tag, 0);
            // Correct for definite lengths, the only kind the writer is used for here: a SEQUENCE
            // with length bytes 82 xx xx has a header of 4.
            const qsizetype header = e.raw.size() - e.content.size();
            ours << QStringLiteral("%1:d=%2 hl=%3 l=%4").arg(base + start).arg(depth).arg(header).arg(e.content.size());
            // Offsets inside the content start at 0, so the child's base adds the parent's
            // position and header. With a 4-byte outer header, the body is listed at offset 4 and
            // depth 1.
            if (e.tag & 0x20)
                walk(e.content, base + start + header, depth + 1);
        }
    };
    walk(certificate, 0, 0);
    QString listing;
    ASSERT_TRUE(kit.openssl({QStringLiteral("asn1parse"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                             QStringLiteral("written.der")},
                            &listing));
    QStringList theirs;
    // Captures offset, depth, header length and content length, and allows for the padding that
    // asn1parse puts before its numbers. The type names after them are left out of the comparison.
    const QRegularExpression line(QStringLiteral("^\\s*(\\d+):d=(\\d+)\\s+hl=(\\d+)\\s+l=\\s*(\\d+)"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(listing); it.hasNext();) {
        const auto m = it.next();
        theirs << QStringLiteral("%1:d=%2 hl=%3 l=%4").arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
    }
    // Both lists name a parent before its children, so equality covers the order of the elements
    // as well as their sizes.
    EXPECT_EQ(ours, theirs);

    const CertificateInfo info = parseCertificate(certificate);
    // The key usage written as C0 with six unused bits comes back as both flags.
    EXPECT_TRUE(info.ok && info.digitalSignature && info.nonRepudiation);
    EXPECT_EQ(info.email, QStringLiteral("w@example.org"));
}
