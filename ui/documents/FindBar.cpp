/*
 * Turns typing, keys and button clicks into search requests and shows the counts that come back.
 * It does no searching: it emits searchChanged, next, previous and closed, and the results return
 * through setStatus. Typing passes through a single-shot timer, while searchNow stops that timer
 * and sends the query at once. The status, arrow and options widgets move between two rows when
 * the bar gets too narrow.
 */
#include "FindBar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// How long typing must pause before the query is searched.
constexpr int kTypingPauseMs = 250;

} // namespace

FindBar::FindBar(QAction* matchCase, QAction* wholeWords, QAction* highlightAll, QWidget* parent)
    : QFrame(parent)
    , m_field(new QLineEdit)
    , m_status(new QLabel)
    , m_typing(new QTimer(this))
{
    setObjectName(QStringLiteral("FindBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);

    m_typing->setSingleShot(true);
    m_typing->setInterval(kTypingPauseMs);

    m_field->setPlaceholderText(tr("Find text"));
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumWidth(240);
    // Lets eventFilter see Enter and Escape before the field handles them.
    m_field->installEventFilter(this);
    m_status->setObjectName(QStringLiteral("FindStatus"));
    m_status->setMinimumWidth(110);

    auto button = [this](const QString& text, const QString& tip) {
        auto* made = new QToolButton(this);
        made->setText(text);
        made->setToolTip(tip);
        made->setAutoRaise(true);
        return made;
    };
    QToolButton* back = button(QStringLiteral("‹"), tr("Previous match (Shift+Enter, Shift+F3)"));
    QToolButton* forward = button(QStringLiteral("›"), tr("Next match (Enter, F3)"));
    QToolButton* options = button(tr("Options"), tr("Find options"));
    QToolButton* close = button(QStringLiteral("✕"), tr("Close (Esc)"));
    auto* menu = new QMenu(options);
    // Each of the three actions may be null and is then left out. The menu only shows them and
    // does not become their owner.
    if (matchCase)
        menu->addAction(matchCase);
    if (wholeWords)
        menu->addAction(wholeWords);
    menu->addSeparator();
    if (highlightAll)
        menu->addAction(highlightAll);
    options->setMenu(menu);
    options->setPopupMode(QToolButton::InstantPopup);

    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(8, 6, 6, 6);
    rows->setSpacing(4);
    m_first = new QHBoxLayout;
    m_first->setSpacing(4);
    m_second = new QHBoxLayout;
    m_second->setSpacing(4);
    // The parts are later inserted in front of this stretch, which keeps them at the left of the
    // second row.
    m_second->addStretch(1);
    rows->addLayout(m_first);
    rows->addLayout(m_second);
    m_middle = {m_status, back, forward, options};
    m_first->addWidget(m_field, 1);
    for (QWidget* part : std::as_const(m_middle))
        m_first->addWidget(part);
    m_first->addWidget(close);

    // Only the user's edits wait for a pause; emptying the field, by any means, clears at once so
    // the highlights go without delay.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Starting a running timer restarts it: keys at 0, 100 and 200 ms lead to one search, at
        // about 450 ms.
        if (!text.isEmpty())
            m_typing->start();
    });
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty())
            searchNow();
    });
    connect(m_typing, &QTimer::timeout, this, [this] { emit searchChanged(m_field->text()); });
    // Highlight-all changes only the painting, which the window handles; it is no new search.
    for (QAction* option : {matchCase, wholeWords}) {
        if (option)
            connect(option, &QAction::toggled, this, &FindBar::searchNow);
    }
    connect(back, &QToolButton::clicked, this, &FindBar::previous);
    connect(forward, &QToolButton::clicked, this, &FindBar::next);
    connect(close, &QToolButton::clicked, this, &FindBar::closed);
}

// The bar is put back on one row before measuring, because the wrapped form needs less width. If
// one row needs 500 and two need 300, measuring the wrapped bar at width 400 would unwrap it
// although one row does not fit.
void FindBar::fitWidth(int width)
{
    setWrapped(false);
    setWrapped(minimumSizeHint().width() > width);
}

void FindBar::setWrapped(bool wrapped)
{
    if (wrapped == m_wrapped)
        return;
    m_wrapped = wrapped;
    // m_wrapped has already changed, so the row to empty is the opposite of the new one.
    for (QWidget* part : std::as_const(m_middle))
        (wrapped ? m_first : m_second)->removeWidget(part);
    // In the first row the field holds index 0, so the four parts take 1 to 4 and the close button
    // stays last. In the second row they take 0 to 3, before the stretch.
    for (int i = 0; i < m_middle.size(); ++i) {
        if (wrapped)
            m_second->insertWidget(i, m_middle.at(i));
        else
            m_first->insertWidget(1 + i, m_middle.at(i));
    }
    // The rows' sizes are asked for at once, before the layouts next run.
    layout()->invalidate();
}

QString FindBar::text() const
{
    return m_field->text();
}

void FindBar::setText(const QString& text)
{
    // Setting text from code does not count as a user edit, so a non-empty text starts no search
    // until searchNow is called. Emptying a filled field still searches at once.
    m_field->setText(text);
}

void FindBar::activate()
{
    show();
    raise();
    m_field->setFocus(Qt::ShortcutFocusReason);
    // With the old query selected, typing replaces it.
    m_field->selectAll();
}

void FindBar::searchNow()
{
    // Without this, a pause still running would send the same text a second time.
    m_typing->stop();
    emit searchChanged(m_field->text());
}

bool FindBar::searchPending() const
{
    // True while the field holds typing that searchChanged has not reported yet.
    return m_typing->isActive();
}

namespace {

// A count with its thousands marked, also where the locale would leave them out ("10,000").
QString grouped(int count)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(count);
}

} // namespace

void FindBar::setStatus(int current, int total, bool finished, bool cut, int searchedChars)
{
    // Must run first: the note about the page length is added to the text this has just written. A
    // negative searchedChars means there is no such note.
    showCounts(current, total, finished, cut);
    if (searchedChars >= 0 && !m_field->text().isEmpty())
        m_status->setText(tr("%1 · the page is too long: searched the first %2 characters")
                              .arg(m_status->text(), grouped(searchedChars)));
}

// The order of the cases matters, as a cut search is tested before the total. With current 3 and
// total 12, an unfinished search reads "3 of 12+" and a finished one "3 of 12"; with current 0
// they read "12 found…" and "12 found". When cut, the total is a lower bound and keeps its plus
// sign even after the search has finished.
void FindBar::showCounts(int current, int total, bool finished, bool cut)
{
    if (m_field->text().isEmpty())
        m_status->clear();
    else if (cut && current >= 1)
        m_status->setText(tr("%1 of %2+ matches").arg(current).arg(grouped(total)));
    else if (cut)
        m_status->setText(tr("%1+ matches").arg(grouped(total)));
    else if (total == 0)
        m_status->setText(finished ? tr("No matches") : tr("Searching…"));
    else if (current >= 1)
        m_status->setText(tr("%1 of %2%3").arg(current).arg(total).arg(finished ? QString() : QStringLiteral("+")));
    else
        m_status->setText(tr("%1 found%2").arg(total).arg(finished ? QString() : QStringLiteral("…")));
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Typed text still waiting for its pause is sent first, so that next or previous
            // follows the query now in the field and not the one before it.
            if (m_typing->isActive())
                searchNow();
            if (key->modifiers() & Qt::ShiftModifier)
                emit previous();
            else
                emit next();
            // Returning true ends the key press here, so neither the field nor its parents act on
            // it as well.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            emit closed();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
