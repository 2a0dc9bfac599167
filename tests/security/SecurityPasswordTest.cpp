// Password security and reading what protects a document, checked with qpdf and pdfinfo.

#include "Security.h"

#include "FixtureBuilder.h"
#include "TamperFixtures.h"
#include "Witness.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray plainDocument()
{
    // The level test compares the text of these two pages before and after encryption, so they
    // must carry text that can be extracted.
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.info.insert("Title", QStringLiteral("Quarterly figures"));
    return Fixture::build(doc);
}

// Open password "open sesame", permissions password "owner only", and `permissions` for readers.
Security::PasswordOptions twoPasswords(const Security::Permissions& permissions)
{
    Security::PasswordOptions options;
    options.openPassword = "open sesame";
    options.permissionsPassword = "owner only";
    options.permissions = permissions;
    return options;
}

class PasswordSecurity : public ::testing::Test
{
protected:
    // Writes into the test's own directory and returns the path. The file is closed when the
    // function returns, so outside tools see all of its bytes. Saving again under the same name
    // replaces the earlier file.
    QString save(const QByteArray& bytes, const QString& name)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    }

    // Hands back only the printed output, so callers judge qpdf by what its report says.
    QString qpdf(const QStringList& args)
    {
        return Witness::run(QStringLiteral("qpdf"), args).output;
    }

    // For encryptions that are expected to succeed: a failure is recorded with the library's
    // message but does not stop the test, and the empty result is still returned. The password is
    // the one that opens the input, empty for an unprotected one.
    QByteArray encrypt(const Security::PasswordOptions& options, const QByteArray& input = plainDocument(),
                       const QByteArray& password = QByteArray())
    {
        QString error;
        const QByteArray out = Security::encryptWithPassword(input, password, options, &error);
        EXPECT_FALSE(out.isEmpty()) << error.toStdString();
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so tests never see each other's files,
    // and the directory is deleted with the object.
    QTemporaryDir dir;
};

// A value of `qpdf --show-encryption` ("R", "P", "stream encryption method" ...).
QString shown(const QString& report, const QString& key)
{
    // Matches a whole line in either of qpdf's two styles, "R = 6" or "stream encryption method:
    // AESv3". The separator right after the key keeps "P" from matching longer words that begin
    // with it. A key that is not found gives an empty string, which fails the comparison in the
    // caller.
    const QRegularExpression line(QStringLiteral("^%1 ?[=:] (.*)$").arg(QRegularExpression::escape(key)),
                                  QRegularExpression::MultilineOption);
    return line.match(report).captured(1).trimmed();
}

} // namespace

