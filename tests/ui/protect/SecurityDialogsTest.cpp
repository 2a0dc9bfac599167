/*
 * Checks the three security dialogs by setting their widgets and reading back labels, enabled
 * states and returned values, with no PDF involved. The password and permissions tests build a
 * dialog on the stack, change widgets and compare the options or permissions it returns. The
 * certificate tests share a fixture that makes real certificates with the openssl program, feeds
 * them to the dialog as bytes or files, and compares table rows and the recipient list. Where a
 * call opens a modal box, the answer is set up before the call, because the call does not return
 * until the box is closed. Three of the tests also save a picture of their dialog to the output
 * folder.
 */
#include "CertificateSecurityDialog.h"
#include "PasswordSecurityDialog.h"
#include "TempXdgHome.h"
#include "Witness.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The password, permissions and certificate recipient dialogs of the Protect bar, driven through
// their widgets. Certificates come from openssl.
namespace {

// Compared as an exact string with the message label's style sheet, so a change of spacing or
// letter case in the dialog's style fails the colour checks even if the colour stays the same.
const QString kRed = QStringLiteral("color: #C0392B;");

// Events are processed between showing and grabbing so that layout and pending updates are done
// before the picture is taken. The dialog is hidden again, so a test can go on using it
// afterwards. The name becomes the file name, so two calls with one name would overwrite each
// other.
void grab(QWidget* dialog, const char* name)
{
    // Saving does not create missing folders, so the output folder is made first; mkpath also
    // succeeds when it already exists.
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    dialog->show();
    QApplication::processEvents();
    EXPECT_TRUE(dialog->grab().save(QStringLiteral(QM_TEST_OUTPUT "/%1.png").arg(QLatin1String(name))));
    dialog->hide();
}

// One password dialog state: the two boxes and the four fields, then what it shows.
struct PasswordCase {
    // Used in the failure trace to tell which row failed. The rows below fill this struct by
    // position, so a new or moved field means changing all of them.
    const char* name;
    bool open;
    const char* openPw;
    const char* openConfirm;
    bool restrict;
    const char* permPw;
    const char* permConfirm;
    // Empty means that the dialog has nothing to say, which counts as acceptable input when the OK
    // button is checked.
    const char* message;
    // True for the error texts and also for the empty message of the permissions-only row, where
    // the label keeps the error style although it shows nothing. False where a strength is shown.
    bool red;
};

// The rows fix both the wording and the precedence of the rules. The strength rows show that
// length and variety both count: 16 lower case letters are weak, 11 characters of four classes are
// medium, and 12 characters of three classes are strong.
TEST(PasswordSecurityDialog, RulesAndStrengthInOrder)
{
    const PasswordCase cases[] = {
        {"fresh", false, "", "", false, "", "", "Choose an open password, permissions, or both.", true},
        {"open empty", true, "", "", false, "", "", "Type the document open password.", true},
        {"open mismatch", true, "abc", "abd", false, "", "", "The open passwords don't match.", true},
        {"open case mismatch", true, "Secret12", "secret12", false, "", "", "The open passwords don't match.", true},
        {"perm empty", false, "", "", true, "", "", "Type the permissions password.", true},
        {"perm mismatch", false, "", "", true, "owner", "Owner", "The permissions passwords don't match.", true},
        {"same passwords", true, "same", "same", true, "same", "same",
         "The open password and the permissions password must be different.", true},
        // An earlier rule wins over a later one.
        {"open first", true, "", "", true, "", "", "Type the document open password.", true},
        {"perm only", false, "", "", true, "owner", "owner", "", true},
        {"weak", true, "abc", "abc", false, "", "", "Open password strength: Weak", false},
        {"medium two classes", true, "abcde12345", "abcde12345", false, "", "", "Open password strength: Medium",
         false},
        {"strong", true, "Abcdefgh1234", "Abcdefgh1234", false, "", "", "Open password strength: Strong", false},
        {"weak one class", true, "abcdefghijklmnop", "abcdefghijklmnop", false, "", "",
         "Open password strength: Weak", false},
        {"medium four classes", true, "Abcdef12!xy", "Abcdef12!xy", false, "", "", "Open password strength: Medium",
         false},
        // The accented letter is a fourth class: with lower case and digits, 12 long is strong.
        {"accented", true, "abcdefgh12\u00e9x", "abcdefgh12\u00e9x", false, "", "", "Open password strength: Strong",
         false},
        {"both fine", true, "opening1", "opening1", true, "owner", "owner", "Open password strength: Medium", false},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each row, so that no text or tick is carried over from the row before.
        PasswordSecurityDialog d;
        // Fields are filled even when their box is off. Setting text from code works on disabled
        // widgets, and the message is read after the last change, so it has to reflect the final
        // state of all six inputs.
        d.openBox->setChecked(c.open);
        d.openPassword->setText(QString::fromUtf8(c.openPw));
        d.openConfirm->setText(QString::fromUtf8(c.openConfirm));
        d.restrictBox->setChecked(c.restrict);
        d.permissionsPassword->setText(QString::fromUtf8(c.permPw));
        d.permissionsConfirm->setText(QString::fromUtf8(c.permConfirm));
        EXPECT_EQ(d.message->text().toStdString(), c.message);
        EXPECT_EQ(d.message->styleSheet() == kRed, c.red);
        // Whether OK is enabled follows from the expected message instead of having its own
        // column. An empty text or a strength text means enabled, so "abc" typed twice is accepted
        // although it is rated weak, while the fresh dialog's prompt means disabled.
        const bool okExpected = QString::fromUtf8(c.message).isEmpty()
                                || QString::fromUtf8(c.message).startsWith(QLatin1String("Open password strength"));
        EXPECT_EQ(d.ok->isEnabled(), okExpected);
        // The open password fields follow their own box alone, and the permissions widgets below
        // follow the restrict box alone, whatever the message says.
        EXPECT_EQ(d.openPassword->isEnabled(), c.open);
        EXPECT_EQ(d.openConfirm->isEnabled(), c.open);
        for (QWidget* w : std::initializer_list<QWidget*>{d.permissionsPassword, d.permissionsConfirm, d.printing,
                                                          d.changes, d.copy, d.screenReader})
            EXPECT_EQ(w->isEnabled(), c.restrict);
    }
}

// First the untouched dialog, then two rounds of input on the same object. The second round
// depends on what the first left in the widgets, so the order of the steps matters.
TEST(PasswordSecurityDialog, LayoutTextsAndOptions)
{
    PasswordSecurityDialog d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Password Security - Settings"));
    EXPECT_EQ(d.openBox->text(), QStringLiteral("Require a password to open the document"));
    EXPECT_EQ(d.restrictBox->text(), QStringLiteral("Restrict editing and printing of the document. A password is "
                                                    "needed to change these settings."));
    EXPECT_EQ(d.printing->currentText(), QStringLiteral("High resolution"));
    EXPECT_EQ(d.printing->count(), 3);
    EXPECT_EQ(d.changes->currentText(), QStringLiteral("Any except extracting pages"));
    EXPECT_EQ(d.changes->count(), 5);
    // Checks one entry in the middle of the list: the permissions carry list positions as numbers,
    // so a reordered list would change what a stored level means.
    EXPECT_EQ(d.changes->itemText(2),
              QStringLiteral("Filling in form fields and signing existing signature fields"));
    EXPECT_TRUE(d.copy->isChecked());
    EXPECT_TRUE(d.screenReader->isChecked());
    EXPECT_TRUE(d.metadata->isChecked());
    EXPECT_EQ(d.metadata->toolTip(),
              QStringLiteral("Off: search engines and file managers can still read the title, author and keywords"));
    EXPECT_FALSE(d.ok->isEnabled());

    // Only restrict: no open password, the chosen levels, and the metadata flag.
    d.restrictBox->setChecked(true);
    // Both fields get the same text, because a mismatch would be an error state and not the
    // accepted input that options() is read from here.
    d.permissionsPassword->setText(QStringLiteral("owner"));
    d.permissionsConfirm->setText(QStringLiteral("owner"));
    d.printing->setCurrentIndex(1);
    d.changes->setCurrentIndex(0);
    d.copy->setChecked(false);
    d.metadata->setChecked(false);
    Security::PasswordOptions o = d.options();
    EXPECT_TRUE(o.openPassword.isEmpty());
    EXPECT_EQ(o.permissionsPassword, QByteArray("owner"));
    // The four values are printing level, changes level, copying and screen reader access.
    // Printing index 1 and changes index 0 give 1 and 0, the cleared copy box gives false, and the
    // screen reader box, left ticked, gives true.
    EXPECT_EQ(o.permissions, (Security::Permissions{1, 0, false, true}));
    EXPECT_FALSE(o.encryptMetadata);
    grab(&d, "password-security");

    // Unchecking restrict after changing the lists gives full access again.
    d.restrictBox->setChecked(false);
    // The permissions fields still hold "owner" and the lists still stand at 1 and 0, so the
    // checks below show that options() ignores them once the restrict box is off.
    d.openBox->setChecked(true);
    d.openPassword->setText(QStringLiteral("h\u00e9llo"));
    d.openConfirm->setText(QStringLiteral("h\u00e9llo"));
    o = d.options();
    EXPECT_EQ(o.permissions, Security::Permissions());
    EXPECT_TRUE(o.permissionsPassword.isEmpty());
    // The password is handed over as UTF-8: the accented letter takes two bytes, so five
    // characters become six bytes.
    EXPECT_EQ(o.openPassword, QStringLiteral("h\u00e9llo").toUtf8());
}

// Covers both ways of opening the dialog: with default permissions, which tick the full access
// box, and with restricted ones, which leave it clear and preset the widgets.
TEST(PermissionsDialog, FullAccessAndGivenLevels)
{
    PermissionsDialog full(Security::Permissions{});
    EXPECT_EQ(full.windowTitle(), QStringLiteral("Permissions"));
    EXPECT_TRUE(full.fullAccess->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{full.printing, full.changes, full.copy, full.screenReader})
        EXPECT_FALSE(w->isEnabled());
    // Clearing the box enables the widgets at their most permissive values, so the user starts
    // from full rights and takes some away.
    full.fullAccess->setChecked(false);
    EXPECT_EQ(full.printing->currentText(), QStringLiteral("High resolution"));
    EXPECT_EQ(full.changes->currentText(), QStringLiteral("Any except extracting pages"));
    EXPECT_TRUE(full.copy->isChecked() && full.screenReader->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{full.printing, full.changes, full.copy, full.screenReader})
        EXPECT_TRUE(w->isEnabled());
    full.printing->setCurrentIndex(0);
    // Just the printing level was lowered, to 0. The changes level 4 is the position of "Any
    // except extracting pages", the last of five entries counted from 0.
    EXPECT_EQ(full.permissions(), (Security::Permissions{0, 4, true, true}));
    // Checked again: full access whatever the disabled widgets show.
    full.fullAccess->setChecked(true);
    // The printing list still stands at 0 here, so a result built from the widgets would differ
    // from the default permissions.
    EXPECT_EQ(full.permissions(), Security::Permissions());

    // The same four values as in the password dialog test, this time as input. They are checked in
    // the widgets first and then read back unchanged, which covers the conversion in both
    // directions.
    PermissionsDialog given(Security::Permissions{1, 0, false, true});
    EXPECT_FALSE(given.fullAccess->isChecked());
    EXPECT_EQ(given.printing->currentText(), QStringLiteral("Low resolution (150 dpi)"));
    EXPECT_EQ(given.changes->currentText(), QStringLiteral("None"));
    EXPECT_FALSE(given.copy->isChecked());
    EXPECT_TRUE(given.screenReader->isChecked());
    EXPECT_EQ(given.screenReader->text(), QStringLiteral("Enable text access for screen readers"));
    EXPECT_EQ(given.permissions(), (Security::Permissions{1, 0, false, true}));
    grab(&given, "permissions");
}

// Certificates made by openssl in a folder of the test's own.
class CertificateDialog : public ::testing::Test {
protected:
    // The digital IDs live in the run's data folder, which every test of this program shares.
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a
        // folder that could not be made.
        ASSERT_TRUE(home.isValid() && dir.isValid());
        // Clears IDs left by earlier tests, since an extra ID of the user's own could change which
        // recipients count as "you".
        QDir(WinCrypto::idsFolder()).removeRecursively();
    }
    // Runs before the members are destroyed, so the temporary home is still in place when the
    // folder is looked up.
    void TearDown() override { QDir(WinCrypto::idsFolder()).removeRecursively(); }

