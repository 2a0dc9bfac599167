#include "WebKitToPdf.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QPageLayout>
#include <QPageSize>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace WebKitToPdf {

namespace {

constexpr int kRequestSeconds = 60;
constexpr int kLoadSeconds = 120;
constexpr int kPrintSeconds = 120;
constexpr double kMargin = 36;   // points, each side

// The web engine, its helper processes and the page write warnings and console lines of their
// own to standard error. They all go to /dev/null; the one line of this helper goes to the
// original standard error, kept here.
class QuietStderr {
public:
    QuietStderr()
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && null >= 0)
            dup2(null, STDERR_FILENO);
        if (null >= 0)
            close(null);
    }
    ~QuietStderr()
    {
        if (m_saved >= 0) {
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

    void line(const QByteArray& text) const
    {
        const QByteArray out = text + '\n';
        const int fd = m_saved >= 0 ? m_saved : STDERR_FILENO;
        [[maybe_unused]] const ssize_t written = write(fd, out.constData(), size_t(out.size()));
    }

private:
    int m_saved = -1;
};

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// A page that keeps its console to itself.
class QuietPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

// What a local page may load of the files in its folder, by the file's suffix: what a page is
// made of. A text file, a key or a file without a suffix is none of these, so a frame or an
// object naming one shows nothing.
enum class WebKind { None, Page, Picture, StyleSheet, Font, Media, Script };

WebKind webKindOf(const QString& path)
{
    static const QHash<QString, WebKind> kinds = [] {
        const std::pair<WebKind, const char*> lists[] = {
            {WebKind::Page, "html htm xhtml xht shtml svg svgz"},
            {WebKind::Picture, "png apng jpg jpeg jpe jfif pjpeg pjp gif webp avif bmp ico cur"},
            {WebKind::StyleSheet, "css"},
            {WebKind::Font, "woff woff2 ttf otf ttc eot"},
            {WebKind::Media, "mp4 m4v m4a webm weba ogg ogv oga opus mp3 wav flac vtt"},
            {WebKind::Script, "js mjs"},
        };
        QHash<QString, WebKind> table;
        for (const auto& [kind, suffixes] : lists) {
            for (const QString& suffix : QString::fromLatin1(suffixes).split(QLatin1Char(' ')))
                table.insert(suffix, kind);
        }
        return table;
    }();
    return kinds.value(QFileInfo(path).suffix().toLower(), WebKind::None);
}

// Whether a request of this type may take a file of this kind.
bool fitsRequest(WebKind kind, QWebEngineUrlRequestInfo::ResourceType type)
{
    using Info = QWebEngineUrlRequestInfo;
    switch (type) {
    case Info::ResourceTypeSubFrame:
    case Info::ResourceTypeObject:
        return kind == WebKind::Page || kind == WebKind::Picture;
    case Info::ResourceTypeImage:
    case Info::ResourceTypeFavicon:
        return kind == WebKind::Picture || kind == WebKind::Page;   // an SVG drawing is a picture too
    case Info::ResourceTypeStylesheet:
        return kind == WebKind::StyleSheet;
    case Info::ResourceTypeFontResource:
        return kind == WebKind::Font;
    case Info::ResourceTypeMedia:
        return kind == WebKind::Media;
    case Info::ResourceTypeScript:
    case Info::ResourceTypeWorker:
    case Info::ResourceTypeSharedWorker:
        return kind == WebKind::Script;
    default:
        return false;
    }
}

// Keeps the page's reach on this machine to one folder: a local file loads only when it is the
// page itself, or lies in that folder (symbolic links counted where they lead) and is what the
// request asks for by its kind (a picture for a picture, a page or a picture for a frame); a
// script reads no local file at all. A page from the network reads none either (its folder is
// empty).
class LocalFileGuard : public QWebEngineUrlRequestInterceptor {
public:
    LocalFileGuard(const QString& page, const QString& folder)
        : m_page(page.isEmpty() ? QString() : QFileInfo(page).absoluteFilePath())
        , m_folder(folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath())
    {
        if (!m_folder.isEmpty() && !m_folder.endsWith(QLatin1Char('/')))
            m_folder += QLatin1Char('/');
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (allowed(info.requestUrl(), info.resourceType()))
            return;
        info.block(true);
        // The page itself going elsewhere (a refresh, a script's jump) would print an empty or
        // error page in its place.
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) {
            QMutexLocker lock(&m_mutex);
            if (m_blocked.isEmpty())
                m_blocked = info.requestUrl().toDisplayString();
        }
    }

    // The first address the page was kept from going on to; empty when none. Any thread.
    QString blockedNavigation() const
    {
        QMutexLocker lock(&m_mutex);
        return m_blocked;
    }

private:
    bool allowed(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type) const
    {
        // A local page reaches no server, one on this machine neither: no address, no socket.
        const bool local = !m_page.isEmpty() || !m_folder.isEmpty();
        if (local && type == QWebEngineUrlRequestInfo::ResourceTypeWebSocket)
            return false;
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("file")) {
            static const QStringList network{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ws"),
                                             QStringLiteral("wss"), QStringLiteral("ftp")};
            return !(local && network.contains(scheme));
        }
        if (type == QWebEngineUrlRequestInfo::ResourceTypeXhr)
            return false;
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return false;
        const QFileInfo file(url.toLocalFile());
        if (!m_page.isEmpty() && file.absoluteFilePath() == m_page)
            return true;
        const QString real = file.canonicalFilePath();
        if (real.isEmpty() || m_folder.isEmpty() || !real.startsWith(m_folder))
            return false;
        // Judged by the name the page gave and by the file it leads to: a link named like a
        // picture that leads to a key shows nothing.
        const WebKind kind = webKindOf(real);
        return kind == webKindOf(file.fileName()) && fitsRequest(kind, type);
    }

    QString m_page;     // absolute path of the loaded file; empty for an address
    QString m_folder;   // canonical, ending in '/'; empty: no folder
    mutable QMutex m_mutex;
    QString m_blocked;  // guarded by m_mutex: requests come on the web engine's own thread
};

