#include "DocumentWindowTest.h"

#include "CertificateSecurityDialog.h"
#include "DocumentTab.h"
#include "EngineTestAccess.h"
#include "MainWindow.h"
#include "PasswordSecurityDialog.h"
#include "PdfEngine.h"
#include "RestrictedFiles.h"
#include "SignDialog.h"
#include "SoftToken.h"
#include "TempXdgHome.h"
#include "WinCrypto.h"
#include "Witness.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTest>
#include <QToolBar>
#include <QUndoStack>

#include <gtest/gtest.h>

// The Protect bar's security commands on a real engine: the security bar, the properties message,
// password and certificate security applied, undone, redone and removed, unlocking, the snapshots
// the edits keep, and files encrypted for the user's digital ID opened from the window. What is
// saved is read back with qpdf and pdfinfo.
namespace {

const char* const kUser = "userpw";
const char* const kOwner = "ownerpw";
const QString kIdPassword = QStringLiteral("id-secret");

// Sets an environment variable for one scope.
class EnvScope {
public:
    EnvScope(const char* name, const QByteArray& value)
        : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvScope()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    bool had;
    QByteArray old;
};

class SecurityEdits : public DocumentWindowTest {
protected:
    void SetUp() override
    {
        DocumentWindowTest::SetUp();
        ASSERT_TRUE(home.isValid());
        QDir(WinCrypto::idsFolder()).removeRecursively();
    }
    void TearDown() override
    {
        DocumentWindowTest::TearDown();
        QDir(WinCrypto::idsFolder()).removeRecursively();
    }

    QString plainPath(const QString& name = QStringLiteral("plain.pdf"))
    {
        Fixture::Doc doc = Fixture::numberedPages(2);
        doc.pages[0].texts = {{72, 700, QStringLiteral("Guarded words"), 24}};
        return writePdf(name, doc);
    }
    // The plain document encrypted by qpdf (AES-256) with the permission options.
    QString restricted(const QString& name, const QStringList& options)
    {
        return qpdfRestricted(plainPath(name + QStringLiteral("-plain.pdf")), dir.filePath(name + QStringLiteral(".pdf")), kUser, kOwner,
                              options);
    }
    DocumentTab* openWith(const QString& path, const char* password)
    {
        MainWindow& w = window();
        const DocInfo info = w.engine->open(path, QByteArray(password));
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        DocumentTab* tab = w.addDocumentTab(info, false);
        w.tabs->setCurrentWidget(tab);
        w.refreshSecurityBar(tab);
        return tab;
    }
    DocumentTab* openPlain() { return openWith(plainPath(), ""); }
    QString saveAs(DocumentTab* tab, const QString& name)
    {
        const QString path = dir.filePath(name);
        const PdfEngine::EditResult saved = window().engine->save(tab->doc.id, path, false);
        EXPECT_TRUE(saved.ok) << saved.error.toStdString();
        return path;
    }
    static QString showEncryption(const QString& path, const QString& password = QString())
    {
        QStringList args{QStringLiteral("--show-encryption"), path};
        if (!password.isEmpty())
            args.prepend(QStringLiteral("--password=") + password);
        return Witness::run(QStringLiteral("qpdf"), args).output;
    }
    QList<int> snapshots(DocumentTab* tab)
    {
        return PdfEngineTestAccess::snapshotIds(*window().engine, tab->doc.id);
    }
    // The bar's button, when it has one.
    static QPushButton* barButton(DocumentTab* tab)
    {
        return tab->securityBar ? tab->securityBar->findChild<QPushButton*>() : nullptr;
    }
    // `tab` encrypted for `recipients` from the window, saved as `name` in the test folder and
    // closed; the saved file's one envelope is written to envelope.der in `kit`. The file's path.
    QString sealFor(DocumentTab* tab, const QList<Security::Recipient>& recipients, const QString& name,
                    const CryptoKit& kit)
    {
        MainWindow& w = window();
        w.testRecipients = recipients;
        EXPECT_EQ(notes([&] { w.protectWithCertificate(); }), "NOTE<<Certificate security applied (save to keep it)>>\n");
        const QString sealed = dir.filePath(name);
        w.testNextPath = sealed;
        EXPECT_TRUE(w.saveTab(tab, true));
        w.closeTab(w.tabs->indexOf(tab));
        QFile sealedFile(sealed);
        const QList<QByteArray> envelopes =
            sealedFile.open(QIODevice::ReadOnly) ? CryptoKit::envelopesOf(sealedFile.readAll()) : QList<QByteArray>();
        EXPECT_EQ(envelopes.size(), 1);
        EXPECT_TRUE(!envelopes.isEmpty() && kit.write(QStringLiteral("envelope.der"), envelopes.first()));
        return sealed;
    }
    // The push button of `dialog` with `text`, or null.
    static QPushButton* buttonOf(const QDialog& dialog, const QString& text)
    {
        for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
    // Which of the colleague's and the token's RSA keys open envelope.der in `kit` (openssl cms).
    static QStringList keysThatOpen(const CryptoKit& kit)
    {
        QStringList opening;
        for (const QString& name : {QStringLiteral("colleague"), QStringLiteral("rsa")}) {
            if (kit.openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", "envelope.der", "-recip",
                             name + QStringLiteral(".pem"), "-inkey", name + QStringLiteral(".key"), "-out", "seed.bin"}))
                opening << name;
        }
        return opening;
    }
    // A digital ID of the user's in the run's data folder; its id.
    QString makeId(const QString& name)
    {
        QString id;
        QString error;
        EXPECT_TRUE(WinCrypto::createSelfSigned(name, {}, {}, kIdPassword, &id, &error)) << error.toStdString();
        return id;
    }

