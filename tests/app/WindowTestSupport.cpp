/*
 * The fixture gives each test fresh folders for settings and PDFs and builds the main window on
 * the first request. The free helpers let a test drive dialogs that block in exec(), by polling
 * from a timer that keeps firing inside the dialog's own event loop.
 */
#include "WindowTestSupport.h"

#include "MainWindow.h"
#include "Platform.h"

#include <QApplication>
#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolBar>

void WindowTest::SetUp()
{
    ASSERT_TRUE(dir.isValid() && settingsDir.isValid());
    // Both calls are needed: a QSettings made without a format uses the default one, and the path
    // applies to the INI format alone. They must come before the window is made, since existing
    // QSettings objects keep their path.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
}

void WindowTest::TearDown()
{
    made.reset();
}

MainWindow& WindowTest::window()
{
    // A test that resets `made` gets a new window from the next call.
    if (!made) {
        made = std::make_unique<MainWindow>();
        made->show();
        // Focus moves only inside the active window.
        made->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(made.get()));
    }
    return *made;
}

QString WindowTest::writePdf(const QString& name, const Fixture::Doc& doc)
{
    QString error;
    const QString path = dir.filePath(name);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the path
    // is returned even when writing failed.
    EXPECT_TRUE(Fixture::write(doc, path, &error)) << error.toStdString();
    return path;
}

QString WindowTest::writeBytes(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return path;
}

void answerNextModal(std::function<void(QWidget*)> answer)
{
    // An answer belongs to the test that asked for it: one whose dialog never came must not
    // answer, or hide, a dialog of a later test.
    const ::testing::TestInfo* asker = ::testing::UnitTest::GetInstance()->current_test_info();
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer, asker] {
        // The pointers are only compared, never followed. Between tests the current one is null,
        // which also ends the poll.
        if (::testing::UnitTest::GetInstance()->current_test_info() != asker) {
            poll->stop();
            poll->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before the answer runs, because the answer may spin an event loop in which a
        // live timer would fire again.
        poll->stop();
        poll->deleteLater();
        answer(modal);
    });
    poll->start();
}

void answerNextBox(QMessageBox::StandardButton button, QString* text, QString* title)
{
    answerNextModal([button, text, title](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // Text and title are read before the click, which ends the dialog.
        if (text)
            *text = box->text();
        if (title)
            *title = box->windowTitle();
        box->button(button)->click();
    });
}

InteractiveScope::InteractiveScope()
{
    Platform::setTestMode(false);
}

InteractiveScope::~InteractiveScope()
{
    // Test mode goes on whatever it was before, so the end of an inner scope also ends the effect
    // of an outer one.
    Platform::setTestMode(true);
}

QAction* barClose(const QToolBar* bar)
{
    for (QAction* action : bar->actions()) {
        if (action->text() == QLatin1String("Close"))
            return action;
    }
    return nullptr;
}

QByteArray certificateProtectedPdf()
{
    // The references follow the list order, counted from 1: the fourth entry is the encryption
    // dictionary that /Encrypt 4 0 R names.
    return Fixture::raw({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                         "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 4 /R 4 /Length 128 "
                         "/Recipients [<3000>] /CF << /DefaultCryptFilter << /CFM /AESV2 /Recipients [<3000>] >> >> "
                         "/StmF /DefaultCryptFilter /StrF /DefaultCryptFilter >>"},
                        "/Encrypt 4 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
}
