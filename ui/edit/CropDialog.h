#pragma once

#include <QDialog>
#include <QSizeF>
#include <QString>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;

// What a crop does: margins taken off each chosen page (points, measured from that page's own
// edges), or each page cropped to what is drawn on it, or the cropping removed.
struct CropOptions {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool white = false;     // to what is drawn on each page, instead of the margins
    bool reset = false;     // remove cropping; wins over `white` and the margins
    QString pages;          // page-range text (PageMarks::parsePages), 1-based; empty: every page
    int subset = 0;         // 0 every page of the range, 1 odd pages, 2 even pages
};

// "Crop Pages": margins in inches, the two whole-page choices and the page range, with a line
// that tells what the margins leave of the page the dialog was opened for.
class CropDialog : public QDialog {
    Q_OBJECT
public:
    using Options = CropOptions;

    CropDialog(const Options& initial, int page, QSizeF pageSize, int pageCount, QWidget* parent = nullptr);

    Options options() const;
    QLabel* resultLabel() const { return m_result; }

private:
    void showResult();

    QDoubleSpinBox* m_top = nullptr;
    QDoubleSpinBox* m_bottom = nullptr;
    QDoubleSpinBox* m_left = nullptr;
    QDoubleSpinBox* m_right = nullptr;
    QCheckBox* m_white = nullptr;
    QCheckBox* m_reset = nullptr;
    QLineEdit* m_pages = nullptr;
    QComboBox* m_subset = nullptr;
    QLabel* m_result = nullptr;
    int m_page = 0;
    QSizeF m_pageSize;
    int m_pageCount = 0;
};
