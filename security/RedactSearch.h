#pragma once

#include "PageText.h"

#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QStringList>

// Finds, in one page's text, what the user wants to mark for redaction: typed words and phrases,
// and five kinds of personal data. Stateless; runs on any thread.
namespace RedactSearch {

// Built-in patterns.
enum Pattern { PhoneNumbers = 0, EmailAddresses = 1, SocialSecurityNumbers = 2, CreditCardNumbers = 3, Dates = 4 };

struct Query {
    QStringList terms;           // each trimmed; an empty one is skipped
    bool matchCase = false;
    bool wholeWords = false;     // a term must not touch an ASCII letter, digit or "_"
    QList<int> patterns;         // pattern ids, run in this order
};

// One place found.
struct Hit {
    int page = 0;
    int start = 0;               // index of the first page character covered
    int count = 0;               // page characters from the first to the last one covered
    QString text;                // the matched text as the search saw it
    QString context;             // up to 30 units either side, white space simplified
    QString label;               // the term or the pattern name that found it
    QList<QRectF> boxes;         // character boxes joined per line, grown by 0.5 point
    // Same index: the line's own box, turned with its characters, as four corners (start and
    // end of the bottom edge, end and start of the top edge); the box's corners on an upright line.
    QList<QPolygonF> quads;
};

// Every hit of `query` on one page, sorted by `start`. Overlapping hits stay apart; of two hits
// over exactly the same characters the first found stays (terms before patterns, patterns in the
// order asked). A hit none of whose characters has a box is left out.
QList<Hit> search(const PageText& text, int page, const Query& query);

// The page's placed characters in reading order, as text tools read them: lines from top to
// bottom (a character whose centre lies within half a height of a line's first one joins it),
// each from left to right, a blank where a gap shows and a line break between lines. `source`
// gets each character's index in `text` (-1 for the blanks and breaks put in). False when that
// is the order the characters already have.
bool readingOrder(const PageText& text, PageText& ordered, QList<int>& source);

// "Phone numbers", "Email addresses", ...; empty for an unknown id.
QString patternName(int id);

// The Luhn check over a string of decimal digits; false when any character is not a digit, true
// for the empty string.
bool luhn(const QString& digits);

} // namespace RedactSearch