    TempXdgHome home;
};

const QString kProtected = QStringLiteral("<b>This document is protected.</b> Its security doesn't allow: ");

TEST_F(SecurityEdits, TheBarNamesWhatIsDeniedInOrder)
{
    struct Case {
        const char* name;
        QStringList options;
        const char* words;
    };
    const Case cases[] = {
        {"all", {"--print=none", "--modify-other=n", "--extract=n", "--annotate=n", "--form=n", "--assemble=n"},
         "printing, copying, changes, comments, filling in forms"},
        {"print-copy", {"--print=none", "--extract=n"}, "printing, copying"},
        {"forms-only", {"--annotate=n", "--form=n"}, "comments, filling in forms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentTab* tab = openWith(restricted(QLatin1String(c.name), c.options), kUser);
        EXPECT_EQ(tab->securityBarText().toStdString(), (kProtected + QLatin1String(c.words) + '.').toStdString());
        QPushButton* button = barButton(tab);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("Enter permissions password"));
        EXPECT_EQ(tab->securityBar->objectName(), QStringLiteral("ProtectedBar"));
    }
    // The owner holds everything: no bar.
    DocumentTab* owner = openWith(restricted(QStringLiteral("owned"), {"--print=none"}), kOwner);
    EXPECT_EQ(owner->securityBarText(), QString());
    EXPECT_EQ(owner->securityBar, nullptr);
}

TEST_F(SecurityEdits, PropertiesOfEachKindOfDocument)
{
    MainWindow& w = window();
    openPlain();
    testing::internal::CaptureStdout();
    w.securityProperties();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SECURITYPROPS<<Security method: No security>>\n");

    openWith(restricted(QStringLiteral("props"), {"--print=low", "--modify=none"}), kUser);
    testing::internal::CaptureStdout();
    w.securityProperties();
    const std::string restrictedLines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(restrictedLines,
              "SECURITYPROPS<<Security method: Password security | Encryption: AES-256 | Document open password: Yes | "
              "Permissions password: Yes |  | For people without the permissions password: | Printing: Low "
              "resolution (150 dpi) | Changes allowed: None | Copying text, images and other content: Allowed | Text "
              "access for screen readers: Allowed |  | You opened it with restrictions.>>\n");

    // Everything granted: "No" for the permissions password.
    openWith(restricted(QStringLiteral("granted"), {}), kUser);
    testing::internal::CaptureStdout();
    w.securityProperties();
    const std::string granted = testing::internal::GetCapturedStdout();
    EXPECT_NE(granted.find("| Permissions password: No |"), std::string::npos) << granted;
    EXPECT_NE(granted.find("| You have full access to this document.>>"), std::string::npos) << granted;
}

