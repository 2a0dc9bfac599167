/*
 * Reads the profile entries from the application settings and ranks them as suggestions for a form
 * field. suggestions() gathers the full name, the single entries and a city line, drops empty and
 * repeated values, then moves one to the front, picked by the first rule that matches the field.
 * Keys are plain strings shared by entries(), rules() and the settings, so a key changed in one
 * place must change in the others. No value is cached, so a changed setting shows on the next
 * call.
 */
#include "Identity.h"

#include <QRegularExpression>
#include <QSettings>

namespace Identity {

namespace {

// Which entry a field most likely wants, by the first pattern that matches its name and tooltip;
// "fullName" stands for fullName().
const QList<QPair<QRegularExpression, QString>>& rules()
{
    static const QList<QPair<QRegularExpression, QString>> list = [] {
        const auto rule = [](const char* pattern, const char* key) {
            return qMakePair(QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption),
                             QString::fromLatin1(key));
        };
        return QList<QPair<QRegularExpression, QString>>{
            rule("e-?mail", "email"),
            rule("phone|tel|mobile|cell", "phone"),
            rule("zip|postal|post ?code", "zip"),
            rule("city|town", "city"),
            rule("state|province|region", "state"),
            rule("country", "country"),
            rule("address ?(2|line ?2)|apt|suite", "address2"),
            rule("address|street", "address1"),
            rule("company|organi[sz]ation|employer|business", "organization"),
            rule("first|given|fore", "firstName"),
            rule("last|sur|family", "lastName"),
            rule("name|signer|applicant", "fullName"),
        };
    }();
    return list;
}

} // namespace

const QList<QPair<QString, QString>>& entries()
{
    static const QList<QPair<QString, QString>> list{
        {QStringLiteral("firstName"), QStringLiteral("First name")},
        {QStringLiteral("lastName"), QStringLiteral("Last name")},
        {QStringLiteral("organization"), QStringLiteral("Organization")},
        {QStringLiteral("address1"), QStringLiteral("Address")},
        {QStringLiteral("address2"), QStringLiteral("Address line 2")},
        {QStringLiteral("city"), QStringLiteral("City")},
        {QStringLiteral("state"), QStringLiteral("State or province")},
        {QStringLiteral("zip"), QStringLiteral("ZIP or postal code")},
        {QStringLiteral("country"), QStringLiteral("Country")},
        {QStringLiteral("phone"), QStringLiteral("Phone")},
        {QStringLiteral("email"), QStringLiteral("Email")},
    };
    return list;
}

QString value(const QString& key)
{
    // An unset key gives an invalid variant, which converts to an empty string; a value of only
    // spaces also ends up empty.
    return QSettings().value(QStringLiteral("identity/") + key).toString().trimmed();
}

QString fullName()
{
    return (value(QStringLiteral("firstName")) + QLatin1Char(' ') + value(QStringLiteral("lastName"))).trimmed();
}

QList<QString> suggestions(const QString& name, const QString& tooltip)
{
    QList<QString> list;
    const QString full = fullName();
    if (!full.isEmpty())
        list.append(full);
    for (const auto& entry : entries())
        list.append(value(entry.first));
    const QString city = value(QStringLiteral("city"));
    const QString state = value(QStringLiteral("state"));
    // Without a zip the pattern leaves a trailing space, which trimmed() removes.
    if (!city.isEmpty() && !state.isEmpty())
        list.append(QStringLiteral("%1, %2 %3").arg(city, state, value(QStringLiteral("zip"))).trimmed());

    // The first occurrence keeps its place. With only a first name stored, fullName() equals that
    // entry and the two collapse into one.
    QList<QString> unique;
    for (const QString& item : list) {
        if (!item.isEmpty() && !unique.contains(item))
            unique.append(item);
    }

    const QString text = name + QLatin1Char(' ') + tooltip;
    for (const auto& [pattern, key] : rules()) {
        if (!pattern.match(text).hasMatch())
            continue;
        const QString wanted = key == QLatin1String("fullName") ? full : value(key);
        // When the wanted value is empty the order stays as it was, and the loop still ends, so no
        // later, looser rule gets a turn.
        if (!wanted.isEmpty()) {
            unique.removeAll(wanted);
            unique.prepend(wanted);
        }
        break;
    }
    return unique;
}

} // namespace Identity
