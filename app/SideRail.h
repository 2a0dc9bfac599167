#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QAction;
class QStackedWidget;
class QToolBar;

// The right-hand column of the window: a stack of side panels with a vertical bar of rail
// buttons, one per panel, to switch between them.
//
// The rail has six places, in a fixed order; each panel is put into its place by the feature
// that owns it, and a place without a panel shows no button. A place may also be held for a panel
// made when the place is first shown or read: its button shows from the start. Showing a place
// hides the others; showing none (-1) hides the stack while the buttons stay.
class SideRail : public QWidget {
    Q_OBJECT
public:
    enum Panel { Pages = 0, Bookmarks = 1, Attachments = 2, Comments = 3, Layers = 4, Signatures = 5 };
    static constexpr int kPanelCount = 6;

    explicit SideRail(QWidget* parent = nullptr);

    // Puts the panel into its place (once; the rail takes ownership) and shows its button.
    void setPanel(int index, QWidget* panel);
    // Holds the place of `index` and shows its button; `make` is called when the place is first
    // shown or its panel first read, and puts the panel in with setPanel.
    void holdPlace(int index, std::function<void()> make);
    // The panel of the place, made now when its place is held for it; null for an empty place.
    QWidget* panel(int index) const;
    // Whether the place of `index` has a panel or is held for one (which this does not make).
    bool hasPlace(int index) const;
    // Whether any place has a panel or is held for one.
    bool hasPanels() const;

    // Shows the panel of `index` and checks its button alone, or, when the index is negative or
    // its place is empty, hides the stack and checks no button. Emits panelShown with the place
    // shown (-1 for none).
    void showPanel(int index);
    // The place shown, or -1 while the stack is hidden.
    int currentPanel() const { return m_current; }

    // Draws the buttons' line icons again, in the theme's present icon colour.
    void applyIcons();

    // The icon name of each place, in rail order.
    static const char* iconName(int index);

    // The sizes of a splitter whose entries `tabsAt` and `railAt` hold the documents and this
    // rail, after showing the panel `index`: the bookmarks want the rail 300 pixels wide, the
    // comments and signatures 360, and the documents give up the difference when they keep more
    // than 400 pixels besides. Other panels, or sizes that don't allow it, keep the sizes.
    static QList<int> widenedSizes(QList<int> sizes, int tabsAt, int railAt, int index);

    QStackedWidget* stack = nullptr;
    QToolBar* bar = nullptr;
    QList<QAction*> actions;   // the rail buttons, one per place, in rail order

signals:
    void panelShown(int index);

private:
    QList<QWidget*> m_panels;
    QList<std::function<void()>> m_makers;   // per held place, until its panel is put in
    int m_current = -1;
};
