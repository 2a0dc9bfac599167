#include "DocumentWindowTest.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Settings.h"
#include "SideRail.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

// The Comment bar: its tools, choosers and stamp menu, the comment mode, and the style of new
// marks.
namespace {

class CommentBar : public DocumentWindowTest {
protected:
    QToolBar* bar() { return window().findChild<QToolBar*>(QStringLiteral("CommentBar")); }
    QMenu* submenu(const QString& title)
    {
        for (QAction* action : window().stampMenu->actions()) {
            if (action->menu() && action->text() == title)
                return action->menu();
        }
        return nullptr;
    }
    QStringList texts(QMenu* menu)
    {
        QStringList list;
        for (QAction* action : menu->actions())
            list << action->text();
        return list;
    }
};

// Restores an environment variable at the end of a scope.
class EnvScope {
public:
    explicit EnvScope(const char* name)
        : name(name)
        , had(qEnvironmentVariableIsSet(name))
        , value(qgetenv(name))
    {
    }
    ~EnvScope()
    {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    bool had;
    QByteArray value;
};

TEST_F(CommentBar, ToolsChoosersAndTheirOrder)
{
    QSettings().setValue(QStringLiteral("commenting/author"), QStringLiteral("Ada"));
    MainWindow& w = window();
    QToolBar* commentBar = bar();
    ASSERT_NE(commentBar, nullptr);
    EXPECT_TRUE(commentBar->isHidden());
    EXPECT_FALSE(commentBar->isMovable());

    // The tool commands in bar order (the stamp on its menu button), no pencil eraser.
    QStringList ids;
    for (QAction* action : commentBar->actions()) {
        if (auto* button = qobject_cast<QToolButton*>(commentBar->widgetForAction(action));
            button && button->defaultAction())
            action = button->defaultAction();
        if (action->isSeparator())
            ids << QStringLiteral("|");
        else if (!action->objectName().isEmpty())
            ids << action->objectName();
    }
    const QStringList expected = {
        "tool.select", "tool.hand", "|", "mark.note", "mark.highlight", "mark.underline", "mark.strikeout",
        "mark.insertText", "mark.replaceText", "mark.textBox", "mark.callout", "|", "mark.rectangle",
        "mark.oval", "mark.line", "mark.arrow", "mark.polygon", "mark.cloud", "mark.pencil", "mark.eraser", "|",
        "mark.stamp", "mark.attachFile", "|"};
    EXPECT_EQ(ids, expected);
    const struct {
        const char* id;
        const char* text;
        const char* keys;
    } table[] = {
        {"mark.note", "Sticky note", "S"},       {"mark.highlight", "Highlight text", "U"},
        {"mark.insertText", "Insert text", "E"}, {"mark.textBox", "Text box", "X"},
        {"mark.rectangle", "Rectangle", "D"},    {"mark.polygon", "Polygon (double-click to finish)", ""},
        {"mark.pencil", "Pencil", "N"},          {"mark.stamp", "Stamp", "K"},
        {"mark.attachFile", "Attach file", ""},
    };
    for (const auto& row : table) {
        QAction* command = w.commandById(QLatin1String(row.id));
        ASSERT_NE(command, nullptr) << row.id;
        EXPECT_EQ(command->text(), QLatin1String(row.text));
        EXPECT_EQ(command->shortcut().toString(), QLatin1String(row.keys)) << row.id;
        EXPECT_FALSE(command->icon().isNull()) << row.id;
    }

    auto* widths = commentBar->findChild<QComboBox*>(QStringLiteral("CommentWidth"));
    ASSERT_NE(widths, nullptr);
    QStringList widthTexts;
    for (int i = 0; i < widths->count(); ++i)
        widthTexts << widths->itemText(i);
    EXPECT_EQ(widthTexts, (QStringList{"0.5 pt", "1 pt", "2 pt", "3 pt", "4 pt", "6 pt", "8 pt"}));
    EXPECT_EQ(widths->currentIndex(), 2);
    auto* opacities = commentBar->findChild<QComboBox*>(QStringLiteral("CommentOpacity"));
    ASSERT_NE(opacities, nullptr);
    EXPECT_EQ(opacities->toolTip(), QStringLiteral("Opacity of new comments"));
    QStringList opacityTexts;
    for (int i = 0; i < opacities->count(); ++i)
        opacityTexts << opacities->itemText(i);
    EXPECT_EQ(opacityTexts, (QStringList{"100%", "75%", "50%", "25%"}));

    // The style right after start, then the choosers at work.
    MarkStyle style = w.markStyle(DocumentView::Highlight);
    EXPECT_EQ(style.color, QColor(255, 224, 61));
    EXPECT_FALSE(style.fill.isValid());
    EXPECT_EQ(style.width, 2);
    EXPECT_EQ(style.fontSize, 12);
    EXPECT_EQ(style.author, QStringLiteral("Ada"));
    widths->setCurrentIndex(6);
    opacities->setCurrentIndex(3);
    style = w.markStyle(DocumentView::Highlight);
    EXPECT_EQ(style.width, 8);
    EXPECT_NEAR(style.color.alphaF(), 0.25, 0.01);
    const struct {
        double opacity;
        double alpha;
    } clamps[] = {{0.01, 0.05}, {1.5, 1.0}, {0.5, 0.5}};
    for (const auto& c : clamps) {
        w.markOpacity = c.opacity;
        EXPECT_NEAR(w.markStyle(DocumentView::Pencil).color.alphaF(), c.alpha, 0.005) << c.opacity;
    }
    // A tool without a colour of its own, and the stamp, take the default red.
    EXPECT_EQ(w.markStyle(DocumentView::Stamp).color.rgb(), QColor(217, 48, 37).rgb());
}

TEST_F(CommentBar, TheAuthorFallsBackToTheLoginName)
{
    EnvScope username("USERNAME");
    EnvScope user("USER");
    EnvScope logname("LOGNAME");
    QSettings().setValue(QStringLiteral("commenting/author"), QString());
    MainWindow& w = window();
    qputenv("USERNAME", "win");
    qputenv("USER", "unix");
    qputenv("LOGNAME", "login");
    EXPECT_EQ(w.markStyle(5).author, QStringLiteral("win"));
    qunsetenv("USERNAME");
    EXPECT_EQ(w.markStyle(5).author, QStringLiteral("unix"));
    qunsetenv("USER");
    EXPECT_EQ(w.markStyle(5).author, QStringLiteral("login"));
}

TEST_F(CommentBar, TheModeFollowsTheToolsAndTheOtherModes)
{
    MainWindow& w = window();
    QToolBar* commentBar = bar();
    // No document: the bar shows, no side panel opens.
    command("comment.toolbar");
    EXPECT_FALSE(commentBar->isHidden());
    EXPECT_TRUE(w.commandById(QStringLiteral("comment.toolbar"))->isChecked());
    command("comment.toolbar");
    EXPECT_TRUE(commentBar->isHidden());

    openTab(Fixture::numberedPages(1));
    // Picking a comment tool turns the mode on; leaving it moves the tool to select.
    command("mark.pencil");
    EXPECT_FALSE(commentBar->isHidden());
    EXPECT_EQ(w.currentView()->markColor(), QColor(43, 95, 168));
    w.setCommentMode(false);
    EXPECT_EQ(w.currentTool, int(DocumentView::Select));
    EXPECT_EQ(w.currentView()->tool(), DocumentView::Select);
    command("tool.hand");
    w.setCommentMode(true);
    w.setCommentMode(false);
    EXPECT_EQ(w.currentTool, int(DocumentView::Hand));

    // Entering the mode leaves the Fill & Sign mode and the Prepare mode.
    w.setFillSignMode(true);
    ASSERT_TRUE(w.fillSignBar->isVisible());
    w.setCommentMode(true);
    EXPECT_FALSE(w.fillSignBar->isVisible());
    EXPECT_FALSE(w.commandById(QStringLiteral("fillsign.toolbar"))->isChecked());
    w.setCommentMode(false);
    w.setPrepareMode(true);
    ASSERT_TRUE(w.prepareBar && w.prepareBar->isVisible());
    w.setCommentMode(true);
    EXPECT_FALSE(w.prepareBar->isVisible());
    EXPECT_FALSE(w.commandById(QStringLiteral("prepare.toolbar"))->isChecked());

    // A palette colour chosen for the select tool changes no comment tool.
    w.setToolForAll(DocumentView::Select);
    QMenu* colors = w.colorButton->menu();
    for (QAction* action : colors->actions()) {
        if (action->text() == QLatin1String("Red"))
            action->trigger();
    }
    EXPECT_EQ(w.toolColors.value(DocumentView::Select), QColor(217, 48, 37));
    EXPECT_EQ(w.toolColors.value(DocumentView::Highlight), QColor(255, 224, 61));
}

// The window of a person's start builds the Comment and Edit a PDF bars only when they are first
// read; until then the tools' colours, the stamp and the quick bar work without them, and a bar
// built by choosing a comment tool shows that tool's colour.
TEST_F(CommentBar, APersonsStartBuildsTheBarsWhenFirstRead)
{
    made = std::make_unique<MainWindow>(std::make_unique<PdfEngine>());
    made->show();
    MainWindow& w = window();
    EXPECT_EQ(bar(), nullptr);
    EXPECT_EQ(w.findChild<QToolBar*>(QStringLiteral("EditBar")), nullptr);
    ASSERT_NE(w.quickBar, nullptr);
    EXPECT_EQ(w.markStyle(DocumentView::Highlight).color, QColor(255, 224, 61));
    EXPECT_FALSE(w.currentStamp.text.isEmpty());

    openTab(Fixture::numberedPages(1));
    EXPECT_EQ(bar(), nullptr);
    command("mark.pencil");
    QToolBar* commentBar = bar();
    ASSERT_NE(commentBar, nullptr);
    EXPECT_FALSE(commentBar->isHidden());
    EXPECT_EQ(w.currentView()->markColor(), QColor(43, 95, 168));
    const QImage swatch = w.colorButton->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(swatch.pixelColor(swatch.width() / 2, swatch.height() / 2), QColor(43, 95, 168));
    ASSERT_NE(w.stampMenu, nullptr);
    EXPECT_FALSE(w.stampMenu->actions().isEmpty());

    // Entering the Edit a PDF mode builds its bar and leaves the comment mode.
    command("edit.toolbar");
    QToolBar* editBar = w.findChild<QToolBar*>(QStringLiteral("EditBar"));
    ASSERT_NE(editBar, nullptr);
    EXPECT_FALSE(editBar->isHidden());
    EXPECT_TRUE(commentBar->isHidden());
    EXPECT_EQ(w.findChildren<QToolBar*>(QStringLiteral("CommentBar")).size(), 1);
}

// Leaving the mode closes the Comments pane the mode opened, its rail button with it; a pane the
// user had open before stays, and so does another one chosen while the mode was on.
TEST_F(CommentBar, LeavingTheModeClosesThePaneItOpened)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    SideRail* rail = w.rightRail;
    ASSERT_TRUE(rail && rail->panel(SideRail::Comments));
    QAction* railButton = rail->actions.at(SideRail::Comments);
    rail->showPanel(-1);

