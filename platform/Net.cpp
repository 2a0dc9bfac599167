#include "Net.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

namespace Net {

namespace {

struct Module {
    const Api* api = nullptr;
    QString error;
};

Module load()
{
    // Looked for beside the program, then where the build put it (the test programs live in
    // folders of their own): never through a search path that the environment could change.
    const QString name = QStringLiteral(QM_NET_MODULE_NAME);
    const QStringList places{QCoreApplication::applicationDirPath() + QLatin1Char('/') + name,
                             QStringLiteral(QM_NET_MODULE_BUILT)};
    Module module;
    for (const QString& place : places) {
        if (!QFile::exists(place))
            continue;
        // Never closed: its objects live as long as the transfers the program keeps.
        void* handle = dlopen(QFile::encodeName(place).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            module.error = QString::fromLocal8Bit(dlerror());
            return module;
        }
        using Entry = const Api* (*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(handle, kEntryPoint));
        const Api* api = entry ? entry() : nullptr;
        if (!api || api->version != kApiVersion) {
            module.error = QStringLiteral("%1 is not this program's network module").arg(place);
            return module;
        }
        module.api = api;
        return module;
    }
    module.error = QStringLiteral("%1 is missing").arg(name);
    return module;
}

const Module& module()
{
    static const Module loaded = load();
    return loaded;
}

QString unavailable()
{
    return QStringLiteral("the network module couldn't be loaded: %1").arg(module().error);
}

} // namespace

QObject* start(const Request& request, Handlers handlers, QObject* owner, QString* error)
{
    if (!module().api) {
        *error = unavailable();
        return nullptr;
    }
    return module().api->start(request, std::move(handlers), owner);
}

QByteArray fetch(const Request& request, qint64 limit, QObject* owner, QEventLoop::ProcessEventsFlags flags,
                 Result* result, bool* closed)
{
    *result = Result();
    if (closed)
        *closed = false;
    QByteArray body;
    bool cut = false;
    bool done = false;
    QEventLoop loop;
    Handlers handlers;
    handlers.data = [&body, &cut, limit](const QByteArray& piece) {
        body += piece;
        if (limit > 0 && body.size() > limit) {
            body.truncate(limit);
            cut = true;
            return false;
        }
        return true;
    };
    handlers.finished = [&](const Result& answer) {
        *result = answer;
        done = true;
        loop.quit();
    };
    QString error;
    QObject* transfer = start(request, handlers, owner, &error);
    if (!transfer) {
        result->errorText = error;
        result->error = -1;
        return QByteArray();
    }
    QObject::connect(transfer, &QObject::destroyed, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec(flags);
    if (!done) {  // the owner, and with it the transfer, went away meanwhile
        if (closed)
            *closed = true;
        result->errorText = QStringLiteral("the transfer was closed");
        result->error = -1;
        return QByteArray();
    }
    if (cut) {  // stopped here on purpose: the body so far is the answer
        result->ok = true;
        result->error = 0;
        result->errorText.clear();
    }
    return result->ok ? body : QByteArray();
}

bool listen(const QString& name, QObject* owner, std::function<void(const QByteArray& message)> message)
{
    return module().api && module().api->listen(name, owner, std::move(message));
}

} // namespace Net
