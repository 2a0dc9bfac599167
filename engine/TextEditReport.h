#pragma once

#include <QString>
#include <QStringList>

// What a paragraph edit did about fonts and layout, for the editing UI to turn into messages.
struct TextEditReport {
    QString originalFont;       // the paragraph's font as a display name ("Arial Bold")
    QString usedFont;           // the font the new text is written in; empty when none was found
    bool fontChanged = false;   // the paragraph's font cannot show every letter of the new text
    QString missingLetters;     // the letters it cannot show, in first-appearance order
    QString reason;             // why it was not used, when a replacement is used
    qint64 addedBytes = 0;      // the length of a font file this edit embedded
    bool alreadyEmbedded = false; // an identical copy embedded earlier was reused
    bool subsetOnSave = false;  // a font file was used and the document is unsigned: the save subsets it
    QStringList skipped;        // installed fonts refused for their embedding licence, in the order tried
    bool overlapsBelow = false; // an added line runs into other text of the page
};
