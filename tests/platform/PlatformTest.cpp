#include "Log.h"
#include "PdfPrinter.h"
#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/xattr.h>

namespace {

bool touch(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

} // namespace

TEST(Platform, DownloadedFilesCarryTheOriginAttribute)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    const QString downloaded = dir.filePath(QStringLiteral("downloaded.pdf"));
    const QString emptyMark = dir.filePath(QStringLiteral("empty-mark.pdf"));
    ASSERT_TRUE(touch(plain) && touch(downloaded) && touch(emptyMark));
    const QByteArray url = "https://example.org/a.pdf";
    if (::setxattr(QFile::encodeName(downloaded).constData(), "user.xdg.origin.url", url.constData(),
                   size_t(url.size()), 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    ASSERT_EQ(::setxattr(QFile::encodeName(emptyMark).constData(), "user.xdg.origin.url", "", 0, 0), 0);

    struct Case {
        const char* name;
        QString path;
        bool fromInternet;
    };
    const Case cases[] = {
        {"no attribute", plain, false},
        {"origin recorded", downloaded, true},
        {"empty origin still marks", emptyMark, true},
        {"missing file", dir.filePath(QStringLiteral("gone.pdf")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::isFromInternet(c.path), c.fromInternet);
    }
}

TEST(Platform, PrintedJobsAreFilesInsideThePrintedFolder)
{
    const QString printed = Log::folder(QStringLiteral("Printed"));
    const QString sibling = Log::folder(QStringLiteral("Printed-elsewhere"));
    const QString job = printed + QStringLiteral("/job.pdf");
    const QString other = sibling + QStringLiteral("/job.pdf");
    ASSERT_TRUE(touch(job) && touch(other));
    const QString linkOutside = Log::folder() + QStringLiteral("/link-to-job.pdf");
    QFile::remove(linkOutside);
    ASSERT_TRUE(QFile::link(job, linkOutside));

    struct Case {
        const char* name;
        QString path;
        bool isJob;
    };
    const Case cases[] = {
        {"file in the folder", job, true},
        {"through a dot-dot detour", printed + QStringLiteral("/../Printed/job.pdf"), true},
        {"link elsewhere to a job", linkOutside, true},
        {"folder whose name only starts alike", other, false},
        {"the folder itself", printed, false},
        {"missing file in the folder", printed + QStringLiteral("/gone.pdf"), false},
        {"empty path", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::isPrintedJob(c.path), c.isJob);
    }
}

TEST(Platform, PrintedChannelIsPrivateToTheTestRun)
{
    ASSERT_TRUE(Platform::testMode());
    EXPECT_EQ(PdfPrinter::handoffName(), Platform::testRunFolder() + QStringLiteral("/QuillmarPrinted"));
    int code = 7;
    char arg0[] = "quillmar";
    char arg1[] = "--printer-setup";
    char* argv[] = {arg0, arg1, nullptr};
    EXPECT_FALSE(PdfPrinter::runCommand(2, argv, &code));
    EXPECT_EQ(code, 7);
}