// A peer connection reaches any host it names over UDP and TCP (STUN, TURN) and the request guard
// never sees it: a page has none. The constructors and what only they make are taken from every
// document before its own scripts run, and cannot be put back.
const char kNoPeerConnections[] = R"JS((() => {
  const names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCSessionDescription',
                 'RTCIceCandidate', 'RTCRtpSender', 'RTCRtpReceiver', 'RTCRtpTransceiver', 'RTCDtlsTransport',
                 'RTCIceTransport', 'RTCSctpTransport', 'RTCDTMFSender', 'RTCCertificate', 'RTCEncodedAudioFrame',
                 'RTCEncodedVideoFrame'];
  const scrub = (w) => {
    for (const name of names) {
      try { delete w[name]; } catch (e) {}
      try { Object.defineProperty(w, name, {value: undefined, writable: false, configurable: false}); } catch (e) {}
    }
  };
  scrub(window);
  // A frame of the page's own (about:blank, srcdoc) is handed to the page as soon as it exists.
  for (const [type, key] of [[HTMLIFrameElement, 'contentWindow'], [HTMLFrameElement, 'contentWindow'],
                             [HTMLIFrameElement, 'contentDocument'], [HTMLFrameElement, 'contentDocument'],
                             [HTMLObjectElement, 'contentWindow'], [HTMLObjectElement, 'contentDocument']]) {
    const d = Object.getOwnPropertyDescriptor(type.prototype, key);
    if (!d || !d.get) continue;
    const get = d.get;
    Object.defineProperty(type.prototype, key, {configurable: false, enumerable: d.enumerable, get() {
      const v = get.call(this);
      try { if (v) scrub(key === 'contentWindow' ? v : v.defaultView); } catch (e) {}
      return v;
    }});
  }
})();)JS";

