// The edit-text tool: paragraphs outlined on the visible pages, and a plain-text editor opened over
// the paragraph clicked, looking as much as it can like the text on the page.

#include "DocumentView.h"

#include "PdfEngine.h"
#include "Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// A block is the same paragraph when it is on the same page and made of the same text objects.
bool sameBlock(const TextBlock& a, const TextBlock& b)
{
    return a.page == b.page && a.runs == b.runs;
}

// The family the editor asks for in place of a PDF font name, and whether the name says bold or
// italic. Subset tags go, PostScript suffixes go, words are spaced, and the base fonts of PDF
// become the families that stand for them.
QString editorFamily(QString name, bool* bold, bool* italic)
{
    // Six characters and a plus sign make a subset tag, so "ABCDEF+Arial-BoldMT" goes on as
    // "Arial-BoldMT". The size test leaves at least one character of the name.
    if (name.size() > 7 && name.at(6) == QLatin1Char('+'))
        name = name.mid(7);
    *bold = name.contains(QLatin1String("Bold"), Qt::CaseInsensitive);
    *italic = name.contains(QLatin1String("Italic"), Qt::CaseInsensitive)
              || name.contains(QLatin1String("Oblique"), Qt::CaseInsensitive);
    // The cut at the first hyphen or comma also drops the style words, so bold and italic have to
    // be read before it.
    QString family = name.section(QLatin1Char('-'), 0, 0).section(QLatin1Char(','), 0, 0);
    // A name that is nothing but a suffix is kept, so the family never ends up empty here.
    // "TimesNewRomanPSMT" becomes "TimesNewRoman".
    for (const QLatin1String suffix : {QLatin1String("PSMT"), QLatin1String("MT"), QLatin1String("PS")}) {
        if (family.endsWith(suffix) && family.size() > suffix.size())
            family.chop(suffix.size());
    }
    // A space goes in wherever a small letter meets a capital: "TimesNewRoman" becomes "Times New
    // Roman". Being static, the pattern is built once.
    static const QRegularExpression camel(QStringLiteral("([a-z])([A-Z])"));
    family.replace(camel, QStringLiteral("\\1 \\2"));
    if (family == QLatin1String("Helvetica"))
        return QStringLiteral("Arial");
    if (family.startsWith(QLatin1String("Times")))
        return QStringLiteral("Times New Roman");
    if (family == QLatin1String("Courier"))
        return QStringLiteral("Courier New");
    return family;
}

// Every paragraph of the editor gets the fixed line distance, in pixels.
void fixLineHeight(QTextEdit* editor, double pixels)
{
    QTextDocument* doc = editor->document();
    QTextCursor cursor(doc);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    // Merging changes the line height alone and leaves the other paragraph settings as they are.
    format.setLineHeight(pixels, QTextBlockFormat::FixedHeight);
    cursor.mergeBlockFormat(format);
}

} // namespace

// Paragraphs already read came from the earlier source, so the cache is emptied and each page is
// read anew when next asked for.
void DocumentView::setTextBlockSource(TextBlockSource source)
{
    m_textBlockSource = std::move(source);
    m_textBlocks.clear();
}

// Paragraphs are read once per page and kept in m_textBlocks. The caller gets a reference into
// that cache, or to a shared empty list when the page is out of range or its reading is put off.
const QList<TextBlock>& DocumentView::textBlocksOn(int page)
{
    static const QList<TextBlock> none;
    if (page < 0 || page >= pageCount())
        return none;
    auto it = m_textBlocks.find(page);
    if (it == m_textBlocks.end()) {
        // When the read is put off, the page counts as having no paragraphs for now and nothing is
        // cached. The function handed over asks for the same page again, which fills the cache.
        if (readAfterPaint(LateList::TextBlocks, page, [this, page] { textBlocksOn(page); }))
            return none;
        QList<TextBlock> read = m_textBlockSource ? m_textBlockSource(m_doc.id, page)
                                                  : m_engine->textBlocks(m_doc.id, page);
        // An empty result is stored too, so a page without paragraphs is not read again at each
        // call.
        it = m_textBlocks.insert(page, std::move(read));
    }
    return *it;
}

