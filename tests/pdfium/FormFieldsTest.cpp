// Form fields through their widgets: every getter on a fixture with each kind of field, clicks
// on check boxes, radio buttons and push buttons, choices in lists and combo boxes, what a draw
// and a save then show, and hostile field trees.

#include "EditSupport.h"
#include "FixtureBuilder.h"
#include "LayerSupport.h"
#include "Witness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QImage>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace LayerTest;

namespace {

// A std::unique_ptr calls its deleter only for a non-null pointer, so an AnnotPtr around a failed
// FPDFPage_GetAnnot closes nothing.
struct AnnotCloser {
    void operator()(FPDF_ANNOTATION a) const { FPDFPage_CloseAnnot(a); }
};
using AnnotPtr = std::unique_ptr<LAnnot, AnnotCloser>;

struct FormCloser {
    void operator()(FPDF_FORMHANDLE f) const { FPDFDOC_ExitFormFillEnvironment(f); }
};
using FormPtr = std::unique_ptr<LForm, FormCloser>;

// Appearance states drawn as a filled box (on) or nothing (off).
const Fixture::Stream kOn{"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 g 2 2 16 16 re f"};
const Fixture::Stream kOff{"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", ""};

// The fixture with one of every kind of field (see FixtureBuilder.h).
Fixture::Doc formDoc(const QString& marker = QString())
{
    // The marker is the path a Launch action would leave behind if it ran. ClicksOnButtons passes
    // one and checks that no such file appears; the other tests leave it empty.
    return Fixture::formFieldsDoc(marker);
}

// Member order matters, because members are destroyed in reverse: the form environment goes first,
// while its info struct, the page and the document still exist. Moving form above the others would
// tear it down after what it points to.
struct Opened {
    Loaded loaded;
    PagePtr page;
    FPDF_FORMFILLINFO info{};
    FormPtr form;
};

// Returns the struct on the heap because the form environment keeps the address of info, which
// must not move. Nothing is asserted here: page or form may come back null, so callers that expect
// a broken file test for it themselves.
std::unique_ptr<Opened> open(const QByteArray& bytes)
{
    auto o = std::make_unique<Opened>();
    o->loaded = load(bytes);
    o->page.reset(FPDF_LoadPage(o->loaded.get(), 0));
    // The braces on info left every callback null, so a test that needs one sets it after open
    // returns, as ClicksOnButtons does with the URI callback.
    o->info.version = 1;
    o->form.reset(FPDFDOC_InitFormFillEnvironment(o->loaded.get(), &o->info));
    FORM_OnAfterLoadPage(o->page.get(), o->form.get());
    return o;
}

// Adapts the form getters, which take an FPDF_WCHAR buffer, to the shared text helper, which hands
// out a void pointer. The length passes through unchanged and counts bytes, not characters.
QString formText(const std::function<unsigned long(FPDF_WCHAR*, unsigned long)>& read)
{
    return text([&](void* b, unsigned long n) { return read(static_cast<FPDF_WCHAR*>(b), n); });
}

// Sends a move, a press and a release to the centre of the annotation's rectangle, in page
// coordinates with y going up. The index is the position in the page's /Annots, where the fixture
// has a link at 0, so widgets start at 1.
void click(Opened& o, int index)
{
    AnnotPtr a(FPDFPage_GetAnnot(o.page.get(), index));
    FS_RECTF r{};
    // A fatal assertion in a helper returns from the helper only. The calling test goes on after a
    // failure here, with no click sent.
    ASSERT_TRUE(FPDFAnnot_GetRect(a.get(), &r));
    const double x = (r.left + r.right) / 2;
    const double y = (r.top + r.bottom) / 2;
    FORM_OnMouseMove(o.form.get(), o.page.get(), 0, x, y);
    FORM_OnLButtonDown(o.form.get(), o.page.get(), 0, x, y);
    FORM_OnLButtonUp(o.form.get(), o.page.get(), 0, x, y);
}

// Gives an empty string for anything that is not a stream, so a missing appearance shows up as a
// failed text search and not as an exception. The generalized level undoes general-purpose filters
// such as Flate, so the content operators can be searched as text.
std::string streamText(QPDFObjectHandle stream)
{
    if (!stream.isStream())
        return {};
    auto data = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Takes image coordinates, with y going down from the top, so callers flip a page y themselves:
// 570 on a page 792 high becomes row 222. Grey levels 0 to 127 count as dark.
bool darkAt(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y)) < 128;
}

// Opens a new annotation handle for each call, so the answer reflects the document after the last
// click and not something held by an older handle.
bool checked(Opened& o, int index)
{
    AnnotPtr a(FPDFPage_GetAnnot(o.page.get(), index));
    return FPDFAnnot_IsChecked(o.form.get(), a.get());
}

// Reads the value of the field, not of the single widget: the three radio buttons of one group all
// report the same value, whichever of them is asked.
QString value(Opened& o, int index)
{
    AnnotPtr a(FPDFPage_GetAnnot(o.page.get(), index));
    return formText([&](FPDF_WCHAR* b, unsigned long n) { return FPDFAnnot_GetFormFieldValue(o.form.get(), a.get(), b, n); });
}

