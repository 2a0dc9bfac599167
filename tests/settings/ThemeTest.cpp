/*
 * Checks what Theme::apply leaves on the running application: palette, style sheet, font, style
 * object and icon colour, for fixed modes and for the one that asks the desktop. Theme state
 * belongs to the whole process, so the tests that change it here finish on the dark set at 100
 * percent. Tests that need an untouched start or their own bus address pass a function to
 * EXPECT_ISOLATED, which returns an empty string when all is well and a failure text otherwise.
 * The last scenario starts a private bus, answers the theme's query from a second thread and sends
 * change signals that the main thread must process.
 */
#include "HighlightContrast.h"
#include "Icons.h"
#include "Isolated.h"
#include "Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFont>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QThread>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// One colour group is enough to tell which set is in force, since the theme gives the active and
// inactive groups the same window colour (AppliesEachColourSet checks this).
QColor windowColour()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Window);
}

// Polls a condition while keeping this thread's event loop turning, and returns whether it came
// true within ms milliseconds. The condition is called many times, so it must be cheap and free of
// side effects.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so one that already holds returns without
    // processing events.
    while (!done() && !deadline.hasExpired()) {
        // Show events, process output and D-Bus signals arrive through the event loop; a plain
        // sleep would never let them in. The call does not wait for new events, hence the yield
        // after it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::yieldCurrentThread();
    }
    // Asked once more because the last round of events may have met the condition just as the time
    // ran out.
    return done();
}

} // namespace

TEST(Theme, ModeTexts)
{
    // The match is exact in case and blanks: "Light" and " light" fall back to Dark just as
    // "purple" and the empty text do.
    const struct {
        const char* text;
        Theme::Mode mode;
    } cases[] = {{"dark", Theme::Dark},   {"light", Theme::Light}, {"system", Theme::System},
                 {"Light", Theme::Dark},  {"SYSTEM", Theme::Dark}, {"", Theme::Dark},
                 {"purple", Theme::Dark}, {" light", Theme::Dark}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Theme::modeFromString(QString::fromLatin1(c.text)), c.mode);
    }
    EXPECT_EQ(Theme::modeToString(Theme::Dark), QStringLiteral("dark"));
    EXPECT_EQ(Theme::modeToString(Theme::Light), QStringLiteral("light"));
    EXPECT_EQ(Theme::modeToString(Theme::System), QStringLiteral("system"));
    // A value that is none of the three modes is written as dark, the same fallback that unknown
    // text gets when read.
    EXPECT_EQ(Theme::modeToString(static_cast<Theme::Mode>(7)), QStringLiteral("dark"));
}

TEST(Theme, DarkSetBeforeTheFirstApply)
{
    // Other tests in this process end on the dark set, which would hide a wrong initial value, so
    // this one needs a start without any apply.
    EXPECT_ISOLATED([] {
        if (!Theme::colors().dark || Theme::canvas() != QColor(0x3A, 0x3E, 0x41)
            || Theme::iconColor() != QColor(0xD8, 0xDC, 0xDE))
            return QStringLiteral("not the dark set");
        return QString();
    });
}

