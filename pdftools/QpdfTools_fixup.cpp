#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include "FormScripts.h"
#include "Log.h"
#include "PdfValue.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <map>
#include <set>

// While a document is open, the annotation engine can only create what PDFium creates: lines,
// polygons and polylines are ink annotations and insert marks are text annotations, each with a
// private "/QuillmarType" naming what it really is, and reply links are the private text keys
// "/QuillmarIRT" / "/QuillmarRT" (an /NM text, not an object reference). At save this turns them
// into real PDF structure, together with the page labels, the raw values of formatted fields and
// the font subsets.

namespace QpdfTools {
namespace {

constexpr int kMostStrokeItems = 200000;

// The value of a text-string key, or empty when the key is missing or not a string.
QString text(QPDFObjectHandle dict, const char* key)
{
    QPDFObjectHandle v = dict.getKey(key);
    return v.isString() ? QString::fromStdString(v.getUTF8Value()) : QString();
}

// The name of a key, slash included, or empty.
QString nameOf(QPDFObjectHandle dict, const char* key)
{
    QPDFObjectHandle v = dict.getKey(key);
    return v.isName() ? QString::fromStdString(v.getName()) : QString();
}

// The numbers of the first ink stroke.
std::vector<double> strokeNumbers(QPDFObjectHandle annot)
{
    std::vector<double> numbers;
    QPDFObjectHandle ink = annot.getKey("/InkList");
    if (!ink.isArray() || ink.getArrayNItems() == 0 || !ink.getArrayItem(0).isArray())
        return numbers;
    QPDFObjectHandle stroke = ink.getArrayItem(0);
    const int n = std::min(stroke.getArrayNItems(), kMostStrokeItems);
    for (int i = 0; i < n; ++i) {
        QPDFObjectHandle item = stroke.getArrayItem(i);
        if (item.isNumber())
            numbers.push_back(item.getNumericValue());
    }
    return numbers;
}

QPDFObjectHandle realArray(const std::vector<double>& numbers)
{
    QPDFObjectHandle array = QPDFObjectHandle::newArray();
    for (double v : numbers)
        array.appendItem(QPDFObjectHandle::newReal(v, 3, true));
    return array;
}

// The type a mark named by this program really has when it lost its "/QuillmarType".
QString fallbackType(QPDFObjectHandle annot)
{
    const QString subtype = nameOf(annot, "/Subtype");
    const QString subj = text(annot, "/Subj");
    if (subtype == QLatin1String("/Text") && subj == QLatin1String("Inserted Text"))
        return QStringLiteral("Caret");
    if (subtype == QLatin1String("/Ink") && (subj == QLatin1String("Line") || subj == QLatin1String("Arrow")))
        return QStringLiteral("Line");
    if (subtype == QLatin1String("/Ink") && (subj == QLatin1String("Polygon") || subj == QLatin1String("Cloud")))
        return QStringLiteral("Polygon");
    return QString();
}

// Gives the annotation its real subtype and geometry; false when the type has no conversion or
// the stroke is too short for it (then nothing is changed).
bool convert(QPDFObjectHandle annot, const QString& type)
{
    const QString subj = text(annot, "/Subj");
    if (type == QLatin1String("Caret")) {
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Caret"));
        annot.removeKey("/Name"); // a text annotation's icon; carets have none
        annot.replaceKey("/Sy", QPDFObjectHandle::newName("/None"));
        return true;
    }
    std::vector<double> points = strokeNumbers(annot);
    if (type == QLatin1String("Line")) {
        if (points.size() < 4)
            return false;
        const size_t n = points.size();
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Line"));
        annot.replaceKey("/L", realArray({points[0], points[1], points[n - 2], points[n - 1]}));
        if (subj == QLatin1String("Arrow"))
            annot.replaceKey("/LE", QPDFObjectHandle::parse("[/None /OpenArrow]"));
        annot.removeKey("/InkList");
        return true;
    }
    if (type == QLatin1String("Polygon")) {
        // The stroke closes the shape by repeating its first point; a polygon closes itself.
        const size_t n = points.size();
        if (n >= 4 && points[n - 2] == points[0] && points[n - 1] == points[1])
            points.resize(n - 2);
        if (points.size() < 6)
            return false;
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Polygon"));
        annot.replaceKey("/Vertices", realArray(points));
        if (subj == QLatin1String("Cloud"))
            annot.replaceKey("/BE", QPDFObjectHandle::parse("<< /S /C /I 1 >>"));
        annot.removeKey("/InkList");
        return true;
    }
    if (type == QLatin1String("PolyLine")) {
        if (points.size() < 4)
            return false;
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/PolyLine"));
        annot.replaceKey("/Vertices", realArray(points));
        annot.removeKey("/InkList");
        return true;
    }
    return false;
}

struct Annotations {
    std::vector<QPDFObjectHandle> list;                 // every annotation dictionary, page by page
    std::map<std::string, QPDFObjectHandle> byName;     // the last indirect annotation with each /NM
};

Annotations annotations(QPDF& pdf)
{
    Annotations all;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle list = page.getObjectHandle().getKey("/Annots");
        if (!list.isArray())
            continue;
        for (QPDFObjectHandle item : list.aitems()) {
            if (!item.isDictionary())
                continue;
            all.list.push_back(item);
            QPDFObjectHandle nm = item.getKey("/NM");
            // The newest of several with one name, as every lookup by name takes it.
            if (nm.isString() && item.isIndirect())
                all.byName.insert_or_assign(nm.getUTF8Value(), item);
        }
    }
    return all;
}

// Gives each of `annots` its real type and reply link; true when a private key was removed or
// anything converted.
bool fixAnnotations(const std::vector<QPDFObjectHandle>& annots, const std::map<std::string, QPDFObjectHandle>& byName,
                    int* marks, int* links)
{
    bool dirty = false;
    for (QPDFObjectHandle annot : annots) {
        QString type = text(annot, "/QuillmarType");
        if (type.isEmpty() && text(annot, "/NM").startsWith(QLatin1String("quillmar-")))
            type = fallbackType(annot);
        if (!type.isEmpty() && convert(annot, type))
            ++*marks;
        if (annot.hasKey("/QuillmarType")) {
            annot.removeKey("/QuillmarType");
            dirty = true;
        }
        const QString target = text(annot, "/QuillmarIRT");
        if (target.isEmpty())
            continue;
        const auto found = byName.find(target.toStdString());
        // A reply to itself is no link; the keys stay for a later save to try again.
        if (found == byName.end() || found->second.getObjGen() == annot.getObjGen())
            continue;
        annot.replaceKey("/IRT", found->second);
        if (text(annot, "/QuillmarRT") == QLatin1String("Group"))
            annot.replaceKey("/RT", QPDFObjectHandle::newName("/Group"));
        annot.removeKey("/QuillmarIRT");
        annot.removeKey("/QuillmarRT");
        ++*links;
    }
    return dirty || *marks || *links;
}

} // namespace