// Runs the event loop in slices of 0.1 s until `done` or the time is up.
template <typename Done>
bool waitUntil(Done done, int seconds)
{
    QDeadlineTimer deadline(qint64(seconds) * 1000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        if (!done())
            QThread::msleep(10);
    }
    return true;
}

void settle(double seconds)
{
    QDeadlineTimer deadline(qint64(seconds * 1000));
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

struct LoadState {
    bool finished = false;
    bool failed = false;
    bool progressed = false;   // the server answered: the page's loading moved on
    QString reason;
    QString elsewhere;         // the address the page was kept from going on to
};

int convert(int argc, char** argv)
{
    if (argc < 5) {
        std::fputs("usage: --webkit-to-pdf <address or file> <out.pdf> <scripts 0|1> <letter|a4>\n", stderr);
        return 1;
    }
    const QString address = QString::fromLocal8Bit(argv[2]);
    const QString output = QString::fromLocal8Bit(argv[3]);
    bool scripts = std::strcmp(argv[4], "1") == 0;
    const bool letter = argc > 5 && std::strcmp(argv[5], "letter") == 0;
    // The folder a local page may read: the one that holds it, unless the caller names another
    // (a copy of a page in a work folder reads from the page's own folder).
    const QString readFolder = argc > 6 ? QString::fromLocal8Bit(argv[6]) : QString();

    QuietStderr quiet;
    qInstallMessageHandler(dropMessage);
    // Without a display the page is laid out and printed off screen; nothing is ever shown.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine's sandbox refuses to start for the superuser (as in CI); anyone else keeps it.
    // Without it a page's scripts would run unconfined with the superuser's rights: they stay off.
    // The person is told so with the PDF.
    bool scriptsTurnedOff = false;
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        scriptsTurnedOff = scripts;
        scripts = false;
    }
    const bool network = address.startsWith(QLatin1String("http://")) || address.startsWith(QLatin1String("https://"));
    // A WebTransport session goes past the request guard: a local page has none at all. Peer
    // connections go past it too. Besides their constructors going (below), their gathering sends
    // no UDP that no proxy carries, which is all of it; and a local page's TCP goes only to a proxy
    // on this machine's closed port 1, loopback addresses included, so a relay is never reached.
    {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        flags += flags.isEmpty() ? "" : " ";
        flags += "--force-webrtc-ip-handling-policy=disable_non_proxied_udp";
        if (!network)
            flags += " --disable-blink-features=WebTransport --proxy-server=socks5://127.0.0.1:1"
                     " --proxy-bypass-list=<-loopback>";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int appArgc = 1;
    char* appArgv[] = {argv[0], nullptr};
    QGuiApplication app(appArgc, appArgv);

    QUrl url;
    if (network)
        url = QUrl(address);
    else if (address.startsWith(QLatin1String("file:")))
        url = QUrl(address);
    else
        url = QUrl::fromLocalFile(QFileInfo(address).absoluteFilePath());
    const QString localPage = network ? QString() : url.toLocalFile();
    const QString folder = network                ? QString()
                           : !readFolder.isEmpty() ? readFolder
                                                   : QFileInfo(localPage).absolutePath();

    LocalFileGuard guard(localPage, folder);
    // Off the record: no cookies, cache or storage kept, nothing shared with other runs.
    QWebEngineProfile profile;
    profile.setUrlRequestInterceptor(&guard);
    QWebEngineScript noPeers;
    noPeers.setName(QStringLiteral("no-peer-connections"));
    noPeers.setSourceCode(QString::fromLatin1(kNoPeerConnections));
    noPeers.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noPeers.setWorldId(QWebEngineScript::MainWorld);
    noPeers.setRunsOnSubFrames(true);
    profile.scripts()->insert(noPeers);
    QuietPage page(&profile);
    page.settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, scripts);

    LoadState state;
    QObject::connect(&page, &QWebEnginePage::loadProgress, &page, [&state](int percent) {
        if (percent > 10)
            state.progressed = true;
    });
    QObject::connect(&page, &QWebEnginePage::loadingChanged, &page, [&](const QWebEngineLoadingInfo& info) {
        // The page going on to another address: a local page may go nowhere, a page from the
        // network not where the engine refuses to take it (a local file, say). What would be
        // printed then is not the page.
        const auto bare = [](const QUrl& u) { return u.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments); };
        if (bare(info.url()) != bare(url)) {
            static const int refusals[] = {-10, -20, -27, -138, -301, -311};   // access denied, blocked, ...
            const bool refused = info.status() == QWebEngineLoadingInfo::LoadFailedStatus
                && std::find(std::begin(refusals), std::end(refusals), info.errorCode()) != std::end(refusals);
            if ((!network && info.status() == QWebEngineLoadingInfo::LoadStartedStatus) || refused) {
                if (state.elsewhere.isEmpty())
                    state.elsewhere = info.url().toDisplayString();
                return;
            }
        }
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            state.finished = true;
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            // A page the server answers with an error status (404 and the like) is a page.
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
                state.finished = true;
            } else {
                state.failed = true;
                state.reason = info.errorString();
            }
        }
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            state.progressed = true;
    });

    page.load(url);

    auto loadEnded = [&state] { return state.finished || state.failed; };
    const bool answered = network ? waitUntil([&] { return loadEnded() || state.progressed; }, kRequestSeconds) : true;
    // Tests may shorten the load limit (never lengthen it).
    const int loadSeconds = std::clamp(qEnvironmentVariableIntValue("QUILLMAR_TEST_WEB_LOAD_SECONDS"), 0, kLoadSeconds);
    const int loadLimit = loadSeconds > 0 ? loadSeconds : kLoadSeconds;
    const bool ended = answered && waitUntil(loadEnded, loadLimit);
    // A page that went elsewhere is not printed: what stands in its place is not the page.
    const auto blocked = [&guard, &quiet, &state] {
        const QString to = !state.elsewhere.isEmpty() ? state.elsewhere : guard.blockedNavigation();
        if (!to.isEmpty())
            quiet.line(QStringLiteral("The page was blocked from going on to %1.").arg(to).toUtf8());
        return !to.isEmpty();
    };
    if (blocked())
        return 1;
    if (answered && !ended) {
        quiet.line((loadLimit >= 120 ? QStringLiteral("The page took longer than %1 minutes to load.").arg(loadLimit / 60)
                                     : QStringLiteral("The page took longer than %1 seconds to load.").arg(loadLimit))
                       .toUtf8());
        return 1;
    }
    if (!ended || state.failed) {
        const QString reason = state.failed && !state.reason.isEmpty() ? QStringLiteral(": ") + state.reason : QString();
        quiet.line(QStringLiteral("The page couldn't be loaded%1.").arg(reason).toUtf8());
        return 1;
    }
    settle(scripts ? 2.5 : 0.5);
    if (blocked())
        return 1;

    const QPageLayout layout(QPageSize(letter ? QPageSize::Letter : QPageSize::A4), QPageLayout::Portrait,
                             QMarginsF(kMargin, kMargin, kMargin, kMargin), QPageLayout::Point);
    bool printed = false;
    bool success = false;
    QObject::connect(&page, &QWebEnginePage::pdfPrintingFinished, &page, [&](const QString&, bool ok) {
        success = ok;
        printed = true;
    });
    page.printToPdf(output, layout);
    if (!waitUntil([&printed] { return printed; }, kPrintSeconds) || !success) {
        quiet.line("The page couldn't be printed to a PDF.");
        return 1;
    }
    // Kept from going on while it was printed: what was printed may be what stood in its place.
    if (blocked())
        return 1;
    if (scriptsTurnedOff)
        quiet.line(kScriptsOffAsRoot);
    return 0;
}

} // namespace

} // namespace WebKitToPdf

// The module's entry, found by name by the loader in the executable.
extern "C" __attribute__((visibility("default"))) int qm_webkit_to_pdf(int argc, char** argv)
{
    return WebKitToPdf::convert(argc, argv);
}
static_assert(std::string_view(WebKitToPdf::kEntryPoint) == "qm_webkit_to_pdf");
