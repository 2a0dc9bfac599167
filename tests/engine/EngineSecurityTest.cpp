// Security of open documents: password and certificate security applied, removed and undone as
// edits, unlocking with the permissions password, certificate files opened with a digital ID, and
// the save that encrypts such a document again. Written files are checked with qpdf, pdfinfo,
// pdftotext and OpenSSL.

#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include "CryptoKit.h"
#include "Log.h"
#include "WinCrypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace EngineTest;
using namespace EditTest;

namespace {

// One password serves the IDs made by the program and those imported from PKCS#12, so a test can
// pass it to openCertificate whichever ID is in the store at that moment.
const QString kIdPassword = QStringLiteral("id password");
// Used both as password permissions and as Bob's rights in a certificate envelope. The tests
// compare it through pValue(), so its fields can change as long as the result still differs from
// all bits set.
const Security::Permissions kRestricted{1, 2, false, true};

// Returns qpdf's printed text for callers to search. The password option is put in front only when
// there is one. A file that needs a password and gets none yields text without the expected lines.
QString showEncryption(const QString& path, const QString& password = QString())
{
    QStringList args{QStringLiteral("--show-encryption"), path};
    if (!password.isEmpty())
        args.prepend(QStringLiteral("--password=") + password);
    return Witness::run(QStringLiteral("qpdf"), args).output;
}

bool notEncrypted(const QString& path)
{
    // Depends on qpdf's exact wording. When qpdf prints something else, for instance because the
    // file can't be read, the answer is false, so a broken file doesn't pass for a plain one.
    return showEncryption(path).contains(QLatin1String("File is not encrypted"));
}

// The /Encrypt dictionary of a file as written, between "N 0 obj" and "endobj".
QByteArray encryptObject(const QByteArray& file)
{
    // Matches only an indirect reference with generation 0. Latin-1 turns each byte into one
    // character, so the binary parts of the file can't disturb the search.
    static const QRegularExpression ref(QStringLiteral("/Encrypt (\\d+) 0 R"));
    const QRegularExpressionMatch m = ref.match(QString::fromLatin1(file));
    if (!m.hasMatch())
        return {};
    // The leading newline ties the number to the start of a line. Without it, looking for object
    // 12 would also hit the end of "112 0 obj".
    const QByteArray header = "\n" + m.captured(1).toLatin1() + " 0 obj";
    const qsizetype at = file.indexOf(header);
    const qsizetype end = file.indexOf("endobj", at);
    // The slice starts behind the header and stops before "endobj". With the header "\n12 0 obj"
    // (9 bytes) found at 100 and "endobj" at 200, it takes 91 bytes from 109. If either marker is
    // absent, the result is empty.
    return at < 0 || end < 0 ? QByteArray() : file.mid(at + header.size(), end - at - header.size()).trimmed();
}

// Highest byte first: 0x01020304 becomes the bytes 01 02 03 04. The test compares this with the
// permissions inside a decrypted envelope.
QByteArray bigEndian(quint32 value)
{
    // The first operand has to be a QByteArray so that + appends. Between plain chars it would add
    // them up as integers.
    return QByteArray(1, char(value >> 24)) + char(value >> 16) + char(value >> 8) + char(value);
}

// Each test gets its own engine, temporary folders and key kit, but the folder of digital IDs lies
// outside them and is shared. It is therefore emptied around each test, and tests using this
// fixture can't run in parallel on the same folder.
class Protect : public ::testing::Test {
protected:
    // Emptied before the test as well as after it, because a run that was aborted never reached
    // TearDown and would leave IDs that could open the documents.
    void SetUp() override { QDir(WinCrypto::idsFolder()).removeRecursively(); }
    void TearDown() override { QDir(WinCrypto::idsFolder()).removeRecursively(); }

