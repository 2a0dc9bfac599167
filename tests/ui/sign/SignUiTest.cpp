// Timestamp servers, the saved picture paths, the signature appearance and the validity levels.

#include "SignTestSupport.h"

#include "Log.h"
#include "Settings.h"
#include "SignUi.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Both addresses are taken from the constants in SignUi, so the tables below keep matching when a
// server's address changes; only their form is checked, at the end of the first test.
const QString kSectigo = QString::fromLatin1(SignUi::kSectigoUrl);
const QString kDigiCert = QString::fromLatin1(SignUi::kDigiCertUrl);

const QStringList kLines{QStringLiteral("Digitally signed by Jane Doe"), QStringLiteral("Date: 2025.03.14 09:26:53 +01'00'")};

} // namespace

// An id is matched exactly, case included: "DigiCert" and "Custom" count as unknown, and an
// unknown or empty id leads to the Sectigo address. The custom address counts for the id "custom"
// alone and loses the blanks around it. When nothing but blanks was entered the result is empty,
// with no default put in its place.
TEST(SignUiServers, UrlOfEachServerId)
{
    struct Case {
        const char* id;
        const char* custom;
        QString url;
    };
    const Case cases[] = {
        {"custom", "  http://tsa.example.org:8080/ts \t", QStringLiteral("http://tsa.example.org:8080/ts")},
        {"custom", "   ", QString()},
        {"digicert", "http://ignored", kDigiCert},
        {"sectigo", "http://ignored", kSectigo},
        {"DigiCert", "", kSectigo},
        {"Custom", "http://ignored", kSectigo},
        {"x", "", kSectigo},
        {"", "", kSectigo},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SignUi::serverUrl(QString::fromLatin1(c.id), QString::fromLatin1(c.custom)), c.url) << c.id;
    // The table compares the function with these same constants, so a damaged constant could pass
    // there; this looks at the constants themselves.
    EXPECT_TRUE(kSectigo.startsWith(QLatin1String("http://")) && kSectigo.endsWith(QLatin1String("/rfc3161")));
    EXPECT_TRUE(kDigiCert.startsWith(QLatin1String("http://")));
}

class SignUiSettings : public SignTest {};

// The server's name doesn't depend on the switch, but the address does: with timestamps off
// timestampUrl() is empty while timestampServerName() still names the server. For a custom server
// the name is the host, decoded for reading, so t%C3%BCv becomes tüv, while the address keeps its
// percent codes as typed.
TEST_F(SignUiSettings, TimestampUrlAndNameFollowTheSettings)
{
    struct Case {
        bool on;
        const char* server;
        const char* custom;
        QString url;
        QString name;
    };
    const Case cases[] = {
        {false, "digicert", "", QString(), QStringLiteral("DigiCert")},
        {false, "custom", "http://tsa.example.org/x", QString(), QStringLiteral("tsa.example.org")},
        {true, "digicert", "", kDigiCert, QStringLiteral("DigiCert")},
        {true, "sectigo", "", kSectigo, QStringLiteral("Sectigo")},
        {true, "DIGICERT", "", kSectigo, QStringLiteral("Sectigo")},
        {true, "custom", "  http://t%C3%BCv.example.org/ts ", QStringLiteral("http://t%C3%BCv.example.org/ts"),
         QString::fromUtf8("tüv.example.org")},
        {true, "custom", "   ", QString(), QString()},
    };
    // Each pass writes all three settings, so no case depends on what the one before it left in
    // the store.
    for (const Case& c : cases) {
        writeSetting(Settings::kTimestampOn, c.on);
        writeSetting(Settings::kTimestampServer, QString::fromLatin1(c.server));
        writeSetting(Settings::kTimestampCustomUrl, QString::fromLatin1(c.custom));
        EXPECT_EQ(SignUi::timestampUrl(), c.url) << c.server << " " << c.on;
        EXPECT_EQ(SignUi::timestampServerName(), c.name) << c.server << " " << c.on;
    }
}

