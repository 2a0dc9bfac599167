#pragma once

// The frame every QpdfTools operation shares: loading, writing and failure reports. Private to
// pdftools/ (and its tests): it includes qpdf.

#include "FieldDef.h"
#include "QpdfWriteReady.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QHash>
#include <QList>
#include <QString>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace QpdfTools {

// Loads with warnings suppressed; an empty password is passed to qpdf as no password at all.
// `bytes` is read in place by qpdf and must outlive `pdf`.
void loadBytes(QPDF& pdf, const QByteArray& bytes, const QByteArray& password);
void loadFile(QPDF& pdf, const QString& path, const QByteArray& password);
// `bytes` when there are any, else the file at `path`.
void loadBytesOrFile(QPDF& pdf, const QByteArray& bytes, const QString& path, const QByteArray& password);


// The whole document as qpdf's writer produces it in its default settings.
QByteArray writeToBytes(QPDF& pdf);
// The same written to the file `path` (made, or emptied and written over), every block checked,
// synced and closed. Throws std::runtime_error when the file cannot be opened or the disk refuses
// any of it; the file may then hold a part, for the caller to remove.
void writeToFile(QPDF& pdf, const QString& path);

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

// `image` as JPEG bytes at `quality` with optimized writing, as compressed copies store pictures;
// empty when encoding failed.
QByteArray jpegBytes(const QImage& image, int quality);

// The six capital letters that name a subset: a hash of the glyph set and the font's name.
QByteArray subsetTag(const std::set<uint32_t>& glyphs, const std::string& baseName);

// Takes decoded stream data up to a limit and stops the decoding once it would pass it (throwing
// std::length_error), so that a small compressed stream cannot unpack into gigabytes. `reserve`
// bytes are set aside at once: the limit is only a bound, not a size to expect.
class CappedSink : public Pipeline {
public:
    explicit CappedSink(size_t most, size_t reserve = 0) : Pipeline("capped", nullptr), m_most(most)
    {
        m_data.reserve(std::min(most, reserve));
    }

    void write(unsigned char const* data, size_t len) override
    {
        if (len > m_most - m_data.size()) {
            m_over = true;
            throw std::length_error("decoded data beyond the limit");
        }
        m_data.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}

    bool over() const { return m_over; }
    const std::string& data() const { return m_data; }
    std::string take() { return std::move(m_data); }

private:
    size_t m_most;
    std::string m_data;
    bool m_over = false;
};

// --- Widget appearances -------------------------------------------------------------------------
//
// The program draws every widget it writes itself, so that each reader shows the field the same
// way. Text is Helvetica (WinAnsi, one byte per character) and marks are ZapfDingbats; widths
// are estimated from character counts, never from font metrics. Numbers in content streams have
// two decimals; numbers stored as PDF objects are reals with at most three.

// The two fonts of the form's default resources that every appearance names.
struct WidgetFonts {
    QPDFObjectHandle helv;   // /Helv: Type1 Helvetica, WinAnsiEncoding
    QPDFObjectHandle zadb;   // /ZaDb: Type1 ZapfDingbats
};

// Writes the annotation half of a form widget into `widget` (an indirect dictionary the caller
// made): /Type, /Subtype, /Rect, /P, /F, /MK, /BS, the private kind and barcode keys, /AP with
// only a normal appearance, and for buttons /AS or /A. `def.rect` is in PDF user space. `onName`
// is the on state of a check box or radio button. A widget on a rotated page keeps its /MK /R, or
// gets the page's rotation when it is new (def.widget -1), and is drawn upright for that
// rotation. Reports nothing: qpdf's exceptions reach the caller's frame.
void writeWidget(QPDF& qpdf, const WidgetFonts& fonts, QPDFObjectHandle widget, QPDFObjectHandle page,
                 const FieldDef& def, const QString& onName);

// A real with at most three decimals, trailing zeros removed.
QPDFObjectHandle pdfReal(double v);
// A PDF text string of `text` (qpdf's Unicode string: PDFDocEncoding when it fits, else UTF-16).
QPDFObjectHandle toTextString(const QString& text);
// The name "/" followed by the UTF-8 of `name` (the states of check boxes and radio buttons).
QPDFObjectHandle pdfName(const QString& name);