void writeLabels(QPDF& pdf, const QList<LabelRange>& labels)
{
    const int pageCount = int(QPDFPageDocumentHelper(pdf).getAllPages().size());
    const QList<LabelRange> ranges = PageLabels::normalized(labels, pageCount);
    QPDFObjectHandle root = pdf.getRoot();
    if (ranges.isEmpty()) {
        root.removeKey("/PageLabels");
        return;
    }
    QPDFNumberTreeObjectHelper tree = QPDFNumberTreeObjectHelper::newEmpty(pdf, true);
    // Pages before the first range would otherwise have no label at all in other readers.
    if (ranges.first().firstPage != 0)
        tree.insert(0, QPDFObjectHandle::parse("<< /S /D >>"));
    for (const LabelRange& r : ranges) {
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        if (r.style != 0)
            dict.replaceKey("/S", QPDFObjectHandle::newName(std::string("/") + r.style));
        if (!r.prefix.isEmpty())
            dict.replaceKey("/P", QPDFObjectHandle::newUnicodeString(r.prefix.toStdString()));
        if (r.start != 1)
            dict.replaceKey("/St", QPDFObjectHandle::newInteger(r.start));
        tree.insert(r.firstPage, dict);
    }
    QPDFObjectHandle treeRoot = tree.getObjectHandle();
    root.replaceKey("/PageLabels", treeRoot.isIndirect() ? treeRoot : pdf.makeIndirectObject(treeRoot));
}