// These are the annotation's own flags (/F: hidden, print), not the field flags (/Ff) that
// FPDFAnnot_GetFormFieldFlags returns.
int flags(Opened& o, int index)
{
    AnnotPtr a(FPDFPage_GetAnnot(o.page.get(), index));
    return FPDFAnnot_GetFlags(a.get());
}

} // namespace

// Every getter on every widget of the fixture.
TEST(FormFields, EveryGetterOnEveryWidget)
{
    // One row per widget. A null exportValue means the getter must report length 0, an empty
    // options list means an option count of -1, and selected holds option indices in rising order,
    // because the loop below collects them that way.
    struct Expected {
        int index;
        int type;
        int flags;
        const char* name;
        const char* value;
        const char* exportValue;   // check boxes and radio buttons
        bool checked;
        QStringList options;
        QList<int> selected;
        float fontSize;            // widgets without /DA of their own take the form's (/Helv 0 Tf 0 g)
        int color;                 // 0xRRGGBB, -1: no colour operator
        const char* alternate;
    };
    // For choice fields the value is the export string, not the label: "size" has the value "l"
    // while its chosen option 1 reads "Large". With several options chosen the getter gives the
    // first, so "langs" reads "en" although 0 and 2 are both selected. A name such as "a.b.c"
    // joins the partial names of parent and child fields with dots.
    const Expected table[] = {
        {1, FPDF_FORMFIELD_TEXTFIELD, 0, "a.b.c", "hello", nullptr, false, {}, {}, 9, 0xFF0000, "Alternate c"},
        {2, FPDF_FORMFIELD_TEXTFIELD, FPDF_FORMFLAG_TEXT_MULTILINE, "notes", "line one", nullptr, false, {}, {}, 0, 0x000000, ""},
        {3, FPDF_FORMFIELD_CHECKBOX, 0, "agree", "Yes", "Yes", true, {}, {}, 0, 0, ""},
        {4, FPDF_FORMFIELD_RADIOBUTTON, 49152, "pick", "two", "one", false, {}, {}, 0, 0, ""},
        {5, FPDF_FORMFIELD_RADIOBUTTON, 49152, "pick", "two", "two", true, {}, {}, 0, 0, ""},
        {6, FPDF_FORMFIELD_RADIOBUTTON, 49152, "pick", "two", "three", false, {}, {}, 0, 0, ""},
        {7, FPDF_FORMFIELD_COMBOBOX, FPDF_FORMFLAG_CHOICE_COMBO | FPDF_FORMFLAG_CHOICE_EDIT, "city", "Paris", nullptr, false,
         {"Paris", "Rome"}, {0}, 9, 0xFF0000, ""},
        {8, FPDF_FORMFIELD_COMBOBOX, FPDF_FORMFLAG_CHOICE_COMBO, "size", "l", nullptr, false, {"Small", "Large"}, {1}, 9, 0, ""},
        {9, FPDF_FORMFIELD_LISTBOX, FPDF_FORMFLAG_CHOICE_MULTI_SELECT, "langs", "en", nullptr, false,
         {"English", "French", "German"}, {0, 2}, 9, 0, ""},
        {10, FPDF_FORMFIELD_SIGNATURE, 0, "sig", "", nullptr, false, {}, {}, 0, 0, ""},
        {11, FPDF_FORMFIELD_TEXTFIELD, FPDF_FORMFLAG_READONLY, "ro", "fixed", nullptr, false, {}, {}, 11, -1, ""},
        {12, FPDF_FORMFIELD_PUSHBUTTON, 65536, "clear", "", nullptr, false, {}, {}, 0, 0, ""},
    };
    auto o = open(Fixture::build(formDoc()));
    ASSERT_TRUE(o->form);
    FPDF_FORMHANDLE form = o->form.get();
    {
        // Annotation 0 is a link, so it belongs to no field. Its name length is 0, which differs
        // from an empty name, whose terminator alone would need 2 bytes.
        AnnotPtr link(FPDFPage_GetAnnot(o->page.get(), 0));
        EXPECT_EQ(FPDFAnnot_GetFormFieldType(form, link.get()), -1);
        EXPECT_EQ(FPDFAnnot_GetFormFieldName(form, link.get(), nullptr, 0), 0u);
    }
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        AnnotPtr a(FPDFPage_GetAnnot(o->page.get(), e.index));
        FPDF_ANNOTATION w = a.get();
        EXPECT_EQ(FPDFAnnot_GetFormFieldType(form, w), e.type);
        EXPECT_EQ(FPDFAnnot_GetFormFieldFlags(form, w), e.flags);
        // The length rule: a null buffer gives the bytes needed, terminator included.
        const QString name = QString::fromLatin1(e.name);
        // Lengths are in bytes of UTF-16: "notes" has 5 characters, so (5 + 1) * 2 = 12.
        EXPECT_EQ(FPDFAnnot_GetFormFieldName(form, w, nullptr, 0), static_cast<unsigned long>(name.size() + 1) * 2);
        EXPECT_EQ(formText([&](FPDF_WCHAR* b, unsigned long n) { return FPDFAnnot_GetFormFieldName(form, w, b, n); }), name);
        EXPECT_EQ(formText([&](FPDF_WCHAR* b, unsigned long n) { return FPDFAnnot_GetFormFieldValue(form, w, b, n); }),
                  QString::fromLatin1(e.value));
        EXPECT_EQ(formText([&](FPDF_WCHAR* b, unsigned long n) { return FPDFAnnot_GetFormFieldAlternateName(form, w, b, n); }),
                  QString::fromLatin1(e.alternate));
        if (e.exportValue) {
            EXPECT_EQ(formText([&](FPDF_WCHAR* b, unsigned long n) { return FPDFAnnot_GetFormFieldExportValue(form, w, b, n); }),
                      QString::fromLatin1(e.exportValue));
        } else {
            EXPECT_EQ(FPDFAnnot_GetFormFieldExportValue(form, w, nullptr, 0), 0u);
        }
        EXPECT_EQ(bool(FPDFAnnot_IsChecked(form, w)), e.checked);
        // A field that cannot have options answers -1, not 0.
        EXPECT_EQ(FPDFAnnot_GetOptionCount(form, w), e.options.isEmpty() ? -1 : int(e.options.size()));
        QList<int> selected;
        for (int i = 0; i < e.options.size(); ++i) {
            EXPECT_EQ(formText([&](FPDF_WCHAR* b, unsigned long n) { return FPDFAnnot_GetOptionLabel(form, w, i, b, n); }),
                      e.options[i]);
            if (FPDFAnnot_IsOptionSelected(form, w, i))
                selected.append(i);
        }
        EXPECT_EQ(selected, e.selected);
        // The option count is the first index past the end, so this probes the upper bound, and
        // the next line probes below zero. For a widget without options the index is simply 0.
        EXPECT_EQ(FPDFAnnot_GetOptionLabel(form, w, int(e.options.size()), nullptr, 0), 0u);
        EXPECT_FALSE(FPDFAnnot_IsOptionSelected(form, w, -1));
        // Starts at a value no row expects, so a getter that reports success without writing the
        // size fails the comparison.
        float size = -2;
        EXPECT_EQ(bool(FPDFAnnot_GetFontSize(form, w, &size)), e.fontSize >= 0);
        if (e.fontSize >= 0) {
            EXPECT_EQ(size, e.fontSize);
        }
        unsigned r = 0, g = 0, b = 0;
        EXPECT_EQ(bool(FPDFAnnot_GetFontColor(form, w, &r, &g, &b)), e.color >= 0);
        if (e.color >= 0) {
            // Packs the three 0 to 255 components the way the table writes them: red 255 with
            // green and blue 0 gives 255 << 16, which is 0xFF0000.
            EXPECT_EQ(int((r << 16) | (g << 8) | b), e.color);
        }
    }
    // Field scripts, as strings and as streams, read but never run.
    struct Script {
        // An empty text marks an event for which the field has no script. The script must come
        // back unchanged, whether the fixture stores it as a string or as a stream.
        int index;
        int event;
        const char* text;
    };
    const Script scripts[] = {
        {1, FPDF_ANNOT_AACTION_KEY_STROKE, "event.value = 'changed';"},
        {1, FPDF_ANNOT_AACTION_FORMAT, "AFNumber_Format(2);"},
        {1, FPDF_ANNOT_AACTION_VALIDATE, ""},
        {2, FPDF_ANNOT_AACTION_VALIDATE, "validate();"},
        {2, FPDF_ANNOT_AACTION_CALCULATE, "event.value = 'streamed';"},
        {2, FPDF_ANNOT_AACTION_KEY_STROKE, ""},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.text);
        AnnotPtr a(FPDFPage_GetAnnot(o->page.get(), s.index));
        EXPECT_EQ(formText([&](FPDF_WCHAR* b, unsigned long n) {
                      return FPDFAnnot_GetFormAdditionalActionJavaScript(form, a.get(), s.event, b, n);
                  }),
                  QString::fromLatin1(s.text));
    }
    AnnotPtr text(FPDFPage_GetAnnot(o->page.get(), 1));
    // The four field events are numbered 12 to 15, so 11 and 16 are the nearest values on either
    // side and must be refused with length 0.
    EXPECT_EQ(FPDFAnnot_GetFormAdditionalActionJavaScript(form, text.get(), 11, nullptr, 0), 0u);
    EXPECT_EQ(FPDFAnnot_GetFormAdditionalActionJavaScript(form, text.get(), 16, nullptr, 0), 0u);

    // Flags are written on the field's own dictionary (the one with /T), here the parent.
    ASSERT_TRUE(FPDFAnnot_SetFormFieldFlags(form, text.get(), FPDF_FORMFLAG_READONLY));
    EXPECT_EQ(FPDFAnnot_GetFormFieldFlags(form, text.get()), FPDF_FORMFLAG_READONLY);
    EXPECT_FALSE(FPDFAnnot_HasKey(text.get(), "Ff"));
}

