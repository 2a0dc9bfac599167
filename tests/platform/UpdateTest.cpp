/*
 * Checks the update feed's trust decisions from the bottom up: raw Ed25519 verification, then the
 * reading of a signed manifest, then version order, then which feed address and keys are in force.
 * The manifest cases pair a manifest with a signature from TestSigningKey, damage one of them
 * where a refusal is wanted, and compare the outcome with an exact error text. The last test
 * changes environment variables, the test mode and stored overrides, which the whole process
 * shares, so it sets them again before it ends.
 */
#include "Platform.h"
#include "Update.h"
#include "UpdateSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

const QString kNotSigned = QStringLiteral("the update is not signed by a trusted key");
const QString kNotForUs = QStringLiteral("the signed update list is not for Quillmar");
const QString kNoVersion = QStringLiteral("the signed update list names no version");
const QString kNoInstaller = QStringLiteral("the signed update list names no installer");
const QByteArray kSha = QByteArray(64, 'a');

// The group order L, little-endian.
const QByteArray kOrder = QByteArray::fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// S + L in place of S: the same point, a second signature that a careless check would accept.
QByteArray withSPlusL(QByteArray signature)
{
    // The signature must be 64 bytes, R in the first 32 and S, little-endian, in the rest. In the
    // first vector S starts with 0x5F, and 0x5F + 0xED = 0x14C, so 0x4C is stored and 1 carried. A
    // proper S is below L, so the sum stays below 2^254 and no carry is left at the end.
    int carry = 0;
    for (int i = 0; i < 32; ++i) {
        const int sum = quint8(signature[32 + i]) + quint8(kOrder[i]) + carry;
        signature[32 + i] = char(sum & 0xFF);
        carry = sum >> 8;
    }
    return signature;
}

} // namespace