    // A self-signed certificate as PEM text.
    QByteArray makePem(const QString& name, const QString& subject)
    {
        // The name is the file stem for the key and the certificate. toDer() finds the certificate
        // by the same stem, so makePem() has to run first for a given name.
        const QString key = dir.filePath(name + QStringLiteral(".key"));
        const QString pem = dir.filePath(name + QStringLiteral(".pem"));
        // The -nodes option leaves the key without a passphrase, so openssl does not stop to ask
        // for one. A self-signed certificate has the same issuer and subject, which is why one
        // name can appear in both places in a row.
        const Witness::Run made = Witness::run(
            QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
             "-out", pem, "-days", "2", "-subj", subject});
        // A non-fatal check, because Google Test allows fatal ones only in functions that return
        // void. After a failure the caller gets whatever could be read, or empty bytes if the file
        // does not open.
        EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
        QFile f(pem);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray toDer(const QString& name)
    {
        // Converts the file that makePem() wrote under this name; the certificate is the same,
        // only its encoding changes from text to binary.
        const QString der = dir.filePath(name + QStringLiteral(".der"));
        const Witness::Run made = Witness::run(QStringLiteral("openssl"),
                                               {"x509", "-in", dir.filePath(name + QStringLiteral(".pem")), "-outform",
                                                "DER", "-out", der});
        EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
        QFile f(der);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(name));
        // The write may still be buffered at this point. The file object is closed when the
        // function returns, which flushes it, so the bytes are on disk before the caller uses the
        // path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        return f.fileName();
    }
    static QStringList row(const CertificateSecurityDialog& d, int i)
    {
        // An index past the end gives a null item and so an empty list. A missing row then shows
        // up as a failed comparison instead of a crash.
        const QTreeWidgetItem* item = d.table->topLevelItem(i);
        return item ? QStringList{item->text(0), item->text(1), item->text(2), item->text(3)} : QStringList();
    }

    TempXdgHome home;
    QTemporaryDir dir;
};