TEST(FormFields, NullForeignAndBadArgumentsFail)
{
    // Two separate documents built from the same fixture: the second supplies a form handle that
    // is valid in itself but does not belong to the annotation and page used below.
    auto o = open(Fixture::build(formDoc()));
    auto other = open(Fixture::build(formDoc()));
    AnnotPtr a(FPDFPage_GetAnnot(o->page.get(), 3));
    FPDF_FORMHANDLE foreign = other->form.get();
    float f;
    unsigned c;
    // Both handles go through the same calls, and each function must give its own failure value:
    // -1 for type, count and z-order, 0 for flags and lengths, false for the rest. The point (60,
    // 570) is the centre of the check box, so a wrongly accepted press and release would toggle it
    // and the last check would notice.
    for (FPDF_FORMHANDLE form : {static_cast<FPDF_FORMHANDLE>(nullptr), foreign}) {
        EXPECT_EQ(FPDFAnnot_GetFormFieldType(form, a.get()), -1);
        EXPECT_EQ(FPDFAnnot_GetFormFieldFlags(form, a.get()), 0);
        EXPECT_FALSE(FPDFAnnot_SetFormFieldFlags(form, a.get(), 0));
        EXPECT_EQ(FPDFAnnot_GetFormFieldName(form, a.get(), nullptr, 0), 0u);
        EXPECT_EQ(FPDFAnnot_GetFormFieldValue(form, a.get(), nullptr, 0), 0u);
        EXPECT_FALSE(FPDFAnnot_IsChecked(form, a.get()));
        EXPECT_EQ(FPDFAnnot_GetOptionCount(form, a.get()), -1);
        EXPECT_FALSE(FPDFAnnot_GetFontSize(form, a.get(), &f));
        EXPECT_FALSE(FPDFAnnot_GetFontColor(form, a.get(), &c, &c, &c));
        EXPECT_EQ(FPDFPage_FormFieldZOrderAtPoint(form, o->page.get(), 60, 570), -1);
        EXPECT_FALSE(FORM_OnLButtonDown(form, o->page.get(), 0, 60, 570));
        EXPECT_FALSE(FORM_OnLButtonUp(form, o->page.get(), 0, 60, 570));
        EXPECT_FALSE(FORM_SetIndexSelected(form, o->page.get(), 0, true));
        EXPECT_FALSE(FORM_IsIndexSelected(form, o->page.get(), 0));
    }
    EXPECT_EQ(FPDFAnnot_GetFormFieldType(o->form.get(), nullptr), -1);
    EXPECT_FALSE(FORM_OnMouseMove(o->form.get(), nullptr, 0, 0, 0));
    EXPECT_TRUE(checked(*o, 3)) << "nothing above changed the check box";
}