TEST(UpdateFeed, Ed25519VerifiesOnlyProperSignatures)
{
    struct Vector {
        const char* name;
        const char* key;
        const char* message;
        const char* signature;
    };
    // RFC 8032, section 7.1, tests 1 to 3.
    const Vector vectors[] = {
        {"empty message", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"one byte", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"two bytes", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        const QByteArray key = QByteArray::fromHex(v.key);
        const QByteArray message = QByteArray::fromHex(v.message);
        const QByteArray signature = QByteArray::fromHex(v.signature);
        EXPECT_TRUE(Update::ed25519Verify(key, message, signature));
        EXPECT_FALSE(Update::ed25519Verify(key, message + "x", signature));
        EXPECT_FALSE(Update::ed25519Verify(key, message, withSPlusL(signature)));
        EXPECT_FALSE(Update::ed25519Verify(key, message, signature.left(63)));
        // With a zero appended the first 64 bytes are still a valid signature, so a check that
        // ignored the rest would let it pass.
        EXPECT_FALSE(Update::ed25519Verify(key, message, signature + '\0'));
        EXPECT_FALSE(Update::ed25519Verify(key.left(31), message, signature));
    }
    // y = 2 has no x on the curve: not a public key.
    EXPECT_FALSE(Update::ed25519Verify(QByteArray::fromHex("02") + QByteArray(31, 0), "72",
                                       QByteArray::fromHex(vectors[1].signature)));

    const TestSigningKey key;
    ASSERT_TRUE(key.isValid());
    const QByteArray message = "a message signed by the openssl tool";
    const QByteArray signature = key.sign(message);
    EXPECT_TRUE(Update::ed25519Verify(key.publicKey(), message, signature));
    EXPECT_FALSE(Update::ed25519Verify(key.publicKey(), message, withSPlusL(signature)));
}

TEST(UpdateFeed, ReadsOnlyASignedManifestForThisProgram)
{
    const TestSigningKey key;
    ASSERT_TRUE(key.isValid());
    // What is done to the manifest or its signature; apart from Good, each of these must end in
    // kNotSigned.
    enum Signing { Good, ChangedByte, AddedBlank, WithoutPrefix, CapitalAlg, Unparsable };
    struct Case {
        const char* name;
        QByteArray manifest;
        Signing signing;
        QString error;  // empty: accepted
        QString version = {};
        QString installer = {};
        qint64 size = 0;
        QByteArray sha256 = {};
    };
    const QByteArray good = manifestFor(QStringLiteral("1.0"), QStringLiteral("Quillmar-1.0.zip"), 1234, kSha);
    // A manifest with a file list of any shape. It has no title and no notes, and cases built on
    // it are accepted all the same.
    const auto files = [](const QByteArray& list) {
        return "{\"format\": \"quern-release-1\", \"app\": \"quillmar-linux\", \"version\": \"2.1\", \"files\": ["
               + list + "]}";
    };
    const QByteArray entry = "{\"name\": \"good.zip\", \"size\": 10, \"sha256\": \"" + kSha + "\"}";
    // Names with a path and files that are no ZIP are passed over until good.zip is reached. A ZIP
    // of size 0 ends the search instead: the sound entry after it isn't taken, and the error is
    // kNoInstaller. The size limit is 2^30 = 1073741824 inclusive, and 12.7 is cut down to 12, not
    // rounded to 13.
    const Case cases[] = {
        {"good", good, Good, {}, "1.0", "Quillmar-1.0.zip", 1234, kSha},
        {"one byte changed", good, ChangedByte, kNotSigned},
        {"a blank added", good, AddedBlank, kNotSigned},
        {"signed without the prefix", good, WithoutPrefix, kNotSigned},
        {"alg Ed25519", good, CapitalAlg, kNotSigned},
        {"signature file not JSON", good, Unparsable, kNotSigned},
        {"another format", QByteArray(good).replace("quern-release-1", "quern-release-2"), Good, kNotForUs},
        {"another app", QByteArray(good).replace("quillmar-linux", "quillmar-mac"), Good, kNotForUs},
        {"v1.0", manifestFor(QStringLiteral("v1.0"), QStringLiteral("a.zip"), 5, kSha), Good, {}, "1.0", "a.zip", 5, kSha},
        {"V1.0", manifestFor(QStringLiteral("V1.0"), QStringLiteral("a.zip"), 5, kSha), Good, {}, "1.0", "a.zip", 5, kSha},
        {"beta", manifestFor(QStringLiteral("beta"), QStringLiteral("a.zip"), 5, kSha), Good, kNoVersion},
        {"only v", manifestFor(QStringLiteral("v"), QStringLiteral("a.zip"), 5, kSha), Good, kNoVersion},
        {"ZIP in capitals", manifestFor(QStringLiteral("1.0"), QStringLiteral("Release.ZIP"), 5, kSha), Good, {}, "1.0", "Release.ZIP", 5, kSha},
        {"names that leave the folder are skipped",
         files("{\"name\": \"../x.zip\", \"size\": 1, \"sha256\": \"" + kSha + "\"}, {\"name\": \"a/b.zip\"}, "
               "{\"name\": \"a\\\\b.zip\"}, {\"name\": \"notes.txt\"}, " + entry),
         Good, {}, "2.1", "good.zip", 10, kSha},
        {"a first ZIP of size 0", files("{\"name\": \"empty.zip\", \"size\": 0, \"sha256\": \"" + kSha + "\"}, " + entry),
         Good, kNoInstaller},
        {"no ZIP at all", files("{\"name\": \"notes.txt\", \"size\": 1}"), Good, kNoInstaller},
        {"size 2^30", manifestFor(QStringLiteral("1.0"), QStringLiteral("a.zip"), 1073741824, kSha), Good, {}, "1.0", "a.zip", 1073741824, kSha},
        {"size 2^30 + 1", manifestFor(QStringLiteral("1.0"), QStringLiteral("a.zip"), 1073741825, kSha), Good, kNoInstaller},
        {"a fractional size", files("{\"name\": \"f.zip\", \"size\": 12.7, \"sha256\": \"" + kSha + "\"}"), Good, {}, "2.1", "f.zip", 12, kSha},
        {"digest lower-cased", manifestFor(QStringLiteral("1.0"), QStringLiteral("a.zip"), 5, QByteArray(64, 'F')), Good, {}, "1.0", "a.zip", 5, QByteArray(64, 'f')},
        {"digest too short", manifestFor(QStringLiteral("1.0"), QStringLiteral("a.zip"), 5, QByteArray(63, 'a')), Good, kNoInstaller},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray manifest = c.manifest;
        QByteArray signature = key.signatureFile(manifest);
        switch (c.signing) {
        case Good: break;
        // Byte 10 is the blank after "format":, and 0x20 ^ 1 turns it into '!'. That breaks the
        // JSON as well, yet the error must be the one about the signature.
        case ChangedByte: manifest[10] = char(manifest[10] ^ 1); break;
        case AddedBlank: manifest.append(' '); break;
        // A valid signature over the bare manifest bytes; only the missing prefix makes it wrong.
        case WithoutPrefix: signature = "{\"alg\": \"ed25519\", \"sig\": \"" + key.sign(manifest).toBase64() + "\"}"; break;
        case CapitalAlg: signature.replace("ed25519", "Ed25519"); break;
        case Unparsable: signature.chop(1); break;
        }
        Update::Release release;
        // Marks that show what was written: a refusal must leave the release alone, and a success
        // must leave the error alone.
        release.version = QStringLiteral("untouched");
        QString error = QStringLiteral("untouched");
        // The key that fits comes second, so a reader that tried just the first one would refuse
        // the good cases.
        const bool ok = Update::readSignedManifest(manifest, signature, {QByteArray(32, 'k'), key.publicKey()}, &release, &error);
        if (!c.error.isEmpty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(release.version, QStringLiteral("untouched"));
            continue;
        }
        ASSERT_TRUE(ok) << error.toStdString();
        EXPECT_EQ(error, QStringLiteral("untouched"));
        EXPECT_EQ(release.version, c.version);
        EXPECT_EQ(release.installer, c.installer);
        EXPECT_EQ(release.size, c.size);
        EXPECT_EQ(release.sha256, c.sha256);
    }

    // The right signature is worth nothing without the key among the trusted ones.
    QString error;
    EXPECT_FALSE(Update::readSignedManifest(good, key.signatureFile(good), {}, nullptr, &error));
    EXPECT_EQ(error, kNotSigned);
    Update::Release release;
    ASSERT_TRUE(Update::readSignedManifest(good, key.signatureFile(good), {key.publicKey()}, &release, nullptr));
    EXPECT_EQ(release.title, QStringLiteral("Quillmar 1.0"));
    EXPECT_EQ(release.notes, QStringLiteral("Fixes."));
}

TEST(UpdateFeed, ComparesVersionNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // A missing part is less than a zero part, so "1.2" comes before "1.2.0" and "" before "0".
    // Text after the leading numbers doesn't count: "1.0 Beta" equals "1.0", and "1..2" equals
    // "1". Parts compare as numbers, 2 before 10 and 02 equal to 2. The two longest don't fit into
    // 64 bits, so a conversion to such an integer would lose their difference.
    const Case cases[] = {
        {"0.9.10", "0.9.9", 1},  {"1.2", "1.2.0", -1},    {"1.0 Beta", "1.0", 0}, {"", "0", -1},
        {"0.9.10", "0.9.10", 0}, {"2", "10", -1},         {"1.02", "1.2", 0},     {"1..2", "1", 0},
        {"1.2.", "1.2", 0},      {"beta", "", 0},         {"99999999999999999999999", "99999999999999999999998", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int order = Update::compareVersions(QLatin1String(c.a), QLatin1String(c.b));
        // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1; the swapped call
        // below must give the opposite sign.
        EXPECT_EQ(order > 0 ? 1 : order < 0 ? -1 : 0, c.order);
        const int reverse = Update::compareVersions(QLatin1String(c.b), QLatin1String(c.a));
        EXPECT_EQ(reverse > 0 ? 1 : reverse < 0 ? -1 : 0, -c.order);
    }
}

TEST(UpdateFeed, TestOverridesCountOnlyInTestMode)
{
    // Empty overrides first, so that feedUrl() gives the built-in address whatever was stored
    // earlier in the process.
    const QUrl builtIn = [] {
        Update::setTestOverrides(QUrl(), QByteArray());
        return Update::feedUrl();
    }();
    ASSERT_EQ(Update::trustedKeys().size(), 1);
    const QByteArray builtInKey = Update::trustedKeys().first();
    EXPECT_EQ(builtInKey.size(), 32);
    // The built-in feed is the one the build names, none unless it is a release: then no check
    // runs at all.
    EXPECT_EQ(Update::feedConfigured(), !builtIn.isEmpty());
    if (!builtIn.isEmpty()) {
        EXPECT_TRUE(builtIn.toString().endsWith(QLatin1Char('/')));
        EXPECT_EQ(builtIn.scheme(), QLatin1String("https"));
    }

    const QByteArray testKey = QByteArray(32, 't').toBase64();
    qputenv("QUILLMAR_TEST_UPDATE_FEED", "file:///tmp/forged-feed/");
    qputenv("QUILLMAR_TEST_UPDATE_KEY", testKey);

    // Outside test mode the variables are not even read, and stored overrides don't count.
    Platform::setTestMode(false);
    Update::useTestEnvironment();
    // Back in test mode before looking: had the call above stored the variables, they would show
    // now.
    Platform::setTestMode(true);
    EXPECT_EQ(Update::feedUrl(), builtIn);
    EXPECT_EQ(Update::trustedKeys().size(), 1);

    // The same call in test mode. The feed replaces the built-in one, while the test key is added
    // after the built-in key.
    Update::useTestEnvironment();
    EXPECT_EQ(Update::feedUrl(), QUrl(QStringLiteral("file:///tmp/forged-feed/")));
    EXPECT_EQ(Update::trustedKeys(), (QList<QByteArray>{builtInKey, QByteArray(32, 't')}));

    // The overrides are still stored here; leaving test mode must be enough to hide them.
    Platform::setTestMode(false);
    EXPECT_EQ(Update::feedUrl(), builtIn);
    EXPECT_EQ(Update::trustedKeys(), QList<QByteArray>{builtInKey});
    Platform::setTestMode(true);

    // Without a test feed a test run reads an empty local folder and trusts no extra key, even
    // when a key is given.
    qunsetenv("QUILLMAR_TEST_UPDATE_FEED");
    Update::useTestEnvironment();
    EXPECT_EQ(Update::feedUrl(), QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/no-update-feed/")));
    EXPECT_EQ(Update::trustedKeys(), QList<QByteArray>{builtInKey});

    qunsetenv("QUILLMAR_TEST_UPDATE_KEY");
    // The first is relative and the second has an unclosed bracket in its host, so neither is a
    // usable absolute address and the built-in feed stays.
    for (const char* notAFeed : {"relative/folder/", "http://[::1"}) {
        Update::setTestOverrides(QUrl(QLatin1String(notAFeed)), QByteArray());
        EXPECT_EQ(Update::feedUrl(), builtIn) << notAFeed << " gave " << Update::feedUrl().toString().toStdString();
    }
    // Both variables are gone by now, so this leaves the empty local folder, not the built-in
    // feed, for tests that run later in the process.
    Update::useTestEnvironment();
}
