#include "Update.h"

#include "Log.h"
#include "Platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>

#include <cerrno>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace Update {
namespace {

constexpr qint64 kFeedLimit = 1048576;
constexpr int kFeedTimeoutMs = 20000;

const char kUnreachable[] = "Couldn't reach the update server. Check your internet connection and try again.";
const char kBadAnswer[] = "The update server isn't answering properly right now. Please try again later.";
const char kUnverified[] = "The update information couldn't be verified, so nothing was installed.";

QString text(const char* sentence)
{
    return QString::fromLatin1(sentence);
}

QNetworkRequest requestFor(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Quillmar/%1 (Linux)").arg(QLatin1String(kThisVersion)));
    return request;
}

// Removes everything inside `folder`: links themselves, never what they point to.
void emptyFolder(const QString& folder)
{
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();  // doesn't descend into links either
        else
            QFile::remove(entry.filePath());
    }
}

} // namespace

Checker::Checker(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    qRegisterMetaType<Update::Release>();
}

QString Checker::updatesFolder()
{
    return Platform::privateCacheFolder(QStringLiteral("updates"));
}

QByteArray Checker::fetchBlocking(const QUrl& url, Fetch* outcome, QString* error)
{
    *outcome = Ok;
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        if (!QFileInfo::exists(path)) {
            *outcome = NotFound;
            *error = QStringLiteral("not found: %1").arg(path);
            return QByteArray();
        }
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.size() <= kFeedLimit)
            return file.readAll();
        *outcome = Unreachable;
        *error = QStringLiteral("could not read %1").arg(path);
        return QByteArray();
    }

    QNetworkRequest request = requestFor(url);
    request.setTransferTimeout(kFeedTimeoutMs);
    QNetworkReply* reply = m_network->get(request);
    // Only the first 1 MiB is kept; a server that sends more is cut off there rather than
    // buffered whole (the cut body then fails verification).
    QByteArray body;
    bool cut = false;
    // The handler reaches into this stack frame, so its connection ends with the frame.
    const QObject frame;
    connect(reply, &QNetworkReply::readyRead, &frame, [reply, &body, &cut] {
        body += reply->read(kFeedLimit + 1 - body.size());
        if (body.size() > kFeedLimit) {
            body.truncate(kFeedLimit);
            cut = true;
            reply->abort();
        }
    });
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
    const QPointer<QNetworkReply> alive(reply);
    if (!reply->isFinished())
        loop.exec();
    if (!alive) {  // the checker, and with it the reply, went away meanwhile
        *outcome = Unreachable;
        *error = QStringLiteral("%1: the check was closed").arg(url.toString());
        return QByteArray();
    }
    reply->deleteLater();
    if (!cut && body.size() <= kFeedLimit)
        body += reply->read(kFeedLimit - body.size());

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError networkError = cut ? QNetworkReply::NoError : reply->error();
    if (networkError == QNetworkReply::NoError && (status == 0 || status == 200))
        return body;

    *error = QStringLiteral("%1: HTTP %2, network error %3 (%4)")
                 .arg(url.toString(), QString::number(status), QString::number(int(networkError)), reply->errorString());
    if (status == 404 || status == 410 || networkError == QNetworkReply::ContentNotFoundError)
        *outcome = NotFound;
    else if (status > 399)
        *outcome = BadAnswer;
    else
        *outcome = Unreachable;
    return QByteArray();
}

bool Checker::hasFeed() const
{
    return feedConfigured();
}

