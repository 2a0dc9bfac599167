// Digital IDs, certificate files and certificate envelopes, checked with OpenSSL's tool.

#include "CryptoKit.h"
#include "Log.h"
#include "WinCrypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

namespace {

// Nine characters, so it meets the six-character minimum for new IDs. The space in it must survive
// both the kit's "pass:" argument and the calls into WinCrypto.
const QString kPassword = QStringLiteral("secret pw");

// Cuts the five characters of the "file:" prefix off an ID, so "file:/x/Jane Doe.pfx" becomes
// "/x/Jane Doe.pfx". The prefix isn't checked, so pass only IDs of that kind.
QString pathOf(const QString& id)
{
    return id.mid(5);
}

// Gives the nine permission bits, with the file type masked away. A failed stat gives -1, which
// equals no mode, so a missing file fails the comparison instead of passing by chance.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Removes the whole store folder, not just its contents. The tests that use the store share it,
// and their counts and file names (such as the " 2" suffix) hold only when it starts out empty.
void clearIds()
{
    QDir(WinCrypto::idsFolder()).removeRecursively();
}

// A .p12 made by OpenSSL from the kit's key and certificate `name`, with `extra` options.
QString exportPkcs12(const CryptoKit& kit, const QString& name, const QString& file, const QStringList& extra = {})
{
    // The password is joined to "pass:" in one list element. Input and output are bare file names,
    // and the caller gets the full path of the result from the kit.
    QStringList args{QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), name + QStringLiteral(".pem"),
                     QStringLiteral("-passout"), QStringLiteral("pass:") + kPassword, QStringLiteral("-out"), file};
    // With -nokeys the file is to hold certificates alone, so no key file is named. That is how
    // the "certificates only" import case is made.
    if (!extra.contains(QStringLiteral("-nokeys")))
        args << QStringLiteral("-inkey") << name + QStringLiteral(".key");
    args += extra;
    QString output;
    // EXPECT, because googletest's ASSERT macros can't be used in a function that returns a value.
    // After a failed export the path is still returned, and the caller's next step fails too.
    EXPECT_TRUE(kit.openssl(args, &output)) << output.toStdString();
    return kit.path(file);
}

} // namespace

// Runs in one store from start to end: refused calls first, while it must stay empty, then three
// accepted names whose files build on each other, and last the listing of all three.
TEST(DigitalIds, CreatingChecksNameAndPassword)
{
    clearIds();
    QString id;
    QString error;
    // Five characters, one short of the minimum. The name is fine here, so the password alone
    // causes the refusal.
    EXPECT_FALSE(WinCrypto::createSelfSigned(QStringLiteral("Jane"), {}, {}, QStringLiteral("12345"), &id, &error));
    EXPECT_EQ(error, QStringLiteral("A name and a password of at least 6 characters are needed."));
    error.clear();
    // The reverse case: a good password with a name that is nothing but spaces and is empty once
    // trimmed.
    EXPECT_FALSE(WinCrypto::createSelfSigned(QStringLiteral("   "), {}, {}, kPassword, &id, &error));
    EXPECT_EQ(error, QStringLiteral("A name and a password of at least 6 characters are needed."));
    EXPECT_TRUE(QDir(WinCrypto::idsFolder()).isEmpty());

    // Names: trimmed, one "_" per character outside the safe set, a counter for a taken name.
    ASSERT_TRUE(WinCrypto::createSelfSigned(QStringLiteral("  Jane Doe  "), {}, {}, QStringLiteral("  6   "), &id, &error))
        << error.toStdString();
    // The name loses its outer spaces but the password doesn't: "  6   " is exactly six characters
    // with its spaces and would be one, thus refused, if it were trimmed.
    EXPECT_EQ(QFileInfo(pathOf(id)).fileName(), QStringLiteral("Jane Doe.pfx"));
    QString second;
    ASSERT_TRUE(WinCrypto::createSelfSigned(QStringLiteral("Jane Doe"), {}, {}, kPassword, &second, &error));
    EXPECT_EQ(QFileInfo(pathOf(second)).fileName(), QStringLiteral("Jane Doe 2.pfx"));
    EXPECT_TRUE(QFileInfo::exists(pathOf(second) + QStringLiteral(".cer")));
    // A stray certificate file alone also takes a name.
    QFile stray(QDir(WinCrypto::idsFolder()).filePath(QStringLiteral("Zo___nal.pfx.cer")));
    // This file has the certificate name that "Zo___nal.pfx" would need, but there is no such
    // .pfx. Creating the ID under that name would overwrite it.
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("keep me");
    stray.close();
    QString third;
    ASSERT_TRUE(WinCrypto::createSelfSigned(QString::fromUtf8("Zoë/Ünal"), {}, {}, kPassword, &third, &error));
    // The characters ë, / and Ü each turn into one "_", which gives "Zo___nal". The stray file
    // takes that name, so the counter starts at 2.
    EXPECT_EQ(QFileInfo(pathOf(third)).fileName(), QStringLiteral("Zo___nal 2.pfx"));
    ASSERT_TRUE(stray.open(QIODevice::ReadOnly));
    EXPECT_EQ(stray.readAll(), QByteArray("keep me"));

    // The folder now holds seven files: three .pfx files, their three .cer files and the stray
    // one. Only the three complete pairs may be listed.
    const QList<WinCrypto::DigitalId> ids = WinCrypto::digitalIds();
    ASSERT_EQ(ids.size(), 3);
    // By file name, case and all: "Jane Doe 2.pfx" sorts before "Jane Doe.pfx".
    EXPECT_EQ(ids[0].id.toStdString(), second.toStdString());
    // The two names first differ after "Jane Doe", where one has a space (0x20) and the other a
    // dot (0x2E), so the space sorts first.
    EXPECT_EQ(ids[1].id.toStdString(), id.toStdString());
    EXPECT_EQ(ids[1].name, QStringLiteral("Jane Doe"));
    // The name shown is the one given at creation, not one derived from the file name, which has
    // underscores and a counter.
    EXPECT_EQ(ids[2].name, QString::fromUtf8("Zoë/Ünal"));
    for (const WinCrypto::DigitalId& listed : ids) {
        EXPECT_EQ(listed.source, QStringLiteral("Quillmar"));
        EXPECT_TRUE(listed.needsPassword);
        EXPECT_TRUE(listed.selfSigned);
        // A listed ID doesn't carry its certificate bytes. For a file ID they are fetched with
        // certificateOfId().
        EXPECT_TRUE(listed.certificate.isEmpty());
    }
}