TEST_F(PasswordSecurity, EveryChangesLevelAsQpdfAndPdfinfoReadIt)
{
    const QString plainPath = save(plainDocument(), QStringLiteral("plain.pdf"));
    const QString plainText = Witness::pdfToText(plainPath);
    // Without this guard, two failed extractions would compare as equal empty texts further down.
    ASSERT_TRUE(plainText.contains(QLatin1String("Page 2")));
    // One round for each change level. The print level runs 0, 1, 2, 0, 1 and the two flags are on
    // for levels 1 and 3. No round joins print 2, changes 4 and copying, the combination that
    // would make the open password count as the owner's and break the ownerAccess check below.
    for (int changes = 0; changes <= 4; ++changes) {
        SCOPED_TRACE(changes);
        const Security::PasswordOptions options =
            twoPasswords({changes % 3, changes, changes % 2 == 1, changes % 2 == 1});
        const QByteArray out = encrypt(options);
        const QString path = save(out, QStringLiteral("level%1.pdf").arg(changes));

        const QString report = qpdf({QStringLiteral("--show-encryption"), QStringLiteral("--password=owner only"), path});
        EXPECT_EQ(shown(report, QStringLiteral("R")), QStringLiteral("6")) << report.toStdString();
        // Revision 6 always grants text access for screen readers (qpdf follows PDF 2.0 there).
        const quint32 p = quint32(shown(report, QStringLiteral("P")).toInt());
        // qpdf prints P as a signed number, so it was read as an int and cast to keep its bit
        // pattern: -4, for instance, becomes 0xFFFFFFFC and can be compared with pValue().
        EXPECT_EQ(p, options.permissions.pValue() | 0x200) << report.toStdString();
        EXPECT_EQ(shown(report, QStringLiteral("stream encryption method")), QStringLiteral("AESv3"));
        EXPECT_EQ(shown(report, QStringLiteral("string encryption method")), QStringLiteral("AESv3"));
        QString check;
        EXPECT_TRUE(Witness::qpdfCheck(path, &check, QStringLiteral("owner only"))) << check.toStdString();

        // Decrypting with the open password and comparing the text shows that the content
        // survived, not just that the encryption dictionary looks right.
        const QString decrypted = dir.filePath(QStringLiteral("decrypted%1.pdf").arg(changes));
        Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--password=open sesame"), QStringLiteral("--decrypt"), path, decrypted});
        EXPECT_EQ(Witness::pdfToText(decrypted), plainText);

        // pdfinfo: refused without the open password, and the permissions it shows with it.
        EXPECT_TRUE(Witness::pdfInfo(path, QStringLiteral("Pages")).isNull());
        const QString shownRights = Witness::pdfInfo(path, QStringLiteral("Encrypted"), QStringLiteral("open sesame"));
        const auto yesNo = [](bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); };
        // pdfinfo has a single yes or no for changing, and it says yes only at level 4. Level 3,
        // with print 0 and copying on, reads "yes (print:no copy:yes change:no". Only the start is
        // compared because more fields follow on that line.
        EXPECT_TRUE(shownRights.startsWith(QStringLiteral("yes (print:%1 copy:%2 change:%3")
                                               .arg(yesNo(options.permissions.print > 0), yesNo(options.permissions.copy),
                                                    yesNo(changes == 4))))
            << shownRights.toStdString();

        const Security::Info info = Security::inspect(out, "open sesame");
        EXPECT_EQ(info.method, QStringLiteral("AES-256"));
        EXPECT_EQ(info.revision, 6);
        // Compared with the P that qpdf read rather than with the requested options, since the
        // file also carries the 0x200 bit that some rounds did not ask for.
        EXPECT_TRUE(info.permissions == Security::Permissions::fromP(p));
        EXPECT_EQ(info.permissions.changes, changes);
        EXPECT_FALSE(info.ownerAccess);
        EXPECT_TRUE(info.openPasswordRequired);
        // The same bytes give owner access or not depending on which password opened them.
        EXPECT_TRUE(Security::inspect(out, "owner only").ownerAccess);
    }
}

TEST_F(PasswordSecurity, OnePasswordOnly)
{
    // With no open password set, the empty password opens the document as a reader. That is why
    // pdfinfo and inspect below get in without one, while the restrictions still apply.
    Security::PasswordOptions onlyPermissions;
    onlyPermissions.permissionsPassword = "owner only";
    onlyPermissions.permissions = {1, 2, false, true};
    const QByteArray restricted = encrypt(onlyPermissions);
    const QString restrictedPath = save(restricted, QStringLiteral("restricted.pdf"));
    EXPECT_TRUE(Witness::pdfInfo(restrictedPath, QStringLiteral("Encrypted")).startsWith(QStringLiteral("yes (print:yes copy:no")));
    Security::Info info = Security::inspect(restricted, QByteArray());
    EXPECT_TRUE(info.error.isEmpty()) << info.error.toStdString();
    EXPECT_FALSE(info.openPasswordRequired);
    EXPECT_FALSE(info.ownerAccess);
    // The extra parentheses are needed: the preprocessor would otherwise split the braced list at
    // its commas into several macro arguments.
    EXPECT_TRUE(info.permissions == (Security::Permissions{1, 2, false, true}));
    EXPECT_FALSE(Security::isOwnerPassword(restricted, QByteArray()));
    EXPECT_TRUE(Security::isOwnerPassword(restricted, "owner only"));

    // With no permissions password the document grants everything, and the open password owns it.
    Security::PasswordOptions onlyOpen;
    onlyOpen.openPassword = "open sesame";
    // Asks for nothing to be allowed, so that reading back the default permissions below proves
    // the request has no effect without a permissions password.
    onlyOpen.permissions = {0, 0, false, false};
    const QByteArray open = encrypt(onlyOpen);
    info = Security::inspect(open, "open sesame");
    EXPECT_TRUE(info.openPasswordRequired);
    EXPECT_TRUE(info.ownerAccess);
    EXPECT_TRUE(info.permissions == Security::Permissions());
    EXPECT_FALSE(Security::inspect(open, QByteArray()).error.isEmpty());
    // When the password does not open the document, encrypted stays false and error is set. A
    // caller must therefore look at error before taking false to mean unprotected.
    EXPECT_FALSE(Security::inspect(open, QByteArray()).encrypted);
}

