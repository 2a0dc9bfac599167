#pragma once

#include <QList>
#include <QString>

// The "AF" function calls that form fields carry as JavaScript (/AA /F, /K, /V and /C actions),
// recognised and carried out natively: the program runs no JavaScript. Also the writers of such
// scripts, so that other viewers that do run them read the same formats.
//
// Separator styles (sepStyle): 0 "1,234.56", 1 "1234.56", 2 "1.234,56", 3 "1234,56",
// 4 "1'234.56"; any other value formats like 0. Negative styles (negStyle): 0 and 1 a leading
// minus, 2 and 3 parentheses. Special formats (psf): 0 ZIP, 1 ZIP+4, 2 phone, 3 social security.
//
// Nothing throws; a script that cannot be read counts as absent. Safe on any thread.
namespace FormScripts {

// The first AF call of a script: its name ("AFNumber_Format"; empty when none) and its top-level
// arguments without quotes. An array argument becomes one string, its items joined with U+001F.
struct ScriptCall {
    QString name;
    QList<QString> args;
};

// A simple calculation: "SUM", "AVG", "PRD", "MIN" or "MAX" (empty when none) over named fields.
struct Calc {
    QString operation;
    QList<QString> fields;
};

inline constexpr QChar kListSeparator = QChar(0x1F);

ScriptCall parse(const QString& script);

// Reads a typed number. sepStyle below 0 guesses the decimal separator. *out is written on success.
// Every out-parameter of these functions may be null when the caller does not want it.
bool toNumber(const QString& text, double* out, int sepStyle);

// The value as the format script shows it; the value itself when the script is not a number,
// percent or special format, or the value is not a number.
QString display(const QString& formatScript, const QString& value);

// Whether a typed value passes the keystroke script. *accepted is always written (when given): the value to
// store (the raw number as numberText() writes it, the bare digits, the filled mask, a time as the
// script's pattern writes it). *error gets the message on refusal.
// The field name is used only in the message.
bool accept(const QString& keystrokeScript, const QString& fieldName, const QString& value, QString* accepted,
            QString* error);

// A range check ("AFRange_Validate"); values that are not numbers pass. *error on refusal.
bool validate(const QString& validateScript, const QString& value, QString* error);

Calc calculation(const QString& calculateScript);
double calculate(const Calc& calc, const QList<double>& values);
// The number a field's value gives a calculation: the value read as a number, 0 when it is none
// (an empty field, a button that is "Off").
double operand(const QString& value);
// A number as a field stores it at full precision: fifteen significant digits, as many as a
// double keeps through any text, trailing zeros dropped and never an exponent ("5.41666666666667",
// "0.00001", "1234500").
QString numberText(double v);

// Writers of the scripts above; texts are written as double-quoted JavaScript string literals.
QString numberFormat(int nDec, int sepStyle, int negStyle, const QString& currency, bool prepend);
QString numberKeystroke(int nDec, int sepStyle, int negStyle, const QString& currency, bool prepend);
QString percentFormat(int nDec, int sepStyle);
QString percentKeystroke(int nDec, int sepStyle);
QString dateFormat(const QString& pattern);
QString dateKeystroke(const QString& pattern);
QString timeFormat(const QString& pattern);
QString timeKeystroke(const QString& pattern);
QString specialFormat(int psf);
QString specialKeystroke(int psf);
QString maskKeystroke(const QString& mask);
QString rangeValidate(bool hasMin, double min, bool hasMax, double max);
QString simpleCalculate(const QString& operation, const QList<QString>& fields);

} // namespace FormScripts