// The new ID as OpenSSL reads it: the certificate's fields and extensions, its self-signature,
// and the files' permissions.
TEST(DigitalIds, NewIdReadByOpenSsl)
{
    clearIds();
    // With an empty mask, the modes checked below come from the code itself. An inherited mask
    // such as 077 would remove the group and other bits and hide a mode that is too wide.
    const mode_t oldMask = ::umask(0);
    QString id;
    QString error;
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // The result is kept and asserted only after the mask is back, since a failing ASSERT leaves
    // the test at once and the following tests would run with mask 0.
    const bool made = WinCrypto::createSelfSigned(QStringLiteral("Jane Doe"), QStringLiteral("Acme Ltd"),
                                                  QStringLiteral("jane@example.org"), kPassword, &id, &error);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    ::umask(oldMask);
    ASSERT_TRUE(made) << error.toStdString();
    EXPECT_EQ(modeOf(WinCrypto::idsFolder()), 0700);
    EXPECT_EQ(modeOf(pathOf(id)), 0600);
    EXPECT_EQ(modeOf(pathOf(id) + QStringLiteral(".cer")), 0600);

    CryptoKit kit;
    QString text;
    // Opening the file with OpenSSL shows that the password and format work outside the kit's own
    // code. Only the certificate is written out; the steps below read it from cert.pem.
    ASSERT_TRUE(kit.openssl({QStringLiteral("pkcs12"), QStringLiteral("-in"), pathOf(id), QStringLiteral("-passin"),
                             QStringLiteral("pass:") + kPassword, QStringLiteral("-nokeys"), QStringLiteral("-out"),
                             QStringLiteral("cert.pem")},
                            &text))
        << text.toStdString();
    // The -nameopt value fixes how names are printed, with ", " between fields and " = " inside
    // them, so the Issuer and Subject lines can be compared as plain text.
    ASSERT_TRUE(kit.openssl({QStringLiteral("x509"), QStringLiteral("-in"), QStringLiteral("cert.pem"), QStringLiteral("-noout"),
                             QStringLiteral("-text"), QStringLiteral("-nameopt"), QStringLiteral("sep_comma_plus_space,space_eq")},
                            &text));
    // Issuer and Subject must read the same, as the ID signs itself. Two of the extended key
    // usages appear as numbers and the third by name, and the string also fixes their order.
    for (const char* expected :
         {"Version: 3 (0x2)", "Public-Key: (3072 bit)", "Signature Algorithm: sha256WithRSAEncryption",
          "Issuer: CN = Jane Doe, O = Acme Ltd, emailAddress = jane@example.org",
          "Subject: CN = Jane Doe, O = Acme Ltd, emailAddress = jane@example.org", "X509v3 Key Usage: critical",
          "Digital Signature, Non Repudiation", "1.3.6.1.4.1.311.10.3.12, 1.2.840.113583.1.1.5, E-mail Protection",
          "X509v3 Subject Key Identifier"})
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << "\n" << text.toStdString();
    // Key usage must be critical, as the list above demands, but extended key usage must not be.
    EXPECT_FALSE(text.contains(QLatin1String("X509v3 Extended Key Usage: critical")));

    // Validity: five minutes before creation, five years after it (creation took place between
    // `before` and `after`, which a loaded machine can set far apart; times are whole seconds).
    const CertificateInfo info = parseCertificate(WinCrypto::certificateOfId(id));
    ASSERT_TRUE(info.ok);
    // Five minutes are 300 seconds, with one second of slack for the dropped fraction. An ID made
    // at 12:00:00.9 starts at 11:55:00, which is 300.9 seconds earlier and still within 301.
    EXPECT_GE(info.notBefore, before.addSecs(-301));
    EXPECT_LE(info.notBefore, after.addSecs(-299));
    EXPECT_GE(info.notAfter, before.addYears(5).addSecs(-1));
    EXPECT_LE(info.notAfter, after.addYears(5).addSecs(1));
    // Compared as encoded bytes, which is stricter than comparing the printed names.
    EXPECT_EQ(info.subjectDer, info.issuerDer);

    // Subject key identifier = SHA-1 of the public key bytes.
    ASSERT_TRUE(kit.openssl({QStringLiteral("x509"), QStringLiteral("-in"), QStringLiteral("cert.pem"), QStringLiteral("-noout"),
                             QStringLiteral("-pubkey"), QStringLiteral("-out"), QStringLiteral("pub.pem")}));
    // The -pubkey output wraps the key in a structure that also names the algorithm. The
    // identifier is a hash over the inner RSA key alone, so that is unwrapped first; hashing
    // pub.pem's content would give another value.
    ASSERT_TRUE(kit.openssl({QStringLiteral("rsa"), QStringLiteral("-pubin"), QStringLiteral("-in"), QStringLiteral("pub.pem"),
                             QStringLiteral("-RSAPublicKey_out"), QStringLiteral("-outform"), QStringLiteral("DER"),
                             QStringLiteral("-out"), QStringLiteral("pub.der")}));
    // Upper-case hex pairs with colons between them, the form in which OpenSSL prints the
    // identifier in its text output.
    const QString ski = QString::fromLatin1(digestOf(QLatin1String(Oid::sha1), {kit.read(QStringLiteral("pub.der"))}).toHex(':').toUpper());
    EXPECT_TRUE(text.contains(ski)) << ski.toStdString();

    // The self-signature over the TBSCertificate, cut where asn1parse says it lies.
    ASSERT_TRUE(kit.write(QStringLiteral("cert.der"), info.der));
    QString tree;
    ASSERT_TRUE(kit.openssl({QStringLiteral("asn1parse"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                             QStringLiteral("cert.der")},
                            &tree));
    // Captures the offset, depth, header length and content length of each element. A line
    // starting "    4:d=1  hl=4 l= 900" gives {4, 1, 4, 900}.
    const QRegularExpression line(QStringLiteral("^\\s*(\\d+):d=(\\d+)\\s+hl=(\\d+)\\s+l=\\s*(\\d+)"), QRegularExpression::MultilineOption);
    QList<QList<int>> elements;
    for (auto it = line.globalMatch(tree); it.hasNext();) {
        const auto m = it.next();
        elements.append({m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()});
    }
    // Guards the fixed indexes below, which would run past the end if asn1parse printed something
    // the pattern doesn't match.
    ASSERT_GT(elements.size(), 3);
    // Element 0 is the outer SEQUENCE at depth 0. The first element inside it, at depth 1, is the
    // part of the certificate that is signed.
    const QList<int> tbs = elements[1];  // offset, depth, header, length
    ASSERT_EQ(tbs[1], 1);
    QList<int> signature;
    for (const QList<int>& e : elements) {
        if (e[1] == 1)
            signature = e;  // the last depth-1 element: the BIT STRING
    }
    // The signature covers the element with its header, so the cut starts at the offset and spans
    // both lengths. With offset 4, header 4 and length 900 that is 904 bytes from byte 4 on.
    ASSERT_TRUE(kit.write(QStringLiteral("tbs.der"), info.der.mid(tbs[0], tbs[2] + tbs[3])));
    // The content of a BIT STRING starts with a byte that counts unused bits. It is skipped along
    // with the header: for a 3072-bit key, 385 content bytes leave a signature of 384.
    ASSERT_TRUE(kit.write(QStringLiteral("sig.bin"), info.der.mid(signature[0] + signature[2] + 1, signature[3] - 1)));
    QString verified;
    // Verified with the certificate's own public key, taken from it above, which proves that the
    // ID's private key signed it.
    EXPECT_TRUE(kit.openssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"), QStringLiteral("pub.pem"),
                             QStringLiteral("-signature"), QStringLiteral("sig.bin"), QStringLiteral("tbs.der")},
                            &verified))
        << verified.toStdString();

    // Without organization and e-mail the subject is the common name alone.
    ASSERT_TRUE(WinCrypto::createSelfSigned(QStringLiteral("Solo"), QStringLiteral(" "), {}, kPassword, &id, &error));
    const CertificateInfo solo = parseCertificate(WinCrypto::certificateOfId(id));
    // An organization of one space counts as none. The expected name is built by hand: a SEQUENCE
    // (0x30) with a single entry whose value is a UTF8String (0x0C). An empty organization or
    // e-mail entry would change the bytes.
    EXPECT_EQ(solo.subjectDer, derTlv(0x30, derRdn(Oid::commonName, derTlv(0x0C, "Solo"))));
}

