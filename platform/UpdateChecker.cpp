/*
 * Carries out the two jobs of the update feed: learning whether a newer release exists, and
 * fetching its archive. check() pulls the manifest and then its signature through fetchBlocking(),
 * hands both to readSignedManifest() and compares versions once that succeeds. download() takes
 * such a release and streams its archive from the network or copies it from a local feed; a
 * complete archive then goes through finishDownload(), which compares size and hash before
 * downloaded() is emitted. One flag for checks and one for network downloads stop a second run
 * from starting, and both are cleared before handlers hear the result.
 */
#include "Update.h"

#include "Log.h"
#include "Net.h"
#include "Platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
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

// Leaves the timeout at the default of Net::Request: fetchBlocking() sets its own short one, while
// an archive may take much longer.
Net::Request requestFor(const QUrl& url)
{
    Net::Request request;
    request.url = url;
    request.userAgent = QByteArrayLiteral("Quillmar/") + kThisVersion + QByteArrayLiteral(" (Linux)");
    return request;
}

// Removes everything inside `folder`: links themselves, never what they point to.
void emptyFolder(const QString& folder)
{
    const QDir dir(folder);
    // Hidden and System bring in dot files and dangling links too. A leftover under the archive's
    // name would make both the copy and the NewOnly open in download() fail.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // isDir() follows links, so a link to a folder needs the second test to be removed as a
        // link.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();  // doesn't descend into links either
        else
            QFile::remove(entry.filePath());
    }
}

} // namespace

