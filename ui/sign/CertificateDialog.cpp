/*
 * Lays out the decoded details of one certificate as a form of selectable labels above a read-only
 * text box. showCertificate() decodes the DER bytes first and builds the dialog only when that
 * worked, so the constructor gets ready details and has no failure to handle. Each label gets its
 * object name as its row is added, and value() finds it again by that name alone.
 */
#include "CertificateDialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// An invalid time gives an empty text, so its row stays in the form with a blank value.
QString timeText(const QDateTime& time)
{
    return time.isValid() ? QLocale().toString(time.toLocalTime(), QLocale::LongFormat) : QString();
}

} // namespace

CertificateDialog::CertificateDialog(const WinCrypto::CertificateDetails& details, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Certificate"));
    auto* form = new QFormLayout;
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const auto addRow = [&](const QString& label, const char* name, const QString& text, bool monospace) {
        auto* value = new QLabel(text);
        value->setObjectName(QString::fromLatin1(name));
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (monospace)
            value->setFont(fixed);
        form->addRow(label, value);
    };
    addRow(tr("Subject:"), "CertSubject", details.subject, false);
    addRow(tr("Issued by:"), "CertIssuer", details.issuer, false);
    addRow(tr("Serial number:"), "CertSerial", details.serial, true);
    addRow(tr("Valid from:"), "CertValidFrom", timeText(details.validFrom), false);
    addRow(tr("Valid until:"), "CertValidTo", timeText(details.validTo), false);
    addRow(tr("Key usage:"), "CertKeyUsage", details.keyUsages.join(QStringLiteral(", ")), false);
    addRow(tr("SHA-1 fingerprint:"), "CertSha1", details.sha1, true);
    addRow(tr("SHA-256 fingerprint:"), "CertSha256", details.sha256, true);

    auto* text = new QPlainTextEdit(details.text);
    text->setObjectName(QStringLiteral("CertText"));
    text->setReadOnly(true);
    text->setFont(fixed);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // QDialogButtonBox gives its Close button the reject role, so the click arrives as rejected().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    resize(640, 520);
}

bool CertificateDialog::showCertificate(const QByteArray& der, QWidget* parent)
{
    const WinCrypto::CertificateDetails details = WinCrypto::certificateDetails(der);
    if (!details.ok)
        return false;
    CertificateDialog dialog(details, parent);
    dialog.exec();
    return true;
}

// Gives null when no label has that name; a name changed in the constructor has to change at the
// callers too.
QLabel* CertificateDialog::value(const char* objectName) const
{
    return findChild<QLabel*>(QString::fromLatin1(objectName));
}
