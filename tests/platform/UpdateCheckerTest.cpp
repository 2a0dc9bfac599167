/*
 * Drives Update::Checker against a loopback HTTP server or a feed folder and judges it by its
 * signals, the sentence shown to the user, the last log line and what is left in the updates
 * folder. The fixture trusts its own key, and publish() puts a matching manifest, signature and
 * archive on the server. check() has emitted its result by the time it returns, while download()
 * over HTTP finishes later in the event loop, so tests wait for its signals. The log and the
 * updates folder outlive a single test, which is why the tests read the last line and allow for
 * leftovers.
 */
#include "FileSizeLimit.h"
#include "Log.h"
#include "Update.h"
#include "UpdateSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The sentences for the user are compared word for word. They leave out the technical cause, which
// the tests look for in the log instead.
const QString kUnreachable = QStringLiteral("Couldn't reach the update server. Check your internet connection and try again.");
const QString kBadAnswer = QStringLiteral("The update server isn't answering properly right now. Please try again later.");
const QString kUnverified = QStringLiteral("The update information couldn't be verified, so nothing was installed.");
const QString kMismatch = QStringLiteral(
    "The downloaded update didn't match the signed release, so it was deleted and nothing was installed.");
const QString kInterrupted = QStringLiteral("The update couldn't be downloaded. Check your internet connection and try again.");

