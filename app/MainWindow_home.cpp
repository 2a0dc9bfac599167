// The home page: the first tab, with the way to open files and the recent files.

#include "MainWindow.h"

#include "HomePage.h"

#include <QTimer>

HomePage* MainWindow::buildHome(bool contentsLater)
{
    auto* page = contentsLater ? new HomePage(HomePage::Empty{}) : new HomePage;
    recentList = page->recentList;
    connect(page, &HomePage::openRequested, this, &MainWindow::openDialog);
    connect(page, &HomePage::fileActivated, this, &MainWindow::openFile);
    connect(page, &HomePage::makeDefaultRequested, this, &MainWindow::makeDefaultApp);
    // Whether the default-app offer shows is decided when the preferences are applied.
    refreshRecent();
    return page;
}

void MainWindow::fillHome()
{
    if (!homePage || homePage->isBuilt())
        return;
    homePage->build();
    recentList = homePage->recentList;
    refreshRecent();
    // The default-app offer waited for the page, as it waits for a page out of sight.
    if (defaultAppCheckPending) {
        QTimer::singleShot(0, this, [this] {
            if (defaultAppCheckPending && homePage->isVisible())
                refreshDefaultAppBanner();
        });
    }
}
