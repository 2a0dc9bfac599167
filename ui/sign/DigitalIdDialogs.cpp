/*
 * Runs two dialogs: a form that makes a self-signed ID, and a manager that lists the IDs and
 * starts creating, importing, removing and viewing them. Both gather input, hand it to WinCrypto
 * and show the error text that comes back. The manager keeps no separate list of IDs: each row
 * carries its ID's id and, where one could be read, the certificate bytes, and the handlers for
 * removing and viewing work from the current row. refresh() rebuilds the rows from WinCrypto and
 * then sets the buttons to suit the current one.
 */
#include "DigitalIdDialogs.h"

#include "CertificateDialog.h"
#include "Settings.h"
#include "WinCrypto.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Holds the certificate bytes on column 0, beside the ID's id in Qt::UserRole. Rows without a
// readable certificate leave it unset.
constexpr int kCertificateRole = Qt::UserRole + 1;

} // namespace

CreateIdDialog::CreateIdDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Create a digital ID"));
    const QSettings settings;
    nameField = new QLineEdit(readSetting(Settings::kAuthor).toString());
    nameField->setObjectName(QStringLiteral("IdName"));
    organizationField = new QLineEdit(settings.value(QStringLiteral("identity/organization")).toString());
    emailField = new QLineEdit(settings.value(QStringLiteral("identity/email")).toString());
    passwordField = new QLineEdit;
    passwordField->setObjectName(QStringLiteral("IdPassword"));
    passwordField->setEchoMode(QLineEdit::Password);
    confirmField = new QLineEdit;
    confirmField->setObjectName(QStringLiteral("IdPassword2"));
    confirmField->setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    form->addRow(tr("Name:"), nameField);
    form->addRow(tr("Organization:"), organizationField);
    form->addRow(tr("Email:"), emailField);
    form->addRow(tr("Password:"), passwordField);
    form->addRow(tr("Confirm password:"), confirmField);

    auto* note = new QLabel(tr("A self-signed digital ID: RSA 3072-bit, SHA-256, valid for 5 years. It is saved on "
                               "this computer, protected by the password. Others see your signatures as valid only "
                               "after they choose to trust your certificate; a certificate from a certificate "
                               "authority is trusted everywhere."));
    note->setWordWrap(true);
    errorLabel = new QLabel;
    errorLabel->setWordWrap(true);
    errorLabel->setStyleSheet(QStringLiteral("color: #D93025;"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Create"));
    // Goes to create() and not to accept(), so that a refused attempt leaves the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &CreateIdDialog::create);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(errorLabel);
    layout->addWidget(buttons);
    resize(480, sizeHint().height());
}

// Tries to make the ID from the fields; only success closes the dialog. It can run many times in
// one dialog, each failure replacing the text in errorLabel.
void CreateIdDialog::create()
{
    if (passwordField->text() != confirmField->text()) {
        errorLabel->setText(tr("The passwords don't match."));
        return;
    }
    QString error;
    // The ID is made on this thread, so the window doesn't respond meanwhile. Override cursors
    // stack up, so the restore has to follow on success and failure alike, before either is
    // handled.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool made = WinCrypto::createSelfSigned(nameField->text(), organizationField->text(), emailField->text(),
                                                  passwordField->text(), &createdId, &error);
    QApplication::restoreOverrideCursor();
    if (made) {
        accept();
        return;
    }
    // Keeps createdId empty until the dialog accepts, whatever the failed call wrote to it.
    createdId.clear();
    errorLabel->setText(error);
}

DigitalIdsDialog::DigitalIdsDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Digital IDs"));
    // importId() calls these two members when it runs, so a replacement set after construction
    // takes effect.
    askFile = [this] {
        return QFileDialog::getOpenFileName(this, tr("Import a digital ID"), QString(),
                                            tr("Digital ID files (*.pfx *.p12)"));
    };
    askPassword = [this](const QString& fileName, QString* password) {
        // A cancelled question and an accepted empty password both give an empty text; only `ok`
        // tells them apart.
        bool ok = false;
        *password = QInputDialog::getText(this, tr("Import a digital ID"), tr("Password for %1:").arg(fileName),
                                          QLineEdit::Password, QString(), &ok);
        return ok;
    };

    list = new QTreeWidget;
    list->setObjectName(QStringLiteral("DigitalIds"));
    list->setRootIsDecorated(false);
    list->setHeaderLabels({tr("Name"), tr("Issued by"), tr("Kept in"), tr("Expires")});
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);

    createButton = new QPushButton(tr("Create…"));
    importButton = new QPushButton(tr("Import…"));
    removeButton = new QPushButton(tr("Remove"));
    detailsButton = new QPushButton(tr("Certificate details"));
    auto* column = new QVBoxLayout;
    for (QPushButton* button : {createButton, importButton, removeButton, detailsButton})
        column->addWidget(button);
    column->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(list, 1);
    row->addLayout(column);

    // One arg() call fills all three places at once, so a "%2" within the folder's path would not
    // be taken for a place to fill.
    auto* note = new QLabel(tr("IDs you create or import are kept in %1, password-protected. IDs in the %2 "
                               "(including smart cards and USB tokens) are managed with %3.")
                                .arg(QDir::toNativeSeparators(WinCrypto::idsFolder()),
                                     tr("desktop's key store"), tr("the token's own tools")));
    note->setObjectName(QStringLiteral("DigitalIdsNote"));
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Close accepts, since there is nothing to take back by then.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row, 1);
    layout->addWidget(note);
    layout->addWidget(buttons);
    resize(760, 380);

    connect(list, &QTreeWidget::currentItemChanged, this, &DigitalIdsDialog::updateButtons);
    connect(createButton, &QPushButton::clicked, this, &DigitalIdsDialog::createId);
    connect(importButton, &QPushButton::clicked, this, &DigitalIdsDialog::importId);
    connect(removeButton, &QPushButton::clicked, this, &DigitalIdsDialog::removeCurrent);
    connect(detailsButton, &QPushButton::clicked, this, &DigitalIdsDialog::showDetails);
    // Has to come after the widgets are made: refresh() fills the list and ends in
    // updateButtons(), which uses two of the buttons.
    refresh(QString());
}

