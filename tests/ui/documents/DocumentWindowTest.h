#pragma once

#include "WindowTestSupport.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <string>

class DocumentTab;

// A window test that drives the window through its command ids and reads what it says.
class DocumentWindowTest : public WindowTest {
protected:
    // Runs a window command by its id, as its menu entry or keys would; it must be enabled.
    void command(const char* id);
    // The tab's text in the tab bar (with " *" while modified).
    QString tabText(DocumentTab* tab);
    // Opens the document as a new current tab, in Protected View when asked.
    DocumentTab* openTab(const Fixture::Doc& doc, bool protectedView = false);
    // What the window said in test mode (its notes) while `act` ran.
    static std::string notes(const std::function<void()>& act);
    // Waits until the engine has done what the view asked of it (its pages drawn and read), so
    // that what runs next is the only work of the engine.
    void settleEngine();
    // Runs `work`, pressing the Stop of the window's busy box ("Working…") once, when it shows:
    // whether it was pressed.
    bool pressingBusyStop(const std::function<void()>& work);

private:
    int openedFiles = 0;
};

// Catches what the window hands the desktop to open, instead of a real program, for its lifetime.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    QList<QUrl> urls;
    QList<QByteArray> contents;   // each file's bytes as it was handed over
public slots:
    void open(const QUrl& url);
};