int fixUpUpdatedAnnotations(QPDF& onDisk, QPDF& saved, const std::set<QPDFObjGen>* moved)
{
    // Only the objects of the update are read: an annotation that lies where it lay in the file
    // on disk holds its bytes, and was fixed when they were written.
    std::set<QPDFObjGen> every;
    if (!moved) {
        for (const auto& [number, entry] : saved.getXRefTable()) {
            if (entry.getType() != 0)
                every.insert(number);
        }
    }
    std::vector<QPDFObjectHandle> updated;
    bool replies = false;
    for (const QPDFObjGen& number : moved ? *moved : every) {
        // Only an object of its own can be told apart from what the signed bytes hold.
        QPDFObjectHandle annot = saved.getObject(number);
        if (!annot.isDictionary() || !(annot.hasKey("/QuillmarType") || annot.hasKey("/QuillmarIRT")
                                       || text(annot, "/NM").startsWith(QLatin1String("quillmar-"))))
            continue;
        QPDFObjectHandle old = onDisk.getObject(number.getObj(), number.getGen());
        if (!old.isDictionary() || !PdfValue::same(old, annot)) {
            updated.push_back(annot);
            replies = replies || annot.hasKey("/QuillmarIRT");
        }
    }
    if (updated.empty())
        return 0;
    int marks = 0;
    int links = 0;
    // Reply keys name their target by /NM, which any annotation of the document may carry.
    fixAnnotations(updated, replies ? annotations(saved).byName : std::map<std::string, QPDFObjectHandle>(), &marks,
                   &links);
    return marks + links;
}

