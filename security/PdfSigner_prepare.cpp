// Signing and certifying: an incremental update with the signature field, its appearance and a
// signature dictionary whose /ByteRange is final and whose /Contents waits for the CMS.

#include "PdfSigner.h"
#include "PdfSigner_p.h"

#include "Log.h"
#include "Version.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QRandomGenerator64>

#include <exception>
#include <set>
#include <string>

using namespace IncrementalUpdate;
using namespace SignatureUpdate;

namespace {

// The /ByteRange line as first written, without its line feed: its numbers are filled in place
// once the file's length is known, padded with spaces so that no offset moves.
constexpr char kByteRangePlaceholder[] = "/ByteRange [0 0000000000 0000000000 0000000000]               ";
// The terminating NUL is left out, so this is the exact number of characters that the final line
// must fill: 47 of text and 15 spaces.
constexpr qsizetype kByteRangeWidth = sizeof(kByteRangePlaceholder) - 1;
static_assert(kByteRangeWidth == 62);

// Widget flags: Invisible 1, Hidden 2, Print 4, NoView 32, Locked 128.
constexpr long long kClearedFlags = 1 | 2 | 4 | 32 | 128;
constexpr long long kSignatureFlags = 4 | 128;

// A refusal: the sentence for the user; nothing is logged.
struct Refusal {
    QString text;
};

// An indirect object comes out as its reference, such as 12 0 R, and a direct one as its full
// value. Where an object's own body is written, prepareDocument uses unparseResolved instead.
QByteArray unparsed(QPDFObjectHandle object)
{
    return QByteArray::fromStdString(object.unparse());
}

QByteArray randomIdentifier()
{
    QByteArray id(16, '\0');
    QRandomGenerator64* random = QRandomGenerator64::system();
    for (char& c : id)
        c = char(random->bounded(256));
    return id;
}

// /Root, /Info when indirect, /ID with a new second identifier, /Prev.
QByteArray signingTrailerEntries(QPDFObjectHandle trailer, QPDFObjectHandle root, qint64 prev)
{
    QByteArray text = " /Root " + unparsed(root);
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (info.isIndirect())
        text += " /Info " + unparsed(info);
    const QByteArray fresh = randomIdentifier();
    QByteArray first = fresh;
    QPDFObjectHandle id = trailer.getKey("/ID");
    // The first identifier is carried over from the old trailer, since it stays the same through a
    // file's updates. When it is missing, not a string or empty, both places get the fresh bytes.
    if (id.isArray() && id.getArrayNItems() > 0 && id.getArrayItem(0).isString()) {
        const std::string old = id.getArrayItem(0).getStringValue();
        if (!old.empty())
            first = QByteArray::fromStdString(old);
    }
    text += " /ID [<" + first.toHex() + "> <" + fresh.toHex() + ">]";
    // prev is the number as the file gives it. The position in the byte array is prev + base, so
    // the two must not be mixed up here.
    return text + " /Prev " + QByteArray::number(prev);
}

QPDFObjectHandle realOf(double value)
{
    return QPDFObjectHandle::newReal(value, 2, true);
}


// What newField and existingField hand back to prepareDocument: the widget to write, and the page
// and size that the appearance is drawn for.
struct Target {
    QPDFObjectHandle widget = QPDFObjectHandle::newNull();
    QPDFObjectHandle page = QPDFObjectHandle::newNull();   // when no page lists the widget
    double w = 0;
    double h = 0;
    QString fieldName;
};

// Builds one dictionary that is both field and widget, then links it from the page's /Annots and
// the form's /Fields. These edits are made on qpdf's objects in memory; each existing object
// touched is noted in changed so that the update writes it. The widget itself is not noted:
// prepareDocument writes it separately.
Target newField(QPDF& pdf, QPDFObjectHandle root, std::vector<QPDFPageObjectHelper>& pages,
                const std::set<std::string>& names, const PdfSigner::Request& request, QPDFObjectHandle sig,
                QPDFObjectHandle ap, int oldSize, std::vector<QPDFObjectHandle>& kept, ChangedObjects& changed)
{
    if (request.page < 0 || size_t(request.page) >= pages.size())
        throw Refusal{QStringLiteral("That page isn't in the document.")};
    Target t;
    t.page = pages[size_t(request.page)].getObjectHandle();
    // Takes the lowest free number: with Signature1 and Signature2 in names, the new field is
    // Signature3. The loop ends because names is finite.
    for (int n = 1;; ++n) {
        t.fieldName = QStringLiteral("Signature%1").arg(n);
        if (!names.count(t.fieldName.toStdString()))
            break;
    }

    QPDFObjectHandle widget = newObjectNumber(pdf, oldSize, kept);
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
    dict.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
    dict.replaceKey("/T", QPDFObjectHandle::newUnicodeString(t.fieldName.toStdString()));
    dict.replaceKey("/V", sig);
    dict.replaceKey("/F", QPDFObjectHandle::newInteger(kSignatureFlags));
    // The rectangle is stored as two corners: x 100, y 50, width 200 and height 60 give 100 50 300
    // 110. If either side is zero or less, all four numbers become 0 and the position is dropped
    // too.
    const QRectF& r = request.rect;
    QPDFObjectHandle rect = QPDFObjectHandle::newArray();
    // A box without area makes an invisible signature.
    const bool visible = r.width() > 0 && r.height() > 0;
    for (double v : {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()})
        rect.appendItem(visible ? realOf(v) : QPDFObjectHandle::newInteger(0));
    dict.replaceKey("/Rect", rect);
    dict.replaceKey("/P", t.page);
    QPDFObjectHandle appearances = QPDFObjectHandle::newDictionary();
    appearances.replaceKey("/N", ap);
    dict.replaceKey("/AP", appearances);
    // The dictionary is stored under its new number and fetched again by it, so t.widget is an
    // indirect handle. /Annots and /Fields then both refer to the same object instead of each
    // holding a copy.
    pdf.replaceObject(widget.getObjGen(), dict);
    t.widget = pdf.getObject(widget.getObjGen());

    QPDFObjectHandle annots = t.page.getKey("/Annots");
    // An array with its own object number can be written alone, leaving the page as it is. A
    // direct or newly made array is part of the page dictionary, so there the page has to be
    // written.
    if (annots.isArray() && annots.isIndirect()) {
        annots.appendItem(t.widget);
        noteChanged(changed, annots);
    } else {
        if (!annots.isArray())
            t.page.replaceKey("/Annots", QPDFObjectHandle::newArray());
        t.page.getKey("/Annots").appendItem(t.widget);
        noteChanged(changed, t.page);
    }

    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
        root.replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [ ] >>"));
        form = root.getKey("/AcroForm");
        noteChanged(changed, root);
    }
    QPDFObjectHandle fields = form.getKey("/Fields");
    if (!fields.isArray()) {
        form.replaceKey("/Fields", QPDFObjectHandle::newArray());
        fields = form.getKey("/Fields");
    }
    fields.appendItem(t.widget);
    // Only numbered objects can be replaced by an update, so the nearest indirect container of the
    // array is noted: the array itself, else the form, else the root.
    noteChanged(changed, fields.isIndirect() ? fields : form.isIndirect() ? form : root);