    // Uses EXPECT because googletest's ASSERT macros can't return from a function with a result.
    // After a failure the caller still gets the id, which is then not positive.
    int openFile(const QString& path, const QByteArray& password = QByteArray())
    {
        const DocInfo info = engine.open(path, password);
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    // Opens with the fixture's own user password, which is empty unless the test sets one.
    // Documents opened under the default name share one path, so a test needing two at once should
    // name them.
    int openDoc(const Fixture::Doc& doc, const QString& name = QStringLiteral("doc.pdf"))
    {
        return openFile(writeFile(dir, name, Fixture::build(doc)), doc.userPassword.toUtf8());
    }
    // The path comes back even when the save failed; the failure is only recorded. Saving under a
    // new name also moves the open document to that file, so later changes to the file matter to
    // the engine.
    QString saveAs(int id, const QString& name)
    {
        const QString path = dir.filePath(name);
        const PdfEngine::EditResult r = engine.save(id, path, false);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return path;
    }
    // The open document's page texts as pdftotext reads a plain copy of it.
    QStringList texts(int id) { return pageTexts(savedCopy(engine, id, dir, QStringLiteral("seen%1.pdf").arg(++seen))); }
    // Checks password and certificate flag together, because a failed change must leave both
    // alone; a rollback of only one would be a half-changed document.
    bool samePasswordAndState(int id, const QByteArray& password, bool certificate)
    {
        return engine.password(id) == password && engine.securityInfo(id).certificate == certificate;
    }

    // A digital ID of the store made by the program itself; the name of its file is kept so that
    // the test can take it out of the store and put it back.
    QString createId(const QString& name)
    {
        QString id;
        QString error;
        EXPECT_TRUE(WinCrypto::createSelfSigned(name, {}, {}, kIdPassword, &id, &error)) << error.toStdString();
        // The new ID is not entered in `made`. A test has to list it there itself before useOnly
        // can move it.
        return id;
    }
    // A digital ID imported from a PKCS#12 file OpenSSL made for the kit's key `who`.
    QString importId(const QString& who)
    {
        QString output;
        // Needs who.pem and who.key in the kit's folder, so kit.selfSigned must have run for the
        // same name. The file names are bare here, while importId below gets the full path.
        EXPECT_TRUE(kit.openssl({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), who + QStringLiteral(".pem"),
                                 QStringLiteral("-inkey"), who + QStringLiteral(".key"), QStringLiteral("-passout"),
                                 QStringLiteral("pass:") + kIdPassword, QStringLiteral("-out"), who + QStringLiteral(".p12")},
                                &output))
            << output.toStdString();
        QString id;
        QString error;
        EXPECT_TRUE(WinCrypto::importId(kit.path(who + QStringLiteral(".p12")), kIdPassword, &id, &error)) << error.toStdString();
        return id;
    }
    // Leaves only the IDs `ids` (of those made above) in the store.
    void useOnly(const QStringList& ids)
    {
        QDir().mkpath(stash.path());
        for (const QString& id : std::as_const(made)) {
            // Turns the ID into the path of its file: "file:/ids/a" becomes "/ids/a".
            const QString pfx = id.mid(5);   // after "file:"
            // Only the file name is kept in the stash, so two IDs must not share a file name.
            const QString hidden = stash.filePath(QFileInfo(pfx).fileName());
            // An ID consists of two files, the key file and a second one with ".cer" added to its
            // name. Both must move together, or the store would be left with half an ID.
            for (const QString& suffix : {QString(), QStringLiteral(".cer")}) {
                // The rename results are ignored on purpose of repeated calls: an ID already in
                // the right place has no file at the source, and the rename does nothing. After
                // useOnly({bob}), a call with {dave} moves Bob's files out and leaves Alice's in
                // the stash.
                if (ids.contains(id))
                    QFile::rename(hidden + suffix, pfx + suffix);
                else
                    QFile::rename(pfx + suffix, hidden + suffix);
            }
        }
    }
    // The envelope opened by OpenSSL with the kit's key `who`; empty when it does not open.
    QByteArray opensslOpen(const QByteArray& envelope, const QString& who)
    {
        kit.write(QStringLiteral("envelope.der"), envelope);
        // Without this, a failed decryption would return the output of the call before, and the
        // check that Bob can't open the other envelope would read his own plaintext.
        QFile::remove(kit.path(QStringLiteral("envelope.out")));
        // The outcome of the command isn't looked at here; a missing output file is what tells the
        // caller that the key didn't fit.
        kit.openssl({QStringLiteral("cms"), QStringLiteral("-decrypt"), QStringLiteral("-inform"), QStringLiteral("DER"),
                     QStringLiteral("-in"), QStringLiteral("envelope.der"), QStringLiteral("-recip"), who + QStringLiteral(".pem"),
                     QStringLiteral("-inkey"), who + QStringLiteral(".key"), QStringLiteral("-out"), QStringLiteral("envelope.out")});
        return kit.read(QStringLiteral("envelope.out"));
    }

