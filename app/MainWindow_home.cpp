// The home page: the first tab, with the way to open files and the recent files.

#include "MainWindow.h"

#include "Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

QWidget* MainWindow::buildHome()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 30, 40, 30);

    auto* header = new QHBoxLayout;
    auto* logo = new QLabel;
    logo->setPixmap(Icons::appIcon().pixmap(64, 64));
    header->addWidget(logo);
    header->addSpacing(12);
    header->addWidget(new QLabel(QStringLiteral("<span style='font-size:22pt; font-weight:600'>Quillmar</span><br>"
                                                "<span style='color:#8D9498'>Free PDF program by Marrowbeck</span>")),
                      1);
    layout->addLayout(header);
    // The offer to become the default PDF program stands here once the desktop integration is
    // built.
    layout->addSpacing(16);
    auto* open = new QPushButton(Icons::get(QStringLiteral("open")), tr("Open a file"));
    open->setFixedWidth(170);
    connect(open, &QPushButton::clicked, this, &MainWindow::openDialog);
    layout->addWidget(open);
    layout->addSpacing(20);
    layout->addWidget(new QLabel(tr("<b>Recent files</b>")));
    recentList = new QListWidget;
    connect(recentList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { openFile(item->data(Qt::UserRole).toString()); });
    layout->addWidget(recentList, 1);
    page->setFocusProxy(recentList);
    refreshRecent();
    return page;
}