    t.w = r.width();
    t.h = r.height();
    return t;
}

// Signs a field that is already in the document: finds its widget and the dictionary that carries
// its name, then sets the value, appearance and flags. All refusals come before the first edit to
// these objects.
Target existingField(QPDF& pdf, QPDFAcroFormDocumentHelper& form, std::vector<QPDFFormFieldObjectHelper>& all,
                     std::vector<QPDFPageObjectHelper>& pages, const PdfSigner::Request& request,
                     QPDFObjectHandle sig, QPDFObjectHandle ap, ChangedObjects& changed)
{
    // qpdf counts a widget that has a /Parent as a terminal field of its own, so the widgets of a
    // field with several are spread over several terminal fields of the same name.
    const QString& name = request.fieldName;
    std::vector<QPDFFormFieldObjectHelper> named;
    for (QPDFFormFieldObjectHelper& candidate : all) {
        if (QString::fromStdString(candidate.getFullyQualifiedName()) == name)
            named.push_back(candidate);
    }
    if (named.empty() || named.back().getFieldType() != "/Sig")
        throw Refusal{QStringLiteral("The signature field \"%1\" wasn't found.").arg(name)};
    if (SignatureRead::holdsSignature(pdf, named.back()))
        throw Refusal{QStringLiteral("The field \"%1\" is already signed.").arg(name)};

    // The first widget that a page lists, unless a later one lies on the requested page.
    Target t;
    t.fieldName = name;
    const std::map<QPDFObjGen, int> pageOf = annotationPages(pdf);
    QPDFObjectHandle field = named.back().getObjectHandle();
    QPDFObjectHandle firstWidget;
    bool taken = false;
    // Once a listed widget is taken, a later one replaces it only if it is on request.page. With
    // widgets on pages 2, 0 and 3 and page 0 requested, the first is taken, the second replaces it
    // and the third is skipped.
    for (QPDFFormFieldObjectHelper& candidate : named) {
        for (QPDFAnnotationObjectHelper& annotation : form.getAnnotationsForField(candidate)) {
            QPDFObjectHandle widget = annotation.getObjectHandle();
            if (!firstWidget.isInitialized()) {
                firstWidget = widget;
                if (!taken)
                    field = candidate.getObjectHandle();
            }
            const auto at = pageOf.find(widget.getObjGen());
            if (at == pageOf.end() || (taken && at->second != request.page))
                continue;
            t.widget = widget;
            // The index fits pages because annotationPages counts the same page list in the same
            // order.
            t.page = pages.at(size_t(at->second)).getObjectHandle();
            field = candidate.getObjectHandle();
            taken = true;
        }
    }
    // No page lists any of the widgets, so the first one found is used and t.page stays null.
    if (!taken && firstWidget.isInitialized() && firstWidget.isIndirect()) {
        t.widget = firstWidget;
        taken = true;
    }

    // The dictionary that carries the name, where /V belongs.
    QPDFObjectHandle fieldDict = field;
    // A widget without /T of its own gets its name from a parent, so the search climbs until it
    // meets one. The limit of 32 steps ends it even if the /Parent links form a loop.
    for (int up = 0; up < 32 && !fieldDict.hasKey("/T") && fieldDict.getKey("/Parent").isDictionary(); ++up)
        fieldDict = fieldDict.getKey("/Parent");
    // Both dictionaries are written as whole numbered objects, which a direct dictionary cannot
    // be.
    if (!taken || !t.widget.isIndirect() || !fieldDict.isIndirect())
        throw Refusal{QStringLiteral("This signature field can't be signed (its widget isn't stored the usual way).")};

    fieldDict.replaceKey("/V", sig);
    // fieldDict and the widget are often one and the same object. Noting it twice leaves a single
    // entry, and since its text is produced later, that entry carries both sets of edits.
    noteChanged(changed, fieldDict);
    if (!rectSize(t.widget, &t.w, &t.h)) {
        t.w = request.rect.width();
        t.h = request.rect.height();
    }
    QPDFObjectHandle appearances = QPDFObjectHandle::newDictionary();
    appearances.replaceKey("/N", ap);
    t.widget.replaceKey("/AP", appearances);
    QPDFObjectHandle flags = t.widget.getKey("/F");
    // Other flags survive: 22 (16 + 4 + 2) loses 4 and 2, leaving 16, and then gains 132, giving
    // 148. Print and Locked are cleared and set again, so the lasting losses are Invisible, Hidden
    // and NoView.
    const long long f = flags.isInteger() ? (flags.getIntValue() & ~kClearedFlags) | kSignatureFlags : kSignatureFlags;
    t.widget.replaceKey("/F", QPDFObjectHandle::newInteger(f));
    noteChanged(changed, t.widget);
    return t;
}

