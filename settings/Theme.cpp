#include "Theme.h"

#include "Icons.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <optional>
#include <vector>

namespace Theme {
namespace {

const Colors kDarkSet{
    .window = QColor(0x1F, 0x22, 0x24), .panel = QColor(0x26, 0x2A, 0x2C),
    .raised = QColor(0x2C, 0x30, 0x33), .border = QColor(0x3A, 0x3F, 0x42),
    .canvas = QColor(0x3A, 0x3E, 0x41), .text = QColor(0xE6, 0xE8, 0xE9),
    .textDim = QColor(0x8D, 0x94, 0x98), .hover = QColor(0x33, 0x38, 0x3B),
    .checkedBg = QColor(0x2B, 0x3A, 0x32), .checkedText = QColor(0x7F, 0xD6, 0xA6),
    .field = QColor(0x2C, 0x30, 0x33), .dark = true};

// The light set's checked text is dark enough that anti-aliased text on the checked background
// (a tool button that is on, the selected Preferences category) still reads at 4.5:1 on screen,
// where the thin strokes of a small font never reach their full colour.
const Colors kLightSet{
    .window = QColor(0xF4, 0xF5, 0xF5), .panel = QColor(0xFF, 0xFF, 0xFF),
    .raised = QColor(0xFF, 0xFF, 0xFF), .border = QColor(0xD5, 0xD9, 0xDB),
    .canvas = QColor(0xE3, 0xE6, 0xE8), .text = QColor(0x1E, 0x22, 0x24),
    .textDim = QColor(0x5F, 0x67, 0x6B), .hover = QColor(0xE6, 0xEA, 0xEB),
    .checkedBg = QColor(0xDD, 0xF2, 0xE6), .checkedText = QColor(0x14, 0x5A, 0x36),
    .field = QColor(0xFF, 0xFF, 0xFF), .dark = false};

// One line per rule; the long rules continue on a second line.
const char kTemplate[] = R"(
    QToolBar { background: $window; border: none; spacing: 6px; padding: 4px; }
    QToolBar#GlobalBar { border-bottom: 1px solid $border; }
    QToolButton { padding: 5px 9px; border-radius: 6px; }
    QToolButton:hover { background: $hover; }
    QToolButton:checked { background: $checkedBg; color: $checkedText; }
    QToolBarExtension { padding: 0px; }
    QLineEdit, QSpinBox, QComboBox { background: $field; border: 1px solid $border; border-radius: 6px; padding: 4px 8px; }
    QLineEdit:focus, QSpinBox:focus, QComboBox:focus { border-color: #2FA86B; }
    QComboBox QAbstractItemView { background: $panel; color: $text; border: 1px solid $border;
        selection-background-color: $checkedBg; selection-color: $checkedText; }
    QTabWidget::pane { border: none; }
    QTabBar::tab { background: $window; padding: 7px 16px; border: none; color: $textDim; }
    QTabBar::tab:selected { color: $text; border-bottom: 2px solid #2FA86B; }
    QTreeWidget, QListWidget, QTableWidget { background: $panel; border: none; }
    QTreeWidget::item, QListWidget::item { padding: 4px; }
    QStatusBar { background: $window; border-top: 1px solid $border; }
    QSplitter::handle { background: $border; }
    QFrame#FindBar { background: $panel; border: 1px solid $border; border-radius: 8px; }
    QLabel#FindStatus { color: $textDim; }
    QLabel#ViewNote { background: $raised; color: $text; border: 1px solid $border; border-radius: 8px; padding: 8px 14px; }
    QFrame#ProtectedBar { background: #F5D76E; border-bottom: 1px solid #C9A93C; }
    QFrame#ProtectedBar QLabel { color: #2A2410; }
    QFrame#ProtectedBar QPushButton { background: #FFFFFF; color: #2A2410; border: 1px solid #B8992F;
        border-radius: 6px; padding: 4px 12px; }
    QFrame#FormBar { background: #DDF2E6; border-bottom: 1px solid #8CCBA8; }
    QFrame#FormBar QLabel { color: #10291B; }
    QFrame#FormBar QPushButton { background: #FFFFFF; color: #10291B; border: 1px solid #6FB48E;
        border-radius: 6px; padding: 4px 12px; }
    QFrame#FormBar QPushButton:checked { background: #2FA86B; color: white; border-color: #2FA86B; }
    QPushButton { background: $raised; border: 1px solid $border; border-radius: 6px; padding: 5px 14px; }
    QPushButton:hover { background: $hover; }
    QPushButton:default { border-color: #2FA86B; }
    QPushButton#Primary { background: #2FA86B; color: white; border-color: #2FA86B; }
    QListWidget#OrganizeGrid { background: $canvas; }
    QListWidget#PrefCategories { background: $window; }
    QListWidget#PrefCategories::item:selected { background: $checkedBg; color: $checkedText; }
)";

Colors g_current = kDarkSet;
double g_basePointSize = -1;       // fixed at the first apply

// What the platform gave the application before the first apply replaced it with ours: the
// fallback judge of the desktop's scheme.
std::optional<bool> g_platformPaletteDark;

struct Following {
    bool on = false;
    bool connected = false;
    QPointer<QApplication> app;
    int fontPercent = 100;
    bool strongFocus = false;
} g_follow;

QString styleSheetFor(const Colors& c, bool strongFocus)
{
    QString sheet = QString::fromLatin1(kTemplate);
    // "$textDim" must go before "$text", which is a prefix of it.
    const std::pair<const char*, const QColor*> vars[] = {
        {"$checkedText", &c.checkedText}, {"$checkedBg", &c.checkedBg}, {"$textDim", &c.textDim},
        {"$window", &c.window},           {"$border", &c.border},       {"$raised", &c.raised},
        {"$canvas", &c.canvas},           {"$panel", &c.panel},         {"$hover", &c.hover},
        {"$field", &c.field},             {"$text", &c.text}};
    for (const auto& [name, colour] : vars)
        sheet.replace(QLatin1String(name), colour->name(QColor::HexRgb), Qt::CaseSensitive);
    if (strongFocus) {
        // The page view shows its focus by itself: a border would shrink its viewport at every
        // focus change, which lays the pages out and renders them again.
        sheet += QLatin1String("*:focus { outline: none; border: 2px solid #2FA86B; }\n"
                               "DocumentView:focus { border: none; }");
    }
    return sheet;
}

// The resource of one of Qt's own pictures of its widgets.
QString qtPictureFile(const QString& name)
{
    return QStringLiteral(":/qt-project.org/styles/commonstyle/images/") + name + QLatin1String(".png");
}

// One of Qt's own pictures of its widgets, read as the PNG it is; null when Qt has no such picture.
QPixmap qtPicture(const QString& name)
{
    QImageReader reader(qtPictureFile(name), "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

// Qt's pictures `prefix` + size, at each size, for one mode and state of an icon.
struct QtPictures {
    QString prefix;
    std::vector<int> sizes;
    QIcon::Mode mode = QIcon::Normal;
    QIcon::State state = QIcon::Off;
};

// An icon of Qt's pictures that reads them when it is first drawn or measured: most are asked for
// by widgets that are never shown, such as the vertical extension arrow of a tool bar.
class QtPicturesEngine : public QIconEngine {
public:
    explicit QtPicturesEngine(std::vector<QtPictures> sets)
        : m_sets(std::move(sets))
    {
    }

    QIconEngine* clone() const override { return new QtPicturesEngine(*this); }
    QString key() const override { return QStringLiteral("QtPictures"); }
    bool isNull() override { return false; }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }

private:
    const QIcon& icon()
    {
        if (m_icon.isNull()) {
            for (const QtPictures& set : m_sets)
                for (const int size : set.sizes)
                    m_icon.addPixmap(qtPicture(set.prefix + QString::number(size)), set.mode, set.state);
        }
        return m_icon;
    }

    std::vector<QtPictures> m_sets;
    QIcon m_icon;
};

// An icon of Qt's pictures, read when first needed; null when Qt lacks one of them.
QIcon qtPictures(std::vector<QtPictures> sets)
{
    for (const QtPictures& set : sets)
        for (const int size : set.sizes)
            if (!QFile::exists(qtPictureFile(set.prefix + QString::number(size))))
                return QIcon();
    return QIcon(new QtPicturesEngine(std::move(sets)));
}

// Fusion, with disabled text drawn flat in the muted colour: the etched shadow it would draw in the
// light colour of a dark palette smears greyed-out entries and makes them look almost active.
//
// It also reads the pictures that search boxes (their clear button) and tabs (their close button)
// ask for as they are built and first shown.
// Fusion reads them by file name, which makes Qt's picture reader try every picture-format plug-in
// of the system in turn, loading each and the libraries it needs, before it settles on PNG: a
// noticeable part of the window's start. The same pictures are read here as PNG; where Qt has
// none of that name, Fusion answers as before.
class FlatDisabledStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // The overflow button of a tool bar, wide enough to see and to hit.
        if (metric == PM_ToolBarExtensionExtent)
            return 24;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_EtchDisabledText || hint == SH_DitherDisabledText)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        QIcon own;
        if (which == SP_ToolBarHorizontalExtensionButton) {
            // Fusion's arrow is dark grey, lost on the dark theme's bars: the overflow is drawn
            // in the theme's icon colour like every other command.
            const Qt::LayoutDirection direction = option ? option->direction
                                                  : widget ? widget->layoutDirection()
                                                           : QGuiApplication::layoutDirection();
            own = Icons::get(direction == Qt::RightToLeft ? QStringLiteral("overflow-rtl") : QStringLiteral("overflow"));
        } else if (which == SP_ToolBarVerticalExtensionButton) {
            own = qtPictures({{QStringLiteral("toolbar-ext-v-"), {5, 10, 20}}});
        } else if (which == SP_TabCloseButton) {
            own = qtPictures({{QStringLiteral("standardbutton-closetab-"), {16, 32}},
                              {QStringLiteral("standardbutton-closetab-down-"), {16, 32}, QIcon::Normal, QIcon::On},
                              {QStringLiteral("standardbutton-closetab-hover-"), {16, 32}, QIcon::Active}});
        }
        return own.isNull() ? QProxyStyle::standardIcon(which, option, widget) : own;
    }

