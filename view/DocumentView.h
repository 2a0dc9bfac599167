#pragma once

#include "AnnotSpec.h"
#include "DocInfo.h"
#include "FormField.h"
#include "ImageBudget.h"
#include "LinkInfo.h"
#include "PageLayout.h"
#include "PageObject.h"
#include "PageText.h"
#include "TextBlock.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QTransform>

#include <functional>
#include <optional>
#include <utility>

class LateReads;
class PdfEngine;
class QCalendarWidget;
class QComboBox;
class QCompleter;
class QLabel;
class QPainter;
class QTextEdit;
class QTimer;

// The widget in which a person reads one open document.
//
// It lays the pages out in rows, asks the engine for page images and texts without ever waiting
// for a picture, paints what it has, and turns gestures into selections, scrolling and request
// signals. It never changes the document: the window's handlers do, and then hand the view a new
// DocInfo (setDocInfo) or the pages that changed (pagesChanged).
//
// Coordinates: page space is points of one page, top-left origin, before the view's rotation;
// the display scale is zoom x 96 / 72 logical pixels per point; content space is logical pixels
// of the laid-out document; a viewport point is a content point plus originOffset().
//
// GUI thread only. The engine's answers arrive as queued signals, each tagged with one of the
// view's four owner tokens (the addresses of four members, so no two requesters share one) and a
// ticket; answers that no longer fit the view are dropped without a word.
class DocumentView : public QAbstractScrollArea, private ImageBudget::Holder {
    Q_OBJECT
public:
    enum Fit { FitNone = 0, FitWidth = 1, FitHeight = 2, FitPage = 3, FitVisible = 4, FitAutomatic = 5 };
    Q_ENUM(Fit)
    // 0 and 2 are paged (only the current row is on screen), 1 and 3 scroll; 2 and 3 show two
    // pages a row.
    enum Layout { SinglePage = 0, SingleScrolling = 1, TwoPages = 2, TwoScrolling = 3 };
    Q_ENUM(Layout)
    enum Tool {
        Select, Hand, MarqueeZoom, DynamicZoom, Loupe,
        // comment marks
        Note, Highlight, Underline, StrikeOut, InsertText, ReplaceText, TextBox, Callout,
        Rectangle, Oval, Line, Arrow, Polygon, Cloud, Pencil, Eraser, Stamp, AttachFile,
        // Fill & Sign marks
        FillText, FillCheck, FillCross, FillDot, FillCircle, FillLine, FillSignature,
        FillInitials, FillDate,
        // form fields
        FieldText, FieldCheck, FieldRadio, FieldDropdown, FieldList, FieldButton,
        FieldSignature, FieldDate, FieldImage, FieldBarcode,
        SignatureBox, LinkEdit, EditText, EditObjects, Crop, RedactMark,
        MeasureDistance, MeasurePerimeter, MeasureArea
    };
    Q_ENUM(Tool)

    using Row = PageLayout::Row;

    // The new place of one form widget after a move, resize or nudge in prepare-form mode.
    struct FieldPlace {
        int page = 0;
        int index = 0;      // widget index on the page, as fieldsOn lists it
        QRectF rect;        // page space
    };

    struct PageImage {
        QImage image;       // device pixel ratio set to the widget's
        double scale = 0;   // device pixels per point it was rendered at
        // The part of the page asked for, in device pixels of the whole page image at `scale`
        // (the image starts at its top-left corner); null when it shows the whole page.
        QRect region;
    };

    // Above this many device pixels a whole page image no longer pays: the view renders only the
    // part of the page on screen (and a margin around it).
    static constexpr double kWholePagePixels = 4096.0 * 4096.0;

    // Page numbers shown to and typed by the user are page labels while this is on.
    static bool s_useLabels;

    // The engine is not owned and must outlive the view.
    DocumentView(PdfEngine* engine, const DocInfo& doc, QWidget* parent = nullptr);
    ~DocumentView() override;

    const DocInfo& docInfo() const { return m_doc; }
    int pageCount() const { return int(m_doc.pageSizes.size()); }

    // --- Layout and geometry ------------------------------------------------------------------
    void buildRows();
    void relayout();
    void updateScrollBars();
    double renderScale() const;           // device pixels per point
    double displayScale() const;          // logical pixels per point
    QSizeF pageSize(int page) const;      // points, as displayed
    QSizeF rowSize(int row) const;        // points, as displayed
    QPointF originOffset() const;
    std::pair<int, int> visibleRows(int extra) const;
    QTransform pageTransform(int page) const;
    int pageAt(QPointF contentPoint, bool nearest) const;
    QRectF visibleBox(int page);
    const QList<Row>& rows() const { return m_rows; }
    const QList<QRectF>& pageRects() const { return m_pageRects; }
    QSizeF contentSize() const { return {m_contentWidth, m_contentHeight}; }
    int currentRow() const { return m_currentRow; }