QString updateLog()
{
    QFile file(Log::folder(QStringLiteral("logs")) + QStringLiteral("/update.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString lastLogLine()
{
    // Skipping empty parts matters because a final newline would otherwise make the last entry
    // empty: "a\nb\n" gives "b".
    const QStringList lines = updateLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure. The file is closed when the function returns, so a checker
    // can read it straight afterwards.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A test's own signing key and feed, trusted for the length of the test.
class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here skips the test body. The feed comes last because its address
        // contains the port the server got.
        ASSERT_TRUE(key.isValid());
        ASSERT_TRUE(server.isListening());
        useFeed(server.url(QStringLiteral("/feed/")));
    }
    // The overrides don't belong to the checker object, so without this the next test would
    // inherit this feed and key.
    void TearDown() override { Update::setTestOverrides(QUrl(), QByteArray()); }
    void useFeed(const QUrl& feed) { Update::setTestOverrides(feed, key.publicKey().toBase64()); }
    // Publishes a signed manifest for `version` whose installer is `archive`.
    Update::Release publish(const QString& version, const QByteArray& archive)
    {
        // The signature covers exact bytes, so the same array is signed and served. Building the
        // manifest twice with different arguments would break the match.
        const QByteArray manifest = manifestFor(version, QStringLiteral("Quillmar-linux.zip"), archive.size(), sha256Hex(archive));
        server.setRoute(QStringLiteral("/feed/manifest.json"), {200, manifest});
        server.setRoute(QStringLiteral("/feed/manifest.sig"), {200, key.signatureFile(manifest)});
        server.setRoute(QStringLiteral("/feed/Quillmar-linux.zip"), {200, archive, 4096});
        Update::Release release;
        // Reading the manifest back through the program's own parser gives download() a release
        // with the signed size and hash, and shows at once if the fixture's manifest or signature
        // is bad.
        EXPECT_TRUE(Update::readSignedManifest(manifest, key.signatureFile(manifest), {key.publicKey()}, &release, nullptr));
        return release;
    }

    // Members are destroyed in reverse order, so the checker goes before the server it may still
    // be talking to.
    TestSigningKey key;
    LoopbackServer server;
    Update::Checker checker{nullptr};
};

} // namespace

// One checker runs through all the rows in turn, so the test also shows that a failed check leaves
// it able to run the next one.
TEST_F(UpdateCheckerTest, CheckAnswersFromTheSignedFeed)
{
    const QByteArray archive(3000, 'z');
    // A valid manifest followed by 1048576 spaces, which is 1 MiB, so the total is over the limit
    // by the length of the manifest itself. It is signed with the trusted key below, which leaves
    // its size as the only reason to refuse it.
    const QByteArray bigManifest = manifestFor(QStringLiteral("0.9.11"), QStringLiteral("a.zip"), 1, QByteArray(64, 'a'))
                                   + QByteArray(1048576, ' ');
    struct Case {
        const char* name;
        std::function<void()> setUp;
        QString failure;  // empty: checked() is emitted
        bool newer;
        QString version;
        QString logged;
    };
    // 404 and 410 mean that nothing has been released yet: checked() comes with no newer version
    // and an empty version string. Status 500 and an empty manifest are the server's trouble, and
    // a missing or wrong signature is reported as unverified.
    const Case cases[] = {
        {"manifest 404", [] {}, {}, false, {}, QStringLiteral("no release published yet (")},
        {"manifest 410", [&] { server.setRoute(QStringLiteral("/feed/manifest.json"), {410, "gone"}); }, {}, false, {},
         QStringLiteral("no release published yet (")},
        {"manifest 500", [&] { server.setRoute(QStringLiteral("/feed/manifest.json"), {500, "oops"}); }, kBadAnswer, false,
         {}, QStringLiteral("check failed: ")},
        {"empty manifest", [&] { server.setRoute(QStringLiteral("/feed/manifest.json"), {200, ""}); }, kBadAnswer, false,
         {}, QStringLiteral("check failed: empty manifest")},
        {"no signature", [&] { publish(QStringLiteral("0.9.11"), archive); server.setRoute(QStringLiteral("/feed/manifest.sig"), {404, ""}); },
         kUnverified, false, {}, QStringLiteral("signature fetch failed: ")},
        {"manifest over 1 MiB",
         [&] {
             server.setRoute(QStringLiteral("/feed/manifest.json"), {200, bigManifest, 65536});
             server.setRoute(QStringLiteral("/feed/manifest.sig"), {200, key.signatureFile(bigManifest)});
         },
         kUnverified, false, {}, QStringLiteral("manifest rejected: the update is not signed by a trusted key")},
        {"forged signature",
         [&] { publish(QStringLiteral("0.9.11"), archive); server.setRoute(QStringLiteral("/feed/manifest.sig"), {200, TestSigningKey().signatureFile("x")}); },
         kUnverified, false, {}, QStringLiteral("manifest rejected: the update is not signed by a trusted key")},
        {"same version", [&] { publish(QStringLiteral("0.9.10"), archive); }, {}, false, QStringLiteral("0.9.10"),
         QStringLiteral("checked: latest 0.9.10, this is 0.9.10")},
        {"newer version", [&] { publish(QStringLiteral("0.9.11"), archive); }, {}, true, QStringLiteral("0.9.11"),
         QStringLiteral("checked: latest 0.9.11, this is 0.9.10")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both routes go back to 404 before each row's setUp, so nothing published by an earlier
        // row is left. The first row relies on this and sets up nothing itself.
        server.setRoute(QStringLiteral("/feed/manifest.json"), {404, "none"});
        server.setRoute(QStringLiteral("/feed/manifest.sig"), {404, "none"});
        c.setUp();
        QSignalSpy checked(&checker, &Update::Checker::checked);
        QSignalSpy failed(&checker, &Update::Checker::failed);
        // The spies are read right after this call without waiting, so check() must not return
        // before it has emitted its answer.
        checker.check();
        if (c.failure.isEmpty()) {
            ASSERT_EQ(failed.size(), 0) << failed.value(0).value(0).toString().toStdString();
            ASSERT_EQ(checked.size(), 1);
            EXPECT_EQ(checked[0][0].toBool(), c.newer);
            EXPECT_EQ(checked[0][1].value<Update::Release>().version, c.version);
        } else {
            ASSERT_EQ(checked.size(), 0);
            ASSERT_EQ(failed.size(), 1);
            EXPECT_EQ(failed[0][0].toString(), c.failure);
        }
        // The row gives only a part of the line, since the rest can vary, such as the address.
        EXPECT_TRUE(lastLogLine().contains(c.logged)) << lastLogLine().toStdString();
    }
    EXPECT_EQ(server.userAgents().value(0), QByteArray("Quillmar/0.9.10 (Linux)"));
    const QList<QByteArray> agents = server.userAgents();
    // The set folds equal values together, so a size of 1 means that every recorded request, for
    // manifests and signatures alike, named the program the same way.
    EXPECT_EQ(QSet<QByteArray>(agents.begin(), agents.end()).size(), 1);
}

TEST_F(UpdateCheckerTest, AnUnreachableServerIsReportedAsSuch)
{
    QUrl closed;
    {
        LoopbackServer gone;  // a port that was just free, and is closed again
        closed = gone.url(QStringLiteral("/feed/"));
    }
    useFeed(closed);
    QSignalSpy failed(&checker, &Update::Checker::failed);
    checker.check();
    ASSERT_EQ(failed.size(), 1);
    // With no connection at all the user is told to check the network, unlike with status 500,
    // although both log lines contain "check failed: ".
    EXPECT_EQ(failed[0][0].toString(), kUnreachable);
    EXPECT_TRUE(lastLogLine().contains(QLatin1String("check failed: "))) << lastLogLine().toStdString();
}

// One signed release is downloaded three times: as published, with a changed byte, and with too
// many bytes. The spies run through all three, so later steps look at the last failure and at a
// count of successes that stays at 1.
TEST_F(UpdateCheckerTest, DownloadProvesTheArchiveAgainstTheSignedRelease)
{
    QByteArray archive(20000, '\0');
    // The pattern runs through all 256 byte values, zero and line ends included, so a transfer
    // that alters any of them changes the hash. For example, i = 37 gives 259, which is stored as
    // 3.
    for (int i = 0; i < archive.size(); ++i)
        archive[i] = char(i * 7);
    const Update::Release release = publish(QStringLiteral("0.9.11"), archive);

    QSignalSpy downloaded(&checker, &Update::Checker::downloaded);
    QSignalSpy failed(&checker, &Update::Checker::failed);
    QSignalSpy progress(&checker, &Update::Checker::progress);
    checker.download(release);
    // wait() only notices a signal emitted after it starts, which works here because an HTTP
    // download reports from the event loop. value() keeps the message from reading past the end
    // when no failure was emitted.
    ASSERT_TRUE(downloaded.wait(20000)) << failed.value(0).value(0).toString().toStdString();
    const QString path = downloaded[0][0].toString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha256Hex(file.readAll()), release.sha256);
    EXPECT_EQ(QFileInfo(path).absolutePath(), Update::Checker::updatesFolder());
    struct stat info {};
    // lstat() looks at the entry itself, so a link standing in for the folder would be judged by
    // its own mode and not by its target's. Mode 0700 keeps other users out of the folder that
    // holds the archive.
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_GE(progress.size(), 1);
    EXPECT_EQ(failed.size(), 0);

    // The right size with one byte changed: deleted, and said so.
    QByteArray changed = archive;
    // Flipping one bit guarantees a different byte, here 0x8F to 0xCF. The size stays at 20000, so
    // only the hash can reveal the change.
    changed[12345] = char(changed[12345] ^ 0x40);
    server.setRoute(QStringLiteral("/feed/Quillmar-linux.zip"), {200, changed, 4096});
    checker.download(release);
    ASSERT_TRUE(failed.wait(20000));
    EXPECT_EQ(failed.last()[0].toString(), kMismatch);
    // The good archive from the first download is gone as well, not just the bad one.
    EXPECT_TRUE(QDir(Update::Checker::updatesFolder()).isEmpty());
    EXPECT_EQ(downloaded.size(), 1);

    // More than was signed: cut off on the way.
    server.setRoute(QStringLiteral("/feed/Quillmar-linux.zip"), {200, archive + QByteArray(200000, 'x'), 8192});
    checker.download(release);
    ASSERT_TRUE(failed.wait(20000));
    // The server offers 220000 bytes for a signed size of 20000. The failure is reported as a
    // broken download and not as a mismatch, because the transfer is stopped before there is a
    // complete file to compare.
    EXPECT_EQ(failed.last()[0].toString(), kInterrupted);
    EXPECT_TRUE(lastLogLine().contains(QLatin1String("download failed: ") + server.url(QStringLiteral("/feed/Quillmar-linux.zip")).toString()))
        << lastLogLine().toStdString();
    EXPECT_EQ(downloaded.size(), 1);
}

// A disk that takes only part of the archive is said to be the reason, not a release that
// didn't match; nothing is kept.
TEST_F(UpdateCheckerTest, ADiskThatRefusesTheDownloadIsNamed)
{
    QByteArray archive(60000, '\0');
    for (int i = 0; i < archive.size(); ++i)
        archive[i] = char(i * 13);
    const Update::Release release = publish(QStringLiteral("0.9.11"), archive);
    QSignalSpy downloaded(&checker, &Update::Checker::downloaded);
    QSignalSpy failed(&checker, &Update::Checker::failed);
    {
        // The limit has to cover the wait too, because the data is written while the event loop
        // runs. It ends with the block, before anything else is checked.
        const Fixture::FileSizeLimit limit(20000);
        checker.download(release);
        ASSERT_TRUE(failed.wait(20000));
    }
    EXPECT_EQ(failed.last()[0].toString(),
              QStringLiteral("The update couldn't be saved on this computer: the disk refused the data (is it full?)."));
    EXPECT_EQ(downloaded.size(), 0);
    EXPECT_TRUE(QDir(Update::Checker::updatesFolder()).isEmpty());
}

TEST_F(UpdateCheckerTest, ASecondCallWhileOneRunsStartsNothing)
{
    const QByteArray archive(50000, 'q');
    const Update::Release release = publish(QStringLiteral("0.9.11"), archive);
    // Only the manifest route is replaced, with the same arguments that publish() used, so the
    // signature already on the server still fits. The last value holds the answer back long enough
    // for the timer below to fire first.
    server.setRoute(QStringLiteral("/feed/manifest.json"),
                    {200, manifestFor(QStringLiteral("0.9.11"), QStringLiteral("Quillmar-linux.zip"), archive.size(), sha256Hex(archive)), 0, 200});

    int first = 0, second = 0;
    QObject::connect(&checker, &Update::Checker::checked, &checker, [&first] { ++first; });
    QObject::connect(&checker, &Update::Checker::checked, &checker, [&second] { ++second; });
    // Starts while the first check waits for the delayed manifest.
    QTimer::singleShot(20, &checker, [this] { checker.check(); });
    checker.check();
    // The timer's call arrives inside the first check() and adds no request of its own. Each of
    // the two receivers hears the one result once.
    EXPECT_EQ(server.requestsFor(QStringLiteral("/feed/manifest.json")), 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    QSignalSpy downloaded(&checker, &Update::Checker::downloaded);
    checker.download(release);
    checker.download(release);
    ASSERT_TRUE(downloaded.wait(20000));
    // Gives a second download time to show itself; without the pause, a late signal or request
    // would go unnoticed.
    QTest::qWait(100);
    EXPECT_EQ(downloaded.size(), 1);
    EXPECT_EQ(server.requestsFor(QStringLiteral("/feed/Quillmar-linux.zip")), 1);
}

TEST_F(UpdateCheckerTest, ALocalFeedNeedsNoNetwork)
{
    QTemporaryDir feed;
    ASSERT_TRUE(feed.isValid());
    // A feed folder that doesn't exist is treated like a 404 from a server: nothing released yet,
    // and no failure.
    useFeed(QUrl::fromLocalFile(feed.filePath(QStringLiteral("missing")) + QLatin1Char('/')));
    QSignalSpy checked(&checker, &Update::Checker::checked);
    checker.check();
    ASSERT_EQ(checked.size(), 1);
    EXPECT_FALSE(checked[0][0].toBool());
    EXPECT_TRUE(checked[0][1].value<Update::Release>().version.isEmpty());
    EXPECT_TRUE(lastLogLine().contains(QLatin1String("no release published yet (not found: "))) << lastLogLine().toStdString();

    const QByteArray archive = "PK a release archive";
    const QByteArray manifest = manifestFor(QStringLiteral("1.0"), QStringLiteral("Quillmar-linux.zip"), archive.size(), sha256Hex(archive));
    ASSERT_TRUE(writeFile(feed.filePath(QStringLiteral("manifest.json")), manifest));
    ASSERT_TRUE(writeFile(feed.filePath(QStringLiteral("manifest.sig")), key.signatureFile(manifest)));
    ASSERT_TRUE(writeFile(feed.filePath(QStringLiteral("Quillmar-linux.zip")), archive));
    useFeed(QUrl::fromLocalFile(feed.path() + QLatin1Char('/')));
    checker.check();
    // The same spy is still counting, so the second check's answer is at index 1.
    ASSERT_EQ(checked.size(), 2);
    EXPECT_TRUE(checked[1][0].toBool());

    // A link planted in the updates folder goes with the clean-up; what it points to stays.
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("keep.txt"));
    ASSERT_TRUE(writeFile(victim, "keep me"));
    const QString folder = Update::Checker::updatesFolder();
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(QFile::link(victim, folder + QStringLiteral("/planted")));
    ASSERT_TRUE(QFile::link(outside.path(), folder + QStringLiteral("/planted-folder")));
    QFile::remove(folder + QStringLiteral("/Quillmar-linux.zip"));  // an earlier test's leftover
    // This link has the name the download will use, so writing through it would overwrite the
    // victim. QFile::link() fails if the name is taken, hence the removal just before.
    ASSERT_TRUE(QFile::link(victim, folder + QStringLiteral("/Quillmar-linux.zip")));

    QSignalSpy downloaded(&checker, &Update::Checker::downloaded);
    checker.download(checked[1][1].value<Update::Release>());
    // The size is read directly because a wait() begun now would miss the signal and run out of
    // time.
    ASSERT_EQ(downloaded.size(), 1);  // before download() returned
    QFile file(downloaded[0][0].toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), archive);
    EXPECT_FALSE(QFileInfo(file.fileName()).isSymLink());
    // Asks about the link itself, since exists() follows a link and would report on its target.
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/planted")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/planted-folder")));
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Covers both dangers at once: writing through the link to the file, and a clean-up that
    // follows the link to the folder and empties it.
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
}

TEST_F(UpdateCheckerTest, ACheckerClosedDuringACheckEmitsNothing)
{
    const QByteArray archive = "zip";
    publish(QStringLiteral("0.9.11"), archive);
    server.setRoute(QStringLiteral("/feed/manifest.json"),
                    {200, manifestFor(QStringLiteral("0.9.11"), QStringLiteral("Quillmar-linux.zip"), archive.size(), sha256Hex(archive)), 0, 300});
    // Made on the heap because the timer deletes it while its own check() is still running. The
    // fixture's checker can't be used for that.
    auto* closing = new Update::Checker(nullptr);
    int results = 0;
    // The receiver is a separate object, so the counting doesn't depend on the checker's life.
    QObject context;
    QObject::connect(closing, &Update::Checker::checked, &context, [&results] { ++results; });
    QObject::connect(closing, &Update::Checker::failed, &context, [&results] { ++results; });
    // The window closes (and deletes its checker) while the check waits for the server.
    QTimer::singleShot(50, &context, [closing] { delete closing; });
    // The timer fires at 50 ms, before the delayed manifest arrives. check() then has to return
    // without touching its deleted object, and closing must not be used after this line.
    closing->check();
    EXPECT_EQ(results, 0);
}
