// Certificate security written and opened, with the platform layer's envelopes, checked with
// OpenSSL's tool and qpdf.

#include "Security_p.h"

#include "CryptoKit.h"
#include "FixtureBuilder.h"
#include "FixtureSigner.h"
#include "WinCrypto.h"
#include "Witness.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// One password serves twice: it locks the .p12 that useIds() exports, and later it is what
// decryptWithIds() needs to use the imported key.
const QString kPassword = QStringLiteral("id password");
// The last four bytes of an unrestricted recipient's envelope, 0xFFFFFFFC with the high byte
// first. The tests append it to the 20-byte seed to get the whole 24-byte content.
const QByteArray kAllRights("\xFF\xFF\xFF\xFC", 4);

// The title puts a string into the information dictionary, so protecting the document has strings
// to encrypt as well as page streams.
QByteArray plainDocument(int pages = 2)
{
    Fixture::Doc doc = Fixture::numberedPages(pages);
    doc.info.insert("Title", QStringLiteral("For the board only"));
    return Fixture::build(doc);
}

QByteArray bigEndian(quint32 value)
{
    // Starting from a QByteArray makes each + append a byte; four chars on their own would be
    // added up as integers. 0xFFFFF0C4 becomes FF FF F0 C4.
    return QByteArray(1, char(value >> 24)) + char(value >> 16) + char(value >> 8) + char(value);
}

// Both names are eight bytes long, so the cross-reference offsets stay right. Without an /Encrypt
// key qpdf takes the file for a plain one and hands back strings and streams still encrypted,
// which is what the tests compare. The parameter is a copy, so the caller's bytes keep their key.
QByteArray withKeyRenamed(QByteArray bytes)
{
    return bytes.replace("/Encrypt", "/XqCrypt");
}

// A document protected with certificate security, written by hand so that every part of the
// /Encrypt dictionary can be chosen: catalog (1, with a 32-byte /QmNote), pages (2), page (3),
// its content (4), metadata (5), the /Encrypt dictionary (6), then `extra` objects (listed in the
// catalog's /QmExtra). With object
// streams, objects 1 to 3 sit in an object stream and a cross-reference stream follows.
struct PubSecFile {
    // Written as object 6 exactly as given. build() doesn't check that it agrees with fileKey or
    // metadataPlain, so a test that wants a file that opens has to keep the three in step.
    QByteArray encrypt;              // the /Encrypt dictionary text
    QByteArray fileKey;              // 32 bytes: AES-256; 16: AES-128 with a key per object
    bool objectStreams = false;
    // Leaves object 5 unencrypted. The dictionary text has to say /EncryptMetadata false as well,
    // or a reader would try to decrypt the packet.
    bool metadataPlain = false;
    // Entry i becomes object 7 + i. The text goes in unencrypted, so a test that wants ciphertext
    // here has to supply it.
    QList<QByteArray> extra;         // raw objects 7, 8 ...

    // Thirty-two bytes is the size of the shortest AES value, an IV and one block. Inside an
    // object stream the note is stored plain, so a reader that wrongly decrypted it a second time
    // would see something shaped like ciphertext and spoil it.
    static constexpr const char* note = "A note of exactly thirty-two b.!";
    static constexpr const char* content = "BT /F1 24 Tf 72 700 Td (Secret text) Tj ET";

    // Gives the key for one object's strings or stream. AES-256 uses the file key everywhere,
    // while AES-128 hashes the file key with the object's number, so moving data to another object
    // number changes its key.
    QByteArray keyFor(int object) const
    {
        if (fileKey.size() == 32)
            return fileKey;
        // The hash input is the file key, three bytes of object number with the low byte first,
        // two bytes of generation and the fixed AES salt. For object 5 the middle part is 05 00 00
        // 00 00. MD5 gives 16 bytes, the size of an AES-128 key.
        QByteArray material = fileKey;
        material += char(object & 0xFF);
        material += char((object >> 8) & 0xFF);
        material += char((object >> 16) & 0xFF);
        // Each object here is written with generation 0, so these two bytes are constant.
        material += QByteArray(2, '\0');
        material += "sAlT";
        return QCryptographicHash::hash(material, QCryptographicHash::Md5);
    }

    // Writes one stream object's text. /Length counts the stored bytes, so the encryption has to
    // come first: the 42 bytes of `content` become a 16-byte IV and 48 bytes of padded ciphertext,
    // and /Length is 64.
    QByteArray stream(int object, const QByteArray& dict, const QByteArray& data, bool encrypted) const
    {
        const QByteArray body = encrypted ? Security::aesEncrypt(keyFor(object), data) : data;
        return "<< " + dict + " /Length " + QByteArray::number(body.size()) + " >>\nstream\n" + body + "\nendstream";
    }

