// Documents printed to the program: the local channel on which other programs name a printed
// file, and the opener that every road of a printed document ends in.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "PdfEngine.h"
#include "PdfPrinter.h"
#include "Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QTabWidget>

#include <memory>

namespace {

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

} // namespace

void MainWindow::startPrintedChannel()
{
    const QString name = PdfPrinter::handoffName();
    // A socket file left behind by a program that crashed would keep the name taken for good; a
    // running program's socket is never removed.
    if (QFileInfo::exists(name) && !someoneListens(name))
        QLocalServer::removeServer(name);

    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        delete server;
        return;
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] { buffer->append(socket->readAll()); });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const QStringList lines = QString::fromUtf8(*buffer).split(QLatin1Char('\n'));
                socket->deleteLater();
                const QString path = lines.value(0).trimmed();
                const QString title = lines.value(1).trimmed();
                if (path.isEmpty() || !QFileInfo::exists(path))
                    return;
                if (isMinimized())
                    showNormal();
                openPrinted(path, title);
                raise();
                activateWindow();
            });
        }
    });
}

bool MainWindow::openPrinted(const QString& path, const QString& title)
{
    DocInfo info = engine->open(path, QByteArray());
    if (info.id == 0) {
        const QString message = tr("The printed document couldn't be opened: %1").arg(info.error);
        if (Platform::testMode())
            say(message, 2500);
        else
            QMessageBox::warning(this, tr("Quillmar PDF printer"), message, QMessageBox::Ok);
        return false;
    }
    // The tab is a new document that was never saved: the engine reads the printed file, but
    // saving asks for a place of its own.
    info.path.clear();
    const int pages = int(info.pageSizes.size());
    DocumentTab* tab = addDocumentTab(info, false);
    ++newDocumentCount;
    tab->displayName = title.isEmpty() ? tr("Printed document") : title;
    updateTabTitle(tab);
    tabs->setCurrentWidget(tab);
    tab->activeView->setFocus(Qt::OtherFocusReason);
    raise();
    activateWindow();
    say(tr("Printed to Quillmar PDF: %1 page%2. Save it with Ctrl+S.")
            .arg(pages)
            .arg(pages == 1 ? QString() : QStringLiteral("s")),
        6000);
    return true;
}
