#pragma once

#include "BenchUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>

// The long document of the benchmarks: a 117-page pdfTeX book repeated by qpdf to 20,007 pages.
namespace Bench {

constexpr int kLongPages = 20007;

// A 117-page pdfTeX book: eight front-matter pages numbered i-viii (the last one left blank by the
// change to the main matter), then 109 pages of text with a section and a formula each, numbered
// from 1.
inline const char kBook[] = R"(\documentclass[openany]{book}
\usepackage[hidelinks]{hyperref}
\newcount\n
\def\para{The reader opens a long book at its first page and expects to see it at once,
whatever the length of the rest; the index, the labels and the sizes of the later pages
can wait until they are asked for. $\int_0^1 x^{\the\n}\,dx = 1/(\the\n+1)$. }
\begin{document}
\frontmatter
\n=0
\loop \advance\n by 1 \noindent Front matter, page \the\n. \para\para\par\newpage \ifnum\n<7 \repeat
\mainmatter
\n=0
\loop \advance\n by 1 \section*{Section \the\n}\para\para\para\para\par\newpage \ifnum\n<109 \repeat
\end{document}
)";

// The page count qpdf reads; 0 when it cannot.
inline int pageCount(const QString& pdf)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), pdf});
    qpdf.waitForFinished(60000);
    return qpdf.readAllStandardOutput().trimmed().toInt();
}

// The book made with pdflatex in `folder` ("book.pdf"); empty (after a line on standard error)
// when pdflatex failed, its log left in the folder.
inline QString makeBook(const QString& folder)
{
    QFile tex(QDir(folder).filePath(QStringLiteral("book.tex")));
    if (!tex.open(QIODevice::WriteOnly) || tex.write(kBook) < 0)
        return {};
    tex.close();
    if (toolMs(QStringLiteral("pdflatex"), {QStringLiteral("-interaction=batchmode"), QStringLiteral("-output-directory"),
                                            folder, tex.fileName()},
               600000) < 0) {
        std::fprintf(stderr, "pdflatex failed (see %s)\n", qPrintable(QDir(folder).filePath(QStringLiteral("book.log"))));
        return {};
    }
    return QDir(folder).filePath(QStringLiteral("book.pdf"));
}

// `source` of `pages` pages repeated by qpdf into `out` up to kLongPages, the last copy cut short
// where it overshoots; false (after a line on standard error) when qpdf failed.
inline bool repeatToLong(const QString& source, int pages, const QString& out)
{
    QStringList args{QStringLiteral("--empty"), QStringLiteral("--pages")};
    for (int left = kLongPages; left > 0; left -= pages)
        args << source << (left >= pages ? QStringLiteral("1-z") : QStringLiteral("1-%1").arg(left));
    args << QStringLiteral("--") << out;
    if (toolMs(QStringLiteral("qpdf"), args, 600000) < 0) {
        std::fprintf(stderr, "qpdf could not repeat %s\n", qPrintable(source));
        return false;
    }
    return true;
}

} // namespace Bench