// Palette, style sheet, canvas and icon colour follow the chosen set.
TEST(Theme, AppliesEachColourSet)
{
    const struct {
        Theme::Mode mode;
        QColor window, text, textDim, canvas, icon;
        // Kept as text because it is looked up in the style sheet, where colours stand in the
        // lower-case #rrggbb form that QColor::name() also gives.
        const char* panelName;
        bool dark;
    } cases[] = {
        {Theme::Light, QColor(0xF4, 0xF5, 0xF5), QColor(0x1E, 0x22, 0x24), QColor(0x5F, 0x67, 0x6B),
         QColor(0xE3, 0xE6, 0xE8), QColor(0x33, 0x3A, 0x3E), "#ffffff", false},
        {Theme::Dark, QColor(0x1F, 0x22, 0x24), QColor(0xE6, 0xE8, 0xE9), QColor(0x8D, 0x94, 0x98),
         QColor(0x3A, 0x3E, 0x41), QColor(0xD8, 0xDC, 0xDE), "#262a2c", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Theme::modeToString(c.mode).toStdString());
        Theme::apply(*qApp, c.mode, 100, false);
        EXPECT_EQ(Theme::colors().dark, c.dark);
        EXPECT_EQ(Theme::canvas(), c.canvas);
        EXPECT_EQ(Theme::iconColor(), c.icon);

        const QPalette pal = QApplication::palette();
        // Both groups are checked so that a window losing focus keeps its colours, the accent
        // highlight included.
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
            EXPECT_EQ(pal.color(g, QPalette::Window), c.window);
            EXPECT_EQ(pal.color(g, QPalette::Text), c.text);
            EXPECT_EQ(pal.color(g, QPalette::Highlight), Theme::kAccent);
            EXPECT_EQ(pal.color(g, QPalette::HighlightedText), QColor(Qt::white));
            EXPECT_EQ(pal.color(g, QPalette::PlaceholderText), c.textDim);
        }
        // Disabled entries change their text only: three text roles turn to the muted colour while
        // the window background stays that of the set.
        EXPECT_EQ(pal.color(QPalette::Disabled, QPalette::Text), c.textDim);
        EXPECT_EQ(pal.color(QPalette::Disabled, QPalette::WindowText), c.textDim);
        EXPECT_EQ(pal.color(QPalette::Disabled, QPalette::ButtonText), c.textDim);
        EXPECT_EQ(pal.color(QPalette::Disabled, QPalette::Window), c.window);

        const QString sheet = qApp->styleSheet();
        EXPECT_TRUE(sheet.startsWith(QLatin1Char('\n')));
        EXPECT_FALSE(sheet.contains(QLatin1Char('$')));
        // The expected rule is built from the table: for the light set textDim 5F 67 6B gives
        // "QLabel#FindStatus { color: #5f676b; }".
        EXPECT_TRUE(sheet.contains(QStringLiteral("QLabel#FindStatus { color: %1; }").arg(c.textDim.name())));
        EXPECT_TRUE(sheet.contains(QStringLiteral("QTabBar::tab:selected { color: %1;").arg(c.text.name())));
        EXPECT_TRUE(sheet.contains(QStringLiteral("QTreeWidget, QListWidget, QTableWidget { background: %1;")
                                       .arg(QLatin1String(c.panelName))));
        EXPECT_TRUE(sheet.contains(QStringLiteral("QLabel#ViewNote { background: ")));
        EXPECT_FALSE(sheet.contains(QStringLiteral("*:focus")));
    }
}

TEST(Theme, StrongFocusAddsTheFocusRuleLast)
{
    Theme::apply(*qApp, Theme::Dark, 100, true);
    // In a style sheet the later of two equally specific rules wins, so the focus rule has to
    // close the sheet. The DocumentView line follows it to take the border off that one type
    // again.
    EXPECT_TRUE(qApp->styleSheet().endsWith(QStringLiteral("*:focus { outline: none; border: 2px solid #2FA86B; }\n"
                                                           "DocumentView:focus { border: none; }")));
    // Applying without strong focus must remove the rule, which shows that the sheet is built anew
    // and not added to.
    Theme::apply(*qApp, Theme::Dark, 100, false);
    EXPECT_FALSE(qApp->styleSheet().contains(QStringLiteral("*:focus")));
}

