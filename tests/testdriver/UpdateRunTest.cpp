/*
 * Starts the application once per table row and judges it from outside, by the update notes it
 * prints and the archive files it leaves behind. Each row gives the command-line steps, the state
 * of the feed and the expected result, and the one parameterised test turns it into folders, a key
 * and a process of its own, so rows share nothing but constants. The feed is built in a fixed
 * order: the archive, its digest, the manifest naming that digest, the signature, and only then
 * the optional change to the manifest. The process starts once all of that is on disk.
 */
#include "FixtureBuilder.h"
#include "UpdateSupport.h"
#include "Witness.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

// Update checks end to end: the real executable reads a local signed feed made here with the
// openssl tool (an Ed25519 key, the manifest signed over the release prefix, an archive whose
// size and SHA-256 the manifest names), and reports each outcome as a note.
namespace {

struct Row {
    const char* name;
    // Appended to the command line after the screenshot path, in this order.
    QStringList steps;
    // What the feed folder holds: the signed manifest, the archive and whether one byte of the
    // manifest is changed after signing; or nothing at all.
    bool published;
    // Read only when `published` is true, since an empty feed has no manifest to change.
    bool tampered;
    QStringList notes;   // the run's update notes, in order
    // Whether exactly one copy of the archive must be found under the temporary folder afterwards,
    // or none.
    bool downloads;
};

// Has to stay above kRows: both strings are built at start-up in order of definition, and the rows
// copy them.
const QString kArchive = QStringLiteral("quillmar-0.9.11-linux.zip");
const QString kUnverified =
    QStringLiteral("The update information couldn't be verified, so nothing was installed.");

// The third and fourth rows both declare 0.9.11 declined. The start-up check alone leaves it at
// that, while the added `updatecheck` step downloads it even though the check 30 minutes ago made
// the start-up one skip.
const Row kRows[] = {
    {"NewerVersionIsDownloadedAndVerified", {"startupcheck:never"}, true, false,
     {"Update check at start: checking", "Update check: signed list OK, 0.9.11 is newer; downloading",
      "Update verified, setup ready: " + kArchive},
     true},
    {"RecentCheckIsNotRepeated", {"startupcheck:30"}, true, false,
     {"Update check at start: skipped (checked 30 minutes ago)"}, false},
    {"DeclinedVersionIsNotAskedAgain", {"startupcheck:never|declined:0.9.11"}, true, false,
     {"Update check at start: checking", "Update check: 0.9.11 is newer, declined earlier today, not asked again"},
     false},
    {"AskedCheckOffersTheDeclinedVersion", {"startupcheck:30|declined:0.9.11", "updatecheck"}, true, false,
     {"Update check at start: skipped (checked 30 minutes ago)",
      "Update check: signed list OK, 0.9.11 is newer; downloading", "Update verified, setup ready: " + kArchive},
     true},
    {"ChangedManifestIsRefused", {"updatecheckquiet"}, true, true,
     {"Update check failed (quiet): " + kUnverified}, false},
    {"EmptyFeedIsUpToDate", {"updatecheck"}, false, false, {"Update check: nothing published yet, up to date"},
     false},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Closed on return, so the bytes are out of the buffer before another process reads the file.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The archives named `name` anywhere below `folder`.
QStringList filesNamed(const QString& folder, const QString& name)
{
    QStringList found;
    // The name filter is a wildcard pattern, so `name` must be free of *, ? and [.
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

class UpdateRun : public ::testing::TestWithParam<Row> {};

TEST_P(UpdateRun, Road)
{
    const Row& row = GetParam();
    TestSigningKey key;
    ASSERT_TRUE(key.isValid()) << "openssl could not make an Ed25519 key";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    QTemporaryDir feed;
    ASSERT_TRUE(dir.isValid() && tmp.isValid() && feed.isValid());
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    ASSERT_TRUE(Fixture::write(Fixture::numberedPages(1), input));

    // The archive's digest as the openssl tool computes it, named in the signed manifest.
    const QByteArray archive = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0') + QByteArray(300, 'q');
    const QString archivePath = feed.filePath(kArchive);
    ASSERT_TRUE(writeFile(archivePath, archive));
    const Witness::Run digest = Witness::run(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                                                         QStringLiteral("-r"), archivePath});
    ASSERT_EQ(digest.exitCode, 0);
    // With -r the digest comes first and the file name after it; 32 bytes of SHA-256 make 64 hex
    // digits, so the cut drops the path.
    const QByteArray sha256 = digest.output.left(64).toLatin1();
    if (row.published) {
        QByteArray manifest = manifestFor(QStringLiteral("0.9.11"), kArchive, archive.size(), sha256);
        // Signed before the change below, so a tampered row publishes a signature for other bytes.
        // The replacement does nothing if the manifest text lacks "Fixes.", which would leave the
        // signature valid.
        const QByteArray signature = key.signatureFile(manifest);
        ASSERT_FALSE(signature.isEmpty());
        if (row.tampered)
            manifest.replace("Fixes.", "Fixed.");
        ASSERT_TRUE(writeFile(feed.filePath(QStringLiteral("manifest.json")), manifest));
        ASSERT_TRUE(writeFile(feed.filePath(QStringLiteral("manifest.sig")), signature));
    } else {
        QFile::remove(archivePath);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Brings the run's temporary files under the folder searched for copies at the end.
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("QUILLMAR_TEST_FRAMED"));
    // The closing slash makes the URL a folder: a relative name resolved against it would
    // otherwise replace the last path segment.
    env.insert(QStringLiteral("QUILLMAR_TEST_UPDATE_FEED"), QUrl::fromLocalFile(feed.path() + QLatin1Char('/')).toString());
    env.insert(QStringLiteral("QUILLMAR_TEST_UPDATE_KEY"), QString::fromLatin1(key.publicKey().toBase64()));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLMAR_EXECUTABLE),
                  QStringList{QStringLiteral("--screenshot"), input, dir.filePath(QStringLiteral("shot.png"))} + row.steps);
    // Also false when the executable could not be started, not just after two minutes.
    ASSERT_TRUE(process.waitForFinished(120000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    QStringList notes;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Other notes are ignored. The cut takes off the 6 characters of "NOTE<<" and the 2 of
        // ">>", so a line of 30 yields 22.
        if (line.startsWith(QLatin1String("NOTE<<Update")))
            notes << line.mid(6, line.size() - 8);
    }
    EXPECT_EQ(notes, row.notes) << out.toStdString();

    // The verified archive lies in the run's own folder, byte for byte what the feed holds; no
    // other copy is left.
    const QStringList copies = filesNamed(tmp.path(), kArchive);
    if (!row.downloads) {
        EXPECT_TRUE(copies.isEmpty()) << copies.join(QLatin1Char(' ')).toStdString();
        return;
    }
    // Must stop the test on failure, as first() below needs a non-empty list.
    ASSERT_EQ(copies.size(), 1) << copies.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(copies.first().contains(QLatin1String("/cache/updates/"))) << copies.first().toStdString();
    const Witness::Run copied = Witness::run(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                                                         QStringLiteral("-r"), copies.first()});
    EXPECT_EQ(copied.output.left(64).toLatin1(), sha256);
}

// Row names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, UpdateRun, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