TEST_F(PasswordSecurity, MetadataLeftClearOnRequest)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    const QByteArray packet = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                              "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>"
                              "<?xpacket end='w'?>";
    doc.streams.append({"/Type /Metadata /Subtype /XML", packet});
    doc.catalogExtra = "/Metadata {{stream:0}}";
    const QByteArray input = Fixture::build(doc);
    // The packet has to stand uncompressed in the input, or searching the encrypted bytes for it
    // would prove nothing.
    ASSERT_TRUE(input.contains(packet));
    for (bool encryptMetadata : {true, false}) {
        SCOPED_TRACE(encryptMetadata);
        Security::PasswordOptions options;
        options.openPassword = "open sesame";
        options.encryptMetadata = encryptMetadata;
        const QByteArray out = encrypt(options, input);
        // A search of the raw bytes: the tag is visible exactly when the metadata was left out of
        // the encryption.
        EXPECT_EQ(out.contains("<x:xmpmeta"), !encryptMetadata);
        // Zero in both rounds, so metadata left clear by request is not counted as a plain stream.
        EXPECT_EQ(Security::inspect(out, "open sesame").plainStreams, 0);
        QString check;
        EXPECT_TRUE(Witness::qpdfCheck(save(out, QStringLiteral("meta.pdf")), &check, QStringLiteral("open sesame")))
            << check.toStdString();
    }
}

// Words appended to an encrypted document in a stream its own /Identity crypt filter leaves
// unencrypted: every reader shows them, and what protects the document says so.
TEST_F(PasswordSecurity, PlainPartsOfAnEncryptedDocumentAreCounted)
{
    // No open password, so mutool, pdftotext and inspect can all read the document without being
    // given one.
    Security::PasswordOptions onlyPermissions;
    onlyPermissions.permissionsPassword = "owner only";
    onlyPermissions.permissions = {1, 2, false, true};
    const QByteArray restricted = encrypt(onlyPermissions);
    // The starting count, which shows that the one found at the end comes from the appended
    // stream.
    EXPECT_EQ(Security::inspect(restricted, QByteArray()).plainStreams, 0);
    QString error;
    const QByteArray appended = Fixture::withPlainContent(restricted, "Injected in plain text", &error);
    ASSERT_FALSE(appended.isEmpty()) << error.toStdString();
    const QString path = save(appended, QStringLiteral("appended.pdf"));
    // The output name "-" sends the drawn text to standard output, where the run captures it.
    const Witness::Run drawn = Witness::run(QStringLiteral("mutool"), {"draw", "-q", "-F", "txt", "-o", "-", path});
    EXPECT_TRUE(drawn.output.contains(QLatin1String("Injected in plain text"))) << drawn.output.toStdString();
    EXPECT_TRUE(Witness::pdfToText(path).contains(QLatin1String("Injected in plain text")));
    const Security::Info info = Security::inspect(appended, QByteArray());
    EXPECT_TRUE(info.encrypted);
    EXPECT_EQ(info.plainStreams, 1);
}

