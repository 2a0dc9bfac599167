#include "MainWindow.h"
#include "Platform.h"
#include "RenderTest.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmar"));
    QApplication::setOrganizationName(QStringLiteral("Marrowbeck"));
    QApplication::setApplicationVersion(QStringLiteral("0.9.10"));

    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("--render-test")) {
        QApplication::setOrganizationName(QStringLiteral("Marrowbeck-Test"));
        Platform::setTestMode(true);
        return RenderTest::run(args.at(2), args.at(3));
    }

    MainWindow window;
    window.show();
    return app.exec();
}
