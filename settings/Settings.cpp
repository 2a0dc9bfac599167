#include "Settings.h"

#include <QStringList>

namespace Settings {

const Key kTheme{"general/theme", QStringLiteral("dark")};
const Key kCheckUpdates{"general/checkUpdates", true};
const Key kLastUpdateCheck{"general/lastUpdateCheck", QString()};
const Key kDeclinedUpdate{"general/declinedUpdate", QString()};
const Key kAcceptedTerms{"general/acceptedTermsVersion", 0};
const Key kDefaultZoom{"pageDisplay/defaultZoom", QStringLiteral("automatic")};
const Key kDefaultLayout{"pageDisplay/defaultLayout", QStringLiteral("singleScrolling")};
const Key kPageLabels{"pageDisplay/useLogicalPageNumbers", true};
const Key kReopenAtLastPage{"documents/reopenAtLastPage", true};
const Key kMaxRecent{"documents/maxRecent", 20};
const Key kFontPercent{"accessibility/fontPercent", 100};
const Key kStrongFocus{"accessibility/strongFocus", false};
const Key kProtectedView{"security/protectedView", QStringLiteral("internet")};
const Key kAuthor{"commenting/author", qEnvironmentVariable("USERNAME")};
const Key kCustomStamps{"commenting/customStamps", QStringList()};
const Key kHighlightFields{"forms/highlightFields", true};
const Key kFillTextSize{"forms/fillTextSize", 11.0};
const Key kTimestampOn{"signatures/timestamp", false};
const Key kTimestampServer{"signatures/timestampServer", QStringLiteral("sectigo")};
const Key kTimestampCustomUrl{"signatures/timestampCustomUrl", QString()};
const Key kLastDigitalId{"signatures/lastDigitalId", QString()};
const Key kTrustedCertificates{"signatures/trustedCertificates", QStringList()};
const Key kSignReason{"signatures/reason", QString()};
const Key kSignLocation{"signatures/location", QString()};
const Key kSignLook{"signatures/look", QStringLiteral("name")};
const Key kSignPicture{"signatures/picture", QString()};
const Key kValidateOnOpen{"signatures/validateOnOpen", true};
const Key kVoice{"readAloud/voice", QString()};
const Key kRate{"readAloud/rate", 0};
const Key kVolume{"readAloud/volume", 80};

} // namespace Settings

namespace {

// Qt's INI files reserve the section [General] for keys without a group, so a group named
// "general" is written as [%General] and comes back from the file as "General": a key written
// as "general/theme" would read as its default after every restart. Such keys are stored under
// the spelling they come back with.
QString storageKey(const Settings::Key& key)
{
    return storedSettingName(QLatin1String(key.key));
}

} // namespace

QVariant readSetting(const Settings::Key& key)
{
    return Settings::storedValue(storageKey(key), key.defaultValue);
}

bool writeSetting(const Settings::Key& key, const QVariant& value)
{
    return Settings::Changes().set(key, value).commit();
}

QString storedSettingName(const QString& key)
{
    QString name = key;
    if (name.startsWith(QLatin1String("general/")))
        name[0] = QLatin1Char('G');
    return name;
}