    // Collects the objects' texts by number, writes them while noting where each starts, then adds
    // a classic table or a cross-reference stream that uses those positions. aesEncrypt() puts a
    // new random IV in front, so two calls give different bytes for the same document.
    QByteArray build() const
    {
        // The references tie the extra objects to the catalog, so they are reachable from the root
        // like the rest of the document.
        QByteArray extraRefs;
        for (int i = 0; i < extra.size(); ++i)
            extraRefs += QByteArray::number(7 + i) + " 0 R ";
        // In a file without object streams the note is encrypted by itself with the key of object
        // 1, the catalog. In an object stream it stays plain, because the stream around it is
        // encrypted as a whole.
        const QByteArray catalogText = "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R /QmExtra [" + extraRefs + "] /QmNote <"
                                       + (objectStreams ? QByteArray(note) : Security::aesEncrypt(keyFor(1), note)).toHex()
                                       + "> >>";
        // Index 0 is never written, and the last index is kept for the object stream. With two
        // extra objects the list has ten entries: the extras are 7 and 8, and the object stream is
        // 9.
        QList<QByteArray> top(8 + extra.size()); // by object number; empty: in the object stream
        const QList<QByteArray> packed{catalogText, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                                       "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"};
        const int objStm = 7 + int(extra.size());
        if (!objectStreams) {
            for (int i = 0; i < 3; ++i)
                top[i + 1] = packed[i];
        } else {
            // An object stream begins with pairs of object number and offset, and the offsets
            // count from the first body, not from the start of the stream. /First, the length of
            // this header, tells a reader where the bodies begin.
            QByteArray offsets;
            QByteArray bodies;
            for (int i = 0; i < 3; ++i) {
                offsets += QByteArray::number(i + 1) + ' ' + QByteArray::number(bodies.size()) + ' ';
                bodies += packed[i] + '\n';
            }
            // The header and the bodies are encrypted together, under the object stream's own
            // number. A reader therefore has to decrypt this stream before it can find even the
            // catalog.
            top[objStm] = stream(objStm, "/Type /ObjStm /N 3 /First " + QByteArray::number(offsets.size()),
                                 offsets + bodies, true);
        }
        top[4] = stream(4, "", content, true);
        top[5] = stream(5, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>plain packet</x:xmpmeta>", !metadataPlain);
        top[6] = encrypt;
        for (int i = 0; i < extra.size(); ++i)
            top[7 + i] = extra[i];

        // The four bytes above 127 in the comment line mark the file as binary for programs that
        // would otherwise treat it as text.
        QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        // -1 means that no object was written at that number. The list is one longer than `top`
        // because the cross-reference stream has a number of its own, and the loop over the rows
        // reads that slot too.
        QList<qsizetype> offsets(top.size() + 1, -1);
        for (int n = 1; n < top.size(); ++n) {
            // Empty are objects 1 to 3 when they are packed, or the object stream's slot when
            // there is none. Their offset stays -1.
            if (top[n].isEmpty())
                continue;
            // Taken before the object's text is appended, so it points at the first digit of the
            // object number, where a cross-reference entry has to point.
            offsets[n] = out.size();
            out += QByteArray::number(n) + " 0 obj\n" + top[n] + "\nendobj\n";
        }
        // Both IDs can be constant, as neither keyFor() nor the keys computed in these tests use
        // them.
        const QByteArray id = "/ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]";
        // /Size is one more than the highest object number. The cross-reference stream adds an
        // object, so it adds one here.
        const int size = int(top.size()) + (objectStreams ? 1 : 0);
        if (!objectStreams) {
            // Each entry has to be exactly 20 bytes, since readers compute its place: ten digits
            // of offset and ten characters for the generation, the letter and the line end. A
            // number without an object becomes a free entry with offset 0, because -1 would break
            // the width.
            const qsizetype xref = out.size();
            out += "xref\n0 " + QByteArray::number(size) + "\n0000000000 65535 f \n";
            for (int n = 1; n < size; ++n)
                out += QByteArray::number(qMax<qsizetype>(offsets[n], 0)).rightJustified(10, '0')
                       + (offsets[n] < 0 ? " 00000 f \n" : " 00000 n \n");
            out += "trailer\n<< /Size " + QByteArray::number(size) + " /Root 1 0 R /Encrypt 6 0 R " + id
                   + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
            return out;
        }
        const int xrefNumber = size - 1;
        // The cross-reference stream starts here. It has to list itself, and its offset isn't in
        // `offsets`, so the loop takes it from this variable.
        const qsizetype xref = out.size();
        QByteArray rows;
        // Rows are seven bytes wide, as /W [1 4 2] says: a type, a field and a last number. Type 1
        // holds a file offset. Type 2 holds the object stream's number and the index in it, so
        // without extra objects, object 2 is 02, 00 00 00 07, 00 01.
        for (int n = 0; n < size; ++n) {
            const bool packedHere = n >= 1 && n <= 3;
            const quint32 field = n == xrefNumber ? quint32(xref) : packedHere ? quint32(objStm) : quint32(qMax<qsizetype>(offsets[n], 0));
            rows += char(n == 0 ? 0 : packedHere ? 2 : 1);
            rows += bigEndian(field);
            rows += packedHere ? QByteArray(1, '\0') + char(n - 1) : QByteArray(2, '\0');
        }
        // The rows are written plain: a reader needs them to find the /Encrypt dictionary, so they
        // can't depend on the key.
        out += QByteArray::number(xrefNumber) + " 0 obj\n<< /Type /XRef /W [1 4 2] /Size " + QByteArray::number(size)
               + " /Root 1 0 R /Encrypt 6 0 R " + id + " /Length " + QByteArray::number(rows.size()) + " >>\nstream\n"
               + rows + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        return out;
    }
};

// GoogleTest builds a new fixture for each test, so files, certificates and the ids map start
// afresh. The envelope hooks and the folder of digital IDs lie outside the fixture; SetUp() sets
// the hooks and useIds() replaces the IDs.
class CertificateSecurity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hooks are shared by the whole process, and one test clears them. Setting them before
        // each test keeps the tests independent of the order they run in.
        Security::setEnvelopeHooks({&WinCrypto::sealEnvelope, &WinCrypto::openEnvelope});
        // The first three are used as recipients. Dave gets a certificate too but is never made
        // one, so he can stand for somebody the document wasn't encrypted for.
        for (const char* name : {"alice", "bob", "carol", "dave"}) {
            const QString who = QString::fromLatin1(name);
            QString subject = who;
            // Files are named "alice" and the certificate says CN=Alice. The different spelling
            // lets a test see that openedWith comes from the certificate and not from a name it
            // passed in.
            subject[0] = subject[0].toUpper();
            ASSERT_TRUE(kit.selfSigned(who, QStringLiteral("/CN=") + subject, {}, QStringLiteral("rsa:2048")));
        }
    }

    // The user's digital IDs become exactly the ones named.
    void useIds(const QStringList& names)
    {
        // Whatever the folder held is deleted. An ID left from an earlier call could open a
        // document that the test expects to stay closed.
        QDir(WinCrypto::idsFolder()).removeRecursively();
        ids.clear();
        for (const QString& name : names) {
            const QString p12 = name + QStringLiteral(".p12");
            QString output;
            // A failed ASSERT leaves this helper but not the test that called it; the test goes on
            // without the ID and fails at its next check.
            ASSERT_TRUE(kit.openssl({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"),
                                     name + QStringLiteral(".pem"), QStringLiteral("-inkey"), name + QStringLiteral(".key"),
                                     QStringLiteral("-passout"), QStringLiteral("pass:") + kPassword, QStringLiteral("-out"), p12},
                                    &output))
                << output.toStdString();
            QString id;
            QString error;
            ASSERT_TRUE(WinCrypto::importId(kit.path(p12), kPassword, &id, &error)) << error.toStdString();
            // The ID that the import returned is kept under the person's name, so a test can tell
            // which ID decryptWithIds() reports.
            ids.insert(name, id);
        }
    }

    // The default permissions end up as 0xFFFFFFFC in the envelope. The name goes in as the
    // recipient's display text too.
    Security::Recipient recipient(const char* name, const Security::Permissions& permissions = {})
    {
        return {kit.der(QString::fromLatin1(name)), permissions, QString::fromLatin1(name)};
    }

    // Encrypts an input that has no security yet, hence the empty password. `state` may be null.
    // The function returns a value, so it can't use ASSERT; it records the failure and returns
    // empty bytes, and callers assert on those before going on.
    QByteArray protect(const QByteArray& input, const QList<Security::Recipient>& recipients, Security::PubSecState* state)
    {
        QString error;
        const QByteArray out = Security::encryptForRecipients(input, QByteArray(), recipients, state, &error);
        EXPECT_FALSE(out.isEmpty()) << error.toStdString();
        return out;
    }

    // Reusing a name overwrites the earlier file, so a path returned before then shows the new
    // bytes.
    QString save(const QByteArray& bytes, const QString& name)
    {
        EXPECT_TRUE(kit.write(name, bytes));
        return kit.path(name);
    }

    // The envelope opened by OpenSSL with `who`'s key; empty when it does not open.
    QByteArray opensslOpen(const QByteArray& envelope, const QString& who)
    {
        kit.write(QStringLiteral("envelope.der"), envelope);
        // The output name is the same for each call. If the last result stayed, a failed
        // decryption would return it, and the checks that somebody can't open an envelope would
        // read another person's content.
        QFile::remove(kit.path(QStringLiteral("envelope.out")));
        QString output;
        // The command's result isn't checked here, because some callers expect it to fail; they
        // look at the returned bytes.
        kit.openssl({QStringLiteral("cms"), QStringLiteral("-decrypt"), QStringLiteral("-inform"), QStringLiteral("DER"),
                     QStringLiteral("-in"), QStringLiteral("envelope.der"), QStringLiteral("-recip"), who + QStringLiteral(".pem"),
                     QStringLiteral("-inkey"), who + QStringLiteral(".key"), QStringLiteral("-out"), QStringLiteral("envelope.out")},
                    &output);
        return kit.read(QStringLiteral("envelope.out"));
    }

    // One envelope of 24 bytes for `who`: the seed and `p`.
    QByteArray seal(const QStringList& who, const QByteArray& seed, quint32 p)
    {
        QList<QByteArray> certificates;
        for (const QString& name : who)
            certificates.append(kit.der(name));
        QString error;
        // The layout is the one the tests read back from real output: 20 bytes of seed, then the
        // permissions in four bytes. The seed isn't checked, so a caller has to pass 20 bytes to
        // get 24.
        const QByteArray envelope = WinCrypto::sealEnvelope(certificates, seed + bigEndian(p), &error);
        EXPECT_FALSE(envelope.isEmpty()) << error.toStdString();
        return envelope;
    }

    CryptoKit kit;
    // From a person's name to the ID that importId() gave; it holds just the people of the last
    // useIds() call.
    QHash<QString, QString> ids;
};

