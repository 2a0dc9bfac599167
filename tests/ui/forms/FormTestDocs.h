#pragma once

#include "FixtureBuilder.h"
#include "FormScripts.h"

#include <QByteArray>
#include <QString>

// Small forms for the window's form tests: text widgets written as raw dictionaries.
namespace FormDocs {

// A PDF literal string of the text (parentheses and backslashes escaped).
inline QByteArray literal(const QString& text)
{
    QByteArray out = "(";
    for (char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// A text widget that is its own field, in a row of widgets 30 points apart.
inline QByteArray text(const char* name, const QString& value, int row, const QByteArray& extra = QByteArray())
{
    const int top = 750 - 30 * row;
    return "<< /Subtype /Widget /FT /Tx /T (" + QByteArray(name) + ") /V " + literal(value)
           + " /DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 " + QByteArray::number(top - 20) + " 250 "
           + QByteArray::number(top) + "] " + extra + " >>";
}

// The calculate action of a simple calculation over the named fields.
inline QByteArray calculation(const char* operation, const QList<QString>& fields)
{
    return "/AA << /C << /S /JavaScript /JS "
           + literal(FormScripts::simpleCalculate(QString::fromLatin1(operation), fields)) + " >> >>";
}

} // namespace FormDocs
