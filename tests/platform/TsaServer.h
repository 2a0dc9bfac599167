#pragma once

#include "CryptoKit.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A time-stamp authority on 127.0.0.1 for tests: every HTTP POST is answered by
// `openssl ts -reply` with the kit's "tsa" certificate and key (issued by the kit's "root"), or
// with one of the failures below. It lives on the thread that made it and answers while that
// thread runs an event loop.
class TsaServer
{
public:
    enum class Mode {
        Reply,       // a granted answer for the request
        Http500,     // HTTP status 500
        NotDer,      // a body that isn't DER
        Refuse,      // a TimeStampResp with status 2 and no token
        OtherBytes,  // a granted answer for a request over other bytes
        Replay,      // a granted answer for the same imprint under another nonce
        Silent,      // accepts the connection and never answers
        Resign,      // the token's content signed again by `resignWith` (no purpose checks)
    };

    // Writes the authority's configuration; `signerDigest` is the token's signing digest.
    explicit TsaServer(const CryptoKit& kit, const QString& signerDigest = QStringLiteral("sha256"));
    ~TsaServer();

    bool listening() const { return m_server.isListening(); }
    QString url() const;

    Mode mode = Mode::Reply;
    QString resignWith;
    QList<QByteArray> requests;  // the bodies received, in order
    QList<QByteArray> answers;   // the bodies sent

private:
    void serve(QTcpSocket* socket);
    QByteArray answer(const QByteArray& request);
    QByteArray reply(const QString& queryFile);

    const CryptoKit& m_kit;
    QString m_config;
    QTcpServer m_server;
    QList<QTcpSocket*> m_silent;
};
