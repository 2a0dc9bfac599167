#pragma once

#include "Security.h"
#include "WinCrypto.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QTreeWidget;

// Chooses who may open a certificate-encrypted document: recipients, each a certificate with its
// own permissions, from the user's digital IDs, from certificate files or from the certificates
// of the tokens and the desktop keyring. Warns when none of the user's own IDs is a recipient,
// since the saved document would then be closed to its author. Read `recipients` after an
// accepted exec(); the dialog never touches a document.
class CertificateSecurityDialog : public QDialog {
    Q_OBJECT
public:
    explicit CertificateSecurityDialog(QWidget* parent = nullptr);

    // Rebuilds the table, the note and the OK button from the recipients.
    void refresh();
    // Appends a recipient unless the same certificate is listed already (then nothing happens).
    void addRecipient(const QByteArray& certificate, const Security::Permissions& permissions);
    // The buttons' work: "Add my digital ID…", "Add from Keychain certificates…" and, with the
    // chosen file, "Add from a file…".
    void addMyDigitalId();
    void addFromKeychain();
    void addFromFile(const QString& path);
    void editPermissions();
    void removeCurrent();

    // Adds the certificate the user picks among `ids`, with full access.
    void addPicked(const QList<WinCrypto::DigitalId>& ids, const QString& title, const QString& whyNone = QString());
    // Lets the user pick one of `ids`; its certificate, or empty bytes when cancelled or there is
    // nothing to pick from.
    // `whyNone` follows "There are no certificates there." when the list is empty.
    static QByteArray pickCertificate(QWidget* parent, const QList<WinCrypto::DigitalId>& ids, const QString& title,
                                      const QString& whyNone = QString());
    // The picker's text for one entry: "Name <mail> (issued by Issuer)".
    static QString choiceText(const WinCrypto::DigitalId& id);

    QList<Security::Recipient> recipients;
    QList<bool> ownFlags;   // parallel to recipients: one of the user's own IDs when added
    QTreeWidget* table = nullptr;
    QLabel* note = nullptr;
    QPushButton* ok = nullptr;
};
