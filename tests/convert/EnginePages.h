#pragma once

#include "OfficeExport.h"
#include "PdfEngine.h"

#include <gtest/gtest.h>

// The pages of a PDF as an export reads them from the engine: blocks, the text objects they name,
// pictures and the page without its text at 100 dpi (Word, PowerPoint), and words (Excel).
inline QList<OfficeExport::Page> enginePages(PdfEngine& engine, const QString& pdf)
{
    const DocInfo info = engine.open(pdf, {});
    EXPECT_GT(info.id, 0) << info.error.toStdString();
    QList<OfficeExport::Page> out;
    for (int i = 0; i < int(info.pageSizes.size()); ++i) {
        OfficeExport::Page p;
        p.page = i + 1;
        p.size = info.pageSizes.value(i);
        p.blocks = engine.textBlocks(info.id, i);
        p.runs = engine.textRuns(info.id, i);
        p.pictures = engine.placedPictures(info.id, i, 16);
        p.background = engine.renderWithoutText(info.id, i, 100 / 72.0);
        if (const PageTextPtr text = engine.pageText(info.id, i))
            p.words = OfficeExport::wordsOf(*text);
        out.append(p);
    }
    return out;
}