TEST(FormFields, ClicksOnButtons)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("launched"));
    // The steps below share one document and build on each other's state, so moving or removing a
    // click changes what the later checks start from.
    auto o = open(Fixture::build(formDoc(marker)));
    // The URI callback records; nothing is opened.
    static QStringList uris;
    // The list is static because a lambda used as a C callback cannot capture a local. It
    // therefore outlives the test and has to be emptied in case the test runs again in the same
    // process.
    uris.clear();
    o->info.FFI_DoURIAction = [](FPDF_FORMFILLINFO*, FPDF_BYTESTRING uri) { uris.append(QString::fromUtf8(uri)); };

    // A check box toggles both ways.
    click(*o, 3);
    EXPECT_FALSE(checked(*o, 3));
    EXPECT_EQ(value(*o, 3), QStringLiteral("Off"));
    click(*o, 3);
    EXPECT_TRUE(checked(*o, 3));
    EXPECT_EQ(value(*o, 3), QStringLiteral("Yes"));
    // A radio button turns on and its siblings off; a click on an on radio leaves it on.
    click(*o, 4);
    // Annotations 4, 5 and 6 are the three buttons of "pick". The fixture starts with 5 on, so
    // this also shows that 5 was switched off.
    EXPECT_EQ(QList<bool>({checked(*o, 4), checked(*o, 5), checked(*o, 6)}), QList<bool>({true, false, false}));
    EXPECT_EQ(value(*o, 4), QStringLiteral("one"));
    click(*o, 4);
    EXPECT_TRUE(checked(*o, 4));

    // ResetForm: exactly the listed fields, or all the others with the exclude flag.
    click(*o, 3); // agree off
    {
        AnnotPtr t(FPDFPage_GetAnnot(o->page.get(), 1));
        // Typing needs the focus first. Selecting all then makes the replacement overwrite the old
        // "hello"; without it the new text would be inserted beside it. Killing the focus ends the
        // edit before the next click.
        ASSERT_TRUE(FORM_SetFocusedAnnot(o->form.get(), t.get()));
        FORM_SelectAllText(o->form.get(), o->page.get());
        const std::u16string typed = u"typed";
        FORM_ReplaceSelection(o->form.get(), o->page.get(), reinterpret_cast<FPDF_WIDESTRING>(typed.c_str()));
        FORM_ForceToKillFocus(o->form.get());
    }
    click(*o, 13); // reset all but agree: pick, a.b.c, notes, ... lose their values
    EXPECT_EQ(value(*o, 4), QString());
    EXPECT_FALSE(checked(*o, 4));
    EXPECT_EQ(value(*o, 1), QString());
    EXPECT_FALSE(checked(*o, 3));
    click(*o, 3); // agree on again
    {
        AnnotPtr t(FPDFPage_GetAnnot(o->page.get(), 1));
        // No select-all is needed this time, because the reset above left the field empty.
        ASSERT_TRUE(FORM_SetFocusedAnnot(o->form.get(), t.get()));
        const std::u16string typed = u"again";
        FORM_ReplaceSelection(o->form.get(), o->page.get(), reinterpret_cast<FPDF_WIDESTRING>(typed.c_str()));
        FORM_ForceToKillFocus(o->form.get());
    }
    // Turned on just before the second reset, so that its surviving state proves the action kept
    // to its list.
    click(*o, 4);
    click(*o, 12); // reset agree and a.b.c only
    EXPECT_FALSE(checked(*o, 3));
    EXPECT_EQ(value(*o, 1), QString());
    EXPECT_TRUE(checked(*o, 4)) << "a field the action does not list";

    // Hide sets flag 2 on the named field's widget, /H false clears it.
    click(*o, 14);
    // Annotation 2 is "notes", a different widget from the button clicked, so the action has to
    // find its target by field name.
    EXPECT_TRUE(flags(*o, 2) & FPDF_ANNOT_FLAG_HIDDEN);
    click(*o, 15);
    EXPECT_FALSE(flags(*o, 2) & FPDF_ANNOT_FLAG_HIDDEN);

    // JavaScript never runs, a Launch action launches nothing, a URI goes to the callback only.
    click(*o, 3);
    ASSERT_TRUE(checked(*o, 3));
    click(*o, 16);
    EXPECT_TRUE(checked(*o, 3));
    click(*o, 17);
    EXPECT_FALSE(QFile::exists(marker));
    click(*o, 18);
    EXPECT_EQ(uris, QStringList({QStringLiteral("https://example.org/form")}));

    // A read-only field ignores the click.
    AnnotPtr box(FPDFPage_GetAnnot(o->page.get(), 3));
    // The box is on at this point, so a click that got through would show as unchecked.
    ASSERT_TRUE(FPDFAnnot_SetFormFieldFlags(o->form.get(), box.get(), FPDF_FORMFLAG_READONLY));
    click(*o, 3);
    EXPECT_TRUE(checked(*o, 3));
    // Button down on one widget and up on another is no click.
    ASSERT_TRUE(FPDFAnnot_SetFormFieldFlags(o->form.get(), box.get(), 0));
    FORM_OnLButtonDown(o->form.get(), o->page.get(), 0, 60, 570);
    EXPECT_FALSE(FORM_OnLButtonUp(o->form.get(), o->page.get(), 0, 110, 510));
    EXPECT_TRUE(checked(*o, 3));
}

