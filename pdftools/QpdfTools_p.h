#pragma once

// The frame every QpdfTools operation shares: loading, writing and failure reports. Private to
// pdftools/ (and its tests): it includes qpdf.

#include <QByteArray>
#include <QList>
#include <QString>

#include <qpdf/QPDF.hh>

#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <type_traits>

namespace QpdfTools {

// Loads with warnings suppressed; an empty password is passed to qpdf as no password at all.
// `bytes` is read in place by qpdf and must outlive `pdf`.
void loadBytes(QPDF& pdf, const QByteArray& bytes, const QByteArray& password);
void loadFile(QPDF& pdf, const QString& path, const QByteArray& password);

// The whole document as qpdf's writer produces it in its default settings.
QByteArray writeToBytes(QPDF& pdf);

// Form-field operations: *error gets qpdf's message (UTF-8); the log gets "<operation> failed: <message>".
void reportFieldOpError(QString* error, const QString& operation, const std::exception& e);
// Document operations: *error and the log both get "<operation>: <message>" (local 8-bit).
void reportQpdfError(QString* error, const QString& operation, const std::exception& e);

using Report = void (*)(QString*, const QString&, const std::exception&);

// Runs `work` inside the one exception handler of an operation. A std::exception is reported with
// `report` and gives a default result (empty bytes, false); other exceptions pass.
template <typename Work>
auto guarded(Report report, const QString& operation, QString* error, Work&& work) -> std::invoke_result_t<Work>
{
    try {
        return work();
    } catch (const std::exception& e) {
        report(error, operation, e);
        return {};
    }
}

// Reduces the named embedded TrueType fonts ("*" for every one that qualifies) in place to the
// glyphs the pages show, keeping glyph ids. Returns how many it reduced. *notes gets the report
// lines joined by "; " when any font qualified. Errors in a page's content only keep that page's
// fonts whole; other qpdf errors throw to the caller.
int subsetFonts(QPDF& pdf, const QList<QString>& fontNames, QString* notes);

// Stores in /V the raw value that the keystroke script of a number, percent or special field
// commits ("1,234.50" becomes "1234.5"). True when a value changed. Throws what qpdf throws.
bool storeRawFormValues(QPDF& pdf);

// The six capital letters that name a subset: a hash of the glyph set and the font's name.
QByteArray subsetTag(const std::set<uint32_t>& glyphs, const std::string& baseName);

} // namespace QpdfTools