// Written as text by hand because the caller needs exact positions: where the /ByteRange line
// starts, where the opening bracket of /Contents stands, and the position just past its closing
// bracket. Nothing may be inserted before these in out afterwards, or all three go stale.
void appendSignatureDictionary(QByteArray& out, OffsetMap& map, QPDFObjectHandle sig,
                               const PdfSigner::Request& request, qsizetype* byteRangeAt, qint64* contentsStart,
                               qint64* contentsEnd)
{
    beginObject(map, out, sig);
    out += "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached\n";
    *byteRangeAt = out.size();
    out += QByteArray(kByteRangePlaceholder) + '\n';
    *contentsStart = out.size() + 10;
    // The ten characters of the key and its space precede the opening bracket, hence the 10 added
    // above. The zeros are hex digits, two for each byte of signature.
    out += "/Contents <" + QByteArray(PdfSigner::kPlaceholderDigits, '0') + ">";
    *contentsEnd = out.size();
    out += '\n';
    const QDateTime time = request.time.isValid() ? request.time : QDateTime::currentDateTime();
    out += "/M " + unparsed(QPDFObjectHandle::newString(pdfDateText(time).toStdString())) + '\n';
    appendTextEntry(out, "/Name", request.name);
    appendTextEntry(out, "/Reason", request.reason);
    appendTextEntry(out, "/Location", request.location);
    appendTextEntry(out, "/ContactInfo", request.contactInfo);
    out += "/Prop_Build << /App << /Name /Quillmar /REx " + unparsed(QPDFObjectHandle::newString(kVersionText))
           + " >> >>\n";
    if (request.certifyLevel != 0) {
        // The level is held to 1 through 3, so a request for 5 is written as 3. docMdpLevel
        // applies the same bounds when reading.
        out += "/Reference [ << /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P "
               + QByteArray::number(qBound(1, request.certifyLevel, 3)) + " /V /1.2 >> >> ]\n";
    }
    out += ">>\nendobj\n";
}

