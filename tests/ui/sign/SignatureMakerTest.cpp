// The signature maker: initials, typed, drawn and photographed signatures, and the ink trim.

#include "SignTestSupport.h"

#include "Settings.h"
#include "SignatureMakerDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

// Looks the button up by its standard role, so it is found although the dialog labels it "Done".
QPushButton* doneButton(SignatureMakerDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// Hashes the pixel buffer in place, without copying it. Size and format are not part of the hash,
// so it suits only images of the same shape. Rows of a 32-bit format have no padding bytes that
// could differ between runs.
QByteArray hashOf(const QImage& image)
{
    return QCryptographicHash::hash(QByteArrayView(image.constBits(), image.sizeInBytes()), QCryptographicHash::Sha256);
}

// Delivers one event synchronously, so its effect can be checked on return. `button` is the one
// that caused the event and `held` those down after it: a press names its button in both, a
// release only in `button`, and a move passes NoButton there.
void mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A white picture with a block of `ink` in it.
QImage paper(int width, int height, QRect block, QColor ink)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    // QRect's bottom() and right() are the last row and column inside it, hence <=. For a default
    // QRect() both are -1, so nothing is drawn and the page stays blank.
    for (int y = block.top(); y <= block.bottom(); ++y)
        for (int x = block.left(); x <= block.right(); ++x)
            image.setPixelColor(x, y, ink);
    return image;
}

} // namespace

class SignatureMakerTest : public SignTest {};

TEST_F(SignatureMakerTest, PagesTitlesAndTheTypedStart)
{
    // Written before the dialogs are built, because they take their starting text from it. The
    // double space checks both uses: it adds no empty initial to "AML", while the signature keeps
    // the name exactly as stored.
    writeSetting(Settings::kAuthor, QStringLiteral("anna  maria lopez"));
    SignatureMakerDialog initials(true);
    EXPECT_EQ(initials.windowTitle(), QStringLiteral("Add initials"));
    EXPECT_EQ(initials.typedText->text(), QStringLiteral("AML"));
    EXPECT_EQ(initials.findChild<QLineEdit*>(QStringLiteral("SignatureText")), initials.typedText);
    EXPECT_EQ(initials.keepBox->text(), QStringLiteral("Save these initials"));
    EXPECT_TRUE(initials.keep());
    EXPECT_EQ(initials.keepBox->toolTip(), QStringLiteral("Kept only on this computer, for the next time"));
    EXPECT_EQ(doneButton(initials)->text(), QStringLiteral("Done"));
    EXPECT_EQ(initials.size(), QSize(540, 330));
    EXPECT_EQ(initials.tabs->currentIndex(), 0);
    EXPECT_EQ(QStringList({initials.tabs->tabText(0), initials.tabs->tabText(1), initials.tabs->tabText(2)}),
              QStringList({"Type", "Draw", "Picture"}));
    EXPECT_EQ(initials.typedPreview->text(), QStringLiteral("AML"));
    EXPECT_EQ(initials.pictureLabel->text(), QStringLiteral("A photo or scan of your signature on light paper."));

    SignatureMakerDialog signature(false);
    EXPECT_EQ(signature.windowTitle(), QStringLiteral("Add signature"));
    EXPECT_EQ(signature.typedText->text(), QStringLiteral("anna  maria lopez"));
    EXPECT_EQ(signature.keepBox->text(), QStringLiteral("Save this signature"));
    signature.keepBox->setChecked(false);
    EXPECT_FALSE(signature.keep());

    // No handwriting family is installed here: the list holds the application's font.
    const QStringList installed = QFontDatabase::families();
    // The one-entry fallback can be checked only where none of these six families is installed;
    // elsewhere the list is left unchecked.
    if (!installed.contains(QStringLiteral("Segoe Script")) && !installed.contains(QStringLiteral("Ink Free"))
        && !installed.contains(QStringLiteral("Lucida Handwriting")) && !installed.contains(QStringLiteral("Segoe Print"))
        && !installed.contains(QStringLiteral("Brush Script MT")) && !installed.contains(QStringLiteral("Gabriola"))) {
        ASSERT_EQ(signature.fontList->count(), 1);
        EXPECT_EQ(signature.fontList->itemText(0), QApplication::font().family());
    }

    EXPECT_TRUE(SignatureMakerDialog::initialsOf(QString()).isEmpty());
    // Outer and doubled blanks give no initials, and the apostrophe does not start a new word, so
    // "o'neil" gives only O. The accented letter is upper-cased as well.
    EXPECT_EQ(SignatureMakerDialog::initialsOf(QString::fromUtf8(" élise  o'neil ")), QString::fromUtf8("ÉO"));
}

