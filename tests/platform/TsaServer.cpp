/*
 * Answers time-stamp requests over HTTP on the loopback address, one request per connection.
 * serve() collects a request until its body is complete, answer() turns that body into the bytes
 * the current mode calls for, and reply() has openssl sign a response. The mode is read when a
 * connection is accepted and again when its request is complete, so a test sets it before sending.
 * Queries and responses pass through fixed file names in the kit's folder, each exchange
 * overwriting the last.
 */
#include "TsaServer.h"

#include "WinCrypto.h"

#include <QTcpSocket>

TsaServer::TsaServer(const CryptoKit& kit, const QString& signerDigest)
    : m_kit(kit), m_config(QStringLiteral("ts-%1.cnf").arg(signerDigest))
{
    const QByteArray dir = kit.folder().toUtf8();
    // openssl adds one to this number for each response, so the first token gets serial 2. A
    // second server on the same kit starts the count again.
    kit.write(QStringLiteral("tsaserial"), "01\n");
    kit.write(m_config, "[tsa]\ndefault_tsa = tsa1\n[tsa1]\n"
                        "serial = " + dir + "/tsaserial\n"
                        "signer_cert = " + dir + "/tsa.pem\n"
                        "signer_key = " + dir + "/tsa.key\n"
                        "certs = " + dir + "/root.pem\n"
                        "signer_digest = " + signerDigest.toUtf8() + "\n"
                        "default_policy = 1.2.3.4.1\n"
                        "digests = sha256, sha384, sha512\n"
                        "accuracy = secs:1\n"
                        "ess_cert_id_alg = sha256\n");
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            serve(socket);
    });
    m_server.listen(QHostAddress::LocalHost);
}

TsaServer::~TsaServer()
{
    // Silent sockets have no handler that deletes them, so these pointers are still valid here.
    // Deleting them takes them off their parent, m_server, which is destroyed afterwards.
    qDeleteAll(m_silent);
}

QString TsaServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/tsa").arg(m_server.serverPort());
}

void TsaServer::serve(QTcpSocket* socket)
{
    if (mode == Mode::Silent) {
        // Nothing is connected to the socket, so the client has to run into its own time limit.
        m_silent.append(socket);
        return;
    }
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : buffer->left(headerEnd).split('\n')) {
            // The name with its colon is 15 characters long, and trimmed() drops the carriage
            // return that the split leaves. Without this header the body counts as empty.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The blank line takes 4 bytes: with headerEnd 120 and length 91, nothing is answered
        // before 215 bytes have arrived.
        if (buffer->size() < headerEnd + 4 + length)
            return;
        const QByteArray request = buffer->mid(headerEnd + 4, length);
        requests.append(request);
        QByteArray status = "200 OK";
        QByteArray body;
        if (mode == Mode::Http500) {
            status = "500 Internal Server Error";
            body = "broken";
        } else {
            body = answer(request);
        }
        // Failures are recorded too, even as an empty body, so answers[i] belongs to requests[i].
        answers.append(body);
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/timestamp-reply\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

QByteArray TsaServer::reply(const QString& queryFile)
{
    QString output;
    if (!m_kit.openssl({QStringLiteral("ts"), QStringLiteral("-reply"), QStringLiteral("-queryfile"), queryFile,
                        QStringLiteral("-config"), m_config, QStringLiteral("-out"), QStringLiteral("answer.tsr")},
                       &output)) {
        // Returns before answer.tsr is read, because that file could still hold the response to an
        // earlier request.
        qWarning("openssl ts -reply: %s", qPrintable(output));
        return QByteArray();
    }
    return m_kit.read(QStringLiteral("answer.tsr"));
}

QByteArray TsaServer::answer(const QByteArray& request)
{
    m_kit.write(QStringLiteral("request.tsq"), request);
    switch (mode) {
    case Mode::NotDer:
        return "this is not a timestamp";
    case Mode::Refuse:
        return QByteArray::fromHex("30053003020102");
    case Mode::OtherBytes:
        // The answer is properly signed, but neither its imprint nor its nonce is the client's.
        m_kit.write(QStringLiteral("other.txt"), "other bytes");
        m_kit.openssl({QStringLiteral("ts"), QStringLiteral("-query"), QStringLiteral("-data"), QStringLiteral("other.txt"),
                       QStringLiteral("-sha256"), QStringLiteral("-cert"), QStringLiteral("-out"), QStringLiteral("other.tsq")});
        return reply(QStringLiteral("other.tsq"));
    case Mode::Replay: {
        // The same imprint under a fresh nonce, as a token taken from another exchange would be.
        qsizetype offset = 0;
        const QList<DerElement> fields = derChildren(derRead(request, &offset).content);
        // The second field of a request is the message imprint, which holds the algorithm and then
        // the hash. The query below uses -sha256, so the client's hash has to be 32 bytes long.
        const QByteArray hashed = derChildren(fields.value(1).content).value(1).content;
        m_kit.openssl({QStringLiteral("ts"), QStringLiteral("-query"), QStringLiteral("-digest"), QString::fromLatin1(hashed.toHex()),
                       QStringLiteral("-sha256"), QStringLiteral("-cert"), QStringLiteral("-out"), QStringLiteral("replay.tsq")});
        return reply(QStringLiteral("replay.tsq"));
    }
    case Mode::Resign: {
        // A granted response holds a status and then the token. Only the token's inner content is
        // kept, so imprint, nonce and time still fit the request and just the signer differs.
        const QByteArray granted = reply(QStringLiteral("request.tsq"));
        qsizetype offset = 0;
        const QByteArray token = derChildren(derRead(granted, &offset).content).value(1).raw;
        m_kit.write(QStringLiteral("tstinfo.der"), parseSignedData(token).content);
        m_kit.openssl({QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-binary"), QStringLiteral("-nodetach"),
                       QStringLiteral("-in"), QStringLiteral("tstinfo.der"), QStringLiteral("-econtent_type"),
                       QStringLiteral("1.2.840.113549.1.9.16.1.4"), QStringLiteral("-signer"), resignWith + QStringLiteral(".pem"),
                       QStringLiteral("-inkey"), resignWith + QStringLiteral(".key"), QStringLiteral("-outform"),
                       QStringLiteral("DER"), QStringLiteral("-out"), QStringLiteral("resigned.der")});
        return derTlv(0x30, derTlv(0x30, derInteger(QByteArray(1, 0))) + m_kit.read(QStringLiteral("resigned.der")));
    }
    default:
        return reply(QStringLiteral("request.tsq"));
    }
}
