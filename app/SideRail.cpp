/*
 * Builds a column with a stack of panels beside a vertical toolbar and keeps the two in step
 * through one current index. The panel list, the maker list and the toolbar actions run parallel,
 * so one index addresses a place in all three. A place starts empty and is filled directly, or
 * first held by a maker that runs when its panel is read. Button clicks and direct calls both end
 * in showPanel, which sets the checks and the stack and then reports the outcome by signal.
 */
#include "SideRail.h"

#include "Icons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolBar>

#include <utility>

namespace {

struct Place {
    const char* text;
    const char* icon;
};
// The order must follow SideRail::Panel, since the index links the two. The icon name also forms
// the action's object name, such as "rail.bookmark".
constexpr Place kPlaces[SideRail::kPanelCount] = {
    {"Pages", "pages"},     {"Bookmarks", "bookmark"}, {"Attachments", "attachment"},
    {"Comments", "comment"}, {"Layers", "layers"},      {"Signatures", "certificate"},
};

} // namespace

SideRail::SideRail(QWidget* parent)
    : QWidget(parent)
    , m_panels(kPanelCount, nullptr)
    , m_makers(kPanelCount)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    stack = new QStackedWidget;
    bar = new QToolBar;
    bar->setOrientation(Qt::Vertical);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (int i = 0; i < kPanelCount; ++i) {
        QAction* action = bar->addAction(tr(kPlaces[i].text));
        action->setObjectName(QStringLiteral("rail.") + QLatin1String(kPlaces[i].icon));
        action->setCheckable(true);
        action->setVisible(false);
        // A click on the button shown checks it, and a second click hides the stack again.
        connect(action, &QAction::triggered, this, [this, i](bool checked) { showPanel(checked ? i : -1); });
        actions.append(action);
    }
    // Needs the filled action list, so it comes after the loop.
    applyIcons();

    row->addWidget(stack, 1);
    row->addWidget(bar);
    stack->hide();
}

const char* SideRail::iconName(int index)
{
    return index >= 0 && index < kPanelCount ? kPlaces[index].icon : "";
}

void SideRail::setPanel(int index, QWidget* panel)
{
    // Q_ASSERT vanishes in release builds, so callers must keep these conditions themselves.
    Q_ASSERT(index >= 0 && index < kPanelCount && !m_panels.at(index) && panel);
    m_panels[index] = panel;
    m_makers[index] = nullptr;
    stack->addWidget(panel);
    actions.at(index)->setVisible(true);
}

void SideRail::holdPlace(int index, std::function<void()> make)
{
    Q_ASSERT(index >= 0 && index < kPanelCount && !m_panels.at(index) && make);
    m_makers[index] = std::move(make);
    actions.at(index)->setVisible(true);
}

QWidget* SideRail::panel(int index) const
{
    if (index < 0 || index >= kPanelCount)
        return nullptr;
    if (!m_panels.at(index) && m_makers.at(index)) {
        // The maker puts the panel in through setPanel, which lets go of the maker.
        const std::function<void()> make = m_makers.at(index);
        // Runs the local copy, because setPanel clears the stored function during this call and
        // would destroy it while it executes.
        make();
    }
    // Still null if the maker put nothing in; the maker then stays and runs again at the next
    // read.
    return m_panels.at(index);
}

bool SideRail::hasPlace(int index) const
{
    return index >= 0 && index < kPanelCount && (m_panels.at(index) || m_makers.at(index));
}

bool SideRail::hasPanels() const
{
    for (int i = 0; i < kPanelCount; ++i) {
        if (hasPlace(i))
            return true;
    }
    return false;
}

void SideRail::showPanel(int index)
{
    QWidget* shown = panel(index);
    m_current = shown ? index : -1;
    // setChecked does not emit triggered, so this loop cannot call showPanel again.
    for (int i = 0; i < kPanelCount; ++i)
        actions.at(i)->setChecked(i == m_current);
    if (shown)
        stack->setCurrentWidget(shown);
    stack->setVisible(shown != nullptr);
    emit panelShown(m_current);
}

void SideRail::applyIcons()
{
    for (int i = 0; i < actions.size(); ++i)
        actions.at(i)->setIcon(Icons::get(QLatin1String(kPlaces[i].icon)));
}

QList<int> SideRail::widenedSizes(QList<int> sizes, int tabsAt, int railAt, int index)
{
    int wanted = 0;
    if (index == Bookmarks)
        wanted = 300;
    else if (index == Comments || index == Signatures)
        wanted = 360;
    if (!wanted || tabsAt < 0 || railAt < 0 || tabsAt >= sizes.size() || railAt >= sizes.size())
        return sizes;
    const int extra = wanted - sizes.at(railAt);
    // The rail is never narrowed and the sum stays the same. For Bookmarks, documents 1000 and
    // rail 200 give extra 100 and become 900 and 300; documents of exactly 500 stay unchanged, as
    // 500 is not above 100 + 400.
    if (extra >= 1 && sizes.at(tabsAt) > extra + 400) {
        sizes[tabsAt] -= extra;
        sizes[railAt] += extra;
    }
    return sizes;
}
