#include "FormFormat.h"

#include <QLocale>
#include <QRegularExpression>

namespace FormFormat {

namespace {

// The numbered date formats of AFDate_Format and AFDate_Keystroke.
const QList<QString>& legacyFormats()
{
    static const QList<QString> formats{
        QStringLiteral("m/d"),         QStringLiteral("m/d/yy"),        QStringLiteral("mm/dd/yy"),
        QStringLiteral("mm/yy"),       QStringLiteral("d-mmm"),         QStringLiteral("d-mmm-yy"),
        QStringLiteral("dd-mmm-yy"),   QStringLiteral("yy-mm-dd"),      QStringLiteral("mmm-yy"),
        QStringLiteral("mmmm-yy"),     QStringLiteral("mmm d, yyyy"),   QStringLiteral("mmmm d, yyyy"),
        QStringLiteral("m/d/yy h:MM tt"), QStringLiteral("m/d/yy HH:MM"),
    };
    return formats;
}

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
    const bool asciiLetter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    if (asciiLetter || (c.unicode() > 127 && c.isLetter()))
        return QLatin1Char('\'') + run + QLatin1Char('\'');
    return run;
}

} // namespace

QString acrobatToQt(const QString& pattern)
{
    QString out;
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
    const QString& script = field.format.isEmpty() ? field.keystroke : field.format;
    if (script.isEmpty())
        return {};
    const QRegularExpressionMatch explicitMatch = withPattern.match(script);
    if (explicitMatch.hasMatch())
        return acrobatToQt(explicitMatch.captured(1));
    const QRegularExpressionMatch numberMatch = numbered.match(script);
    if (numberMatch.hasMatch()) {
        bool fits = false;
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

} // namespace FormFormat
