#include "LoopbackServer.h"
#include "OtherUser.h"
#include "WebEngineSkip.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

// The web-page helper mode of the real executable, offline: pages come from a loopback server of
// the test's own and from local files. Every run's output is read with poppler's tools.
namespace {

QByteArray pngOf(QColor colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A page with static text, a picture and a script that writes more text.
QByteArray pageHtml(const QByteArray& picture)
{
    return "<!doctype html><html><body><p>Static words here</p><img src=\"" + picture
           + "\" width=\"200\" height=\"150\"><p id=\"s\"></p>"
             "<script>document.getElementById('s').textContent = 'Written by script';"
             "console.log('a console line');</script></body></html>";
}

QString tool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(30000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString pageSize(const QString& pdf)
{
    for (const QString& line : tool(QStringLiteral("pdfinfo"), {pdf}).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Page size:")))
            return line.section(QLatin1Char(':'), 1).trimmed().section(QLatin1String(" pts"), 0, 0);
    }
    return {};
}

int imageCount(const QString& pdf)
{
    const QStringList lines = tool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return std::max(0, int(lines.size()) - 2);   // two header lines
}

struct HelperRun {
    const char* name = "";
    QStringList args = {};              // after the mode
    int code = 0;
    QString err = {};                   // exactly, without the line feed; empty: nothing at all
    QString size = {};                  // pdfinfo's page size, when a PDF is written
    QStringList present = {};           // words in pdftotext's output
    QStringList absent = {};
    bool picture = false;
    std::shared_ptr<QProcess> process = {};
};

} // namespace

TEST(WebPdf, HelperTurnsPagesIntoPdfsOffline)
{
    QM_SKIP_WEB_ENGINE_UNDER_SANITIZER();
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        GTEST_SKIP() << "poppler-utils are not installed";
    LoopbackServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/page.html"), {200, pageHtml("/red.png")}, "text/html; charset=utf-8");
    server.setRoute(QStringLiteral("/red.png"), {200, pngOf(Qt::red)}, "image/png");
    server.setRoute(QStringLiteral("/gone.html"), {404, "<html><body><p>Nothing lives here</p></body></html>"},
                    "text/html");
    // A port that refuses: one taken and closed again.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }

    QTemporaryDir dir;
    QTemporaryDir home;
    ASSERT_TRUE(dir.isValid() && home.isValid());
    const QString html = dir.filePath(QStringLiteral("local.html"));
    {
        QFile picture(dir.filePath(QStringLiteral("blue.png")));
        ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
        picture.write(pngOf(Qt::blue));
        QFile file(html);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pageHtml("blue.png"));
    }
    const QString url = server.url(QStringLiteral("/page.html")).toString();
    auto out = [&](const char* name) { return dir.filePath(QLatin1String(name) + QStringLiteral(".pdf")); };
    const QString a4 = QStringLiteral("594.96 x 841.92");
    const QString letter = QStringLiteral("612 x 792");
    const QString usage = QStringLiteral("usage: --webkit-to-pdf <address or file> <out.pdf> <scripts 0|1> <letter|a4>");
    const QStringList script{QStringLiteral("Written")}, staticText{QStringLiteral("Static")};
    const bool superuser = geteuid() == 0;

    HelperRun runs[] = {
        {"no arguments", {}, 1, usage},
        {"two arguments", {url, out("two")}, 1, usage},
        // As the superuser the web engine runs without its sandbox, and so without page scripts,
        // and the helper says so.
        superuser ? HelperRun{"script on as the superuser: off", {url, out("on"), QStringLiteral("1")}, 0,
                              QStringLiteral("Page scripts were turned off because Quillmar runs as the administrator (root)."), a4,
                              staticText, script, true}
                  : HelperRun{"script on, A4 by default", {url, out("on"), QStringLiteral("1")}, 0, {}, a4,
                              script + staticText, {}, true},
        {"scripts 0", {url, out("off0"), QStringLiteral("0")}, 0, {}, a4, staticText, script},
        {"scripts true", {url, out("offtrue"), QStringLiteral("true"), QStringLiteral("a4")}, 0, {}, a4, staticText, script},
        {"scripts 10", {url, out("off10"), QStringLiteral("10")}, 0, {}, a4, staticText, script},
        {"letter", {url, out("letter"), QStringLiteral("0"), QStringLiteral("letter")}, 0, {}, letter},
        {"Letter is A4", {url, out("Letter"), QStringLiteral("0"), QStringLiteral("Letter")}, 0, {}, a4},
        {"a5 is A4", {url, out("a5"), QStringLiteral("0"), QStringLiteral("a5")}, 0, {}, a4},
        {"local file by path", {html, out("path"), QStringLiteral("0")}, 0, {}, a4, staticText, {}, true},
        {"local file as URL", {QUrl::fromLocalFile(html).toString(), out("fileurl"), QStringLiteral("0")}, 0, {}, a4,
         staticText, {}, true},
        {"capital scheme is a file", {QStringLiteral("HTTP") + url.mid(4), out("caps"), QStringLiteral("0")}, 1,
         QStringLiteral("The page couldn't be loaded: net::ERR_FILE_NOT_FOUND.")},
        {"refused", {QStringLiteral("http://127.0.0.1:%1/").arg(closedPort), out("refused"), QStringLiteral("0")}, 1,
         QStringLiteral("The page couldn't be loaded: net::ERR_CONNECTION_REFUSED.")},
        {"missing file", {dir.filePath(QStringLiteral("none.html")), out("none"), QStringLiteral("0")}, 1,
         QStringLiteral("The page couldn't be loaded: net::ERR_FILE_NOT_FOUND.")},
        {"404 is a page", {server.url(QStringLiteral("/gone.html")).toString(), out("gone"), QStringLiteral("0")}, 0, {},
         a4, {QStringLiteral("Nothing")}},
    };

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.insert(QLatin1String(name), home.filePath(QLatin1String(name)));
    // The usage line alone, before any web engine starts.
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUILLMAR_EXECUTABLE), {QStringLiteral("--webkit-to-pdf"), url, out("x")});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()), usage + QLatin1Char('\n'));
        EXPECT_FALSE(QFileInfo::exists(out("x")));
    }
    // All runs at once, the server answering them from this thread's event loop.
    for (HelperRun& run : runs) {
        run.process = std::make_shared<QProcess>();
        run.process->setProcessEnvironment(env);
        run.process->start(QStringLiteral(QUILLMAR_EXECUTABLE), QStringList{QStringLiteral("--webkit-to-pdf")} + run.args);
    }
    QDeadlineTimer deadline(300000);
    auto running = [&] {
        for (const HelperRun& run : runs) {
            if (run.process->state() != QProcess::NotRunning)
                return true;
        }
        return false;
    };
    while (running() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (HelperRun& run : runs) {
        SCOPED_TRACE(run.name);
        ASSERT_EQ(run.process->state(), QProcess::NotRunning);
        EXPECT_EQ(run.process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.process->exitCode(), run.code);
        EXPECT_TRUE(run.process->readAllStandardOutput().isEmpty());
        const QString err = QString::fromLocal8Bit(run.process->readAllStandardError());
        EXPECT_EQ(err, run.err.isEmpty() ? QString() : run.err + QLatin1Char('\n'));
        if (run.code != 0)
            continue;
        const QString pdf = run.args.value(1);
        EXPECT_EQ(pageSize(pdf), run.size);
        const QString text = tool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        for (const QString& word : run.present) {
            EXPECT_TRUE(text.contains(word)) << word.toStdString() << " in " << text.toStdString();
        }
        for (const QString& word : run.absent) {
            EXPECT_FALSE(text.contains(word)) << word.toStdString() << " in " << text.toStdString();
        }
        if (run.picture) {
            EXPECT_GE(imageCount(pdf), 1);
        }
    }
    // Off the record: nothing of the web engine's is kept in the user's folders.
    QStringList kept;
    for (QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();)
        kept << it.next();
    EXPECT_TRUE(kept.isEmpty()) << kept.join(QLatin1Char('\n')).toStdString();
}

