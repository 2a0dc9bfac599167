// Adding form fields, and reading every kind of field back as the record it was written from.

#include "FieldSupport.h"
#include "FormSupport.h"
#include "QpdfTools.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace FieldSupport;
using namespace TestSupport;

namespace {

// Runs the call with an empty second argument and hands back the new document. Names are appended
// to the list passed in, never replaced, so a test that reuses its list must clear it or skip the
// earlier entries.
QByteArray added(const QByteArray& bytes, const QList<FieldDef>& defs, QList<QString>* names = nullptr)
{
    QString error;
    const QByteArray out = QpdfTools::addFields(bytes, QByteArray(), defs, names, &error);
    // EXPECT is needed here because ASSERT can only be used in functions returning void. A failed
    // call is therefore recorded with its message, and the test goes on with empty bytes.
    EXPECT_FALSE(out.isEmpty()) << error.toStdString();
    return out;
}

// One page with a link, and no form.
QByteArray pageWithALink()
{
    // Two pages, so 0 and 1 are the page numbers that exist. The tests below rely on this when
    // they place records outside the document.
    Fixture::Doc doc = Fixture::numberedPages(2);
    // The link sits on the first page only. Annotation counts for page 0 therefore start at one,
    // and the first widget added there comes at index 1.
    doc.pages[0].annots = {"<< /Subtype /Link /Rect [0 0 10 10] >>"};
    return Fixture::build(doc);
}

TEST(AddFields, TheFirstFieldMakesTheFormAsQpdfShowsIt)
{
    QList<QString> names;
    const QByteArray out = added(pageWithALink(), {def(FieldDef::Text, QStringLiteral("Name"))}, &names);
    EXPECT_EQ(names, QList<QString>{QStringLiteral("Name")});
    QTemporaryDir dir;
    // The checks read qpdf's JSON view of the file, where a text string carries the prefix "u:"
    // and a PDF name keeps its slash.
    const JsonPdf json(checkedFile(dir, QStringLiteral("name.pdf"), out));
    const QStringList form{QStringLiteral("/Root"), QStringLiteral("/AcroForm")};
    EXPECT_EQ(json.at(form + QStringList{"/Fields"}).toArray().size(), 1);
    EXPECT_EQ(json.at(form + QStringList{"/DR", "/Font", "/Helv", "/BaseFont"}).toString(), QStringLiteral("/Helvetica"));
    EXPECT_EQ(json.at(form + QStringList{"/DR", "/Font", "/Helv", "/Encoding"}).toString(), QStringLiteral("/WinAnsiEncoding"));
    EXPECT_EQ(json.at(form + QStringList{"/DR", "/Font", "/ZaDb", "/BaseFont"}).toString(), QStringLiteral("/ZapfDingbats"));
    EXPECT_EQ(json.at(form + QStringList{"/DA"}).toString(), QStringLiteral("u:/Helv 0 Tf 0 g"));
    EXPECT_FALSE(json.at(form).toObject().contains(QStringLiteral("/NeedAppearances")));

    const QStringList annots{QStringLiteral("/Root"), QStringLiteral("/Pages"), QStringLiteral("/Kids"),
                             QStringLiteral("#0"), QStringLiteral("/Annots")};
    // ASSERT, because the lines below go on to read entry #1 of this array.
    ASSERT_EQ(json.at(annots).toArray().size(), 2);
    const QJsonObject widget = json.at(annots + QStringList{"#1"}).toObject();
    EXPECT_EQ(widget.value(QStringLiteral("/T")).toString(), QStringLiteral("u:Name"));
    EXPECT_EQ(widget.value(QStringLiteral("/FT")).toString(), QStringLiteral("/Tx"));
    // The default of -1 tells a missing /Ff from one written as 0.
    EXPECT_EQ(widget.value(QStringLiteral("/Ff")).toInt(-1), 0);
    EXPECT_EQ(widget.value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Widget"));
    EXPECT_FALSE(widget.contains(QStringLiteral("/AA")));
    // Both arrays must point to the same object. Comparing the references catches two equal
    // copies, which comparing contents would let through.
    EXPECT_EQ(json.reference(annots, QStringLiteral("#1")), json.reference(form + QStringList{"/Fields"}, QStringLiteral("#0")));
}

TEST(AddFields, EachKindIsWrittenAsTheFormExpectsIt)
{
    FieldDef radioA = def(FieldDef::RadioButton, QStringLiteral("pick"), {72, 500, 20, 20});
    radioA.exportValue = QStringLiteral("A");
    radioA.checked = true;
    // Copied from radioA, so the name, size and height on the page are shared; only the export
    // value, the state and the left edge differ.
    FieldDef radioB = radioA;
    radioB.exportValue = QStringLiteral("B");
    radioB.checked = false;
    radioB.rect.moveLeft(100);
    FieldDef combo = def(FieldDef::ComboBox, QStringLiteral("colour"), {72, 450, 120, 20});
    combo.options = {QStringLiteral("Red"), QStringLiteral("Green")};
    // The second option has no export value of its own. It is expected as the plain string
    // "Green", while "Red" becomes a pair with the export value first.
    combo.optionExports = {QStringLiteral("r"), QString()};
    combo.editable = true;
    combo.sort = true;
    FieldDef comb = def(FieldDef::Text, QStringLiteral("code"), {72, 400, 120, 20});
    comb.comb = true;
    FieldDef list = def(FieldDef::ListBox, QStringLiteral("langs"), {72, 300, 120, 60});
    list.options = {QStringLiteral("en")};
    // A list box is expected to come out without /Q, even though its record asks for an alignment.
    list.alignment = 2;
    FieldDef total = def(FieldDef::Text, QStringLiteral("total"), {72, 250, 120, 20});
    total.calculate = QStringLiteral("AFSimple_Calculate(\"SUM\", new Array (\"a\", \"b\"));");
    FieldDef box = def(FieldDef::CheckBox, QStringLiteral("agree"), {72, 200, 20, 20});
    // With no export value given, a checked box is expected to take the state name /Yes.
    box.exportValue.clear();
    box.checked = true;
    FieldDef offBox = box;
    offBox.name = QStringLiteral("offBox");
    offBox.checked = false;
    // This calculated field is placed before "total" in the call, so that the calculation order in
    // /CO can be checked against the order of the records.
    FieldDef calcFirst = def(FieldDef::Text, QStringLiteral("sum"), {200, 250, 120, 20});
    calcFirst.calculate = QStringLiteral("AFSimple_Calculate(\"SUM\", new Array (\"x\"));");

    QList<QString> names;
    const QByteArray first =
        added(pageWithALink(), {calcFirst, radioA, radioB, combo, comb, list, total, box, offBox}, &names);
    // One name is reported for each record added, so the two radio buttons give "pick" twice
    // although they share a field.
    EXPECT_EQ(names, (QList<QString>{"sum", "pick", "pick", "colour", "code", "langs", "total", "agree", "offBox"}));

    // A third radio button of the name joins the group in a later call; so does nothing else.
    FieldDef radioC = radioB;
    // The font size, keystroke script and read-only flag set here belong to the field, not to a
    // single button. The checks below expect the existing group to stay unchanged by them.
    radioC.exportValue = QStringLiteral("C");
    radioC.fontSize = 20;
    radioC.rect.moveLeft(130);
    radioC.keystroke = QStringLiteral("AFNumber_Keystroke(0, 0, 0, 0, \"\", true);");
    radioC.readOnly = true;
    FieldDef again = def(FieldDef::Text, QStringLiteral("code"), {300, 400, 120, 20});
    const QByteArray second = added(first, {radioC, again}, &names);
    // The list still holds the nine names from the first call, so the names of this call start at
    // index 9.
    EXPECT_EQ(names.mid(9), (QList<QString>{"pick", "code"}));

    QTemporaryDir dir;
    const JsonPdf json(checkedFile(dir, QStringLiteral("kinds.pdf"), second));
    const QStringList form{QStringLiteral("/Root"), QStringLiteral("/AcroForm")};
    QHash<QString, QJsonObject> fieldsByName;
    QList<QString> order;
    const QJsonArray fields = json.at(form + QStringList{"/Fields"}).toArray();
    for (int i = 0; i < fields.size(); ++i) {
        const QJsonObject f = json.at(form + QStringList{"/Fields", QStringLiteral("#%1").arg(i)}).toObject();
        // Drops the "u:" that the JSON view puts before the text.
        const QString name = f.value(QStringLiteral("/T")).toString().mid(2);
        order << name;
        // Inserting a name again replaces its earlier entry, so the map ends up with the later
        // "code" field. The order list keeps both.
        fieldsByName.insert(name, f);
    }
    // Only the radio group enters /Fields for its three widgets; the second "code" is a field of its own.
    EXPECT_EQ(order, (QList<QString>{"sum", "pick", "colour", "code", "langs", "total", "agree", "offBox", "code"}));

    const QJsonObject pick = fieldsByName.value(QStringLiteral("pick"));
    // 49152 is 32768 for a radio group plus 16384 for not letting a click turn the chosen button
    // off. The read-only flag of the third button would have added 1.
    EXPECT_EQ(pick.value(QStringLiteral("/Ff")).toInt(), 49152);
    // The value comes from the button that was checked, and the unchecked one joining later must
    // not disturb it. The same state is expected as the default.
    EXPECT_EQ(pick.value(QStringLiteral("/V")).toString(), QStringLiteral("/A"));
    EXPECT_EQ(pick.value(QStringLiteral("/DV")).toString(), QStringLiteral("/A"));
    // Size 0 lets the viewer choose the size; the 20 asked for by the third button must not appear
    // here.
    EXPECT_EQ(pick.value(QStringLiteral("/DA")).toString(), QStringLiteral("u:/ZaDb 0 Tf 0.00 0.00 0.00 rg"));
    EXPECT_FALSE(pick.contains(QStringLiteral("/AA")));
    const QJsonArray kids = pick.value(QStringLiteral("/Kids")).toArray();
    ASSERT_EQ(kids.size(), 3);
    for (const QJsonValue& kid : kids) {
        const QJsonObject widget = json.resolve(kid).toObject();
        // The name and type live on the group, and a widget reaches them through /Parent. With a
        // /T of its own, a kid would count as a separate named field.
        EXPECT_FALSE(widget.contains(QStringLiteral("/T")));
        EXPECT_FALSE(widget.contains(QStringLiteral("/FT")));
        EXPECT_EQ(json.resolve(widget.value(QStringLiteral("/Parent"))).toObject(), pick);
    }
    // Kids keep the order in which they joined, so index 2 is the button from the second call.
    EXPECT_EQ(json.resolve(kids.at(2)).toObject().value(QStringLiteral("/AS")).toString(), QStringLiteral("/Off"));

    const QJsonObject colour = fieldsByName.value(QStringLiteral("colour"));
    // 917504 is 131072 for a combo box, 262144 for editable and 524288 for sorted.
    EXPECT_EQ(colour.value(QStringLiteral("/Ff")).toInt(), 917504);
    EXPECT_EQ(colour.value(QStringLiteral("/Opt")).toArray(),
              (QJsonArray{QJsonArray{"u:r", "u:Red"}, "u:Green"}));
    const QJsonObject code = fieldsByName.value(QStringLiteral("code"));
    EXPECT_EQ(code.value(QStringLiteral("/Ff")).toInt(), 0);
    EXPECT_FALSE(code.contains(QStringLiteral("/MaxLen")));
    EXPECT_FALSE(fieldsByName.value(QStringLiteral("langs")).contains(QStringLiteral("/Q")));
    EXPECT_EQ(fieldsByName.value(QStringLiteral("agree")).value(QStringLiteral("/V")).toString(), QStringLiteral("/Yes"));
    EXPECT_EQ(fieldsByName.value(QStringLiteral("agree")).value(QStringLiteral("/DV")).toString(), QStringLiteral("/Yes"));
    EXPECT_EQ(fieldsByName.value(QStringLiteral("offBox")).value(QStringLiteral("/V")).toString(), QStringLiteral("/Off"));
    // Only the checked box is expected to have a default state; one that is off gets /V but no
    // /DV.
    EXPECT_FALSE(fieldsByName.value(QStringLiteral("offBox")).contains(QStringLiteral("/DV")));

    const QJsonObject totalField = fieldsByName.value(QStringLiteral("total"));
    const QJsonObject aa = totalField.value(QStringLiteral("/AA")).toObject();
    // Only the calculate script was set, so no entries for the other three scripts may appear.
    EXPECT_EQ(aa.keys(), QStringList{QStringLiteral("/C")});
    EXPECT_EQ(aa.value(QStringLiteral("/C")).toObject().value(QStringLiteral("/S")).toString(), QStringLiteral("/JavaScript"));
    EXPECT_EQ(aa.value(QStringLiteral("/C")).toObject().value(QStringLiteral("/JS")).toString(), "u:" + total.calculate);
    const QJsonArray co = json.at(form + QStringList{"/CO"}).toArray();
    ASSERT_EQ(co.size(), 2);
    EXPECT_EQ(json.resolve(co.at(0)).toObject().value(QStringLiteral("/T")).toString(), QStringLiteral("u:sum"));
    // The entry must lead to the whole field dictionary found through /Fields, not just to one
    // with the same name.
    EXPECT_EQ(json.resolve(co.at(1)).toObject(), totalField);
    EXPECT_FALSE(json.at(form).toObject().contains(QStringLiteral("/NeedAppearances")));
}

TEST(AddFields, RecordsThatDoNotFitAreSkippedAndNotReported)
{
    FieldDef before = def(FieldDef::Text, QStringLiteral("before"));
    // The two bad page numbers lie just outside the valid range of 0 to 1, one on each side.
    before.page = -1;
    FieldDef beyond = def(FieldDef::Text, QStringLiteral("beyond"));
    beyond.page = 2;
    FieldDef unnamed = def(FieldDef::CheckBox, QString());
    FieldDef kept = def(FieldDef::Text, QStringLiteral("kept"));
    kept.page = 1;
    QList<QString> names;
    const QByteArray out = added(pageWithALink(), {before, beyond, unnamed, kept}, &names);
    EXPECT_EQ(names, QList<QString>{QStringLiteral("kept")});
    Loaded loaded(out);
    EXPECT_EQ(loaded.namesIn("/Fields"), QStringLiteral("kept"));
    EXPECT_EQ(loaded.annotCount(0), 1);
    // The kept field lands on the second page, while page 0 still has nothing but its link.
    EXPECT_EQ(loaded.annotCount(1), 1);

    // Nothing to add still gives the document, with the form made sure of.
    const QByteArray none = added(pageWithALink(), {unnamed}, nullptr);
    // The call succeeds with no usable record, and the form it leaves must already have the font
    // used for check marks.
    Loaded empty(none);
    EXPECT_TRUE(empty.acroForm().getKey("/DR").getKey("/Font").getKey("/ZaDb").isDictionary());
    EXPECT_EQ(empty.namesIn("/Fields"), QString());
}

TEST(AddFields, ARadioButtonNeverJoinsAFieldOfAnotherKind)
{
    const QByteArray text = added(pageWithALink(), {def(FieldDef::Text, QStringLiteral("Name"))});
    FieldDef radio = def(FieldDef::RadioButton, QStringLiteral("Name"), {72, 500, 20, 20});
    // Checked on purpose: if the button were merged into the text field, its state would show up
    // as /V below.
    radio.checked = true;
    FieldDef check = def(FieldDef::CheckBox, QStringLiteral("box"), {72, 450, 20, 20});
    QList<QString> names;
    const QByteArray out = added(text, {radio, check}, &names);
    // The radio button is left out of the names, but the record after it is still added. One
    // refused record doesn't stop the call.
    EXPECT_EQ(names, QList<QString>{QStringLiteral("box")});
    Loaded loaded(out);
    QPDFObjectHandle field = loaded.field(QStringLiteral("Name"));
    // No /Kids means that the text field was not turned into a group to hold the button.
    EXPECT_FALSE(field.hasKey("/Kids"));
    EXPECT_EQ(shown(field.getKey("/FT")), QStringLiteral("/Tx"));
    EXPECT_FALSE(field.hasKey("/V"));
    // The link, the text field and the check box. The refused radio button must not leave a widget
    // behind on the page.
    EXPECT_EQ(loaded.annotCount(0), 3);

    // A second radio record of a new name makes its own group, the next joins it.
    FieldDef other = radio;
    other.name = QStringLiteral("other");
    FieldDef third = other;
    third.exportValue = QStringLiteral("No");
    third.checked = false;
    // Needed because the next call appends, and "box" would otherwise still be in front.
    names.clear();
    Loaded grouped(added(out, {other, third}, &names));
    EXPECT_EQ(names, (QList<QString>{"other", "other"}));
    EXPECT_EQ(grouped.field(QStringLiteral("other")).getKey("/Kids").getArrayNItems(), 2);
}

TEST(AddFields, ExistingFormResourcesAreKept)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {"<< /Subtype /Widget /FT /Tx /T (old) /Rect [0 0 50 20] >>"};
    // /Helv deliberately points to Times-Roman here, so that the test can tell a kept font from
    // one overwritten with the usual Helvetica.
    doc.formExtra = "/DA (/Helv 11 Tf 0 g) /NeedAppearances true /DR << /Font << /Helv << /Type /Font /Subtype /Type1 "
                    "/BaseFont /Times-Roman >> >> >>";
    Loaded loaded(added(Fixture::build(doc), {def(FieldDef::Text, QStringLiteral("new"))}));
    QPDFObjectHandle form = loaded.acroForm();
    EXPECT_EQ(shown(form.getKey("/DA")), QStringLiteral("(/Helv 11 Tf 0 g)"));
    // The flag was true in the source document, so its absence shows that adding a field removes
    // it.
    EXPECT_FALSE(form.hasKey("/NeedAppearances"));
    EXPECT_EQ(shown(form.getKey("/DR").getKey("/Font").getKey("/Helv").getKey("/BaseFont")), QStringLiteral("/Times-Roman"));
    // The missing font is filled in beside the existing one, so the resources are merged entry by
    // entry instead of being kept or replaced as a whole.
    EXPECT_EQ(shown(form.getKey("/DR").getKey("/Font").getKey("/ZaDb").getKey("/BaseFont")), QStringLiteral("/ZapfDingbats"));
    EXPECT_EQ(loaded.namesIn("/Fields"), QStringLiteral("old new"));
}

// One record of every type and kind, each read back as it was written.
QList<FieldDef> everyKind()
{
    QList<FieldDef> defs;
    // Lays the records out three to a row with 30 points between them, replacing the rectangle
    // they came with. Index 4 gets x = 40 + 180 * 1 = 220 and y = 660 - 90 * 1 = 570. The returned
    // pointer is good only until the next call, since appending may move the list's storage.
    auto add = [&](FieldDef d) {
        d.rect = QRectF(40 + 180 * (defs.size() % 3), 660 - 90 * (defs.size() / 3), 150, 60);
        defs.append(d);
        return &defs.last();
    };
    FieldDef* text = add(def(FieldDef::Text, QStringLiteral("person.name")));
    // The dash lies outside Latin-1, so this also checks that text survives as Unicode.
    text->tooltip = QStringLiteral("Your name — as on the passport");
    text->fontSize = 11;
    text->textColor = QColor(200, 30, 60);
    text->borderColor = QColor(10, 20, 230);
    text->borderWidth = 2;
    text->borderStyle = QStringLiteral("D");
    text->fillColor = QColor(240, 240, 200);
    text->alignment = 2;
    text->maxLen = 20;
    text->required = true;
    text->doNotSpellCheck = true;
    text->doNotScroll = true;
    text->value = QStringLiteral("Zoë");
    text->defaultValue = QStringLiteral("nobody");
    text->keystroke = QStringLiteral("AFSpecial_Keystroke(2);");
    text->format = QStringLiteral("AFSpecial_Format(2);");
    text->validate = QStringLiteral("AFRange_Validate(true, 0, true, 10);");
    text->calculate = QStringLiteral("AFSimple_Calculate(\"SUM\", new Array (\"a\"));");

    FieldDef* notes = add(def(FieldDef::Text, QStringLiteral("notes")));
    notes->multiline = true;
    notes->password = true;
    notes->value = QStringLiteral("one\ntwo");
    notes->readOnly = true;

    FieldDef* comb = add(def(FieldDef::Text, QStringLiteral("pin")));
    comb->comb = true;
    // Comb cells are counted by the maximum length, so four characters are written into six cells
    // here.
    comb->maxLen = 6;
    comb->value = QStringLiteral("1234");
    comb->alignment = 1;

    FieldDef* date = add(def(FieldDef::Text, QStringLiteral("when")));
    date->kind = QStringLiteral("date");
    date->format = QStringLiteral("AFDate_FormatEx(\"yyyy-mm-dd\");");
    date->keystroke = QStringLiteral("AFDate_KeystrokeEx(\"yyyy-mm-dd\");");
    date->value = QStringLiteral("2024-02-29");

    FieldDef* barcode = add(def(FieldDef::Text, QStringLiteral("code")));
    barcode->kind = QStringLiteral("barcode");
    barcode->barcode = QStringLiteral("PDF417");
    barcode->barcodeFields = {QStringLiteral("person.name"), QStringLiteral("when")};
    barcode->barcodeSep = QStringLiteral(";");
    // The values of the two listed fields joined by the separator, spelled out here to match what
    // those records hold.
    barcode->value = QStringLiteral("Zoë;2024-02-29");
    barcode->readOnly = true;

    FieldDef* box = add(def(FieldDef::CheckBox, QStringLiteral("agree")));
    box->exportValue = QStringLiteral("Agreed");
    box->checked = true;
    // The value repeats the export value because reading a checked box gives its state back as the
    // value. Leaving it out would make the comparison fail.
    box->value = QStringLiteral("Agreed");
    box->defaultValue = QStringLiteral("Agreed");
    box->checkStyle = QStringLiteral("cross");
    box->textColor = QColor(0, 128, 0);
    box->borderColor = QColor(0, 0, 0);

    for (const char* exported : {"A", "B"}) {
        FieldDef* radio = add(def(FieldDef::RadioButton, QStringLiteral("pick")));
        radio->exportValue = QLatin1String(exported);
        radio->checked = radio->exportValue == QLatin1String("A");
        // The value and default belong to the group, so both buttons carry "A" and only the
        // checked flag differs between them.
        radio->value = QStringLiteral("A");
        radio->defaultValue = QStringLiteral("A");
        radio->checkStyle = QStringLiteral("circle");
        radio->required = true;
    }

    FieldDef* combo = add(def(FieldDef::ComboBox, QStringLiteral("colour")));
    combo->options = {QStringLiteral("Red"), QStringLiteral("Green")};
    combo->optionExports = {QStringLiteral("r"), QStringLiteral("g")};
    combo->editable = true;
    combo->sort = true;
    // The value is the export value "g", not the caption "Green".
    combo->value = QStringLiteral("g");
    combo->alignment = 1;
    combo->fontSize = 9;

    FieldDef* list = add(def(FieldDef::ListBox, QStringLiteral("langs")));
    list->options = {QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("de")};
    // Spelled out although the two lists are equal, because the export values are compared as well
    // and must come back one for each option.
    list->optionExports = list->options;
    list->multiSelect = true;
    list->value = QStringLiteral("fr");
    list->defaultValue = QStringLiteral("en");

    FieldDef* reset = add(def(FieldDef::PushButton, QStringLiteral("reset")));
    reset->label = QStringLiteral("Start again");
    reset->action = QStringLiteral("reset");
    reset->borderColor = QColor(90, 90, 90);

    FieldDef* image = add(def(FieldDef::PushButton, QStringLiteral("photo")));
    image->kind = QStringLiteral("image");
    image->tooltip = QStringLiteral("A picture");
    image->noPrint = true;

    FieldDef* signature = add(def(FieldDef::Signature, QStringLiteral("signature")));
    signature->borderColor = QColor(0, 0, 255);
    return defs;
}

// Compares colours within a tolerance, since they are stored in the file as rounded decimals. An
// invalid colour means none was set, and then both sides must be invalid. A failed ASSERT leaves
// only this helper, so the caller goes on to its other checks.
void expectNear(const QColor& read, const QColor& written, double precision, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(read.isValid(), written.isValid());
    if (!written.isValid())
        return;
    EXPECT_NEAR(read.redF(), written.redF(), precision);
    EXPECT_NEAR(read.greenF(), written.greenF(), precision);
    EXPECT_NEAR(read.blueF(), written.blueF(), precision);
}

TEST(ReadFieldDefs, EveryKindReadsBackAsItWasWritten)
{
    const QList<FieldDef> defs = everyKind();
    QList<QString> names;
    const QByteArray out = added(Fixture::build(Fixture::numberedPages(1)), defs, &names);
    // Equal counts mean that no record was skipped, which the comparison by index below depends
    // on.
    EXPECT_EQ(names.size(), defs.size());
    QList<FieldDef> read;
    QString error;
    ASSERT_TRUE(QpdfTools::readFieldDefs(out, QByteArray(), 0, &read, &error)) << error.toStdString();
    // Must stop the test on a mismatch, because the loop indexes both lists with the same number.
    ASSERT_EQ(read.size(), defs.size());
    for (qsizetype i = 0; i < defs.size(); ++i) {
        const FieldDef& w = defs[i];
        const FieldDef& r = read[i];
        SCOPED_TRACE(w.name.toStdString() + " " + std::to_string(w.type));
        EXPECT_EQ(r.page, 0);
        // Widgets are numbered from 0 in the order they were added, so the index in the list is
        // also the expected widget number.
        EXPECT_EQ(r.widget, i);
        EXPECT_EQ(r.type, w.type);
        EXPECT_EQ(r.name, w.name);
        EXPECT_EQ(r.kind, w.kind);
        EXPECT_EQ(r.rect, w.rect);
        EXPECT_EQ(r.tooltip, w.tooltip);
        EXPECT_EQ(std::tuple(r.readOnly, r.required, r.multiline, r.password, r.comb, r.doNotScroll, r.doNotSpellCheck),
                  std::tuple(w.readOnly, w.required, w.multiline, w.password, w.comb, w.doNotScroll, w.doNotSpellCheck));
        EXPECT_EQ(std::tuple(r.editable, r.sort, r.multiSelect), std::tuple(w.editable, w.sort, w.multiSelect));
        EXPECT_EQ(std::tuple(r.hidden, r.noPrint), std::tuple(w.hidden, w.noPrint));
        const bool button = w.type == FieldDef::CheckBox || w.type == FieldDef::RadioButton;
        // Check boxes and radio buttons are written with size 0, so a size in their record is not
        // expected back.
        EXPECT_EQ(r.fontSize, button ? 0.0 : w.fontSize);
        // Text colours are written with two decimals, so they can be off by half of the last
        // place: 200 / 255 = 0.7843 becomes 0.78. The border and fill get a tolerance that allows
        // rounding to three decimals.
        expectNear(r.textColor, w.textColor, 0.005, "text colour");
        expectNear(r.borderColor, w.borderColor, 0.0005, "border colour");
        expectNear(r.fillColor, w.fillColor, 0.0005, "fill colour");
        // Without a border colour, the width in the record is not expected to survive.
        if (w.borderColor.isValid()) {
            EXPECT_EQ(r.borderWidth, w.borderWidth);
        }
        EXPECT_EQ(r.borderStyle, w.borderStyle);
        // Alignment is kept for text fields and combo boxes only; other types read back as 0
        // whatever the record said.
        EXPECT_EQ(r.alignment, w.type == FieldDef::Text || w.type == FieldDef::ComboBox ? w.alignment : 0);
        EXPECT_EQ(r.maxLen, w.maxLen);
        EXPECT_EQ(r.options, w.options);
        EXPECT_EQ(r.optionExports, w.optionExports);
        EXPECT_EQ(std::tuple(r.keystroke, r.format, r.validate, r.calculate),
                  std::tuple(w.keystroke, w.format, w.validate, w.calculate));
        EXPECT_EQ(r.barcode, w.barcode);
        EXPECT_EQ(r.barcodeFields, w.barcodeFields);
        // Fields that are not barcodes read back with a tab as the separator, whatever their
        // record holds.
        EXPECT_EQ(r.barcodeSep, w.kind == QLatin1String("barcode") ? w.barcodeSep : QStringLiteral("\t"));
        EXPECT_EQ(r.value, w.value);
        EXPECT_EQ(r.defaultValue, w.defaultValue);
        EXPECT_EQ(r.exportValue, w.exportValue);
        EXPECT_EQ(r.checked, w.checked);
        EXPECT_EQ(r.checkStyle, w.checkStyle);
        EXPECT_EQ(r.label, w.label);
        EXPECT_EQ(r.action, w.action);
    }

    // Every field drawn where it stands, as poppler shows it.
    QTemporaryDir dir;
    const QString path = checkedFile(dir, QStringLiteral("every-kind.pdf"), out);
    // Pages count from 1 here but from 0 in the records. At 72 dots per inch one pixel is one
    // point, so field rectangles can be used as pixel positions without scaling.
    const QImage page = TestSupport::render(path, 1, 72);
    ASSERT_FALSE(page.isNull());
    // Kept for looking at by eye; the test does not depend on the saved picture.
    page.save(FormSupport::outputFolder() + QStringLiteral("/every-kind.png"));
    for (const FieldDef& d : defs) {
        SCOPED_TRACE(d.name.toStdString());
        if (d.kind == QLatin1String("image") || (d.type == FieldDef::RadioButton && !d.checked))
            continue;   // a button without a caption and a radio button that is off show only a light box
        // PDF measures y upwards and the image downwards, so the rectangle is flipped within a
        // page height of 792. The first field spans 660 to 720, and its top edge lands at 792 -
        // 720 = 72. The extra pixel on each side catches borders that rounding or smoothing pushes
        // outwards.
        const QRect box = QRectF(d.rect.x(), 792 - d.rect.bottom(), d.rect.width(), d.rect.height()).toRect().adjusted(-1, -1, 1, 1);
        int dark = 0;
        // Counts the pixels darker than mid grey. Pure blue, the border of the signature field,
        // has a grey value of 39 and so counts as dark, while a light fill does not.
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                dark += qGray(page.pixel(x, y)) < 128;
        // A few stray pixels are not enough to show that the field was drawn.
        EXPECT_GT(dark, 4);
    }
}

} // namespace