    double zoom() const { return m_zoom; }
    Fit fit() const { return m_fit; }
    Layout layout() const { return m_layout; }
    bool coverPage() const { return m_coverPage; }
    int rotation() const { return m_rotation; }
    bool paged() const { return m_layout == SinglePage || m_layout == TwoPages; }
    bool twoUp() const { return m_layout == TwoPages || m_layout == TwoScrolling; }

    // --- Page images and texts ----------------------------------------------------------------
    // The owner tokens of the view's engine requests: each the address of one of its members.
    quintptr renderOwner() const { return quintptr(this); }
    quintptr textOwner() const { return quintptr(&m_texts); }
    quintptr findOwner() const { return quintptr(&m_query); }
    quintptr copyOwner() const { return quintptr(&m_copying); }
    void scheduleRenders();
    void requestRenders();
    void resetRenders();
    void requestTexts(int firstRow, int lastRow);
    PageTextPtr textFor(int page, bool fetch);
    QString pageTextForReading(int page);
    const PageImage* cachedImage(int page) const;
    // Whether the page is drawn from parts at this scale rather than from one whole image.
    bool partialPage(int page, double scale) const;
    // The part of the page on screen in device pixels of its whole image at `scale` (empty when
    // none), with a margin of half a viewport each way when `margin` is set.
    QRect screenPart(int page, double scale, bool margin) const;
    // Whether the cached image of the page serves the present scale and scroll position.
    bool imageServes(int page) const;

    // --- Painting -----------------------------------------------------------------------------
    QRectF loupeContentRect() const;
    // A note over the page for `ms` milliseconds (below 1: until the next); in test mode also the
    // line "NOTE<<text>>" on standard output.
    void showNote(const QString& text, int ms);
    QLabel* noteLabel() const { return m_noteLabel; }

    // --- Text selection, copy and find --------------------------------------------------------
    using TextPos = std::pair<int, int>;   // page, character position (before that character)
    TextPos hitText(QPoint viewportPos, bool* onChar, bool fetch);
    std::pair<TextPos, TextPos> selectionRange() const;
    bool hasSelection() const;
    QList<QRectF> lineRects(int page, int from, int to);
    // Pages without a text at hand are fetched (blocking) unless `fetch` is false; then they
    // are left out.
    QString selectedText(bool fetch = true);
    void cancelCopy();
    void finishCopy();
    bool copying() const { return m_copying; }
    // A background copy that hears nothing for this long finishes with the pages it has.
    static int s_copyTimeoutMs;
    bool findStep(int direction);
    void selectMatch(int page, int index);
    void emitFindProgress();
    void ensureVisible(int page, const QRectF& rect);
    std::pair<int, int> currentMatch() const { return {m_matchPage, m_matchIndex}; }
    const QList<QList<FindMatch>>& findMatches() const { return m_matches; }
    // The text last searched for; empty when no search runs.
    const QString& findQuery() const { return m_query; }
    bool highlightAll() const { return m_highlightAll; }

    // --- Zoom, fit, scrolling and navigation ---------------------------------------------------
    void setZoomKeepingCenter(double zoom, bool keepTop);
    void zoomAround(QPoint viewportPos, double zoom);
    void applyFit(bool keepTop);
    void showRow(int row, bool atBottom);
    void updateCurrentPage();
    QString pageLabel(int page) const;
    int pageFromLabel(const QString& text) const;
    void setInitialView(Fit fit, double zoom, Layout layout);
    int currentPage() const { return m_currentPage; }
    const QList<int>& backHistory() const { return m_back; }
    const QList<int>& forwardHistory() const { return m_forward; }

    // --- Tools, pointer and keys --------------------------------------------------------------
    Tool tool() const { return m_tool; }
    QPointF toDisplayPoint(int page, QPoint viewportPos) const;
    void startPan(QPoint viewportPos);
    bool panning() const { return m_pan.active; }

    // --- Zoom tools, loupe and auto-scroll ------------------------------------------------------
    // The marquee band in viewport coordinates, normalised; empty while no band is drawn.
    QRect marqueeBand() const;
    bool autoScrolling() const;
    int autoScrollSpeed() const { return m_autoScroll.speed; }         // 0 to 9
    int autoScrollDirection() const { return m_autoScroll.direction; } // +1 down, -1 up

    // --- Per-page lists read from outside the view ----------------------------------------------
    // Each list is read on first use of a page and kept until setDocInfo, or pagesChanged names
    // the page. Annotations come from the engine unless a source is set; links and snap points
    // only from a source the window sets (none: no links, no snapping). Setting a source drops
    // what the earlier one answered.
    using AnnotSource = std::function<QList<AnnotInfo>(int docId, int page)>;
    using LinkSource = std::function<QList<LinkInfo>(int docId, int page)>;
    using SnapSource = std::function<QList<QPointF>(int docId, int page)>;
    void setAnnotSource(AnnotSource source);
    void setLinkSource(LinkSource source);
    void setSnapSource(SnapSource source);