    QTemporaryDir dir;
    QTemporaryDir stash;
    CryptoKit kit;
    // The IDs useOnly may move. IDs of the store that aren't listed stay where they are, whatever
    // is passed to it.
    QStringList made;
    // Declared after the folders, so it is destroyed before them and lets go of its documents
    // before the files are deleted.
    PdfEngine engine;
    // Numbers the copies texts() writes, seen1.pdf, seen2.pdf and so on, so that no call reads the
    // copy of an earlier one.
    int seen = 0;
};

} // namespace

TEST_F(Protect, OpenPasswordOnlyReloadsWithItAndUndoBringsBackThePlainDocument)
{
    const int id = openDoc(Fixture::numberedPages(2));
    Security::PasswordOptions options;
    options.openPassword = "open sesame";
    const PdfEngine::EditResult r = engine.applyPasswordSecurity(id, options);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // A positive snapshot is the handle restoreSnapshot needs further down; the change of security
    // is undone like any other edit.
    EXPECT_GT(r.snapshot, 0);
    // The page numbers count from zero, and both pages are reported because the whole document was
    // loaded again.
    EXPECT_EQ(r.pages, (QList<int>{0, 1}));
    EXPECT_EQ(engine.password(id), QByteArray("open sesame"));
    // All bits set stands for unrestricted use. With no permissions password given, whoever set
    // the open password keeps owner access.
    EXPECT_EQ(engine.effectivePermissions(id), 0xFFFFFFFFu);
    const Security::Info info = engine.securityInfo(id);
    EXPECT_TRUE(info.encrypted && !info.certificate && info.ownerAccess);

    const QString protectedFile = saveAs(id, QStringLiteral("protected.pdf"));
    // Revision 6 is the standard security handler's AES-256 form, read here by qpdf rather than
    // taken from the engine's own report.
    EXPECT_TRUE(showEncryption(protectedFile, QStringLiteral("open sesame")).contains(QLatin1String("R = 6")));
    EXPECT_EQ(Witness::pdfInfo(protectedFile, QStringLiteral("Pages"), QStringLiteral("open sesame")), QStringLiteral("2"));
    EXPECT_TRUE(Witness::pdfInfo(protectedFile, QStringLiteral("Pages")).isEmpty());   // not without it
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(protectedFile, &report, QStringLiteral("open sesame"))) << report.toStdString();

    // The snapshot survives the save; undo puts back the bytes and the empty password.
    const PdfEngine::EditResult undone = engine.restoreSnapshot(id, r.snapshot);
    ASSERT_TRUE(undone.ok) << undone.error.toStdString();
    EXPECT_TRUE(engine.password(id).isEmpty());
    EXPECT_FALSE(engine.securityInfo(id).encrypted);
    const QString plainFile = saveAs(id, QStringLiteral("plain.pdf"));
    EXPECT_TRUE(notEncrypted(plainFile));
    EXPECT_TRUE(Witness::qpdfCheck(plainFile, &report)) << report.toStdString();
    EXPECT_EQ(pageTexts(plainFile), (QStringList{QStringLiteral("Page 1"), QStringLiteral("Page 2")}));
}

