#include "Isolated.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test gets a store of its own, so no test sees another's values or the user's.
class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    }
    QTemporaryDir m_dir;
};

struct KeyCase {
    const Settings::Key* key;
    const char* text;
    QVariant defaultValue;
    QVariant other;   // a value different from the default, to write
};

const QList<KeyCase>& keyCases()
{
    using namespace Settings;
    static const QList<KeyCase> cases = {
        {&kTheme, "general/theme", QStringLiteral("dark"), QStringLiteral("light")},
        {&kCheckUpdates, "general/checkUpdates", true, false},
        {&kLastUpdateCheck, "general/lastUpdateCheck", QString(), QStringLiteral("2024-05-01T10:00:00Z")},
        {&kDeclinedUpdate, "general/declinedUpdate", QString(), QStringLiteral("1.0|2024-05-01T10:00:00Z")},
        {&kAcceptedTerms, "general/acceptedTermsVersion", 0, 6},
        {&kDefaultZoom, "pageDisplay/defaultZoom", QStringLiteral("automatic"), QStringLiteral("fitPage")},
        {&kDefaultLayout, "pageDisplay/defaultLayout", QStringLiteral("singleScrolling"), QStringLiteral("twoPages")},
        {&kPageLabels, "pageDisplay/useLogicalPageNumbers", true, false},
        {&kReopenAtLastPage, "documents/reopenAtLastPage", true, false},
        {&kMaxRecent, "documents/maxRecent", 20, 5},
        {&kFontPercent, "accessibility/fontPercent", 100, 150},
        {&kStrongFocus, "accessibility/strongFocus", false, true},
        {&kProtectedView, "security/protectedView", QStringLiteral("internet"), QStringLiteral("off")},
        {&kCustomStamps, "commenting/customStamps", QStringList(), QStringList{QStringLiteral("PAID")}},
        {&kHighlightFields, "forms/highlightFields", true, false},
        {&kFillTextSize, "forms/fillTextSize", 11.0, 14.5},
        {&kTimestampOn, "signatures/timestamp", false, true},
        {&kTimestampServer, "signatures/timestampServer", QStringLiteral("sectigo"), QStringLiteral("digicert")},
        {&kTimestampCustomUrl, "signatures/timestampCustomUrl", QString(), QStringLiteral("https://tsa.example")},
        {&kLastDigitalId, "signatures/lastDigitalId", QString(), QStringLiteral("id-1")},
        {&kTrustedCertificates, "signatures/trustedCertificates", QStringList(), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
        {&kSignReason, "signatures/reason", QString(), QStringLiteral("I agree")},
        {&kSignLocation, "signatures/location", QString(), QStringLiteral("Leeds")},
        {&kSignLook, "signatures/look", QStringLiteral("name"), QStringLiteral("picture")},
        {&kSignPicture, "signatures/picture", QString(), QStringLiteral("/tmp/sig.png")},
        {&kValidateOnOpen, "signatures/validateOnOpen", true, false},
        {&kVoice, "readAloud/voice", QString(), QStringLiteral("en-gb")},
        {&kRate, "readAloud/rate", 0, -3},
        {&kVolume, "readAloud/volume", 80, 40},
    };
    return cases;
}

} // namespace

// Every declared key reads its default from an empty store, stores under its own key text, and
// the next read sees what was written; values come back with the type their readers convert to.
TEST_F(SettingsStore, EveryKeyReadsItsDefaultAndWhatWasWritten)
{
    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(c.key->key, c.text);
        const QVariant fresh = readSetting(*c.key);
        EXPECT_EQ(fresh, c.defaultValue);
        EXPECT_EQ(fresh.metaType(), c.defaultValue.metaType());

        writeSetting(*c.key, c.other);
        EXPECT_EQ(readSetting(*c.key), c.other);
    }
}

// What was written is still there when the program starts again: the file is read afresh (a copy
// under another path, which no earlier read has cached).
TEST_F(SettingsStore, EveryKeySurvivesARestart)
{
    for (const KeyCase& c : keyCases())
        writeSetting(*c.key, c.other);
    const QString written = QSettings().fileName();
    QSettings().sync();

    QTemporaryDir later;
    ASSERT_TRUE(later.isValid());
    const QString copy = later.path() + written.mid(m_dir.path().size());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
    ASSERT_TRUE(QFile::copy(written, copy));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, later.path());
    ASSERT_EQ(QSettings().fileName(), copy);

    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readSetting(*c.key).toString(), c.other.toString());
    }
}

TEST_F(SettingsStore, AuthorFallsBackToItsDefaultAndAStoredValueWins)
{
    EXPECT_EQ(readSetting(Settings::kAuthor), Settings::kAuthor.defaultValue);
    writeSetting(Settings::kAuthor, QStringLiteral("Ada"));
    EXPECT_EQ(readSetting(Settings::kAuthor).toString(), QStringLiteral("Ada"));
}

TEST_F(SettingsStore, ATextThatIsNoNumberReadsAsZeroForANumberKey)
{
    writeSetting(Settings::kMaxRecent, QStringLiteral("many"));
    EXPECT_EQ(readSetting(Settings::kMaxRecent).toInt(), 0);
}

// The author's default is taken from the environment when the process starts.
TEST(SettingsAuthor, DefaultComesFromUsernameAtStart)
{
    const QByteArray saved = qgetenv("USERNAME");
    const bool had = qEnvironmentVariableIsSet("USERNAME");

    qputenv("USERNAME", "probe-user");
    EXPECT_ISOLATED([] {
        const QString got = Settings::kAuthor.defaultValue.toString();
        return got == QLatin1String("probe-user") ? QString() : QStringLiteral("author default: ") + got;
    });
    qunsetenv("USERNAME");
    EXPECT_ISOLATED([] {
        const QVariant got = Settings::kAuthor.defaultValue;
        return got.metaType() == QMetaType::fromType<QString>() && got.toString().isEmpty()
            ? QString() : QStringLiteral("author default not empty text: ") + got.toString();
    });

    if (had)
        qputenv("USERNAME", saved);
}
