#pragma once

#include "WinCrypto.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;

// The program's own certificate viewer: subject, issuer, serial number, validity, key usages and
// the SHA-1 and SHA-256 fingerprints of one certificate, with OpenSSL's full print-out below.
// Read-only; used for "Certificate details" in the digital-ID manager and the Signatures panel.
class CertificateDialog : public QDialog {
    Q_OBJECT
public:
    explicit CertificateDialog(const WinCrypto::CertificateDetails& details, QWidget* parent = nullptr);

    // Shows the certificate of `der` modally and returns when the dialog is closed. Bytes that are
    // not a certificate show nothing and return false at once.
    static bool showCertificate(const QByteArray& der, QWidget* parent);

    // The value label of each row, by object name: "CertSubject", "CertIssuer", "CertSerial",
    // "CertValidFrom", "CertValidTo", "CertKeyUsage", "CertSha1", "CertSha256".
    QLabel* value(const char* objectName) const;
};
