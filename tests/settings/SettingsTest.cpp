#include "FileSizeLimit.h"
#include "Isolated.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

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

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A store of some size, as a person's grows: recent files, a stamp, trusted certificates.
void fillStore()
{
    QStringList recent;
    for (int i = 0; i < 40; ++i)
        recent << QStringLiteral("/home/ann/Documents/Quarterly report %1.pdf").arg(i);
    QSettings().setValue(QStringLiteral("recent"), recent);
    QSettings().setValue(QStringLiteral("documents/lastPages"), QVariantMap{{recent.first(), 7}});
    writeSetting(Settings::kCustomStamps, QStringList{QStringLiteral("/home/ann/stamps/paid.png")});
    writeSetting(Settings::kAcceptedTerms, 3);
}

} // namespace

// A disk that refuses the new settings file, with no room at all or room for less than the file:
// the earlier file stays byte for byte, its values still read, and the person is told once which
// setting was not kept and why.
TEST_F(SettingsStore, AFullDiskKeepsTheEarlierStoreWhole)
{
    fillStore();
    const QString path = QSettings().fileName();
    QStringList told;
    Settings::setRefusalHandler([&told](const QString& message) { told << message; });
    for (const qint64 room : {qint64(0), qint64(2048)}) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(writeSetting(Settings::kSignReason, QStringLiteral("Approved, room %1").arg(room)));
        const QByteArray before = contents(path);
        ASSERT_GT(before.size(), room);
        told.clear();
        {
            const Fixture::FileSizeLimit limit{rlim_t(room)};
            EXPECT_FALSE(writeSetting(Settings::kAuthor, QStringLiteral("Ann Example")));
            EXPECT_FALSE(writeSetting(Settings::kAuthor, QStringLiteral("Ann Example, again")));
        }
        EXPECT_EQ(contents(path), before);
        EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
        EXPECT_EQ(readSetting(Settings::kAcceptedTerms).toInt(), 3);
        EXPECT_EQ(QSettings().value(QStringLiteral("recent")).toStringList().size(), 40);
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.first().contains(QLatin1String("commenting/author"))) << told.first().toStdString();
        EXPECT_TRUE(told.first().contains(QLatin1String("is it full?"))) << told.first().toStdString();
    }
    // Room again: the change is kept, with everything before it.
    EXPECT_TRUE(writeSetting(Settings::kAuthor, QStringLiteral("Ann Example")));
    EXPECT_EQ(readSetting(Settings::kAuthor).toString(), QStringLiteral("Ann Example"));
    EXPECT_EQ(readSetting(Settings::kAcceptedTerms).toInt(), 3);
    Settings::setRefusalHandler(nullptr);
}

// What the store writes, QSettings reads back as it would have read its own file: texts that need
// escapes or quotes, lists of none, one and many entries, maps, numbers, flags, keys in the
// "general" group and keys that need escapes. A file QSettings wrote keeps its values when a
// change is added to it.
TEST_F(SettingsStore, TheWrittenFileReadsBackThroughQSettings)
{
    const QVariantMap pages{{QStringLiteral("/home/ann/a b.pdf"), 3}, {QStringLiteral("/tmp/\u00e9t\u00e9.pdf"), 12}};
    const QList<std::pair<QString, QVariant>> values = {
        {QStringLiteral("lastDir"), QStringLiteral("/home/ann/My Files")},
        {QStringLiteral("General/theme"), QStringLiteral("light")},
        {QStringLiteral("recent"), QStringList{QStringLiteral("/a,b.pdf"), QStringLiteral(" lead.pdf"), QStringLiteral("x\"y\\z")}},
        {QStringLiteral("commenting/customStamps"), QStringList{QStringLiteral("/one.png")}},
        {QStringLiteral("signatures/trustedCertificates"), QStringList()},
        {QStringLiteral("documents/lastPages"), pages},
        {QStringLiteral("commenting/author"), QStringLiteral("Zo\u00eb \u00d8stby \U0001F58B; \"the\" author = me")},
        {QStringLiteral("identity/address1"), QStringLiteral("line one\nline two\ttab\x01" "bell")},
        {QStringLiteral("redact/overlayText"), QStringLiteral("@Invalid() is text here")},
        {QStringLiteral("redact/fill"), QString()},
        {QStringLiteral("forms/fillTextSize"), 14.5},
        {QStringLiteral("documents/maxRecent"), 7},
        {QStringLiteral("signatures/timestamp"), true},
        {QStringLiteral("odd key/with space=and%/deeper"), QStringLiteral("trail ")},
        {QStringLiteral("bytes"), QByteArray("\x01\xff(raw)")},
    };
    {
        QSettings legacy;
        legacy.setValue(QStringLiteral("old/kept"), QStringList{QStringLiteral("p"), QStringLiteral("q")});
        legacy.setValue(QStringLiteral("old/number"), 42);
    }
    Settings::Changes changes;
    for (const auto& [name, value] : values)
        changes.set(name, value);
    ASSERT_TRUE(changes.commit());

    QTemporaryDir later;
    ASSERT_TRUE(later.isValid());
    const QString copy = later.filePath(QStringLiteral("copy.ini"));
    ASSERT_TRUE(QFile::copy(QSettings().fileName(), copy));
    const QSettings reader(copy, QSettings::IniFormat);
    EXPECT_EQ(reader.status(), QSettings::NoError);
    for (const auto& [name, value] : values) {
        SCOPED_TRACE(name.toStdString());
        const QVariant read = reader.value(name);
        // A list of one entry reads as that entry, and one of none as no value: QSettings' own form.
        if (value.metaType().id() == QMetaType::QStringList)
            EXPECT_EQ(read.toStringList(), value.toStringList());
        else if (value.metaType().id() == QMetaType::QVariantMap || value.metaType().id() == QMetaType::QByteArray)
            EXPECT_EQ(read, value);
        else
            EXPECT_EQ(read.toString(), value.toString());
    }
    EXPECT_EQ(reader.value(QStringLiteral("old/kept")).toStringList(), (QStringList{QStringLiteral("p"), QStringLiteral("q")}));
    EXPECT_EQ(reader.value(QStringLiteral("old/number")).toInt(), 42);
    EXPECT_EQ(reader.allKeys().size(), values.size() + 2);

    // A removal takes the key and everything below it, and nothing else.
    ASSERT_TRUE(Settings::Changes().remove(QStringLiteral("old")).remove(QStringLiteral("lastDir")).commit());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("old/kept")));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("lastDir")));
    EXPECT_EQ(QSettings().value(QStringLiteral("documents/lastPages")).toMap(), pages);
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
