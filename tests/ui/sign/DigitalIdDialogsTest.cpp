// The digital-ID manager, the create dialog and the certificate dialog, against real ID files.

#include "SignTestSupport.h"

#include "CertificateDialog.h"
#include "DigitalIdDialogs.h"
#include "Settings.h"
#include "SoftToken.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Drives the three dialogs as a user would, filling fields and clicking buttons, then checks both
// the widgets and the ID files on disk. Tests make IDs through the fixture first and build the
// dialog afterwards, because a dialog reads the store and the settings when it is constructed. An
// ID string is "file:" plus a path, so mid(5) gives the file, and the certificate lies beside it
// with ".cer" appended. Answers to modal questions are armed before the click that raises them.
// Certificate values are compared with the output of the openssl program, as a second opinion.
QPushButton* okButton(QDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

QStringList rowTexts(const QTreeWidget* list, int row)
{
    // Holds one entry per column, so callers may index it by column: 0 name, 1 issuer, 2 store, 3
    // expiry.
    QStringList texts;
    for (int column = 0; column < list->columnCount(); ++column)
        texts << list->topLevelItem(row)->text(column);
    return texts;
}

QString currentId(const DigitalIdsDialog& dialog)
{
    // The id is kept as hidden data on column 0, apart from the text shown there. With no current
    // row the result is an empty string, which equals no real id.
    const QTreeWidgetItem* item = dialog.list->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

// What `openssl x509` prints for the DER certificate file, after the "=".
QString opensslValue(const QString& certificate, const QStringList& options)
{
    // Runs synchronously and needs openssl on the PATH. The caller's options pick the one value to
    // print, and -noout keeps the encoded certificate out of the output.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  QStringList{QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                              QStringLiteral("-in"), certificate, QStringLiteral("-noout")}
                      + options);
    // A program that can't start, runs past 30 seconds or exits with an error gives an empty
    // string, so the comparison with the dialog's filled label fails instead of passing by chance.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return QString();
    const QString output = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    // "serial=0A1B" becomes "0A1B". Without an "=" indexOf gives -1, and mid(0) returns the whole
    // output.
    return output.mid(output.indexOf(QLatin1Char('=')) + 1);
}

} // namespace

class CreateIdTest : public SignTest {};

// Covers the prefilled form and then a refusal that must leave both the dialog and the store as
// they were.
TEST_F(CreateIdTest, FormAndMismatchedPasswords)
{
    // Written before the dialog is built, since the name and e-mail fields are expected to be
    // filled by the constructor. No organization is stored, so that field must start empty.
    writeSetting(Settings::kAuthor, QStringLiteral("Jane Doe"));
    QSettings().setValue(QStringLiteral("identity/email"), QStringLiteral("jane@example.org"));
    CreateIdDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create a digital ID"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("IdName"))->text(), QStringLiteral("Jane Doe"));
    EXPECT_EQ(dialog.emailField->text(), QStringLiteral("jane@example.org"));
    EXPECT_TRUE(dialog.organizationField->text().isEmpty());
    auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("IdPassword"));
    auto* confirm = dialog.findChild<QLineEdit*>(QStringLiteral("IdPassword2"));
    // The pointers are used from here on, so a missing field has to end the test rather than crash
    // it.
    ASSERT_TRUE(password && confirm);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Password);
    EXPECT_EQ(okButton(dialog)->text(), QStringLiteral("Create"));
    EXPECT_EQ(dialog.width(), 480);

    // open() shows the dialog and returns at once, where exec() would block. Visibility can then
    // be checked after the click.
    dialog.open();
    // Both texts have ten characters, over the minimum of six, and the name is prefilled, so the
    // mismatch is the one reason left for a refusal.
    password->setText(QStringLiteral("secret one"));
    confirm->setText(QStringLiteral("secret two"));
    okButton(dialog)->click();
    EXPECT_EQ(dialog.errorLabel->text(), QStringLiteral("The passwords don't match."));
    EXPECT_TRUE(dialog.errorLabel->styleSheet().contains(QLatin1String("#D93025")));
    EXPECT_TRUE(dialog.isVisible());
    // The empty id and the empty store together show that the check comes before anything is
    // written.
    EXPECT_TRUE(dialog.createdId.isEmpty());
    EXPECT_TRUE(WinCrypto::digitalIds().isEmpty());
}