// The helper's web engine is a module beside the program, loaded in that mode only, and only from
// there: a copy of the program in a folder without it says so in its one line and ends with 1,
// though a module of that name lies in the working folder and on the library search path.
TEST(WebPdf, HelperModuleIsTakenOnlyFromBesideTheProgram)
{
    QTemporaryDir alone;
    QTemporaryDir planted;
    ASSERT_TRUE(alone.isValid() && planted.isValid());
    const QFileInfo program(QStringLiteral(QUILLMAR_EXECUTABLE));
    const QString copy = alone.filePath(program.fileName());
    ASSERT_TRUE(QFile::copy(program.filePath(), copy));
    QStringList modules;
    for (const QFileInfo& file : program.dir().entryInfoList({QStringLiteral("*webpdf*")}, QDir::Files)) {
        modules << file.fileName();
        ASSERT_TRUE(QFile::copy(file.filePath(), planted.filePath(file.fileName())));
    }
    ASSERT_FALSE(modules.isEmpty()) << "no web page module beside " << program.filePath().toStdString();

    const QString html = planted.filePath(QStringLiteral("page.html"));
    {
        QFile file(html);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!doctype html><p>Words</p>");
    }
    const QString output = planted.filePath(QStringLiteral("page.pdf"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), planted.path());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(planted.path());
    process.start(copy, {QStringLiteral("--webkit-to-pdf"), html, output, QStringLiteral("0")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(err.startsWith(QStringLiteral("The web page helper couldn't be loaded: "))) << err.toStdString();
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    EXPECT_TRUE(err.endsWith(QLatin1Char('\n')));
    EXPECT_FALSE(QFileInfo::exists(output));
}

namespace {

// Runs the helper on a local page with page scripts on, serving the loopback server meanwhile.
// The superuser's helper runs no scripts, so then the helper runs as the unprivileged "nobody"
// (the web engine's sandbox off, as it can't start for that user here); its files lie in folders
// that user can reach. Returns the exit code, -1 when it didn't end.
int runScriptedPage(const QString& html, const QString& pdf, const QString& home, QString* err)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QString program = QStringLiteral(QUILLMAR_EXECUTABLE);
    QStringList args{QStringLiteral("--webkit-to-pdf"), html, pdf, QStringLiteral("1")};
    if (geteuid() == 0) {
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups"), QStringLiteral("--"), program} + args;
        program = QStringLiteral("setpriv");
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    QDeadlineTimer deadline(240000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    *err = QString::fromLocal8Bit(process.readAllStandardError());
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Why runScriptedPage cannot run the helper with page scripts on; empty when it can.
QString unreachableForScripts()
{
    return geteuid() == 0 ? OtherUser::cannotRun(QStringLiteral(QUILLMAR_EXECUTABLE), 65534, 65534) : QString();
}

// Writes `html` as the page `name` in `dir` and runs it with page scripts on (runScriptedPage),
// the folder and a home folder in it open to the user that runs it; the text of the PDF printed.
QString printScriptedPage(const QTemporaryDir& dir, const QString& name, const QByteArray& html)
{
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::WriteOther
                      | QFile::ExeOther;
    QFile::setPermissions(dir.path(), open);
    const QString home = dir.filePath(QStringLiteral("home"));
    EXPECT_TRUE(QDir().mkpath(home));
    QFile::setPermissions(home, open);
    const QString page = dir.filePath(name);
    {
        QFile file(page);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(html);
    }
    const QString pdf = page + QStringLiteral(".pdf");
    QString err;
    EXPECT_EQ(runScriptedPage(page, pdf, home, &err), 0) << err.toStdString();
    return tool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
}

} // namespace

// A local page's scripts reach no server, a loopback one neither: a WebSocket, a WebTransport
// session and a fetch are refused before any connection is made, while the script itself runs
// and writes its words.
TEST(WebPdf, LocalPageScriptsOpenNoConnection)
{
    QM_SKIP_WEB_ENGINE_UNDER_SANITIZER();
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "poppler-utils are not installed";
    if (const QString why = unreachableForScripts(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    LoopbackServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/fetched"), {200, "Fetched words"}, "text/plain");
    const QString http = server.url(QString()).toString();
    const QString ws = QStringLiteral("ws") + http.mid(4);
    const QString https = QStringLiteral("https") + http.mid(4);
    // A WebTransport session starts with a datagram to the same port.
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress::LocalHost, server.url(QString()).port()));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = printScriptedPage(
        dir, QStringLiteral("socket.html"),
        ("<!doctype html><html><body><p id=\"s\">Quiet page</p><script>"
         "document.getElementById('s').textContent = 'Page script ran';"
         "try { new WebSocket('" + ws + "/socket'); } catch (e) {}"
         "try { new WebTransport('" + https + "/transport'); } catch (e) {}"
         "fetch('" + http + "/fetched').then(r => r.text()).then(t => document.body.append(t), () => {});"
         "</script></body></html>")
            .toUtf8());
    EXPECT_TRUE(text.contains(QStringLiteral("Page script ran"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Fetched"))) << text.toStdString();
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(udp.hasPendingDatagrams());
}

// A local page's scripts make no peer connection: a STUN server over UDP and a TURN server over
// TCP on loopback, named by the page itself and by a frame it makes, hear nothing (a STUN request
// and a TURN allocation would carry the page's path in their user name). The script itself runs.
TEST(WebPdf, LocalPageMakesNoPeerConnection)
{
    QM_SKIP_WEB_ENGINE_UNDER_SANITIZER();
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "poppler-utils are not installed";
    if (const QString why = unreachableForScripts(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    LoopbackServer turn;
    ASSERT_TRUE(turn.isListening());
    QUdpSocket stun;
    ASSERT_TRUE(stun.bind(QHostAddress::LocalHost, 0));
    const QByteArray servers = "{iceServers: [{urls: 'stun:127.0.0.1:" + QByteArray::number(stun.localPort())
                               + "'}, {urls: 'turn:127.0.0.1:" + QByteArray::number(turn.url(QString()).port())
                               + "?transport=tcp', username: 'u' + location.pathname, credential: 'c'}]}";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = printScriptedPage(dir, QStringLiteral("peer.html"),
                                           "<!doctype html><html><body><p id=\"s\">Quiet page</p><p id=\"k\"></p><script>"
                                           "document.getElementById('s').textContent = 'Page script ran';"
                                           "function call(w, tag) {"
                                           "  try {"
                                           "    const Peer = w.RTCPeerConnection || w.webkitRTCPeerConnection;"
                                           "    const pc = new Peer(" + servers + ");"
                                           "    pc.createDataChannel('d');"
                                           "    pc.createOffer().then(o => pc.setLocalDescription(o));"
                                           "    document.getElementById('k').textContent += ' Peer made ' + tag;"
                                           "  } catch (e) {}"
                                           "}"
                                           "call(window, 'page');"
                                           "const f = document.createElement('iframe');"
                                           "document.body.appendChild(f);"
                                           "call(f.contentWindow, 'frame');"
                                           "</script></body></html>");
    EXPECT_TRUE(text.contains(QStringLiteral("Page script ran"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Peer made"))) << text.toStdString();
    // Gathering would have begun within the page's settling time; a little more for the packets.
    QDeadlineTimer late(1000);
    while (!late.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(stun.hasPendingDatagrams());
    EXPECT_EQ(turn.connections(), 0);
}

// A page that goes elsewhere it may not (a local page's refresh to another file, of its folder or
// not, or to a server) is reported as blocked, not printed as the empty or error page left in its
// place; a server's page that the web engine keeps from going on to a local file stays, and is
// printed. A page whose loading outlasts the limit (shortened here) says so.
TEST(WebPdf, BlockedAndSlowPagesSaySo)
{
    QM_SKIP_WEB_ENGINE_UNDER_SANITIZER();
    LoopbackServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/elsewhere"), {200, "<p>Elsewhere</p>"}, "text/html");
    server.setRoute(QStringLiteral("/to-file"),
                    {200, "<meta http-equiv=\"refresh\" content=\"0; url=file:///etc/hostname\"><p>Here</p>"},
                    "text/html");
    server.setRoute(QStringLiteral("/slow"), {200, "<p>Slow words</p><img src=\"/late.png\">"}, "text/html");
    server.setRoute(QStringLiteral("/late.png"), {200, "x", 0, 30000}, "image/png");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto page = [&](const char* name, const QByteArray& html) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(html);
        return path;
    };
    const QString beside = page("beside.html", "<p>Beside words</p>");
    const struct {
        const char* name;
        QString address;
        QString err;          // empty: a PDF of the page, with the words "Here"
    } cases[] = {
        {"refresh to a file", page("to-file.html", "<meta http-equiv=\"refresh\" content=\"0; url=file:///etc/hostname\"><p>Here</p>"),
         QStringLiteral("The page was blocked from going on to file:///etc/hostname.")},
        {"refresh to a page of its folder",
         page("to-beside.html", "<meta http-equiv=\"refresh\" content=\"0; url=beside.html\"><p>Here</p>"),
         QStringLiteral("The page was blocked from going on to %1.").arg(QUrl::fromLocalFile(beside).toDisplayString())},
        {"refresh to a server",
         page("to-server.html", "<meta http-equiv=\"refresh\" content=\"0; url=" + server.url(QStringLiteral("/elsewhere")).toEncoded()
                                    + "\"><p>Here</p>"),
         QStringLiteral("The page was blocked from going on to %1.").arg(server.url(QStringLiteral("/elsewhere")).toDisplayString())},
        {"server page to a file", server.url(QStringLiteral("/to-file")).toString(), {}},
        {"slow", server.url(QStringLiteral("/slow")).toString(), QStringLiteral("The page took longer than 3 seconds to load.")},
    };
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const auto& c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (c.err.contains(QStringLiteral("longer")))
            env.insert(QStringLiteral("QUILLMAR_TEST_WEB_LOAD_SECONDS"), QStringLiteral("3"));
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->setProcessEnvironment(env);
        runs.back()->start(QStringLiteral(QUILLMAR_EXECUTABLE),
                           {QStringLiteral("--webkit-to-pdf"), c.address, dir.filePath(QLatin1String(c.name) + QStringLiteral(".pdf")),
                            QStringLiteral("0")});
    }
    QDeadlineTimer deadline(120000);
    const auto running = [&] {
        return std::any_of(runs.cbegin(), runs.cend(), [](const auto& p) { return p->state() != QProcess::NotRunning; });
    };
    while (running() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(runs[i]->state(), QProcess::NotRunning);
        const QString err = QString::fromLocal8Bit(runs[i]->readAllStandardError());
        if (cases[i].err.isEmpty()) {
            EXPECT_EQ(runs[i]->exitCode(), 0) << err.toStdString();
            const QString pdf = dir.filePath(QLatin1String(cases[i].name) + QStringLiteral(".pdf"));
            const QString text = tool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
            EXPECT_TRUE(text.contains(QStringLiteral("Here"))) << text.toStdString();
        } else {
            EXPECT_EQ(runs[i]->exitCode(), 1);
            EXPECT_EQ(err.toStdString(), (cases[i].err + QLatin1Char('\n')).toStdString());
        }
    }
}
