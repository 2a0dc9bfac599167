#pragma once

#include <QObject>

class MainWindow;

// Routes the files that the desktop hands to the running program: a printed job (a file in the
// data folder's "Printed" subfolder) to the printed-document opener, any other file to
// MainWindow::openFile. Consumes every FileOpen event, also one without a path.
class FileOpenFilter : public QObject {
public:
    explicit FileOpenFilter(MainWindow* window)
        : window(window)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindow* window;   // not owned
};
