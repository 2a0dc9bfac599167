#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Keys, certificates and CMS messages made by OpenSSL's command-line tool in a scratch folder,
// independently of the program's own crypto code. Every file is named by a short name: the key
// of "leaf" is leaf.key, its certificate leaf.pem (and leaf.der).
class CryptoKit
{
public:
    CryptoKit();

    bool ok() const { return m_dir.isValid(); }
    QString folder() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray read(const QString& name) const;
    bool write(const QString& name, const QByteArray& bytes) const;

    // Runs openssl; the exit code is 0 on success. The merged output goes to *output.
    bool openssl(const QStringList& args, QString* output = nullptr) const;

    // A key: "rsa:2048", "rsa:3072" or "ec" (P-256) or "ec:secp384r1".
    bool key(const QString& name, const QString& spec = QStringLiteral("ec")) const;
    // A self-signed certificate with the extension lines given (config-file syntax, one per
    // entry; none gives a certificate without extensions). `subject` is in "/CN=..." form.
    bool selfSigned(const QString& name, const QString& subject, const QStringList& extensions,
                    const QString& keySpec = QStringLiteral("ec")) const;
    // A certificate issued by `issuer` (which has .pem and .key).
    bool issued(const QString& name, const QString& subject, const QString& issuer,
                const QStringList& extensions, const QString& keySpec = QStringLiteral("ec")) const;
    // The DER of a certificate made above (written to name.der on first use).
    QByteArray der(const QString& name) const;

    // A CA root, then "inter" issued by it, then "leaf" issued by "inter": a three-level chain.
    bool chain(const QString& root, const QString& inter, const QString& leaf,
               const QStringList& leafExtensions = {}) const;

    // `openssl cms -sign -binary -outform DER` over the file `content` with signer `name`;
    // `extra` adds options (-md, -noattr, -keyid, -certfile, -keyopt ...). Empty on failure.
    QByteArray cmsSign(const QString& content, const QString& name, const QStringList& extra = {}) const;

    static QStringList caExtensions();
    // The envelopes of a /Recipients array written as hexadecimal strings into a PDF file, in
    // order; empty when there is none.
    static QList<QByteArray> envelopesOf(const QByteArray& file);

private:
    QString config(const QString& name, const QStringList& extensions) const;

    QTemporaryDir m_dir;
};

// Points OpenSSL's default trust store at one PEM file for the lifetime of the object, so that
// the machine's own store is never used.
class TrustOnly
{
public:
    explicit TrustOnly(const QString& pemFile)
    {
        qputenv("SSL_CERT_FILE", QFile::encodeName(pemFile));
        qputenv("SSL_CERT_DIR", QFile::encodeName(m_emptyDir.path()));
    }
    ~TrustOnly()
    {
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
    }

private:
    QTemporaryDir m_emptyDir;
};