TEST_F(Protect, PermissionsPasswordKeepsTheAuthorsRightsAndUnlocksLater)
{
    const int id = openDoc(Fixture::numberedPages(2));
    Security::PasswordOptions options;
    options.openPassword = "reader";
    options.permissionsPassword = "author";
    options.permissions = kRestricted;
    ASSERT_TRUE(engine.applyPasswordSecurity(id, options).ok);
    // When both passwords are set, the engine keeps the permissions password, not the one for
    // opening. Reloading with "reader" would lock the author out of the document just protected.
    EXPECT_EQ(engine.password(id), QByteArray("author"));
    EXPECT_EQ(engine.effectivePermissions(id), 0xFFFFFFFFu);
    EXPECT_TRUE(engine.securityInfo(id).ownerAccess);
    const QString path = saveAs(id, QStringLiteral("restricted.pdf"));
    engine.close(id);
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report, QStringLiteral("reader"))) << report.toStdString();

    // /P as qpdf reads it from the file.
    static const QRegularExpression pLine(QStringLiteral("^P = (-?\\d+)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch p = pLine.match(showEncryption(path, QStringLiteral("reader")));
    ASSERT_TRUE(p.hasMatch());
    // qpdf prints /P as a signed number, while the engine returns it unsigned. For example, -4
    // goes through 64 bits and is cut to 0xFFFFFFFC; reading it directly as unsigned would fail.
    const quint32 fileP = quint32(p.captured(1).toLongLong());

    const int reader = openFile(path, "reader");
    EXPECT_EQ(engine.effectivePermissions(reader), fileP);
    // Makes sure the comparison above was made with real restrictions; if the file granted
    // everything, it would prove nothing about them.
    EXPECT_NE(fileP, 0xFFFFFFFFu);
    EXPECT_FALSE(engine.securityInfo(reader).ownerAccess);
    // "reader" does open the file, but that isn't enough: unlock has to tell the two passwords
    // apart, and a refusal must leave the current password in place.
    PdfEngine::EditResult r = engine.unlock(reader, "reader");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("That isn't the permissions password."));
    EXPECT_EQ(engine.password(reader), QByteArray("reader"));
    r = engine.unlock(reader, "author");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Unlocking changes rights, not content, so there is nothing to undo and no page to draw
    // again.
    EXPECT_EQ(r.snapshot, 0);
    EXPECT_TRUE(r.pages.isEmpty());
    EXPECT_EQ(engine.effectivePermissions(reader), 0xFFFFFFFFu);
    EXPECT_TRUE(engine.securityInfo(reader).ownerAccess);
    engine.close(reader);

    // Opened with the permissions password, security comes off without another password.
    const int author = openFile(path, "author");
    r = engine.removeSecurity(author, QByteArray());
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(engine.password(author).isEmpty());
    const QString plain = saveAs(author, QStringLiteral("unrestricted.pdf"));
    EXPECT_TRUE(notEncrypted(plain));
    EXPECT_TRUE(Witness::qpdfCheck(plain, &report)) << report.toStdString();
}

TEST_F(Protect, FailedChangesLeavePasswordAndStateAsTheyWere)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.userPassword = QStringLiteral("secret");
    const int id = openDoc(doc);
    // A valid PDF with one page too many. It loads without trouble, so only the comparison of page
    // counts can reject it.
    const QByteArray threePages = Fixture::build(Fixture::numberedPages(3));
    // `out` and `text` are what the callback below returns and reports; `error` is the message the
    // engine should make of them. With no text, the engine builds its own from the operation's
    // name.
    const struct {
        const char* name;
        QByteArray out;
        QString text;
        QString error;
    } cases[] = {
        {"a failure with a text", {}, QStringLiteral("The disk said no."), QStringLiteral("The disk said no.")},
        {"a failure without a text", {}, {}, QStringLiteral("Couldn't frobnicate.")},
        {"bytes with another page count", threePages, {}, QStringLiteral("The changed document didn't load.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback sets the new password and state before it fails, so the engine must hold
        // them back until the returned bytes have loaded with the right number of pages.
        const PdfEngine::EditResult r = engine.transformSecurity(
            id, QStringLiteral("frobnicate"),
            [&c](const QByteArray&, const QByteArray& password, QByteArray* newPassword, Security::PubSecState* state,
                 QString* error) {
                EXPECT_EQ(password, QByteArray("secret"));
                *newPassword = "changed";
                state->key = QByteArray(32, 'k');
                state->dictionary = "<< /Filter /Adobe.PubSec >>";
                *error = c.text;
                return c.out;
            });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.snapshot, 0);
        // Even a failed result carries the id of the document, which stays open.
        EXPECT_EQ(r.info.id, id);
        EXPECT_TRUE(samePasswordAndState(id, "secret", false));
        if (c.out.isEmpty()) {
            // Trimming covers the case without a text: "frobnicate: " followed by nothing is
            // logged as "frobnicate:".
            EXPECT_EQ(lastLogLine(QStringLiteral("protect.log")), (QStringLiteral("frobnicate: ") + c.text).trimmed());
        }
    }
    EXPECT_EQ(engine.info(id).pageSizes.size(), 2);

    // A document that is not open: no text, nothing done.
    const PdfEngine::EditResult unknown = engine.applyPasswordSecurity(999, {});
    EXPECT_FALSE(unknown.ok);
    EXPECT_TRUE(unknown.error.isEmpty());
    // An unknown id gets all rights, not none, so this value alone doesn't show that a document is
    // open.
    EXPECT_EQ(engine.effectivePermissions(999), 0xFFFFFFFFu);
    EXPECT_FALSE(engine.securityInfo(999).encrypted);
}

