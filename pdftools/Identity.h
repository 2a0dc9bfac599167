#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The user's identity profile (name, organisation, address, phone, e-mail), kept in the
// application settings under "identity/<key>", and the values it suggests for a text field.
// The settings are read with a default QSettings, so on the thread that set up the application's
// settings store (the GUI thread).
namespace Identity {

// (key, label) of every entry, in the order the profile shows them: firstName "First name",
// lastName, organization, address1, address2, city, state, zip, country, phone, email.
const QList<QPair<QString, QString>>& entries();

// The stored value of one entry, trimmed; empty when unset.
QString value(const QString& key);

// First and last name joined by one space; no stray space when one is missing.
QString fullName();

// The values to offer for a field with this name and tooltip, each once, without empty ones:
// the value the field most likely wants first (chosen by the first of a list of patterns, such as
// "e-?mail" for the e-mail address, that matches name + " " + tooltip), then the full name, every
// entry in order and a "city, state zip" line.
QList<QString> suggestions(const QString& name, const QString& tooltip);

} // namespace Identity
