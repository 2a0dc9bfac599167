#pragma once

#include <QPointer>
#include <QWidget>

// A frame in the accent colour around the pane that the keys were moved to (F6), drawn over the
// window so that the pane's own layout stays as it is. It follows the pane's geometry and goes
// away when the focus leaves the pane or the pane hides. GUI thread only.
class PaneFocusFrame : public QWidget {
public:
    // `window` owns the frame; the panes shown are its descendants.
    explicit PaneFocusFrame(QWidget* window);

    // Frames `pane` (the widget that has or is about to get the focus) until the focus leaves it.
    void showAround(QWidget* pane);
    // The framed pane; null while no frame shows.
    QWidget* pane() const { return isVisible() ? m_pane.data() : nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void drop();

    QPointer<QWidget> m_pane;
};