// Its pValue() differs from the unrestricted value, so whoever gets it needs an envelope of their
// own. It is also the smaller number, which puts that envelope first in the file.
const Security::Permissions kRestricted{1, 2, false, true};

} // namespace

TEST_F(CertificateSecurity, WrittenForGroupsOfRecipients)
{
    Security::PubSecState state;
    const QByteArray input = plainDocument();
    // Three people but two sets of permissions. The restricted recipient stands between the
    // others, so the result shows that grouping doesn't depend on neighbours in the list.
    const QByteArray out = protect(input, {recipient("alice"), recipient("bob", kRestricted), recipient("carol")}, &state);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_TRUE(Security::isCertificateEncrypted(out));
    EXPECT_TRUE(state.present());
    // The author's state isn't read from an envelope: it has all 32 bits set, while an
    // unrestricted recipient who opens the file gets 0xFFFFFFFC. openedWith is empty because no
    // digital ID was used.
    EXPECT_EQ(state.permissions, 0xFFFFFFFFu);
    EXPECT_TRUE(state.openedWith.isEmpty());

    // Two envelopes: the restricted group (the smaller /P) first, then Alice and Carol together.
    const QList<QByteArray> envelopes = CryptoKit::envelopesOf(out);
    ASSERT_EQ(envelopes.size(), 2);
    // Bob's content supplies the seed for the checks below, so its size is asserted before it is
    // cut into 20 and 4 bytes.
    const QByteArray bobs = opensslOpen(envelopes[0], QStringLiteral("bob"));
    ASSERT_EQ(bobs.size(), 24);
    EXPECT_EQ(bobs.mid(20), bigEndian(kRestricted.pValue()));
    const QByteArray seed = bobs.left(20);
    for (const QString& who : {QStringLiteral("alice"), QStringLiteral("carol")}) {
        SCOPED_TRACE(who.toStdString());
        // One seed is shared by both envelopes and just the permissions differ. If each group had
        // its own seed, they would arrive at different file keys.
        EXPECT_EQ(opensslOpen(envelopes[1], who), seed + kAllRights);
        EXPECT_TRUE(opensslOpen(envelopes[0], who).isEmpty());
    }
    kit.write(QStringLiteral("group.der"), envelopes[1]);
    QString tree;
    kit.openssl({QStringLiteral("asn1parse"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                 QStringLiteral("group.der")},
                &tree);
    // OpenSSL prints the names in the order they have in the envelope. The second check is needed
    // because indexOf() gives -1 for a missing name, and any position of Carol would be greater
    // than that.
    EXPECT_GT(tree.indexOf(QLatin1String(":Carol")), tree.indexOf(QLatin1String(":Alice")));
    EXPECT_GE(tree.indexOf(QLatin1String(":Alice")), 0);

    // The file key, and the dictionary as written.
    EXPECT_EQ(state.key, QCryptographicHash::hash(seed + envelopes[0] + envelopes[1], QCryptographicHash::Sha256));
    // Compared as exact text, so spacing, key order and lower-case hex count. /EncryptMetadata
    // stands both in the crypt filter and in the outer dictionary.
    const QByteArray expected = "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 5 /Length 256 /CF << /DefaultCryptFilter "
                                "<< /Type /CryptFilter /CFM /AESV3 /AuthEvent /DocOpen /Length 32 /EncryptMetadata true "
                                "/Recipients [ <"
                                + envelopes[0].toHex() + "> <" + envelopes[1].toHex()
                                + "> ] >> >> /StmF /DefaultCryptFilter /StrF /DefaultCryptFilter /EncryptMetadata true >>";
    EXPECT_EQ(state.dictionary, expected);
    // The space and digits after the name keep the pattern off /EncryptMetadata. Reading the file
    // as Latin-1 maps each byte to one character, so binary data can't upset the match.
    static const QRegularExpression encryptRef(QStringLiteral("/Encrypt (\\d+) 0 R"));
    const int n = encryptRef.match(QString::fromLatin1(out)).captured(1).toInt();
    ASSERT_GT(n, 0);
    const QByteArray header = QByteArray::number(n) + " 0 obj\n";
    // The newline in front keeps object 9 from being found inside "19 0 obj". The +1 steps over
    // it, and turns a failed search (-1) into 0, which the next line refuses.
    const qsizetype objectAt = out.indexOf("\n" + header) + 1;
    ASSERT_GT(objectAt, 0);
    // The recipients' strings have to stay unencrypted, as they are what leads to the key. The 8
    // more bytes are the "\nendobj\n" after the text.
    EXPECT_EQ(out.mid(objectAt + header.size(), expected.size() + 8), expected + "\nendobj\n");

    // The structure, with the key renamed so that qpdf reads the file.
    QString report;
    EXPECT_TRUE(Witness::qpdfCheckCertificateFile(out, &report)) << report.toStdString();
    const qsizetype startxref = out.lastIndexOf("startxref\n");
    // The number follows the 10 bytes of "startxref\n". The search goes from the end, so it is the
    // last table that is checked.
    const qsizetype xref = out.mid(startxref + 10).split('\n').first().toLongLong();
    EXPECT_TRUE(out.mid(xref).startsWith("xref\n0 " + QByteArray::number(n + 1) + "\n"));
    // The first newline, at index 4, ends the word "xref". Searching from 5 finds the end of the
    // line with the counts, and the entries begin right after it.
    const qsizetype entries = xref + out.mid(xref).indexOf('\n', 5) + 1;
    // Entries are 20 bytes each and begin with object 0, so object n is at 20 * n. The /Encrypt
    // dictionary is the last object, which is why the trailer follows its entry and /Size is n +
    // 1.
    EXPECT_EQ(out.mid(entries + 20 * n, 20), QByteArray::number(objectAt).rightJustified(10, '0') + " 00000 n \n");
    EXPECT_TRUE(out.mid(entries + 20 * (n + 1)).startsWith("trailer"));
    static const QRegularExpression size(QStringLiteral("/Size (\\d+)"));
    EXPECT_EQ(size.match(QString::fromLatin1(out.mid(entries))).captured(1).toInt(), n + 1);

    // A content stream, decrypted by OpenSSL with the state's key.
    const QByteArray renamed = withKeyRenamed(out);
    QPDF pdf;
    pdf.processMemoryFile("renamed", renamed.constData(), size_t(renamed.size()));
    QPDF original;
    original.processMemoryFile("input", input.constData(), size_t(input.size()));
    // Takes the stored bytes without applying /Filter. Encryption works on those bytes, so after
    // decryption they have to equal the input's stored bytes, compressed or not.
    const auto rawContent = [](QPDF& doc) {
        QPDFObjectHandle page = doc.getAllPages().at(0);
        std::shared_ptr<Buffer> raw = page.getKey("/Contents").getRawStreamData();
        return QByteArray(reinterpret_cast<const char*>(raw->getBuffer()), qsizetype(raw->getSize()));
    };
    const QByteArray encrypted = rawContent(pdf);
    // The first 16 bytes are the IV, which OpenSSL takes as an argument; the rest is the
    // ciphertext. OpenSSL also checks the padding, so a wrong key would normally fail here, before
    // the texts are compared.
    ASSERT_TRUE(kit.write(QStringLiteral("content.bin"), encrypted.mid(16)));
    QString output;
    EXPECT_TRUE(kit.openssl({QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
                             QString::fromLatin1(state.key.toHex()), QStringLiteral("-iv"), QString::fromLatin1(encrypted.left(16).toHex()),
                             QStringLiteral("-in"), QStringLiteral("content.bin"), QStringLiteral("-out"), QStringLiteral("content.txt")},
                            &output))
        << output.toStdString();
    EXPECT_EQ(kit.read(QStringLiteral("content.txt")), rawContent(original));

    const Security::Info info = Security::inspectCertificate(out, state);
    EXPECT_TRUE(info.encrypted && info.certificate);
    EXPECT_EQ(info.method, QStringLiteral("AES-256"));
    EXPECT_EQ(info.revision, 0);
    EXPECT_TRUE(info.ownerAccess);
    // Counts envelopes, not people: Alice and Carol share one, so three recipients give 2.
    EXPECT_EQ(info.recipientCount, 2);
    EXPECT_FALSE(info.openPasswordRequired);
    // The kind of security can be told from the file alone, without a password or a state.
    EXPECT_TRUE(Security::inspect(out, QByteArray()).certificate);
}

TEST_F(CertificateSecurity, SignatureValueStaysPlainAndEmptyStringsAreEncrypted)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // The strings sit in an object of their own that the catalog refers to, so the test can find
    // them again by name in each copy.
    doc.objects.append("<< /Empty () /Short (abc) >>");
    doc.catalogExtra = "/QmStrings {{object:0}}";
    QString error;
    // Signed before it is protected, so the encryption meets a finished signature dictionary whose
    // /Contents it has to leave alone.
    const QByteArray signedInput = Fixture::sign(Fixture::build(doc), Fixture::makeSigningKey(QStringLiteral("Signer")), &error);
    ASSERT_FALSE(signedInput.isEmpty()) << error.toStdString();

    Security::PubSecState state;
    const QByteArray out = protect(signedInput, {recipient("alice")}, &state);
    ASSERT_FALSE(out.isEmpty());
    const QByteArray renamed = withKeyRenamed(out);
    QPDF before;
    before.processMemoryFile("signed", signedInput.constData(), size_t(signedInput.size()));
    QPDF after;
    after.processMemoryFile("renamed", renamed.constData(), size_t(renamed.size()));
    // Pages have /Contents too, so /ByteRange is what tells a signature apart. The null object
    // returned when there is none isn't a dictionary, which the assertion below catches.
    const auto signatureOf = [](QPDF& pdf) {
        for (QPDFObjectHandle object : pdf.getAllObjects()) {
            if (object.isDictionary() && object.hasKey("/ByteRange") && object.hasKey("/Contents"))
                return object;
        }
        return QPDFObjectHandle::newNull();
    };
    QPDFObjectHandle plainSig = signatureOf(before);
    QPDFObjectHandle sig = signatureOf(after);
    ASSERT_TRUE(sig.isDictionary());
    // The signature value stays plain while /M in the same dictionary is encrypted, so the
    // exception is for this one string and not for the whole object.
    EXPECT_EQ(sig.getKey("/Contents").getStringValue(), plainSig.getKey("/Contents").getStringValue());
    const std::string date = sig.getKey("/M").getStringValue();
    EXPECT_NE(date, plainSig.getKey("/M").getStringValue());
    EXPECT_EQ(date.size(), 48u); // IV, and 17 bytes padded to two blocks

    QPDFObjectHandle strings = after.getRoot().getKey("/QmStrings");
    // Padding is never left out. An empty string gets a full block of it, and "abc" is filled up
    // to one block; with the 16-byte IV both come to 32 bytes.
    EXPECT_EQ(strings.getKey("/Empty").getStringValue().size(), 32u);
    EXPECT_EQ(strings.getKey("/Short").getStringValue().size(), 32u);

    // Opened again, every string is back and the signature's value was never touched.
    const QByteArray opened = Security::decryptWithState(out, state, &error);
    ASSERT_FALSE(opened.isEmpty()) << error.toStdString();
    QPDF reopened;
    reopened.processMemoryFile("opened", opened.constData(), size_t(opened.size()));
    EXPECT_EQ(signatureOf(reopened).getKey("/M").getStringValue(), plainSig.getKey("/M").getStringValue());
    EXPECT_EQ(signatureOf(reopened).getKey("/Contents").getStringValue(), plainSig.getKey("/Contents").getStringValue());
    EXPECT_EQ(reopened.getRoot().getKey("/QmStrings").getKey("/Short").getStringValue(), "abc");
}