// One dialog goes through its whole life: empty, a stranger's certificate, the user's own, edited
// permissions, then empty again. Later steps rely on the stranger being row 0 and the own ID row
// 1.
TEST_F(CertificateDialog, LayoutNotesAndOwnIds)
{
    CertificateSecurityDialog d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Certificate Security - Recipients"));
    EXPECT_EQ(d.size(), QSize(720, 420));
    EXPECT_EQ(d.table->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(d.table->headerItem()->text(3), QStringLiteral("Permissions"));
    QStringList buttons;
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
        // OK and Cancel are left out so that the list holds the dialog's own actions. Cancel is
        // matched with and without the ampersand, because the platform style may add a keyboard
        // mnemonic to it.
        if (b != d.ok && b->text() != QLatin1String("Cancel") && b->text() != QLatin1String("&Cancel"))
            buttons << b->text();
    }
    EXPECT_EQ(buttons, (QStringList{"Add my digital ID…", "Add from a file…", "Add from Keychain certificates…",
                                    "Permissions…", "Remove"}));
    EXPECT_FALSE(d.ok->isEnabled());
    EXPECT_EQ(d.note->text(),
              QStringLiteral("Add the recipients, including yourself if you want to open the document again."));

    // Somebody else's certificate: the warning, but OK.
    makePem(QStringLiteral("jane"), QStringLiteral("/CN=Jane/emailAddress=j@x.org"));
    // Recipients are passed as DER bytes, so the PEM text is converted first. The note is a
    // warning and not a block: OK is enabled with one recipient although the user could not open
    // the result.
    d.addRecipient(toDer(QStringLiteral("jane")), Security::Permissions());
    EXPECT_EQ(row(d, 0), (QStringList{"Jane", "j@x.org", "Jane", "Full access"}));
    EXPECT_TRUE(d.ok->isEnabled());
    EXPECT_EQ(d.note->text(), QStringLiteral("<b>None of your own digital IDs is a recipient: once saved, you won't be "
                                             "able to open the document yourself.</b>"));

    // The user's own ID, added twice, is one row named with " (you)", and the note goes.
    QString id;
    QString error;
    // Creates a real ID in the folder that SetUp emptied, so the dialog can recognise this
    // certificate as one of the user's own.
    ASSERT_TRUE(WinCrypto::createSelfSigned(QStringLiteral("Me Myself"), {}, {}, QStringLiteral("pw-secret"), &id, &error))
        << error.toStdString();
    const QByteArray mine = WinCrypto::certificateOfId(id);
    d.addRecipient(mine, Security::Permissions());
    // Same certificate with stricter permissions: the row count stays at 2 and the new permissions
    // are dropped. Changing them goes through editPermissions() instead.
    d.addRecipient(mine, Security::Permissions{0, 0, false, false});
    ASSERT_EQ(d.recipients.size(), 2);
    EXPECT_EQ(d.recipients.at(1).permissions, Security::Permissions()) << "the earlier permissions stay";
    EXPECT_EQ(row(d, 1).value(0), QStringLiteral("Me Myself (you)"));
    // The whole name shows at the dialog's default size.
    EXPECT_GE(d.table->columnWidth(0), d.table->sizeHintForIndex(d.table->model()->index(1, 0)).width());
    EXPECT_EQ(d.note->text(), QString());

    // Restricted: the four lines joined; full access again: "Full access".
    d.table->setCurrentItem(d.table->topLevelItem(0));
    // Registered before editPermissions() is called, since that call waits in the modal dialog.
    // The cast check also proves that the dialog that opened is the permissions one.
    answerNextModal([](QWidget* modal) {
        auto* p = qobject_cast<PermissionsDialog*>(modal);
        ASSERT_NE(p, nullptr);
        p->fullAccess->setChecked(false);
        p->printing->setCurrentIndex(1);
        p->changes->setCurrentIndex(0);
        p->accept();
    });
    d.editPermissions();
    // Two of the four parts were changed. Copying and screen reader access still read "Allowed"
    // because the dialog started from the row's current permissions, which were full access.
    EXPECT_EQ(row(d, 0).value(3).toStdString(),
              "Printing: Low resolution (150 dpi); Changes allowed: None; Copying text, images and other content: "
              "Allowed; Text access for screen readers: Allowed");
    grab(&d, "certificate-security");
    // The second edit starts from the restricted row, so the check shows that the table text is
    // rewritten on the way back as well.
    answerNextModal([](QWidget* modal) {
        auto* p = qobject_cast<PermissionsDialog*>(modal);
        ASSERT_NE(p, nullptr);
        p->fullAccess->setChecked(true);
        p->accept();
    });
    d.editPermissions();
    EXPECT_EQ(row(d, 0).value(3), QStringLiteral("Full access"));

    // Removing both brings back the first note and a disabled OK.
    d.table->setCurrentItem(d.table->topLevelItem(1));
    // The own ID goes first, which leaves the stranger alone and must bring the warning back.
    // Removing the stranger first would not test that step.
    d.removeCurrent();
    EXPECT_EQ(d.recipients.size(), 1);
    EXPECT_EQ(d.note->text(), QStringLiteral("<b>None of your own digital IDs is a recipient: once saved, you won't be "
                                             "able to open the document yourself.</b>"));
    d.table->setCurrentItem(d.table->topLevelItem(0));
    d.removeCurrent();
    EXPECT_TRUE(d.recipients.isEmpty());
    // The own-ID flags are kept beside the recipients, so both lists have to shrink together; a
    // flag left over would be matched with the wrong recipient later.
    EXPECT_TRUE(d.ownFlags.isEmpty());
    EXPECT_FALSE(d.ok->isEnabled());
    EXPECT_EQ(d.note->text(),
              QStringLiteral("Add the recipients, including yourself if you want to open the document again."));
    // Without a current row, neither does anything.
    d.table->setCurrentItem(nullptr);
    // No answer is set up for a modal dialog here, so editPermissions() is expected to return
    // without opening one.
    d.removeCurrent();
    d.editPermissions();
}

