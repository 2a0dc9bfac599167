// The network module: Net's transfers and local channel on Qt Network. It is built with the
// program from the same header and uses nothing of the program's own.

#include "Net.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace {

QObject* start(const Net::Request& request, Net::Handlers handlers, QObject* owner)
{
    // One manager a transfer: the transfers are few, and each may run on a thread of its own.
    auto* transfer = new QObject(owner);
    auto* network = new QNetworkAccessManager(transfer);
    QNetworkRequest message(request.url);
    if (!request.userAgent.isEmpty())
        message.setHeader(QNetworkRequest::UserAgentHeader, QString::fromUtf8(request.userAgent));
    if (!request.contentType.isEmpty())
        message.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    if (request.timeoutMs > 0)
        message.setTransferTimeout(request.timeoutMs);
    QNetworkReply* reply = request.post ? network->post(message, request.body) : network->get(message);

    struct State {
        Net::Handlers handlers;
        bool refused = false;
        bool finished = false;
    };
    auto state = std::make_shared<State>(State{std::move(handlers)});
    // Hands on what came; a refused piece stops a transfer still running, which then finishes
    // failed.
    auto take = [reply, state](const QByteArray& piece) {
        if (state->refused || piece.isEmpty() || !state->handlers.data || state->handlers.data(piece))
            return;
        state->refused = true;
        if (!state->finished)
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, transfer, [reply, take] { take(reply->readAll()); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, transfer, [state](qint64 received, qint64 total) {
        if (state->handlers.progress)
            state->handlers.progress(received, total);
    });
    QObject::connect(reply, &QNetworkReply::finished, transfer, [reply, transfer, state, take] {
        if (state->finished)
            return;
        state->finished = true;
        if (reply->error() == QNetworkReply::NoError)
            take(reply->readAll());
        Net::Result result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = int(reply->error());
        result.ok = reply->error() == QNetworkReply::NoError;
        result.notFound = reply->error() == QNetworkReply::ContentNotFoundError;
        if (!result.ok)
            result.errorText = reply->errorString();
        transfer->deleteLater();
        if (state->handlers.finished)
            state->handlers.finished(result);
    });
    return transfer;
}

// Whether a program is listening at the socket path: a file left there by one that has ended
// refuses the connection.
bool someoneListens(const QString& name)
{
    QLocalSocket probe;
    probe.connectToServer(name);
    const bool listening = probe.waitForConnected(1000);
    probe.abort();
    return listening;
}

bool listen(const QString& name, QObject* owner, std::function<void(const QByteArray&)> message)
{
    // A socket file left behind by a program that crashed would keep the name taken for good; a
    // running program's socket is never removed.
    if (QFileInfo::exists(name) && !someoneListens(name))
        QLocalServer::removeServer(name);

    auto* server = new QLocalServer(owner);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        delete server;
        return false;
    }
    QObject::connect(server, &QLocalServer::newConnection, owner, [server, owner, message] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] { buffer->append(socket->readAll()); });
            QObject::connect(socket, &QLocalSocket::disconnected, owner, [socket, buffer, message] {
                buffer->append(socket->readAll());
                socket->deleteLater();
                message(*buffer);
            });
        }
    });
    return true;
}

const Net::Api kApi{Net::kApiVersion, &start, &listen};

} // namespace

extern "C" __attribute__((visibility("default"))) const Net::Api* qm_net_api()
{
    return &kApi;
}
