/*
 * Picks the update feed, decides whether a release description is accepted, and orders version
 * numbers. readSignedManifest checks the signature over the raw manifest bytes before it reads a
 * field of them, and fills the release only after the last check has passed. The feed and extra
 * key of a test run sit in one store behind a lock, which feedUrl and trustedKeys consult only in
 * test mode. The mode must therefore be set before useTestEnvironment, and that must run before
 * the feed or keys are asked for.
 */
#include "Update.h"

#include "Platform.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

namespace Update {
namespace {

// The release-signing public key. Its private half is kept off this repository by whoever
// publishes releases; a release signed by anything else is refused.
constexpr char kBuiltInKey[] = "m2ggcRQwLZnxHgpVGCpktObxZaljivTqiaDPH92XsDQ=";
// The feed a release build reads, given when it is built (QM_UPDATE_FEED); empty: none, and no
// check runs.
constexpr char kBuiltInFeed[] = QM_UPDATE_FEED;
// Verified together with the manifest, so a signature the same key made over the bare manifest, or
// over other data, doesn't pass here.
constexpr char kSignedPrefix[] = "quern-release-v1\n";
constexpr qint64 kMaxInstaller = qint64(1) << 30;

struct Overrides {
    QMutex lock;
    QUrl feed;
    QByteArray keyBase64;
};

// Built on first use, which C++ makes thread-safe; the members still need the lock on each access.
Overrides& overrides()
{
    static Overrides o;
    return o;
}

// The leading "1.2.3" of a text as its digit runs, without leading zeros.
QStringList versionSegments(const QString& text)
{
    QStringList segments;
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isDigit()) {
        const qsizetype start = i;
        while (i < text.size() && text.at(i).isDigit())
            ++i;
        QString digits;
        // isDigit also accepts the decimal digits of other scripts; digitValue maps them to 0-9 so
        // that equal numbers compare equal.
        for (qsizetype k = start; k < i; ++k)
            digits += QChar(u'0' + text.at(k).digitValue());
        // "007" becomes "7" and "000" becomes "0"; compareVersions relies on this when it compares
        // lengths.
        while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
            digits.remove(0, 1);
        segments.append(digits);
        // A dot counts only with a digit behind it: "1.2.beta" and "1.2-rc1" both give 1 and 2.
        if (i + 1 < text.size() && text.at(i) == QLatin1Char('.') && text.at(i + 1).isDigit())
            ++i;
        else
            break;
    }
    return segments;
}

} // namespace

QUrl feedUrl()
{
    if (Platform::testMode()) {
        Overrides& o = overrides();
        const QMutexLocker locker(&o.lock);
        // An empty or relative test feed falls through to the built-in one.
        if (o.feed.isValid() && !o.feed.isRelative())
            return o.feed;
    }
    return QUrl(QString::fromLatin1(kBuiltInFeed));
}

bool feedConfigured()
{
    const QUrl feed = feedUrl();
    return feed.isValid() && !feed.isRelative();
}

QList<QByteArray> trustedKeys()
{
    QList<QByteArray> keys{QByteArray::fromBase64(kBuiltInKey)};
    if (Platform::testMode()) {
        Overrides& o = overrides();
        const QMutexLocker locker(&o.lock);
        // The test key is added to the built-in key and doesn't replace it.
        if (!o.keyBase64.isEmpty())
            keys.append(QByteArray::fromBase64(o.keyBase64));
    }
    return keys;
}

void setTestOverrides(const QUrl& feed, const QByteArray& keyBase64)
{
    Overrides& o = overrides();
    const QMutexLocker locker(&o.lock);
    o.feed = feed;
    o.keyBase64 = keyBase64;
}

void useTestEnvironment()
{
    if (!Platform::testMode())
        return;
    // Without a test feed a scripted run reads an empty local folder, never the release server,
    // and trusts no extra key.
    if (!qEnvironmentVariableIsSet("QUILLMAR_TEST_UPDATE_FEED")) {
        setTestOverrides(QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/no-update-feed/")), QByteArray());
        return;
    }
    setTestOverrides(QUrl(qEnvironmentVariable("QUILLMAR_TEST_UPDATE_FEED")),
                     qEnvironmentVariable("QUILLMAR_TEST_UPDATE_KEY").toLatin1());
}

bool ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature)
{
    // The calls below pass 32 and 64 as fixed lengths, so shorter arrays would be read past their
    // end.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()), 32);
    if (!key)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool good = false;
    // No digest is named because Ed25519 does its own hashing; the whole message goes in with one
    // call.
    if (context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1) {
        good = EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                                reinterpret_cast<const unsigned char*>(message.constData()),
                                std::size_t(message.size()))
            == 1;
    }
    // Both contexts that failed to allocate and real ones end here: OpenSSL's free functions
    // accept null.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return good;
}