namespace {

// The value of a field as text: a name (a button's state) without its slash.
QString valueText(QPDFFormFieldObjectHelper field)
{
    QPDFObjectHandle v = field.getValue();
    if (v.isName())
        return QString::fromStdString(v.getName()).mid(1);
    return v.isString() ? QString::fromStdString(v.getUTF8Value()) : QString();
}

// The results of the form's simple calculations at full precision, by the calculated field's
// name, worked out from the fields' values as filling the form in does: the values of every
// field that bears an operand's name or is its kid, each field once, and the result of a
// calculated operand, over as many passes as filling in takes.
std::map<QString, double> calculatedResults(QPDFAcroFormDocumentHelper& form)
{
    struct Calculated {
        QString name;
        FormScripts::Calc calc;
    };
    std::map<QString, QString> values;
    QList<Calculated> calculated;
    std::set<QPDFObjGen> seen;
    for (QPDFFormFieldObjectHelper& field : form.getFormFields()) {
        QPDFObjectHandle named = namedField(field.getObjectHandle());
        if (!seen.insert(named.getObjGen()).second)
            continue;
        QPDFFormFieldObjectHelper helper(named);
        const QString name = QString::fromStdString(helper.getFullyQualifiedName());
        values.emplace(name, valueText(helper));
        QPDFObjectHandle actions = named.getKey("/AA");
        if (helper.getFieldType() != "/Tx" || !actions.isDictionary() || !actions.getKey("/C").isDictionary())
            continue;
        const FormScripts::Calc calc = FormScripts::calculation(text(actions.getKey("/C"), "/JS"));
        if (!calc.operation.isEmpty())
            calculated.append({name, calc});
    }
    std::map<QString, double> results;
    constexpr int kMostPasses = 5;
    for (int pass = 0; pass < kMostPasses; ++pass) {
        bool changed = false;
        for (const Calculated& target : calculated) {
            QList<double> operands;
            std::set<QString> counted;
            const auto take = [&](const QString& name, const QString& value) {
                if (!counted.insert(name).second)
                    return;
                const auto known = results.find(name);
                operands << (known != results.end() ? known->second : FormScripts::operand(value));
            };
            for (const QString& operand : target.calc.fields) {
                if (const auto same = values.find(operand); same != values.end())
                    take(same->first, same->second);
                // The kids' names follow one another in the sorted map.
                const QString child = operand + QLatin1Char('.');
                for (auto it = values.lower_bound(child); it != values.end() && it->first.startsWith(child); ++it)
                    take(it->first, it->second);
            }
            const double result = FormScripts::calculate(target.calc, operands);
            const auto [at, added] = results.emplace(target.name, result);
            if (added || at->second != result) {
                at->second = result;
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    return results;
}

} // namespace

bool storeRawFormValues(QPDF& pdf)
{
    static const QList<QString> kRawKeystrokes{QStringLiteral("AFNumber_Keystroke"),
                                               QStringLiteral("AFPercent_Keystroke"),
                                               QStringLiteral("AFSpecial_Keystroke")};
    QPDFAcroFormDocumentHelper form(pdf);
    if (!form.hasAcroForm())
        return false;
    const std::map<QString, double> results = calculatedResults(form);
    bool changed = false;
    std::set<QPDFObjGen> seen;
    for (QPDFFormFieldObjectHelper& field : form.getFormFields()) {
        // The value and the scripts belong to the named field, which a widget may only be a kid of.
        QPDFObjectHandle named = namedField(field.getObjectHandle());
        if (!seen.insert(named.getObjGen()).second)
            continue;
        QPDFObjectHandle actions = named.getKey("/AA");
        if (!actions.isDictionary())
            continue;
        QString script;
        const QString format = actions.getKey("/F").isDictionary() ? text(actions.getKey("/F"), "/JS") : QString();
        if (actions.getKey("/K").isDictionary()) {
            script = text(actions.getKey("/K"), "/JS");
        } else if (!format.isEmpty()) {
            // A field nobody types into, such as a calculated one, shows its number through its
            // format alone: it is read back in the format's separator style.
            const FormScripts::ScriptCall call = FormScripts::parse(format);
            bool ok = false;
            const int sepStyle = call.args.value(1).toInt(&ok);
            if (call.name == QLatin1String("AFNumber_Format"))
                script = FormScripts::numberKeystroke(2, ok ? sepStyle : 0, 0, QString(), true);
            else if (call.name == QLatin1String("AFPercent_Format"))
                script = FormScripts::percentKeystroke(2, ok ? sepStyle : 0);
        }
        if (!kRawKeystrokes.contains(FormScripts::parse(script).name) || !named.getKey("/V").isString())
            continue;
        const QString value = text(named, "/V");
        QString committed;
        QString refusal;
        // A calculated field stores its result, not the text its format rounds it to; unless that
        // text is not the one it shows (typed over, or its operands changed by another program).
        const auto result = format.isEmpty()
            ? results.end()
            : results.find(QString::fromStdString(QPDFFormFieldObjectHelper(named).getFullyQualifiedName()));
        if (result != results.end() && FormScripts::display(format, FormScripts::numberText(result->second)) == value)
            committed = FormScripts::numberText(result->second);
        else if (!FormScripts::accept(script, QString(), value, &committed, &refusal))
            continue;
        if (committed != value) {
            named.replaceKey("/V", QPDFObjectHandle::newUnicodeString(committed.toStdString()));
            changed = true;
        }
    }
    return changed;
}

bool fixUp(const QString& in, const QString& out, const QByteArray& password, const QList<LabelRange>* labels,
           bool* changed, QString* error, const QList<QString>& fonts)
{
    bool localChanged = false;
    bool& dirty = changed ? *changed : localChanged;
    dirty = false;
    const bool done = guarded(reportQpdfError, QStringLiteral("fix-up of %1").arg(in), error, [&] {
        QPDF pdf;
        loadFile(pdf, in, password);

        const Annotations all = annotations(pdf);
        int marks = 0;
        int links = 0;
        if (fixAnnotations(all.list, all.byName, &marks, &links))
            dirty = true;
        if (marks || links)
            dirty = true;

        if (labels) {
            writeLabels(pdf, *labels);
            dirty = true;
        }
        if (storeRawFormValues(pdf))
            dirty = true;
        QString fontNotes;
        if (subsetFonts(pdf, fonts, &fontNotes) > 0)
            dirty = true;

        if (dirty) {
            writeToFile(pdf, out);
            Log::write(QStringLiteral("qpdf.log"),
                       QStringLiteral("fix-up: %1 marks given their real type, %2 links made%3")
                           .arg(marks)
                           .arg(links)
                           .arg(labels ? QStringLiteral(", page labels written") : QString()));
        }
        return true;
    });
    if (!done)
        dirty = false;
    return done;
}

} // namespace QpdfTools