TEST_F(CreateIdTest, RefusalOfAShortPasswordIsShownAndTheDialogStays)
{
    CreateIdDialog dialog;
    dialog.open();
    dialog.nameField->setText(QStringLiteral("Jane Doe"));
    // Five characters, one below the minimum. Both fields agree, so the mismatch check passes and
    // the length rule is what refuses.
    dialog.passwordField->setText(QStringLiteral("12345"));
    dialog.confirmField->setText(QStringLiteral("12345"));
    okButton(dialog)->click();
    EXPECT_EQ(dialog.errorLabel->text(), QStringLiteral("A name and a password of at least 6 characters are needed."));
    EXPECT_TRUE(dialog.isVisible());
    // A refusal keeps what was typed, so the user can correct one field without filling in the
    // others again.
    EXPECT_EQ(dialog.nameField->text(), QStringLiteral("Jane Doe"));
    EXPECT_EQ(dialog.passwordField->text(), QStringLiteral("12345"));
    EXPECT_EQ(dialog.confirmField->text(), QStringLiteral("12345"));
    EXPECT_TRUE(dialog.createdId.isEmpty());
    EXPECT_TRUE(WinCrypto::digitalIds().isEmpty());
}

// The organization stays blank here, which shows that it is optional.
TEST_F(CreateIdTest, SuccessAcceptsWithTheNewId)
{
    CreateIdDialog dialog;
    dialog.open();
    dialog.nameField->setText(QStringLiteral("Jane Doe"));
    dialog.emailField->setText(QStringLiteral("jane@example.org"));
    dialog.passwordField->setText(QStringLiteral("secret pw"));
    dialog.confirmField->setText(QStringLiteral("secret pw"));
    okButton(dialog)->click();
    // Creation finishes inside the click, so the result can be read straight away without running
    // the event loop.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // The next line cuts off five characters blindly, so the prefix has to be certain first.
    ASSERT_TRUE(dialog.createdId.startsWith(QLatin1String("file:")));
    EXPECT_TRUE(QFileInfo::exists(dialog.createdId.mid(5)));
    const QList<WinCrypto::DigitalId> ids = WinCrypto::digitalIds();
    ASSERT_EQ(ids.size(), 1);
    // Compares the id the dialog reports with the one the store lists by itself. Callers select
    // the new row by this id, so the two must be identical strings.
    EXPECT_EQ(ids.first().id, dialog.createdId);
    EXPECT_EQ(ids.first().email, QStringLiteral("jane@example.org"));
    EXPECT_TRUE(dialog.errorLabel->text().isEmpty());
}

class DigitalIdsTest : public SignTest {};

TEST_F(DigitalIdsTest, EmptyStore)
{
    DigitalIdsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Digital IDs"));
    // The object name and the member must lead to the same widget, as tests and style rules may
    // use either.
    EXPECT_EQ(dialog.findChild<QTreeWidget*>(QStringLiteral("DigitalIds")), dialog.list);
    const QTreeWidgetItem* header = dialog.list->headerItem();
    EXPECT_EQ(QStringList({header->text(0), header->text(1), header->text(2), header->text(3)}),
              QStringList({"Name", "Issued by", "Kept in", "Expires"}));
    EXPECT_EQ(dialog.list->topLevelItemCount(), 0);
    // Removing and viewing details need a current row, while creating and importing must work with
    // an empty store.
    EXPECT_FALSE(dialog.removeButton->isEnabled());
    EXPECT_FALSE(dialog.detailsButton->isEnabled());
    EXPECT_TRUE(dialog.createButton->isEnabled());
    EXPECT_TRUE(dialog.importButton->isEnabled());
    EXPECT_EQ(dialog.createButton->text(), QStringLiteral("Create…"));
    EXPECT_EQ(dialog.importButton->text(), QStringLiteral("Import…"));
    // The folder in the expected text comes from WinCrypto too, so the check holds wherever the
    // test store lies.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("DigitalIdsNote"))->text(),
              QStringLiteral("IDs you create or import are kept in %1, password-protected. IDs in the desktop's key "
                             "store (including smart cards and USB tokens) are managed with the token's own tools.")
                  .arg(QDir::toNativeSeparators(WinCrypto::idsFolder())));
    EXPECT_EQ(dialog.size(), QSize(760, 380));
}

