#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

// A release-signing key of the test's own, made and used with the openssl tool, so that the
// program's verification is checked against an independent signer.
class TestSigningKey {
public:
    TestSigningKey();
    bool isValid() const { return !m_publicKey.isEmpty(); }
    QByteArray publicKey() const { return m_publicKey; }  // raw 32 bytes
    // `openssl pkeyutl -sign -rawin` over `message`: 64 bytes, empty on failure.
    QByteArray sign(const QByteArray& message) const;
    // "manifest.sig" for `manifest`: the signature over the release prefix and the bytes.
    QByteArray signatureFile(const QByteArray& manifest) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_publicKey;
};

// A manifest for "quillmar-linux" with one file entry.
QByteArray manifestFor(const QString& version, const QString& name, qint64 size, const QByteArray& sha256);

// A tiny HTTP/1.1 server on 127.0.0.1 for one test: each path answers with a status and a body,
// the body sent at once or in pieces a few milliseconds apart. It records every request's path
// and User-Agent. Runs on the thread that made it, inside the caller's event loops.
class LoopbackServer : public QObject {
    Q_OBJECT
public:
    struct Route {
        int status = 200;
        QByteArray body;
        int piece = 0;       // >0: send the body in pieces of this size
        int delayMs = 0;     // wait this long before answering
    };

    LoopbackServer();
    bool isListening() const { return m_server.isListening(); }
    QUrl url(const QString& path) const;
    void setRoute(const QString& path, const Route& route) { m_routes.insert(path.toUtf8(), route); }
    int requestsFor(const QString& path) const { return int(m_paths.count(path.toUtf8())); }
    QList<QByteArray> userAgents() const { return m_agents; }

private:
    void serve(class QTcpSocket* socket);

    QTcpServer m_server;
    QHash<QByteArray, Route> m_routes;
    QList<QByteArray> m_paths;
    QList<QByteArray> m_agents;
};
