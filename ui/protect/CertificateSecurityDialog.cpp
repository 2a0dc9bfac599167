// The recipients dialog of certificate security.

#include "CertificateSecurityDialog.h"

#include "PasswordSecurityDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// Builds the widgets and ends with refresh(), which must come last because it uses table, note and
// ok. The add, edit and remove actions change the recipient list and then call refresh() to bring
// the window in line with it.
CertificateSecurityDialog::CertificateSecurityDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Certificate Security - Recipients"));
    resize(720, 420);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("Only the people you add can open the document, each with their own digital ID (its "
                                "private key). Encryption: AES 256-bit (Acrobat X and later)."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    table = new QTreeWidget;
    table->setRootIsDecorated(false);
    table->setHeaderLabels({tr("Name"), tr("Email"), tr("Issued by"), tr("Permissions")});
    table->header()->setStretchLastSection(true);
    layout->addWidget(table, 1);

    auto* row = new QHBoxLayout;
    // Serves actions that take no arguments. Adding from a file needs a path first, so that button
    // is connected separately below.
    const auto button = [this, row](const QString& text, void (CertificateSecurityDialog::*act)()) {
        auto* b = new QPushButton(text);
        connect(b, &QPushButton::clicked, this, act);
        row->addWidget(b);
    };
    button(tr("Add my digital ID…"), &CertificateSecurityDialog::addMyDigitalId);
    auto* fromFile = new QPushButton(tr("Add from a file…"));
    connect(fromFile, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, tr("Recipient's certificate"), QString(),
            tr("Certificates (*.cer *.crt *.pem *.der *.p7b *.p7c);;All files (*)"));
        // An empty path means the file dialog was cancelled.
        if (!path.isEmpty())
            addFromFile(path);
    });
    row->addWidget(fromFile);
    button(tr("Add from Keychain certificates…"), &CertificateSecurityDialog::addFromKeychain);
    button(tr("Permissions…"), &CertificateSecurityDialog::editPermissions);
    button(tr("Remove"), &CertificateSecurityDialog::removeCurrent);
    row->addStretch();
    layout->addLayout(row);

    note = new QLabel;
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    refresh();
}

void CertificateSecurityDialog::refresh()
{
    // The table is rebuilt in the order of recipients, so a row number is also the index into
    // recipients and ownFlags. Editing and removing rely on this; sorting the table would make
    // them act on the wrong person.
    table->clear();
    for (qsizetype i = 0; i < recipients.size(); ++i) {
        const Security::Recipient& r = recipients.at(i);
        const WinCrypto::DigitalId described = WinCrypto::describeCertificate(r.certificate);
        // Permissions equal to a default-constructed value show as full access, which is what
        // newly added recipients start with.
        const QString permissions = r.permissions == Security::Permissions()
                                        ? tr("Full access")
                                        : r.permissions.describe().join(QLatin1String("; "));
        const QString name = ownFlags.value(i) ? r.name + tr(" (you)") : r.name;
        table->addTopLevelItem(new QTreeWidgetItem({name, described.email, described.issuer, permissions}));
    }
    // Every name whole, " (you)" included.
    table->resizeColumnToContents(0);
    // An empty list can't be accepted, as OK stays disabled until there is a recipient.
    ok->setEnabled(!recipients.isEmpty());
    if (recipients.isEmpty()) {
        note->setText(tr("Add the recipients, including yourself if you want to open the document again."));
    } else if (!ownFlags.contains(true)) {
        // The warning doesn't disable OK: leaving oneself out is allowed, but the consequence is
        // spelled out.
        note->setText(tr("<b>None of your own digital IDs is a recipient: once saved, you won't be able to open the "
                         "document yourself.</b>"));
    } else {
        note->clear();
    }
}

void CertificateSecurityDialog::addRecipient(const QByteArray& certificate, const Security::Permissions& permissions)
{
    // Duplicates are recognised by identical certificate bytes. Adding one again changes nothing,
    // so permissions already set for that recipient survive.
    for (const Security::Recipient& r : std::as_const(recipients)) {
        if (r.certificate == certificate)
            return;
    }
    Security::Recipient recipient;
    recipient.certificate = certificate;
    recipient.permissions = permissions;
    recipient.name = WinCrypto::describeCertificate(certificate).name;
    if (recipient.name.isEmpty())
        recipient.name = tr("(unnamed certificate)");
    // A token certificate whose key the token has not shown yet may be somebody else's.
    bool own = false;
    // The certificate counts as the user's own when it matches a listed digital ID whose key isn't
    // hidden. Once a match is found, the short circuit skips further certificate lookups.
    for (const WinCrypto::DigitalId& id : WinCrypto::digitalIds())
        own = own || (!id.keyHidden && WinCrypto::certificateOfId(id.id) == certificate);
    // The two lists run in parallel and must grow together, before refresh() reads them.
    recipients.append(recipient);
    ownFlags.append(own);
    refresh();
}