TEST_F(SecurityEdits, PasswordSecurityAppliesUndoesRedoesAndSaves)
{
    MainWindow& w = window();
    DocumentTab* tab = openPlain();
    Security::PasswordOptions options;
    options.openPassword = "opening";
    options.permissionsPassword = "perm-pass";
    options.permissions = Security::Permissions{1, 0, false, true};
    w.testPasswordOptions = options;
    EXPECT_EQ(notes([&] { w.protectWithPassword(); }),
              "NOTE<<Password security applied (save to keep it)>>\n");
    EXPECT_FALSE(w.testPasswordOptions.has_value()) << "taken once";
    ASSERT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Password security applied (save to keep it)"));
    // Held with the permissions password: nothing denied, no bar, one turn later too.
    QTest::qWait(0);
    QApplication::processEvents();
    EXPECT_EQ(tab->securityBarText(), QString());

    const QString saved = saveAs(tab, QStringLiteral("encrypted.pdf"));
    const QString shown = showEncryption(saved, QStringLiteral("perm-pass"));
    EXPECT_NE(shown.indexOf(QLatin1String("R = 6")), -1) << shown.toStdString();
    EXPECT_NE(shown.indexOf(QLatin1String("AESv3")), -1) << shown.toStdString();
    const quint32 p = Security::Permissions{1, 0, false, true}.pValue();
    EXPECT_NE(shown.indexOf(QStringLiteral("P = %1").arg(qint32(p))), -1) << shown.toStdString() << " P " << qint32(p);
    EXPECT_TRUE(Witness::qpdfCheck(saved, nullptr, QStringLiteral("perm-pass")));
    EXPECT_EQ(Witness::pdfInfo(saved, QStringLiteral("Pages"), QStringLiteral("opening")), QStringLiteral("2"));
    const Witness::Run refused = Witness::run(QStringLiteral("pdfinfo"), {saved});
    EXPECT_NE(refused.exitCode, 0) << "without a password pdfinfo can't open it";
    const Witness::Run opened = Witness::run(QStringLiteral("pdfinfo"), {QStringLiteral("-upw"), "opening", saved});
    EXPECT_EQ(opened.exitCode, 0) << opened.output.toStdString();

    // Undo: the bar follows one turn later, and the next save is plain again.
    EXPECT_EQ(snapshots(tab).size(), 1);
    tab->undoStack->undo();
    EXPECT_TRUE(snapshots(tab).isEmpty()) << "the undo consumed its snapshot";
    const QString plainAgain = saveAs(tab, QStringLiteral("plain-again.pdf"));
    EXPECT_NE(showEncryption(plainAgain).indexOf(QLatin1String("File is not encrypted")), -1);

    // Redo applies the same options.
    tab->undoStack->redo();
    EXPECT_EQ(snapshots(tab).size(), 1);
    const QString again = saveAs(tab, QStringLiteral("again.pdf"));
    EXPECT_NE(showEncryption(again, QStringLiteral("perm-pass")).indexOf(QStringLiteral("P = %1").arg(qint32(p))), -1);
}