// A greyed-out menu entry is drawn in the muted colour alone, with no light etched shadow: in the
// dark set its brightest pixel is the muted text colour, well below an active entry's.
TEST(Theme, DisabledMenuTextIsFlatAndMuted)
{
    for (const Theme::Mode mode : {Theme::Dark, Theme::Light}) {
        SCOPED_TRACE(int(mode));
        Theme::apply(*qApp, mode, 100, false);
        QMenu menu;
        menu.addAction(QStringLiteral("Active entry WWW"));
        menu.addAction(QStringLiteral("Greyed entry WWW"))->setEnabled(false);
        // The menu is never shown, so it has to be given its size here before it is grabbed and
        // its rows are measured.
        menu.adjustSize();
        const QImage shot = menu.grab().toImage();
        const QRect active = menu.actionGeometry(menu.actions().at(0));
        const QRect greyed = menu.actionGeometry(menu.actions().at(1));
        // The pixel of each row that differs most from the menu's background.
        const QColor background = shot.pixelColor(greyed.left() + 2, greyed.center().y());
        // Comparing distance in lightness works for light ink on dark and dark ink on light alike.
        // Starting at -1 lets the first pixel replace the initial value even when it equals the
        // background.
        auto strongest = [&](const QRect& row) {
            QColor best = background;
            int most = -1;
            // QRect::bottom() and right() are the last pixels inside the rectangle, so both loops
            // include them.
            for (int y = row.top(); y <= row.bottom(); ++y)
                for (int x = row.left(); x <= row.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    const int d = std::abs(c.lightness() - background.lightness());
                    if (d > most) {
                        most = d;
                        best = c;
                    }
                }
            return best;
        };
        const QColor dim = Theme::colors().textDim;
        const QColor greyedInk = strongest(greyed);
        const QColor activeInk = strongest(active);
        // In the dark set the muted text 8D 94 98 has lightness (152 + 141) / 2, about 146, so the
        // greyed ink may lie between about 134 and 158. A white shadow, at 255, would be picked as
        // the strongest pixel and fail. The margin leaves room for glyph edges blended with the
        // background.
        EXPECT_LE(std::abs(greyedInk.lightness() - dim.lightness()), 12)
            << greyedInk.name().toStdString() << " against " << dim.name().toStdString();
        // If the greyed ink lies 112 steps from the background, the active ink must lie more than
        // 142 away.
        EXPECT_GT(std::abs(activeInk.lightness() - background.lightness()),
                  std::abs(greyedInk.lightness() - background.lightness()) + 30);
        // HasFailure covers the test so far, so the picture is written only when a check on the
        // dark menu has failed.
        if (mode == Theme::Dark && HasFailure())
            menu.grab().save(QDir::temp().filePath(QStringLiteral("quillmar-dark-menu.png")));
    }
    Theme::apply(*qApp, Theme::Dark, 100, false);
}

// The highlighted item of a dialog's drop-down list shows its text in both themes: the row's ink
// stands out from the row's own background.
TEST(Theme, TheHighlightedItemOfADropDownListShowsItsText)
{
    for (const Theme::Mode mode : {Theme::Dark, Theme::Light}) {
        SCOPED_TRACE(int(mode));
        Theme::apply(*qApp, mode, 100, false);
        QDialog dialog;
        auto* combo = new QComboBox(&dialog);
        combo->addItems({QStringLiteral("First entry WWW"), QStringLiteral("Second entry WWW")});
        dialog.show();
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        // The popup appears through the event loop, and the contrast can only be measured on a
        // visible list.
        ASSERT_TRUE(waitFor([&] { return view->isVisible(); }));
        // The combo box starts on row 0; moving to row 1 puts the highlight on a known row that is
        // not the preselected one.
        view->setCurrentIndex(view->model()->index(1, 0));
        // Lets the list repaint with the new current row before its pixels are judged.
        QCoreApplication::processEvents();
        const HighlightContrast row = highlightContrast(view);
        EXPECT_GT(row.most, 100) << "background " << row.background.name().toStdString();
        combo->hidePopup();
    }
    Theme::apply(*qApp, Theme::Dark, 100, false);
}

