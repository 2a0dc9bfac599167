/*
 * Turns the date and time formats named in form scripts into Qt patterns, and reads typed text
 * against them. acrobatToQt does the translation for both dateFormat and timePattern, which pick
 * the script's pattern out with regular expressions. parseDateTime builds on the tolerant
 * parseDate and parseTime, and uses hasTime to decide whether a time is wanted at all. The parsing
 * functions expect Qt patterns, so a script's pattern must be translated before it is passed to
 * them. The only shared state is constant tables and expressions, built on first use.
 */
#include "FormFormat.h"

#include <QLocale>
#include <QRegularExpression>

namespace FormFormat {

namespace {

// The numbered date formats of AFDate_Format and AFDate_Keystroke.
const QList<QString>& legacyFormats()
{
    // The position in this list is the number a script passes, so the order must not change:
    // AFDate_Format(2) means "mm/dd/yy".
    static const QList<QString> formats{
        QStringLiteral("m/d"),         QStringLiteral("m/d/yy"),        QStringLiteral("mm/dd/yy"),
        QStringLiteral("mm/yy"),       QStringLiteral("d-mmm"),         QStringLiteral("d-mmm-yy"),
        QStringLiteral("dd-mmm-yy"),   QStringLiteral("yy-mm-dd"),      QStringLiteral("mmm-yy"),
        QStringLiteral("mmmm-yy"),     QStringLiteral("mmm d, yyyy"),   QStringLiteral("mmmm d, yyyy"),
        QStringLiteral("m/d/yy h:MM tt"), QStringLiteral("m/d/yy HH:MM"),
    };
    return formats;
}

// Month and minute letters swap case between the two styles. A year run that is not two or four
// letters long becomes "yyyy", since Qt knows only those two widths.
QString translateRun(QChar c, qsizetype n)
{
    const QString run(n, c);
    switch (c.unicode()) {
    case 'm': return QString(n, QLatin1Char('M'));
    case 'M': return QString(n, QLatin1Char('m'));
    case 't': return n == 1 ? QStringLiteral("A") : QStringLiteral("AP");
    case 'y': return n == 2 || n == 4 ? run : QStringLiteral("yyyy");
    case 'd':
    case 'H':
    case 'h':
    case 's': return run;
    default: break;
    }
    // Qt would read some stray letters as fields of its own, so they are quoted. Digits, blanks
    // and punctuation pass unchanged.
    const bool asciiLetter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    if (asciiLetter || (c.unicode() > 127 && c.isLetter()))
        return QLatin1Char('\'') + run + QLatin1Char('\'');
    return run;
}

} // namespace

QString acrobatToQt(const QString& pattern)
{
    QString out;
    // Works on whole runs of one character, because the length carries meaning: "h:MM tt" splits
    // into "h", ":", "MM", " " and "tt" and gives "h:mm AP".
    for (qsizetype i = 0; i < pattern.size();) {
        qsizetype n = 1;
        while (i + n < pattern.size() && pattern[i + n] == pattern[i])
            ++n;
        out += translateRun(pattern[i], n);
        i += n;
    }
    return out;
}

QString dateFormat(const FormField& field)
{
    static const QRegularExpression withPattern(QStringLiteral(R"(AFDate_(?:Format|Keystroke)Ex\s*\(\s*["']([^"']*)["'])"));
    static const QRegularExpression numbered(QStringLiteral(R"(AFDate_(?:Format|Keystroke)\s*\(\s*(\d+))"));
    // The keystroke script counts only when the format script is empty; a format script that names
    // no date is not backed up by it.
    const QString& script = field.format.isEmpty() ? field.keystroke : field.format;
    if (script.isEmpty())
        return {};
    const QRegularExpressionMatch explicitMatch = withPattern.match(script);
    if (explicitMatch.hasMatch())
        return acrobatToQt(explicitMatch.captured(1));
    const QRegularExpressionMatch numberMatch = numbered.match(script);
    if (numberMatch.hasMatch()) {
        bool fits = false;
        // A number too large for int is taken as format 0. One that fits but lies past the table
        // gives an empty pattern.
        int index = numberMatch.captured(1).toInt(&fits);
        if (!fits)
            index = 0;
        if (index >= 0 && index < legacyFormats().size())
            return acrobatToQt(legacyFormats()[index]);
    }
    return {};
}

QDate parseDate(const QString& text, const QString& pattern)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    static const QList<QString> fixed{
        QStringLiteral("M/d/yyyy"),     QStringLiteral("M/d/yy"),       QStringLiteral("yyyy-MM-dd"),
        QStringLiteral("d.M.yyyy"),     QStringLiteral("MMMM d, yyyy"), QStringLiteral("MMM d, yyyy"),
        QStringLiteral("d MMMM yyyy"),  QStringLiteral("d MMM yyyy"),
    };
    // The order is the priority: the field's own pattern comes first, so 3/4/2024 is read day
    // first if the field says so, and month first by the fixed list otherwise.
    QList<QString> candidates;
    if (!pattern.isEmpty())
        candidates.append(pattern);
    candidates += fixed;
    const QLocale locale;
    candidates.append(locale.dateFormat(QLocale::ShortFormat));
    candidates.append(locale.dateFormat(QLocale::LongFormat));
    for (const QString& candidate : candidates) {
        QDate date = QDate::fromString(trimmed, candidate);
        if (!date.isValid())
            continue;
        // Two-digit years read as 1900 + yy here: move those before 1950 a century on, so that
        // the window is 1950 to 2049.
        if (candidate.count(QLatin1Char('y')) == 2 && date.year() <= 1949)
            date = date.addYears(100);
        return date;
    }
    return {};
}

