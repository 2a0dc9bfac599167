// The home page: the first tab, with the way to open files and the recent files.

#include "MainWindow.h"

#include "HomePage.h"

HomePage* MainWindow::buildHome()
{
    auto* page = new HomePage;
    recentList = page->recentList;
    connect(page, &HomePage::openRequested, this, &MainWindow::openDialog);
    connect(page, &HomePage::fileActivated, this, &MainWindow::openFile);
    // The offer to become the default PDF program shows once the desktop integration is built.
    refreshRecent();
    return page;
}