TEST_F(SignatureMakerTest, TypedSignature)
{
    writeSetting(Settings::kAuthor, QString());
    SignatureMakerDialog dialog(true);
    EXPECT_TRUE(dialog.typedText->text().isEmpty());
    // open() returns at once, where exec() would block, so the test can press Done and then tell
    // from isVisible() whether the dialog closed.
    dialog.open();
    // Nothing typed, or only blanks: no result, and Done leaves the dialog open.
    for (const char* text : {"", "    "}) {
        dialog.typedText->setText(QString::fromLatin1(text));
        EXPECT_TRUE(dialog.result().isNull());
        doneButton(dialog)->click();
        EXPECT_TRUE(dialog.isVisible());
    }
    dialog.typedText->setText(QStringLiteral("Jane"));
    EXPECT_EQ(dialog.typedPreview->text(), QStringLiteral("Jane"));
    EXPECT_EQ(dialog.typedPreview->font().pointSize(), 30);
    const QImage jane = dialog.result();
    ASSERT_FALSE(jane.isNull());
    EXPECT_EQ(jane.format(), QImage::Format_ARGB32);
    // Blanks around the text are drawn and then trimmed away with the empty space.
    dialog.typedText->setText(QStringLiteral("   Jane   "));
    const QImage padded = dialog.result();
    EXPECT_EQ(padded.height(), jane.height());
    // The leading blanks move the text sideways, which may change its smoothed edges slightly, so
    // the width gets a tolerance of 2 pixels.
    EXPECT_NEAR(padded.width(), jane.width(), 2);
    // The trim leaves 6 transparent pixels at least on each side of the ink.
    const QRect ink = inkBounds(jane);
    // The left and top of the bounds equal the number of clear columns and rows before the first
    // ink.
    EXPECT_GE(ink.left(), 6);
    EXPECT_GE(ink.top(), 6);
    doneButton(dialog)->click();
    // The dialog's own result() returns the image and hides QDialog's, so the exit code needs the
    // qualified call.
    EXPECT_EQ(dialog.QDialog::result(), QDialog::Accepted);
}

