#pragma once

#include <QFrame>
#include <QList>
#include <QString>

class QAction;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTimer;

// The slim strip through which the user searches the current document. It does not search: it
// collects the query, decides when a search should (re)start, turns Return, Shift+Return and
// Escape into step and close requests, and shows the progress the window reports back.
//
// The three option actions belong to the window; the bar lists them in its options menu, and a
// change of match case or whole words restarts the search at once. GUI thread only.
class FindBar : public QFrame {
    Q_OBJECT
public:
    // Any of the actions may be null; the options menu then lacks that entry.
    FindBar(QAction* matchCase, QAction* wholeWords, QAction* highlightAll, QWidget* parent = nullptr);

    QString text() const;
    // Replaces the field's text. A non-empty text starts no search (the caller calls searchNow);
    // an empty one clears at once, as every emptying of the field does.
    void setText(const QString& text);
    // Shows and raises the bar, focuses the find field and selects its text.
    void activate();
    // Drops a pending typing pause and asks for the search of the current text at once.
    void searchNow();
    // The progress of the running search: current match (1-based, 0 for none), matches so far,
    // and whether every page has answered; `cut` when a page had more hits than were listed, so
    // that the total is a floor; `searchedChars` (when not negative) the characters searched on a
    // page whose text was read only in part.
    void setStatus(int current, int total, bool finished, bool cut = false, int searchedChars = -1);

    // Lays the bar out for a place at most `width` pixels wide: on one row where that holds it,
    // else with the field and Close on a first row and the status, the steps and the options on
    // a second, which a narrow document area still holds.
    void fitWidth(int width);

    QLineEdit* field() const { return m_field; }
    QLabel* statusLabel() const { return m_status; }
    bool searchPending() const;

signals:
    void searchChanged(QString query);
    void next();
    void previous();
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The counts part of the status (setStatus).
    void showCounts(int current, int total, bool finished, bool cut);
    void setWrapped(bool wrapped);

    QLineEdit* m_field;
    QLabel* m_status;
    QList<QWidget*> m_middle;   // status, steps and options: between the field and Close on one row
    QHBoxLayout* m_first = nullptr;
    QHBoxLayout* m_second = nullptr;
    bool m_wrapped = false;
    QTimer* m_typing;   // single shot: one search after a pause in typing
};