// Adds the same three certificates in different packings. Duplicates are recognised by the
// certificate and not by file or format, so the list stops growing at three.
TEST_F(CertificateDialog, AddsFromFiles)
{
    const QByteArray a = makePem(QStringLiteral("a"), QStringLiteral("/CN=Anne/O=Org A"));
    const QByteArray b = makePem(QStringLiteral("b"), QStringLiteral("/CN=Bert"));
    // The subject has a country and no common name, which leads to the placeholder name in the
    // table.
    const QByteArray c = makePem(QStringLiteral("c"), QStringLiteral("/C=US"));
    const QString bDer = write(QStringLiteral("bert.der"), toDer(QStringLiteral("b")));
    // PEM blocks can simply be joined one after another, which makes a single file holding three
    // certificates.
    const QString three = write(QStringLiteral("three.pem"), a + b + c);

    CertificateSecurityDialog d;
    d.addFromFile(bDer);   // DER, read by its name
    ASSERT_EQ(d.recipients.size(), 1);
    EXPECT_EQ(d.recipients.at(0).name, QStringLiteral("Bert"));
    // The file holds Anne, Bert and the unnamed one. Bert is already row 0 and is skipped, so 1 +
    // 2 gives 3 rows and Anne becomes row 1.
    d.addFromFile(three);  // one already listed: two rows, in file order
    ASSERT_EQ(d.recipients.size(), 3);
    EXPECT_EQ(row(d, 1).value(0), QStringLiteral("Anne"));
    EXPECT_EQ(row(d, 2).value(0), QStringLiteral("(unnamed certificate)"));

    // A PKCS#7 bundle of the same certificates adds nothing new.
    const Witness::Run bundled = Witness::run(QStringLiteral("openssl"),
                                              {"crl2pkcs7", "-nocrl", "-certfile", three, "-outform", "DER", "-out",
                                               dir.filePath(QStringLiteral("three.p7b"))});
    ASSERT_EQ(bundled.exitCode, 0) << bundled.output.toStdString();
    d.addFromFile(dir.filePath(QStringLiteral("three.p7b")));
    EXPECT_EQ(d.recipients.size(), 3);

    // A text file: the warning box "Certificate" with the reader's sentence, nothing added.
    const QString text = write(QStringLiteral("notes.pem"), "just some words\n");
    // The expected sentence is taken from the reader itself, so the test does not depend on its
    // wording. The check that it is not empty keeps two empty strings from passing as a match.
    QString expected;
    EXPECT_TRUE(WinCrypto::certificatesInFile(text, &expected).isEmpty());
    ASSERT_FALSE(expected.isEmpty());
    QString said;
    QString title;
    answerNextBox(QMessageBox::Ok, &said, &title);
    d.addFromFile(text);
    EXPECT_EQ(title, QStringLiteral("Certificate"));
    EXPECT_EQ(said, expected);
    EXPECT_EQ(d.recipients.size(), 3);
}