// Makes saving fail in two ways, through a file size limit and through a folder without write
// permission. Each time the message must fit the cause and the folder must end up empty.
TEST(DigitalIds, SavingFailuresLeaveNoFile)
{
    clearIds();
    const QString folder = WinCrypto::idsFolder();
    QString id;
    QString error;
    // A disk that fills up: every write beyond a few bytes fails.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write call returns an error instead, as it would on a full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    // The limit counts for each file, not for all of them together. Only the soft limit is
    // lowered, so the process may raise it again afterwards.
    tiny.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The result is only looked at once the limit and the signal handler are restored. A check
    // that fails before that could lose its own output to the limit if the test log goes to a
    // file.
    const bool made = WinCrypto::createSelfSigned(QStringLiteral("Full Disk"), {}, {}, kPassword, &id, &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(made);
    EXPECT_EQ(error, QStringLiteral("The ID couldn't be saved in %1. The disk refused the data (is it full?).")
                         .arg(QDir::toNativeSeparators(folder)));
    // The file that was begun must be gone too. A cut-off .pfx left behind would take the name and
    // could never be opened.
    EXPECT_TRUE(QDir(folder).isEmpty()) << QDir(folder).entryList().join(QLatin1Char(' ')).toStdString();

    if (::geteuid() != 0) {  // root writes into read-only folders
        // Mode 0500 lets the folder be read and entered, but no file can be created in it.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
        error.clear();
        // EXPECT rather than ASSERT, so the test always reaches the next line, which gives the
        // folder its write permission back. Otherwise later tests couldn't clear or fill the
        // store.
        EXPECT_FALSE(WinCrypto::createSelfSigned(QStringLiteral("Read Only"), {}, {}, kPassword, &id, &error));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        // Without the sentence about the disk, which belongs to the case where a file was opened
        // but its data was refused.
        EXPECT_EQ(error, QStringLiteral("The ID couldn't be saved in %1.").arg(QDir::toNativeSeparators(folder)));
        EXPECT_TRUE(QDir(folder).isEmpty());
    }
}

// Follows imported IDs through their whole life. The later parts rely on `imported` holding the
// AES file at 0, the RC2 file at 1 and the one with a chain at 2, which is the order of the case
// table.
TEST(DigitalIds, ImportListOpenRemove)
{
    clearIds();
    CryptoKit kit;
    ASSERT_TRUE(kit.chain(QStringLiteral("root"), QStringLiteral("inter"), QStringLiteral("leaf")));
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("rsa"), QStringLiteral("/CN=Jane Dot"), {}, QStringLiteral("rsa:2048")));
    // The intermediate comes before the root. The root is put in on purpose, so that opening the
    // ID can show it being dropped.
    const QByteArray chainPem = kit.read(QStringLiteral("inter.pem")) + kit.read(QStringLiteral("root.pem"));
    ASSERT_TRUE(kit.write(QStringLiteral("chain.pem"), chainPem));

    const QString modern = exportPkcs12(kit, QStringLiteral("rsa"), QStringLiteral("Jane.Doe.p12"));
    const QString legacy = exportPkcs12(kit, QStringLiteral("rsa"), QStringLiteral("legacy.p12"), {QStringLiteral("-legacy")});
    const QString chained = exportPkcs12(kit, QStringLiteral("leaf"), QStringLiteral("chained.pfx"),
                                         {QStringLiteral("-certfile"), QStringLiteral("chain.pem")});
    const QString certsOnly = exportPkcs12(kit, QStringLiteral("rsa"), QStringLiteral("certs.p12"), {QStringLiteral("-nokeys")});
    ASSERT_TRUE(kit.write(QStringLiteral("random.p12"), QByteArray::fromHex("3082ffff0a0b0c0d0e0f101112131415161718")));

    struct Case {
        const char* what;
        QString path;
        QString password;
        QString storedAs;  // empty: refused
        QString message;
    };
    // "Jane.Doe.p12" is stored as "Jane.Doe.pfx": only the last suffix is replaced, and the dot
    // inside the name stays. The message for random bytes ends at "(" because the rest of it is a
    // reason this test doesn't fix.
    const Case cases[] = {
        {"AES and PBKDF2", modern, kPassword, QStringLiteral("Jane.Doe.pfx"), {}},
        {"RC2-40", legacy, kPassword, QStringLiteral("legacy.pfx"), {}},
        {"with a chain", chained, kPassword, QStringLiteral("chained.pfx"), {}},
        {"wrong password", modern, QStringLiteral("wrong one"), {}, QStringLiteral("The password is wrong, or the file isn't a digital ID.")},
        {"certificates only", certsOnly, kPassword, {}, QStringLiteral("This file has no private key, so it can't sign.")},
        {"missing", kit.path(QStringLiteral("nothing.p12")), kPassword, {}, QStringLiteral("The file couldn't be read.")},
        {"random bytes", kit.path(QStringLiteral("random.p12")), kPassword, {},
         QStringLiteral("The file couldn't be opened as a digital ID (")},
    };
    QStringList imported;
    for (const Case& c : cases) {
        QString id;
        QString error;
        const bool ok = WinCrypto::importId(c.path, c.password, &id, &error);
        EXPECT_EQ(ok, !c.storedAs.isEmpty()) << c.what << ": " << error.toStdString();
        if (ok) {
            EXPECT_EQ(QFileInfo(pathOf(id)).fileName(), c.storedAs) << c.what;
            QFile copy(pathOf(id));
            QFile original(c.path);
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
            // The import keeps the file as it is, with its encryption and password. A re-encoded
            // copy would open too, so only this comparison tells the difference.
            EXPECT_EQ(copy.readAll(), original.readAll()) << c.what << ": stored byte for byte";
            EXPECT_EQ(modeOf(pathOf(id)), 0600);
            imported << id;
        } else {
            EXPECT_TRUE(error.startsWith(c.message)) << c.what << ": " << error.toStdString();
            // A message that ends in "(" must be followed by more text, so the error has to be
            // longer than it. For the others the limit is one less, which the prefix check already
            // ensures.
            EXPECT_GT(error.size(), c.message.size() - (c.message.endsWith(QLatin1Char('(')) ? 0 : 1)) << c.what;
        }
    }
    ASSERT_EQ(imported.size(), 3);
    // A .pfx and a .cer for each of the three accepted files. The four refused ones left nothing
    // behind.
    EXPECT_EQ(QDir(WinCrypto::idsFolder()).entryList(QDir::Files).size(), 6);

    // Listed sorted by file name; opened with the chain minus its root.
    const QList<WinCrypto::DigitalId> ids = WinCrypto::digitalIds();
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(QFileInfo(pathOf(ids[0].id)).fileName(), QStringLiteral("Jane.Doe.pfx"));
    // The capital J sorts before the small c, so the order goes by character code and not by the
    // alphabet.
    EXPECT_EQ(QFileInfo(pathOf(ids[1].id)).fileName(), QStringLiteral("chained.pfx"));
    EXPECT_EQ(ids[2].name, QStringLiteral("Jane Dot"));

    QString error;
    // Index 2 is the ID exported with both the intermediate and the root.
    const auto signer = WinCrypto::openSigner(imported[2], kPassword, &error);
    ASSERT_TRUE(signer) << error.toStdString();
    EXPECT_EQ(signer->certificate, kit.der(QStringLiteral("leaf")));
    // The signer's own certificate comes first, then the intermediate. The root was in the file
    // but isn't in the chain.
    EXPECT_EQ(signer->chain, (QList<QByteArray>{kit.der(QStringLiteral("leaf")), kit.der(QStringLiteral("inter"))}));
    EXPECT_TRUE(signer->ecKey);
    EXPECT_EQ(WinCrypto::signerName(*signer), QStringLiteral("Test Leaf"));
    const auto rsaSigner = WinCrypto::openSigner(imported[1], kPassword, &error);
    ASSERT_TRUE(rsaSigner);
    EXPECT_FALSE(rsaSigner->ecKey);
    // This certificate is self-signed and so its own root, yet it stays: a chain always needs the
    // signer's certificate.
    EXPECT_EQ(rsaSigner->chain.size(), 1);

    struct OpenCase {
        QString id;
        QString password;
        const char* message;
    };
    // One failure for each stage: a file that exists but gets the wrong password, a path with no
    // file, and a "store:" ID that matches nothing.
    const OpenCase failures[] = {
        {imported[0], QStringLiteral("not it"), "The password is wrong, or the file isn't a digital ID."},
        {QStringLiteral("file:") + kit.path(QStringLiteral("gone.pfx")), kPassword, "The digital ID file is missing."},
        {QStringLiteral("store:0123456789abcdef0123456789abcdef01234567"), kPassword, "The digital ID wasn't found."},
    };
    for (const OpenCase& f : failures) {
        error.clear();
        EXPECT_FALSE(WinCrypto::openSigner(f.id, f.password, &error));
        EXPECT_EQ(error, QLatin1String(f.message));
    }

    // An ID without its certificate file is not listed but can still be removed.
    ASSERT_TRUE(QFile::remove(pathOf(imported[0]) + QStringLiteral(".cer")));
    // Three IDs were listed before. The .pfx is still there, but without its .cer it drops out of
    // the list.
    EXPECT_EQ(WinCrypto::digitalIds().size(), 2);
    EXPECT_TRUE(WinCrypto::removeId(imported[0], &error));
    EXPECT_FALSE(QFileInfo::exists(pathOf(imported[0])));
    EXPECT_TRUE(WinCrypto::removeId(imported[1], &error));
    // Removing an ID takes the certificate file with it, not just the .pfx.
    EXPECT_FALSE(QFileInfo::exists(pathOf(imported[1]) + QStringLiteral(".cer")));

    // Only ID files directly inside the store can be removed.
    const QString outside = kit.path(QStringLiteral("victim.pfx"));
    ASSERT_TRUE(kit.write(QStringLiteral("victim.pfx"), "x"));
    // As text this path starts with the store folder, but it leads to the folder above. A check
    // that only compares the beginning of the path would accept it.
    const QString sneaky = WinCrypto::idsFolder() + QStringLiteral("/../victim.pfx");
    // Puts a real file where the ".." path leads, so a wrong removal would show in the check
    // further down. QFile::copy doesn't overwrite, so a copy left from an earlier run serves as
    // well.
    QFile::copy(outside, QFileInfo(WinCrypto::idsFolder()).absolutePath() + QStringLiteral("/victim.pfx"));
    // The last two point into the store but are refused as well: a .cer file isn't an ID, and the
    // prefix must be "file:" in lower case.
    for (const QString& id : {QStringLiteral("file:") + outside, QStringLiteral("file:") + sneaky,
                              QStringLiteral("file:") + pathOf(imported[2]) + QStringLiteral(".cer"),
                              QStringLiteral("File:") + pathOf(imported[2])}) {
        error.clear();
        EXPECT_FALSE(WinCrypto::removeId(id, &error)) << id.toStdString();
        EXPECT_EQ(error, QStringLiteral("Only digital IDs kept by Quillmar can be removed.")) << id.toStdString();
    }
    // Token identities are managed with the token's own tools.
    EXPECT_FALSE(WinCrypto::removeId(QStringLiteral("store:abc"), &error));
    EXPECT_EQ(error, QStringLiteral("IDs on smart cards, tokens and the desktop keyring are managed with their own tools."));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(WinCrypto::idsFolder()).absolutePath() + QStringLiteral("/victim.pfx")));
    // Two of the three imports were removed above. The third survived the attempts on its .cer and
    // through "File:", and it is only listed while both its files exist.
    EXPECT_EQ(WinCrypto::digitalIds().size(), 1);
}