const QString kStructureErrors =
    QStringLiteral("This file has errors in its structure. Save a copy with Save As first, then sign the copy.");

// Checks the file, edits objects in memory, then appends their text, the signature dictionary, the
// appearance and the cross-reference section to a copy of the bytes. The byte range comes last
// because it needs the final length. Failure is reported by throwing, possibly with result half
// filled.
bool prepareDocument(const QByteArray& bytes, const PdfSigner::Request& request, PdfSigner::Prepared* result)
{
    QPDF pdf;
    // This silences the printing of warnings; they are still collected, and the anyWarnings checks
    // below depend on that.
    pdf.setSuppressWarnings(true);
    try {
        // qpdf reads from this memory without copying it, so bytes must stay alive and unchanged
        // as long as pdf is in use.
        pdf.processMemoryFile("document", bytes.constData(), size_t(bytes.size()), nullptr);
    } catch (const QPDFExc& e) {
        // A file that needs a password to open is encrypted too.
        if (e.getErrorCode() == qpdf_e_password)
            throw Refusal{QStringLiteral("This document is password-protected (encrypted); Quillmar can't sign encrypted files yet.")};
        throw;
    }
    // An encrypted file may open without asking for a password, so getting this far does not show
    // that it is unencrypted.
    if (pdf.isEncrypted())
        throw Refusal{QStringLiteral("This document is password-protected (encrypted); Quillmar can't sign encrypted files yet.")};
    if (pdf.anyWarnings())
        throw Refusal{kStructureErrors};
    const qint64 prev = findStartXref(bytes);
    const qint64 base = offsetBase(bytes);
    if (prev < 0 || prev + base >= bytes.size())
        throw Refusal{QStringLiteral("This file's cross-reference table wasn't found.")};
    // The update ends in the same kind of section as the one it chains to: a classic table here,
    // otherwise a cross-reference stream.
    const bool table = isXrefTableAt(bytes, prev + base);

    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle oldSizeValue = trailer.getKey("/Size");
    const int oldSize = oldSizeValue.isInteger() ? oldSizeValue.getIntValueAsInt() : 0;
    QPDFObjectHandle perms = root.getKey("/Perms");
    const int certification = perms.isDictionary() ? docMdpLevel(perms.getKey("/DocMDP")) : 0;

    QPDFAcroFormDocumentHelper form(pdf);
    std::vector<QPDFFormFieldObjectHelper> fields = form.getFormFields();
    std::set<std::string> names;
    bool isSigned = false;
    for (QPDFFormFieldObjectHelper& field : fields) {
        names.insert(field.getFullyQualifiedName());
        if (field.getFieldType() == "/Sig" && SignatureRead::holdsSignature(pdf, field))
            isSigned = true;
    }
    // Level 1 forbids even a further signature. Levels 2 and 3 still allow signing, but not
    // certifying again.
    if (certification == 1)
        throw Refusal{PdfSigner::noChangesAllowedText()};
    if (request.certifyLevel != 0 && (isSigned || certification != 0))
        throw Refusal{QStringLiteral("Only a document that isn't signed yet can be certified. You can still sign it.")};

    std::vector<QPDFObjectHandle> kept;
    ChangedObjects changed;
    // Both numbers are reserved before their objects have any content, because the field and
    // widget must refer to them. Their bodies are appended to out later and never go through
    // changed.
    QPDFObjectHandle sig = newObjectNumber(pdf, oldSize, kept);
    QPDFObjectHandle ap = newObjectNumber(pdf, oldSize, kept);
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    const Target target = request.fieldName.isEmpty()
                              ? newField(pdf, root, pages, names, request, sig, ap, oldSize, kept, changed)
                              : existingField(pdf, form, fields, pages, request, sig, ap, changed);

    QPDFObjectHandle acroForm = root.getKey("/AcroForm");
    if (acroForm.isDictionary()) {
        QPDFObjectHandle sigFlags = acroForm.getKey("/SigFlags");
        // The value 3 combines SignaturesExist (1) and AppendOnly (2). A form that already has it
        // is not written again for this alone.
        if (!sigFlags.isInteger() || sigFlags.getIntValue() != 3) {
            acroForm.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
            noteChanged(changed, acroForm.isIndirect() ? acroForm : root);
        }
    }
    if (request.certifyLevel != 0) {
        if (!perms.isDictionary()) {
            root.replaceKey("/Perms", QPDFObjectHandle::newDictionary());
            perms = root.getKey("/Perms");
        }
        // The certifying signature is reached by two paths, the field's /V and this entry, and
        // both refer to the same object.
        perms.replaceKey("/DocMDP", sig);
        noteChanged(changed, perms.isIndirect() ? perms : root);
    }

    // The one copy of the document's bytes, with room for the update, so that appending never
    // moves them again.
    const QImage& picture = request.appearance;
    QByteArray out;
    // The picture is allowed five bytes a pixel, so 400 by 100 adds 200000. Casting the width
    // first makes the product 64-bit, where int could overflow.
    out.reserve(bytes.size() + PdfSigner::kPlaceholderDigits + 65536 + qsizetype(picture.width()) * picture.height() * 5);
    out += bytes;
    // The old bytes stay an untouched prefix, which keeps the byte ranges of earlier signatures
    // valid. The added line feed only makes the first new object start on its own line.
    if (out.isEmpty() || (!out.endsWith('\n') && !out.endsWith('\r')))
        out += '\n';
    OffsetMap map;
    // The objects are turned into text in their present state, so every edit and noteChanged call
    // has to be done by now.
    for (auto& [id, object] : changed) {
        beginObject(map, out, object);
        out += QByteArray::fromStdString(object.unparseResolved()) + "\nendobj\n";
    }
    QPDFObjectHandle widget = target.widget;
    // True for a widget made by newField. One from existingField is already in changed, and
    // writing it here as well would put it in the update twice.
    if (widget.isIndirect() && !changed.count(widget.getObjGen())) {
        beginObject(map, out, widget);
        out += QByteArray::fromStdString(widget.unparseResolved()) + "\nendobj\n";
    }
    qsizetype byteRangeAt = 0;
    appendSignatureDictionary(out, map, sig, request, &byteRangeAt, &result->contentsStart, &result->contentsEnd);
    writeSignatureAppearance(request.appearance, target.w, target.h, target.page, ap, pdf, oldSize, out, map, kept);
    // qpdf reads objects as they are asked for, and rebuilds a cross-reference table it finds
    // wrong only then: what was read since opening may have come from that rebuilt table, while
    // the update chains to the file's own, which readers then follow to other objects.
    if (pdf.anyWarnings())
        throw Refusal{kStructureErrors};

    // A cross-reference stream is an object itself and needs a number of its own; -1 asks for a
    // table.
    const int xrefStream = table ? -1 : newObjectNumber(pdf, oldSize, kept).getObjectID();
    // Classic table entries hold ten offset digits.
    if (table && out.size() >= kTableOffsetLimit)
        throw Refusal{QStringLiteral("The file is too large to sign.")};
    writeUpdateTail(out, map, oldSize, signingTrailerEntries(trailer, root, prev), xrefStream, base);

    // The gap includes both angle brackets. With contentsStart 50000, contentsEnd 82770 and a file
    // of 90000 bytes, the line reads 0 50000 82770 7230: signed are the first 50000 bytes and the
    // last 7230.
    const QByteArray byteRange = "/ByteRange [0 " + QByteArray::number(result->contentsStart) + ' '
                                 + QByteArray::number(result->contentsEnd) + ' '
                                 + QByteArray::number(out.size() - result->contentsEnd) + ']';
    // Apart from the three numbers the line takes 17 characters, which leaves them 45 digits
    // together.
    if (byteRange.size() > kByteRangeWidth)
        throw Refusal{QStringLiteral("The file is too large to sign.")};
    // Padding to the full width replaces exactly as many bytes as it writes. A shorter or longer
    // text would shift every offset already recorded in the cross-reference section.
    out.replace(byteRangeAt, kByteRangeWidth, byteRange.leftJustified(kByteRangeWidth, ' '));

    result->bytes = std::move(out);
    result->fieldName = target.fieldName;
    return true;
}

} // namespace

