// "Export" steps of scripted runs: the settings that the next compress or picture export takes
// instead of its dialog, and the paths where those dialogs leave a picture of themselves. The
// features themselves run by their command ids ("file.compress", "file.export").

#include "MainWindow.h"

#include <utility>

bool MainWindow::runExportTestStep(const QString& step, bool* handled)
{
    *handled = true;
    const std::pair<const char*, QString MainWindow::*> verbs[] = {
        {"nextcompress:", &MainWindow::testNextCompress},
        {"compressshot:", &MainWindow::testCompressShotPath},
        {"nextexport:", &MainWindow::testNextExport},
        {"exportshot:", &MainWindow::testExportShotPath},
    };
    for (const auto& [verb, member] : verbs) {
        const QLatin1String name(verb);
        if (step.startsWith(name)) {
            this->*member = step.mid(name.size());
            return true;
        }
    }
    *handled = false;
    return false;
}
