#pragma once

#include "OfficeExport.h"

// The PowerPoint writer: one slide per page, the page rendered without its text as the slide's
// picture and every text block an editable text box over it. The first page fixes the slide
// size; later pages of another size are scaled to fit it and centred.
class PptxWriter : public OfficeExport::Writer {
public:
    bool open(const QString& path, const QString& title) override;
    bool addPage(const OfficeExport::Page& page) override;
    bool finish() override;

    qint64 slideCx = 0;   // EMU, fixed by the first page
    qint64 slideCy = 0;
    int slideCount = 0;
};
