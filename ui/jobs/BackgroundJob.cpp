/*
 * Runs a job's work on one std::thread and displays its progress in a strip. startThread()
 * launches the work, and stopAndJoin() raises the flag and waits for the work to return. JobStrip
 * knows nothing of the thread: its owner feeds it progress and calls leave() at the end.
 */
#include "BackgroundJob.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <system_error>

bool BackgroundJob::testRefuseThreads = false;

BackgroundJob::BackgroundJob(QObject* parent)
    : QObject(parent)
{
}

BackgroundJob::~BackgroundJob()
{
    // Destroying a std::thread that is still joinable terminates the program. After a derived
    // destructor's own call, this one finds nothing left to join.
    stopAndJoin();
}

bool BackgroundJob::startThread(std::function<void()> work, QString* error)
{
    try {
        // Thrown inside the try, so a test takes the same path as a real refusal.
        if (testRefuseThreads)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        thread = std::thread(std::move(work));
        return true;
    } catch (const std::system_error& e) {
        // The system is out of threads (or refuses more): the job never ran.
        *error = QString::fromLocal8Bit(e.code().message());
        return false;
    }
}

void BackgroundJob::stopAndJoin()
{
    // Set before the join, which would otherwise wait for the work to run to its end.
    stopRequested = true;
    if (thread.joinable())
        thread.join();
}

JobStrip::JobStrip(const QString& text, int total, const QMargins& margins, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(margins);
    label = new QLabel(text);
    bar = new QProgressBar;
    bar->setRange(0, total);
    bar->setValue(0);
    bar->setFixedWidth(160);
    stop = new QPushButton(tr("Stop"));
    layout->addWidget(label);
    layout->addWidget(bar);
    layout->addWidget(stop);
    connect(stop, &QPushButton::clicked, this, [this] { label->setText(tr("Stopping…")); });
}

void JobStrip::handBackFocus(QWidget* to)
{
    const QWidget* focus = QApplication::focusWidget();
    // isAncestorOf() doesn't count the widget itself, hence the separate comparison.
    if (to && focus && (focus == this || isAncestorOf(focus)))
        to->setFocus(Qt::OtherFocusReason);
}

void JobStrip::leave(QWidget* to)
{
    // Comes first because removeWidget() hides the strip, and hiding moves the focus elsewhere.
    handBackFocus(to);
    if (auto* bar = qobject_cast<QStatusBar*>(parentWidget()))
        bar->removeWidget(this);
    deleteLater();
}

void JobStrip::showProgress(int done, const QString& text)
{
    bar->setValue(done);
    label->setText(text);
}