    QPixmap standardPixmap(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        if (which == SP_LineEditClearButton) {
            const QPixmap own = qtPicture(QStringLiteral("cleartext-16"));
            if (!own.isNull())
                return own;
        }
        return QProxyStyle::standardPixmap(which, option, widget);
    }
};

// The style this program set; QApplication deletes it when another style takes its place.
QPointer<QStyle> g_ownStyle;

QPalette paletteFor(const Colors& c)
{
    QPalette pal;
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, c.window},        {QPalette::WindowText, c.text},
        {QPalette::Base, c.panel},           {QPalette::AlternateBase, c.window},
        {QPalette::Text, c.text},            {QPalette::Button, c.raised},
        {QPalette::ButtonText, c.text},      {QPalette::Highlight, kAccent},
        {QPalette::HighlightedText, Qt::white}, {QPalette::ToolTipBase, c.panel},
        {QPalette::ToolTipText, c.text},     {QPalette::PlaceholderText, c.textDim},
        {QPalette::Link, kAccent}};
    for (const auto& [role, colour] : roles)
        pal.setBrush(role, QBrush(colour));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText,
                                     QPalette::HighlightedText, QPalette::BrightText})
        pal.setBrush(QPalette::Disabled, role, QBrush(c.textDim));
    return pal;
}