TEST_F(Protect, CertificateSecurityAppliedSavedAndOpenedWithDigitalIds)
{
    // Recipients: an ID made by the program and a certificate file of somebody else.
    const QString alice = createId(QStringLiteral("Alice"));
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("bob"), QStringLiteral("/CN=Bob"), {}, QStringLiteral("rsa:2048")));
    // Dave gets a key but is left out of the recipients, so that he can later try to open the file
    // and be refused.
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("dave"), QStringLiteral("/CN=Dave"), {}, QStringLiteral("rsa:2048")));
    QString error;
    const QList<QByteArray> bobFile = WinCrypto::certificatesInFile(kit.path(QStringLiteral("bob.pem")), &error);
    ASSERT_EQ(bobFile.size(), 1) << error.toStdString();
    // Alice has the default permissions and Bob the restricted ones. The different rights let the
    // later checks tell whose envelope was used.
    const QList<Security::Recipient> recipients{{WinCrypto::certificateOfId(alice), {}, QStringLiteral("Alice")},
                                                {bobFile.first(), kRestricted, QStringLiteral("Bob")}};

    const int id = openDoc(Fixture::numberedPages(3));
    const QStringList before = texts(id);
    const PdfEngine::EditResult applied = engine.applyCertificateSecurity(id, recipients);
    ASSERT_TRUE(applied.ok) << applied.error.toStdString();
    EXPECT_GT(applied.snapshot, 0);
    const Security::Info info = engine.securityInfo(id);
    EXPECT_TRUE(info.encrypted && info.certificate && info.ownerAccess);
    EXPECT_EQ(info.method, QStringLiteral("AES-256"));
    EXPECT_EQ(info.recipientCount, 2);
    // Empty because no digital ID has opened this document: the one who applied the security still
    // holds it with full rights.
    EXPECT_TRUE(engine.certificateOpenedWith(id).isEmpty());
    EXPECT_EQ(engine.effectivePermissions(id), 0xFFFFFFFFu);
    EXPECT_TRUE(engine.password(id).isEmpty());
    EXPECT_EQ(texts(id), before);   // held decrypted

    // Saved whole and encrypted; each envelope opens with OpenSSL for its recipient.
    const QString path = saveAs(id, QStringLiteral("for-recipients.pdf"));
    const QByteArray file = readFile(path);
    EXPECT_TRUE(file.contains("/Adobe.PubSec"));
    EXPECT_TRUE(Security::isCertificateEncrypted(file));
    EXPECT_FALSE(file.contains("Page 1"));
    const QList<QByteArray> envelopes = CryptoKit::envelopesOf(file);
    ASSERT_EQ(envelopes.size(), 2);
    // Bob was given second but his envelope comes first in the file, so these indexes follow the
    // order written, not the order of the recipients list.
    const QByteArray bobs = opensslOpen(envelopes[0], QStringLiteral("bob"));
    // An opened envelope holds a 20-byte seed followed by 4 bytes of permissions, 24 in all, which
    // is why the next check starts at 20.
    ASSERT_EQ(bobs.size(), 24);
    EXPECT_EQ(bobs.mid(20), bigEndian(kRestricted.pValue()));
    EXPECT_TRUE(opensslOpen(envelopes[1], QStringLiteral("bob")).isEmpty());
    QString report;
    EXPECT_TRUE(Witness::qpdfCheckCertificateFile(file, &report)) << report.toStdString();
    // The save moved the open document onto the encrypted file, so the text check that follows
    // goes through decryption.
    EXPECT_EQ(PdfEngineTestAccess::loadedFrom(engine, id), path);
    EXPECT_EQ(texts(id), before);   // reloaded from the saved file, decrypted again

    // The window's open finds certificate security; the digital ID file needs its password.
    EXPECT_EQ(engine.open(path, {}).error, QStringLiteral("certificate"));
    made = QStringList{alice};
    DocInfo opened = engine.openCertificate(path, QString());
    EXPECT_EQ(opened.id, 0);
    // The error names the ID whose password is needed, so the caller can ask for the right one and
    // try again.
    EXPECT_EQ(opened.error, QStringLiteral("idpassword:") + alice);
    opened = engine.openCertificate(path, kIdPassword);
    // A greater id means a second document. The first one stays open on the same file and is
    // needed for the undo at the end.
    ASSERT_GT(opened.id, id) << opened.error.toStdString();
    EXPECT_EQ(opened.pageSizes.size(), 3);
    EXPECT_EQ(texts(opened.id), before);
    // Opened through an envelope, Alice gets the permissions written there, not the all-bits value
    // seen right after applying, yet owner access is still granted.
    EXPECT_EQ(engine.effectivePermissions(opened.id), Security::Permissions().pValue());
    EXPECT_EQ(engine.certificateOpenedWith(opened.id), QStringLiteral("Alice"));
    EXPECT_TRUE(engine.securityInfo(opened.id).ownerAccess);

    // A recipient's save: whole, encrypted, the same /Encrypt dictionary byte for byte.
    ASSERT_TRUE(engine.rotatePages(opened.id, {1}, 1).ok);
    const QString again = saveAs(opened.id, QStringLiteral("saved-by-alice.pdf"));
    const QByteArray againFile = readFile(again);
    const QByteArray kept = PdfEngineTestAccess::certificateState(engine, opened.id).dictionary;
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(encryptObject(againFile), kept.trimmed());
    // The envelopes are carried over unchanged, so Alice can save for Bob without having his
    // certificate at hand.
    EXPECT_EQ(CryptoKit::envelopesOf(againFile), envelopes);
    ASSERT_TRUE(engine.rotatePages(opened.id, {0}, 1).ok);
    EXPECT_EQ(encryptObject(readFile(saveAs(opened.id, QStringLiteral("saved-again.pdf")))), encryptObject(againFile));
    EXPECT_TRUE(Witness::qpdfCheckCertificateFile(againFile, &report)) << report.toStdString();
    EXPECT_EQ(engine.open(again, {}).error, QStringLiteral("certificate"));

    // Bob opens Alice's save with his own ID, restricted, and may not take the security away.
    const QString bob = importId(QStringLiteral("bob"));
    made = QStringList{alice, bob};
    // Alice's ID has to leave the store, or the file could be opened with her envelope and Bob's
    // restrictions would go untested.
    useOnly({bob});
    const DocInfo bobs2 = engine.openCertificate(again, kIdPassword);
    ASSERT_GT(bobs2.id, 0) << bobs2.error.toStdString();
    EXPECT_EQ(engine.effectivePermissions(bobs2.id), kRestricted.pValue());
    EXPECT_EQ(engine.certificateOpenedWith(bobs2.id), QStringLiteral("Bob"));
    EXPECT_FALSE(engine.securityInfo(bobs2.id).ownerAccess);
    // Document Properties tells certificate security and the recipient's permissions, although the
    // document is held decrypted.
    const DocProperties props = engine.properties(bobs2.id);
    EXPECT_TRUE(props.certificate);
    EXPECT_EQ(props.permissions, kRestricted.pValue());
    EXPECT_EQ(texts(bobs2.id), before);
    // The password is empty because a certificate document has none to offer; the refusal comes
    // from Bob's rights.
    PdfEngine::EditResult removed = engine.removeSecurity(bobs2.id, {});
    EXPECT_FALSE(removed.ok);
    EXPECT_EQ(removed.error, QStringLiteral("Your certificate doesn't allow changing this document's security."));
    EXPECT_FALSE(engine.securityChangeAllowed(bobs2.id));
    // Nor put his own security in its place: a password he chose would give him every right.
    Security::PasswordOptions takeover;
    takeover.permissionsPassword = "bob's";
    const PdfEngine::EditResult replaced = engine.applyPasswordSecurity(bobs2.id, takeover);
    EXPECT_FALSE(replaced.ok);
    EXPECT_EQ(replaced.error, removed.error);
    const PdfEngine::EditResult resealed =
        engine.applyCertificateSecurity(bobs2.id, {{WinCrypto::certificateOfId(bob), Security::Permissions(), QStringLiteral("Bob")}});
    EXPECT_FALSE(resealed.ok);
    EXPECT_EQ(resealed.error, removed.error);
    // After three refused attempts, Bob's rights, the security and the ID he opened with must all
    // be as before.
    EXPECT_EQ(engine.effectivePermissions(bobs2.id), kRestricted.pValue());
    EXPECT_TRUE(engine.securityInfo(bobs2.id).certificate);
    EXPECT_EQ(engine.certificateOpenedWith(bobs2.id), QStringLiteral("Bob"));

    // Somebody who is no recipient.
    const QString dave = importId(QStringLiteral("dave"));
    made.append(dave);
    // Leaves only Dave's ID in the store, so neither Alice's nor Bob's can open the file in his
    // place.
    useOnly({dave});
    const DocInfo daves = engine.openCertificate(again, kIdPassword);
    EXPECT_EQ(daves.id, 0);
    EXPECT_EQ(daves.error, QStringLiteral("None of your digital IDs can open this document: it was encrypted for other "
                                          "people's certificates."));

    // Alice has every right: she takes the security away, and the next save is plain.
    removed = engine.removeSecurity(opened.id, {});
    ASSERT_TRUE(removed.ok) << removed.error.toStdString();
    EXPECT_FALSE(engine.securityInfo(opened.id).encrypted);
    EXPECT_TRUE(engine.certificateOpenedWith(opened.id).isEmpty());
    const QString plain = saveAs(opened.id, QStringLiteral("plain-again.pdf"));
    EXPECT_TRUE(notEncrypted(plain));
    EXPECT_TRUE(Witness::qpdfCheck(plain, &report)) << report.toStdString();
    EXPECT_EQ(pageTexts(plain), before);

    // Undoing the protection brings back the plain bytes, no password and no state.
    const PdfEngine::EditResult undone = engine.restoreSnapshot(id, applied.snapshot);
    ASSERT_TRUE(undone.ok) << undone.error.toStdString();
    EXPECT_FALSE(engine.securityInfo(id).encrypted);
    EXPECT_TRUE(engine.password(id).isEmpty());
    const QString unprotected = saveAs(id, QStringLiteral("undone.pdf"));
    EXPECT_TRUE(notEncrypted(unprotected));
    EXPECT_EQ(pageTexts(unprotected), before);
}

