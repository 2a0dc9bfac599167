#include "MainWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmar"));
    QApplication::setOrganizationName(QStringLiteral("Marrowbeck"));
    QApplication::setApplicationVersion(QStringLiteral("0.9.10"));

    MainWindow window;
    window.show();
    return app.exec();
}