// Of overlapping widgets only the topmost takes the click; a hidden one lets it through.
TEST(FormFields, TopmostVisibleWidgetTakesTheClick)
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    // The order fixes the numbers used in the placeholders below: {{stream:0}} is the filled box
    // and {{stream:1}} the empty one.
    doc.streams = {kOn, kOff};
    const QByteArray states = "/AP << /N << /Yes {{stream:0}} /Off {{stream:1}} >> >>";
    // The squares cover 100 to 140 and 120 to 160, so they share 120 to 140. The point 130 lies in
    // both, 110 in the lower one only, and 300 in neither. The later entry in the list is drawn on
    // top.
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Btn /T (below) /AS /Off /F 4 /Rect [100 100 140 140] " + states + " >>",
        "<< /Subtype /Widget /FT /Btn /T (above) /AS /Off /F 4 /Rect [120 120 160 160] " + states + " >>",
    };
    auto o = open(Fixture::build(doc));
    // The return value is the annotation's index on the page, so 1 is the upper widget, 0 the
    // lower one and -1 means no widget at that point.
    EXPECT_EQ(FPDFPage_FormFieldZOrderAtPoint(o->form.get(), o->page.get(), 130, 130), 1);
    EXPECT_EQ(FPDFPage_FormFieldZOrderAtPoint(o->form.get(), o->page.get(), 110, 110), 0);
    EXPECT_EQ(FPDFPage_FormFieldZOrderAtPoint(o->form.get(), o->page.get(), 300, 300), -1);
    EXPECT_TRUE(FORM_OnMouseMove(o->form.get(), o->page.get(), 0, 130, 130));
    FORM_OnLButtonDown(o->form.get(), o->page.get(), 0, 130, 130);
    EXPECT_TRUE(FORM_OnLButtonUp(o->form.get(), o->page.get(), 0, 130, 130));
    EXPECT_EQ(QList<bool>({checked(*o, 0), checked(*o, 1)}), QList<bool>({false, true}));
    {
        AnnotPtr above(FPDFPage_GetAnnot(o->page.get(), 1));
        // SetFlags replaces the whole set, so the print flag from /F 4 is given again along with
        // the hidden one.
        ASSERT_TRUE(FPDFAnnot_SetFlags(above.get(), FPDF_ANNOT_FLAG_PRINT | FPDF_ANNOT_FLAG_HIDDEN));
    }
    EXPECT_EQ(FPDFPage_FormFieldZOrderAtPoint(o->form.get(), o->page.get(), 130, 130), 0);
    FORM_OnLButtonDown(o->form.get(), o->page.get(), 0, 130, 130);
    FORM_OnLButtonUp(o->form.get(), o->page.get(), 0, 130, 130);
    // The upper box is still on from the first click: the second one changed the lower box and
    // left the hidden one alone.
    EXPECT_EQ(QList<bool>({checked(*o, 0), checked(*o, 1)}), QList<bool>({true, true}));
}

