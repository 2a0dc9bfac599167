#pragma once

#include <QChar>
#include <QString>

// Arabic letter shaping and right-to-left visual order for text the program writes into pages
// itself, and the way back for text it reads. A PDF text object draws its characters one after
// the other, left to right, with no shaping engine: Arabic text must therefore be written as the
// presentation forms its letters take in context, and a right-to-left line in visual order.
//
// Stateless apart from two lookup tables built on first use. unshapeArabic fills its table on its
// first call without a lock: make that first call on one thread only (the engine's worker).
namespace TextShaping {

// The direction of `c` is R or AL (Hebrew, Arabic and the like).
bool isRtlChar(QChar c);
// More right-to-left (R, AL) code units than left-to-right (L) ones; digits and neutrals count on
// neither side. False for an empty text.
bool isRtl(const QString& text);
// Some code unit is in the Arabic block (U+0600..U+06FF) or Presentation Forms-B (U+FE70..U+FEFF).
bool hasArabic(const QString& text);

// The text with each Arabic letter replaced by the presentation form its neighbours require, and
// lam followed directly by an alef as one ligature. Diacritics (U+064B..U+065F, U+0670) stay where
// they are and do not break a join; a tatweel (U+0640) stays as it is and joins on both sides.
// A letter joins towards the next only when that next letter can take a final form: hamza
// (U+0621) never joins, so a letter before it does not reach for it.
QString shapeArabic(const QString& text);
// Every presentation form of the table back to its base letter, each lam-alef ligature to lam and
// alef; everything else unchanged. unshapeArabic(shapeArabic(x)) == x for base Arabic text.
QString unshapeArabic(const QString& text);

// The text in visual (left-to-right drawing) order when `rtl`, else unchanged: runs of L, EN and AN
// keep their order, right-to-left runs are reversed with mirrored characters swapped ("(" for
// ")"), and the runs are drawn last first. Embedding controls are not interpreted; a surrogate
// pair is reversed as two code units.
QString toVisual(const QString& text, bool rtl);
// The same transformation, used on text read back in visual order.
QString toLogical(const QString& text, bool rtl);

} // namespace TextShaping
