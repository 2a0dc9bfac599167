#pragma once

// Writing a paragraph's new text into its page: the width a line may take, wrapping, where each
// line stands, and whether added lines run into the text below. Worker thread only, with the page
// loaded; geometry in PDF page space, along and across the paragraph's first run.

#include "TextLayout_p.h"
#include "fpdf.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace TextLayout {

// `text` split into lines at "\n" (each part ends a line, so "\n\n" gives an empty one) and at
// spaces, greedily: a line takes the next word while its width at `fontSize` stays within
// `limit` + 0.01 text-space units (the first line within `firstLimit` when that is 0 or more). A
// word wider than the limit stands alone, unbroken.
QStringList wrapText(FPDF_FONT font, const QString& text, double fontSize, double limit, double firstLimit = -1);

// The form in which typed and read-back texts are compared: Arabic presentation forms undone,
// NFKC, control and format characters removed, white space simplified.
QString normalizeForCompare(const QString& text);

// One line of the new text and where it goes. A recognised (invisible) line whose words each
// had a run of their own is written word by word, each word one entry over its old word.
struct EditedLine {
    QString text;        // logical order, as kept for the read-back
    QString visual;      // as written
    float matrix[6] = {1, 0, 0, 1, 0, 0};
    bool added = false;  // a line the old paragraph did not have
};

struct EditedLayoutPlan {
    double limit = 0;    // the wrapping width, in text-space units
    double spacing = 0;  // between the baselines of added lines
    QList<EditedLine> lines;
};

// The paragraph of `runs` (its first run sets font size, matrix and direction) laid out anew
// with `shaped` in `font`; no lines when `blank`. Nothing is written.
EditedLayoutPlan planEditedParagraph(FPDF_PAGE page, const QList<PlacedRun>& runs, const TextParagraph& paragraph,
                                     FPDF_FONT font, const QString& shaped, bool blank, bool rtl);

struct EditedLayout {
    bool ok = false;
    QStringList lines;                 // logical lines, for the read-back
    QList<FPDF_PAGEOBJECT> objects;    // the new text objects, one per entry of `lines`, in the page
    bool overlapsBelow = false;        // an added line runs into other visible text
};

// Plans the layout and inserts one new text object per line into the page, filled with the
// first run's colour and render mode. On failure the objects made so far stay in the page (the
// caller puts the whole document back).
EditedLayout layoutEditedParagraph(FPDF_DOCUMENT document, FPDF_PAGE page, const QList<PlacedRun>& runs,
                                   const TextParagraph& paragraph, FPDF_FONT font, const QString& shaped,
                                   bool blank, bool rtl);

// Whether one of objects[oldCount..] overlaps (by more than 2 points each way) a visible,
// non-blank run that is not one of the paragraph's.
bool addedLinesOverlap(const QList<PlacedRun>& runs, const TextParagraph& paragraph,
                       const QList<FPDF_PAGEOBJECT>& objects, int oldCount);

} // namespace TextLayout
