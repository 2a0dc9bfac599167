#pragma once

#include <QDialog>
#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;

// A drawing surface for a signature: each press starts a stroke, moves with the left button held
// extend it. There is no release handler, so a stroke ends when the next one begins.
class InkPad : public QWidget {
public:
    InkPad();
    ~InkPad() override;

    // In widget coordinates, in the order drawn; the dialog reads and replaces them directly.
    QList<QPolygonF> strokes;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// Makes the picture of a Fill & Sign signature or of the initials: typed in a handwriting font,
// drawn on an InkPad, or taken from a photo of a signature on light paper. The result is dark ink
// on transparency, cropped to the ink with a small margin; the dialog stores nothing itself.
class SignatureMakerDialog : public QDialog {
    Q_OBJECT
public:
    explicit SignatureMakerDialog(bool initials, QWidget* parent = nullptr);

    // The picture of the current page: straight-alpha ARGB32, null when the page holds nothing
    // usable (no text, no stroke, no picture with dark enough ink).
    QImage result() const;
    // Whether the caller should keep the result for next time.
    bool keep() const;

    // Presets a scripted run: "image" takes the picture file `value`, "draw" draws a fixed wave
    // and line, anything else types `value` (when not empty).
    void setForTest(const QString& mode, const QString& value);

    // The first letter of each word, upper-cased: "anna  maria lopez" gives "AML".
    static QString initialsOf(const QString& name);
    // Light paper becomes transparent and the ink darker; wide pictures are first scaled to 2400
    // pixels wide. Null when nothing is dark enough to count as ink.
    static QImage treatPhoto(const QImage& photo);
    // Crops to the pixels with an alpha of 9 or more plus 6 pixels each way (clipped), as straight
    // ARGB32; null when there are none.
    static QImage trimToInk(const QImage& image);
    // The strokes drawn at 4 times their size, before the trim.
    static QImage drawStrokes(const QList<QPolygonF>& strokes);

    // The question of "Choose a picture…", replaceable by tests: a path, or empty when cancelled.
    std::function<QString()> askPicture;

    QTabWidget* tabs = nullptr;
    QLineEdit* typedText = nullptr;
    QComboBox* fontList = nullptr;
    QLabel* typedPreview = nullptr;
    InkPad* pad = nullptr;
    QLabel* pictureLabel = nullptr;
    QCheckBox* keepBox = nullptr;

private:
    void redrawTyped();
    void choosePicture();
    // Loads and treats the picture file; a null result leaves the label as it was unless
    // `showNothing` asks to empty it.
    void takePicture(const QString& path, bool showNothing);
    void done();

    QImage m_picture;
};