TEST_F(SecurityEdits, RemovingAndUnlockingTakeTheBarAway)
{
    MainWindow& w = window();
    const QStringList noComments{"--annotate=n", "--print=none"};
    DocumentTab* tab = openWith(restricted(QStringLiteral("remove"), noComments), kUser);
    ASSERT_TRUE(tab->securityBarText().startsWith(kProtected));

    // A wrong permissions password fails inside the change.
    {
        EnvScope env("QUILLMAR_TEST_PERMISSIONS_PASSWORD", "nope");
        const std::string said = notes([&] { w.removeSecurityUi(); });
        EXPECT_EQ(said.rfind("NOTE<<Security removed (save to keep it) didn't work: ", 0), 0u) << said;
        EXPECT_EQ(tab->undoStack->count(), 0);
        EXPECT_TRUE(snapshots(tab).isEmpty());
    }
    {
        EnvScope env("QUILLMAR_TEST_PERMISSIONS_PASSWORD", kOwner);
        EXPECT_EQ(notes([&] { w.removeSecurityUi(); }), "NOTE<<Security removed (save to keep it)>>\n");
    }
    QTRY_COMPARE(tab->securityBarText(), QString());
    EXPECT_EQ(tab->securityBar, nullptr);
    EXPECT_NE(showEncryption(saveAs(tab, QStringLiteral("removed.pdf"))).indexOf(QLatin1String("File is not encrypted")),
              -1);

    // With comments allowed again the user enters Comment mode; undoing the removal closes it.
    w.setCommentMode(true);
    ASSERT_TRUE(w.commentBar->isVisible());
    tab->undoStack->undo();
    QTRY_VERIFY(tab->securityBarText().startsWith(kProtected));
    EXPECT_FALSE(w.commentBar->isVisible());

    // Nothing to remove from a plain document, and nothing to unlock.
    openPlain();
    EXPECT_EQ(notes([&] { w.removeSecurityUi(); }), "NOTE<<This document has no security.>>\n");
    EXPECT_EQ(notes([&] { w.unlockUi(); }), "NOTE<<This document has no security.>>\n");

    // Unlocking: the wrong password says so, the right one unlocks; neither is an undo step.
    DocumentTab* locked = openWith(restricted(QStringLiteral("unlock"), noComments), kUser);
    {
        EnvScope env("QUILLMAR_TEST_PERMISSIONS_PASSWORD", "nope");
        EXPECT_EQ(notes([&] { w.unlockUi(); }), "NOTE<<That isn't the permissions password.>>\n");
    }
    EXPECT_TRUE(locked->securityBarText().startsWith(kProtected));
    {
        EnvScope env("QUILLMAR_TEST_PERMISSIONS_PASSWORD", kOwner);
        // Through the bar's own button.
        QPushButton* button = barButton(locked);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(notes([&] { button->click(); }),
                  "NOTE<<Unlocked: every action is allowed until you close the document.>>\n");
    }
    EXPECT_EQ(locked->securityBarText(), QString());
    EXPECT_EQ(locked->undoStack->count(), 0);
    EXPECT_TRUE(w.toolPermitted(QStringLiteral("comment")));

    // Owner access: removing asks only Yes/No, here answered No, then Yes.
    DocumentTab* owned = openWith(restricted(QStringLiteral("owned"), noComments), kOwner);
    {
        InteractiveScope asking;
        QString question;
        answerNextBox(QMessageBox::No, &question);
        w.removeSecurityUi();
        EXPECT_EQ(question, QStringLiteral("Remove the security from this document? Save it to keep the change."));
        EXPECT_EQ(owned->undoStack->count(), 0);
        answerNextBox(QMessageBox::Yes);
        w.removeSecurityUi();
        EXPECT_EQ(owned->undoStack->count(), 1);
    }
}

// A reader who opened a restricted document with the open password has no right to change its
// security: applying password or certificate security is refused by the gate before any dialog,
// and by the engine when asked directly. The file as saved keeps the owner's security (qpdf).
TEST_F(SecurityEdits, ChangingSecurityNeedsTheRightToChangeIt)
{
    MainWindow& w = window();
    const QString path = restricted(QStringLiteral("reader"), {"--modify=none", "--print=none"});
    DocumentTab* tab = openWith(path, kUser);
    ASSERT_TRUE(tab->securityBarText().startsWith(kProtected));
    const std::string message = "This document's security doesn't allow changing its security. Choose Protect a PDF > "
                                "Enter permissions password to unlock it.";
    const std::string refusal = "NOTE<<" + message + ">>\n";
    Security::PasswordOptions mine;
    mine.permissionsPassword = "takeover";
    w.testPasswordOptions = mine;
    EXPECT_EQ(notes([&] { w.protectWithPassword(); }), refusal);
    w.testRecipients = QList<Security::Recipient>{};
    EXPECT_EQ(notes([&] { w.protectWithCertificate(); }), refusal);
    EXPECT_TRUE(w.testRecipients.has_value()) << "refused before the recipients were asked for";
    w.testRecipients.reset();
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_TRUE(snapshots(tab).isEmpty());

    // The engine refuses on its own too, and the document keeps its owner's security.
    const PdfEngine::EditResult direct = w.engine->applyPasswordSecurity(tab->doc.id, mine);
    EXPECT_FALSE(direct.ok);
    EXPECT_EQ(direct.error.toStdString(), message);
    EXPECT_FALSE(w.engine->securityChangeAllowed(tab->doc.id));
    const QString saved = saveAs(tab, QStringLiteral("reader-saved.pdf"));
    EXPECT_NE(showEncryption(saved, QString::fromLatin1(kOwner)).indexOf(QLatin1String("R = 6")), -1);
    // qpdf shows the security parameters whatever password it is given; a password that opens
    // nothing is the one it calls incorrect.
    EXPECT_NE(showEncryption(saved, QStringLiteral("takeover")).indexOf(QLatin1String("Incorrect password supplied")), -1)
        << "the reader's password opens nothing";

    // With the permissions password typed the right is there.
    {
        EnvScope env("QUILLMAR_TEST_PERMISSIONS_PASSWORD", kOwner);
        w.unlockUi();
    }
    EXPECT_TRUE(w.engine->securityChangeAllowed(tab->doc.id));
    w.testPasswordOptions = mine;
    EXPECT_EQ(notes([&] { w.protectWithPassword(); }), "NOTE<<Password security applied (save to keep it)>>\n");
}