// Real files hold the odd stream whose LZW or Flate data does not decode, and every reader still
// shows them. Neither side of certificate security decodes streams: such a file is protected and
// opened again, each stream's bytes as they were (qpdf reads them back raw).
TEST_F(CertificateSecurity, StreamsThatDoNotDecodeStayAsTheyAre)
{
    // Read as 9-bit LZW codes these bits give 511 at once, which a new table doesn't hold. The
    // explicit length matches the /Length 8 written below.
    const QByteArray lzw("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
    // The first byte, 0x6E, ends in 14 where a zlib header needs 8 for deflate, so decoding fails
    // at the start.
    const QByteArray flate("not flate at all");
    // The objects are numbered from 1 in the order given, which the references rely on: forms 4
    // and 5, content 6.
    const QByteArray input = Fixture::raw(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R "
         "/Resources << /XObject << /A 4 0 R /B 5 0 R >> >> >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /LZWDecode /Length 8 >>\nstream\n" + lzw
             + "\nendstream",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode /Length "
             + QByteArray::number(flate.size()) + " >>\nstream\n" + flate + "\nendstream",
         "<< /Length 12 >>\nstream\n0 0 1 1 re f\nendstream"});
    Security::PubSecState state;
    const QByteArray out = protect(input, {recipient("alice")}, &state);
    ASSERT_FALSE(out.isEmpty());
    QString error;
    const QByteArray opened = Security::decryptWithState(out, state, &error);
    ASSERT_FALSE(opened.isEmpty()) << error.toStdString();
    QPDF reopened;
    reopened.setSuppressWarnings(true);
    reopened.processMemoryFile("opened", opened.constData(), size_t(opened.size()));
    QPDFObjectHandle page = reopened.getAllPages().at(0);
    // A missing stream gives a text that none of the expected values equals, so the comparison
    // fails with a readable message and qpdf doesn't throw.
    const auto rawOf = [](QPDFObjectHandle stream) {
        if (!stream.isStream())
            return QByteArray("(no stream)");
        const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
        return QByteArray(reinterpret_cast<const char*>(raw->getBuffer()), qsizetype(raw->getSize()));
    };
    EXPECT_EQ(rawOf(page.getKey("/Resources").getKey("/XObject").getKey("/A")), lzw);
    EXPECT_EQ(rawOf(page.getKey("/Resources").getKey("/XObject").getKey("/B")), flate);
    EXPECT_EQ(rawOf(page.getKey("/Contents")), QByteArray("0 0 1 1 re f"));
}

