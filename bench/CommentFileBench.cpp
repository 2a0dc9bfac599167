// Reading a comment file of 50,000 comments: the XFDF reader beside `xmllint --noout --stream`
// of the same file, and the FDF reader on the same comments, in one run. Prints the medians of
// five rounds and the ratio; exit code 2 when a run failed or a reader lost comments.
//
//   bench_comment_files [comments]

#include "BenchUtil.h"
#include "CommentFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QList<ExportedComment> comments(int count)
{
    QList<ExportedComment> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        ExportedComment r;
        r.spec.subtype = i % 3 == 0 ? 9 : i % 3 == 1 ? 1 : 15;
        r.spec.page = i / 100;
        r.spec.NM = QStringLiteral("comment-%1").arg(i);
        r.spec.T = QStringLiteral("Reviewer");
        r.spec.Contents = QStringLiteral("Comment number %1 with a few words of text").arg(i);
        r.spec.M = QStringLiteral("D:20260101120000+01'00'");
        r.spec.color = QColor(255, 204, 0);
        const double y = 700 - (i % 100) * 6;
        r.pdfRect[0] = 72;
        r.pdfRect[1] = y;
        r.pdfRect[2] = 300;
        r.pdfRect[3] = y + 12;
        if (r.spec.subtype == 9)
            r.quadPoints = {72, y + 12, 300, y + 12, 72, y, 300, y};
        if (r.spec.subtype == 15)
            r.inkList = {{72, y, 120, y + 10, 180, y + 2, 240, y + 11, 300, y}};
        if (i % 2)
            r.spec.IRT = QStringLiteral("comment-%1").arg(i - 1);
        out.append(r);
    }
    return out;
}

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
    const QList<ExportedComment> records = comments(count);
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
