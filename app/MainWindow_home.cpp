// The home page: the first tab, with the way to open files and the recent files.

#include "MainWindow.h"

#include "HomePage.h"

HomePage* MainWindow::buildHome()
{
    auto* page = new HomePage;
    recentList = page->recentList;
    connect(page, &HomePage::openRequested, this, &MainWindow::openDialog);
    connect(page, &HomePage::fileActivated, this, &MainWindow::openFile);
    connect(page, &HomePage::makeDefaultRequested, this, &MainWindow::makeDefaultApp);
    // Whether the default-app offer shows is decided when the preferences are applied.
    refreshRecent();
    return page;
}