    command("comment.toolbar");
    EXPECT_EQ(rail->currentPanel(), int(SideRail::Comments));
    EXPECT_TRUE(railButton->isChecked());
    command("comment.toolbar");
    EXPECT_TRUE(bar()->isHidden());
    EXPECT_EQ(rail->currentPanel(), -1);
    EXPECT_FALSE(railButton->isChecked());

    // Opened by the user first: it stays.
    rail->showPanel(SideRail::Comments);
    w.setCommentMode(true);
    w.setCommentMode(false);
    EXPECT_EQ(rail->currentPanel(), int(SideRail::Comments));
    EXPECT_TRUE(railButton->isChecked());

    // Another pane chosen during the mode stays too.
    rail->showPanel(-1);
    w.setCommentMode(true);
    rail->showPanel(SideRail::Pages);
    w.setCommentMode(false);
    EXPECT_EQ(rail->currentPanel(), int(SideRail::Pages));

    // Another mode that takes over closes it as well.
    rail->showPanel(-1);
    w.setCommentMode(true);
    w.setFillSignMode(true);
    EXPECT_TRUE(bar()->isHidden());
    EXPECT_EQ(rail->currentPanel(), -1);
    w.setFillSignMode(false);
}

TEST_F(CommentBar, StampMenuAndCustomStamps)
{
    MainWindow& w = window();
    EXPECT_EQ(w.currentStamp.id, QStringLiteral("approved"));
    QMenu* standard = submenu(QStringLiteral("Standard business"));
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(texts(standard).size(), 12);
    EXPECT_EQ(texts(standard).at(1), QStringLiteral("NOT APPROVED"));
    EXPECT_EQ(texts(submenu(QStringLiteral("Dynamic (name, date and time)"))),
              (QStringList{"APPROVED", "REVIEWED", "RECEIVED", "REVISED", "CONFIDENTIAL"}));
    QMenu* custom = submenu(QStringLiteral("Custom"));
    ASSERT_EQ(texts(custom), QStringList{"(none yet)"});
    EXPECT_FALSE(custom->actions().first()->isEnabled());

    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(Qt::darkGreen);
    const QString first = dir.filePath(QStringLiteral("logo.png"));
    const QString second = dir.filePath(QStringLiteral("seal.v2.png"));
    ASSERT_TRUE(logo.save(first) && logo.save(second));
    for (const QString& path : {first, second, first}) {
        w.testNextPath = path;
        w.createCustomStamp();
    }
    EXPECT_EQ(readSetting(Settings::kCustomStamps).toStringList(), (QStringList{first, second}));
    custom = submenu(QStringLiteral("Custom"));
    EXPECT_EQ(texts(custom), (QStringList{"logo", "seal.v2"}));
    EXPECT_FALSE(custom->actions().first()->icon().isNull());
    EXPECT_EQ(w.currentStamp.imagePath, first);
    EXPECT_EQ(w.currentTool, int(DocumentView::Stamp));
    EXPECT_FALSE(bar()->isHidden());

    // A file that is no picture is refused with a note and changes nothing.
    const QString broken = writeBytes(QStringLiteral("broken.png"), "not a picture");
    w.testNextPath = broken;
    const std::string said = notes([&] { w.createCustomStamp(); });
    EXPECT_NE(said.find("NOTE<<Couldn't read broken.png.>>"), std::string::npos) << said;
    EXPECT_EQ(readSetting(Settings::kCustomStamps).toStringList(), (QStringList{first, second}));
    EXPECT_EQ(w.currentStamp.imagePath, first);

    // A picture that has gone keeps its entry, with an empty icon.
    QFile::remove(second);
    w.rebuildStampMenu();
    custom = submenu(QStringLiteral("Custom"));
    ASSERT_EQ(custom->actions().size(), 2);
    EXPECT_TRUE(custom->actions().at(1)->icon().isNull());

    // A standard stamp chosen from the menu.
    const std::string chosen = notes([&] { submenu(QStringLiteral("Standard business"))->actions().at(3)->trigger(); });
    EXPECT_NE(chosen.find("NOTE<<Stamp: FINAL. Click on the page to place it.>>"), std::string::npos) << chosen;
    EXPECT_EQ(w.currentStamp.id, QStringLiteral("final"));
}

// Pictures of the bar and the stamp menu for a person to look at.
TEST_F(CommentBar, Grabs)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    w.setCommentMode(true);
    // Wide enough for the whole bar.
    w.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    w.resize(1700, 800);
    QTest::qWait(50);
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const QPixmap barShot = bar()->grab();
    EXPECT_GT(barShot.width(), 1200);
    EXPECT_TRUE(barShot.save(QStringLiteral(QM_TEST_OUTPUT "/comment-bar.png")));
    QMenu* menu = w.stampMenu;
    menu->popup(w.mapToGlobal(QPoint(100, 100)));
    QTest::qWait(50);
    const QPixmap menuShot = menu->grab();
    menu->hide();
    EXPECT_TRUE(menuShot.save(QStringLiteral(QM_TEST_OUTPUT "/stamp-menu.png")));
    QMenu* standard = submenu(QStringLiteral("Standard business"));
    standard->popup(w.mapToGlobal(QPoint(100, 100)));
    QTest::qWait(50);
    EXPECT_TRUE(standard->grab().save(QStringLiteral(QM_TEST_OUTPUT "/stamp-standard.png")));
    standard->hide();
}

} // namespace
