/*
 * Makes keys, certificates and CMS signatures by running the openssl tool in one temporary folder,
 * whose files carry the state from call to call. A key is written before the request or
 * certificate that uses it, an issuer's .pem and .key must exist before issued() names it, and a
 * .pem must exist before der() or cmsSign() reads it. Commands can use bare file names because
 * openssl() makes the folder its working directory; read() and write() resolve the same names
 * through path().
 */
#include "CryptoKit.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

CryptoKit::CryptoKit() = default;

QByteArray CryptoKit::read(const QString& name) const
{
    QFile file(path(name));
    // A file that can't be opened gives the same empty array as an empty file, so callers test for
    // emptiness.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool CryptoKit::write(const QString& name, const QByteArray& bytes) const
{
    QFile file(path(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool CryptoKit::openssl(const QStringList& args, QString* output) const
{
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    // Closing standard input gives a command that asks for input an end of file, instead of
    // leaving it to wait until the time limit.
    process.closeWriteChannel();
    // Ten seconds to start and sixty to finish. On a timeout the result is false, but the output
    // read so far still reaches the caller.
    const bool finished = process.waitForStarted(10000) && process.waitForFinished(60000);
    const QString text = QString::fromUtf8(process.readAll());
    if (output)
        *output = text;
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool CryptoKit::key(const QString& name, const QString& spec) const
{
    QStringList args{QStringLiteral("genpkey"), QStringLiteral("-out"), name + QStringLiteral(".key")};
    // "rsa:3072" loses its first four characters and becomes rsa_keygen_bits:3072.
    if (spec.startsWith(QLatin1String("rsa:"))) {
        args << QStringLiteral("-algorithm") << QStringLiteral("RSA") << QStringLiteral("-pkeyopt")
             << QStringLiteral("rsa_keygen_bits:") + spec.mid(4);
    } else {
        // "ec:secp384r1" gives secp384r1; any other spec, plain "ec" included, gives P-256.
        const QString curve = spec.startsWith(QLatin1String("ec:")) ? spec.mid(3) : QStringLiteral("P-256");
        args << QStringLiteral("-algorithm") << QStringLiteral("EC") << QStringLiteral("-pkeyopt")
             << QStringLiteral("ec_paramgen_curve:") + curve;
    }
    return openssl(args);
}

QString CryptoKit::config(const QString& name, const QStringList& extensions) const
{
    const QString file = name + QStringLiteral(".cnf");
    // The [ext] header has to stay last, because the caller's lines are appended under it. The CN
    // is only there to fill the section: both callers pass the real subject with -subj.
    QByteArray text = "[req]\ndistinguished_name = dn\nprompt = no\nstring_mask = utf8only\n"
                      "[dn]\nCN = unused\n[ext]\n";
    for (const QString& line : extensions)
        text += line.toUtf8() + '\n';
    write(file, text);
    return file;
}

bool CryptoKit::selfSigned(const QString& name, const QString& subject, const QStringList& extensions,
                           const QString& keySpec) const
{
    // The key comes first because req reads name.key; if it fails, && skips the certificate.
    return key(name, keySpec)
           && openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-utf8"),
                       QStringLiteral("-config"), config(name, extensions), QStringLiteral("-extensions"),
                       QStringLiteral("ext"), QStringLiteral("-key"), name + QStringLiteral(".key"),
                       QStringLiteral("-subj"), subject, QStringLiteral("-days"), QStringLiteral("30"),
                       QStringLiteral("-out"), name + QStringLiteral(".pem")});
}

bool CryptoKit::issued(const QString& name, const QString& subject, const QString& issuer,
                       const QStringList& extensions, const QString& keySpec) const
{
    // One file serves both commands: req needs its [req] section, and x509 takes the extensions
    // from [ext] when the issuer signs.
    const QString cnf = config(name, extensions);
    return key(name, keySpec)
           && openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-utf8"), QStringLiteral("-config"),
                       cnf, QStringLiteral("-key"), name + QStringLiteral(".key"), QStringLiteral("-subj"), subject,
                       QStringLiteral("-out"), name + QStringLiteral(".csr")})
           && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                       QStringLiteral("-CA"), issuer + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                       issuer + QStringLiteral(".key"), QStringLiteral("-days"), QStringLiteral("30"),
                       QStringLiteral("-extfile"), cnf, QStringLiteral("-extensions"), QStringLiteral("ext"),
                       QStringLiteral("-out"), name + QStringLiteral(".pem")});
}

QByteArray CryptoKit::der(const QString& name) const
{
    const QString file = name + QStringLiteral(".der");
    // An existing .der is reused, so a certificate made again under the same name would still
    // return the earlier bytes. Give each certificate in a kit its own name.
    if (!QFile::exists(path(file)))
        openssl({QStringLiteral("x509"), QStringLiteral("-in"), name + QStringLiteral(".pem"), QStringLiteral("-outform"),
                 QStringLiteral("DER"), QStringLiteral("-out"), file});
    return read(file);
}

QStringList CryptoKit::caExtensions()
{
    return {QStringLiteral("basicConstraints = critical,CA:TRUE"),
            QStringLiteral("keyUsage = critical,keyCertSign,cRLSign"),
            QStringLiteral("subjectKeyIdentifier = hash")};
}

bool CryptoKit::chain(const QString& root, const QString& inter, const QString& leaf,
                      const QStringList& leafExtensions) const
{
    // Each level signs the next, so the order is fixed and the first failure ends the chain. An
    // empty list gives the leaf digitalSignature alone, not a certificate without extensions.
    return selfSigned(root, QStringLiteral("/CN=Test Root/O=Quillmar Tests"), caExtensions())
           && issued(inter, QStringLiteral("/CN=Test Intermediate"), root, caExtensions())
           && issued(leaf, QStringLiteral("/CN=Test Leaf"), inter,
                     leafExtensions.isEmpty() ? QStringList{QStringLiteral("keyUsage = critical,digitalSignature")}
                                              : leafExtensions);
}

QByteArray CryptoKit::cmsSign(const QString& content, const QString& name, const QStringList& extra) const
{
    // The hash of the options keeps signatures by one signer with different options in separate
    // files. The content isn't part of the name, but the bytes are read back before a later call
    // can overwrite them.
    const QString out = name + QStringLiteral("-") + QString::number(qHash(extra.join(QLatin1Char(' ')))) + QStringLiteral(".p7s");
    QStringList args{QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-binary"), QStringLiteral("-outform"),
                     QStringLiteral("DER"), QStringLiteral("-in"), content, QStringLiteral("-signer"),
                     name + QStringLiteral(".pem"), QStringLiteral("-inkey"), name + QStringLiteral(".key"),
                     QStringLiteral("-out"), out};
    args += extra;
    QString output;
    if (!openssl(args, &output)) {
        qWarning("openssl cms: %s", qPrintable(output));
        return QByteArray();
    }
    return read(out);
}

QList<QByteArray> CryptoKit::envelopesOf(const QByteArray& file)
{
    QList<QByteArray> envelopes;
    const qsizetype open = file.indexOf("/Recipients [");
    if (open < 0)
        return envelopes;
    const qsizetype close = file.indexOf(']', open);
    // Only lower-case digits match, and only inside the array cut out below, so hexadecimal
    // strings elsewhere in the file are not taken for envelopes.
    static const QRegularExpression hex(QStringLiteral("<([0-9a-f]+)>"));
    for (const QRegularExpressionMatch& m : hex.globalMatch(QString::fromLatin1(file.mid(open, close - open))))
        envelopes.append(QByteArray::fromHex(m.captured(1).toLatin1()));
    return envelopes;
}