// Writes the same two certificates in many file forms and expects them back once each, in the
// order of their first appearance, or else an empty list with a message.
TEST(CertificateFiles, ReadingTable)
{
    CryptoKit kit;
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("a"), QStringLiteral("/CN=A"), {}));
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("b"), QStringLiteral("/CN=B"), {}));
    const QByteArray a = kit.der(QStringLiteral("a"));
    const QByteArray b = kit.der(QStringLiteral("b"));
    const QByteArray aPem = kit.read(QStringLiteral("a.pem"));
    const QByteArray bPem = kit.read(QStringLiteral("b.pem"));
    const QByteArray aBase64 = a.toBase64();
    QByteArray broken;  // spaces, tabs and CR LF inside the Base64 text
    // Cuts the text into pieces of 40 characters with alternating line ends: the piece at 0 gets
    // space, tab, CR LF, the piece at 40 only CR LF, the one at 80 the longer end again.
    for (qsizetype i = 0; i < aBase64.size(); i += 40)
        broken += aBase64.mid(i, 40) + (i % 80 ? "\r\n" : " \t\r\n");
    ASSERT_TRUE(kit.write(QStringLiteral("a.crt"), a));
    // Text before the first block is skipped, and the repeated certificate is returned once, so
    // three blocks give {a, b}.
    ASSERT_TRUE(kit.write(QStringLiteral("three.pem"), "intro text\n" + aPem + aPem + bPem));
    // The first block holds certificate b under a key's label. If labels were ignored, b would
    // come first in the result; the expected {a, b} shows that the block was passed over.
    ASSERT_TRUE(kit.write(QStringLiteral("headers.pem"),
                          "-----BEGIN PUBLIC KEY-----\n" + b.toBase64() + "\n-----END PUBLIC KEY-----\n"
                              + "-----BEGIN X509 CERTIFICATE-----\n" + broken + "-----END X509 CERTIFICATE-----\n"
                              + "-----BEGIN TRUSTED CERTIFICATE-----\n" + b.toBase64() + "\n-----END TRUSTED CERTIFICATE-----\n"));
    // The same mislabelled block on its own. Nothing in the file counts as a certificate, although
    // the bytes inside would parse as one.
    ASSERT_TRUE(kit.write(QStringLiteral("key.pem"), "-----BEGIN PUBLIC KEY-----\n" + b.toBase64() + "\n-----END PUBLIC KEY-----\n"));
    ASSERT_TRUE(kit.write(QStringLiteral("empty.cer"), QByteArray()));
    ASSERT_TRUE(kit.write(QStringLiteral("text.cer"), "just some text\n"));
    for (const char* form : {"DER", "PEM"}) {
        // With -nocrl the result is a PKCS #7 file that just carries certificates. Here a is given
        // twice, so duplicates are checked for this form as well.
        ASSERT_TRUE(kit.openssl({QStringLiteral("crl2pkcs7"), QStringLiteral("-nocrl"), QStringLiteral("-certfile"), QStringLiteral("a.pem"),
                                 QStringLiteral("-certfile"), QStringLiteral("b.pem"), QStringLiteral("-certfile"), QStringLiteral("a.pem"),
                                 QStringLiteral("-outform"), QLatin1String(form), QStringLiteral("-out"),
                                 QStringLiteral("bundle-%1.p7b").arg(QLatin1String(form))}));
    }
    const QString notCertificate = QStringLiteral("This file isn't a certificate Quillmar can read (.cer, .crt, .pem, .p7b or .p7c).");
    struct Case {
        const char* file;
        QList<QByteArray> certificates;
        QString error;
    };
    const Case cases[] = {
        {"a.crt", {a}, {}},
        {"three.pem", {a, b}, {}},
        {"headers.pem", {a, b}, {}},
        {"key.pem", {}, notCertificate},
        {"bundle-DER.p7b", {a, b}, {}},
        {"bundle-PEM.p7b", {a, b}, {}},
        {"empty.cer", {}, notCertificate},
        {"text.cer", {}, notCertificate},
        {"missing.cer", {}, QStringLiteral("The file couldn't be read.")},
    };
    for (const Case& c : cases) {
        QString error;
        const QList<QByteArray> found = WinCrypto::certificatesInFile(kit.path(QLatin1String(c.file)), &error);
        EXPECT_EQ(found.size(), c.certificates.size()) << c.file;
        // The contents are compared only if the counts agree, so a wrong count is reported once
        // and not as two failures.
        if (found.size() == c.certificates.size()) {
            EXPECT_TRUE(found == c.certificates) << c.file;
        }
        EXPECT_EQ(error, c.error) << c.file;
        // The error pointer may be null, also when reading fails; the result must be the same size
        // as with one.
        EXPECT_EQ(WinCrypto::certificatesInFile(kit.path(QLatin1String(c.file)), nullptr).size(), c.certificates.size());
    }

    const WinCrypto::DigitalId described = WinCrypto::describeCertificate(a);
    EXPECT_EQ(described.id, WinCrypto::describeCertificate(a).id);
    // The ID is "cert:" plus the SHA-1 of the certificate in lower-case hex, so it depends on the
    // bytes alone and the same certificate always gets the same ID.
    EXPECT_EQ(described.id, QStringLiteral("cert:") + sha1Hex(a));
    EXPECT_EQ(described.id, described.id.toLower());
    EXPECT_EQ(described.name, QStringLiteral("A"));
    EXPECT_TRUE(described.selfSigned);
    EXPECT_TRUE(described.source.isEmpty() && described.certificate.isEmpty());
    EXPECT_TRUE(WinCrypto::describeCertificate("junk").id.isEmpty());
    // A "cert:" ID is only a label made from a hash; the certificate can't be found again through
    // it. The next line checks that a capitalized "File:" isn't taken as a file ID either.
    EXPECT_TRUE(WinCrypto::certificateOfId(described.id).isEmpty());
    EXPECT_TRUE(WinCrypto::certificateOfId(QStringLiteral("File:") + kit.path(QStringLiteral("a.crt"))).isEmpty());

    const WinCrypto::CertificateDetails details = WinCrypto::certificateDetails(a);
    ASSERT_TRUE(details.ok);
    EXPECT_EQ(details.subject, QStringLiteral("CN = A"));
    QString fingerprint;
    ASSERT_TRUE(kit.openssl({QStringLiteral("x509"), QStringLiteral("-in"), QStringLiteral("a.pem"), QStringLiteral("-noout"),
                             QStringLiteral("-fingerprint"), QStringLiteral("-sha256")},
                            &fingerprint));
    // The digest must have the form OpenSSL prints, colons and letter case included, since it is
    // searched for as text.
    EXPECT_TRUE(fingerprint.contains(details.sha256)) << fingerprint.toStdString();
    EXPECT_TRUE(details.text.contains(QLatin1String("Certificate:")));
    EXPECT_FALSE(WinCrypto::certificateDetails("junk").ok);
}