TEST_F(DigitalIdsTest, RowsShowNameIssuerStoreAndExpiry)
{
    // Both IDs exist before the dialog does, because the list is filled during construction. One
    // has an e-mail and one has none, to cover both forms of the name column.
    const QString jane = makeId(QStringLiteral("Jane Doe"), QStringLiteral("jane@example.org"));
    const QString zed = makeId(QStringLiteral("Zed"));
    DigitalIdsDialog dialog;
    ASSERT_EQ(dialog.list->topLevelItemCount(), 2);
    const QList<WinCrypto::DigitalId> ids = WinCrypto::digitalIds();
    ASSERT_EQ(ids.size(), 2);
    // Row 0 is compared with ids.at(0), so this also relies on the dialog keeping the store's
    // order. The date goes through the user's locale, hence no fixed text.
    EXPECT_EQ(rowTexts(dialog.list, 0),
              QStringList({"Jane Doe <jane@example.org>", "(self-signed)", "Quillmar",
                           QLocale().toString(ids.at(0).validTo.date(), QLocale::ShortFormat)}));
    // mid(0, 3) leaves out the expiry, which is just checked for being filled. Without an e-mail
    // the name stands alone, with no angle brackets.
    EXPECT_EQ(rowTexts(dialog.list, 1).mid(0, 3), QStringList({"Zed", "(self-signed)", "Quillmar"}));
    EXPECT_FALSE(rowTexts(dialog.list, 1).at(3).isEmpty());
    // The first row is current; both buttons work on an ID file with its certificate.
    EXPECT_EQ(currentId(dialog), jane);
    EXPECT_TRUE(dialog.removeButton->isEnabled());
    EXPECT_TRUE(dialog.detailsButton->isEnabled());

    // The argument of refresh is the id to select once the list has been rebuilt.
    dialog.refresh(zed);
    EXPECT_EQ(currentId(dialog), zed);
    // An id that is not listed selects the first row.
    dialog.refresh(QStringLiteral("file:/nowhere.pfx"));
    EXPECT_EQ(currentId(dialog), jane);
}

// Token identities follow the ID files with the source "Smart card or token"; the program
// removes none of them, and their certificates come from the token, not from a file.
TEST_F(DigitalIdsTest, TokenRowsFollowIdFilesAndCannotBeRemoved)
{
    // Empty when the needed tools are installed. Otherwise it names what is absent, and that text
    // becomes the skip message.
    const QString absent = SoftToken::missing();
    if (!absent.isEmpty())
        GTEST_SKIP() << absent.toStdString() << " not installed (scripts/setup installs softhsm2 and opensc)";
    // Set up before the dialog, so that its identities are there when the list is filled.
    SoftToken token;
    ASSERT_TRUE(token.ok()) << token.problem().toStdString();
    const QString jane = makeId(QStringLiteral("Jane Doe"));
    DigitalIdsDialog dialog;
    // One ID file plus the token's two identities. The file has to be row 0, and the loop below
    // covers rows 1 and 2.
    ASSERT_EQ(dialog.list->topLevelItemCount(), 3);
    EXPECT_EQ(rowTexts(dialog.list, 0).at(2), QStringLiteral("Quillmar"));
    QStringList names;
    for (int row = 1; row < 3; ++row) {
        const QStringList texts = rowTexts(dialog.list, row);
        names << texts.at(0);
        EXPECT_EQ(texts.at(1), QStringLiteral("(self-signed)"));
        EXPECT_EQ(texts.at(2), QStringLiteral("Smart card or token"));
        EXPECT_FALSE(texts.at(3).isEmpty());
    }
    // The order of the two token rows is left open, so the names are sorted before they are
    // compared.
    names.sort();
    EXPECT_EQ(names, QStringList({"Token EC", "Token RSA"}));
    // The ID file in row 0 is current at this point. Moving to a token row below must switch the
    // button off again.
    EXPECT_TRUE(dialog.removeButton->isEnabled());
    dialog.refresh(token.rsaId());
    EXPECT_EQ(currentId(dialog), token.rsaId());
    EXPECT_FALSE(dialog.removeButton->isEnabled());
    EXPECT_FALSE(dialog.detailsButton->isEnabled());
}

