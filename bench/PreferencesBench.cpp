// The time from the Preferences command to its dialog on the screen, beside the same for the
// Document Properties command, through the window's own commands: the first opening of each in a
// fresh process (nothing fetched yet) and the median of the next ones. Exit code 1 when the first
// Preferences dialog takes more than 0.5 s to show, 2 when a run failed.
//
//   bench_preferences [rounds]

#include "BenchUtil.h"
#include "DocPropertiesDialog.h"
#include "PreferencesDialog.h"
#include "WindowBench.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

// Notes when a dialog of type T shows and closes it right away.
template <typename T>
class ShowWatch : public QObject {
public:
    QElapsedTimer clock;
    double shownMs = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && shownMs < 0) {
            if (auto* dialog = qobject_cast<T*>(watched)) {
                shownMs = double(clock.nsecsElapsed()) / 1e6;
                QTimer::singleShot(0, dialog, &QDialog::reject);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Milliseconds from triggering command `id` to its dialog of type T showing; negative when none did.
template <typename T>
double timeCommand(MainWindow& window, const QString& id)
{
    QAction* command = window.commandById(id);
    if (!command)
        return -1;
    ShowWatch<T> watch;
    qApp->installEventFilter(&watch);
    watch.clock.start();
    command->trigger();
    qApp->removeEventFilter(&watch);
    return watch.shownMs;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = Bench::countArg(argc, argv, 1, 5);
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    if (Bench::openInWindow(window, Fixture::numberedPages(3), dir).isEmpty())
        return 2;

    const double prefsFirst = timeCommand<PreferencesDialog>(window, QStringLiteral("edit.preferences"));
    const double propsFirst = timeCommand<DocPropertiesDialog>(window, QStringLiteral("file.properties"));
    std::vector<double> prefs;
    std::vector<double> props;
    for (int i = 0; i < rounds; ++i) {
        prefs.push_back(timeCommand<PreferencesDialog>(window, QStringLiteral("edit.preferences")));
        props.push_back(timeCommand<DocPropertiesDialog>(window, QStringLiteral("file.properties")));
        if (prefs.back() < 0 || props.back() < 0)
            break;
    }
    if (prefsFirst < 0 || propsFirst < 0 || prefs.back() < 0 || props.back() < 0) {
        std::fprintf(stderr, "a dialog did not show\n");
        return 2;
    }
    std::printf("command to dialog shown   first    median of %d more\n", rounds);
    std::printf("Preferences               %7.1f ms %7.1f ms\n", prefsFirst, Bench::median(prefs));
    std::printf("Document Properties       %7.1f ms %7.1f ms\n", propsFirst, Bench::median(props));
    const bool met = prefsFirst <= 500;
    std::printf("goal: Preferences within 500 ms: %s\n", met ? "met" : "missed");
    return met ? 0 : 1;
}
