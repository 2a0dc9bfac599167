// Opening files: the one road from a file on disk to a document tab, the open dialog, drag and
// drop, the recent files, the last page read per file, and making the program the default
// application for PDF files.

#include "MainWindow.h"

#include "CreatePdf.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "HomePage.h"
#include "Icons.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "Settings.h"
#include "WinCrypto.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QTabWidget>

#include <cstdio>
#include <utility>

namespace {

const QLatin1String kRecentKey("recent");
const QLatin1String kLastPagesKey("documents/lastPages");
const QLatin1String kLastDirKey("lastDir");
const QLatin1String kPasswordMarker("password");
const QLatin1String kCertificateMarker("certificate");
constexpr int kMaxLastPages = 200;

struct FirstView {
    DocumentView::Fit fit;
    double zoom;
};

FirstView firstZoom(const QString& setting)
{
    static const QHash<QString, DocumentView::Fit> fits{
        {QStringLiteral("fitWidth"), DocumentView::FitWidth},
        {QStringLiteral("fitHeight"), DocumentView::FitHeight},
        {QStringLiteral("fitPage"), DocumentView::FitPage},
        {QStringLiteral("fitVisible"), DocumentView::FitVisible},
        {QStringLiteral("automatic"), DocumentView::FitAutomatic},
    };
    if (fits.contains(setting))
        return {fits.value(setting), 1.0};
    if (setting == QLatin1String("actual"))
        return {DocumentView::FitNone, 1.0};
    // A percentage; below 10, and text that is no 32-bit integer (read as 0), open at 10 %.
    const int percent = setting.toInt();
    return {DocumentView::FitNone, std::max(percent, 10) / 100.0};
}

DocumentView::Layout firstLayout(const QString& setting)
{
    if (setting == QLatin1String("singlePage"))
        return DocumentView::SinglePage;
    if (setting == QLatin1String("twoPages"))
        return DocumentView::TwoPages;
    if (setting == QLatin1String("twoScrolling"))
        return DocumentView::TwoScrolling;
    return DocumentView::SingleScrolling;
}

} // namespace

