#include "Platform.h"
#include "Update.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

// Every test binary runs as a QApplication on the offscreen platform unless told otherwise
// (ctest lists the tests by running the binary without the tests' environment), in test mode so
// that logs and data stay in a private folder of this run.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No test talks to a speech server, nor starts one (the programs it runs inherit this): a
    // server left speaking without a sound device blocks the next client that connects. Speech
    // then comes from the engines that need no server, as on a machine without one.
    const QString noServer = QDir::temp().filePath(
        QStringLiteral("quillmar-no-speechd-%1").arg(QCoreApplication::applicationPid()));
    qputenv("SPEECHD_ADDRESS", "unix_socket:" + noServer.toLocal8Bit());
    qputenv("SPEECHD_CMD", "/bin/false");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmar"));
    QApplication::setOrganizationName(QStringLiteral("Marrowbeck-Test"));
    QStandardPaths::setTestModeEnabled(true);
    Platform::setTestMode(true);
    // As the program in test mode: update checks read an empty local folder, never a server.
    Update::useTestEnvironment();
    const int result = RUN_ALL_TESTS();
    QDir(Platform::testRunFolder()).removeRecursively();
    return result;
}