    // --- Markup gestures ------------------------------------------------------------------------
    // The gesture under way (drag or polyline), in page points of its page.
    bool gestureActive() const { return m_gesture.active; }
    QPolygonF gesturePoints() const { return m_gesture.points; }
    QColor markColor() const { return m_markColor; }
    // The label of the measurement being drawn ("1.00 in", "1.00 sq in"); empty when none.
    QString measurementText() const;

    // --- Annotation selection and handles ---------------------------------------------------------
    // The page's annotations as the view works with them: hidden ones and replies other than
    // grouped marks left out.
    const QList<AnnotInfo>& annotsOn(int page);
    // The annotation under a viewport point (the one drawn on top), empty when none.
    QString annotAt(QPoint viewportPos, int* page = nullptr);
    QString selectedAnnot(int* page = nullptr) const;
    static bool canMoveAnnot(const AnnotInfo& annot);
    static bool canResizeAnnot(const AnnotInfo& annot);
    // Viewport position of handle 0 to 7 of the selected annotation; (-1, -1) when none.
    QPoint selectedHandlePos(int handle);
    // The move and resize arithmetic of annotations and links, in page points; a page size of
    // (-1, -1) holds nothing inside a page.
    static QRectF movedRect(QRectF rect, QPointF delta, QSizeF pageSize);
    static QRectF resizedRect(QRectF rect, int handle, QPointF point, QSizeF pageSize);
    // Handles are numbered clockwise from the top-left corner; their points in layout pixels.
    QList<QPointF> handlePointsOn(int page, QRectF rect) const;
    QList<int> shownHandles(int page, QRectF rect) const;
    int handleAtOn(int page, QRectF rect, QPoint viewportPos) const;
    Qt::CursorShape handleCursor(int handle) const;
    void paintHandles(QPainter& painter, int page, QRectF rect) const;

    // --- Links ----------------------------------------------------------------------------------
    const QList<LinkInfo>& linksOn(int page);
    std::optional<LinkInfo> linkAt(QPoint viewportPos);
    QString linkTip(const LinkInfo& link) const;
    bool prepareMode() const { return m_prepareMode; }

    // --- Form filling (DocumentView_fields.cpp) and in-place editors (DocumentView_editors.cpp)
    // The view changes no value: activation and commits come out as the field signals below.
    // Widgets are read per page through PdfEngine::formFields and kept until clearFields,
    // pagesChanged, setHasForm or setDocInfo drops them. Nothing of this works while the has-form
    // flag is off.
    static bool s_highlightFields;   // one setting for every view, read at each paint
    bool hasForm() const { return m_hasForm; }
    bool highlightFields() const { return s_highlightFields; }
    const QList<FormField>& fieldsOn(int page);
    // The widget under a viewport point (hidden ones left out, the last in the list wins).
    const FormField* fieldAt(QPoint viewportPos, int* page);
    const FormField* findField(int page, int index);
    QRect fieldViewportRect(int page, const QRectF& rect) const;
    void paintFields(QPainter& painter);
    Qt::CursorShape fieldCursor(QPoint viewportPos);   // Qt::ArrowCursor: no widget
    bool fieldPress(QMouseEvent* event);
    void activateField(int page, FormField field, bool activate);
    bool fieldKey(QKeyEvent* event);
    bool focusNextPrevChild(bool next) override;
    std::pair<int, int> fieldFocus() const { return {m_fieldFocusPage, m_fieldFocusIndex}; }
    // Scripted tests: focus as Tab gives it; the viewport centre of a widget, (-1, -1) for none.
    bool focusField(int page, int index);
    QPoint fieldCenter(const QString& name, int nth = 0);
    QPoint fieldCenterAt(int page, int index);
    void openFieldEditor(int page, const FormField& field);
    void placeEditor();
    void showCalendar();
    void closeEditor();
    QCompleter* fieldCompleter() const { return m_edit.completer; }
    QCalendarWidget* fieldCalendar() const;
    QString fieldDatePattern() const { return m_edit.datePattern; }

    // --- Prepare-form mode (DocumentView_prepare.cpp) -------------------------------------------
    // Every widget of the visible pages shows as a labelled box; the select and hand tools pick,
    // move and resize widgets, and the keys nudge, delete and open them. The view changes nothing:
    // it emits the new places and the requests below.
    const FormField* prepField(int page, int index);
    bool prepHit(QPoint viewportPos, int* page, int* index);
    int prepHandleAt(QPoint viewportPos);
    QRectF prepRectAfterDrag(int page, int index) const;
    // The label a widget's box carries: its name, else a word for its type.
    static QString prepLabel(const FormField& field);
    // Viewport position of handle 0 to 7 of the one selected widget; (-1, -1) when none.
    QPoint fieldHandlePos(int handle);

