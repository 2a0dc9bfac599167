#pragma once

#include "FixtureBuilder.h"
#include "PdfEngine.h"

#include <QElapsedTimer>

#include <functional>

// What the redaction benchmarks share: their text document and the timing of one undone edit.
namespace Bench {

// `pages` letter pages of 40 lines of 10-point text each, every line naming its page.
inline Fixture::Doc reviewPages(int pages)
{
    Fixture::Doc doc;
    doc.pages.resize(pages);
    for (int i = 0; i < pages; ++i) {
        for (int line = 0; line < 40; ++line) {
            doc.pages[i].texts.append(Fixture::Text{.x = 72, .y = 740.0 - 16 * line,
                                                    .text = QStringLiteral("Line %1 of page %2: account 4711-%3 for review")
                                                                .arg(line + 1).arg(i + 1).arg(line),
                                                    .size = 10});
        }
    }
    return doc;
}

// Milliseconds for one run of `edit` on the open document, which is undone afterwards; negative
// when the edit or the undo failed.
inline double undoneEditMs(PdfEngine& engine, int id, const std::function<PdfEngine::EditResult()>& edit)
{
    QElapsedTimer timer;
    timer.start();
    const PdfEngine::EditResult r = edit();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!r.ok || !engine.restoreSnapshot(id, r.snapshot).ok)
        return -1;
    return ms;
}

} // namespace Bench