TEST_F(SecurityEdits, ACommandLeavingTheStackLetsGoOfItsSnapshot)
{
    MainWindow& w = window();
    DocumentTab* tab = openPlain();
    const auto apply = [&](const char* perm) {
        Security::PasswordOptions o;
        o.permissionsPassword = perm;
        o.permissions.print = 0;
        w.testPasswordOptions = o;
        w.protectWithPassword();
    };
    apply("one");
    apply("two");
    ASSERT_EQ(snapshots(tab).size(), 2);
    // A new edit after undo discards the undone command: its snapshot was consumed, the
    // remaining ones stay with their commands.
    tab->undoStack->undo();
    EXPECT_EQ(snapshots(tab).size(), 1);
    apply("three");
    EXPECT_EQ(snapshots(tab).size(), 2);
    EXPECT_EQ(tab->undoStack->count(), 2);

    // The stack's limit drops the oldest command, and its snapshot with it.
    tab->undoStack->clear();
    EXPECT_TRUE(snapshots(tab).isEmpty());
    tab->undoStack->setUndoLimit(1);
    apply("four");
    apply("five");
    EXPECT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(snapshots(tab).size(), 1);
}

TEST_F(SecurityEdits, CertificateRoundTrip)
{
    MainWindow& w = window();
    makeId(QStringLiteral("Me & <Co>"));
    QString myId;
    for (const WinCrypto::DigitalId& id : WinCrypto::digitalIds())
        myId = id.id;
    ASSERT_FALSE(myId.isEmpty());
    // Somebody else's RSA certificate from openssl.
    const QString key = dir.filePath(QStringLiteral("other.key"));
    const QString cert = dir.filePath(QStringLiteral("other.pem"));
    const Witness::Run made = Witness::run(QStringLiteral("openssl"),
                                           {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                            cert, "-days", "2", "-subj", "/CN=Other Person"});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();

    DocumentTab* tab = openPlain();
    CertificateSecurityDialog chooser;
    chooser.addRecipient(WinCrypto::certificateOfId(myId), Security::Permissions());
    chooser.addFromFile(cert);
    ASSERT_EQ(chooser.recipients.size(), 2);
    w.testRecipients = chooser.recipients;
    EXPECT_EQ(notes([&] { w.protectWithCertificate(); }),
              "NOTE<<Certificate security applied (save to keep it)>>\n");
    // Saved through the window, so the tab is clean and closes.
    const QString sealed = dir.filePath(QStringLiteral("sealed.pdf"));
    w.testNextPath = sealed;
    ASSERT_TRUE(w.saveTab(tab, true));
    QFile sealedFile(sealed);
    ASSERT_TRUE(sealedFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(sealedFile.readAll().contains("/Adobe.PubSec"));
    w.closeTab(w.tabs->indexOf(tab));

    // In test mode the ID's password comes from the environment; wrong: one more try only.
    {
        EnvScope env("QUILLMAR_TEST_ID_PASSWORD", "wrong");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(w.openFile(sealed));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("The digital ID's password wasn't right."), std::string::npos) << err;
        EXPECT_EQ(err.find("idpassword:"), std::string::npos) << err;
    }
    {
        EnvScope env("QUILLMAR_TEST_ID_PASSWORD", kIdPassword.toUtf8());
        ASSERT_TRUE(w.openFile(sealed));
    }
    DocumentTab* opened = w.currentTab();
    ASSERT_NE(opened, nullptr);
    const QString name = WinCrypto::digitalIds().value(0).name;
    EXPECT_EQ(opened->securityBarText(),
              QStringLiteral("<b>This document is encrypted with certificates.</b> Opened with your digital ID %1. ")
                  .arg(name.toHtmlEscaped()));
    EXPECT_TRUE(opened->securityBarText().contains(QLatin1String("Me &amp; &lt;Co&gt;")));
    EXPECT_EQ(barButton(opened), nullptr);
    testing::internal::CaptureStdout();
    w.securityProperties();
    const std::string props = testing::internal::GetCapturedStdout();
    EXPECT_NE(props.find("Security method: Certificate security | Encryption: "), std::string::npos) << props;
    EXPECT_NE(props.find("| Recipients: 1 envelope(s) | Opened with your digital ID: Me & <Co> |"), std::string::npos)
        << props;
    w.closeTab(w.tabs->indexOf(opened));

    // Asking outside test mode: wrong, wrong, right opens; the prompt names the listed ID. The
    // IDs live in another folder outside test mode, so this one's go there for the while.
    const QDir testIds(WinCrypto::idsFolder());
    InteractiveScope asking;
    const QString interactiveIds = WinCrypto::idsFolder();
    ASSERT_NE(interactiveIds, testIds.path());
    const auto cleanup = qScopeGuard([interactiveIds] { QDir(interactiveIds).removeRecursively(); });
    for (const QString& file : testIds.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(testIds.filePath(file), QDir(interactiveIds).filePath(file)));
    QStringList labels;
    std::function<void(QWidget*)> respond = [&](QWidget* modal) {
        auto* input = qobject_cast<QInputDialog*>(modal);
        if (!input) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ADD_FAILURE() << modal->metaObject()->className() << " " << (box ? box->text().toStdString() : "");
            static_cast<QDialog*>(modal)->reject();
            return;
        }
        EXPECT_EQ(input->windowTitle(), QStringLiteral("Certificate security"));
        EXPECT_EQ(input->textEchoMode(), QLineEdit::Password);
        labels << input->labelText();
        const bool last = labels.size() >= 3;
        input->setTextValue(last ? kIdPassword : QStringLiteral("bad"));
        // The next prompt comes after this one has gone.
        if (!last)
            QTimer::singleShot(0, &w, [&] { answerNextModal(respond); });
        input->accept();
    };
    answerNextModal(respond);
    ASSERT_TRUE(w.openFile(sealed));
    EXPECT_EQ(labels.size(), 3);
    EXPECT_EQ(labels.value(0), QStringLiteral("sealed.pdf was encrypted for your digital ID \"%1\". Enter the ID's "
                                              "password:")
                                   .arg(name));
    w.closeTab(w.tabs->indexOf(w.currentTab()));

    // Cancel ends the opening.
    QString reason;
    answerNextModal([&](QWidget* modal) {
        // The warning comes after the prompt has gone.
        QTimer::singleShot(0, &w, [&] { answerNextBox(QMessageBox::Ok, &reason); });
        static_cast<QDialog*>(modal)->reject();
    });
    EXPECT_FALSE(w.openFile(sealed));
    EXPECT_EQ(reason, QStringLiteral("Couldn't open sealed.pdf.\n\nOpening was canceled."));
}

