#pragma once

#include "DocInfo.h"
#include "PrintLayout.h"

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QMarginsF>
#include <QSizeF>

#include <functional>

class LateReads;
class PdfEngine;
class QButtonGroup;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;

// A side of paper as it will print: the paper with its shadow on the canvas colour, and whatever
// `painter` draws on it.
class PrintPreview : public QWidget {
    Q_OBJECT
public:
    explicit PrintPreview(QWidget* parent = nullptr);

    // Draws the side: the painter, the paper rectangle and the printable rectangle, in pixels.
    std::function<void(QPainter&, const QRectF& paper, const QRectF& printable)> painter;
    QSizeF paperSize{612, 792};              // points
    QMarginsF margins{18, 18, 18, 18};       // points

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The program's own print dialog: printer, copies, pages (labels understood), comments and form
// fields, page sizing (fit, actual size, shrink, several per sheet, booklet, poster), orientation,
// and a preview of every side of paper laid out by PrintLayout. exec() gives 0 for Cancel, 1 for
// Print and 2 for "Summarize comments"; the caller prints with printTo() while the dialog exists.
class PrintDialog : public QDialog {
    Q_OBJECT
public:
    enum Result { Cancelled = 0, Print = 1, Summarize = 2 };

    PrintDialog(PdfEngine* engine, const DocInfo& document, int currentPage, QWidget* parent = nullptr);

    PrintOptions options() const;
    void setOptions(const PrintOptions& options);
    // The printer box's text: the printer the job goes to; empty when the system knows none.
    QString printerName() const;

    // Test interface: selects the printer box's entry of that name (unchanged when none has it),
    // shows a side of paper, reads options from "key=value&…", counts the sides on a fixed
    // 576 x 756 area.
    void setPrinterName(const QString& name);
    void showSheet(int index);
    static PrintOptions parseTestOptions(const QString& text);
    int sheetCount() const;

    // The printable area in points of the chosen printer's paper (612 x 792 when the system knows
    // no such printer), turned when asked, less 18-point margins; the preview takes that paper.
    QSizeF printableSize(bool landscape) const;
    // The preview picture of a page at `scale` pixels per point, cached while it is big enough.
    QImage pageImage(int page, double scale);
    // Whether the cached picture of the page serves `scale`.
    bool sharpEnough(int page, double scale) const;
    // Prints on `printer` as the caller set it up (a printer or an output file), each page rendered
    // at no more than 300 dpi. False on failure, with the reason in *error; false with no reason
    // when the user stopped it (the sides drawn so far still print).
    bool printTo(QPrinter& printer, QString* error);
    // What the dialog and a print to the system's printers say when it knows none.
    static QString kNoPrinter();
    // After a printTo() the user stopped: how many sheets went to the printer and how many did
    // not, as the window says it. Empty after any other printTo().
    QString stoppedReport() const { return m_stoppedReport; }
    void updatePreview();

    int sheetIndex = 0;
    // Preview pictures by page; only the pages of the side shown and its two neighbours are kept.
    QHash<int, QImage> imageCache;

    QComboBox* printer = nullptr;
    QSpinBox* copies = nullptr;
    QRadioButton* allPages = nullptr;
    QRadioButton* currentPageButton = nullptr;
    QRadioButton* pagesButton = nullptr;
    QLineEdit* pagesEdit = nullptr;
    QComboBox* comments = nullptr;
    QPushButton* summarize = nullptr;
    QComboBox* sizing = nullptr;
    QStackedWidget* sizingOptions = nullptr;
    QComboBox* perSheet = nullptr;
    QLabel* bookletNote = nullptr;
    QSpinBox* tileScale = nullptr;
    QDoubleSpinBox* overlap = nullptr;
    QComboBox* orientation = nullptr;
    QLabel* message = nullptr;
    PrintPreview* preview = nullptr;
    QToolButton* previousSheet = nullptr;
    QToolButton* nextSheet = nullptr;
    QLabel* sheetLabel = nullptr;
    QPushButton* printButton = nullptr;

private:
    QString m_stoppedReport;
    // The pictures a paint of the preview lacked, rendered once the paint is over.
    LateReads* m_lateReads = nullptr;
    struct Layout {
        QList<int> pages;
        QSizeF area;
        QList<PrintLayout::Sheet> sheets;
    };
    // The pages, the area and the sides the current options give; the area also sets the
    // preview's paper.
    Layout layout() const;
    void paintSheet(QPainter& painter, const QRectF& printable);
    // Drops the pictures of pages that are on none of the sides index - 1 .. index + 1.
    void trimCache(const QList<PrintLayout::Sheet>& sheets, int index);

    PdfEngine* engine;
    DocInfo document;
    int currentPage;
};