void Checker::check()
{
    if (m_checking)
        return;
    m_checking = true;
    // The fetches wait in nested event loops, where the window (and this checker) may go away.
    QPointer<Checker> self(this);
    Fetch outcome = Ok;
    QString error;
    const QUrl feed = feedUrl();
    const QByteArray manifest = fetchBlocking(feed.resolved(QUrl(QStringLiteral("manifest.json"))), &outcome, &error);
    QByteArray signature;
    Fetch signatureOutcome = Ok;
    QString signatureError;
    if (self && outcome == Ok && !manifest.isEmpty())
        signature = fetchBlocking(feed.resolved(QUrl(QStringLiteral("manifest.sig"))), &signatureOutcome, &signatureError);
    if (!self)
        return;
    // Free again before any handler runs, so that a handler may start the next check.
    m_checking = false;

    if (outcome == NotFound) {
        Log::write(QStringLiteral("update.log"), QStringLiteral("no release published yet (%1)").arg(error));
        emit checked(false, Release());
        return;
    }
    if (outcome != Ok || manifest.isEmpty()) {
        Log::write(QStringLiteral("update.log"),
                   QStringLiteral("check failed: %1").arg(error.isEmpty() ? QStringLiteral("empty manifest") : error));
        emit failed(text(outcome == Unreachable ? kUnreachable : kBadAnswer));
        return;
    }
    if (signatureOutcome != Ok || signature.isEmpty()) {
        Log::write(QStringLiteral("update.log"),
                   QStringLiteral("signature fetch failed: %1")
                       .arg(signatureError.isEmpty() ? QStringLiteral("empty") : signatureError));
        emit failed(text(signatureOutcome == Unreachable ? kUnreachable : kUnverified));
        return;
    }

    Release release;
    QString reason;
    if (!readSignedManifest(manifest, signature, trustedKeys(), &release, &reason)) {
        Log::write(QStringLiteral("update.log"), QStringLiteral("manifest rejected: %1").arg(reason));
        emit failed(text(kUnverified));
        return;
    }
    const QString ours = QLatin1String(kThisVersion);
    Log::write(QStringLiteral("update.log"), QStringLiteral("checked: latest %1, this is %2").arg(release.version, ours));
    emit checked(compareVersions(release.version, ours) > 0, release);
}

void Checker::download(const Update::Release& release)
{
    if (m_downloading)
        return;
    const QString folder = updatesFolder();
    if (folder.isEmpty()) {
        emit failed(QStringLiteral("The update couldn't be saved on this computer."));
        return;
    }
    // The previous download's archive goes: only one verified archive is kept.
    emptyFolder(folder);
    const QString archive = folder + QLatin1Char('/') + release.installer;
    const QUrl source = feedUrl().resolved(QUrl::fromEncoded(QUrl::toPercentEncoding(release.installer)));

    if (source.isLocalFile()) {
        if (!QFile::copy(source.toLocalFile(), archive)) {
            emit failed(QStringLiteral("The update couldn't be downloaded. Please try again."));
            return;
        }
        finishDownload(archive, release);
        return;
    }

    auto* file = new QFile(archive, this);
    // NewOnly: created here and now, never through a link someone left in its place.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        delete file;
        emit failed(QStringLiteral("The update couldn't be saved on this computer."));
        return;
    }
    m_downloading = true;
    QNetworkReply* reply = m_network->get(requestFor(source));
    // Every block must reach the disk: a full disk is no mismatch with the signed release.
    auto refused = std::make_shared<bool>(false);
    auto store = [file, refused](const QByteArray& data) {
        if (!*refused && (file->write(data) != data.size() || !file->flush()))
            *refused = true;
        return !*refused;
    };
    connect(reply, &QNetworkReply::readyRead, this, [reply, file, release, store] {
        if (!store(reply->readAll()) || file->size() > release.size)
            reply->abort();  // refused, or more than was signed: ends in the failure paths below
    });
    connect(reply, &QNetworkReply::downloadProgress, this, &Checker::progress);
    connect(reply, &QNetworkReply::finished, this, [this, reply, file, release, archive, store, refused] {
        if (reply->error() == QNetworkReply::NoError && store(reply->readAll()) && ::fsync(file->handle()) != 0)
            *refused = true;
        file->close();
        if (file->error() != QFileDevice::NoError)
            *refused = true;
        file->deleteLater();
        reply->deleteLater();
        m_downloading = false;
        if (*refused) {
            QFile::remove(archive);
            Log::write(QStringLiteral("update.log"), QStringLiteral("download not stored: the disk refused the data"));
            emit failed(QStringLiteral("The update couldn't be saved on this computer: the disk refused the data (is it full?)."));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            Log::write(QStringLiteral("update.log"), QStringLiteral("download failed: %1 (%2)")
                                                         .arg(reply->url().toString(), reply->errorString()));
            emit failed(QStringLiteral("The update couldn't be downloaded. Check your internet connection and try again."));
            return;
        }
        finishDownload(archive, release);
    });
}

void Checker::finishDownload(const QString& archive, const Update::Release& release)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly)) {
        emit failed(QStringLiteral("The downloaded update couldn't be read. Please try again."));
        return;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    const qint64 size = file.size();
    file.close();
    if (size != release.size || hash.result().toHex() != release.sha256) {
        QFile::remove(archive);
        emit failed(QStringLiteral(
            "The downloaded update didn't match the signed release, so it was deleted and nothing was installed."));
        return;
    }
    emit progress(size, size);
    emit downloaded(QFileInfo(archive).absoluteFilePath());
}

} // namespace Update