// Recipients from a token through "Add from Keychain certificates…": the picker offers the
// user's own token identity first, then a colleague's certificate that has no key there, each
// once. A document encrypted for the colleague alone opens with the colleague's key and not with
// the author's.
TEST_F(SecurityEdits, CertificateForAColleagueOnAToken)
{
    const QString absent = SoftToken::missing();
    if (!absent.isEmpty())
        GTEST_SKIP() << absent.toStdString() << " not installed (scripts/setup installs softhsm2 and opensc)";
    SoftToken token;
    ASSERT_TRUE(token.ok() && token.addOtherPeople()) << token.problem().toStdString();
    const CryptoKit& kit = token.kit();
    MainWindow& w = window();
    DocumentTab* tab = openPlain();

    CertificateSecurityDialog chooser;
    QPushButton* fromKeychain = buttonOf(chooser, QStringLiteral("Add from Keychain certificates…"));
    ASSERT_NE(fromKeychain, nullptr);
    const QString mine = QStringLiteral("Token RSA (issued by Token RSA)");
    const QString theirs = QStringLiteral("Colleague Cole <cole@marrowbeck.example> (issued by Colleague Cole)");
    struct Pick {
        QString choice;
        QStringList rows;
        bool warned;
    };
    const QString warning = QStringLiteral("<b>None of your own digital IDs is a recipient: once saved, you won't be "
                                           "able to open the document yourself.</b>");
    for (const Pick& pick : {Pick{theirs, {"Colleague Cole"}, true}, Pick{mine, {"Colleague Cole", "Token RSA (you)"}, false},
                             Pick{theirs, {"Colleague Cole", "Token RSA (you)"}, false}}) {
        SCOPED_TRACE(pick.choice.toStdString());
        answerNextModal([&](QWidget* modal) {
            auto* input = qobject_cast<QInputDialog*>(modal);
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->windowTitle(), QStringLiteral("Keychain certificates"));
            EXPECT_EQ(input->comboBoxItems(), (QStringList{mine, theirs}));
            input->setTextValue(pick.choice);
            input->accept();
        });
        fromKeychain->click();
        QStringList rows;
        for (int i = 0; i < chooser.table->topLevelItemCount(); ++i)
            rows << chooser.table->topLevelItem(i)->text(0);
        EXPECT_EQ(rows, pick.rows);
        EXPECT_EQ(chooser.note->text(), pick.warned ? warning : QString());
    }
    ASSERT_EQ(chooser.recipients.size(), 2);
    EXPECT_EQ(chooser.recipients.at(0).certificate, kit.der(QStringLiteral("colleague")));
    EXPECT_EQ(chooser.recipients.at(1).certificate, token.rsaCertificate());

    // Encrypted for the colleague alone.
    const QString sealed = sealFor(tab, {chooser.recipients.at(0)}, QStringLiteral("for-colleague.pdf"), kit);
    EXPECT_EQ(keysThatOpen(kit), QStringList{QStringLiteral("colleague")});

    // The author's token ID is no recipient; with the colleague's key as an ID it opens.
    {
        EnvScope env("QUILLMAR_TEST_ID_PASSWORD", SoftToken::kPin);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(w.openFile(sealed));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("None of your digital IDs can open this document: it was encrypted for other people's certificates."),
                  std::string::npos)
            << err;
    }
    QString output;
    ASSERT_TRUE(kit.openssl({"pkcs12", "-export", "-in", "colleague.pem", "-inkey", "colleague.key", "-out", "colleague.p12",
                             "-passout", QStringLiteral("pass:") + kIdPassword},
                            &output))
        << output.toStdString();
    QString colleagueId;
    QString error;
    ASSERT_TRUE(WinCrypto::importId(kit.path(QStringLiteral("colleague.p12")), kIdPassword, &colleagueId, &error))
        << error.toStdString();
    EnvScope env("QUILLMAR_TEST_ID_PASSWORD", kIdPassword.toUtf8());
    ASSERT_TRUE(w.openFile(sealed));
    EXPECT_TRUE(w.currentTab()->securityBarText().contains(QLatin1String("Opened with your digital ID Colleague Cole.")))
        << w.currentTab()->securityBarText().toStdString();
    w.closeTab(w.tabs->indexOf(w.currentTab()));
}