bool readSignedManifest(const QByteArray& manifest, const QByteArray& signatureFile,
                        const QList<QByteArray>& keys, Release* release, QString* error)
{
    const auto fail = [error](const char* text) {
        if (error)
            *error = QString::fromLatin1(text);
        return false;
    };
    // Broken JSON gives an empty object, whose missing "alg" is refused by the next test.
    const QJsonObject signature = QJsonDocument::fromJson(signatureFile).object();
    if (signature.value(QLatin1String("alg")).toString() != QLatin1String("ed25519"))
        return fail("the update is not signed by a trusted key");
    // Characters outside the base64 alphabet (line breaks, say) are skipped.
    const QByteArray sig = QByteArray::fromBase64(signature.value(QLatin1String("sig")).toString().toLatin1());
    // The bytes as received, not JSON written out again: a changed space or key order would break
    // the signature.
    const QByteArray message = QByteArray(kSignedPrefix) + manifest;
    const bool signedByKey = std::any_of(keys.begin(), keys.end(),
                                         [&](const QByteArray& key) { return ed25519Verify(key, message, sig); });
    if (!signedByKey)
        return fail("the update is not signed by a trusted key");

    // A good signature alone isn't enough: a list signed by the same key for another program is
    // refused here.
    const QJsonObject object = QJsonDocument::fromJson(manifest).object();
    if (object.value(QLatin1String("format")).toString() != QLatin1String("quern-release-1")
        || object.value(QLatin1String("app")).toString() != QLatin1String("quillmar-linux"))
        return fail("the signed update list is not for Quillmar");

    // Filled locally, so *release stays untouched when a later check fails.
    Release read;
    read.version = object.value(QLatin1String("version")).toString();
    // One letter at most is dropped: "v1.4" becomes "1.4", while "vv1" fails the digit test below.
    if (read.version.startsWith(QLatin1Char('v')) || read.version.startsWith(QLatin1Char('V')))
        read.version.remove(0, 1);
    if (read.version.isEmpty() || !read.version.at(0).isDigit())
        return fail("the signed update list names no version");
    read.title = object.value(QLatin1String("title")).toString();
    read.notes = object.value(QLatin1String("notes")).toString();

    // The first plain ZIP name is the installer; a name that could leave the download folder is
    // passed over. Later entries are never looked at, even when the chosen one is unusable.
    bool chosen = false;
    const QJsonArray files = object.value(QLatin1String("files")).toArray();
    for (const QJsonValue& value : files) {
        const QJsonObject file = value.toObject();
        const QString name = file.value(QLatin1String("name")).toString();
        if (!name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive) || name.contains(QLatin1Char('/'))
            || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")))
            continue;
        chosen = true;
        read.installer = name;
        const double size = file.value(QLatin1String("size")).toDouble();
        // Converting a double outside the range of qint64 is undefined, so the bound stays just
        // under 2^63; the 0 is then refused as a size below 1.
        read.size = std::abs(size) < 9e18 ? qint64(size) : 0;
        read.sha256 = file.value(QLatin1String("sha256")).toString().toLower().toLatin1();
        break;
    }
    // A SHA-256 is 32 bytes, hence 64 hex digits.
    if (!chosen || read.sha256.size() != 64 || read.size < 1 || read.size > kMaxInstaller)
        return fail("the signed update list names no installer");

    if (release)
        *release = read;
    return true;
}

int compareVersions(const QString& a, const QString& b)
{
    const QStringList left = versionSegments(a);
    const QStringList right = versionSegments(b);
    // Segments compare as numbers without being converted, so a long one can't overflow: for
    // "1.10" and "1.9" the second segments have 2 and 1 digits, and the result is 1.
    for (qsizetype i = 0; i < std::min(left.size(), right.size()); ++i) {
        // Digit runs without leading zeros: the longer is the larger number, else the text decides.
        if (left[i].size() != right[i].size())
            return left[i].size() < right[i].size() ? -1 : 1;
        const int order = left[i].compare(right[i]);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    // With an equal start the version with more segments is the larger: "1.2" comes before
    // "1.2.0". Text without a leading digit has no segments and comes before every number.
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    return 0;
}

} // namespace Update
