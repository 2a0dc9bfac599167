#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Transfers over HTTP(S) and the local channel, for the few features that talk to another program
// or a server: the update check, timestamps for signatures, documents printed to the program.
// Qt Network and what it brings (Kerberos, the proxy library) are in a module beside the program,
// which is loaded when the first of them starts: no window needs them to come up.
namespace Net {

struct Request {
    QUrl url;
    QByteArray userAgent;    // sent when not empty
    QByteArray contentType;  // of the body, for a POST
    QByteArray body;         // sent as a POST when `post`
    bool post = false;
    int timeoutMs = 0;       // a transfer that stalls this long fails; 0: none
};

struct Result {
    bool ok = false;        // answered without a transport error or an abort
    bool notFound = false;  // the server says nothing is there
    int status = 0;         // the HTTP status, 0 when none came
    int error = 0;          // the transport's error code, for the log
    QString errorText;      // why it failed
};

// What a transfer calls on the thread that started it. `data` takes each piece of the body as it
// comes and returns false to stop the transfer (which then finishes failed); `finished` comes
// exactly once, after the last piece.
struct Handlers {
    std::function<bool(const QByteArray& piece)> data;
    std::function<void(qint64 received, qint64 total)> progress;
    std::function<void(const Result& result)> finished;
};

// Starts a transfer on the calling thread. It is a child of `owner` (which lives on this thread):
// deleting the owner, or the returned object, abandons the transfer and no handler is called after
// that. Null, with *error, when the network module can't be loaded.
QObject* start(const Request& request, Handlers handlers, QObject* owner, QString* error);

// Runs a transfer in a nested event loop and returns its body. A body longer than `limit` bytes
// (when `limit` is positive) is cut there: the transfer stops and the cut body counts as
// received. `*result` tells how it ended. Returns early, with *closed set, when `owner` goes
// meanwhile: the caller must then touch nothing the owner owned.
QByteArray fetch(const Request& request, qint64 limit, QObject* owner, QEventLoop::ProcessEventsFlags flags,
                 Result* result, bool* closed = nullptr);

// Serves the local socket `name` for as long as `owner` lives, on the GUI thread: each
// connection's bytes up to its disconnect are handed to `message`, with `owner` as the handler's
// context. Only the user may connect. A socket file that a program which ended left behind is
// replaced; one that a running program serves is kept, and this returns false.
bool listen(const QString& name, QObject* owner, std::function<void(const QByteArray& message)> message);

// What the module gives the program; both are built together from this header.
struct Api {
    int version;
    QObject* (*start)(const Request& request, Handlers handlers, QObject* owner);
    bool (*listen)(const QString& name, QObject* owner, std::function<void(const QByteArray&)> message);
};
inline constexpr int kApiVersion = 1;
inline constexpr const char* kEntryPoint = "qm_net_api";

} // namespace Net