// xdg-desktop-portal's appearance setting: 0 no preference, 1 prefer dark, 2 prefer light.
const char kPortalService[] = "org.freedesktop.portal.Desktop";
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kPortalInterface[] = "org.freedesktop.portal.Settings";
const char kAppearance[] = "org.freedesktop.appearance";
const char kColorScheme[] = "color-scheme";

// Settings.Read wraps the value in a second variant; SettingChanged does not.
QVariant unwrap(QVariant v)
{
    while (v.metaType() == QMetaType::fromType<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

std::optional<bool> schemeToDark(const QVariant& v)
{
    bool ok = false;
    const uint scheme = unwrap(v).toUInt(&ok);
    if (!ok || (scheme != 1 && scheme != 2))
        return std::nullopt;
    return scheme == 1;
}

} // namespace

// Listens to the portal for the life of the process; its change signal re-applies the theme
// while it follows the system.
class PortalScheme : public QObject {
    Q_OBJECT
public:
    static PortalScheme& instance()
    {
        static PortalScheme* self = new PortalScheme(qApp);
        return *self;
    }

    std::optional<bool> prefersDark() const { return m_dark; }

signals:
    void changed();

private slots:
    // SettingChanged(s namespace, s key, v value). Taken as the whole message: QtDBus 6.4 will
    // not connect a slot with a variant argument to a signal.
    void onSettingChanged(const QDBusMessage& message)
    {
        const QList<QVariant> args = message.arguments();
        if (args.size() < 3 || args.at(0).toString() != QLatin1String(kAppearance)
            || args.at(1).toString() != QLatin1String(kColorScheme))
            return;
        const std::optional<bool> dark = schemeToDark(args.at(2));
        if (dark == m_dark)
            return;
        m_dark = dark;
        emit changed();
    }

private:
    explicit PortalScheme(QObject* parent)
        : QObject(parent)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        bus.connect(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                    QLatin1String(kPortalInterface), QStringLiteral("SettingChanged"), this,
                    SLOT(onSettingChanged(QDBusMessage)));
        QDBusMessage read = QDBusMessage::createMethodCall(
            QLatin1String(kPortalService), QLatin1String(kPortalPath),
            QLatin1String(kPortalInterface), QStringLiteral("Read"));
        read << QLatin1String(kAppearance) << QLatin1String(kColorScheme);
        // A missing portal answers at once with an error; a stuck one must not hold the start.
        const QDBusMessage reply = bus.call(read, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            m_dark = schemeToDark(reply.arguments().constFirst());
    }

    std::optional<bool> m_dark;
};

Mode modeFromString(const QString& text)
{
    if (text == QLatin1String("system"))
        return System;
    if (text == QLatin1String("light"))
        return Light;
    return Dark;
}

QString modeToString(Mode mode)
{
    switch (mode) {
    case Light:
        return QStringLiteral("light");
    case System:
        return QStringLiteral("system");
    default:
        return QStringLiteral("dark");
    }
}

bool systemPrefersDark()
{
    if (const std::optional<bool> dark = PortalScheme::instance().prefersDark())
        return *dark;
    if (!g_platformPaletteDark)
        g_platformPaletteDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    return *g_platformPaletteDark;
}

void installStyle()
{
    // A second style of the same kind would only polish every widget again.
    if (g_ownStyle)
        return;
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        g_ownStyle = new FlatDisabledStyle(fusion);
        QApplication::setStyle(g_ownStyle);
    }
}

