// The current document's embedded files: the list the Attachments panel shows, saving one, and
// the one gate through which an embedded file is ever opened in another program.

#include "MainWindow.h"

#include "AttachmentsPanel.h"
#include "DocumentTab.h"
#include "FileWrite.h"
#include "Platform.h"
#include "SideRail.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Types that run programs or carry macros when the desktop opens them: those of Windows, then
// scripts, installers, packages and launchers of Linux and macOS.
const QSet<QString>& blockedSuffixes()
{
    static const QSet<QString> suffixes = [] {
        QSet<QString> set;
        for (const char* suffix :
             {"exe", "com", "bat", "cmd", "scr", "pif", "msi", "msp", "msc", "dll", "cpl", "js", "jse", "vbs", "vbe",
              "wsf", "wsh", "ps1", "psm1", "hta", "jar", "lnk", "url", "reg", "inf", "scf", "sys", "vb", "application",
              "gadget", "msh", "appx", "appxbundle", "msix", "iso", "img", "vhd", "vhdx", "docm", "xlsm", "pptm",
              "chm", "library-ms",
              // Linux
              "sh", "bash", "zsh", "csh", "ksh", "run", "bin", "appimage", "desktop", "deb", "rpm", "snap",
              "flatpakref", "py", "pl", "rb", "jnlp", "so",
              // macOS
              "command", "app", "pkg", "dmg"})
            set.insert(QLatin1String(suffix));
        return set;
    }();
    return suffixes;
}

// The suffix that decides how the desktop treats the file: trailing dots and blanks, which some
// systems drop from names, do not hide it.
QString decidingSuffix(const QString& fileName)
{
    QString name = fileName;
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return QFileInfo(name).suffix().toLower();
}

// Writes `bytes` as a new file of mode 0600 at `path` (an earlier file of that name is replaced,
// a link there is never followed). Whether every byte arrived.
bool writePrivateCopy(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    ::unlink(native.constData());
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode stays 0600 whatever the process's umask left of it: never executable.
    ::fchmod(fd, 0600);
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written)
        ::unlink(native.constData());
    return written;
}

} // namespace

QString MainWindow::attachmentFileName(const QString& stored)
{
    QString clean;
    clean.reserve(stored.size());
    for (const QChar c : stored) {
        // Control characters, and the format characters that turn text around so that a name
        // reads otherwise than it ends, are dropped.
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean.append(c);
    }
    // Names written on Windows separate their folders with backslashes.
    clean.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QFileInfo(clean).fileName();
}

bool MainWindow::attachmentBlocked(const QString& fileName)
{
    const QString suffix = decidingSuffix(fileName);
    return fileName.isEmpty() || suffix.isEmpty() || blockedSuffixes().contains(suffix);
}

void MainWindow::refreshAttachments()
{
    DocumentTab* tab = currentTab();
    attachmentList = tab ? engine->attachments(tab->doc.id) : QList<AttachmentInfo>();
    // A panel not built yet takes the list when it is.
    if (AttachmentsPanel* panel = attachmentsPanel.built())
        panel->setAttachments(attachmentList, tab != nullptr);
    if (rightRail) {
        rightRail->actions.at(SideRail::Attachments)
            ->setText(attachmentList.isEmpty() ? tr("Attachments")
                                               : tr("Attachments (%1)").arg(attachmentList.size()));
    }
}

void MainWindow::attachmentRefusal(const QString& title, const QString& text)
{
    if (Platform::testMode()) {
        say(title + QStringLiteral(": ") + text, 2500);
        return;
    }
    QMessageBox::warning(this, title, text, QMessageBox::Ok);
}

void MainWindow::openAttachment(int index)
{
    DocumentTab* tab = currentTab();
    if (!tab || index < 0 || index >= attachmentList.size())
        return;
    const int docId = tab->doc.id;
    const qint64 limit = attachmentReadLimit;
    openAttachmentData(attachmentList.at(index).name,
                       [this, docId, index, limit] { return engine->attachmentData(docId, index, limit); });
}