void CertificateSecurityDialog::addPicked(const QList<WinCrypto::DigitalId>& ids, const QString& title,
                                          const QString& whyNone)
{
    // An empty result covers both a cancelled choice and an empty list, which pickCertificate()
    // has already reported. A picked recipient starts with default permissions, to be narrowed
    // through editPermissions().
    const QByteArray certificate = pickCertificate(this, ids, title, whyNone);
    if (!certificate.isEmpty())
        addRecipient(certificate, Security::Permissions());
}

void CertificateSecurityDialog::addMyDigitalId()
{
    addPicked(WinCrypto::digitalIds(), tr("My digital IDs"));
}

void CertificateSecurityDialog::addFromKeychain()
{
    QString whyNone;
    // The reason for an empty list is collected here and passed on, so the message can say more
    // than that nothing was found.
    const QList<WinCrypto::DigitalId> ids = WinCrypto::encryptionCertificates(&whyNone);
    addPicked(ids, tr("Keychain certificates"), whyNone);
}

void CertificateSecurityDialog::addFromFile(const QString& path)
{
    QString error;
    // A file may hold several certificates, and all of them are offered to addRecipient() without
    // asking which; repeats within the file are dropped there. With no certificate at all, the
    // list stays as it was and the error text is shown.
    const QList<QByteArray> certificates = WinCrypto::certificatesInFile(path, &error);
    if (certificates.isEmpty()) {
        QMessageBox::warning(this, tr("Certificate"), error);
        return;
    }
    for (const QByteArray& certificate : certificates)
        addRecipient(certificate, Security::Permissions());
}

void CertificateSecurityDialog::editPermissions()
{
    // Without a current item the index is -1, and the range check turns the click into a no-op.
    const int row = table->indexOfTopLevelItem(table->currentItem());
    if (row < 0 || row >= recipients.size())
        return;
    PermissionsDialog dialog(recipients.at(row).permissions, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Written only after the dialog is accepted, so cancelling keeps the earlier permissions. The
    // refresh then updates the table's permissions column.
    recipients[row].permissions = dialog.permissions();
    refresh();
}

void CertificateSecurityDialog::removeCurrent()
{
    const int row = table->indexOfTopLevelItem(table->currentItem());
    if (row < 0 || row >= recipients.size())
        return;
    // Both lists lose the same index; removing from one alone would shift the " (you)" mark to
    // another recipient and could falsify the warning about one's own ID.
    recipients.removeAt(row);
    ownFlags.removeAt(row);
    refresh();
}

QString CertificateSecurityDialog::choiceText(const WinCrypto::DigitalId& id)
{
    const QString mail = id.email.isEmpty() ? QString() : QStringLiteral(" <%1>").arg(id.email);
    // The three values are filled in by one arg() call, so a percent sequence inside a
    // certificate's name isn't taken for a placeholder. Without an email the angle brackets
    // disappear too.
    return tr("%1%2 (issued by %3)").arg(id.name, mail, id.issuer);
}

QByteArray CertificateSecurityDialog::pickCertificate(QWidget* parent, const QList<WinCrypto::DigitalId>& ids,
                                                      const QString& title, const QString& whyNone)
{
    // Having nothing to choose from is reported here, with the caller's reason appended if there
    // is one, and callers see the same empty result as for a cancel.
    if (ids.isEmpty()) {
        const QString none = tr("There are no certificates there.");
        QMessageBox::information(parent, title, whyNone.isEmpty() ? none : none + QLatin1Char(' ') + whyNone);
        return QByteArray();
    }
    QStringList choices;
    // The texts are built in the order of ids, so the position of the chosen text leads back to
    // its entry.
    for (const WinCrypto::DigitalId& id : ids)
        choices << choiceText(id);
    bool chosen = false;
    // The list isn't editable, so the answer is one of the offered texts.
    const QString choice = QInputDialog::getItem(parent, title, tr("Certificate:"), choices, 0, false, &chosen);
    if (!chosen)
        return QByteArray();
    // Identical texts resolve to the first entry.
    const qsizetype at = choices.indexOf(choice);
    if (at < 0)
        return QByteArray();
    const WinCrypto::DigitalId& id = ids.at(at);
    // An entry may come without its certificate bytes; they are then looked up by its id. That
    // result may be empty too, which addPicked() treats as nothing picked.
    return id.certificate.isEmpty() ? WinCrypto::certificateOfId(id.id) : id.certificate;
}