    // --- Page objects and cropping (DocumentView_objects.cpp) -----------------------------------
    // With the objects tool the user picks pictures, drawings, form XObjects and paragraphs of one
    // page and drags, scales or turns them; with the crop tool a rectangle. The view changes
    // nothing: a finished gesture comes out as one request signal in page space.
    struct ObjectRef {
        int kind = 0;               // 1 picture, 2 drawing, 3 form XObject, 4 text block
        QList<int> path;            // page-object indexes: one object, or a paragraph's runs
        QRectF bounds;              // page space
        QPolygonF outline;          // the corners of the possibly turned box, page space
        QSize pixelSize{-1, -1};    // a picture's pixels; (-1, -1) otherwise
        bool jpeg = false;          // a picture stored as a JPEG stream
    };
    // Where the entries of a page come from: the engine's objects and paragraphs unless a source
    // is set (tests). Setting one drops the entries read so far.
    using ObjectSource = std::function<std::pair<QList<PageObject>, QList<TextBlock>>(int docId, int page)>;
    void setObjectSource(ObjectSource source);
    // The page's entries in painting order (later ones on top), read once and kept until
    // setDocInfo, or pagesChanged names the page.
    const QList<ObjectRef>& objectsOn(int page);
    // The index in objectsOn(*page) of the entry under the point, or -1; *page gets the page
    // under the point (-1 between pages).
    int objectAt(QPoint viewportPos, int* page);
    // Entries are named by (kind, first index of the path).
    void selectObjects(int page, QList<std::pair<int, int>> entries);
    void selectObjectAt(int page, int index);
    void selectAllObjects();   // every entry of the current page but drawings
    QList<ObjectRef> selectedObjects();
    QList<int> selectedObjectParts();
    int objectSelectionPage() const { return m_objSelPage; }
    QRectF objSelBounds();
    // Handle 0 to 7 of the selection's box (clockwise from the top-left corner) or 9, the turning
    // handle; -1 when none is under the point.
    int objHandleAt(QPoint viewportPos);
    QTransform objDragTransform(QPoint viewportPos, Qt::KeyboardModifiers modifiers);
    // Scripted tests: a handle's viewport point (8 the selection's centre) after scrolling the
    // selection into view, (-1, -1) without a selection; and the running drag as
    // "drag=%1 handle=%2 xf=%3,%4,%5,%6,%7,%8".
    QPoint objectHandlePos(int handle);
    QString objectDragState() const;
    // The crop rectangle being dragged, page space; empty while none.
    QRectF cropDragRect() const;

    // --- Paragraph editing (DocumentView_textblocks.cpp) ----------------------------------------
    // With the edit-text tool every paragraph of the visible pages is outlined; a click opens a
    // plain-text editor over the paragraph in a font, size, colour and alignment like the page's.
    // The view changes nothing: a changed text comes out as textBlockEdited.
    // Where a page's paragraphs come from: the engine unless a source is set (tests). Setting one
    // drops the paragraphs read so far.
    using TextBlockSource = std::function<QList<TextBlock>(int docId, int page)>;
    void setTextBlockSource(TextBlockSource source);
    // The page's paragraphs, read once and kept until setDocInfo, or pagesChanged names the page;
    // empty for a page outside the document.
    const QList<TextBlock>& textBlocksOn(int page);
    // The first paragraph whose box, grown by 2 points, holds the point; none beside them all.
    std::optional<TextBlock> textBlockAt(QPoint viewportPos);
    void openTextEditor(const TextBlock& block);
    void placeTextEditor();
    // The open paragraph editor (null when none) and the paragraph as it was when it opened.
    QTextEdit* textEditor() const { return m_textEditor; }
    const TextBlock& editingBlock() const { return m_editingBlock; }
    // The distance of the paragraph's lines in points: its line spacing, else from its height.
    static double textLineHeight(const TextBlock& block);
    // The editor's font for a PDF font name and size (points) at the present zoom.
    QFont textEditorFont(const QString& fontName, double fontSize) const;

public slots:
    void setZoom(double zoom);
    void zoomIn();
    void zoomOut();
    void setFit(DocumentView::Fit fit);
    void setLayout(DocumentView::Layout layout);
    void setCoverPage(bool on);
    void rotateView(int quarterTurns);
    void goToPage(int page);
    void jumpToPage(int page);
    void nextPage();
    void previousPage();
    void goBack();
    void goForward();
    void copyViewFrom(const DocumentView* other);

    void setDocInfo(DocInfo doc);
    // The whole summary of the document shown, whose pages stood at its first page's size until
    // now: the pages take their own sizes and labels, and the page at the top of the view stays
    // where it is, as does everything else the view holds. A summary of another document, or of
    // another page count, is taken as setDocInfo takes it.
    void takeWholeInfo(const DocInfo& doc);
    void pagesChanged(QList<int> pages);

    void setLoupeArea(int page, QRectF area);

    void selectAll();
    void clearSelection();
    bool copySelection();
    QMap<int, QList<QRectF>> selectionLines();

    void startFind(QString query, bool matchCase, bool wholeWords);
    void findNext();
    void findPrevious();
    void clearFind();
    void setHighlightAll(bool on);

    void setTool(DocumentView::Tool tool);
    void setAutoScroll(bool on);

    // markup gestures
    void setMarkColor(QColor color);
    void setMeasureSnap(bool on);
    void setMeasureScale(double realPerPoint, QString unit, int precision);
    QPointF snapped(int page, QPointF displayPoint);
    void finishPolygon();

