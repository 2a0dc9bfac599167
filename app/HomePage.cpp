#include "HomePage.h"

#include "Icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

HomePage::HomePage(QWidget* parent)
    : QWidget(parent)
{
    build();
}

HomePage::HomePage(Empty, QWidget* parent)
    : QWidget(parent)
{
}

void HomePage::build()
{
    if (isBuilt())
        return;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 30, 40, 30);

    auto* header = new QHBoxLayout;
    auto* logo = new QLabel;
    logo->setPixmap(Icons::appIcon().pixmap(64, 64));
    header->addWidget(logo);
    header->addSpacing(12);
    header->addWidget(new QLabel(QStringLiteral("<span style='font-size:22pt; font-weight:600'>Quillmar</span><br>"
                                                "<span style='color:#8D9498'>Free PDF program by Marrowbeck</span>")),
                      1);

    // The style sheet draws frames of this name as a rounded panel.
    banner = new QFrame;
    banner->setObjectName(QStringLiteral("FindBar"));
    auto* bannerRow = new QHBoxLayout(banner);
    m_bannerIcon = new QLabel;
    bannerRow->addWidget(m_bannerIcon);
    // The question wraps: the page's least width is the documents' column's, which a small
    // screen has to hold beside the side panels.
    auto* question = new QLabel(tr("Open PDF files with Quillmar by default?"));
    question->setWordWrap(true);
    bannerRow->addWidget(question, 1);
    makeDefaultButton = new QPushButton(tr("Make default…"));
    makeDefaultButton->setObjectName(QStringLiteral("Primary"));
    connect(makeDefaultButton, &QPushButton::clicked, this, &HomePage::makeDefaultRequested);
    bannerRow->addWidget(makeDefaultButton);
    banner->hide();

    openButton = new QPushButton(tr("Open a file"));
    openButton->setFixedWidth(170);
    connect(openButton, &QPushButton::clicked, this, &HomePage::openRequested);

    recentList = new QListWidget;
    connect(recentList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { emit fileActivated(item->data(Qt::UserRole).toString()); });

    layout->addLayout(header);
    layout->addSpacing(16);
    layout->addWidget(banner);
    layout->addSpacing(12);
    layout->addWidget(openButton, 0, Qt::AlignLeft);
    layout->addSpacing(20);
    layout->addWidget(new QLabel(tr("<b>Recent files</b>")));
    layout->addWidget(recentList, 1);
    setFocusProxy(recentList);
    applyIcons();
    if (isVisible()) {
        // A layout shows the widgets put into a visible page only later, from the event loop:
        // here they show and take their places before the page is next painted.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide))
                child->show();
        }
        layout->activate();
    }
}

void HomePage::applyIcons()
{
    if (!isBuilt())
        return;
    m_bannerIcon->setPixmap(Icons::get(QStringLiteral("defaultApp")).pixmap(22, 22));
    openButton->setIcon(Icons::get(QStringLiteral("open")));
}
