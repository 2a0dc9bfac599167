#pragma once

// What the benchmarks that drive the window share: a built document opened in a window.

#include "FixtureBuilder.h"
#include "MainWindow.h"

#include <QTemporaryDir>

#include <cstdio>

namespace Bench {

// Writes `doc` to "in.pdf" in `dir` and opens it in `window`. Returns the file's path, or an
// empty one, with a line on standard error, when either fails.
inline QString openInWindow(MainWindow& window, const Fixture::Doc& doc, const QTemporaryDir& dir)
{
    const QString input = dir.filePath(QStringLiteral("in.pdf"));
    if (!Fixture::write(doc, input)) {
        std::fprintf(stderr, "could not write the document\n");
        return {};
    }
    if (!window.openFile(input) || !window.currentTab()) {
        std::fprintf(stderr, "could not open the document\n");
        return {};
    }
    return input;
}

// Command-line argument `index` as a count of at least 1; `fallback` when it is not given.
inline int countArg(int argc, char** argv, int index, int fallback)
{
    return argc > index ? std::max(1, atoi(argv[index])) : fallback;
}

} // namespace Bench