TEST_F(DigitalIdsTest, CreateSelectsTheNewIdAndRemoveAsksFirst)
{
    // "Anna" comes before "Zoe Example", so a dialog that merely fell back to the first row after
    // creating would be caught.
    makeId(QStringLiteral("Anna"));
    DigitalIdsDialog dialog;
    // Armed before the click, because the click doesn't return until the modal dialog is closed.
    answerNextModal([](QWidget* modal) {
        auto* create = qobject_cast<CreateIdDialog*>(modal);
        ASSERT_NE(create, nullptr);
        create->nameField->setText(QStringLiteral("Zoe Example"));
        create->passwordField->setText(QStringLiteral("secret pw"));
        create->confirmField->setText(QStringLiteral("secret pw"));
        okButton(*create)->click();
    });
    dialog.createButton->click();
    ASSERT_EQ(dialog.list->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.list->currentItem()->text(0), QStringLiteral("Zoe Example"));
    // Kept as a copy, since the row that holds it is gone once the ID has been removed.
    const QString zoe = currentId(dialog);
    ASSERT_TRUE(QFileInfo::exists(zoe.mid(5)));

    // "No" keeps it.
    QString text;
    QString title;
    answerNextBox(QMessageBox::No, &text, &title);
    dialog.removeButton->click();
    EXPECT_EQ(title, QStringLiteral("Remove digital ID"));
    EXPECT_EQ(text, QStringLiteral("Remove the digital ID \"Zoe Example\" from Quillmar?\n\nIts file is deleted; documents "
                                   "you signed with it stay signed. You can't sign with it again unless you have a copy."));
    EXPECT_TRUE(QFileInfo::exists(zoe.mid(5)));
    EXPECT_EQ(currentId(dialog), zoe);

    answerNextBox(QMessageBox::Yes);
    dialog.removeButton->click();
    // Removal has to take the certificate beside the ID file as well, or a stray ".cer" would stay
    // in the store.
    EXPECT_FALSE(QFileInfo::exists(zoe.mid(5)));
    EXPECT_FALSE(QFileInfo::exists(zoe.mid(5) + QStringLiteral(".cer")));
    // The current row was the one removed, so the selection must move to the row that is left.
    ASSERT_EQ(dialog.list->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.list->currentItem(), dialog.list->topLevelItem(0));
    EXPECT_EQ(dialog.list->currentItem()->text(0), QStringLiteral("Anna"));
}

TEST_F(DigitalIdsTest, ImportCancelledFailedAndDone)
{
    // An ID file to import: made in the store, copied out, then removed from the store.
    const QString made = makeId(QStringLiteral("Imported One"));
    // Outside the store, so importing it is a real copy into the store.
    const QString outside = dir.filePath(QStringLiteral("mine.p12"));
    ASSERT_TRUE(QFile::copy(made.mid(5), outside));
    QString error;
    // With the ID gone the store is empty again, and any row that shows up later must come from
    // the import.
    ASSERT_TRUE(WinCrypto::removeId(made, &error)) << error.toStdString();
    const QString garbage = writeBytes(QStringLiteral("garbage.pfx"), QByteArray("not a PKCS#12 file"));

    DigitalIdsDialog dialog;
    QString asked;
    QString path;
    QString password;
    bool answer = false;
    // Both questions are replaced by functions that capture the locals by reference. Changing
    // path, password or answer later changes the next reply, and an empty path or a false answer
    // means cancelled.
    dialog.askFile = [&path] { return path; };
    dialog.askPassword = [&](const QString& fileName, QString* given) {
        asked = fileName;
        *given = password;
        return answer;
    };

    {
        // A cancelled file question and a cancelled password question: nothing imported, nothing said.
        ModalWatch watch;
        dialog.importButton->click();
        // A cancelled file question must end the import before a password is asked for.
        EXPECT_TRUE(asked.isEmpty());
        path = outside;
        dialog.importButton->click();
        // The password question gets the bare file name, without its folder.
        EXPECT_EQ(asked, QStringLiteral("mine.p12"));
        EXPECT_TRUE(watch.titles.isEmpty()) << watch.titles.join(QLatin1Char(',')).toStdString();
    }
    EXPECT_EQ(dialog.list->topLevelItemCount(), 0);
    EXPECT_TRUE(WinCrypto::digitalIds().isEmpty());

    // A failed import warns with WinCrypto's own sentence.
    QString expected;
    QString unused;
    // The direct call uses the same file and an empty password, just as the dialog will, so the
    // two messages can be compared word for word.
    ASSERT_FALSE(WinCrypto::importId(garbage, QString(), &unused, &expected));
    path = garbage;
    answer = true;
    QString text;
    QString title;
    answerNextBox(QMessageBox::Ok, &text, &title);
    dialog.importButton->click();
    EXPECT_EQ(title, QStringLiteral("Import a digital ID"));
    EXPECT_EQ(text, expected);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(dialog.list->topLevelItemCount(), 0);

    // The right password imports and selects it.
    makeId(QStringLiteral("Aaron"));
    // "Aaron" comes before "Imported One", so the selection checked below can't be the first-row
    // default. The ID was made past the open dialog, hence the refresh.
    dialog.refresh(QString());
    path = outside;
    // The copied file is still protected with the password it was made with, and answer is still
    // true from the failed attempt.
    password = QStringLiteral("secret pw");
    dialog.importButton->click();
    ASSERT_EQ(dialog.list->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.list->currentItem()->text(0), QStringLiteral("Imported One"));
}

