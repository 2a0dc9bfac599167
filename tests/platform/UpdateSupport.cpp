#include "UpdateSupport.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

namespace {

bool run(const QStringList& args, QByteArray* out = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), args);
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
    return QStringLiteral("{\"format\": \"quern-release-1\", \"app\": \"quillmar-linux\", \"version\": \"%1\",\n"
                          " \"title\": \"Quillmar %1\", \"notes\": \"Fixes.\",\n"
                          " \"files\": [{\"name\": \"%2\", \"size\": %3, \"sha256\": \"%4\"}]}\n")
        .arg(version, name)
        .arg(size)
        .arg(QString::fromLatin1(sha256))
        .toUtf8();
}

LoopbackServer::LoopbackServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void LoopbackServer::serve(QTcpSocket* socket)
{
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    const QByteArray path = lines.value(0).split(' ').value(1);
    m_paths.append(path);
    for (const QByteArray& line : lines) {
        if (line.toLower().startsWith("user-agent:"))
            m_agents.append(line.mid(11).trimmed());
    }
    const Route route = m_routes.value(path, Route{404, "not here"});
    const QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(route.delayMs, socket, [guard, route] {
        if (!guard)
            return;
        guard->write("HTTP/1.1 " + QByteArray::number(route.status) + " Status\r\nContent-Length: "
                     + QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n\r\n");
        if (route.piece <= 0) {
            guard->write(route.body);
            guard->disconnectFromHost();
            return;
        }
        // One piece now and one every few milliseconds, so that the client sees separate deliveries.
        auto* timer = new QTimer(guard);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, guard, [guard, timer, route, sent] {
            guard->write(route.body.mid(*sent, route.piece));
            *sent += route.piece;
            if (*sent >= route.body.size()) {
                timer->stop();
                guard->disconnectFromHost();
            }
        });
        timer->start(5);
    });
}