TEST_F(SignatureMakerTest, DrawnSignature)
{
    SignatureMakerDialog dialog(false);
    // The result is made from the current page, so the Draw page has to be chosen before the
    // strokes count.
    dialog.tabs->setCurrentIndex(1);
    EXPECT_TRUE(dialog.result().isNull());
    EXPECT_GE(dialog.pad->minimumWidth(), 420);
    EXPECT_GE(dialog.pad->minimumHeight(), 150);
    EXPECT_EQ(dialog.pad->cursor().shape(), Qt::CrossCursor);

    // Strokes spanning 100 x 20: the area is 108 x 28, drawn at 4 times its size.
    const QList<QPolygonF> strokes{QPolygonF{{50, 60}, {150, 80}}, QPolygonF{{70, 70}}};
    // A margin of 4 on each side turns x 50..150 into 46..154 and y 60..80 into 56..84. The single
    // click at (70, 70) lies within that box and leaves the size alone.
    const QImage drawn = SignatureMakerDialog::drawStrokes(strokes);
    EXPECT_EQ(drawn.size(), QSize(432, 112));
    const QImage trimmed = SignatureMakerDialog::trimToInk(drawn);
    const QRect ink = inkBounds(drawn);
    // A QRect built from two points includes both, so the limits are the last column and row of
    // the 432 x 112 picture, 431 and 111.
    EXPECT_EQ(trimmed.size(), QRect(QPoint(std::max(ink.left() - 6, 0), std::max(ink.top() - 6, 0)),
                                    QPoint(std::min(ink.right() + 6, 431), std::min(ink.bottom() + 6, 111)))
                                  .size());
    // Only single clicks: the area is (-4,-4)..(4,4), so a click far away leaves it empty.
    EXPECT_EQ(SignatureMakerDialog::drawStrokes({QPolygonF{{200, 100}}}).size(), QSize(32, 32));
    EXPECT_TRUE(SignatureMakerDialog::trimToInk(SignatureMakerDialog::drawStrokes({QPolygonF{{200, 100}}})).isNull());

    // The pad: a press starts a stroke (any button), moves extend it only with the left button held.
    InkPad* pad = dialog.pad;
    // The left button draws one stroke of three points: the press and two moves. The move after
    // the release has no button held and must not lengthen it.
    mouse(pad, QEvent::MouseButtonPress, {30, 40}, Qt::LeftButton, Qt::LeftButton);
    mouse(pad, QEvent::MouseMove, {60, 50}, Qt::NoButton, Qt::LeftButton);
    mouse(pad, QEvent::MouseMove, {90, 45}, Qt::NoButton, Qt::LeftButton);
    mouse(pad, QEvent::MouseButtonRelease, {90, 45}, Qt::LeftButton, Qt::NoButton);
    mouse(pad, QEvent::MouseMove, {95, 45}, Qt::NoButton, Qt::NoButton);
    // The right press starts a second stroke, but the move to (120, 100) is ignored, so that
    // stroke keeps a single point.
    mouse(pad, QEvent::MouseButtonPress, {100, 100}, Qt::RightButton, Qt::RightButton);
    mouse(pad, QEvent::MouseMove, {120, 100}, Qt::NoButton, Qt::RightButton);
    ASSERT_EQ(pad->strokes.size(), 2);
    EXPECT_EQ(pad->strokes.at(0), QPolygonF({{30, 40}, {60, 50}, {90, 45}}));
    EXPECT_EQ(pad->strokes.at(1), QPolygonF({{100, 100}}));
    const QImage result = dialog.result();
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result.format(), QImage::Format_ARGB32);

    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Clear"))
            button->click();
    }
    EXPECT_TRUE(pad->strokes.isEmpty());
    EXPECT_TRUE(dialog.result().isNull());
}

TEST_F(SignatureMakerTest, ScriptedDrawingIsTheSameEveryRun)
{
    // Keeps the hash of the first run for the second to compare with. Each run builds its own
    // dialog, so no stroke is carried over.
    QByteArray first;
    for (int run = 0; run < 2; ++run) {
        SignatureMakerDialog dialog(false);
        dialog.setForTest(QStringLiteral("draw"), QString());
        EXPECT_EQ(dialog.tabs->currentIndex(), 1);
        ASSERT_EQ(dialog.pad->strokes.size(), 2);
        EXPECT_EQ(dialog.pad->strokes.at(0).size(), 61);
        EXPECT_EQ(dialog.pad->strokes.at(1), QPolygonF({{60, 120}, {300, 112}}));
        const QImage image = dialog.result();
        ASSERT_FALSE(image.isNull());
        if (run == 0)
            first = hashOf(image);
        else
            EXPECT_EQ(hashOf(image), first);
    }
    // Anything else types the value, when there is one.
    SignatureMakerDialog dialog(false);
    // Starting from the Draw page makes the return to page 0 visible; a new dialog is already on
    // page 0.
    dialog.setForTest(QStringLiteral("draw"), QString());
    dialog.setForTest(QStringLiteral("type"), QStringLiteral("J. Doe"));
    EXPECT_EQ(dialog.tabs->currentIndex(), 0);
    EXPECT_EQ(dialog.typedText->text(), QStringLiteral("J. Doe"));
    // An empty value leaves the text from the call before in place.
    dialog.setForTest(QStringLiteral("type"), QString());
    EXPECT_EQ(dialog.typedText->text(), QStringLiteral("J. Doe"));
}