// Sets up two RSA key pairs for the envelope tests. Alice's is also imported into the store, so
// her envelopes can be opened there; Bob's stays in the kit, which makes him a recipient for whom
// no digital ID exists.
class Envelopes : public ::testing::Test
{
protected:
    // Runs before each test with a new fixture object and thus a new kit. The store outlives the
    // fixture and has to be cleared by hand.
    void SetUp() override
    {
        clearIds();
        ASSERT_TRUE(kit.selfSigned(QStringLiteral("alice"), QStringLiteral("/CN=Alice"), {}, QStringLiteral("rsa:2048")));
        ASSERT_TRUE(kit.selfSigned(QStringLiteral("bob"), QStringLiteral("/CN=Bob"), {}, QStringLiteral("rsa:2048")));
        QString error;
        ASSERT_TRUE(WinCrypto::importId(exportPkcs12(kit, QStringLiteral("alice"), QStringLiteral("alice.p12")), kPassword,
                                        &aliceId, &error))
            << error.toStdString();
    }

    // Opens with Alice's password and drops the recipient that openEnvelope() reports. Tests that
    // check the recipient call openEnvelope() themselves.
    QByteArray open(const QByteArray& envelope, QString* openedWith = nullptr, QString* error = nullptr)
    {
        QString recipient;
        return WinCrypto::openEnvelope(envelope, kPassword, openedWith, &recipient, error);
    }

