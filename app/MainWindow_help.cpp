// The terms notice at the first start.

#include "MainWindow.h"

#include "Legal.h"
#include "Platform.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QTimer>

bool MainWindow::showFirstStartNotice()
{
    if (Platform::testMode())
        return true;
    if (readSetting(Settings::kAcceptedTerms).toInt() >= Legal::kTermsVersion)
        return true;
    LegalDialog notice(LegalDialog::FirstStart, 0, this);
    // The window may still be taking its place and size from the window manager when the notice
    // comes: the notice follows it and stays in its middle.
    struct Centring : QObject {
        QWidget* window = nullptr;
        QWidget* dialog = nullptr;
        void centre() const
        {
            QRect frame = dialog->frameGeometry();
            frame.moveCenter(window->frameGeometry().center());
            dialog->move(dialog->pos() + frame.topLeft() - dialog->frameGeometry().topLeft());
        }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            const QEvent::Type type = event->type();
            // The person may still move the notice itself.
            if (type == QEvent::Resize || (watched == window && type == QEvent::Move)
                || (watched == dialog && type == QEvent::Show))
                QTimer::singleShot(0, dialog, [this] { centre(); });
            return false;
        }
    } centring;
    centring.window = this;
    centring.dialog = &notice;
    installEventFilter(&centring);
    notice.installEventFilter(&centring);
    const int answer = notice.exec();
    removeEventFilter(&centring);
    notice.removeEventFilter(&centring);
    if (answer == QDialog::Accepted) {
        writeSetting(Settings::kAcceptedTerms, Legal::kTermsVersion);
        return true;
    }
    return false;
}