TEST_F(DigitalIdsTest, CertificateDetailsMatchOpenssl)
{
    const QString id = makeId(QStringLiteral("Jane Doe"), QStringLiteral("jane@example.org"));
    const QString certificate = id.mid(5) + QStringLiteral(".cer");
    QFile file(certificate);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The dialog is given the same bytes that openssl reads from the file, so a difference can
    // only come from how they are presented.
    const QByteArray der = file.readAll();

    CertificateDialog dialog(WinCrypto::certificateDetails(der));
    EXPECT_EQ(dialog.value("CertSha1")->text(), opensslValue(certificate, {QStringLiteral("-fingerprint"), QStringLiteral("-sha1")}));
    EXPECT_EQ(dialog.value("CertSha256")->text(),
              opensslValue(certificate, {QStringLiteral("-fingerprint"), QStringLiteral("-sha256")}));
    // 32 bytes of two hex digits with 31 colons between them: 64 + 31 = 95.
    EXPECT_EQ(dialog.value("CertSha256")->text().size(), 32 * 3 - 1);
    // openssl prints the serial without colons, so the dialog's are dropped first. This changes a
    // copy of the text, not the label.
    EXPECT_EQ(dialog.value("CertSerial")->text().remove(QLatin1Char(':')),
              opensslValue(certificate, {QStringLiteral("-serial")}));
    // The certificate is self-signed, so the same name has to appear as subject and as issuer.
    EXPECT_TRUE(dialog.value("CertSubject")->text().contains(QLatin1String("Jane Doe")));
    EXPECT_TRUE(dialog.value("CertIssuer")->text().contains(QLatin1String("Jane Doe")));
    EXPECT_TRUE(dialog.value("CertKeyUsage")->text().contains(QLatin1String("Digital Signature")));
    const WinCrypto::DigitalId listed = WinCrypto::digitalIds().first();
    // The expiry is turned into local time before formatting, which can move it to another hour or
    // even another day.
    EXPECT_EQ(dialog.value("CertValidTo")->text(), QLocale().toString(listed.validTo.toLocalTime(), QLocale::LongFormat));
    EXPECT_FALSE(dialog.value("CertValidFrom")->text().isEmpty());

    // "Certificate details" in the manager shows this dialog for the current row.
    DigitalIdsDialog manager;
    QString shown;
    answerNextModal([&shown](QWidget* modal) {
        auto* certificateDialog = qobject_cast<CertificateDialog*>(modal);
        ASSERT_NE(certificateDialog, nullptr);
        // Copied out while the dialog exists. Rejecting it then lets the click below return.
        shown = certificateDialog->value("CertSha256")->text();
        certificateDialog->reject();
    });
    manager.detailsButton->click();
    EXPECT_EQ(shown, dialog.value("CertSha256")->text());
}

TEST_F(DigitalIdsTest, BytesThatAreNoCertificateShowNothing)
{
    ModalWatch watch;
    // Three kinds of bad input: no bytes, readable text, and five binary bytes. Each must give
    // false, and the watch shows that no window came up on the way.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("hello"), QByteArray::fromHex("3003020100")})
        EXPECT_FALSE(CertificateDialog::showCertificate(bytes, nullptr));
    EXPECT_TRUE(watch.titles.isEmpty());
}
