/*
 * Makes an Ed25519 key pair, signatures and manifests for the update tests by running the openssl
 * tool. The constructor leaves the private key as a file in the temporary folder, and sign() hands
 * that file to openssl later, so both depend on m_dir. A failed step shows as an empty public key
 * or signature, not as an exception.
 */
#include "UpdateSupport.h"

#include <QFile>
#include <QProcess>

namespace {

bool run(const QStringList& args, QByteArray* out = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), args);
    // waitForFinished() also returns false when openssl can't be started, so a missing tool counts
    // as a failure too.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

} // namespace

TestSigningKey::TestSigningKey()
{
    const QString pem = m_dir.filePath(QStringLiteral("ed.pem"));
    QByteArray der;
    // The DER form is 44 bytes, a 12-byte header and then the raw key, hence the last 32 bytes.
    if (run({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
             QStringLiteral("-out"), pem})
        && run({QStringLiteral("pkey"), QStringLiteral("-in"), pem, QStringLiteral("-pubout"),
                QStringLiteral("-outform"), QStringLiteral("DER")},
               &der)
        && der.size() == 44)
        m_publicKey = der.right(32);
}

QByteArray TestSigningKey::sign(const QByteArray& message) const
{
    const QString in = m_dir.filePath(QStringLiteral("message.bin"));
    const QString out = m_dir.filePath(QStringLiteral("signature.bin"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size())
        return QByteArray();
    // Closing writes out what QFile still buffers; openssl opens the same path next.
    file.close();
    if (!run({QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"), QStringLiteral("-inkey"),
              m_dir.filePath(QStringLiteral("ed.pem")), QStringLiteral("-in"), in, QStringLiteral("-out"), out}))
        return QByteArray();
    QFile signature(out);
    return signature.open(QIODevice::ReadOnly) ? signature.readAll() : QByteArray();
}

QByteArray TestSigningKey::signatureFile(const QByteArray& manifest) const
{
    return "{\"alg\": \"ed25519\", \"sig\": \"" + sign("quern-release-v1\n" + manifest).toBase64() + "\"}";
}

QByteArray manifestFor(const QString& version, const QString& name, qint64 size, const QByteArray& sha256)
{
    // The two-argument arg() fills %1, which occurs twice, and %2 in one pass.
    return QStringLiteral("{\"format\": \"quern-release-1\", \"app\": \"quillmar-linux\", \"version\": \"%1\",\n"
                          " \"title\": \"Quillmar %1\", \"notes\": \"Fixes.\",\n"
                          " \"files\": [{\"name\": \"%2\", \"size\": %3, \"sha256\": \"%4\"}]}\n")
        .arg(version, name)
        .arg(size)
        .arg(QString::fromLatin1(sha256))
        .toUtf8();
}