    // annotations
    void selectAnnot(int page, QString name);
    void showAnnot(int page, QString name);
    QString annotAtPoint(QPoint viewportPos) { return annotAt(viewportPos); }

    // links
    void selectLink(int page, int index);
    std::pair<int, int> selectedLink() const { return {m_linkSelPage, m_linkSelIndex}; }
    void jumpToView(int page, double top);
    double viewTop() const;
    QPoint linkHandlePos(int page, int index, int handle);

    // Form preparation: links are neither shown as links nor followed meanwhile.
    void setPrepareMode(bool on);
    // Replaces the prepare-mode selection of (page, widget index) pairs and always announces it.
    void selectFields(QList<std::pair<int, int>> widgets);
    QList<std::pair<int, int>> selectedFields() const { return m_fieldSel; }

    // form filling
    void setHasForm(bool on);
    void setHighlightFields(bool on);
    void clearFields(QList<int> pages = {});
    bool fieldEditing() const { return m_edit.editor != nullptr; }
    QWidget* fieldEditor() const { return m_edit.editor; }
    QString editorFieldName() const;
    QString editorText() const;
    // false when the value is refused: the editor stays open with a note
    bool commitFieldEdit();
    void cancelFieldEdit();
    void editFillText(int page, QPointF topLeft, double fontSize, QString initial, QString annotName);

    // paragraph editing: commit emits textBlockEdited when the text changed, cancel never does
    void commitTextEdit();
    void cancelTextEdit();
    bool editingText() const { return m_textEditor != nullptr; }
    // Scripted tests: opens the editor on the page's first paragraph holding `contains` and puts
    // `newText` in it; nothing when no paragraph holds it.
    void editTextBlockForTest(int page, QString contains, QString newText);

signals:
    void currentPageChanged(int page);
    void zoomChanged(double zoom);
    void viewChanged();
    void selectionChanged(bool hasSelection);
    // `cut`: a page had more hits than the engine lists (PdfEngine::requestFind), so that the
    // total is a floor; `searchedChars`: the characters searched on a page whose text was read
    // only in part (the fewest such), -1 when every page was searched whole.
    void findProgress(int current, int total, bool finished, bool cut = false, int searchedChars = -1);
    void toolChanged(DocumentView::Tool tool);
    void focused();
    void textSelectedAt(QPoint viewportPos);
    void autoScrollChanged(bool on);
    // The point the loupe tool picks, in points of the page as displayed (turned as on screen,
    // origin at its displayed top-left corner).
    void loupeAt(int page, QPointF center);

    // Requests of the marking tools, in page points of the page given.
    void pointMarked(DocumentView::Tool tool, int page, QPointF at, double lineHeight);
    void textMarked(DocumentView::Tool tool, QMap<int, QList<QRectF>> lines);
    void rectMarked(DocumentView::Tool tool, int page, QRectF rect);
    void lineMarked(DocumentView::Tool tool, int page, QPointF from, QPointF to);
    void pointsMarked(DocumentView::Tool tool, int page, QPolygonF points);
    // Annotations, named as the engine names them.
    void annotClicked(int page, QString name);
    void annotTransformRequested(int page, QString name, QRectF from, QRectF to);
    void annotActivated(int page, QString name);
    void annotDeleteRequested(int page, QString name);
    // Links, addressed by page and annotation index.
    void linkActivated(LinkInfo link);
    void linkPropertiesRequested(int page, int index);
    void linkDeleteRequested(int page, int index);
    void linkMoveRequested(int page, int index, QRectF to);
    // Form widgets, addressed by page and widget index.
    void fieldButtonPressed(int page, int index);
    void fieldCheckRequested(int page, int index, bool on);
    void signatureFieldClicked(int page, int index);
    void fieldTextEdited(int page, int index, QString oldText, QString newText);
    void fieldChoiceEdited(int page, int index, QList<int> oldSelected, QString oldText,
                           QList<int> selected, QString editText);
    void fillTextEdited(int page, QPointF topLeft, double fontSize, QString text, QString annotName);
    // Prepare-form mode: selection changes, new places and the requests on selected widgets.
    void fieldSelectionChanged();
    void fieldsPlaced(QList<DocumentView::FieldPlace> places);
    void fieldsDeleteRequested(QList<std::pair<int, int>> widgets);
    void fieldsDuplicateRequested(QList<std::pair<int, int>> widgets);
    void fieldPropertiesRequested(int page, int index);