// A file whose trailer lacks /Size (a reader rebuilds its cross-reference table), with a page whose
// empty content stream has no filter: protected and opened again, each copy reads cleanly, and an
// encrypted copy that lost its /Size on the way still opens into one that does.
TEST_F(CertificateSecurity, ATrailerWithoutSizeAndAnEmptyStreamStayReadable)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages.append(Fixture::Page{});
    const QByteArray withSize = Fixture::build(doc);
    // Makes sure the fixture still produces the case: if empty pages were written without a
    // stream, the rest would pass without testing one.
    ASSERT_TRUE(withSize.contains("/Length 0")) << "the second page's content stream is empty";
    const QByteArray withoutSize = Fixture::withoutTrailerSize(withSize);
    ASSERT_FALSE(withoutSize.isEmpty());
    Security::PubSecState state;
    const QByteArray locked = protect(withoutSize, {recipient("alice")}, &state);
    ASSERT_FALSE(locked.isEmpty());
    QString report;
    EXPECT_TRUE(Witness::qpdfCheckCertificateFile(locked, &report)) << report.toStdString();
    // The /Size is taken out after encryption, so the bytes differ from `locked` while the key in
    // `state` still fits both.
    const QByteArray lockedWithoutSize = Fixture::withoutTrailerSize(locked);
    ASSERT_FALSE(lockedWithoutSize.isEmpty());
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {{"protected", locked}, {"protected, then /Size lost", lockedWithoutSize}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const QByteArray opened = Security::decryptWithState(c.bytes, state, &error);
        ASSERT_FALSE(opened.isEmpty()) << error.toStdString();
        const QString path = save(opened, QStringLiteral("opened.pdf"));
        EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
        // The empty second page has to be there as an empty text; a reader that dropped it would
        // give a list of one.
        EXPECT_EQ(Witness::pageTexts(path), (QStringList{QStringLiteral("Page 1"), QString()}));
    }
}

TEST_F(CertificateSecurity, NestedTooDeeplyToEncrypt)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // One depth on each side of 200. The brackets lie inside the catalog dictionary, so the counts
    // leave room for that level, and 200 itself isn't tried.
    for (int depth : {199, 201}) {
        SCOPED_TRACE(depth);
        doc.catalogExtra = "/QmDeep " + QByteArray(depth, '[') + "(deep)" + QByteArray(depth, ']');
        const QByteArray input = Fixture::build(doc);
        ASSERT_FALSE(input.isEmpty());
        Security::PubSecState state;
        // Encrypting with a state needs just a key of the right size and a dictionary to write, so
        // no recipient or envelope has to be made.
        state.key = QByteArray(32, 'k');
        state.dictionary = "<< /Filter /Adobe.PubSec >>";
        QString error;
        const QByteArray out = Security::encryptWithState(input, state, &error);
        if (depth < 200) {
            EXPECT_FALSE(out.isEmpty()) << error.toStdString();
            // Success isn't enough: a walk that stopped early would leave the innermost string
            // readable in the output.
            EXPECT_FALSE(out.contains("(deep)"));
        } else {
            EXPECT_TRUE(out.isEmpty());
            // Too much depth has to end in an error and no output, as a partly encrypted file
            // would look protected.
            EXPECT_EQ(error, QStringLiteral("The document is nested too deeply to encrypt."));
        }
    }
}