std::optional<TextBlock> DocumentView::textBlockAt(QPoint viewportPos)
{
    const int page = pageAt(QPointF(viewportPos) - originOffset(), false);
    if (page < 0)
        return std::nullopt;
    // The rectangles of the blocks are in the page's display coordinates, so the pointer is
    // brought there before comparing.
    const QPointF at = toDisplayPoint(page, viewportPos);
    for (const TextBlock& block : textBlocksOn(page)) {
        // Two units of slack on each side make a thin line easier to hit. Where paragraphs
        // overlap, the first in the list wins.
        if (block.rect.adjusted(-2, -2, 2, 2).contains(at))
            return block;
    }
    return std::nullopt;
}

// Line distance in the same units as the font size, not in pixels; callers multiply by the zoom
// and 96/72. A spacing given with the block goes before any estimate.
double DocumentView::textLineHeight(const TextBlock& block)
{
    if (block.lineSpacing > 0)
        return block.lineSpacing;
    // One line has no distance to measure, so 1.2 times the font size stands in: 10 gives 12. This
    // also keeps the division below away from zero.
    if (block.lineCount < 2)
        return block.fontSize * 1.2;
    // One line takes the font size and the rest is shared among the gaps: height 40, size 12 and 3
    // lines give (40 - 12) / 2 = 14. The result never falls below the font size.
    return std::max(block.fontSize, (block.rect.height() - block.fontSize) / (block.lineCount - 1));
}

QFont DocumentView::textEditorFont(const QString& fontName, double fontSize) const
{
    bool bold = false;
    bool italic = false;
    QFont font(editorFamily(fontName, &bold, &italic));
    // Points become pixels at 96 to the inch, times the zoom: 12 points give 16 pixels at zoom 1
    // and 24 at zoom 1.5. Six pixels is the floor, which also keeps the size above zero.
    font.setPixelSize(std::max(int(std::lround(fontSize * m_zoom * 96.0 / 72.0)), 6));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(italic);
    return font;
}

// Under this tool every left press is used up, even one beside all paragraphs, where it just
// closes the open editor. The other press handlers then never see it.
bool DocumentView::textPress(QMouseEvent* event)
{
    if (m_tool != EditText || event->button() != Qt::LeftButton)
        return false;
    commitTextEdit();
    if (const std::optional<TextBlock> block = textBlockAt(viewportPoint(event->position())))
        openTextEditor(*block);
    return true;
}

void DocumentView::openTextEditor(const TextBlock& block)
{
    // This has to come before m_editingBlock is replaced, because the commit compares the old
    // editor's text with the old block.
    commitTextEdit();
    m_editingBlock = block;
    auto* editor = new QTextEdit(viewport());
    editor->setObjectName(QStringLiteral("TextEditor"));
    // Pasted text loses its formatting, which could not be kept anyway: the result is read back as
    // plain text.
    editor->setAcceptRichText(false);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setLineWrapMode(QTextEdit::WidgetWidth);
    editor->setFont(textEditorFont(block.fontName, block.fontSize));
    editor->setLayoutDirection(block.rtl ? Qt::RightToLeft : Qt::LeftToRight);

    QPalette palette = editor->palette();
    // Text without a valid colour, or with render mode 3, is edited in black. The ink is made
    // opaque below, so faint text can still be read while it is typed.
    const bool shows = block.color.isValid() && block.renderMode != 3;
    QColor ink = shows ? block.color : QColor(Qt::black);
    ink.setAlpha(255);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, ink);
    editor->setPalette(palette);
    editor->setStyleSheet(QStringLiteral("QTextEdit { border: 1.5px solid %1; }").arg(Theme::kAccent.name()));

    QTextDocument* doc = editor->document();
    doc->setDocumentMargin(1);
    editor->setPlainText(block.text);
    QTextOption option = doc->defaultTextOption();
    Qt::Alignment align = Qt::AlignLeft;
    if (block.align == 1)
        align = Qt::AlignHCenter;
    else if (block.align == 2)
        align = Qt::AlignRight;
    // Without AlignAbsolute, Qt swaps left and right in right-to-left text, and a paragraph set to
    // the right would land on the left.
    option.setAlignment(align | Qt::AlignAbsolute);
    if (block.rtl)
        option.setTextDirection(Qt::RightToLeft);
    doc->setDefaultTextOption(option);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No scroll bars are needed, since placeTextEditor makes the editor taller as lines are added.
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The set-up is no step the user can undo.
    doc->setUndoRedoEnabled(false);
    // The line height goes on after setPlainText, which replaces the paragraphs together with
    // their formats.
    fixLineHeight(editor, textLineHeight(block) * m_zoom * 96.0 / 72.0);
    doc->setUndoRedoEnabled(true);

    // Connected only after the set-up, so filling in the text does not set off a placement for
    // each step.
    connect(doc, &QTextDocument::contentsChanged, this, &DocumentView::placeTextEditor);
    // A line the text gained is counted once the layout has it.
    connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &DocumentView::placeTextEditor);
    editor->installEventFilter(this);
    m_textEditor = editor;
    // Scrolling comes before placing, because the position depends on the scroll offset.
    // m_textEditor is already set by now; without it placeTextEditor returns at once.
    ensureVisible(block.page, block.rect);
    placeTextEditor();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    editor->moveCursor(QTextCursor::End);
    // Shown, the editor has its real width: its lines are counted again.
    placeTextEditor();
    viewport()->update();
}