// The test writes no setting, so the answers come from the defaults: the switch is off and the
// server is Sectigo.
TEST_F(SignUiSettings, DefaultsAreNoTimestampFromSectigo)
{
    EXPECT_TRUE(SignUi::timestampUrl().isEmpty());
    EXPECT_EQ(SignUi::timestampServerName(), QStringLiteral("Sectigo"));
}

TEST(SignUiPictures, SavedPicturesLieInTheSignaturesFolder)
{
    const QString folder = Log::folder(QStringLiteral("Signatures"));
    EXPECT_EQ(SignUi::savedSignaturePath(false), folder + QStringLiteral("/signature.png"));
    EXPECT_EQ(SignUi::savedSignaturePath(true), folder + QStringLiteral("/initials.png"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo(SignUi::savedSignaturePath(true)).isAbsolute());
}

TEST(SignUiLook, ImageSizeFollowsTheBoxAtThreeHundredPerInchUpToTheCap)
{
    struct Case {
        QSizeF box;
        QSize pixels;   // empty: a null image
    };
    // A point is 1/72 inch, so a side in pixels is points x 300 / 72, rounded: 180 x 60 gives 750
    // x 250. If the longer side would pass 4096 both are scaled down together: for 2384 x 3370 the
    // width becomes 2384 x 4096 / 3370 = 2897.6, thus 2898. A side under 2 points, or an infinite
    // one, gives a null image.
    const Case cases[] = {
        {{1.9, 50}, {}},
        {{50, 1.9}, {}},
        {{0, 0}, {}},
        {{-5, 40}, {}},
        {{2, 2}, {8, 8}},
        {{180, 60}, {750, 250}},
        {{983, 100}, {4096, 417}},    // 983 points is exactly 4096 pixels: not yet lowered
        {{3000, 3000}, {4096, 4096}},
        {{2384, 3370}, {2898, 4096}}, // A0
        {{qInf(), 50}, {}},
    };
    for (const Case& c : cases) {
        const QImage image = SignUi::certLook(c.box, QStringLiteral("name"), QStringLiteral("Jane Doe"), kLines, QImage());
        if (c.pixels.isEmpty()) {
            EXPECT_TRUE(image.isNull()) << c.box.width() << "x" << c.box.height();
            continue;
        }
        EXPECT_EQ(image.size(), c.pixels) << c.box.width() << "x" << c.box.height();
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    }
}

TEST(SignUiLook, NameOnTheLeftAndDetailsOnTheRight)
{
    // At 300 / 72 pixels a point the 8.33 is a margin of 2 points; the text area ends at 379.17 +
    // 362.5 = 741.67 and so leaves the same margin on the right.
    const QSizeF box(180, 60);
    // 750 x 250 pixels: the left area is 343.33 x 233.33 at (8.33, 8.33), the text area
    // 362.5 x 233.33 at (379.17, 8.33).
    const QRectF left(8.33, 8.33, 343.34, 233.34);
    // Antialiasing may tint the pixel column where an area begins.
    const QRectF text(378.9, 8.33, 362.8, 233.34);
    const QRect name = inkBounds(SignUi::certLook(box, QStringLiteral("name"), QStringLiteral("Jane Doe"), {}, QImage()));
    ASSERT_FALSE(name.isEmpty());
    EXPECT_TRUE(left.contains(QRectF(name))) << name.x() << "," << name.y() << " " << name.width() << "x" << name.height();
    // Centred in its area, and large: the name fills most of the area's width.
    EXPECT_NEAR(QRectF(name).center().x(), left.center().x(), 6);
    // The height gets more room than the width, since the ink box depends on which letters rise
    // above or hang below the line.
    EXPECT_NEAR(QRectF(name).center().y(), left.center().y(), 30);
    EXPECT_GT(name.width(), 250);

    const QRect details = inkBounds(SignUi::certLook(box, QStringLiteral("name"), QString(), kLines, QImage()));
    ASSERT_FALSE(details.isEmpty());
    EXPECT_TRUE(text.contains(QRectF(details))) << details.x() << "," << details.y() << " " << details.width();
    EXPECT_LT(details.left(), 379.17 + 8);

    // Without lines nothing is drawn on the right; without a name nothing on the left.
    EXPECT_TRUE(inkBounds(SignUi::certLook(box, QStringLiteral("name"), QString(), {}, QImage())).isEmpty());
}

TEST(SignUiLook, LooksWithoutAPictureOrWithoutTheLeftPart)
{
    const QSizeF box(180, 60);
    const QRect name = inkBounds(SignUi::certLook(box, QStringLiteral("name"), QStringLiteral("Jane Doe"), {}, QImage()));
    ASSERT_FALSE(name.isEmpty());
    // "picture" and "signature" without a graphic, and an unknown look, draw the name.
    for (const char* look : {"picture", "signature", "fancy"}) {
        const QRect ink = inkBounds(SignUi::certLook(box, QString::fromLatin1(look), QStringLiteral("Jane Doe"), {}, QImage()));
        EXPECT_LE((ink.topLeft() - name.topLeft()).manhattanLength(), 2) << look;
        EXPECT_LE((ink.bottomRight() - name.bottomRight()).manhattanLength(), 2) << look;
    }

    // "none": no name, and the details start 3 points (12.5 pixels) from the left edge.
    EXPECT_TRUE(inkBounds(SignUi::certLook(box, QStringLiteral("none"), QStringLiteral("Jane Doe"), {}, QImage())).isEmpty());
    const QRect details = inkBounds(SignUi::certLook(box, QStringLiteral("none"), QStringLiteral("Jane Doe"), kLines, QImage()));
    ASSERT_FALSE(details.isEmpty());
    EXPECT_GE(details.left(), 12);
    EXPECT_LT(details.left(), 12.5 + 8);
    EXPECT_LE(details.right(), 750 - 12);
}

TEST(SignUiLook, GraphicFillsTheLeftAreaKeepingItsShape)
{
    QImage graphic(200, 100, QImage::Format_ARGB32);
    graphic.fill(QColor(200, 0, 0));
    const QImage look = SignUi::certLook({180, 60}, QStringLiteral("signature"), QStringLiteral("Jane Doe"), {}, graphic);
    const QRect ink = inkBounds(look);
    // 343.33 wide, so 171.67 high, centred in the left area: x 8.33..351.67, y 39.17..210.83.
    EXPECT_NEAR(ink.left(), 8, 1);
    // QRect's right and bottom are the last pixels inside, so an edge at 351.67 shows up as column
    // 351.
    EXPECT_NEAR(ink.right(), 351, 1);
    EXPECT_NEAR(ink.top(), 39, 1);
    EXPECT_NEAR(ink.bottom(), 210, 1);
    // This is the centre of the left area: 8.33 + 343.33 / 2 = 180 and 250 / 2 = 125.
    EXPECT_EQ(QColor(look.pixel(180, 125)), QColor(200, 0, 0));
}

TEST(SignUiLook, OverflowingTextStopsAtTheSmallestSizes)
{
    const QString longName = QString(200, QLatin1Char('W'));
    const QImage look = SignUi::certLook({180, 60}, QStringLiteral("name"), longName, {}, QImage());
    // At 6 pixels 200 W's still overflow the area: the ink runs across the whole left area.
    const QRect ink = inkBounds(look);
    // The low ink shows that the size went down to the smallest; a larger font or a wrapped name
    // would stand taller.
    EXPECT_LT(ink.height(), 12);
    EXPECT_LE(ink.left(), 10);
}

TEST(SignUiLevels, TextAndColourOfEachLevel)
{
    struct Case {
        int level;
        const char* text;
        QRgb color;
    };
    // Colours are 0xAARRGGBB with full alpha. Level 7 gets the same answer as 3, so a value past 3
    // reads as not signed and not as valid.
    const Case cases[] = {
        {0, "Valid", 0xff2e9e5b},      {1, "Validity unknown", 0xffd99a1e}, {2, "Invalid", 0xffd93025},
        {3, "Not signed", 0xff888888}, {7, "Not signed", 0xff888888},
    };
    for (const Case& c : cases) {
        const auto level = static_cast<SignUi::Level>(c.level);
        EXPECT_EQ(SignUi::levelText(level), QString::fromLatin1(c.text)) << c.level;
        EXPECT_EQ(SignUi::levelColor(level).rgba(), c.color) << c.level;
    }
}