// Rebuilds all rows, which deletes the old items: a QTreeWidgetItem pointer taken before the call
// must not be used after it.
void DigitalIdsDialog::refresh(const QString& select)
{
    list->clear();
    QTreeWidgetItem* chosen = nullptr;
    for (const WinCrypto::DigitalId& id : WinCrypto::digitalIds()) {
        auto* item = new QTreeWidgetItem(list);
        item->setText(0, id.email.isEmpty() ? id.name : QStringLiteral("%1 <%2>").arg(id.name, id.email));
        item->setText(1, id.selfSigned ? tr("(self-signed)") : id.issuer);
        item->setText(2, id.source);
        item->setText(3, id.validTo.isValid() ? QLocale().toString(id.validTo.date(), QLocale::ShortFormat) : QString());
        item->setData(0, Qt::UserRole, id.id);
        // The id of an ID kept as a file is "file:" and its path, and the certificate is looked
        // for beside it: "file:/ids/a.pfx" leads to "/ids/a.pfx.cer". If that can't be opened the
        // row is still listed, only without details to show.
        if (id.id.startsWith(QLatin1String("file:"))) {
            QFile companion(id.id.mid(5) + QStringLiteral(".cer"));
            if (companion.open(QIODevice::ReadOnly))
                item->setData(0, kCertificateRole, companion.readAll());
        }
        if (id.id == select)
            chosen = item;
    }
    for (int column = 1; column <= 3; ++column)
        list->resizeColumnToContents(column);
    // Also covers an id that is not in the list. With no rows at all, `chosen` stays null and
    // nothing is current.
    if (!chosen && list->topLevelItemCount() > 0)
        chosen = list->topLevelItem(0);
    list->setCurrentItem(chosen);
    // Called directly as well as through currentItemChanged, because an empty list has no change
    // of current row to report and the buttons must still be disabled.
    updateButtons();
}

// Remove is for IDs with a "file:" id, as the others are managed outside this dialog. Details need
// certificate bytes on the row. With no current row both are off.
void DigitalIdsDialog::updateButtons()
{
    const QTreeWidgetItem* item = list->currentItem();
    removeButton->setEnabled(item && item->data(0, Qt::UserRole).toString().startsWith(QLatin1String("file:")));
    detailsButton->setEnabled(item && !item->data(0, kCertificateRole).toByteArray().isEmpty());
}

void DigitalIdsDialog::createId()
{
    CreateIdDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        refresh(dialog.createdId);
}

// Asks for the file, then its password; cancelling either ends the import before WinCrypto is
// called. A refused import shows its error and leaves the list and its current row as they were.
void DigitalIdsDialog::importId()
{
    const QString path = askFile();
    if (path.isEmpty())
        return;
    QString password;
    if (!askPassword(QFileInfo(path).fileName(), &password))
        return;
    QString id;
    QString error;
    if (!WinCrypto::importId(path, password, &id, &error)) {
        QMessageBox::warning(this, tr("Import a digital ID"), error, QMessageBox::Ok);
        return;
    }
    refresh(id);
}

void DigitalIdsDialog::removeCurrent()
{
    const QTreeWidgetItem* item = list->currentItem();
    if (!item)
        return;
    const QString question = tr("Remove the digital ID \"%1\" from Quillmar?").arg(item->text(0)) + QStringLiteral("\n\n")
                             + tr("Its file is deleted; documents you signed with it stay signed. You can't sign with it "
                                  "again unless you have a copy.");
    // Closing the box without an answer counts as No, so only a plain Yes deletes.
    if (QMessageBox::question(this, tr("Remove digital ID"), question, QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QString error;
    if (!WinCrypto::removeId(item->data(0, Qt::UserRole).toString(), &error))
        QMessageBox::information(this, tr("Remove digital ID"), error, QMessageBox::Ok);
    // Runs after a failure too, so the list shows the IDs that are there now. `item` is gone after
    // this.
    refresh(QString());
}

// The result is ignored: bytes that don't decode as a certificate open nothing.
void DigitalIdsDialog::showDetails()
{
    const QTreeWidgetItem* item = list->currentItem();
    if (item)
        CertificateDialog::showCertificate(item->data(0, kCertificateRole).toByteArray(), this);
}
