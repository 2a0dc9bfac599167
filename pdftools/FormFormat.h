#pragma once

#include "FormField.h"

#include <QDate>
#include <QString>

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

} // namespace FormFormat
