#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <cstdlib>
#include <unistd.h>

namespace Platform {
namespace {
bool g_testMode = false;
}

void setTestMode(bool on)
{
    g_testMode = on;
}

bool testMode()
{
    return g_testMode;
}

QString testRunFolder()
{
    static QMutex lock;
    static QString folder;
    const QMutexLocker locker(&lock);
    if (folder.isEmpty()) {
        QByteArray templ = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quillmar-test-XXXXXX"));
        if (::mkdtemp(templ.data()))
            folder = QFile::decodeName(templ);
        else
            folder = QDir::tempPath() + QStringLiteral("/quillmar-test-") + QString::number(::getpid());
    }
    return folder;
}

} // namespace Platform