// Lays the editor over its paragraph, from the block's rectangle, the zoom and the scroll offset.
// It runs again whenever the text or its layout changes, so the box grows with the typing.
void DocumentView::placeTextEditor()
{
    QTextEdit* editor = m_textEditor;
    if (!editor || m_editingBlock.page < 0 || m_editingBlock.page >= pageCount())
        return;
    const double scale = m_zoom * 96.0 / 72.0;
    const QRectF r = pageTransform(m_editingBlock.page).mapRect(m_editingBlock.rect).translated(originOffset());
    QTextDocument* doc = editor->document();
    doc->documentLayout()->documentSize();   // lays every paragraph out
    int lines = 0;
    // A paragraph counts for at least one line, so empty ones take up room as well.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        lines += std::max(b.layout() ? b.layout()->lineCount() : 0, 1);
    const double lineHeight = textLineHeight(m_editingBlock) * scale;
    // What the line distance has over the font's own height, say 20 - 16 = 4 pixels. The top moves
    // up by this and the height grows by it; lines tighter than the font give zero.
    const double extra = std::max(lineHeight - QFontMetricsF(editor->font()).height(), 0.0);
    const double left = r.left() - 4;
    const double top = r.top() - 4 - extra;
    const int x = int(std::lround(left));
    const int y = int(std::lround(top));
    const double width = r.width() + 8 + (left - x) / 2;
    // The box never gets smaller than the paragraph on the page. With a paragraph 40 pixels high,
    // four lines of 16 need 64, and the larger number counts.
    const double height = std::max(r.height(), lineHeight * lines) + 2 * doc->documentMargin() + 6 + extra + (top - y) / 2;
    const QRect geometry(x, y, int(std::lround(width)), int(std::lround(height)));
    // An unchanged geometry is left alone, since a resize may lay the text out anew and call this
    // method again.
    if (editor->geometry() != geometry)
        editor->setGeometry(geometry);
}

// Closes the editor and reports its text if it differs from the block's. With no editor open it
// does nothing, so callers need not ask first.
void DocumentView::commitTextEdit()
{
    QTextEdit* editor = m_textEditor;
    if (!editor)
        return;
    // Cleared before the editor is hidden and loses focus, so nothing set off by that can close it
    // a second time.
    m_textEditor = nullptr;
    const QString text = editor->toPlainText();
    editor->removeEventFilter(this);
    editor->hide();
    // The call may come from one of the editor's own key events, so the editor is deleted only
    // once control is back in the event loop.
    editor->deleteLater();
    setFocus(Qt::OtherFocusReason);
    viewport()->update();
    if (text != m_editingBlock.text)
        emit textBlockEdited(m_editingBlock, text);
}