bool hasTime(const QString& pattern)
{
    // Letters between apostrophes are literal text, so "d 'h' M" has no time.
    bool quoted = false;
    for (QChar c : pattern) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && (c == u'H' || c == u'h' || c == u'm' || c == u's' || c == u'A' || c == u'a'))
            return true;
    }
    return false;
}

QTime parseTime(const QString& text)
{
    static const QRegularExpression time(QStringLiteral(
        R"(^(\d{1,2})(?:\s*[:.]\s*(\d{1,2}))?(?:\s*[:.]\s*(\d{1,2}))?\s*(?:([aApP])\.?\s*[mM]?\.?)?$)"));
    const QRegularExpressionMatch m = time.match(text.trimmed());
    // A bare number such as "7" is refused: a time needs minutes or an am/pm mark.
    if (!m.hasMatch() || (!m.hasCaptured(2) && !m.hasCaptured(4)))
        return {};
    int hour = m.captured(1).toInt();
    const int minute = m.hasCaptured(2) ? m.captured(2).toInt() : 0;
    const int second = m.hasCaptured(3) ? m.captured(3).toInt() : 0;
    if (m.hasCaptured(4)) {
        if (hour < 1 || hour > 12)
            return {};
        const bool pm = m.captured(4).compare(QLatin1String("p"), Qt::CaseInsensitive) == 0;
        // The remainder maps 12 to 0 before the afternoon is added: 12 am gives 0, 12 pm gives 12
        // and 2 pm gives 14.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    return QTime::isValid(hour, minute, second) ? QTime(hour, minute, second) : QTime();
}

QDateTime parseDateTime(const QString& text, const QString& pattern)
{
    const QString trimmed = text.trimmed();
    if (!hasTime(pattern)) {
        const QDate date = parseDate(trimmed, pattern);
        return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
    }
    // The strict reading comes first, in the C locale that writeDateTime also uses, so text
    // written by that function is matched against the same month names.
    if (QDateTime exact = QLocale::c().toDateTime(trimmed, pattern); exact.isValid()) {
        if (pattern.count(QLatin1Char('y')) == 2 && exact.date().year() <= 1949)
            exact = exact.addYears(100);
        return exact;
    }
    // The pattern's date part: what stands before its first time letter, without the separators
    // that end it.
    qsizetype cut = 0;
    bool quoted = false;
    // With "M/d/yy HH:mm" the scan stops at the first H, and the loop below drops the blank,
    // leaving "M/d/yy".
    for (; cut < pattern.size(); ++cut) {
        const QChar c = pattern[cut];
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && hasTime(QString(c)))
            break;
    }
    QString datePattern = pattern.left(cut);
    while (!datePattern.isEmpty() && !datePattern.back().isLetterOrNumber() && datePattern.back() != u'\'')
        datePattern.chop(1);
    // A time at the end of the text: the date before it, the time after the last blank, "T" or
    // comma before it.
    static const QRegularExpression split(QStringLiteral(R"(^(.+?)[\s,T]+(\d{1,2}(?:\s*[:.]\s*\d{1,2}){0,2}(?:\s*[aApP]\.?\s*[mM]?\.?)?)$)"));
    // "3/4/2024 14.05" splits into "3/4/2024" and "14.05". Both halves must be valid; otherwise
    // the whole text is tried as a date alone.
    if (const QRegularExpressionMatch m = split.match(trimmed); m.hasMatch()) {
        const QDate date = parseDate(m.captured(1), datePattern);
        const QTime time = parseTime(m.captured(2));
        if (date.isValid() && time.isValid())
            return QDateTime(date, time);
    }
    const QDate date = parseDate(trimmed, datePattern);
    return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

QString writeDateTime(const QDateTime& when, const QString& pattern)
{
    return QLocale::c().toString(when, pattern);
}

QString timePattern(const QString& script)
{
    static const QRegularExpression withPattern(QStringLiteral(R"(AFTime_(?:Format|Keystroke)Ex\s*\(\s*["']([^"']*)["'])"));
    static const QRegularExpression numbered(QStringLiteral(R"(AFTime_(?:Format|Keystroke)\s*\(\s*(\d*))"));
    static const QList<QString> formats{QStringLiteral("HH:MM"), QStringLiteral("h:MM tt"), QStringLiteral("HH:MM:ss"),
                                        QStringLiteral("h:MM:ss tt")};
    // A blank pattern counts as "HH:MM", so a time script of this form still gives a pattern that
    // hasTime accepts.
    if (const QRegularExpressionMatch m = withPattern.match(script); m.hasMatch())
        return acrobatToQt(m.captured(1).trimmed().isEmpty() ? formats.first() : m.captured(1));
    if (const QRegularExpressionMatch m = numbered.match(script); m.hasMatch()) {
        bool fits = false;
        // A missing, oversized or unlisted number falls back to the first format, unlike
        // dateFormat, which gives an empty pattern for an unlisted one.
        const int index = m.captured(1).toInt(&fits);
        return acrobatToQt(formats.value(fits ? index : 0, formats.first()));
    }
    return {};
}

} // namespace FormFormat