TEST_F(SignatureMakerTest, InkTrimKeepsSixPixelsClipped)
{
    // `kept` is the `ink` rectangle grown by 6 on each side and cut to the 100 x 100 picture.
    struct Case {
        const char* name;
        QRect ink;
        QRect kept;
    };
    // Inside, 10 x 5 grows by 12 each way to 22 x 17. At the top-left, columns 2..4 grow to -4..10
    // and are cut to 0..10, 11 wide; rows 1..3 become 0..9, 10 high. At the bottom-right, columns
    // 95..99 become 89..99 and rows 97..99 become 91..99.
    const Case cases[] = {
        {"inside", {30, 40, 10, 5}, {24, 34, 22, 17}},
        {"at the top-left corner", {2, 1, 3, 3}, {0, 0, 11, 10}},
        {"at the bottom-right corner", {95, 97, 5, 3}, {89, 91, 11, 9}},
    };
    for (const Case& c : cases) {
        QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Alpha 8 is not ink yet.
        image.setPixel(0, 99, qRgba(0, 0, 0, 8));
        for (int y = c.ink.top(); y <= c.ink.bottom(); ++y)
            for (int x = c.ink.left(); x <= c.ink.right(); ++x)
                image.setPixel(x, y, qRgba(0, 0, 0, 9));
        const QImage trimmed = SignatureMakerDialog::trimToInk(image);
        EXPECT_EQ(trimmed.size(), c.kept.size()) << c.name;
        EXPECT_EQ(trimmed.format(), QImage::Format_ARGB32) << c.name;
        // The size alone would not show a crop taken from the wrong place. The ink must start at
        // (6, 6), or at (2, 1) where the top-left corner cut the margin.
        EXPECT_EQ(inkBounds(trimmed).topLeft(), c.ink.topLeft() - c.kept.topLeft()) << c.name;
    }
    QImage faint(20, 20, QImage::Format_ARGB32);
    faint.fill(qRgba(0, 0, 0, 8));
    EXPECT_TRUE(SignatureMakerDialog::trimToInk(faint).isNull());
}

TEST_F(SignatureMakerTest, PhotoTreatment)
{
    struct Case {
        const char* name;
        QColor ink;
        int alpha;      // -1: nothing counts as ink
        QColor color;
    };
    // The colours are the ink at 60 percent: 100 gives 60 and 160 gives 96. The alphas fit (215 -
    // luminance) * 255 / 120, rounded down and limited to 0..255: 100 gives 244.4, so 244; 200
    // gives 31.9, so 31; 95 and darker give 255.
    const Case cases[] = {
        {"grey 100", QColor(100, 100, 100), 244, QColor(60, 60, 60)},
        {"black", QColor(0, 0, 0), 255, QColor(0, 0, 0)},
        {"luminance 95, full strength", QColor(95, 95, 95), 255, QColor(57, 57, 57)},
        {"blue ink", QColor(20, 40, 160), 255, QColor(12, 24, 96)},
        {"luminance 200", QColor(200, 200, 200), 31, QColor(120, 120, 120)},
        {"luminance 216 is paper", QColor(216, 216, 216), -1, QColor()},
        {"white paper", QColor(255, 255, 255), -1, QColor()},
    };
    for (const Case& c : cases) {
        const QImage treated = SignatureMakerDialog::treatPhoto(paper(40, 30, QRect(10, 10, 4, 3), c.ink));
        if (c.alpha < 0) {
            // Without ink the trim leaves no picture, so there are no pixels to read below.
            EXPECT_TRUE(treated.isNull()) << c.name;
            continue;
        }
        // The 4 x 3 block plus 6 pixels on each side.
        ASSERT_EQ(treated.size(), QSize(16, 15)) << c.name;
        ASSERT_EQ(treated.format(), QImage::Format_ARGB32) << c.name;
        // Straight alpha: the colour channels are stored as they are, not multiplied.
        const QRgb pixel = reinterpret_cast<const QRgb*>(treated.constScanLine(7))[7];
        // The ink fills columns 6..9 and rows 6..8 of the trimmed picture, so (7, 7) lies within
        // it and (0, 0) in the margin.
        EXPECT_EQ(qAlpha(pixel), c.alpha) << c.name;
        EXPECT_EQ(QColor(qRed(pixel), qGreen(pixel), qBlue(pixel)), c.color) << c.name;
        EXPECT_EQ(qAlpha(treated.pixel(0, 0)), 0) << c.name;
    }
    // A transparent photo's alpha carries over.
    QImage half(10, 10, QImage::Format_ARGB32);
    // Black has full strength, so the photo's own 128 is what remains. The ink fills the picture,
    // so the trim has no margin to add and (5, 5) exists.
    half.fill(qRgba(0, 0, 0, 128));
    EXPECT_EQ(qAlpha(SignatureMakerDialog::treatPhoto(half).pixel(5, 5)), 128);

    // A photo 4800 pixels wide is halved first.
    const QImage wide = SignatureMakerDialog::treatPhoto(paper(4800, 40, QRect(0, 10, 4800, 20), Qt::black));
    // The ink runs the full width, so the trim cannot change it. Of the 20 halved rows about 10
    // are ink, and 6 more on each side reach past both edges, so all 20 stay; the tolerance allows
    // for blurred edges from scaling.
    EXPECT_EQ(wide.width(), 2400);
    EXPECT_NEAR(wide.height(), 20, 4);
    EXPECT_TRUE(SignatureMakerDialog::treatPhoto(QImage()).isNull());
}