// ZapfDingbats character of each check style ("check" is '4'); read backwards when a widget's
// /MK /CA is turned into a style name again.
const QHash<QString, char>& checkStyleCodes();
// The character of a style, '4' for a style not in the table.
char checkStyleCode(const QString& style);

// [r g b] as reals.
QPDFObjectHandle pdfColorArray(const QColor& color);
// "r g b rg\n" (op "rg") or "r g b RG\n" (op "RG").
QByteArray colorOperator(const QColor& color, const char* op);
// A PDF literal string in /Helv's WinAnsi bytes; characters the encoding lacks become '?'.
QByteArray pdfLiteral(const QString& text);
// A closed circle of four curves in a w x h box, `inset` in from its edge.
QByteArray circlePath(double w, double h, double inset);
QByteArray drawBackgroundAndBorder(const FieldDef& def, bool round, double w, double h);
// A clipped block of text lines marked as /Tx content; align -1 takes the field's alignment.
QByteArray drawTextLines(const FieldDef& def, const QList<QString>& lines, int align, double w, double h,
                         double size);
// A form XObject drawing `content` in [0 0 w h] with both fonts as resources. A rotation of 90,
// 180 or 270 adds the /Matrix that turns the drawing counter-clockwise by it, so that it fills
// the widget's rectangle (w and h then being the turned size).
QPDFObjectHandle formXObject(QPDF& qpdf, const WidgetFonts& fonts, const QByteArray& content, double w,
                             double h, int rotation = 0);
// << /S /JavaScript /JS (script) >>.
QPDFObjectHandle javaScriptAction(const QString& script);

// --- Form fields ----------------------------------------------------------------------------
//
// The field half of a widget (/T, /FT, /Ff, /TU, /DA, /Q, /MaxLen, /Opt, /V, /DV, /AA, /Parent,
// /Kids and the calculation order), which writeWidget leaves alone.

// Makes sure of /AcroForm with /Fields, /DR /Font /Helv and /ZaDb and /DA, keeping every object
// of the right type that is there; returns the two fonts the appearances name.
WidgetFonts ensureFormResources(QPDF& qpdf);
// Writes /FT, /Ff, /TU, /DA, /Q, /MaxLen, /Opt, the /V and /DV of text and choice fields, and the
// /K, /F, /V and /C entries of /AA (other triggers stay; an /AA left empty goes).
void writeFieldKeys(QPDFObjectHandle field, const FieldDef& def);
// Moves the field to the end of /AcroForm /CO when `calculated`, else takes it out; an empty /CO
// goes.
void setCalculated(QPDF& qpdf, QPDFObjectHandle field, bool calculated);
// The field a widget belongs to: the object itself when it has /T, else the nearest ancestor
// along /Parent that has one, at most 32 steps up (where it stops otherwise).
QPDFObjectHandle namedField(QPDFObjectHandle object);
// Whether an annotation is a widget: /Subtype is the name /Widget.
bool isWidget(QPDFObjectHandle annot);
// A name's characters, slash included; empty for any other object.
QString nameText(QPDFObjectHandle object);

// Reading fields back.

// A script longer than this (decoded) reads as empty: the engine shows no larger text.
inline constexpr size_t kMostScriptBytes = 1048576;
// The text of a PDF text string; empty for any other object.
QString textOf(QPDFObjectHandle object);
// A colour array of 1 (grey), 3 (RGB) or 4 (CMYK) numbers, each limited to 0..1; invalid for
// anything else.
QColor colorFromArray(QPDFObjectHandle array);
// The JavaScript of the action under `key` of the action dictionary `actions` (/JS as a string or
// a stream decoded as Latin-1); empty when there is none, it cannot be decoded, or it is longer
// than kMostScriptBytes.
QString scriptOf(QPDFObjectHandle actions, const char* key);

} // namespace QpdfTools
