#pragma once

#include <QMargins>
#include <QObject>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

// The common ground of the window's background jobs (export to Office, and the other long
// conversions as they join): a QObject owned by the window that holds copies of its inputs, an
// atomic stop flag and one thread. The thread runs the job's work, which reports back only
// through queued signals; the GUI thread owns the object, sets the flag and deletes it.
class BackgroundJob : public QObject {
    Q_OBJECT
public:
    // Written by the GUI thread (Stop, the script driver, the destructor), read by the job's
    // thread before each item.
    std::atomic<bool> stopRequested {false};

    // Test seam: when set, starting a thread fails as when the system refuses one.
    static bool testRefuseThreads;

protected:
    explicit BackgroundJob(QObject* parent);
    // Each job's own destructor calls stopAndJoin first, while the members its work reads live.
    ~BackgroundJob() override;

    // Runs `work` on the job's thread; false with the system's reason in *error when no thread
    // could be started (nothing runs then). Called once.
    bool startThread(std::function<void()> work, QString* error);
    // Asks the work to stop and waits until it has returned. Safe to call more than once.
    void stopAndJoin();

private:
    std::thread thread;
};

// The status-bar strip of a running job: a label, a progress bar (0..total, 160 pixels) and
// "Stop", left to right. Stop only changes the label; the job's owner connects its effect.
class JobStrip : public QWidget {
    Q_OBJECT
public:
    JobStrip(const QString& text, int total, const QMargins& margins, QWidget* parent = nullptr);

    // After `done` of the total: the bar's value and the label's text.
    void showProgress(int done, const QString& text);
    // Before the strip goes: when the focus is in it (its Stop was clicked), it goes to `to`
    // rather than on along the window's chain.
    void handBackFocus(QWidget* to);
    // The job is over: the focus it has goes back to `to` (handBackFocus), then the strip leaves
    // its status bar and is deleted once control returns to the event loop.
    void leave(QWidget* to);

    QLabel* label = nullptr;
    QProgressBar* bar = nullptr;
    QPushButton* stop = nullptr;
};