TEST_F(PasswordSecurity, RefusalsInOrder)
{
    // Readers are granted nothing here, so the open password does not count as the owner's and the
    // refusals below can occur.
    const QByteArray locked = encrypt(twoPasswords({0, 0, false, false}));

    Security::PasswordOptions same;
    same.openPassword = same.permissionsPassword = "twice";
    Security::PasswordOptions none;
    Security::PasswordOptions fresh;
    fresh.openPassword = "new";
    // The first two rows break two rules at once: their options are unusable and "open sesame" is
    // not the permissions password. The expected messages concern the options, which pins that
    // check ahead of the one for owner rights. The third row has valid options and so reaches the
    // owner check.
    const struct {
        const char* name;
        QByteArray input;
        QByteArray password;
        Security::PasswordOptions options;
        QString expected;
    } cases[] = {
        {"same passwords", locked, "open sesame", same, QStringLiteral("The two passwords must be different.")},
        {"no password", locked, "open sesame", none,
         QStringLiteral("Choose a password to open the document, a permissions password, or both.")},
        {"open password on a restricted document", locked, "open sesame", fresh,
         QStringLiteral("This document's security can only be changed with its permissions password.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_TRUE(Security::encryptWithPassword(c.input, c.password, c.options, &error).isEmpty());
        EXPECT_EQ(error, c.expected);
    }
    QString error;
    // Removal takes no options, so the open password runs straight into the owner check, which has
    // its own wording here.
    EXPECT_TRUE(Security::removeSecurity(locked, "open sesame", &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Removing this document's security needs its permissions password."));

    // A wrong password: qpdf's own message.
    for (const QByteArray& wrong : {QByteArray("wrong"), QByteArray()}) {
        // The same string serves several calls, so it is emptied first to make sure the message
        // comes from this one.
        error.clear();
        EXPECT_TRUE(Security::encryptWithPassword(locked, wrong, fresh, &error).isEmpty());
        EXPECT_TRUE(error.contains(QLatin1String("invalid password"))) << error.toStdString();
        error.clear();
        EXPECT_TRUE(Security::removeSecurity(locked, wrong, &error).isEmpty());
        EXPECT_TRUE(error.contains(QLatin1String("invalid password"))) << error.toStdString();
    }
    error.clear();
    // Input that cannot be parsed must be refused with a message too, though its wording is left
    // open.
    EXPECT_TRUE(Security::removeSecurity("not a pdf", QByteArray(), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());

    // The permissions password changes and removes it.
    const QByteArray changed = Security::encryptWithPassword(locked, "owner only", fresh, &error);
    EXPECT_FALSE(changed.isEmpty()) << error.toStdString();
    // The new options set just an open password, so "new" is now the owner's password, as in
    // OnePasswordOnly.
    EXPECT_TRUE(Security::isOwnerPassword(changed, "new"));
    const QByteArray removed = Security::removeSecurity(locked, "owner only", &error);
    ASSERT_FALSE(removed.isEmpty()) << error.toStdString();
    // qpdf confirms the removal independently of inspect, which is asked afterwards.
    EXPECT_TRUE(qpdf({QStringLiteral("--show-encryption"), save(removed, QStringLiteral("removed.pdf"))})
                    .contains(QLatin1String("File is not encrypted")));
    EXPECT_FALSE(Security::inspect(removed, QByteArray()).encrypted);
}

TEST_F(PasswordSecurity, OpenPasswordThatAllowsEverythingOwnsTheDocument)
{
    // Kept as the behaviour of the security handlers' readers: an open password whose /P allows
    // printing at high quality, modifying and copying may change the owner's restrictions too.
    const QByteArray generous = encrypt(twoPasswords({2, 4, true, false}));
    // Print 2, changes 4 and copying are all granted, and that is enough although the last flag is
    // off. The same open password is refused in RefusalsInOrder, where nothing is granted.
    EXPECT_TRUE(Security::isOwnerPassword(generous, "open sesame"));
    EXPECT_TRUE(Security::inspect(generous, "open sesame").ownerAccess);
    QString error;
    EXPECT_FALSE(Security::removeSecurity(generous, "open sesame", &error).isEmpty()) << error.toStdString();
    // The generous permissions help only a password that opens the document.
    EXPECT_FALSE(Security::isOwnerPassword(generous, "wrong"));
    // An unprotected document has no owner to protect, so whatever password is given counts as the
    // owner's.
    EXPECT_TRUE(Security::isOwnerPassword(plainDocument(), "anything"));
}

TEST_F(PasswordSecurity, InspectsWhatQpdfWrites)
{
    const QString input = save(plainDocument(), QStringLiteral("in.pdf"));
    // One row for each kind of encryption, with the name and revision inspect must report. The
    // 40-bit form takes y or n for printing while the longer keys take a level, hence "n" in one
    // row and "none" in the others.
    const struct {
        const char* name;
        QStringList args;
        QString method;
        int revision;
    } cases[] = {
        {"RC4 40", {QStringLiteral("40"), QStringLiteral("--print=n")}, QStringLiteral("RC4 40-bit"), 2},
        {"RC4 128", {QStringLiteral("128"), QStringLiteral("--use-aes=n"), QStringLiteral("--print=none")},
         QStringLiteral("RC4 128-bit"), 3},
        {"AES 128", {QStringLiteral("128"), QStringLiteral("--use-aes=y"), QStringLiteral("--print=none")},
         QStringLiteral("AES-128"), 4},
        {"AES 256", {QStringLiteral("256"), QStringLiteral("--print=none")}, QStringLiteral("AES-256"), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath(QStringLiteral("%1.pdf").arg(QLatin1String(c.name)));
        // qpdf regards RC4 as weak and needs this flag to write it without objecting. After
        // --encrypt it expects the user password, the owner password and the key length in that
        // order, so the row's arguments must follow directly.
        QStringList args{QStringLiteral("--allow-weak-crypto"), input, QStringLiteral("--encrypt"), QStringLiteral("user"),
                         QStringLiteral("owner")};
        args += c.args;
        // The "--" closes the encryption options; the output path has to come after it.
        args << QStringLiteral("--") << out;
        const Witness::Run made = Witness::run(QStringLiteral("qpdf"), args);
        ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();

        Security::Info info = Security::inspect(bytes, "user");
        EXPECT_TRUE(info.error.isEmpty()) << info.error.toStdString();
        EXPECT_TRUE(info.encrypted);
        EXPECT_FALSE(info.certificate);
        EXPECT_EQ(info.method, c.method);
        EXPECT_EQ(info.revision, c.revision);
        // Both spellings of the print option must come out as level 0.
        EXPECT_EQ(info.permissions.print, 0);
        EXPECT_FALSE(info.ownerAccess);
        EXPECT_TRUE(info.openPasswordRequired);
        EXPECT_TRUE(Security::inspect(bytes, "owner").ownerAccess);
    }

    // No encryption means no method and full owner access even with an empty password, and this is
    // not an error.
    const Security::Info plain = Security::inspect(plainDocument(), QByteArray());
    EXPECT_FALSE(plain.encrypted);
    EXPECT_TRUE(plain.method.isEmpty());
    EXPECT_TRUE(plain.ownerAccess);
    EXPECT_TRUE(plain.error.isEmpty());

    // These bytes cannot be parsed as a PDF, yet the two names in them are enough to report
    // certificate security, without an error.
    const Security::Info certificate = Security::inspect("not a PDF /Encrypt /Adobe.PubSec", QByteArray());
    EXPECT_TRUE(certificate.encrypted && certificate.certificate);
    EXPECT_EQ(certificate.method, QStringLiteral("certificate"));
    EXPECT_TRUE(certificate.error.isEmpty());

    // With neither name present, unreadable bytes do give an error.
    EXPECT_FALSE(Security::inspect("junk", QByteArray()).error.isEmpty());
}

// A page with no content of its own: its empty content stream reads cleanly after the password is
// set, changed and removed.
TEST_F(PasswordSecurity, AnEmptyContentStreamStaysReadable)
{
    Fixture::Doc blank;
    blank.pages.append(Fixture::Page{});
    // The document passes through all three operations in turn, each working on the result of the
    // one before, so damage to the empty stream at any step shows up in the later files too.
    const QByteArray locked = encrypt(twoPasswords({2, 4, true, false}), Fixture::build(blank));
    QString error;
    const QByteArray changed = Security::encryptWithPassword(locked, "owner only", twoPasswords({2, 4, true, false}), &error);
    ASSERT_FALSE(changed.isEmpty()) << error.toStdString();
    const QByteArray removed = Security::removeSecurity(changed, "owner only", &error);
    ASSERT_FALSE(removed.isEmpty()) << error.toStdString();
    // Each stage is paired with the password a reader needs for it, which is none after removal.
    const struct {
        const char* name;
        QByteArray bytes;
        QString password;
    } cases[] = {
        {"locked", locked, QStringLiteral("open sesame")},
        {"changed", changed, QStringLiteral("open sesame")},
        {"removed", removed, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = save(c.bytes, QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
        // The page text goes to /dev/null, so the captured output is left with what mutool has to
        // say about the file.
        const Witness::Run draw = Witness::run(QStringLiteral("mutool"),
                                               {QStringLiteral("draw"), QStringLiteral("-p"), c.password, QStringLiteral("-o"),
                                                QStringLiteral("/dev/null"), QStringLiteral("-F"), QStringLiteral("txt"), path});
        EXPECT_EQ(draw.exitCode, 0);
        // The messages are searched as well as the exit code, because mutool can repair or skip a
        // bad stream, warn about it and still exit with 0.
        EXPECT_FALSE(draw.output.contains(QLatin1String("premature")) || draw.output.contains(QLatin1String("error")))
            << draw.output.toStdString();
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report, c.password)) << report.toStdString();
    }
}