// The style reads some of Qt's own pictures itself; each icon must be Fusion's, picture for
// picture, in every mode and state. Applying again keeps the style object.
TEST(Theme, QtPicturesAreFusions)
{
    Theme::apply(*qApp, Theme::Dark, 100, false);
    // Qt deletes an application style when another takes its place, and the comparisons below go
    // through this pointer, so the same object must survive the two applies and the direct
    // installStyle call.
    const QStyle* style = QApplication::style();
    Theme::apply(*qApp, Theme::Light, 100, false);
    Theme::installStyle();
    EXPECT_EQ(QApplication::style(), style);
    Theme::apply(*qApp, Theme::Dark, 100, false);

    // A plain Fusion style as reference; the caller owns what the factory creates.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    struct Case {
        QStyle::StandardPixmap which;
        Qt::LayoutDirection direction;
    };
    const Case cases[] = {{QStyle::SP_ToolBarVerticalExtensionButton, Qt::LeftToRight},
                          {QStyle::SP_TabCloseButton, Qt::LeftToRight},
                          {QStyle::SP_LineEditClearButton, Qt::LeftToRight},
                          {QStyle::SP_DialogOkButton, Qt::LeftToRight}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.which) * 10 + int(c.direction));
        QStyleOption option;
        option.direction = c.direction;
        const QIcon ours = style->standardIcon(c.which, &option);
        const QIcon theirs = fusion->standardIcon(c.which, &option);
        // Without this, two null icons would compare as equal and prove nothing.
        ASSERT_FALSE(theirs.isNull());
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
            for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
                // The number packs both values: 11 is Disabled and Off, as Qt numbers On 0 and Off
                // 1.
                SCOPED_TRACE(int(mode) * 10 + int(state));
                const QList<QSize> sizes = theirs.availableSizes(mode, state);
                // The size lists must agree first, because the loop below visits only Fusion's
                // sizes and would miss an extra one of ours.
                ASSERT_EQ(ours.availableSizes(mode, state), sizes);
                for (const QSize& size : sizes)
                    EXPECT_EQ(ours.pixmap(size, mode, state).toImage(), theirs.pixmap(size, mode, state).toImage());
            }
        // standardPixmap is a separate entry point of QStyle, so matching icons do not prove that
        // it matches too.
        EXPECT_EQ(style->standardPixmap(c.which, &option).toImage(), fusion->standardPixmap(c.which, &option).toImage());
    }
}

// A tool bar too narrow for its commands shows its overflow arrow in the theme's icon colour, in
// both themes and both directions, on a button wide enough to hit.
TEST(Theme, TheOverflowArrowShowsOnTheBars)
{
    for (const Theme::Mode mode : {Theme::Dark, Theme::Light}) {
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            // Mode in the tens, direction in the last digit: 0 for left to right, 1 for right to
            // left.
            SCOPED_TRACE(int(mode) * 10 + int(direction));
            Theme::apply(*qApp, mode, 100, false);
            Icons::clearCache();   // as the window does on a change of theme
            QToolBar bar;
            bar.setLayoutDirection(direction);
            for (int i = 0; i < 12; ++i)
                bar.addAction(QStringLiteral("Command %1").arg(i));
            // Twelve text buttons do not fit into 200 pixels, which forces the bar to show its
            // extension button.
            bar.resize(200, 48);
            bar.show();
            // This is the object name Qt itself gives the extension button. The search may return
            // null, so the wait below tests the pointer before using it.
            auto* arrow = bar.findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
            ASSERT_TRUE(waitFor([&] { return arrow && arrow->isVisible(); }));
            EXPECT_GE(arrow->width(), 20) << "too narrow to see or hit";
            const QImage image = arrow->grab().toImage();
            // Pixels of the icon's colour: the arrow, where the bar's padding once left it no room
            // and Fusion drew it dark grey on the dark bar.
            const QColor icon = Theme::iconColor();
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // The comparison adds 1 or 0. Against the dark set's icon colour D8 DC DE
                    // (216, 220, 222), a pixel of 200, 205, 210 differs by 16 + 15 + 12 = 43 and
                    // counts; a dark grey of 64 in each channel differs by 466 and does not.
                    drawn += std::abs(c.red() - icon.red()) + std::abs(c.green() - icon.green()) + std::abs(c.blue() - icon.blue()) < 60;
                }
            EXPECT_GT(drawn, 8) << "no arrow to be seen";
        }
    }
    // The loop ends on the light set, so both the theme and the icons cached for it are put back.
    Theme::apply(*qApp, Theme::Dark, 100, false);
    Icons::clearCache();
}