Checker::Checker(QObject* parent)
    : QObject(parent)
{
    // Lets checked() carry a Release through a queued connection, which needs the type registered
    // at run time.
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
        // A local file over 1 MiB is refused whole, with the same outcome as one that can't be
        // opened.
        if (file.open(QIODevice::ReadOnly) && file.size() <= kFeedLimit)
            return file.readAll();
        *outcome = Unreachable;
        *error = QStringLiteral("could not read %1").arg(path);
        return QByteArray();
    }

    Net::Request request = requestFor(url);
    request.timeoutMs = kFeedTimeoutMs;
    // Only the first 1 MiB is kept; a server that sends more is cut off there rather than
    // buffered whole (the cut body then fails verification).
    Net::Result result;
    bool closed = false;
    const QByteArray body = Net::fetch(request, kFeedLimit, this, QEventLoop::AllEvents, &result, &closed);
    // From here on `this` may be gone, so the branch touches only the caller's variables and
    // `url`.
    if (closed) {  // the checker went away meanwhile
        *outcome = Unreachable;
        *error = QStringLiteral("%1: the check was closed").arg(url.toString());
        return QByteArray();
    }
    const int status = result.status;
    // Status 0 is a reply that carried no HTTP status. Other successes, such as 204, count as no
    // usable body and end as Unreachable below.
    if (result.ok && (status == 0 || status == 200))
        return body;

    *error = QStringLiteral("%1: HTTP %2, network error %3 (%4)")
                 .arg(url.toString(), QString::number(status), QString::number(result.error), result.errorText);
    // Must come before the test for errors above 399, which would turn a 404 into BadAnswer;
    // check() treats the two very differently.
    if (status == 404 || status == 410 || result.notFound)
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
    // resolved() replaces what follows the last "/" of the feed path: "/feed/" gives
    // "/feed/manifest.json", but "/feed" would give "/manifest.json".
    const QUrl feed = feedUrl();
    const QByteArray manifest = fetchBlocking(feed.resolved(QUrl(QStringLiteral("manifest.json"))), &outcome, &error);
    QByteArray signature;
    Fetch signatureOutcome = Ok;
    QString signatureError;
    // `self` comes first, since fetchBlocking() is a member and can't be called on a destroyed
    // checker. When the manifest is missing, signatureOutcome stays Ok and the manifest's own
    // outcome decides below.
    if (self && outcome == Ok && !manifest.isEmpty())
        signature = fetchBlocking(feed.resolved(QUrl(QStringLiteral("manifest.sig"))), &signatureOutcome, &signatureError);
    if (!self)
        return;
    // Free again before any handler runs, so that a handler may start the next check.
    m_checking = false;

    // A feed without a manifest is a normal state, reported as "nothing newer" with an empty
    // Release rather than as a failure.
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
    // A missing or empty signature counts as unverified; only a lost connection gets the message
    // about the network.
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
    // An equal or older release is still passed on, with `newer` false.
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
    // Encoding the whole name keeps "#", "?" and "/" from being read as URL syntax: "a#2.zip"
    // becomes "a%232.zip" and stays one path segment.
    const QUrl source = feedUrl().resolved(QUrl::fromEncoded(QUrl::toPercentEncoding(release.installer)));

    if (source.isLocalFile()) {
        if (!QFile::copy(source.toLocalFile(), archive)) {
            emit failed(QStringLiteral("The update couldn't be downloaded. Please try again."));
            return;
        }
        finishDownload(archive, release);
        return;
    }

    // The checker is the parent, so the file is closed and freed with it if the transfer never
    // reaches `finished`.
    auto* file = new QFile(archive, this);
    // NewOnly: created here and now, never through a link someone left in its place.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        delete file;
        emit failed(QStringLiteral("The update couldn't be saved on this computer."));
        return;
    }
    m_downloading = true;
    // Every block must reach the disk: a full disk is no mismatch with the signed release.
    auto refused = std::make_shared<bool>(false);
    Net::Handlers handlers;
    handlers.data = [file, release, refused](const QByteArray& data) {
        // flush() hands Qt's buffer to the system at each block, so a failed write shows here and
        // the size compared below includes the block.
        if (!*refused && (file->write(data) != data.size() || !file->flush()))
            *refused = true;
        // Refused, or more than was signed: ends in the failure paths below.
        return !*refused && file->size() <= release.size;
    };
    handlers.progress = [this](qint64 got, qint64 total) { emit progress(got, total); };
    handlers.finished = [this, file, release, archive, source, refused](const Net::Result& result) {
        // fsync() needs the open descriptor, so it runs before close(); close() can fail as well,
        // so error() is read after it.
        if (result.ok && !*refused && ::fsync(file->handle()) != 0)
            *refused = true;
        file->close();
        if (file->error() != QFileDevice::NoError)
            *refused = true;
        file->deleteLater();
        m_downloading = false;
        // Tested before result.ok: a refused block also stops the transfer, and the user would
        // otherwise be told to check the connection.
        if (*refused) {
            QFile::remove(archive);
            Log::write(QStringLiteral("update.log"), QStringLiteral("download not stored: the disk refused the data"));
            emit failed(QStringLiteral("The update couldn't be saved on this computer: the disk refused the data (is it full?)."));
            return;
        }
        if (!result.ok) {
            Log::write(QStringLiteral("update.log"), QStringLiteral("download failed: %1 (%2)")
                                                         .arg(source.toString(), result.errorText));
            emit failed(QStringLiteral("The update couldn't be downloaded. Check your internet connection and try again."));
            return;
        }
        finishDownload(archive, release);
    };
    QString error;
    // A transfer that can't start goes through the same handler by hand, so the file is closed,
    // the flag cleared and failed() emitted in one place.
    if (!Net::start(requestFor(source), handlers, this, &error))
        handlers.finished(Net::Result{false, false, 0, -1, error});
}

void Checker::finishDownload(const QString& archive, const Update::Release& release)
{
    // Reads the archive back from the disk, so the hash covers what was stored rather than what
    // was received.
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly)) {
        emit failed(QStringLiteral("The downloaded update couldn't be read. Please try again."));
        return;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    const qint64 size = file.size();
    file.close();
    // toHex() writes lower-case digits, the form the release's sha256 has, so the bytes compare
    // directly.
    if (size != release.size || hash.result().toHex() != release.sha256) {
        QFile::remove(archive);
        emit failed(QStringLiteral(
            "The downloaded update didn't match the signed release, so it was deleted and nothing was installed."));
        return;
    }
    // Brings the progress to its end for a local copy too, which reports none on the way.
    emit progress(size, size);
    emit downloaded(QFileInfo(archive).absoluteFilePath());
}

} // namespace Update
