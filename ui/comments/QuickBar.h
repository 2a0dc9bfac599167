#pragma once

#include <QFrame>
#include <QPoint>
#include <QString>

class QLabel;

// The small bar that floats near a finished text selection and offers the commonest marks on it:
// highlight, underline, strike through, replace, highlight with a note, and copy. A plain child
// of the document tab widget, so it stays over the document area; its handle drags it.
// GUI thread only.
class QuickBar : public QFrame {
    Q_OBJECT
public:
    // Builds the bar, hidden.
    explicit QuickBar(QWidget* parent);

    // Places the bar above `point` (in the parent's pixels), or below it when there is no room
    // above, at least 4 pixels inside the parent; shows it and raises it above its siblings.
    void showNear(QPoint point);

    bool eventFilter(QObject* watched, QEvent* event) override;

    QLabel* handle = nullptr;   // the drag handle at the left end
    QPoint grabOffset;          // where the press was inside the bar, while dragging
    bool dragging = false;

signals:
    // "highlight", "underline", "strikeout", "replace", "note" or "copy"; the bar hides after it.
    void chosen(QString action);
};