// Tests the static helpers without a recipients dialog. The certificate bytes are made-up text,
// which works because the picker is expected to hand back the bytes of the chosen entry as they
// are.
TEST_F(CertificateDialog, Picker)
{
    WinCrypto::DigitalId jane;
    jane.name = QStringLiteral("Jane");
    jane.email = QStringLiteral("j@x.org");
    jane.issuer = QStringLiteral("CA");
    jane.certificate = "jane-der";
    WinCrypto::DigitalId bare = jane;
    // Without an email the part in angle brackets disappears. It also keeps the two labels
    // different, which the selection by text below depends on.
    bare.email.clear();
    bare.certificate = "bare-der";
    EXPECT_EQ(CertificateSecurityDialog::choiceText(jane), QStringLiteral("Jane <j@x.org> (issued by CA)"));
    EXPECT_EQ(CertificateSecurityDialog::choiceText(bare), QStringLiteral("Jane (issued by CA)"));

    QString said;
    QString title;
    // With an empty list the picker shows a message box under the caller's title and returns empty
    // bytes, the same result as a cancelled choice.
    answerNextBox(QMessageBox::Ok, &said, &title);
    EXPECT_TRUE(CertificateSecurityDialog::pickCertificate(nullptr, {}, QStringLiteral("My digital IDs")).isEmpty());
    EXPECT_EQ(said, QStringLiteral("There are no certificates there."));
    EXPECT_EQ(title, QStringLiteral("My digital IDs"));
    // When every certificate of the source was left out, the reason follows.
    answerNextBox(QMessageBox::Ok, &said, &title);
    EXPECT_TRUE(CertificateSecurityDialog::pickCertificate(nullptr, {}, QStringLiteral("Keychain certificates"),
                                                           QStringLiteral("None of them can."))
                    .isEmpty());
    EXPECT_EQ(said, QStringLiteral("There are no certificates there. None of them can."));

    // The second choice gives its own bytes.
    answerNextModal([](QWidget* modal) {
        auto* input = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->labelText(), QStringLiteral("Certificate:"));
        EXPECT_EQ(input->comboBoxItems(), (QStringList{"Jane <j@x.org> (issued by CA)", "Jane (issued by CA)"}));
        // Chooses the entry by its label, and the second one on purpose: a picker that returned
        // the first certificate regardless would fail the comparison of the bytes.
        input->setTextValue(QStringLiteral("Jane (issued by CA)"));
        input->accept();
    });
    EXPECT_EQ(CertificateSecurityDialog::pickCertificate(nullptr, {jane, bare}, QStringLiteral("My digital IDs")),
              QByteArray("bare-der"));
    // Cancelling gives empty bytes even though a certificate was on offer, so callers can treat
    // empty as nothing chosen.
    answerNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    EXPECT_TRUE(CertificateSecurityDialog::pickCertificate(nullptr, {jane}, QStringLiteral("My digital IDs")).isEmpty());
}

} // namespace