    // Page objects: the selection changed; a drag or nudge ended with a transform (page space)
    // of the objects `indexes`; Delete; a right press on an object asks for the object menu.
    void objectSelectionChanged();
    void objectsTransformRequested(int page, QList<int> indexes, QTransform xf);
    void objectsDeleteRequested(int page, QList<int> indexes);
    void objectMenuRequested(QPoint globalPos);
    // The page has more objects than are listed: only the first `listed` can be picked.
    void objectsCut(int page, int listed);
    // The crop tool's rectangle, normalized, page space, inside the page.
    void cropRequested(int page, QRectF rect);
    // A paragraph's new text: the paragraph as it was when its editor opened, and what it holds
    // when the editor closed.
    void textBlockEdited(TextBlock block, QString newText);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onRendered(int docId, int page, double scale, int rotation, quintptr owner,
                    qulonglong ticket, QImage image);
    void onRegionRendered(int docId, int page, quintptr owner, qulonglong ticket, QImage image);
    void onTextReady(int docId, int page, quintptr owner, qulonglong ticket, PageTextPtr text);
    void onFindDone(int docId, int page, quintptr owner, qulonglong ticket,
                    QList<FindMatch> matches, int searchedChars = -1);

private:
    void requestPageRenders(int firstRow, int lastRow, int priorityBase, double scale,
                            double centreY);
    void withdrawRenders();   // refuse every answer to earlier render requests
    // Keeps an answer within the process's image budget (refused pages go to m_refused), and
    // repaints unless `repaint` is false (a paint that keeps an image draws it itself).
    void keepImage(int page, PageImage image, bool repaint = true);
    // Keeps the page's image at the present scale and turn if the worker has finished it and its
    // answer has not come yet; true when it did.
    bool takeFinishedImage(int page);
    // The view moved or changed: images the budget refused may be asked for again.
    void viewMoved();
    bool budgetShown() const override;
    bool budgetOnScreen(int page) const override;
    void budgetTaken(int page) override;
    void takeCopyText(int page, const PageTextPtr& text);
    void copyTimedOut();
    void endCopy();   // the copy state emptied, its watchers gone
    void resetFindState();
    int rowOfPage(int page) const;
    // The per-page lists a paint may lack, each read after the paint by its own reader.
    enum class LateList { Fields, Annots, Links, Objects, TextBlocks, Text };
    // In a paint: queues `read` (which reads the page's list of that kind) for after the paint
    // and returns true, so that the paint goes on without the list. Outside a paint: false.
    bool readAfterPaint(LateList list, int page, std::function<void()> read);
    // Rows built again for the present layout and document, laid out and fitted, with `page`
    // shown.
    void rebuildAt(int page);
    QPoint viewportPoint(QPointF position) const;
    void updateCursor(QPoint viewportPos);
    void placeNote();
    // The press, move and release of the marquee, dynamic-zoom and loupe tools.
    void zoomToolPress(QPoint viewportPos);
    bool zoomToolMove(QPoint viewportPos);
    void marqueeRelease(QPoint viewportPos, Qt::KeyboardModifiers modifiers);
    QPointF loupePoint(int page, QPoint viewportPos) const;
    void autoScrollTick();
    bool autoScrollKey(QKeyEvent* event);
    void showAutoScrollNote();

    // markup gestures
    bool markupPress(QMouseEvent* event);
    bool markupMove(QMouseEvent* event);
    bool markupRelease(QMouseEvent* event);
    void caretClick(QPoint viewportPos);
    void polylineClick(QPoint viewportPos);
    bool markupKey(QKeyEvent* event);
    void endGesture();
    void paintMarkupPreview(QPainter& painter);
    void paintMeasurement(QPainter& painter, const QTransform& toLayout);
    QPolygonF measuredPoints() const;
    // annotations
    QSizeF pageBounds(int page) const;   // page points; (-1, -1) outside the document
    const AnnotInfo* selectedAnnotInfo();
    int handleAt(QPoint viewportPos);
    bool annotDragPress(QMouseEvent* event);
    bool annotDragMove(QMouseEvent* event);
    bool annotDragRelease(QMouseEvent* event);
    bool nudgeSelected(QKeyEvent* event);
    std::optional<Qt::CursorShape> annotCursor(QPoint viewportPos);
    void paintAnnotSelection(QPainter& painter);
    void dropAnnotSelection();
    // A unit vector in page space for an arrow key's direction on screen; null when none.
    std::optional<QPointF> nudgeDirection(int page, int key) const;
    // links
    const LinkInfo* selectedLinkInfo();
    std::optional<Qt::CursorShape> linkCursor(QPoint viewportPos);
    bool linkPress(QMouseEvent* event);
    bool linkDragMove(QMouseEvent* event);
    bool linkRelease(QMouseEvent* event);
    bool linkDoubleClick(QMouseEvent* event);
    bool linkKey(QKeyEvent* event);
    void paintLinks(QPainter& painter);
    // drops the lists and states of the view's annotations, links and snap points
    void dropPageLists(const QList<int>* pages);
    // page objects and cropping
    bool objectPress(QMouseEvent* event);
    bool objectMove(QMouseEvent* event);
    bool objectRelease(QMouseEvent* event);
    bool objectKey(QKeyEvent* event);
    // A shortcut the objects tool takes from the window (Select All); true when it took it.
    bool objectShortcut(QEvent* event);
    void paintObjects(QPainter& painter);
    bool cropPress(QMouseEvent* event);
    bool cropMove(QMouseEvent* event);
    bool cropRelease(QMouseEvent* event);
    void paintCrop(QPainter& painter);
    // The object selection and the drags of both tools end; `signal` tells about a selection
    // that was dropped.
    void endObjectTools(bool signal);
    void dropObjectPages(const QList<int>* pages);
    // paragraph editing
    bool textPress(QMouseEvent* event);
    bool textEditorKey(QKeyEvent* event);
    bool textEditorEvent(QObject* watched, QEvent* event, bool* result);
    void paintTextBlocks(QPainter& painter);
    // form filling
    static bool activeField(const FormField& field);
    const QList<int>& fieldPages();
    bool editorEvent(QObject* watched, QEvent* event, bool* result);
    // A key to a dropdown editor's open list.
    bool listKey(QComboBox* combo, QKeyEvent* key, bool* result);
    // Opens a dropdown editor's list, keeping the selection of its text.
    static void showList(QComboBox* combo);
    // A dropdown editor's item was activated: commits it, and keeps an editable one open.
    void commitChoice(QComboBox* combo);
    void resetEdit();
    QFont editorFont(double points) const;
    // prepare-form mode
    bool prepPress(QMouseEvent* event);
    bool prepMove(QMouseEvent* event);
    bool prepRelease(QMouseEvent* event);
    bool prepDoubleClick(QMouseEvent* event);
    bool prepKey(QKeyEvent* event);
    // A shortcut prepare mode takes from the window; true when it took it.
    bool prepShortcut(QEvent* event);
    void paintPrepare(QPainter& painter);
    QRectF prepResized(const QRectF& rect, QPointF delta) const;
    QList<FieldPlace> prepNudged(QKeyEvent* event);

