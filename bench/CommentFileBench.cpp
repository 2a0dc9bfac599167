// Reading a comment file of 50,000 comments: the XFDF reader beside `xmllint --noout --stream`
// of the same file, and the FDF reader on the same comments, in one run. Prints the medians of
// five rounds and the ratio; exit code 2 when a run failed or a reader lost comments.
//
//   bench_comment_files [comments]

#include "BenchUtil.h"
#include "CommentFile.h"
#include "CommentRecords.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

double timeRead(const QByteArray& bytes, bool xfdf, int expected)
{
    QElapsedTimer timer;
    timer.start();
    const int got = int((xfdf ? readXfdf(bytes, nullptr) : readFdf(bytes, nullptr)).size());
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return got == expected ? ms : -1;
}

double timeXmllint(const QString& path)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--stream"), path});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 50000;
    QTemporaryDir dir;
    const QList<ExportedComment> records = Bench::commentRecords(count);
    const QByteArray xfdf = writeXfdf(records, QStringLiteral("doc.pdf"));
    const QByteArray fdf = writeFdf(records, QStringLiteral("doc.pdf"));
    const QString path = dir.filePath(QStringLiteral("comments.xfdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(xfdf) != xfdf.size())
        return 2;
    file.close();

    double ours = 0;
    double lint = 0;
    if (!Bench::sideBySide(5, [&] { return timeRead(xfdf, true, count); }, [&] { return timeXmllint(path); }, &ours,
                           &lint))
        return 2;
    double fdfMs = 0;
    double unused = 0;
    if (!Bench::sideBySide(5, [&] { return timeRead(fdf, false, count); }, [] { return 0.0; }, &fdfMs, &unused))
        return 2;
    std::printf("%d comments: XFDF %.1f MB read in %.1f ms, xmllint --noout --stream %.1f ms (ratio %.2f); "
                "FDF %.1f MB read in %.1f ms; peak memory %.0f MiB\n",
                count, xfdf.size() / 1e6, ours, lint, ours / lint, fdf.size() / 1e6, fdfMs, Bench::peakResidentMb());
    return 0;
}