// The percentage applies to the size of the first call, clamped to 80..200, never compounding.
TEST(Theme, TextSizeIsAPercentageOfTheFirstSize)
{
    // The base size is fixed by the first apply of a process, so the font has to be set before it,
    // in a process where none has run.
    EXPECT_ISOLATED([] {
        QFont f = QApplication::font();
        f.setPointSizeF(13);
        QApplication::setFont(f);
        const struct {
            int percent;
            // From 13 points, 125 percent gives 16.25 both times, where compounding would reach
            // 20.31. 50 counts as 80 and gives 10.4; 300 counts as 200 and gives 26.
            double points;
        } steps[] = {{125, 16.25}, {125, 16.25}, {100, 13}, {50, 10.4}, {300, 26}, {80, 10.4}};
        for (const auto& s : steps) {
            Theme::apply(*qApp, Theme::Dark, s.percent, false);
            if (!qFuzzyCompare(QApplication::font().pointSizeF(), s.points))
                return QStringLiteral("%1%: %2 points").arg(s.percent).arg(QApplication::font().pointSizeF());
        }
        return QString();
    });
    EXPECT_ISOLATED([] {
        QFont f = QApplication::font();
        f.setPixelSize(15);   // a size in pixels has no point size: the base becomes 9
        QApplication::setFont(f);
        Theme::apply(*qApp, Theme::Light, 200, false);
        // 200 percent of the 9 point base is 18. The font's own pointSizeF() is -1 while it is
        // sized in pixels and could not serve as a base.
        return qFuzzyCompare(QApplication::font().pointSizeF(), 18.0)
            ? QString() : QStringLiteral("pixel font: %1 points").arg(QApplication::font().pointSizeF());
    });
}

// Without a portal on the session bus, System mode judges by the platform's own palette.
TEST(Theme, SystemWithoutAPortalFollowsThePaletteLightness)
{
    EXPECT_ISOLATED([] {
        // Set before the first apply, since QtDBus opens the session bus once and keeps that
        // connection; an address without a socket makes it fail.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmar-no-bus");
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        // The palette has to be in place before apply, which replaces it with the theme's own.
        QApplication::setPalette(dark);
        Theme::apply(*qApp, Theme::System, 100, false);
        return Theme::colors().dark ? QString() : QStringLiteral("a dark desktop palette gave the light set");
    });
    EXPECT_ISOLATED([] {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmar-no-bus");
        QPalette light;
        // The two greys, 32 and 240, lie far apart on either side of the middle, and testing both
        // keeps a fixed answer from passing.
        light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
        QApplication::setPalette(light);
        Theme::apply(*qApp, Theme::System, 100, false);
        return !Theme::colors().dark ? QString() : QStringLiteral("a light desktop palette gave the dark set");
    });
}

namespace {

// org.freedesktop.portal.Settings as xdg-desktop-portal serves it: Read wraps the value in a
// second variant. Lives in its own thread, since the theme's query blocks the GUI thread.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Written by the test's thread in announce and read by Read in the portal's thread, hence
    // atomic. In this test 1 means dark and 2 light.
    std::atomic<uint> scheme{1};
public slots:
    QDBusVariant Read(const QString& ns, const QString& key)
    {
        // Any other namespace or key gets an empty string in the same two wrappers; the ping in
        // systemSchemeScenario takes this path.
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme.load())));
    }
};

