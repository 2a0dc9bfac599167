#pragma once

#include "FixtureBuilder.h"

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class MainWindow;
class QAction;
class QToolBar;
class QWidget;

// A window test: a settings store and a folder of its own, PDFs written into that folder, and
// the window made on demand (after the test has put its settings in place) and shown off screen.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    MainWindow& window();
    QString writePdf(const QString& name, const Fixture::Doc& doc);
    QString writeBytes(const QString& name, const QByteArray& bytes);

    QTemporaryDir dir;
    QTemporaryDir settingsDir;
    std::unique_ptr<MainWindow> made;
};

// Runs `answer` on the next modal dialog once it shows, so that code running a dialog's exec()
// can be driven from a test. Each call answers one dialog, shown before the test that asked ends.
void answerNextModal(std::function<void(QWidget*)> answer);
// Clicks `button` on the next modal dialog, which must be a message box; its text and title go to
// *text and *title when they are given.
void answerNextBox(QMessageBox::StandardButton button, QString* text = nullptr, QString* title = nullptr);

// Flips the process's test mode for one scope: the window asks its questions only outside it.
class InteractiveScope {
public:
    InteractiveScope();
    ~InteractiveScope();
};

// The Close action of a mode bar, wherever the bar has put it; null when it has none.
QAction* barClose(const QToolBar* bar);

// A file encrypted for certificate holders by a public-key security handler.
QByteArray certificateProtectedPdf();