    // document
    PdfEngine* m_engine;
    DocInfo m_doc;
    // content boxes, page space, filled on first use
    QHash<int, QRectF> m_contentBoxes;
    // view settings
    double m_zoom = 1.0;
    Fit m_fit = FitAutomatic;
    Layout m_layout = SingleScrolling;
    bool m_coverPage = false;   // two-page layouts show page 0 alone
    int m_rotation = 0;         // quarter turns clockwise, 0..3
    // layout
    QList<Row> m_rows;
    QList<int> m_pageRow;
    QList<QRectF> m_pageRects;
    double m_contentWidth = -1;
    double m_contentHeight = -1;
    int m_currentRow = 0;       // the row shown in the paged layouts
    // page images, within the process's image budget
    QHash<int, PageImage> m_images;
    QSet<int> m_inFlight;       // pages asked for by the latest pass and not answered yet
    QSet<int> m_refused;        // pages the budget refused, not asked for until the view moves
    struct RegionAsk {
        double scale = 0;
        int rotation = 0;
        QRect rect;
    };
    QMap<std::pair<quint64, int>, RegionAsk> m_regionAsks;   // by ticket and page
    quint64 m_renderTicket = 0;
    quint64 m_resetTicket = 0;  // render answers below it are refused
    bool m_rendersScheduled = false;
    // navigation
    int m_currentPage = 0;
    QList<int> m_back;          // most recent last, at most 100
    QList<int> m_forward;
    double m_wheelAccumulator = 0;
    // page text
    quint64 m_textTicket = 1;
    QHash<int, PageTextPtr> m_texts;
    QSet<int> m_pendingTexts;
    // selection: anchor where it began, cursor where it ends, in either order
    int m_anchorPage = -1;
    int m_anchorChar = 0;
    int m_cursorPage = -1;
    int m_cursorChar = 0;
    // find
    QString m_query;
    bool m_matchCase = false;
    bool m_wholeWords = false;
    quint64 m_findTicket = 0;
    QList<QList<FindMatch>> m_matches;   // one list a page
    QByteArray m_done;                   // one byte a page: 1 once its hits arrived
    int m_pagesDone = 0;
    int m_matchTotal = 0;
    bool m_matchesCut = false;   // a page answered with the engine's most hits
    int m_searchedChars = -1;    // see findProgress
    int m_matchPage = -1;
    int m_matchIndex = -1;
    int m_pendingStep = 0;               // a direction waiting for hits
    int m_hitsBefore = 0;                // hits on the pages before m_matchPage
    // Where a step's walk over the pages stopped at one still unanswered, and the step it started
    // as (from page, after index, in direction, over pages): the next try of the same step goes on
    // from there.
    struct FindWalk {
        int page = -1;
        int index = 0;
        int direction = 0;
        int pages = 0;
        int steps = 1;
    };
    FindWalk m_findWalk;
    bool m_highlightAll = true;
    // copy of a selection over many unread pages
    bool m_copying = false;
    int m_copyNeeded = 0;
    int m_copyReceived = 0;
    QHash<int, PageTextPtr> m_copyTexts;
    QList<int> m_copyPages;     // the pages asked for
    QTimer* m_copyTimer = nullptr;
    // A paint never waits on the engine: what it shows comes from what the view holds. A list or
    // text of a page it lacks is read once the paint is over, and the view paints again then.
    bool m_painting = false;
    LateReads* m_lateReads = nullptr;
    // note
    QLabel* m_noteLabel = nullptr;
    QTimer* m_noteTimer = nullptr;
    // loupe frame, in displayed page points
    int m_loupePage = -1;
    QRectF m_loupeArea;