TEST(FormFields, ChoosingOptions)
{
    auto o = open(Fixture::build(formDoc()));
    FPDF_FORMHANDLE form = o->form.get();
    FPDF_PAGE page = o->page.get();
    // Without a focused list nothing is chosen.
    EXPECT_FALSE(FORM_SetIndexSelected(form, page, 0, true));
    // The click must give the focus without disturbing the fixture's choice of 0 and 2, which the
    // following lines build on.
    click(*o, 9); // the multi-select list takes the focus
    EXPECT_TRUE(FORM_IsIndexSelected(form, page, 0));
    EXPECT_FALSE(FORM_IsIndexSelected(form, page, 1));
    // The choice goes from {0, 2} to {0, 1, 2} and then to {1, 2}. In a multi-select list each
    // call changes one option and leaves the others.
    ASSERT_TRUE(FORM_SetIndexSelected(form, page, 1, true));
    ASSERT_TRUE(FORM_SetIndexSelected(form, page, 0, false));
    // The list has three options, so 3 is the first index past the end. A refused index must also
    // leave the choice as it was, which the next check confirms.
    EXPECT_FALSE(FORM_SetIndexSelected(form, page, 3, true));
    EXPECT_FALSE(FORM_SetIndexSelected(form, page, -1, true));
    EXPECT_EQ(QList<bool>({bool(FORM_IsIndexSelected(form, page, 0)), bool(FORM_IsIndexSelected(form, page, 1)),
                           bool(FORM_IsIndexSelected(form, page, 2))}),
              QList<bool>({false, true, true}));

    // A single-choice box replaces its choice.
    AnnotPtr size(FPDFPage_GetAnnot(page, 8));
    ASSERT_TRUE(FORM_SetFocusedAnnot(form, size.get()));
    ASSERT_TRUE(FORM_SetIndexSelected(form, page, 0, true));
    EXPECT_TRUE(FORM_IsIndexSelected(form, page, 0));
    EXPECT_FALSE(FORM_IsIndexSelected(form, page, 1));
    // Option 0 is labelled "Small" and the field stores its export value "s".
    EXPECT_EQ(value(*o, 8), QStringLiteral("s"));
    // A fixed combo box takes only the exact label of an option.
    const std::u16string large = u"Large";
    const std::u16string other = u"Huge";
    FORM_SelectAllText(form, page);
    FORM_ReplaceSelection(form, page, reinterpret_cast<FPDF_WIDESTRING>(other.c_str()));
    // "Huge" matches no label, so the earlier choice stays. "Large" below does match, and what
    // gets stored is its export value "l", not the typed label.
    EXPECT_EQ(value(*o, 8), QStringLiteral("s"));
    FORM_SelectAllText(form, page);
    FORM_ReplaceSelection(form, page, reinterpret_cast<FPDF_WIDESTRING>(large.c_str()));
    EXPECT_EQ(value(*o, 8), QStringLiteral("l"));
    // An editable one stores what is typed.
    AnnotPtr city(FPDFPage_GetAnnot(page, 7));
    ASSERT_TRUE(FORM_SetFocusedAnnot(form, city.get()));
    const std::u16string typed = u"Oslo";
    ASSERT_TRUE(FORM_SelectAllText(form, page));
    FORM_ReplaceSelection(form, page, reinterpret_cast<FPDF_WIDESTRING>(typed.c_str()));
    EXPECT_EQ(value(*o, 7), QStringLiteral("Oslo"));
    FORM_ForceToKillFocus(form);

    QTemporaryDir dir;
    // The same edited document is saved both as a full rewrite and as an update appended to the
    // original, and both must hold the same field values.
    for (FPDF_DWORD mode : {FPDF_NO_INCREMENTAL, FPDF_INCREMENTAL}) {
        SCOPED_TRACE(mode);
        const QByteArray bytes = save(o->loaded.get(), mode);
        QString report;
        ASSERT_TRUE(Witness::qpdfCheck(writeFile(dir, QStringLiteral("choices.pdf"), bytes), &report)) << qPrintable(report);
        QPDF pdf;
        // qpdf reads from this buffer without copying it, so bytes must outlive pdf. Declaring it
        // first ensures that, since locals are destroyed in reverse order.
        pdf.processMemoryFile("saved", bytes.constData(), size_t(bytes.size()));
        QPDFObjectHandle annots = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Annots");
        QPDFObjectHandle langs = annots.getArrayItem(9);
        // With several options chosen, /V is an array of export values and /I lists their indices
        // in rising order. The two must agree: "fr" and "de" are options 1 and 2.
        EXPECT_EQ(langs.getKey("/V").unparse(), "[ (fr) (de) ]");
        EXPECT_EQ(langs.getKey("/I").unparse(), "[ 1 2 ]");
        QPDFObjectHandle cityWidget = annots.getArrayItem(7);
        EXPECT_EQ(cityWidget.getKey("/V").getUTF8Value(), "Oslo");
        // The value alone is not enough: the widget's appearance stream must have been rebuilt
        // too, or a viewer that draws the stored appearance would still show the old city.
        EXPECT_NE(streamText(cityWidget.getKey("/AP").getKey("/N")).find("Oslo"), std::string::npos);
    }
}

