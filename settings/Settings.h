#pragma once

#include <QList>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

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

namespace Settings {

// Changes to the store written together, as one new settings file that replaces the old one
// through the checked file writer: the file holds every earlier value and these, or stays as it
// was. (QSettings writes its file through Qt's own save-and-rename, whose commit can report
// success on a full disk after losing the last block, which leaves the store empty or cut short.) The file keeps the
// format QSettings reads and writes, so values stored by either are read by both.
class Changes {
public:
    // `name` as the store keeps it (storedSettingName).
    Changes& set(const QString& name, const QVariant& value);
    Changes& set(const Key& key, const QVariant& value);
    // Removes `name` and every key below it ("identity" removes "identity/email").
    Changes& remove(const QString& name);
    // Writes the store with the changes; nothing is written when they change nothing. False when
    // the store could not be written: the earlier file stays whole, and the person is told (once
    // for each setting, until a write succeeds again) which setting couldn't be kept and why.
    bool commit();

private:
    QList<std::pair<QString, std::optional<QVariant>>> pending;   // no value: removed
};

// The value stored under `name` (as the store keeps it), or `fallback` when there is none. A value
// this process wrote keeps its type while the file is the one written; QSettings' reading of the
// file gives texts.
QVariant storedValue(const QString& name, const QVariant& fallback = QVariant());

// Shows a refusal of the store to the person; without one it goes to the log.
void setRefusalHandler(std::function<void(const QString& message)> handler);

} // namespace Settings

// The stored value, or the key's default when the store has none. Each call opens its own
// QSettings, so a value written anywhere is seen by the next read. GUI thread.
QVariant readSetting(const Settings::Key& key);
// A single change (Settings::Changes); false when it could not be kept.
bool writeSetting(const Settings::Key& key, const QVariant& value);
// The name under which the store keeps the key `key` ("general/theme" is kept as
// "General/theme"): what a direct QSettings reader or writer of a declared key must use.
QString storedSettingName(const QString& key);