bool MainWindow::saveAttachment(int index)
{
    DocumentTab* tab = currentTab();
    if (!tab || index < 0 || index >= attachmentList.size())
        return false;
    const QString fileName = attachmentFileName(attachmentList.at(index).name);

    QString target;
    if (Platform::testMode()) {
        // A scripted answer, else the run's own folder: never a fixed name in the shared
        // temporary folder, where another user could have put a link.
        target = std::exchange(testNextPath, QString());
        if (target.isEmpty())
            target = Platform::testRunFolder() + QStringLiteral("/quillmar-test-attachment-") + fileName;
    } else {
        const QString folder = QSettings().value(QStringLiteral("lastDir")).toString();
        target = QFileDialog::getSaveFileName(this, tr("Save attachment"), QDir(folder).filePath(fileName));
        if (target.isEmpty())
            return true;
    }

    const QByteArray bytes = engine->attachmentData(tab->doc.id, index, attachmentReadLimit);
    // Through a file beside the target that replaces it only when complete: a failure leaves the
    // file that was there as it was. An attachment that came without data says why.
    const qint64 size = attachmentList.at(index).size;
    QString failure = size > attachmentReadLimit
        ? tr("It holds %1; Quillmar reads attachments of up to %2.")
              .arg(QLocale().formattedDataSize(size, 2, QLocale::DataSizeIecFormat),
                   QLocale().formattedDataSize(attachmentReadLimit, 0, QLocale::DataSizeIecFormat))
        : size == 0 ? tr("It holds no data.")
                    : tr("Its data couldn't be read from the PDF.");
    if (!bytes.isEmpty()) {
        failure = FileWrite::writeFile(target, [&](QIODevice& out, QString* why) {
            // The test limit stands for a disk that takes only the start of the data.
            const QByteArray part = testAttachmentWriteLimit >= 0 ? bytes.left(testAttachmentWriteLimit) : bytes;
            if (out.write(part) == bytes.size())
                return true;
            *why = FileWrite::diskRefused();
            return false;
        });
    }
    if (!failure.isEmpty()) {
        const QString text = tr("Couldn't save \"%1\". %2")
                                 .arg(fileName.isEmpty() ? tr("(no name)") : fileName, failure)
                                 .trimmed();
        attachmentRefusal(tr("Attachment"), text);
        return false;
    }
    say(tr("Saved %1 (%2)")
            .arg(QDir::toNativeSeparators(target),
                 QLocale().formattedDataSize(bytes.size(), 2, QLocale::DataSizeIecFormat)),
        2500);
    return true;
}

void MainWindow::openAttachmentData(const QString& name, const std::function<QByteArray()>& fetch)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    if (tab->protectedView) {
        attachmentRefusal(tr("Protected View"),
                          tr("This file came from the internet, so its attachments stay closed. Choose Enable "
                             "editing in the yellow bar first if you trust it."));
        return;
    }
    const QString fileName = attachmentFileName(name);
    if (attachmentBlocked(fileName)) {
        attachmentRefusal(tr("Attachment blocked"),
                          tr("Quillmar does not open \"%1\": files of this type can run programs on your "
                             "computer.\n\nYou can still save it with Save, then check it with your antivirus "
                             "before using it.")
                              .arg(fileName.isEmpty() ? tr("(no name)") : fileName));
        return;
    }
    if (Platform::testMode()) {
        say(tr("Would ask to open %1").arg(fileName), 2500);
        return;
    }
    const QString suffix = decidingSuffix(fileName);
    QMessageBox question(QMessageBox::Question, tr("Open attachment?"),
                         tr("Open \"%1\"?\n\nAttachments can contain harmful content. Only open files from people "
                            "you trust. It opens in the program %3 uses for .%2 files.")
                             .arg(fileName, suffix, QStringLiteral("Linux")),
                         QMessageBox::Open | QMessageBox::Cancel, this);
    question.setDefaultButton(QMessageBox::Cancel);
    if (question.exec() != QMessageBox::Open)
        return;

    const QByteArray bytes = fetch();
    if (bytes.isEmpty()) {
        attachmentRefusal(tr("Attachment"), tr("Couldn't read \"%1\" from the PDF.").arg(fileName));
        return;
    }
    // Qt names no temporary folder (an empty path) when $TMPDIR names a missing one: then there is
    // none, rather than a folder made at the file system's root.
    const QString temp = QDir::tempPath();
    if (!attachmentFolder && !temp.isEmpty()) {
        // Made by mkdtemp: mode 0700, so no one else can look in or plant a file.
        auto folder = std::make_unique<QTemporaryDir>(temp + QStringLiteral("/quillmar-attachments-XXXXXX"));
        if (folder->isValid())
            attachmentFolder = std::move(folder);
    }
    if (!attachmentFolder || !writePrivateCopy(attachmentFolder->filePath(fileName), bytes)) {
        attachmentRefusal(tr("Attachment"), tr("Couldn't save a temporary copy."));
        return;
    }
    // The desktop starts the program itself, without a shell.
    QDesktopServices::openUrl(QUrl::fromLocalFile(attachmentFolder->filePath(fileName)));
}
