#pragma once

#include "Version.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

// The signed update feed: a location on the download server holding "manifest.json" (the latest
// release), "manifest.sig" (its detached Ed25519 signature) and the release's ZIP archive.
// Nothing from the feed is believed before the signature verifies with a trusted key.
namespace Update {

// One release of a verified manifest.
struct Release {
    QString version;    // without a leading "v"
    QString title;
    QString notes;
    QString installer;  // the ZIP archive's file name, relative to the feed location
    qint64 size = 0;    // 1 to 2^30 bytes
    QByteArray sha256;  // 64 lower-case characters
};

// The feed location (ends in "/"): the test feed in test mode when one was set and is a valid
// absolute URL, otherwise the built-in one, which is empty when the build names no feed.
QUrl feedUrl();

// Whether there is a feed to check: without one no check runs, and Preferences says so.
bool feedConfigured();

// The raw 32-byte Ed25519 keys that may sign the feed: the built-in release key first, then, in
// test mode only, the test key when one was set.
QList<QByteArray> trustedKeys();

// Stores the test feed and the test key (standard base64 text), replacing earlier ones. They
// take effect only in test mode.
void setTestOverrides(const QUrl& feed, const QByteArray& keyBase64);

// Takes the test overrides from QUILLMAR_TEST_UPDATE_FEED and QUILLMAR_TEST_UPDATE_KEY, in test
// mode only: outside it these variables could make a forged update trusted. Call once at start,
// after test mode has been set.
void useTestEnvironment();

// Pure Ed25519 (RFC 8032: no context, no pre-hashing) through OpenSSL, which refuses an S at or
// above the group order and keys that don't decode to a point. False for wrong lengths.
bool ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

// Verifies `signatureFile` over "quern-release-v1\n" + `manifest` with the first of `keys` that
// fits, then reads the manifest. On success fills *release (when not null); on failure sets
// *error (when not null) to one of "the update is not signed by a trusted key", "the signed
// update list is not for Quillmar", "the signed update list names no version" or "the signed
// update list names no installer", and leaves *release alone.
bool readSignedManifest(const QByteArray& manifest, const QByteArray& signatureFile,
                        const QList<QByteArray>& keys, Release* release, QString* error);

// Compares the leading version numbers ("0.9.10 Beta" reads as 0.9.10): negative when `a` is
// older, 0 when equal, positive when newer. More segments are newer (1.2.0 > 1.2); a text that
// doesn't begin with a digit is older than any version.
int compareVersions(const QString& a, const QString& b);

// The version this program compares releases with, and the User-Agent of its requests.
inline constexpr const char* kThisVersion = kVersionNumber;

// Reads the feed and fetches a release's archive, on the GUI thread. It owns no user interface:
// the shell connects the signals, asks the user and shows the messages.
//
// Only one check and one download run at a time: a check() or download() called while one of
// its kind runs (from a nested event loop, a timer, a second window) starts nothing, and the
// running one's single result reaches every connected handler.
class Checker : public QObject {
    Q_OBJECT
public:
    enum Fetch : qint32 {
        Ok = 0,           // the body was received
        NotFound = 1,     // nothing is published at the location
        Unreachable = 2,  // no answer from the server, or the local file unreadable
        BadAnswer = 3,    // the server answered with an HTTP error status
    };

    explicit Checker(QObject* parent);

    // Fetches `url` (http(s) or a local "file:" URL) in a nested event loop: the body, at most
    // 1 MiB (a longer one is cut there), or empty with *outcome and *error set. `error` must not
    // be null.
    QByteArray fetchBlocking(const QUrl& url, Fetch* outcome, QString* error);

    // Fetches and verifies the manifest, then emits exactly one of checked() or failed() before
    // it returns. Logs one line to "update.log". Virtual, like download(), so that the window's
    // prompts can be driven by a stand-in.
    virtual void check();

    // Fetches the release's archive into the updates folder and proves its size and SHA-256
    // against the signed release; then emits downloaded() with its path, or failed(). progress()
    // comes on the way. A local feed finishes before this returns. The archive is never opened
    // or unpacked.
    virtual void download(const Update::Release& release);

    // Whether there is a feed to check (feedConfigured()); the window runs no check without one.
    virtual bool hasFeed() const;

    // The folder the archive is fetched into: "updates" in the user's cache folder (in test mode
    // inside the run's private folder), mode 0700. Empty when it can't be made safely.
    static QString updatesFolder();

signals:
    void checked(bool newer, Update::Release release);
    void downloaded(QString setupPath);
    void progress(qint64 got, qint64 total);
    void failed(QString message);

private:
    void finishDownload(const QString& archive, const Update::Release& release);

    bool m_checking = false;
    bool m_downloading = false;
};

} // namespace Update

Q_DECLARE_METATYPE(Update::Release)