TEST_F(CertificateSecurity, OpensWithEachRecipientsId)
{
    Security::PubSecState author;
    const QByteArray input = plainDocument();
    const QByteArray out = protect(input, {recipient("alice"), recipient("bob", kRestricted)}, &author);
    ASSERT_FALSE(out.isEmpty());
    const QString plainText = Witness::pdfToText(save(input, QStringLiteral("input.pdf")));
    // Without this, two failed extractions would both give empty text and count as equal below.
    ASSERT_TRUE(plainText.contains(QLatin1String("Page 2")));

    // Bob's group comes first; Alice opens the second envelope after the first one failed.
    const struct {
        const char* who;
        quint32 permissions;
        const char* name;
    } cases[] = {{"bob", kRestricted.pValue(), "Bob"}, {"alice", 0xFFFFFFFC, "Alice"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        // One ID at a time, so it is certain whose key opened the document.
        useIds({QString::fromLatin1(c.who)});
        Security::PubSecState state;
        QString recipientId;
        QString error;
        const QByteArray opened = Security::decryptWithIds(out, kPassword, &state, &recipientId, &error);
        ASSERT_FALSE(opened.isEmpty()) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        EXPECT_FALSE(Security::isCertificateEncrypted(opened));
        const QString path = save(opened, QStringLiteral("opened.pdf"));
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        EXPECT_EQ(Witness::pdfToText(path), plainText);
        // Either envelope leads to the author's key, because both hold the same seed and the hash
        // covers all envelopes whichever one was opened.
        EXPECT_EQ(state.key, author.key);
        EXPECT_EQ(state.permissions, c.permissions);
        EXPECT_EQ(state.openedWith, QString::fromLatin1(c.name));
        EXPECT_EQ(state.undecryptedParts, 0);
        EXPECT_TRUE(state.aes256 && state.encryptMetadata);
        const Security::Info info = Security::inspectCertificate(out, state);
        // Bob opens the document as a reader with limits and Alice with full rights, from the same
        // file; the difference comes just from the permissions in their envelopes.
        EXPECT_EQ(info.ownerAccess, c.permissions == 0xFFFFFFFC);
        EXPECT_TRUE(info.permissions == Security::Permissions::fromP(c.permissions));

        // Saved by the recipient and opened again: the same recipients, key and text.
        const QByteArray saved = Security::encryptWithState(opened, state, &error);
        ASSERT_FALSE(saved.isEmpty()) << error.toStdString();
        EXPECT_EQ(CryptoKit::envelopesOf(saved), CryptoKit::envelopesOf(out));
        const QByteArray again = Security::decryptWithState(saved, state, &error);
        ASSERT_FALSE(again.isEmpty()) << error.toStdString();
        EXPECT_EQ(Witness::pdfToText(save(again, QStringLiteral("again.pdf"))), plainText);
    }
}

TEST_F(CertificateSecurity, DigitalIdPasswordAndOtherPeoplesDocuments)
{
    // A null state is allowed when the caller doesn't need to save the document again later.
    const QByteArray out = protect(plainDocument(), {recipient("alice"), recipient("bob", kRestricted)}, nullptr);
    ASSERT_FALSE(out.isEmpty());
    useIds({QStringLiteral("alice")});
    // No password and a wrong one give the same answer, the bare word "password" in place of a
    // sentence. With recipientId it tells the caller which digital ID to ask the password for. The
    // state stays empty, so a failed try can't be taken for an opened document.
    for (const QString& password : {QString(), QStringLiteral("wrong")}) {
        QString recipientId;
        QString error;
        Security::PubSecState state;
        EXPECT_TRUE(Security::decryptWithIds(out, password, &state, &recipientId, &error).isEmpty());
        EXPECT_EQ(error, QStringLiteral("password"));
        EXPECT_EQ(recipientId, ids.value(QStringLiteral("alice")));
        EXPECT_FALSE(state.present());
    }
    QString recipientId;
    QString error;
    EXPECT_FALSE(Security::decryptWithIds(out, kPassword, nullptr, &recipientId, &error).isEmpty()) << error.toStdString();

    useIds({QStringLiteral("dave")});
    // Cleared because the successful call above may have filled it; the check below is about what
    // this call leaves there.
    recipientId.clear();
    EXPECT_TRUE(Security::decryptWithIds(out, kPassword, nullptr, &recipientId, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("None of your digital IDs can open this document: it was encrypted for other "
                                    "people's certificates."));
    EXPECT_TRUE(recipientId.isEmpty());
}

TEST_F(CertificateSecurity, OpensOnlyWithTheRightKey)
{
    Security::PubSecState state;
    // Up to 20 values that don't decrypt are tolerated. Twenty-five pages give enough encrypted
    // values to pass that limit even when a few happen to end in valid padding under the wrong
    // key.
    const QByteArray out = protect(plainDocument(25), {recipient("alice")}, &state);
    ASSERT_FALSE(out.isEmpty());
    // Only the key differs from the right state, so the failure can't come from the dictionary.
    Security::PubSecState wrong = state;
    wrong.key = QByteArray(32, 'w');
    QString error;
    EXPECT_TRUE(Security::decryptWithState(out, wrong, &error).isEmpty());
    static const QRegularExpression sentence(
        QStringLiteral("^The document didn't decrypt \\((\\d+) parts didn't\\)\\. The key may be wrong\\.$"));
    const QRegularExpressionMatch match = sentence.match(error);
    ASSERT_TRUE(match.hasMatch()) << error.toStdString();
    EXPECT_GT(match.captured(1).toInt(), 20);

    // An object stream is met before anything else.
    PubSecFile file;
    // This dictionary names no recipients. It needn't, because decryptWithState() takes the key
    // from the state and opens no envelope.
    file.fileKey = QByteArray(32, 'k');
    file.objectStreams = true;
    file.encrypt = "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 5 >>";
    // With a random IV a wrong key still ends in valid padding about once in 256 tries: a new
    // file (new IVs) is tried then.
    for (int attempt = 0; attempt < 4; ++attempt) {
        EXPECT_TRUE(Security::decryptWithState(file.build(), wrong, &error).isEmpty());
        // This failure has its own message and isn't counted against the limit of 20: the objects
        // inside the stream can't be read at all without it.
        if (error == QStringLiteral("An object stream didn't decrypt: the key isn't right."))
            break;
    }
    EXPECT_EQ(error, QStringLiteral("An object stream didn't decrypt: the key isn't right."));
}

TEST_F(CertificateSecurity, PlainValuesAreToleratedAndFailuresCounted)
{
    PubSecFile file;
    file.fileKey = QByteArray(32, 'k');
    file.encrypt = "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 5 >>";
    Security::PubSecState state;
    // Built by hand with the key the file was written with, so whatever doesn't decrypt below is
    // due to the value and not to the key.
    state.key = file.fileKey;
    state.dictionary = file.encrypt;

    // Strings some writers leave plain: too short or not whole blocks to be ciphertext.
    for (int i = 0; i < 30; ++i)
        file.extra.append("<< /Plain (" + QByteArray(i % 40 + (i % 40 >= 32 ? 1 : 0), 'p') + ") >>");
    QString error;
    // The call has to set it: -1 can't be mistaken for a count of 0.
    int failed = -1;
    QByteArray opened = Security::decryptWithState(file.build(), state, &error, &failed);
    ASSERT_FALSE(opened.isEmpty()) << error.toStdString();
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(opened.contains("(ppp"));

    // Values shaped like ciphertext that don't decrypt: tolerated up to 20, and counted.
    QList<QByteArray> garbage;
    // A hash is 32 bytes, the shape of an IV and one block. About one in 256 would unpad by chance
    // and not count as a failure, so such candidates are passed over. The inputs are the numbers
    // from 0, so each run picks the same 21.
    for (int seed = 0; garbage.size() < 21; ++seed) {
        const QByteArray candidate = QCryptographicHash::hash(QByteArray::number(seed), QCryptographicHash::Sha256);
        bool ok = false;
        Security::aesDecrypt(state.key, candidate, &ok);
        if (!ok)
            garbage.append(candidate);
    }
    // 20 is the last count that is accepted and 21 the first that is refused.
    for (int count : {20, 21}) {
        SCOPED_TRACE(count);
        file.extra.clear();
        for (int i = 0; i < count; ++i)
            file.extra.append("<< /Garbled <" + garbage[i].toHex() + "> >>");
        failed = -1;
        error.clear();
        opened = Security::decryptWithState(file.build(), state, &error, &failed);
        if (count == 20) {
            ASSERT_FALSE(opened.isEmpty()) << error.toStdString();
            // The document opens, and the caller still learns how many values were left as they
            // were.
            EXPECT_EQ(failed, 20);
        } else {
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_EQ(error, QStringLiteral("The document didn't decrypt (21 parts didn't). The key may be wrong."));
        }
    }
}

TEST_F(CertificateSecurity, RenamingTheEncryptKey)
{
    // The cases fix what may follow the name: white space, a digit, "<<" or the end of the text
    // lead to a rename. A letter, as in /EncryptMetadata, or another name directly after it
    // doesn't, so in "/Encrypt/Encrypt " just the second one changes. Lengths stay equal, which
    // keeps offsets in the file valid.
    const struct {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"/Encrypt 12 0 R", "/XqCrypt 12 0 R"},
        {"/Encrypt<</V 5>>", "/XqCrypt<</V 5>>"},
        {"/Encrypt\n12 0 R", "/XqCrypt\n12 0 R"},
        {"/Encrypt12 0 R", "/XqCrypt12 0 R"},
        {"trailer /Encrypt", "trailer /XqCrypt"},
        {"/EncryptMetadata false /Encrypt 4 0 R", "/EncryptMetadata false /XqCrypt 4 0 R"},
        {"/Encrypt/Root", "/Encrypt/Root"},
        {"/Encrypt/Encrypt ", "/Encrypt/XqCrypt "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(Security::renameEncryptKey(c.in), c.out);
    }
}

TEST_F(CertificateSecurity, ReadingTheEncryptDictionary)
{
    useIds({QStringLiteral("alice")});
    // SHA-1 is used here for its length: 20 bytes, the size of a seed.
    const QByteArray seed = QCryptographicHash::hash("seed", QCryptographicHash::Sha1);
    const QByteArray envelope = seal({QStringLiteral("alice")}, seed, 0xFFFFF0C4);
    const QByteArray hex = "<" + envelope.toHex() + ">";
    // Three keys from one envelope. AES-256 takes the SHA-256 of seed and envelope. When the
    // metadata stays plain, four FF bytes are hashed after them, so changing that flag changes the
    // key. AES-128 takes the first 16 bytes of the SHA-1.
    const QByteArray aes256Key = QCryptographicHash::hash(seed + envelope, QCryptographicHash::Sha256);
    const QByteArray noMetadataKey =
        QCryptographicHash::hash(seed + envelope + QByteArray(4, char(0xFF)), QCryptographicHash::Sha256);
    const QByteArray aes128Key = QCryptographicHash::hash(seed + envelope, QCryptographicHash::Sha1).left(16);
    // `cf` goes inside the crypt filter and `more` into the dictionary around it. The two places
    // can thus disagree, as in the case where /EncryptMetadata is true in one and false in the
    // other.
    const auto dict = [](const QByteArray& cf, const QByteArray& more = QByteArray()) {
        return "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 5 /CF << /DefaultCryptFilter << " + cf
               + " >> >> /StmF /DefaultCryptFilter /StrF /DefaultCryptFilter" + more + " >>";
    };
    // The long list has to end with the same message as a single bad envelope, so the number of
    // entries doesn't change the outcome.
    QByteArray manyGarbage = "/CFM /AESV3 /Recipients [";
    for (int i = 0; i < 10000; ++i)
        manyGarbage += " <3082000101>";
    manyGarbage += "]";
    const QString notAnEnvelope = QStringLiteral("Reading the envelope failed: this isn't an encrypted-data message.");

    const struct {
        const char* name;
        QByteArray encrypt;
        // The key the file is written with, and for files that open also the one that has to be
        // found. Where a refusal is expected it just has to be of a usable size.
        QByteArray key;
        bool objectStreams;
        bool metadataPlain;
        QString error;         // empty: opens
        QList<QByteArray> extra = {};
    } cases[] = {
        // Kept in the state with the array copied in, so that a save doesn't point at whatever
        // object 7 is in the new file.
        {"recipients in an object of their own", dict("/CFM /AESV3 /Recipients 7 0 R", " /QmOwn 8 0 R"), aes256Key, false,
         false, {}, {"[" + hex + "]", "<< /Data <" + QByteArray(32, 'x').toHex() + "> >>"}},
        {"recipients in an array", dict("/CFM /AESV3 /Recipients [" + hex + " 12 /Junk]"), aes256Key, false, false, {}},
        {"recipients as one string", dict("/CFM /AESV3 /Recipients " + hex), aes256Key, false, false, {}},
        {"object streams decrypted first", dict("/CFM /AESV3 /Recipients [" + hex + "]"), aes256Key, true, false, {}},
        {"metadata left clear wins over the crypt filter",
         dict("/CFM /AESV3 /EncryptMetadata true /Recipients [" + hex + "]", " /EncryptMetadata false"), noMetadataKey,
         false, true, {}},
        {"AES-128 with keys per object", dict("/CFM /AESV2 /Recipients [" + hex + "]"), aes128Key, false, false, {}},
        {"an old cipher", dict("/CFM /V2 /Recipients [" + hex + "]"), aes256Key, false, false,
         QStringLiteral("This certificate security uses an old cipher (/V2) Quillmar doesn't read.")},
        {"another sub-filter",
         "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s4 /V 4 /Recipients [" + hex + "] >>", aes256Key, false, false,
         QStringLiteral("This certificate security (/adbe.pkcs7.s4, version 4) isn't one Quillmar reads; it reads AES "
                        "(adbe.pkcs7.s5).")},
        {"no version", "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 >>", aes256Key, false, false,
         QStringLiteral("This certificate security (/adbe.pkcs7.s5, version 0) isn't one Quillmar reads; it reads AES "
                        "(adbe.pkcs7.s5).")},
        {"no crypt filters", "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 5 >>", aes256Key, false, false,
         QStringLiteral("The certificate security's crypt filter is missing.")},
        {"another handler", "<< /Filter /Standard /V 5 /R 6 >>", aes256Key, false, false,
         QStringLiteral("This isn't certificate security.")},
        {"no recipients", dict("/CFM /AESV3 /Recipients [1 2]"), aes256Key, false, false,
         QStringLiteral("The certificate security names no recipients.")},
        {"garbage envelope", dict("/CFM /AESV3 /Recipients [<3082>]"), aes256Key, false, false, notAnEnvelope},
        {"ten thousand garbage envelopes", dict(manyGarbage), aes256Key, false, false, notAnEnvelope},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PubSecFile file;
        file.encrypt = c.encrypt;
        file.fileKey = c.key;
        file.objectStreams = c.objectStreams;
        file.metadataPlain = c.metadataPlain;
        file.extra = c.extra;
        const QByteArray bytes = file.build();
        Security::PubSecState state;
        QString recipientId;
        QString error;
        const QByteArray opened = Security::decryptWithIds(bytes, kPassword, &state, &recipientId, &error);
        // A refused file leaves nothing behind: no document, and a state that can't be used to
        // save one.
        if (!c.error.isEmpty()) {
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_EQ(error, c.error);
            EXPECT_FALSE(state.present());
            continue;
        }
        ASSERT_FALSE(opened.isEmpty()) << error.toStdString();
        EXPECT_EQ(state.key, c.key);
        EXPECT_EQ(state.permissions, 0xFFFFF0C4u);
        // The size of the key tells the cipher in these cases: 32 bytes for AES-256, 16 for
        // AES-128.
        EXPECT_EQ(state.aes256, c.key.size() == 32);
        EXPECT_EQ(state.encryptMetadata, !c.metadataPlain);
        // In the first case object 8 belongs to the /Encrypt dictionary and holds 32 plain bytes
        // shaped like ciphertext. Had it been treated as document data, it would normally count as
        // a failure here.
        EXPECT_EQ(state.undecryptedParts, 0);
        EXPECT_EQ(state.openedWith, QStringLiteral("Alice"));
        const QString path = save(opened, QStringLiteral("opened.pdf"));
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        EXPECT_TRUE(Witness::pdfToText(path).contains(QLatin1String("Secret text")));
        QPDF pdf;
        pdf.processMemoryFile("opened", opened.constData(), size_t(opened.size()));
        // The note comes back whole from both ways of storing it: encrypted as a string, or plain
        // in an encrypted object stream.
        EXPECT_EQ(pdf.getRoot().getKey("/QmNote").getStringValue(), PubSecFile::note);
        EXPECT_TRUE(opened.contains("plain packet") || c.objectStreams);

        // Saved again with the state: the same dictionary, and it opens once more.
        QString saveError;
        const QByteArray saved = Security::encryptWithState(opened, state, &saveError);
        ASSERT_FALSE(saved.isEmpty()) << saveError.toStdString();
        // The metadata has no filter, so its text can be searched for in the file's bytes. It has
        // to stay readable after a save when the dictionary says so, because the key was computed
        // for that setting.
        EXPECT_EQ(saved.contains("plain packet"), c.metadataPlain);
        // A reference would name an object of the old file, and the new file numbers its objects
        // for itself.
        EXPECT_FALSE(state.dictionary.contains(" R"));
        EXPECT_FALSE(Security::decryptWithIds(saved, kPassword, nullptr, nullptr, &error).isEmpty()) << error.toStdString();
    }
}

TEST_F(CertificateSecurity, RefusalsBeforeAnythingIsWritten)
{
    QString error;
    EXPECT_TRUE(Security::encryptForRecipients(plainDocument(), QByteArray(), {}, nullptr, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Add at least one recipient."));

    // The bytes "junk" aren't a DER certificate. The whole call is refused, and the state passed
    // in stays empty.
    Security::Recipient unreadable{"junk", {}, QStringLiteral("junk")};
    Security::PubSecState state;
    EXPECT_TRUE(Security::encryptForRecipients(plainDocument(), QByteArray(), {unreadable}, &state, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("A recipient's certificate couldn't be read."));
    EXPECT_FALSE(state.present());

    // Password security is removed first, which needs the permissions password.
    Security::PasswordOptions options;
    options.openPassword = "open sesame";
    options.permissionsPassword = "owner only";
    options.permissions = {0, 0, false, false};
    const QByteArray locked = Security::encryptWithPassword(plainDocument(), QByteArray(), options, &error);
    ASSERT_FALSE(locked.isEmpty());
    // The open password lets someone read the document but not take its security off. With the
    // permissions password the old security is removed and the new one added in a single call.
    EXPECT_TRUE(Security::encryptForRecipients(locked, "open sesame", {recipient("alice")}, nullptr, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Removing this document's security needs its permissions password."));
    const QByteArray converted = Security::encryptForRecipients(locked, "owner only", {recipient("alice")}, nullptr, &error);
    ASSERT_FALSE(converted.isEmpty()) << error.toStdString();
    EXPECT_TRUE(Security::inspect(converted, QByteArray()).certificate);

    EXPECT_TRUE(Security::encryptWithState(plainDocument(), Security::PubSecState(), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("The document's certificate security is incomplete."));
    // From here on the state is complete, so the refusals that follow are about the input and not
    // about the state.
    state.key = QByteArray(32, 'k');
    state.dictionary = "<< /Filter /Adobe.PubSec >>";
    EXPECT_TRUE(Security::encryptWithState(locked, state, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // With just a permissions password a document opens without being asked for one, so it can be
    // read. It still has to be refused, or it would be encrypted a second time over its old
    // encryption.
    Security::PasswordOptions onlyOwner;
    onlyOwner.permissionsPassword = "owner only";
    EXPECT_TRUE(Security::encryptWithState(Security::encryptWithPassword(plainDocument(), QByteArray(), onlyOwner, &error),
                                           state, &error)
                    .isEmpty());
    EXPECT_EQ(error, QStringLiteral("The document is still encrypted."));

    // Clears the hooks for the whole process, so nothing after this line can seal or open
    // envelopes. The next test's SetUp() puts them back.
    Security::setEnvelopeHooks({});
    EXPECT_TRUE(Security::encryptForRecipients(plainDocument(), QByteArray(), {recipient("alice")}, nullptr, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Certificate security isn't available on this system yet."));
    // The same message is expected twice, so the old one has to go or the second check would pass
    // on it.
    error.clear();
    // This isn't a readable PDF, just the two names that mark certificate security. The answer
    // about the system therefore has to come before the file is parsed.
    EXPECT_TRUE(Security::decryptWithIds("%PDF /Encrypt /Adobe.PubSec", QString(), nullptr, nullptr, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Certificate security isn't available on this system yet."));
}

// A plain TEST, as AES and hashing need no certificates or envelope hooks.
TEST(SecurityCrypto, AesAgreesWithOpenSsl)
{
    CryptoKit kit;
    const QByteArray key = QCryptographicHash::hash("key", QCryptographicHash::Sha256);
    // The lengths lie around the block size: nothing, one byte short of a block, exactly one
    // block, and several blocks with a rest.
    for (const QByteArray& plain : {QByteArray(), QByteArray("fifteen bytes!!"), QByteArray(16, 'x'), QByteArray(100, 'y')}) {
        SCOPED_TRACE(plain.size());
        const QByteArray encrypted = Security::aesEncrypt(key, plain);
        // Sixteen bytes of IV and then one block more than the whole blocks of text: 0 and 15
        // bytes give 32, 16 gives 48, and 100 gives 16 + 7 * 16 = 128.
        EXPECT_EQ(encrypted.size(), 16 + (plain.size() / 16 + 1) * 16);
        ASSERT_TRUE(kit.write(QStringLiteral("in.bin"), encrypted.mid(16)));
        QString output;
        EXPECT_TRUE(kit.openssl({QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
                                 QString::fromLatin1(key.toHex()), QStringLiteral("-iv"), QString::fromLatin1(encrypted.left(16).toHex()),
                                 QStringLiteral("-in"), QStringLiteral("in.bin"), QStringLiteral("-out"), QStringLiteral("out.bin")},
                                &output))
            << output.toStdString();
        EXPECT_EQ(kit.read(QStringLiteral("out.bin")), plain);
        bool ok = false;
        // The same bytes through our own decryption, so both directions are checked and not just
        // the one OpenSSL reads.
        EXPECT_EQ(Security::aesDecrypt(key, encrypted, &ok), plain);
        EXPECT_TRUE(ok);
    }
    bool ok = true;
    // 31 bytes are too short for an IV and a block, and 40 aren't whole blocks. `ok` starts as
    // true to show that the failure is written to it; the empty result alone could also be a valid
    // empty text.
    EXPECT_TRUE(Security::aesDecrypt(key, QByteArray(31, 'x'), &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Security::aesDecrypt(key, QByteArray(40, 'x'), &ok).isEmpty());
    // The well-known test values for "abc"; they check the hashes against the standards and not
    // against another call to the same code.
    EXPECT_EQ(Security::sha256("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Security::sha1("abc").toHex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Security::randomBytes(20).size(), 20);
    // Two equal draws of 128 bits won't happen by chance, so equality would mean a generator that
    // repeats itself.
    EXPECT_NE(Security::randomBytes(16), Security::randomBytes(16));
}