// A click shows at once in FPDF_FFLDraw, and the saved file shows it to another renderer.
TEST(FormFields, ClicksAndTextAreDrawnAndSaved)
{
    auto o = open(Fixture::build(formDoc()));
    FPDF_FORMHANDLE form = o->form.get();
    // Box centre (60, 570) in a 612 x 792 render.
    EXPECT_TRUE(darkAt(render(o->page.get(), 612, 792, 0, 0, form), 60, 792 - 570));
    click(*o, 3);
    EXPECT_FALSE(darkAt(render(o->page.get(), 612, 792, 0, 0, form), 60, 792 - 570));
    click(*o, 3);
    EXPECT_TRUE(darkAt(render(o->page.get(), 612, 792, 0, 0, form), 60, 792 - 570));
    // The box ends off and the third radio button on, both different from the fixture's initial
    // state, so the saved file cannot pass by merely repeating the original.
    click(*o, 3);
    click(*o, 6);
    // A typed text whose keystroke script would change it stays as typed.
    AnnotPtr t(FPDFPage_GetAnnot(o->page.get(), 1));
    ASSERT_TRUE(FORM_SetFocusedAnnot(form, t.get()));
    ASSERT_TRUE(FORM_SelectAllText(form, o->page.get()));
    const std::u16string typed = u"Zebra";
    FORM_ReplaceSelection(form, o->page.get(), reinterpret_cast<FPDF_WIDESTRING>(typed.c_str()));
    FORM_ForceToKillFocus(form);
    EXPECT_EQ(value(*o, 1), QStringLiteral("Zebra"));
    render(o->page.get(), 612, 792, 0, 0, form);

    QTemporaryDir dir;
    for (FPDF_DWORD mode : {FPDF_NO_INCREMENTAL, FPDF_INCREMENTAL}) {
        SCOPED_TRACE(mode);
        const QByteArray bytes = save(o->loaded.get(), mode);
        const QString path = writeFile(dir, QStringLiteral("clicked.pdf"), bytes);
        QString report;
        ASSERT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
        QPDF pdf;
        pdf.processMemoryFile("saved", bytes.constData(), size_t(bytes.size()));
        QPDFObjectHandle annots = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Annots");
        // Both keys are checked because they do different jobs: /V holds the field's value, while
        // /AS picks the appearance a viewer draws. A save with only one of them updated would be
        // inconsistent.
        EXPECT_EQ(annots.getArrayItem(3).getKey("/V").unparse(), "/Off");
        EXPECT_EQ(annots.getArrayItem(3).getKey("/AS").unparse(), "/Off");
        EXPECT_EQ(annots.getArrayItem(6).getKey("/AS").unparse(), "/three");
        QPDFObjectHandle text = annots.getArrayItem(1);
        EXPECT_NE(streamText(text.getKey("/AP").getKey("/N")).find("Zebra"), std::string::npos);
        // poppler draws what was saved: the third radio button dark, the text there.
        const QString prefix = dir.filePath(QStringLiteral("page"));
        ASSERT_EQ(Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                                            QStringLiteral("-singlefile"), path, prefix}).exitCode, 0);
        const QImage shown(prefix + QStringLiteral(".png"));
        ASSERT_FALSE(shown.isNull());
        // Page point (170, 510) is image row 282. The check box at row 222 must be blank, since it
        // was saved as off.
        EXPECT_TRUE(darkAt(shown, 170, 792 - 510));
        EXPECT_FALSE(darkAt(shown, 60, 792 - 570));
        EXPECT_TRUE(Witness::pdfToText(path).contains(QStringLiteral("Zebra")));
    }
}