// A token that shows no key before its PIN is given (the user's private key written by
// pkcs11-tool, no public half) and also holds a colleague's certificate: until the PIN shows which
// key is there, neither certificate is taken for the user's own. Sign as and My digital IDs list
// both as the token's certificates, the recipients name neither with " (you)" and warn. With the
// user's own certificate added, the saved file opens with each key (openssl) and in the window
// with the PIN; from then on the user's certificate is theirs and the colleague's is no ID.
TEST_F(SecurityEdits, ColleagueOnATokenThatHidesItsKeys)
{
    const QString absent = SoftToken::missing();
    if (!absent.isEmpty())
        GTEST_SKIP() << absent.toStdString() << " not installed (scripts/setup installs softhsm2 and opensc)";
    SoftToken token(SoftToken::Keys::PrivateKeysOnly);
    ASSERT_TRUE(token.ok() && token.addColleagueMadeByReq()) << token.problem().toStdString();
    const CryptoKit& kit = token.kit();
    MainWindow& w = window();
    DocumentTab* tab = openPlain();

    const QString onToken = QStringLiteral(" · Certificate on \"Quillmar Test\"");
    const QString mineSignAs = QString::fromUtf8("Token RSA · self-signed");
    const QString theirsSignAs = QString::fromUtf8("Colleague Cole <cole@marrowbeck.example> · self-signed");
    // In the order the token lists its objects, which SoftHSM2 does not keep.
    const auto signAs = [] {
        SignDialog dialog(QSizeF(120, 40), false);
        QStringList texts;
        for (int i = 0; i < dialog.idList->count(); ++i)
            texts << dialog.idList->itemText(i);
        texts.sort();
        return texts;
    };
    EXPECT_EQ(signAs(), (QStringList{theirsSignAs + onToken, mineSignAs + onToken}));

    CertificateSecurityDialog chooser;
    QPushButton* myIds = buttonOf(chooser, QStringLiteral("Add my digital ID…"));
    ASSERT_NE(myIds, nullptr);
    const QString mine = QStringLiteral("Token RSA (issued by Token RSA)");
    const QString theirs = QStringLiteral("Colleague Cole <cole@marrowbeck.example> (issued by Colleague Cole)");
    const QString warning = QStringLiteral("<b>None of your own digital IDs is a recipient: once saved, you won't be "
                                           "able to open the document yourself.</b>");
    const auto rows = [&](const CertificateSecurityDialog& d) {
        QStringList names;
        for (int i = 0; i < d.table->topLevelItemCount(); ++i)
            names << d.table->topLevelItem(i)->text(0);
        return names;
    };
    for (const QString& choice : {theirs, mine}) {
        SCOPED_TRACE(choice.toStdString());
        answerNextModal([&](QWidget* modal) {
            auto* input = qobject_cast<QInputDialog*>(modal);
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->windowTitle(), QStringLiteral("My digital IDs"));
            QStringList items = input->comboBoxItems();
            items.sort();
            EXPECT_EQ(items, (QStringList{theirs, mine}));
            input->setTextValue(choice);
            input->accept();
        });
        myIds->click();
        EXPECT_EQ(chooser.note->text(), warning);
    }
    EXPECT_EQ(rows(chooser), (QStringList{"Colleague Cole", "Token RSA"}));

    // Encrypted for both: each key opens it.
    const QString sealed = sealFor(tab, chooser.recipients, QStringLiteral("for-both.pdf"), kit);
    EXPECT_EQ(keysThatOpen(kit), (QStringList{QStringLiteral("colleague"), QStringLiteral("rsa")}));

    // The window opens it with the PIN, with the user's key on the token.
    {
        EnvScope env("QUILLMAR_TEST_ID_PASSWORD", SoftToken::kPin);
        ASSERT_TRUE(w.openFile(sealed));
        EXPECT_TRUE(w.currentTab()->securityBarText().contains(QLatin1String("Opened with your digital ID Token RSA.")))
            << w.currentTab()->securityBarText().toStdString();
        w.closeTab(w.tabs->indexOf(w.currentTab()));
    }
    // The PIN showed the user's key and no key of the colleague's.
    EXPECT_EQ(signAs(), QStringList{mineSignAs + QString::fromUtf8(" · Smart card or token")});
    CertificateSecurityDialog again;
    again.addRecipient(kit.der(QStringLiteral("colleague")), Security::Permissions());
    EXPECT_EQ(again.note->text(), warning);
    again.addRecipient(token.rsaCertificate(), Security::Permissions());
    EXPECT_EQ(rows(again), (QStringList{"Colleague Cole", "Token RSA (you)"}));
    EXPECT_TRUE(again.note->text().isEmpty());
}

