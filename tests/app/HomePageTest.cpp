/*
 * Drives the home page's widgets directly and watches, through signal spies, what the page reports
 * to its owner. The page is never shown.
 */
#include "HomePage.h"

#include <QFrame>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(HomePage, ReportsItsActions)
{
    HomePage page;
    QSignalSpy open(&page, &HomePage::openRequested);
    QSignalSpy makeDefault(&page, &HomePage::makeDefaultRequested);
    page.openButton->click();
    page.makeDefaultButton->click();
    EXPECT_EQ(open.count(), 1);
    EXPECT_EQ(makeDefault.count(), 1);
    EXPECT_FALSE(page.openButton->icon().isNull());
    EXPECT_EQ(page.makeDefaultButton->objectName(), QStringLiteral("Primary"));
    EXPECT_EQ(page.banner->objectName(), QStringLiteral("FindBar"));
    // isHidden tells an explicitly hidden banner apart; isVisible would be false anyway on an
    // unshown page.
    EXPECT_TRUE(page.banner->isHidden());
    EXPECT_EQ(page.focusProxy(), page.recentList);
}

TEST(HomePage, ActivatingARecentFileGivesItsPath)
{
    HomePage page;
    for (const char* path : {"/tmp/a.pdf", "/tmp/b c.pdf"}) {
        auto* item = new QListWidgetItem(QStringLiteral("shown name"), page.recentList);
        // Both rows show the same text, so only the path stored here can tell them apart.
        item->setData(Qt::UserRole, QString::fromUtf8(path));
    }
    QSignalSpy activated(&page, &HomePage::fileActivated);
    // Row 1 is the second file, whose path contains a space.
    emit page.recentList->itemActivated(page.recentList->item(1));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), QStringLiteral("/tmp/b c.pdf"));
}

} // namespace