// A private session bus with a fake desktop portal on it.
QString systemSchemeScenario()
{
    QProcess daemon;
    // Without forking, the daemon stays this QProcess's child, so killing it ends the bus. It
    // prints its address on standard output, file descriptor 1.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(5000))
        return QStringLiteral("SKIP dbus-daemon did not start");
    if (!waitFor([&] { return daemon.canReadLine(); }))
        return QStringLiteral("dbus-daemon printed no address");
    const QByteArray address = daemon.readLine().trimmed();
    // Must happen before the first apply, so that the theme's session bus connection reaches this
    // daemon and not the desktop's.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QThread portalThread;
    auto* portal = new FakePortal;
    portal->moveToThread(&portalThread);
    portalThread.start();
    // The portal gets a named connection of its own, apart from the session bus connection, so
    // that queries and signals travel through the daemon as between two programs.
    QDBusConnection fake = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("fake-portal"));
    // Every return from here on goes through this. The order matters: the connection closes first
    // so that no new call comes in, the thread is joined before its object is deleted, and the
    // daemon goes last.
    const auto finish = [&](const QString& result) {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        portalThread.quit();
        portalThread.wait();
        delete portal;
        daemon.kill();
        daemon.waitForFinished();
        return result;
    };
    // The object is registered before the service name, so that whoever sees the name finds the
    // object answering.
    if (!fake.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal, QDBusConnection::ExportAllSlots)
        || !fake.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
        return finish(QStringLiteral("could not register the fake portal"));

    const auto announce = [&](uint scheme) {
        // Stored before the signal goes out, so a receiver that asks again on the signal already
        // reads the new value. The signal wraps the value in one variant, while Read uses two.
        portal->scheme = scheme;
        QDBusMessage sig = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.portal.Settings"),
                                                      QStringLiteral("SettingChanged"));
        sig << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(scheme));
        fake.send(sig);
    };

    // A light desktop palette, so that only the portal can make the first apply dark.
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    QApplication::setPalette(light);

    portal->scheme = 1;
    Theme::apply(*qApp, Theme::System, 100, false);
    // Checked without waiting: the portal's answer has to be in effect when apply returns.
    if (!Theme::colors().dark)
        return finish(QStringLiteral("portal says dark, theme is light"));

    // The desktop turns light: palette and style sheet follow, with the values given last.
    Theme::apply(*qApp, Theme::System, 150, false);
    const double size150 = QApplication::font().pointSizeF();
    // Percentage and focus flag both differ from the call before, so a re-apply with older values
    // would be noticed.
    Theme::apply(*qApp, Theme::System, 120, true);
    announce(2);
    if (!waitFor([] { return windowColour() == QColor(0xF4, 0xF5, 0xF5); }))
        return finish(QStringLiteral("switching the desktop to light did not re-apply"));
    if (!qApp->styleSheet().contains(QStringLiteral("QToolBar { background: #f4f5f5;")) || !qApp->styleSheet().contains(QStringLiteral("*:focus { outline: none; border: 2px solid #2FA86B; }")))
        return finish(QStringLiteral("style sheet not re-applied with the last values"));
    // Scaling back avoids knowing the base size: from a base of 10, 120 percent gives 12, and 12 *
    // 150 / 120 is the 15 measured at 150 percent.
    if (!qFuzzyCompare(QApplication::font().pointSizeF() * 150 / 120, size150))
        return finish(QStringLiteral("font not re-applied with the last percentage"));

    // After an apply in dark mode a desktop switch changes nothing.
    Theme::apply(*qApp, Theme::Dark, 100, false);
    const QString darkSheet = qApp->styleSheet();
    // Both values are announced so that a theme still listening would end up light, and the portal
    // is left answering 2 for the last check.
    announce(1);
    announce(2);
    QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Settings"),
                                                       QStringLiteral("Read"));
    // The arguments name no setting, as only the reply counts: D-Bus keeps the order of messages
    // from one sender to one receiver, so the reply arrives behind both signals.
    ping << QStringLiteral("x") << QStringLiteral("y");
    QDBusConnection::sessionBus().call(ping);   // the signals sent before it have been delivered
    QCoreApplication::processEvents();
    if (windowColour() != QColor(0x1F, 0x22, 0x24) || qApp->styleSheet() != darkSheet)
        return finish(QStringLiteral("a desktop switch changed the dark theme"));

    // System again follows the portal's present answer.
    Theme::apply(*qApp, Theme::System, 100, false);
    // The portal still answers 2 from the last announce, so leaving dark mode has to bring the
    // light set without a new signal.
    if (Theme::colors().dark)
        return finish(QStringLiteral("portal says light, theme is dark"));
    return finish(QString());
}

} // namespace

TEST(Theme, SystemFollowsTheDesktopPortal)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    // The scenario changes the bus address, palette and font of the whole process, so it must not
    // run beside the other tests.
    EXPECT_ISOLATED(systemSchemeScenario);
}

#include "ThemeTest.moc"