// A token that lists the user's private key before the PIN (no public half beside it) and also
// holds a colleague's certificate: before any PIN, Sign as offers the user's ID alone and the
// recipients name the user's certificate " (you)", the colleague's not.
TEST_F(SecurityEdits, ColleagueOnATokenThatListsItsKeys)
{
    const QString absent = SoftToken::missing();
    if (!absent.isEmpty())
        GTEST_SKIP() << absent.toStdString() << " not installed (scripts/setup installs softhsm2 and opensc)";
    SoftToken token(SoftToken::Keys::PrivateKeysListed);
    ASSERT_TRUE(token.ok() && token.addColleagueMadeByReq()) << token.problem().toStdString();
    SignDialog dialog(QSizeF(120, 40), false);
    ASSERT_EQ(dialog.idList->count(), 1);
    EXPECT_EQ(dialog.idList->itemText(0), QString::fromUtf8("Token RSA · self-signed · Smart card or token"));

    CertificateSecurityDialog chooser;
    chooser.addRecipient(token.kit().der(QStringLiteral("colleague")), Security::Permissions());
    EXPECT_EQ(chooser.note->text(), QStringLiteral("<b>None of your own digital IDs is a recipient: once saved, you "
                                                   "won't be able to open the document yourself.</b>"));
    chooser.addRecipient(token.rsaCertificate(), Security::Permissions());
    QStringList names;
    for (int i = 0; i < chooser.table->topLevelItemCount(); ++i)
        names << chooser.table->topLevelItem(i)->text(0);
    EXPECT_EQ(names, (QStringList{"Colleague Cole", "Token RSA (you)"}));
    EXPECT_TRUE(chooser.note->text().isEmpty());
}

} // namespace