TEST_F(Protect, EncryptingAgainFailsWithoutTouchingTheFileOnDisk)
{
    const QString alice = createId(QStringLiteral("Alice"));
    const int id = openDoc(Fixture::numberedPages(2));
    ASSERT_TRUE(engine.applyCertificateSecurity(id, {{WinCrypto::certificateOfId(alice), {}, QStringLiteral("Alice")}}).ok);
    const QString path = saveAs(id, QStringLiteral("protected.pdf"));
    // The exact bytes on disk, against which each failed save below is compared.
    const QByteArray original = readFile(path);
    // Key and dictionary together are what a save needs to encrypt again; the test uses them to
    // forge files that are almost right.
    const Security::PubSecState state = PdfEngineTestAccess::certificateState(engine, id);
    ASSERT_TRUE(state.present());
    QString error;
    const QByteArray otherPlain = Fixture::build(Fixture::numberedPages(3));
    // Encrypted with the right key but with 3 pages instead of 2: it decrypts properly and can
    // only be caught by its page count.
    const QByteArray otherPages = Security::encryptWithState(otherPlain, state, &error);
    ASSERT_FALSE(otherPages.isEmpty()) << error.toStdString();
    Security::PubSecState wrongKey = state;
    // Same dictionary, other key: the file looks right from outside, but its content doesn't
    // decrypt with the key the document holds.
    wrongKey.key = QByteArray(32, 'w');
    const QByteArray wrongCipher = Security::encryptWithState(readFile(savedCopy(engine, id, dir, QStringLiteral("p.pdf"))),
                                                              wrongKey, &error);
    ASSERT_FALSE(wrongCipher.isEmpty()) << error.toStdString();
    QFile::remove(dir.filePath(QStringLiteral("p.pdf")));

    const QString prefix = QStringLiteral("The document couldn't be encrypted for its recipients again: ");
    // `stage` names the moment of the save at which the probe replaces the file with `bytes`:
    // "encrypt" hits the plain copy before encryption, "encrypted" the result before it reaches
    // the target.
    const struct {
        const char* name;
        const char* stage;
        QByteArray bytes;
        bool textFromTheTool;   // the reason is the tool's text, else "the check failed"
    } cases[] = {
        {"the plain copy is no PDF", "encrypt", "this is no PDF", true},
        {"the encrypted file is no PDF", "encrypted", "%PDF-1.7\nnothing else", true},
        {"the encrypted file holds another page count", "encrypted", otherPages, false},
        {"the encrypted file does not decrypt with the key", "encrypted", wrongCipher, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round makes a new edit, which also shows that the failed save before it left the
        // document usable.
        ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);
        // Listed just before the save, so that any temporary file left behind shows up as an extra
        // entry. A leftover plain copy would expose the content.
        const QStringList entries = folderEntries(dir.path());
        PdfEngineTestAccess::probeSaves(engine, [&c](const QString& stage, const QString& file) {
            if (stage == QLatin1String(c.stage)) {
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(c.bytes);
            }
        });
        const PdfEngine::EditResult r = engine.save(id, path, false);
        // The probe refers to the loop's current case, so it is taken out before that case ends
        // and before any further save.
        PdfEngineTestAccess::probeSaves(engine, {});
        EXPECT_FALSE(r.ok);
        ASSERT_TRUE(r.error.startsWith(prefix)) << r.error.toStdString();
        if (c.textFromTheTool) {
            // The tool's wording isn't fixed here; it is enough that the message isn't the general
            // one.
            EXPECT_NE(r.error, prefix + QStringLiteral("the check failed"));
        } else {
            EXPECT_EQ(r.error, prefix + QStringLiteral("the check failed"));
        }
        EXPECT_EQ(readFile(path), original);
        EXPECT_EQ(folderEntries(dir.path()), entries);   // no plain copy, no encrypted copy
        // The document must still count as certificate-protected after the failure, or a later
        // save could write it plain.
        EXPECT_TRUE(engine.securityInfo(id).certificate);
    }

    // The file reloaded after the save is decrypted with the kept state.
    PdfEngineTestAccess::probeSaves(engine, [](const QString& stage, const QString& file) {
        // This stage comes after the target has been written, so the damage affects only the
        // loading of the saved file.
        if (stage == QLatin1String("reload")) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("%PDF-1.7\ndamaged after the save");
        }
    });
    const PdfEngine::EditResult r = engine.save(id, path, false);
    PdfEngineTestAccess::probeSaves(engine, {});
    // Here a failed result doesn't mean that the old file was kept, unlike in the loop above. The
    // message has to say that the save itself took place.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("The file was saved, but Quillmar could not reopen it: the saved file didn't decrypt"));
}