    // per-page lists and their sources
    AnnotSource m_annotSource;
    LinkSource m_linkSource;
    SnapSource m_snapSource;
    QHash<int, QList<AnnotInfo>> m_annots;
    QHash<int, QList<LinkInfo>> m_links;
    QHash<int, QList<QPointF>> m_snapPoints;
    // markup gestures
    struct Gesture {
        bool active = false;
        int page = -1;
        QPointF start;
        QPointF current;
        QPolygonF points;
    } m_gesture;
    QColor m_markColor = QColor(217, 48, 37);
    bool m_measureSnap = true;
    double m_measurePerPoint = 1.0 / 72.0;
    QString m_measureUnit = QStringLiteral("in");
    int m_measurePrecision = 2;
    // a drag of an annotation or a link: 0 none, 1 pressed, 2 moving, 3 resizing
    struct ItemDrag {
        int mode = 0;
        int handle = -1;
        QPointF startPoint;     // page points
        QRectF startRect;       // page points
        QRectF liveRect;
        QPoint pressPoint;      // viewport
    };
    // selected annotation
    int m_annotPage = -1;
    QString m_annotName;
    int m_annotSubtype = 0;     // of the annotation being dragged
    ItemDrag m_annotDrag;
    // links
    int m_linkSelPage = -1;
    int m_linkSelIndex = -1;
    ItemDrag m_linkDrag;
    bool m_linkPending = false; // a press of tool 0 or 1 on a link, waiting for its release
    LinkInfo m_pressedLink;
    bool m_prepareMode = false;
    QList<std::pair<int, int>> m_fieldSel;   // in the order selected; may span pages
    struct PrepDrag {
        int kind = 0;           // 0 none, 1 pressed on a widget, 2 moving, 3 resizing, 4 band
        int handle = -1;
        QPointF pressPage;      // page space of the selection's page
        QPointF delta;          // of a running move, page space
        QRectF resizeRect;      // of a running resize, page space
        QPoint press;           // viewport
        QPoint bandEnd;         // viewport
    } m_prep;
    // form filling
    bool m_hasForm = false;
    QHash<int, QList<FormField>> m_fields;
    std::optional<QList<int>> m_fieldPages;   // the pages that carry widgets, read once
    int m_fieldFocusPage = -1;
    int m_fieldFocusIndex = -1;
    struct FieldEdit {
        int page = -1;
        FormField field;
        QWidget* editor = nullptr;
        QString oldText;
        QList<int> oldSelected;
        QString datePattern;
        QCompleter* completer = nullptr;
        QPointer<QCalendarWidget> calendar;
        bool fillText = false;
        QPointF topLeft;
        double fontSize = 12;
        QString annotName;
        bool listOnRelease = false;   // a dropdown opened by a press opens its list on the release
    } m_edit;
    bool m_committing = false;
    bool m_keySearch = false;   // a letter searches a closed dropdown
    bool m_listClosed = false;  // the editor opens by Tab or again after a choice: a dropdown's list stays closed
    bool m_lineReturn = false;  // Return in an editable dropdown's text is being handled
    // page objects
    ObjectSource m_objectSource;
    QHash<int, QList<ObjectRef>> m_objects;
    int m_objSelPage = -1;
    QList<std::pair<int, int>> m_objSel;
    struct ObjectDrag {
        int mode = 0;           // 0 none, 1 pressed, 2 moving, 3 scaling, 4 turning, 5 band
        int handle = -1;
        int bandPage = -1;
        QPointF pressPagePoint;
        QRectF startBounds;
        QPoint pressPoint;
        QPoint bandEnd;
        QTransform xf;
    } m_objDrag;
    struct CropDrag {
        bool active = false;
        int page = -1;
        QPointF start;
        QPointF current;
    } m_cropDrag;
    // paragraphs and the paragraph editor
    TextBlockSource m_textBlockSource;
    QHash<int, QList<TextBlock>> m_textBlocks;
    TextBlock m_editingBlock;
    QTextEdit* m_textEditor = nullptr;
    // tool and pointer
    Tool m_tool = Select;
    bool m_selecting = false;   // a text drag of the select tool is under way
    struct Pan {
        bool active = false;
        QPoint start;
        int startH = 0;
        int startV = 0;
    } m_pan;
    struct Band {
        bool active = false;
        QPoint start;
        QPoint end;
    } m_band;
    struct DynamicZoom {
        bool active = false;
        QPoint start;
        double startZoom = 1;
    } m_dynamic;
    struct LoupeDrag {
        bool active = false;
        QPointF grab;   // press point minus the loupe area's centre, displayed page points
    } m_loupeDrag;
    struct AutoScroll {
        QTimer* timer = nullptr;   // made on first use
        QElapsedTimer clock;
        int speed = 3;
        int direction = 1;
        double carry = 0;          // the fraction of a pixel left from the last tick
    } m_autoScroll;
};