// Hostile field trees give bounded answers: no hang, no stack overflow.
TEST(FormFields, HostileFieldTrees)
{
    // Options o0 to o99999, all in one array, to expose work that grows badly with the number of
    // options.
    QByteArray opts = "[";
    for (int i = 0; i < 100000; ++i)
        opts += "(o" + QByteArray::number(i) + ") ";
    opts += "]";
    // A chain of 1000 fields: object i names object i + 1 as its parent, and object 999 is the
    // root with no parent.
    QList<QByteArray> chain;
    for (int i = 0; i < 1000; ++i)
        chain << "<< /T (n" + QByteArray::number(i) + ") /FT /Tx "
                     + (i < 999 ? "/Parent {{object:" + QByteArray::number(i + 1) + "}}" : QByteArray()) + " >>";
    // The objects are numbered in list order for the {{object:n}} placeholders. The widget becomes
    // annotation 0 of page 0, reachable as {{annot:0:0}}, and fields becomes the form's /Fields
    // array.
    struct Case {
        const char* name;
        QList<QByteArray> objects;
        QByteArray widget;
        QByteArray fields;
    };
    const Case cases[] = {
        {"parent cycle", {"<< /T (x) /Parent {{object:1}} >>", "<< /T (y) /FT /Btn /Parent {{object:0}} >>"},
         "<< /Subtype /Widget /Parent {{object:0}} /F 4 /Rect [0 0 50 50] >>", "[{{object:0}}]"},
        {"deep chain", chain, "<< /Subtype /Widget /Parent {{object:0}} /F 4 /Rect [0 0 50 50] >>", "[{{object:999}}]"},
        {"kids cycle", {"<< /T (k1) /Kids [{{object:1}}] >>", "<< /T (k2) /Parent {{object:0}} /Kids [{{object:0}} {{annot:0:0}}] >>"},
         "<< /Subtype /Widget /FT /Btn /Parent {{object:1}} /F 4 /Rect [0 0 50 50] >>", "[{{object:0}}]"},
        {"many options", {"<< /S /Hide /T (many) /Next {{object:0}} >>"}, "<< /Subtype /Widget /FT /Ch /T (many) /Opt " + opts + " /V (o99999) /F 4 /Rect [0 0 50 50] >>",
         "[{{annot:0:0}}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc;
        doc.pages.append(Fixture::Page());
        doc.objects = c.objects;
        doc.pages[0].annots = {
            c.widget,
            "<< /Subtype /Widget /FT /Btn /Ff 65536 /T (reset) /F 4 /Rect [100 0 150 50] /A << /S /ResetForm >> >>",
            "<< /Subtype /Widget /FT /Btn /Ff 65536 /T (hide) /F 4 /Rect [200 0 250 50] "
            "/A << /S /Hide /T (k1.k2) /Next << /S /Hide /T (x.y) /Next {{object:0}} >> >> >>",
        };
        doc.catalogExtra = "/AcroForm << /Fields " + c.fields + " >>";
        const QByteArray bytes = Fixture::build(doc);
        ASSERT_FALSE(bytes.isEmpty());
        auto o = open(bytes);
        if (!o->page)
            continue; // MuPDF refuses the page: nothing to click
        FPDF_FORMHANDLE form = o->form.get();
        AnnotPtr a(FPDFPage_GetAnnot(o->page.get(), 0));
        // Results are dropped where the right answer for a broken tree is open; what counts is
        // that each call returns.
        FPDFAnnot_GetFormFieldType(form, a.get());
        FPDFAnnot_GetFormFieldFlags(form, a.get());
        // The deep chain's full name has 3890 characters in its parts and 999 dots, which with the
        // terminator needs (4889 + 1) * 2 = 9780 bytes. The limit leaves room for that but catches
        // a name that keeps growing round a cycle.
        EXPECT_LT(FPDFAnnot_GetFormFieldName(form, a.get(), nullptr, 0), 20000u);
        FPDFAnnot_GetFormFieldValue(form, a.get(), nullptr, 0);
        FPDFAnnot_GetFormAdditionalActionJavaScript(form, a.get(), FPDF_ANNOT_AACTION_FORMAT, nullptr, 0);
        float size;
        FPDFAnnot_GetFontSize(form, a.get(), &size);
        if (QByteArray(c.name) == "many options") {
            EXPECT_EQ(FPDFAnnot_GetOptionCount(form, a.get()), 100000);
            // The field's value is o99999, the last label, so matching it against the options has
            // to reach the end of the array.
            EXPECT_TRUE(FPDFAnnot_IsOptionSelected(form, a.get(), 99999));
            EXPECT_FALSE(FPDFAnnot_IsOptionSelected(form, a.get(), 5));
            ASSERT_TRUE(FORM_SetFocusedAnnot(form, a.get()));
            // The field has no multi-select flag, so choosing 5 must also drop 99999.
            EXPECT_TRUE(FORM_SetIndexSelected(form, o->page.get(), 5, true));
            EXPECT_TRUE(FORM_IsIndexSelected(form, o->page.get(), 5));
            EXPECT_FALSE(FORM_IsIndexSelected(form, o->page.get(), 99999));
        }
        // Clicks the hostile widget, then the reset button, then the hide button. This comes after
        // the option checks because the reset would undo the choice they test.
        for (int i = 0; i < 3; ++i)
            click(*o, i);
        // Drawing and saving come last, so both also have to cope with the cyclic objects after
        // the actions have run on them.
        render(o->page.get(), 200, 200, 0, FPDF_ANNOT, form);
        save(o->loaded.get(), FPDF_NO_INCREMENTAL);
    }
}
