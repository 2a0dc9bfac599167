// Every route that reads a file a person names refuses a name that leads to no regular file before
// it opens it: a named pipe with no writer never keeps it waiting.

#include "CreatePdf.h"
#include "PicturePage.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "WicImage.h"
#include "WinCrypto.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Runs `read` on a thread of its own and gives what it said, or nothing when it was still waiting
// after five seconds; the pipe is then given a writer for a moment, so the waiting read ends
// and the test with it.
std::optional<QString> readWithin(const QString& pipe, const std::function<QString()>& read)
{
    std::future<QString> said = std::async(std::launch::async, read);
    if (said.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return said.get();
    const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    said.wait();
    if (writer >= 0)
        ::close(writer);
    return std::nullopt;
}

} // namespace

// The guard itself, for each kind of name: a regular file and a link to one pass, as does a name
// that leads nowhere (the open that follows says so); a pipe, a link to a pipe, a device, a socket
// and a folder are refused with a sentence naming what they are, and openRegularFile never waits.
TEST(NotAFile, TheGuardNamesWhatAPathLeadsTo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString regular = dir.filePath(QStringLiteral("plain.pdf"));
    {
        QFile file(regular);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("twelve bytes");
    }
    const QString pipe = dir.filePath(QStringLiteral("pipe.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString toPipe = dir.filePath(QStringLiteral("link-to-pipe.pdf"));
    const QString toRegular = dir.filePath(QStringLiteral("link-to-plain.pdf"));
    ASSERT_TRUE(QFile::link(pipe, toPipe));
    ASSERT_TRUE(QFile::link(regular, toRegular));
    const QString socketPath = dir.filePath(QStringLiteral("socket.pdf"));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketName = QFile::encodeName(socketPath);
    ASSERT_LT(size_t(socketName.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketName.constData(), size_t(socketName.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const struct {
        QString path;
        QString kind;   // empty: read
    } cases[] = {
        {regular, {}},
        {toRegular, {}},
        {dir.filePath(QStringLiteral("missing.pdf")), {}},
        {pipe, QStringLiteral("a named pipe")},
        {toPipe, QStringLiteral("a named pipe")},
        {QStringLiteral("/dev/null"), QStringLiteral("a device")},
        {socketPath, QStringLiteral("a socket")},
        {dir.path(), QStringLiteral("a folder")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(Platform::fileKind(c.path), c.kind);
        const QString sentence = c.kind.isEmpty() ? QString() : c.path + QStringLiteral(" is ") + c.kind + QStringLiteral(", not a file.");
        EXPECT_EQ(Platform::notAFile(c.path), sentence);
        QString error = QStringLiteral("unset");
        EXPECT_EQ(Platform::refusedAsNotAFile(c.path, &error), !c.kind.isEmpty());
        EXPECT_EQ(error, c.kind.isEmpty() ? QStringLiteral("unset") : sentence);
        const std::optional<QString> opened = readWithin(pipe, [&] {
            QFile file;
            QString refused = QStringLiteral("unset");
            const bool open = Platform::openRegularFile(file, c.path, &refused);
            return open ? QString::fromLatin1(file.readAll()) : refused;
        });
        ASSERT_TRUE(opened.has_value());
        if (c.path == regular || c.path == toRegular)
            EXPECT_EQ(*opened, QStringLiteral("twelve bytes"));
        else
            EXPECT_EQ(*opened, sentence);   // empty for the missing file: the system said why
    }
    ::close(listener);
}

// Each route that reads a file a person names, at the lowest level where it meets the guard, given
// a named pipe (named as the route expects its files): each answers at once with the guard's
// sentence instead of waiting for a writer.
TEST(NotAFile, EveryRouteRefusesANamedPipeAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PdfEngine engine;
    const int target = engine.createDocument();
    ASSERT_GT(target, 0);
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const struct {
        const char* route;
        const char* name;
        std::function<QString(const QString&)> read;
    } routes[] = {
        {"open", "a.pdf", [&](const QString& p) { return engine.open(p, {}).error; }},
        {"insert and combine", "b.pdf", [&](const QString& p) { return engine.importPages(target, p, {}, {}, 0).error; }},
        {"placed picture", "c.png",
         [&](const QString& p) {
             engine.insertBlankPage(target, 0, QSizeF(200, 200));
             return engine.addImage(target, 0, p, QRectF(10, 10, 50, 50)).error;
         }},
        {"create from text", "d.txt",
         [&](const QString& p) {
             QString error;
             CreatePdf::toPdf(p, CreatePdf::TextFile, {}, out, dir.path(), {}, &error, nullptr);
             return error;
         }},
        {"create from HTML", "e.html",
         [&](const QString& p) {
             QString error;
             CreatePdf::toPdf(p, CreatePdf::HtmlFile, {}, out, dir.path(), {}, &error, nullptr);
             return error;
         }},
        {"create from an Office file", "f.docx",
         [&](const QString& p) {
             QString error;
             CreatePdf::toPdf(p, CreatePdf::kindOf(p), {}, out, dir.path(), {}, &error, nullptr);
             return error;
         }},
        {"create from a picture", "g.jpg",
         [](const QString& p) {
             QString counted, read, pixels;
             PicturePage page;
             CreatePdf::pictureCount(p, &counted);
             CreatePdf::readPicture(p, 0, &page, &read);
             CreatePdf::readPicturePixels(p, 0, &page, &pixels);
             QStringList said{counted, read, pixels};
             said.removeDuplicates();
             return said.join(QLatin1Char('|'));
         }},
        {"create from a TIFF", "h.tif",
         [](const QString& p) {
             QString counted, read;
             WicImage::Frame frame;
             WicImage::frameCount(p, &counted);
             WicImage::readFrame(p, 0, &frame, &read);
             QStringList said{counted, read};
             said.removeDuplicates();
             return said.join(QLatin1Char('|'));
         }},
        {"certificate file", "i.cer",
         [](const QString& p) {
             QString error;
             WinCrypto::certificatesInFile(p, &error);
             return error;
         }},
        {"digital ID", "j.pfx",
         [](const QString& p) {
             QString error;
             QString id;
             WinCrypto::importId(p, QStringLiteral("password"), &id, &error);
             return error;
         }},
        {"picked file", "k.pdf", [](const QString& p) {
             QString error;
             Platform::readRegularFile(p, 1 << 20, &error);
             return error;
         }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.route);
        const QString pipe = dir.filePath(QLatin1String(route.name));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const std::optional<QString> said = readWithin(pipe, [&] { return route.read(pipe); });
        ASSERT_TRUE(said.has_value()) << "still waiting for a writer";
        EXPECT_EQ(*said, pipe + QStringLiteral(" is a named pipe, not a file."));
    }
}
