/*
 * Makes a signature or initials picture from typed text, strokes drawn with the mouse or a photo.
 * Each tab keeps its own source, and result() builds the picture from whichever tab is in front
 * when it is asked: text and strokes are rendered at that moment, while a photo is treated once,
 * when it is picked. All three pass through trimToInk, so the caller gets a transparent picture
 * cropped to its ink, or a null one when there is none. Done closes the dialog only for a picture
 * that isn't null.
 */
#include "SignatureMakerDialog.h"

#include "Platform.h"
#include "Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Pixels of the picture label and the widest photo treated pixel by pixel.
constexpr int kLabelWidth = 400;
// Stays under the picture label's minimum height of 120, so a preview doesn't stretch the page.
constexpr int kLabelHeight = 110;
// Wider photos are shrunk first, because treatPhoto visits every pixel; narrower ones keep their
// size.
constexpr int kMaxPhotoWidth = 2400;

// Handwriting families, offered only when installed.
const char* const kHandwritingFonts[] = {"Segoe Script", "Ink Free", "Lucida Handwriting", "Segoe Print",
                                         "Brush Script MT", "Gabriola"};

// Shared by the pad and the final image so that both look alike. The width is in the painter's
// units: under the fourfold scale of drawStrokes it becomes 8.8 pixels.
QPen inkPen()
{
    QPen pen(Qt::black, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void drawStrokesWith(QPainter& painter, const QList<QPolygonF>& strokes)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(inkPen());
    for (const QPolygonF& stroke : strokes) {
        // A click without movement leaves a single point, which makes no line; the pen's round cap
        // turns it into a dot.
        if (stroke.size() == 1)
            painter.drawPoint(stroke.first());
        else if (stroke.size() > 1)
            painter.drawPolyline(stroke);
    }
}

} // namespace

InkPad::InkPad()
{
    setMinimumSize(420, 150);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setCursor(Qt::CrossCursor);
}

InkPad::~InkPad() = default;

// Starts a new stroke on each press, so lifting the pen leaves a gap; mouseMoveEvent then extends
// the last stroke.
void InkPad::mousePressEvent(QMouseEvent* event)
{
    strokes.append(QPolygonF{event->position()});
    update();
}

void InkPad::mouseMoveEvent(QMouseEvent* event)
{
    // Clear can empty the list, and last() needs at least one stroke.
    if (!(event->buttons() & Qt::LeftButton) || strokes.isEmpty())
        return;
    strokes.last().append(event->position());
    update();
}

void InkPad::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    QPen guide(QColor(0xbb, 0xbb, 0xbb), 1, Qt::DashLine);
    painter.setPen(guide);
    // The writing line sits three quarters down and belongs to the pad alone: drawStrokes paints
    // only the strokes, so it never reaches the picture.
    const qreal y = height() * 0.75;
    painter.drawLine(QPointF(20, y), QPointF(width() - 20, y));
    drawStrokesWith(painter, strokes);
}

