#pragma once

#include "PageMarks.h"

#include <QColor>
#include <QDialog>
#include <QString>

class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The dialog of one page mark: header and footer texts, a watermark, a background or Bates
// numbers. It is given a whole settings record and gives one back; it touches no document.
// Lengths are kept in points and shown in inches. A control the kind does not show stays null,
// and options() returns that field from the record it was given.
class PageMarkDialog : public QDialog {
    Q_OBJECT
public:
    PageMarkDialog(PageMarks::Kind kind, const PageMarks::Options& options, bool update, int pageCount,
                   QWidget* parent = nullptr);

    // The settings as the controls now say; callable whether or not the dialog ran.
    PageMarks::Options options() const;
    // Puts `token` at the text cursor of the header or footer box that last had it (the centre
    // footer until one did), replacing a selection there.
    void insertToken(const QString& token);

    // Checks the page range and the picture, then accepts; a bad field gets a red border and
    // the focus, and the dialog stays open.
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pickColor(QPushButton* button, QColor* color);
    void choosePicture();
    void showBatesExample();
    QGroupBox* textLook();
    QGroupBox* marginsBox();
    QGroupBox* headerFooterTexts();
    QGroupBox* batesBox();
    QGroupBox* source();
    QGroupBox* appearance();
    QGroupBox* pageChoice();

    PageMarks::Kind m_kind;
    PageMarks::Options m_copy;   // what no control covers comes back from here
    int m_pageCount = 0;
    QColor m_textColor;
    QColor m_fillColor;

    QComboBox* m_font = nullptr;
    QDoubleSpinBox* m_size = nullptr;
    QPushButton* m_colorButton = nullptr;
    QDoubleSpinBox* m_margins[4] = {};   // top, bottom, left, right
    QLineEdit* m_boxes[6] = {};          // header left, centre, right; footer left, centre, right
    QLineEdit* m_target = nullptr;       // where the token buttons insert
    QSpinBox* m_firstNumber = nullptr;
    QComboBox* m_dateFormat = nullptr;
    QLineEdit* m_prefix = nullptr;
    QSpinBox* m_digits = nullptr;
    QDoubleSpinBox* m_start = nullptr;
    QLineEdit* m_suffix = nullptr;
    QComboBox* m_batesPlace = nullptr;
    QLabel* m_example = nullptr;
    QRadioButton* m_textChoice = nullptr;   // "Text" (watermark) or "Color" (background)
    QRadioButton* m_pictureChoice = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_fillButton = nullptr;
    QLineEdit* m_picture = nullptr;
    QDoubleSpinBox* m_scale = nullptr;
    QComboBox* m_rotation = nullptr;
    QSpinBox* m_opacity = nullptr;
    QComboBox* m_behind = nullptr;
    QComboBox* m_vAlign = nullptr;
    QComboBox* m_hAlign = nullptr;
    QDoubleSpinBox* m_offsetX = nullptr;
    QDoubleSpinBox* m_offsetY = nullptr;
    QLineEdit* m_pages = nullptr;
    QComboBox* m_subset = nullptr;
};