// Takes the editor down in the same order as commitTextEdit, but drops the text and emits nothing.
void DocumentView::cancelTextEdit()
{
    QTextEdit* editor = m_textEditor;
    if (!editor)
        return;
    m_textEditor = nullptr;
    editor->removeEventFilter(this);
    editor->hide();
    editor->deleteLater();
    setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

bool DocumentView::textEditorKey(QKeyEvent* event)
{
    const int key = event->key();
    // Enter without Ctrl is left to the editor, where it starts a new paragraph.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (event->modifiers() & Qt::ControlModifier)) {
        commitTextEdit();
        return true;
    }
    if (key == Qt::Key_Escape) {
        cancelTextEdit();
        return true;
    }
    return false;
}

// Returns true when the event is dealt with, and then *result holds the answer for the event
// filter. On false, *result is untouched.
bool DocumentView::textEditorEvent(QObject* watched, QEvent* event, bool* result)
{
    if (!m_textEditor || watched != m_textEditor)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // The keys that close the editor are the editor's, whatever the window binds to them.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool closing = key->key() == Qt::Key_Escape
                             || ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                                 && (key->modifiers() & Qt::ControlModifier));
        if (!closing)
            return false;
        // An accepted override makes Qt send the key on as an ordinary key press, which the next
        // case handles, instead of running a shortcut.
        event->accept();
        *result = true;
        return true;
    }
    case QEvent::KeyPress:
        if (!textEditorKey(static_cast<QKeyEvent*>(event)))
            return false;
        event->accept();
        *result = true;
        return true;
    case QEvent::FocusOut: {
        // A popup, such as the editor's context menu, takes the focus only for a while, so the
        // editor stays open.
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason)
            return false;
        const QPointer<QTextEdit> left(m_textEditor);
        // The commit waits until the focus change is over. By then the editor may be closed,
        // deleted or followed by another, so it must still be the current one.
        QTimer::singleShot(0, this, [this, left] {
            if (left && m_textEditor == left)
                commitTextEdit();
        });
        return false;
    }
    default:
        return false;
    }
}

void DocumentView::paintTextBlocks(QPainter& painter)
{
    if (m_tool != EditText)
        return;
    std::optional<TextBlock> hovered;
    // With an editor open no paragraph is marked as hovered.
    if (!m_textEditor)
        hovered = textBlockAt(viewport()->mapFromGlobal(QCursor::pos()));
    QColor strong = Theme::kAccent;
    strong.setAlpha(200);
    QColor faint = Theme::kAccent;
    faint.setAlpha(90);
    const QPen hoverPen(strong, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const QPen otherPen(faint, 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    const auto [first, last] = visibleRows(0);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (int r = first; r <= last; ++r) {
        const Row& row = m_rows.at(r);
        for (int page = row.first; page < row.first + row.count; ++page) {
            const QTransform toLayout = pageTransform(page);
            for (const TextBlock& block : textBlocksOn(page)) {
                // The paragraph being edited lies under the editor and gets no outline.
                if (m_textEditor && sameBlock(block, m_editingBlock))
                    continue;
                painter.setPen(hovered && sameBlock(block, *hovered) ? hoverPen : otherPen);
                // The margin is added after mapping, so it stays the same width at every zoom.
                painter.drawRect(toLayout.mapRect(block.rect).adjusted(-2, -2, 2, 2));
            }
        }
    }
    painter.restore();
}

// Opens the first paragraph on the page that contains the given text and puts the new text in its
// editor. The editor is left open, so nothing is reported until it is committed.
void DocumentView::editTextBlockForTest(int page, QString contains, QString newText)
{
    for (const TextBlock& block : textBlocksOn(page)) {
        if (!block.text.contains(contains))
            continue;
        openTextEditor(block);
        if (!m_textEditor)
            return;
        m_textEditor->setPlainText(newText);
        // Setting the text anew dropped the fixed line height, so it is applied again.
        fixLineHeight(m_textEditor, textLineHeight(block) * m_zoom * 96.0 / 72.0);
        QCoreApplication::processEvents();
        return;
    }
}