namespace SignatureUpdate {

// Works for corners given in either order: 300 110 100 50 is 200 wide and 60 high. On false, w and
// h keep their values, and existingField falls back to the requested size.
bool rectSize(QPDFObjectHandle widget, double* w, double* h)
{
    QPDFObjectHandle rect = widget.getKey("/Rect");
    if (!rect.isArray() || rect.getArrayNItems() != 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = rect.getArrayItem(i);
        if (!item.isNumber())
            return false;
        v[i] = item.getNumericValue();
    }
    *w = qAbs(v[2] - v[0]);
    *h = qAbs(v[3] - v[1]);
    return true;
}

// Returns 0 when the signature does not certify the document, otherwise its level from 1 to 3. The
// first /DocMDP reference decides; references with other transform methods are passed over.
int docMdpLevel(QPDFObjectHandle signature)
{
    if (!signature.isDictionary())
        return 0;
    QPDFObjectHandle references = signature.getKey("/Reference");
    if (!references.isArray())
        return 0;
    for (QPDFObjectHandle& reference : references.getArrayAsVector()) {
        if (!reference.isDictionary() || !reference.getKey("/TransformMethod").isNameAndEquals("/DocMDP"))
            continue;
        QPDFObjectHandle params = reference.getKey("/TransformParams");
        if (params.isDictionary() && params.getKey("/P").isInteger())
            return int(qBound(1LL, params.getKey("/P").getIntValue(), 3LL));
        // Without a usable /P the level is 2, the default of the PDF standard.
        return 2;
    }
    return 0;
}

std::map<QPDFObjGen, int> annotationPages(QPDF& pdf)
{
    std::map<QPDFObjGen, int> pages;
    int index = 0;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (annots.isArray()) {
            for (QPDFObjectHandle& annot : annots.getArrayAsVector()) {
                // Direct annotations have no object number to serve as a key, so they are left
                // out. An annotation listed by several pages ends up with the last of them.
                if (annot.isIndirect())
                    pages[annot.getObjGen()] = index;
            }
        }
        ++index;
    }
    return pages;
}