    CryptoKit kit;
    QString aliceId;
};

TEST_F(Envelopes, SealedForTwoOpensWithOpenSslAndOurIds)
{
    // Not a multiple of the 16-byte AES block: 24 bytes are padded to 32, the length looked for in
    // the parsed tree below.
    const QByteArray content(24, 'k');
    QString error;
    const QByteArray envelope = WinCrypto::sealEnvelope({kit.der(QStringLiteral("alice")), kit.der(QStringLiteral("bob"))}, content, &error);
    ASSERT_FALSE(envelope.isEmpty()) << error.toStdString();
    ASSERT_TRUE(kit.write(QStringLiteral("envelope.der"), envelope));
    // Each recipient decrypts the same envelope with their own key, so the content key must have
    // been encrypted separately for both.
    for (const QString& who : {QStringLiteral("alice"), QStringLiteral("bob")}) {
        QString output;
        EXPECT_TRUE(kit.openssl({QStringLiteral("cms"), QStringLiteral("-decrypt"), QStringLiteral("-inform"), QStringLiteral("DER"),
                                 QStringLiteral("-in"), QStringLiteral("envelope.der"), QStringLiteral("-recip"), who + QStringLiteral(".pem"),
                                 QStringLiteral("-inkey"), who + QStringLiteral(".key"), QStringLiteral("-out"), who + QStringLiteral(".out")},
                                &output))
            << output.toStdString();
        EXPECT_EQ(kit.read(who + QStringLiteral(".out")), content);
    }
    QString tree;
    ASSERT_TRUE(kit.openssl({QStringLiteral("asn1parse"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                             QStringLiteral("envelope.der"), QStringLiteral("-i")},
                            &tree));
    // The pieces in the order they must appear: version 0, one entry with issuer name and RSA for
    // each recipient in the order given, then the cipher with its 16-byte IV and the 32 bytes of
    // encrypted content.
    const QStringList expected{QStringLiteral("pkcs7-envelopedData"), QStringLiteral("INTEGER           :00"),
                               QStringLiteral(":Alice"), QStringLiteral("rsaEncryption"), QStringLiteral(":Bob"),
                               QStringLiteral("rsaEncryption"),
                               QStringLiteral("pkcs7-data"), QStringLiteral("aes-256-cbc"), QStringLiteral("l=  16 prim:"),
                               QStringLiteral("OCTET STRING"), QStringLiteral("l=  32 prim:"), QStringLiteral("cont [ 0 ]")};
    qsizetype at = 0;
    for (const QString& piece : expected) {
        const qsizetype found = tree.indexOf(piece, at);
        EXPECT_GE(found, 0) << piece.toStdString() << "\n" << tree.toStdString();
        // The next search starts after this match, so the order counts and "rsaEncryption" has to
        // occur twice. After a miss the position stays, and the remaining pieces still get a fair
        // check.
        at = found < 0 ? at : found + piece.size();
    }

    QString openedWith;
    EXPECT_EQ(open(envelope, &openedWith), content);
    EXPECT_EQ(openedWith, QStringLiteral("Alice"));

    // Content that fills its blocks exactly still gets a whole block of padding, so 32 bytes
    // become 48. Without it the reader couldn't tell padding from content.
    const QByteArray longer = WinCrypto::sealEnvelope({kit.der(QStringLiteral("bob"))}, QByteArray(32, 'x'), &error);
    ASSERT_TRUE(kit.write(QStringLiteral("longer.der"), longer));
    ASSERT_TRUE(kit.openssl({QStringLiteral("asn1parse"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                             QStringLiteral("longer.der")},
                            &tree));
    EXPECT_TRUE(tree.contains(QLatin1String("l=  48 prim: cont [ 0 ]"))) << tree.toStdString();
}

// The opposite direction: OpenSSL encrypts with different ciphers and encodings, and the store's
// ID for Alice has to open the result or name the method that isn't supported.
TEST_F(Envelopes, OpensWhatOpenSslWrites)
{
    const QByteArray content = "seed and permissions, 0123456789";
    ASSERT_TRUE(kit.write(QStringLiteral("content.bin"), content));
    struct Case {
        const char* what;
        QStringList options;
        QString error;  // empty: opens
    };
    // For OAEP, Alice is named with -recip because -keyopt applies to the recipient before it. The
    // -stream option makes OpenSSL write the encrypted content in pieces of an indefinite-length
    // encoding.
    const Case cases[] = {
        {"AES-128", {QStringLiteral("-aes128")}, {}},
        {"triple DES", {QStringLiteral("-des3")}, {}},
        {"AES-256 with OAEP", {QStringLiteral("-aes256"), QStringLiteral("-recip"), QStringLiteral("alice.pem"),
                               QStringLiteral("-keyopt"), QStringLiteral("rsa_padding_mode:oaep")}, {}},
        {"streamed in chunks", {QStringLiteral("-aes256"), QStringLiteral("-stream")}, {}},
        {"AES-192", {QStringLiteral("-aes192")},
         QStringLiteral("The envelope uses an encryption method Quillmar doesn't read (2.16.840.1.101.3.4.1.22).")},
    };
    for (const Case& c : cases) {
        QStringList args{QStringLiteral("cms"), QStringLiteral("-encrypt"), QStringLiteral("-binary"), QStringLiteral("-outform"),
                         QStringLiteral("DER"), QStringLiteral("-in"), QStringLiteral("content.bin"), QStringLiteral("-out"),
                         QStringLiteral("env.der")};
        args += c.options;
        // Bob is added as a recipient without a stored ID, so opening has to find Alice's entry
        // among several.
        if (!c.options.contains(QStringLiteral("-recip")))
            args << QStringLiteral("bob.pem") << QStringLiteral("alice.pem");
        QString output;
        ASSERT_TRUE(kit.openssl(args, &output)) << c.what << output.toStdString();
        QString error;
        // A refused method must give no content at all, together with the message that holds its
        // identifier.
        EXPECT_EQ(open(kit.read(QStringLiteral("env.der")), nullptr, &error), c.error.isEmpty() ? content : QByteArray()) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(Envelopes, RecipientsAndRefusals)
{
    const QByteArray content(24, 's');
    // Sealing accepts a null error pointer, so failure shows only in an empty result.
    const QByteArray forAlice = WinCrypto::sealEnvelope({kit.der(QStringLiteral("alice"))}, content, nullptr);
    const QByteArray forBob = WinCrypto::sealEnvelope({kit.der(QStringLiteral("bob"))}, content, nullptr);
    ASSERT_FALSE(forAlice.isEmpty() || forBob.isEmpty());

    // The only matching ID, without or with a wrong password: its id comes back, error untouched.
    for (const QString& password : {QString(), QStringLiteral("wrong password")}) {
        // An empty result with a recipient set means that the ID was found but its password is
        // missing or wrong. The caller can then ask for that password, and so no error text is
        // written.
        QString recipient;
        QString error = QStringLiteral("untouched");
        EXPECT_TRUE(WinCrypto::openEnvelope(forAlice, password, nullptr, &recipient, &error).isEmpty());
        EXPECT_EQ(recipient, aliceId);
        EXPECT_EQ(error, QStringLiteral("untouched"));
    }
    QString recipient;
    QString error;
    // No stored ID matches Bob's entry, so the recipient stays empty and this time there is a
    // message. Asking for a password would be no use here.
    EXPECT_TRUE(WinCrypto::openEnvelope(forBob, kPassword, nullptr, &recipient, &error).isEmpty());
    EXPECT_TRUE(recipient.isEmpty());
    EXPECT_EQ(error, QStringLiteral("None of your digital IDs is a recipient of this document."));

    ASSERT_TRUE(kit.selfSigned(QStringLiteral("ec"), QStringLiteral("/CN=Eve Curve"), {}));
    error.clear();
    // Alice's certificate would work, but one recipient that fails makes the whole call fail. No
    // envelope comes back that leaves someone out unnoticed.
    EXPECT_TRUE(WinCrypto::sealEnvelope({kit.der(QStringLiteral("alice")), kit.der(QStringLiteral("ec"))}, content, &error).isEmpty());
    EXPECT_TRUE(error.startsWith(QLatin1String("Encrypting for Eve Curve failed: "))) << error.toStdString();
    // The prefix checked above is 33 characters long, so a reason must follow it.
    EXPECT_GT(error.size(), 33);
    // The comma operator clears the old error before sealing starts, so the message checked next
    // can only come from this call.
    EXPECT_EQ((error.clear(), WinCrypto::sealEnvelope({}, content, &error)), QByteArray());
    EXPECT_EQ(error, QStringLiteral("There are no recipients."));
    EXPECT_TRUE(WinCrypto::sealEnvelope({"junk"}, content, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("A recipient's certificate couldn't be read."));

    // Damaged envelopes: the Part's messages, never a crash.
    ASSERT_TRUE(kit.write(QStringLiteral("content.txt"), content));
    // A well-formed CMS message of another type, so it is refused for its type and not for broken
    // encoding.
    const QByteArray signedData = kit.cmsSign(QStringLiteral("content.txt"), QStringLiteral("alice"));
    qsizetype offset = 0;
    // Takes a good envelope apart so that single pieces can be swapped. `top` holds the content
    // type and the wrapper around the actual data.
    const QList<DerElement> top = derChildren(derRead(forAlice, &offset).content);
    offset = 0;
    // The offset is set back to 0 because this reads from another buffer. The fields are the
    // version, the recipient set and the encrypted content info.
    const QList<DerElement> fields = derChildren(derRead(top[1].content, &offset).content);
    // In order: the type of the content, the cipher with its parameters, and the encrypted bytes.
    const QList<DerElement> info = derChildren(fields[2].content);
    // Rebuilds the envelope around a new cipher or new encrypted bytes. derTlv() writes fitting
    // lengths at each level and the recipient set is unchanged, so Alice's key still matches and
    // only the swapped piece can cause the result.
    const auto withInfo = [&](const QByteArray& algorithm, const QByteArray& encrypted) {
        return derTlv(0x30, top[0].raw + derTlv(0xA0, derTlv(0x30, fields[0].raw + fields[1].raw
                                                                     + derTlv(0x30, info[0].raw + algorithm + encrypted))));
    };
    const QByteArray aes = derOid("2.16.840.1.101.3.4.1.42");
    // Puts the encrypted bytes in an OCTET STRING and wraps that in 40 constructed ones (0x24).
    // The reader must stop at some depth rather than follow the nesting as far as the data
    // demands.
    QByteArray deep = info[2].content;
    deep = derTlv(0x04, deep);
    for (int i = 0; i < 40; ++i)
        deep = derTlv(0x24, deep);
    // A split that is allowed: the first 10 bytes in one piece and the other 22 in a second piece
    // one level deeper. Joined in order they are the original 32 bytes, so this envelope must
    // open.
    QByteArray chunked = derTlv(0x24, derTlv(0x04, info[2].content.left(10)) + derTlv(0x24, derTlv(0x04, info[2].content.mid(10))));
    struct Damage {
        const char* what;
        QByteArray envelope;
        QString error;
    };
    // For "wrong key size" the cipher becomes AES-128, while the recipient entry still holds a
    // 32-byte key. Its right(18) keeps the old IV element: two header bytes and 16 of data. The
    // "short IV" case has 8 bytes where the cipher needs 16, and "no recipient set" leaves out the
    // second field.
    const Damage damages[] = {
        {"signed data", signedData, QStringLiteral("Reading the envelope failed: this isn't an encrypted-data message.")},
        {"garbage", QByteArray("garbage"), QStringLiteral("Reading the envelope failed: this isn't an encrypted-data message.")},
        {"no recipient set", derTlv(0x30, top[0].raw + derTlv(0xA0, derTlv(0x30, fields[0].raw + fields[2].raw))),
         QStringLiteral("Reading the envelope failed.")},
        {"short IV", withInfo(derTlv(0x30, aes + derTlv(0x04, QByteArray(8, 'i'))), info[2].raw),
         QStringLiteral("Opening the envelope failed.")},
        {"no IV", withInfo(derTlv(0x30, aes), info[2].raw),
         QStringLiteral("The envelope uses an encryption method Quillmar doesn't read (2.16.840.1.101.3.4.1.42).")},
        {"chunks nested too deep", withInfo(info[1].raw, deep), QStringLiteral("Reading the envelope failed.")},
        {"chunks", withInfo(info[1].raw, chunked), QString()},
        {"wrong key size", withInfo(derTlv(0x30, derOid("2.16.840.1.101.3.4.1.2") + info[1].raw.right(18)), info[2].raw),
         QStringLiteral("Opening the envelope failed.")},
    };
    // Both outputs are cleared in each round, so a message from the case before can't make this
    // one pass.
    for (const Damage& d : damages) {
        recipient.clear();
        error.clear();
        const QByteArray opened = WinCrypto::openEnvelope(d.envelope, kPassword, nullptr, &recipient, &error);
        EXPECT_EQ(opened, d.error.isEmpty() ? content : QByteArray()) << d.what;
        EXPECT_EQ(error, d.error) << d.what;
    }
}
