#pragma once

#include <QVariant>

// The program's declared preferences. Each key is a group and a name joined by "/" and carries
// the value a reader gets while the store holds nothing for it, so a missing value reads the same
// everywhere. Further keys ("lastDir", "recent", "documents/lastPages", the "create/",
// "identity/" and "redact/" groups) are read and written directly by the features that own them.
//
// The store is whatever a default-constructed QSettings opens: the process entry chooses it
// (native user scope normally, a private INI folder in the test modes) before any key is read.
namespace Settings {

struct Key {
    const char* key;        // Latin-1
    QVariant defaultValue;
};

extern const Key kTheme;               // "dark", "light" or "system"
extern const Key kCheckUpdates;
extern const Key kLastUpdateCheck;     // UTC, ISO 8601
extern const Key kDeclinedUpdate;      // version "|" UTC time, ISO 8601
extern const Key kAcceptedTerms;
extern const Key kDefaultZoom;
extern const Key kDefaultLayout;
extern const Key kPageLabels;
extern const Key kReopenAtLastPage;
extern const Key kMaxRecent;
extern const Key kFontPercent;
extern const Key kStrongFocus;
extern const Key kProtectedView;       // "internet" or "off"
extern const Key kAuthor;              // defaults to $USERNAME as it was at start
extern const Key kCustomStamps;
extern const Key kHighlightFields;
extern const Key kFillTextSize;        // points
extern const Key kTimestampOn;
extern const Key kTimestampServer;     // "sectigo", "digicert" or "custom"
extern const Key kTimestampCustomUrl;
extern const Key kLastDigitalId;
extern const Key kTrustedCertificates;
extern const Key kSignReason;
extern const Key kSignLocation;
extern const Key kSignLook;
extern const Key kSignPicture;
extern const Key kValidateOnOpen;
extern const Key kVoice;               // empty: the system's default voice
extern const Key kRate;
extern const Key kVolume;

} // namespace Settings

// The stored value, or the key's default when the store has none. Each call opens its own
// QSettings, so a value written anywhere is seen by the next read. GUI thread.
QVariant readSetting(const Settings::Key& key);
void writeSetting(const Settings::Key& key, const QVariant& value);
// The name under which the store keeps the key `key` ("general/theme" is kept as
// "General/theme"): what a direct QSettings reader or writer of a declared key must use.
QString storedSettingName(const QString& key);