SignatureMakerDialog::SignatureMakerDialog(bool initials, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(initials ? tr("Add initials") : tr("Add signature"));
    // Kept as a function so that it can be replaced before choosePicture calls it. A cancelled
    // file dialog gives an empty path.
    askPicture = [this] {
        return QFileDialog::getOpenFileName(this, windowTitle(), QString(), tr("Pictures (*.png *.jpg *.jpeg *.bmp)"));
    };

    // "Type"
    const QString author = readSetting(Settings::kAuthor).toString();
    typedText = new QLineEdit(initials ? initialsOf(author) : author);
    typedText->setObjectName(QStringLiteral("SignatureText"));
    fontList = new QComboBox;
    const QStringList installed = QFontDatabase::families();
    for (const char* family : kHandwritingFonts) {
        if (installed.contains(QString::fromLatin1(family), Qt::CaseSensitive))
            fontList->addItem(QString::fromLatin1(family));
    }
    // Keeps the list from being empty, since redrawTyped and result() both take the font family
    // from its current text.
    if (fontList->count() == 0)
        fontList->addItem(QApplication::font().family());
    typedPreview = new QLabel;
    typedPreview->setMinimumHeight(120);
    typedPreview->setAlignment(Qt::AlignCenter);
    typedPreview->setStyleSheet(QStringLiteral("background: white; color: black;"));
    auto* typePage = new QWidget;
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(typedText, 1);
    typeRow->addWidget(fontList);
    auto* typeLayout = new QVBoxLayout(typePage);
    typeLayout->addLayout(typeRow);
    typeLayout->addWidget(typedPreview, 1);

    // "Draw"
    pad = new InkPad;
    auto* clear = new QPushButton(tr("Clear"));
    auto* drawPage = new QWidget;
    auto* drawLayout = new QVBoxLayout(drawPage);
    drawLayout->addWidget(pad, 1);
    drawLayout->addWidget(clear, 0, Qt::AlignRight);

    // "Picture"
    pictureLabel = new QLabel(tr("A photo or scan of your signature on light paper."));
    pictureLabel->setMinimumHeight(120);
    pictureLabel->setAlignment(Qt::AlignCenter);
    pictureLabel->setStyleSheet(QStringLiteral("background: white; color: #555;"));
    auto* choose = new QPushButton(tr("Choose a picture…"));
    auto* picturePage = new QWidget;
    auto* pictureLayout = new QVBoxLayout(picturePage);
    pictureLayout->addWidget(pictureLabel, 1);
    pictureLayout->addWidget(choose, 0, Qt::AlignRight);

    tabs = new QTabWidget;
    // The order of the tabs is fixed: result() and setForTest go by the index, 0 for text, 1 for
    // strokes and 2 for the photo.
    tabs->addTab(typePage, tr("Type"));
    tabs->addTab(drawPage, tr("Draw"));
    tabs->addTab(picturePage, tr("Picture"));

    keepBox = new QCheckBox(initials ? tr("Save these initials") : tr("Save this signature"));
    keepBox->setChecked(true);
    keepBox->setToolTip(tr("Kept only on this computer, for the next time"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Done"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addWidget(keepBox);
    layout->addWidget(buttons);
    resize(540, 330);

    // Connected after the lists are filled and the preview exists, so no signal reaches
    // redrawTyped too early; the direct call below draws the first preview.
    connect(typedText, &QLineEdit::textChanged, this, &SignatureMakerDialog::redrawTyped);
    connect(fontList, &QComboBox::currentIndexChanged, this, &SignatureMakerDialog::redrawTyped);
    connect(clear, &QPushButton::clicked, this, [this] {
        pad->strokes.clear();
        pad->update();
    });
    connect(choose, &QPushButton::clicked, this, &SignatureMakerDialog::choosePicture);
    // This is the class's own done() without arguments, not QDialog::done(int), so pressing the
    // button may leave the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &SignatureMakerDialog::done);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    redrawTyped();
    tabs->setCurrentIndex(0);
}

// Takes the first letter of each word in upper case: "north sea port" gives "NSP". Skipping empty
// parts matters, because at(0) needs a letter even after a double space.
QString SignatureMakerDialog::initialsOf(const QString& name)
{
    QString initials;
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        initials += word.at(0).toUpper();
    return initials;
}

// Serves the preview only; result() renders the text again at its own, larger size.
void SignatureMakerDialog::redrawTyped()
{
    QFont font(fontList->currentText());
    font.setPointSize(30);
    typedPreview->setFont(font);
    typedPreview->setText(typedText->text());
}

void SignatureMakerDialog::choosePicture()
{
    const QString path = askPicture();
    // Cancelling keeps the picture chosen before.
    if (!path.isEmpty())
        takePicture(path, false);
}

// Replaces m_picture even when the file can't be read or holds no ink; the Picture tab then has no
// result, and Done does nothing.
void SignatureMakerDialog::takePicture(const QString& path, bool showNothing)
{
    // Only a regular file is read: a named pipe would keep the window waiting for a writer.
    m_picture = Platform::notAFile(path).isEmpty() ? treatPhoto(QImage(path)) : QImage();
    if (!m_picture.isNull())
        pictureLabel->setPixmap(QPixmap::fromImage(
            m_picture.scaled(kLabelWidth, kLabelHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    else if (showNothing)
        pictureLabel->setPixmap(QPixmap());
}

void SignatureMakerDialog::done()
{
    if (!result().isNull())
        accept();
}

bool SignatureMakerDialog::keep() const
{
    return keepBox->isChecked();
}

// Hides QDialog::result(), the dialog's return code: here it is the picture. It is rendered again
// on each call, so callers should keep the image instead of asking repeatedly.
QImage SignatureMakerDialog::result() const
{
    switch (tabs->currentIndex()) {
    case 0: {
        const QString text = typedText->text();
        // Blanks count only for this test. The text is drawn as typed, and trimToInk cuts off the
        // space they leave.
        if (text.trimmed().isEmpty())
            return QImage();
        QFont font(fontList->currentText());
        font.setPixelSize(160);
        const QFontMetricsF metrics(font);
        const QRectF bounds = metrics.boundingRect(text);
        // Leaves 60 pixels at each side and 40 above and below, because slanted letters can reach
        // past their measured box: text 500 wide and 200 high gets 620 by 280. trimToInk removes
        // what isn't needed.
        QImage image(int(bounds.width() + 120), int(metrics.height() + 80), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return QImage();
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(60, metrics.ascent() + 40), text);
        // The painter has to let go of the image before trimToInk reads it.
        painter.end();
        return trimToInk(image);
    }
    case 1:
        return trimToInk(drawStrokes(pad->strokes));
    default:
        return m_picture;
    }
}

QImage SignatureMakerDialog::drawStrokes(const QList<QPolygonF>& strokes)
{
    if (strokes.isEmpty())
        return QImage();
    // A one-point stroke's rectangle has neither width nor height and doesn't widen the area: a dot
    // shows only where it falls inside the longer strokes' area, and dots alone leave the area
    // around the origin. (QRectF::united would take such a rectangle as the whole first area.)
    QRectF area;
    for (const QPolygonF& stroke : strokes) {
        const QRectF bounds = stroke.boundingRect();
        if (!bounds.isNull())
            area = area.isNull() ? bounds : area.united(bounds);
    }
    // The area follows the points, but the pen reaches 1.1 beyond them. The margin also gives a
    // level line some height: 100 by 0 becomes 108 by 8, an image of 432 by 32 pixels.
    area.adjust(-4, -4, 4, 4);
    QImage image(int(std::lround(4 * area.width())), int(std::lround(4 * area.height())),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return QImage();
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Qt applies the later call to a point first, so the shift happens in pad units before
    // scaling: with the corner at (26, 76), point (30, 80) lands on pixel (16, 16).
    painter.scale(4, 4);
    painter.translate(-area.topLeft());
    drawStrokesWith(painter, strokes);
    return image;
}

// Finds the smallest rectangle around the visible pixels and copies it with a margin of up to 6
// pixels; null when nothing is visible.
QImage SignatureMakerDialog::trimToInk(const QImage& image)
{
    if (image.isNull())
        return QImage();
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    // The limits start outside the image, so the first ink pixel sets all four, and right stays -1
    // when there is none.
    int left = straight.width();
    int right = -1;
    int top = straight.height();
    int bottom = -1;
    for (int y = 0; y < straight.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        for (int x = 0; x < straight.width(); ++x) {
            // Fainter pixels don't widen the crop, so a trace of haze can't hold it open; inside
            // the rectangle they are kept.
            if (qAlpha(row[x]) >= 9) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return QImage();
    // Clamped to the image: ink from 3 to 100 in a width of 104 gives columns 0 to 103. QRect
    // built from two points includes both.
    const QPoint from(std::max(left - 6, 0), std::max(top - 6, 0));
    const QPoint to(std::min(right + 6, straight.width() - 1), std::min(bottom + 6, straight.height() - 1));
    return straight.copy(QRect(from, to));
}

// Turns brightness into opacity: light paper becomes transparent and dark ink stays, so the
// signature can lie over a page.
QImage SignatureMakerDialog::treatPhoto(const QImage& photo)
{
    if (photo.isNull())
        return QImage();
    QImage image = photo.convertToFormat(QImage::Format_ARGB32);
    // Scaling may return another format, while the loop below reads and writes plain, not
    // premultiplied, ARGB values.
    if (image.width() > kMaxPhotoWidth)
        image = image.scaledToWidth(kMaxPhotoWidth, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = row[x];
            const int r = qRed(pixel);
            const int g = qGreen(pixel);
            const int b = qBlue(pixel);
            // s is the luminance times 32; from 216 up (s >= 6912) the pixel is paper, and ink is
            // full strength at 95 and below.
            const int s = 11 * r + 16 * g + 5 * b;
            const int luminance = s / 32;
            // Luminance 155 gives 255 * 60 / 120 = 127, and 95 gives 255. The first test keeps
            // brighter paper from turning negative, the min caps darker ink.
            const int strength = s / 256 > 26 ? 0 : std::min(255 * (215 - luminance) / 120, 255);
            // Multiplied by the pixel's own alpha, so parts that were already transparent stay so.
            const int alpha = strength * qAlpha(pixel) / 255;
            // A factor of about 0.6 in integers, the same for each channel so the ink keeps its
            // hue: 200 becomes 120.
            const auto darker = [](int channel) { return channel * 39324 / 65536; };
            row[x] = qRgba(darker(r), darker(g), darker(b), alpha);
        }
    }
    return trimToInk(image);
}

// Any mode other than "image" and "draw" selects the text tab, where an empty value keeps the text
// already there.
void SignatureMakerDialog::setForTest(const QString& mode, const QString& value)
{
    if (mode == QLatin1String("image")) {
        tabs->setCurrentIndex(2);
        takePicture(value, true);
    } else if (mode == QLatin1String("draw")) {
        tabs->setCurrentIndex(1);
        QPolygonF wave;
        // The wave has 61 points, with x from 30 to 360 and y between 26 and 110, so it lies
        // within the pad's minimum size of 420 by 150.
        for (int i = 0; i <= 60; ++i)
            wave << QPointF(30 + 5.5 * i, 80 + 30 * std::sin(i / 4.0) - 0.4 * i);
        pad->strokes = {wave, QPolygonF{QPointF(60, 120), QPointF(300, 112)}};
        pad->update();
    } else {
        tabs->setCurrentIndex(0);
        if (!value.isEmpty())
            typedText->setText(value);
    }
}
