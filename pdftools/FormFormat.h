#pragma once

#include "FormField.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// Date patterns of date fields: read from a field's format or keystroke script (written in the
// "AF" form-script style), turned into Qt date patterns, and dates a user typed read tolerantly.
// Nothing fails loudly: an unreadable script gives an empty pattern, an unreadable date an
// invalid QDate. Safe on any thread.
namespace FormFormat {

// The Qt pattern of a form-script date pattern ("mm/dd/yyyy" gives "MM/dd/yyyy"). Runs of month
// "m", minute "M", "t" (AM/PM) and year "y" are translated, "d", "H", "h" and "s" kept, other
// letters quoted as literal text, everything else kept.
QString acrobatToQt(const QString& pattern);

// The Qt pattern of a date field: from its format script, else its keystroke script; an
// AFDate_FormatEx / AFDate_KeystrokeEx pattern or one of the fourteen numbered AFDate_Format /
// AFDate_Keystroke formats. Empty when the scripts name none.
QString dateFormat(const FormField& field);

// The date in `text` (white space around it ignored), read with `pattern` (a Qt pattern, may be
// empty) or else one of the common patterns and the locale's short and long formats. A year of
// two digits reads as 1950 to 2049. Invalid when nothing fits.
QDate parseDate(const QString& text, const QString& pattern);

// Whether a Qt pattern writes a time of day (hours, minutes, seconds or AM/PM).
bool hasTime(const QString& pattern);

// The date and time in `text` for a date field's Qt pattern. Without a time in the pattern, the
// date as parseDate reads it at midnight. With one, the text as the pattern writes it, else a
// date (as parseDate reads it with the pattern's date part) followed by a time (as parseTime reads
// it), or a date alone at midnight. Invalid when nothing fits.
QDateTime parseDateTime(const QString& text, const QString& pattern);

// The date and time written with a Qt pattern, in the C locale.
QString writeDateTime(const QDateTime& when, const QString& pattern);

// The Qt pattern of a time script: AFTime_FormatEx / AFTime_KeystrokeEx with a pattern, or one of
// the four numbered AFTime_Format / AFTime_Keystroke formats (0 "HH:MM", 1 "h:MM tt",
// 2 "HH:MM:ss", 3 "h:MM:ss tt"). Empty when the script is no time script.
QString timePattern(const QString& script);

// A time typed tolerantly: hours, then minutes and seconds after ":" or ".", each of one or two
// digits, and an optional "am"/"pm" ("9:5", "2:05 pm", "14.05", "2 pm"). Invalid when it is not a
// time of day.
QTime parseTime(const QString& text);

} // namespace FormFormat