// The object must be indirect: direct ones all report the number 0 0 and would overwrite each
// other's entry. Noting an object again is harmless.
void noteChanged(ChangedObjects& changed, const QPDFObjectHandle& object)
{
    changed.insert_or_assign(object.getObjGen(), object);
}

QString pdfDateText(const QDateTime& time)
{
    QString text = QStringLiteral("D:") + time.toString(QStringLiteral("yyyyMMddHHmmss"));
    const int offset = time.offsetFromUtc();
    // The format holds whole minutes, so an offset of less than one counts as UTC. An offset of
    // 19800 seconds is 330 minutes and gives +05'30', which pdfDate reads back; the sign comes
    // from offset because minutes has lost it.
    if (offset >= -59 && offset <= 59)
        return text + QLatin1Char('Z');
    const int minutes = qAbs(offset / 60);
    return text + QStringLiteral("%1%2'%3'")
                      .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

void appendTextEntry(QByteArray& out, const char* key, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // Unparsing the string takes care of escaping, so parentheses or backslashes typed by the user
    // cannot end it early.
    out += QByteArray(key) + ' ' + unparsed(QPDFObjectHandle::newUnicodeString(trimmed.toStdString())) + '\n';
}

} // namespace SignatureUpdate

// The two stretches that /ByteRange names, in order; the CMS has to be made over these. They are
// the same before and after finish, which writes only between the brackets.
QList<QByteArray> PdfSigner::Prepared::parts() const
{
    return {bytes.left(contentsStart), bytes.mid(contentsEnd)};
}