QString MainWindow::storedPath(const QString& path)
{
    // One key per file however it was named: a relative path or a detour through links would
    // otherwise never be found again.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool MainWindow::openFile(const QString& given)
{
    // A picture, a text, HTML or Office file becomes a new PDF instead, with the saved settings.
    const CreatePdf::Kind kind = CreatePdf::kindOf(given);
    if (kind != CreatePdf::Pdf && kind != CreatePdf::Unknown && QFileInfo(given).isFile()) {
        const bool busy = createBusy(false);
        createPdf({given}, QString());
        return !busy;
    }

    if (DocumentTab* open = tabForFile(given)) {
        tabs->setCurrentWidget(open);
        return true;
    }

    const QString path = storedPath(given);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    DocInfo info = engine->open(path, QByteArray(), true);
    QApplication::restoreOverrideCursor();

    if (info.error == kPasswordMarker && Platform::testMode())
        info = engine->open(path, qgetenv("QUILLMAR_TEST_PASSWORD"), true);
    for (int prompts = 0; info.error == kPasswordMarker && prompts < 3 && !Platform::testMode(); ++prompts) {
        bool ok = false;
        QString label = tr("%1 is protected. Enter its password:").arg(QFileInfo(path).fileName());
        if (prompts > 0)
            label = tr("The password was not correct. Try again.") + QLatin1String("\n\n") + label;
        const QString password =
            QInputDialog::getText(this, tr("Password required"), label, QLineEdit::Password, QString(), &ok);
        if (!ok)
            return false;
        info = engine->open(path, password.toUtf8(), true);
    }
    if (info.error == kCertificateMarker)
        info = openCertificateFile(path);

    if (info.id == 0) {
        if (Platform::testMode()) {
            std::fprintf(stderr, "couldn't open %s: %s\n", path.toLocal8Bit().constData(),
                         info.error.toLocal8Bit().constData());
        } else {
            const QString reason = info.error == kPasswordMarker ? tr("The password was not correct.") : info.error;
            QMessageBox::warning(this, tr("Quillmar"),
                                 tr("Couldn't open %1.\n\n%2").arg(QFileInfo(path).fileName(), reason),
                                 QMessageBox::Ok);
        }
        return false;
    }

    const bool protectedView = readSetting(Settings::kProtectedView).toString() == QLatin1String("internet")
                               && Platform::isFromInternet(path);
    DocumentTab* tab = addDocumentTab(info, protectedView);
    refreshSecurityBar(tab);

    DocumentView* view = tab->activeView;
    const FirstView first = firstZoom(readSetting(Settings::kDefaultZoom).toString());
    view->setInitialView(first.fit, first.zoom, firstLayout(readSetting(Settings::kDefaultLayout).toString()));
    if (readSetting(Settings::kReopenAtLastPage).toBool()) {
        const int page = QSettings().value(kLastPagesKey).toMap().value(path).toInt();
        if (page >= 1 && page < info.pageSizes.size())
            view->goToPage(page);
    }

    tabs->setCurrentWidget(tab);
    view->setFocus(Qt::OtherFocusReason);
    addRecent(path);
    if (info.repaired)
        say(tr("%1 is damaged; Quillmar repaired it to open it. Saving writes the repaired file.")
                .arg(QFileInfo(path).fileName()),
            6000);
    else if (info.pagesUnread > 0)
        say(PdfEngine::kPagesUnreadNote.arg(info.pagesUnread), 8000);
    return true;
}

DocInfo MainWindow::openCertificateFile(const QString& path)
{
    // The engine names the digital ID that needs its password as "idpassword:" and its id; that
    // marker never reaches the user.
    static const QLatin1String kIdPassword("idpassword:");
    DocInfo answer = engine->openCertificate(path, QString());
    for (int attempts = 0; answer.error.startsWith(kIdPassword) && attempts < 3; ++attempts) {
        const QString id = answer.error.mid(kIdPassword.size());
        QString password;
        if (Platform::testMode()) {
            if (attempts > 0)
                break;
            password = qEnvironmentVariable("QUILLMAR_TEST_ID_PASSWORD");
        } else {
            QString name = id;
            for (const WinCrypto::DigitalId& listed : WinCrypto::digitalIds()) {
                if (listed.id == id) {
                    name = listed.name;
                    break;
                }
            }
            bool ok = false;
            password = QInputDialog::getText(
                this, tr("Certificate security"),
                tr("%1 was encrypted for your digital ID \"%2\". Enter the ID's password:")
                    .arg(QFileInfo(path).fileName(), name),
                QLineEdit::Password, QString(), &ok);
            if (!ok) {
                answer.error = tr("Opening was canceled.");
                return answer;
            }
        }
        answer = engine->openCertificate(path, password);
    }
    if (answer.error.startsWith(kIdPassword))
        answer.error = tr("The digital ID's password wasn't right.");
    return answer;
}

void MainWindow::openDialog()
{
    const QString start = QSettings().value(kLastDirKey).toString();
    // A scripted run answers with the paths an earlier step gave; without them the dialog is
    // turned down as one that waits for a person.
    const QStringList files = Platform::testMode() && !testPendingPaths.isEmpty()
        ? std::exchange(testPendingPaths, QList<QString>())
        : QFileDialog::getOpenFileNames(this, tr("Open"), start, tr("PDF files (*.pdf);;All files (*)"));
    if (files.isEmpty())
        return;
    Settings::Changes().set(kLastDirKey, QFileInfo(files.first()).absolutePath()).commit();
    for (const QString& file : files)
        openFile(file);
}

void MainWindow::addRecent(const QString& given)
{
    // Writing the settings is no part of showing the first page.
    afterFirstPaint([this, path = storedPath(given)] {
        QStringList recent = Settings::storedValue(kRecentKey).toStringList();
        recent.removeAll(path);
        recent.prepend(path);
        const int keep = std::max(readSetting(Settings::kMaxRecent).toInt(), 1);
        while (recent.size() > keep)
            recent.removeLast();
        Settings::Changes().set(kRecentKey, recent).commit();
        refreshRecent();
    });
}

void MainWindow::refreshRecent()
{
    if (!recentList)
        return;
    recentList->clear();
    // Files that have gone stay listed until they drop off the end; opening one says why not.
    for (const QString& path : QSettings().value(kRecentKey).toStringList()) {
        auto* item = new QListWidgetItem(QStringLiteral("%1    %2").arg(QFileInfo(path).fileName(), path));
        item->setData(Qt::UserRole, path);
        recentList->addItem(item);
    }
}

void MainWindow::rememberPage(DocumentTab* tab)
{
    if (!tab || tab->filePath.isEmpty() || !readSetting(Settings::kReopenAtLastPage).toBool())
        return;
    QVariantMap pages = Settings::storedValue(kLastPagesKey).toMap();
    pages.insert(storedPath(tab->filePath), tab->activeView->currentPage());
    // The map is kept small by dropping the first key in its order, not the oldest entry: the
    // one just written can be the one that goes.
    while (pages.size() > kMaxLastPages)
        pages.erase(pages.begin());
    Settings::Changes().set(kLastPagesKey, pages).commit();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            openFile(url.toLocalFile());
    }
}

void MainWindow::makeDefaultApp()
{
    // The desktop entry shows the program's own icon.
    QByteArray icon;
    QBuffer iconBuffer(&icon);
    if (iconBuffer.open(QIODevice::WriteOnly))
        Icons::appIconImage(256).save(&iconBuffer, "PNG");
    QString error;
    if (!Platform::registerPdfHandler(&error, icon)) {
        QMessageBox::warning(this, tr("Default PDF app"), error, QMessageBox::Ok);
        return;
    }
    if (Platform::testMode()) {
        say(tr("(test run: the registry is not changed)"), 2500);
        return;
    }
    refreshDefaultAppBanner();
    QMessageBox::information(this, tr("Default PDF app"), tr("Quillmar now opens PDF files."), QMessageBox::Ok);
    Platform::openDefaultAppsSettings();
}

void MainWindow::offerPdfService()
{
    // Other programs' print dialogs here have no menu of scripts to add an entry to: the platform
    // writes nothing and answers why, so there is nothing to ask first.
    QString error;
    if (Platform::installPdfService(&error)) {
        say(tr("Added to the Print dialog's PDF menu."), 5000);
        return;
    }
    if (Platform::testMode())
        say(error, 5000);
    else
        QMessageBox::warning(this, tr("Print dialog"), error, QMessageBox::Ok);
}

void MainWindow::refreshDefaultAppBanner()
{
    if (!homePage)
        return;
    // Running xdg-mime (a shell script and the programs it starts) while a document opens made its
    // first page appear about a tenth of a second later; the offer only matters on the home page.
    if (!homePage->isBuilt() || !homePage->isVisible()) {
        defaultAppCheckPending = true;
        return;
    }
    defaultAppCheckPending = false;
    Platform::checkDefaultPdfApp(homePage->banner, [banner = homePage->banner](bool isDefault) {
        banner->setVisible(!isDefault);
    });
}