void apply(QApplication& app, Mode mode, int fontPercent, bool strongFocus)
{
    if (!g_platformPaletteDark)
        g_platformPaletteDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;

    installStyle();

    if (mode == System)
        g_current = systemPrefersDark() ? kDarkSet : kLightSet;
    else
        g_current = mode == Light ? kLightSet : kDarkSet;

    QApplication::setPalette(paletteFor(g_current));

    QFont font = QApplication::font();
    if (g_basePointSize < 0)
        g_basePointSize = font.pointSizeF() < 1 ? 9.0 : font.pointSizeF();
    font.setPointSizeF(g_basePointSize * std::clamp(fontPercent, 80, 200) / 100.0);
    QApplication::setFont(font);

    app.setStyleSheet(styleSheetFor(g_current, strongFocus));

    if (mode != System) {
        g_follow.on = false;
        return;
    }
    g_follow.on = true;
    g_follow.app = &app;
    g_follow.fontPercent = fontPercent;
    g_follow.strongFocus = strongFocus;
    if (!g_follow.connected) {
        g_follow.connected = true;
        QObject::connect(&PortalScheme::instance(), &PortalScheme::changed, &app, [] {
            if (g_follow.on && g_follow.app)
                apply(*g_follow.app, System, g_follow.fontPercent, g_follow.strongFocus);
        });
    }
}

const Colors& colors()
{
    return g_current;
}

QColor canvas()
{
    return g_current.canvas;
}

QColor iconColor()
{
    return g_current.dark ? QColor(0xD8, 0xDC, 0xDE) : QColor(0x33, 0x3A, 0x3E);
}

} // namespace Theme

#include "Theme.moc"