bool PdfSigner::prepare(const QByteArray& bytes, const Request& request, Prepared* out, QString* error)
{
    try {
        // Filled locally and moved out on success, so *out keeps its old content when preparation
        // fails.
        Prepared prepared;
        prepareDocument(bytes, request, &prepared);
        *out = std::move(prepared);
        return true;
    } catch (const Refusal& refusal) {
        *error = refusal.text;
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        Log::write(QStringLiteral("signing.log"), QStringLiteral("prepare failed: %1").arg(*error));
    }
    return false;
}

bool PdfSigner::finish(Prepared& prepared, const QByteArray& cms, QString* error)
{
    const QByteArray hex = cms.toHex().toUpper();
    // The two brackets are part of the gap but not of the room for digits.
    const qint64 room = prepared.contentsEnd - prepared.contentsStart - 2;
    if (hex.size() > room || prepared.contentsStart < 0 || prepared.contentsEnd > prepared.bytes.size()) {
        *error = QStringLiteral("The signature is larger than the room kept for it (%1 bytes).").arg(cms.size());
        return false;
    }
    // The digits start just past the opening bracket and overwrite zeros in place, so the file's
    // length and offsets hold. A CMS of 3000 bytes fills 6000 digits; the zeros left over are
    // padding, which cutToDerLength removes on reading.
    std::copy(hex.cbegin(), hex.cend(), prepared.bytes.data() + prepared.contentsStart + 1);
    return true;
}

QString PdfSigner::noChangesAllowedText()
{
    return QStringLiteral("This document is certified with no changes allowed, so it can't be signed again.");
}