TEST_F(SignatureMakerTest, PicturePage)
{
    const QString photo = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(paper(600, 200, QRect(100, 80, 400, 30), QColor(30, 30, 60)).save(photo));
    const QString blank = dir.filePath(QStringLiteral("blank.png"));
    ASSERT_TRUE(paper(60, 20, QRect(), Qt::white).save(blank));

    SignatureMakerDialog dialog(false);
    QString answer;
    // Stands in for the file chooser. The lambda holds `answer` by reference, so each assignment
    // below decides what the next click receives; it starts out empty, which chooses no picture.
    dialog.askPicture = [&answer] { return answer; };
    dialog.tabs->setCurrentIndex(2);
    QPushButton* choose = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QString::fromUtf8("Choose a picture…"))
            choose = button;
    }
    ASSERT_NE(choose, nullptr);
    dialog.open();
    choose->click();
    EXPECT_TRUE(dialog.result().isNull());
    doneButton(dialog)->click();
    EXPECT_TRUE(dialog.isVisible());

    answer = photo;
    choose->click();
    const QImage result = dialog.result();
    // The 400 x 30 block lies far from the edges, so it gains the full 6 pixels on each side.
    ASSERT_EQ(result.size(), QSize(412, 42));
    EXPECT_EQ(result.format(), QImage::Format_ARGB32);
    EXPECT_FALSE(dialog.pictureLabel->pixmap().isNull());
    // The result is 412 wide, more than the label's limit of 400, so the preview is scaled down
    // while the result keeps its size.
    EXPECT_LE(dialog.pictureLabel->pixmap().width(), 400);
    EXPECT_LE(dialog.pictureLabel->pixmap().height(), 110);

    // A white page gives nothing and the label keeps showing the earlier picture.
    answer = blank;
    choose->click();
    EXPECT_TRUE(dialog.result().isNull());
    EXPECT_FALSE(dialog.pictureLabel->pixmap().isNull());

    SignatureMakerDialog scripted(false);
    scripted.setForTest(QStringLiteral("image"), photo);
    EXPECT_EQ(scripted.tabs->currentIndex(), 2);
    EXPECT_EQ(scripted.result().size(), QSize(412, 42));
    // Loading a file that isn't there after a good one shows that the earlier result is dropped,
    // not kept.
    scripted.setForTest(QStringLiteral("image"), dir.filePath(QStringLiteral("missing.png")));
    EXPECT_TRUE(scripted.result().isNull());
}
