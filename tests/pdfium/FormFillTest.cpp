// Typing into text fields through the form handle: focus, select all, replace, losing the focus;
// what a save made while a widget still has the focus holds.

#include "EditSupport.h"
#include "FixtureBuilder.h"
#include "LayerSupport.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace LayerTest;

namespace {

struct AnnotCloser {
    void operator()(FPDF_ANNOTATION a) const { FPDFPage_CloseAnnot(a); }
};
using AnnotPtr = std::unique_ptr<LAnnot, AnnotCloser>;

// Appearance of a widget still showing its old value.
const Fixture::Stream kOldLook{"/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << >>",
                               "/Tx BMC BT /Helv 12 Tf 2 5 Td (Old) Tj ET EMC"};

// Page 0 carries: 0 a single-line field "name" holding "Ada" (with an appearance showing "Old"),
// 1 a multiline field, 2 the widget of "code" whose parent holds /MaxLen 4 and "Ada", 3 a
// read-only field, 4 a square.
Fixture::Doc formDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.streams = {kOldLook};
    doc.fields = {"<< /FT /Tx /T (code) /MaxLen 4 /V (Ada) /DA (/Helv 10 Tf 0 g) /Kids [{{annot:0:2}}] >>"};
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Tx /T (name) /V (Ada) /DA (/Helv 12 Tf 0 g) /F 4 "
        "/Rect [100 600 300 620] /AP << /N {{stream:0}} >> >>",
        "<< /Subtype /Widget /FT /Tx /T (notes) /Ff 4096 /DA (/Helv 10 Tf 0 g) /F 4 /Rect [100 500 300 580] >>",
        "<< /Subtype /Widget /Parent {{field:0}} /F 4 /Rect [100 450 300 470] >>",
        "<< /Subtype /Widget /FT /Tx /T (fixed) /Ff 1 /V (Kept) /DA (/Helv 10 Tf 0 g) /F 4 "
        "/Rect [100 400 300 420] >>",
        "<< /Subtype /Square /Rect [100 300 200 350] /C [1 0 0] >>",
    };
    return doc;
}

// The saved file read back with qpdf.
struct Saved {
    explicit Saved(const QByteArray& bytes)
        : data(bytes)
    {
        pdf.processMemoryFile("saved", data.constData(), size_t(data.size()));
    }
    QPDFObjectHandle widget(int index)
    {
        return QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Annots").getArrayItem(index);
    }
    // The field value the widget shows: its own /V, else its parent's.
    std::string value(int index)
    {
        QPDFObjectHandle w = widget(index);
        QPDFObjectHandle v = w.hasKey("/V") ? w.getKey("/V") : w.getKey("/Parent").getKey("/V");
        return v.isString() ? v.getUTF8Value() : "<none>";
    }
    QByteArray appearance(int index)
    {
        QPDFObjectHandle n = widget(index).getKey("/AP").getKey("/N");
        if (!n.isStream())
            return {};
        auto data = n.getStreamData(qpdf_dl_generalized);
        return QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
    }

    QByteArray data;
    QPDF pdf;
};

// A document of formDoc() with a form handle and page 0 loaded for it.
struct Session {
    Session()
        : loaded(load(Fixture::build(formDoc())))
    {
        info.version = 1;
        form = FPDFDOC_InitFormFillEnvironment(loaded.get(), &info);
        page.reset(FPDF_LoadPage(loaded.get(), 0));
        if (page)
            FORM_OnAfterLoadPage(page.get(), form);
    }
    ~Session() { FPDFDOC_ExitFormFillEnvironment(form); }
    bool ready() const { return loaded && form && page; }
    bool focus(int index)
    {
        AnnotPtr annot(FPDFPage_GetAnnot(page.get(), index));
        return annot && FORM_SetFocusedAnnot(form, annot.get());
    }
    void type(const QString& text, FPDF_PAGE on = nullptr)
    {
        const std::u16string units = text.toStdU16String();
        FORM_ReplaceSelection(form, on ? on : page.get(), reinterpret_cast<FPDF_WIDESTRING>(units.c_str()));
    }
    Saved saved() { return Saved(save(loaded.get(), FPDF_NO_INCREMENTAL)); }

    Loaded loaded;
    FPDF_FORMFILLINFO info{};
    FPDF_FORMHANDLE form = nullptr;
    PagePtr page;
};

} // namespace

TEST(FormFill, TypedTextIsInTheSavedValueWhileTheWidgetKeepsTheFocus)
{
    struct Case {
        const char* name;
        int widget;
        bool selectAll;
        QString typed;
        QString value;
    };
    const Case cases[] = {
        {"replaces the value", 0, true, "Grace", "Grace"},
        {"goes after the value without a selection", 0, false, "!", "Ada!"},
        {"single line drops line breaks", 0, true, "Grace\rHop\nper", "GraceHopper"},
        {"multiline keeps them", 1, true, "one\rtwo", "one\rtwo"},
        {"non-Latin text", 0, true, QString::fromUtf8("Zoë € 𝄞"), QString::fromUtf8("Zoë € 𝄞")},
        {"MaxLen on the parent cuts the text", 2, true, "Lovelace", "Love"},
        {"MaxLen counts the kept value", 2, false, "BCD", "AdaB"},
        {"MaxLen never splits a character", 2, true, QString::fromUtf8("𝄞𝄞𝄞𝄞𝄞"), QString::fromUtf8("𝄞𝄞𝄞𝄞")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_TRUE(s.ready());
        ASSERT_TRUE(s.focus(c.widget));
        EXPECT_TRUE(FORM_SelectAllText(s.form, s.page.get()));
        if (!c.selectAll) {
            ASSERT_TRUE(s.focus(c.widget)); // focusing again starts without a selection
        }
        s.type(c.typed);
        EXPECT_EQ(s.saved().value(c.widget), c.value.toStdString());
        EXPECT_TRUE(FORM_ForceToKillFocus(s.form));
    }
}

TEST(FormFill, LosingTheFocusRedrawsTheAppearance)
{
    Session s;
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.focus(0));
    FORM_SelectAllText(s.form, s.page.get());
    s.type("Grace");
    // The value is in at once; the picture follows when the focus goes.
    EXPECT_TRUE(s.saved().appearance(0).contains("(Old)"));
    EXPECT_TRUE(FORM_ForceToKillFocus(s.form));
    EXPECT_FALSE(FORM_ForceToKillFocus(s.form));
    Saved saved = s.saved();
    EXPECT_EQ(saved.value(0), "Grace");
    EXPECT_TRUE(saved.appearance(0).contains("Grace")) << saved.appearance(0).toStdString();

    // Typing after the focus went does nothing.
    s.type("Hopper");
    EXPECT_EQ(s.saved().value(0), "Grace");
}

TEST(FormFill, ClosingTheFocusedPageOrTheDocumentEndsTheFocus)
{
    Session s;
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.focus(0));
    FORM_SelectAllText(s.form, s.page.get());
    s.type("Grace");
    FORM_OnBeforeClosePage(s.page.get(), s.form);
    s.page.reset();
    EXPECT_FALSE(FORM_ForceToKillFocus(s.form));
    EXPECT_TRUE(s.saved().appearance(0).contains("Grace"));

    // A page handle closed without telling the form, then the document closed before the form:
    // the focus holds on to its own page, so nothing dangles.
    s.page.reset(FPDF_LoadPage(s.loaded.get(), 0));
    ASSERT_TRUE(s.focus(1));
    s.page.reset();
    s.loaded.doc.reset();
    EXPECT_FALSE(FORM_ForceToKillFocus(s.form));
}

TEST(FormFill, ReadOnlyFieldsAndOtherAnnotationsTakeNoFocus)
{
    Session s;
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.focus(0));
    EXPECT_FALSE(s.focus(3)) << "read-only field";
    EXPECT_FALSE(s.focus(4)) << "square";
    // The refused calls left the focus where it was.
    FORM_SelectAllText(s.form, s.page.get());
    s.type("Grace");
    Saved saved = s.saved();
    EXPECT_EQ(saved.value(0), "Grace");
    EXPECT_EQ(saved.value(3), "Kept");

    // A widget of another document is refused, and typing on a page without the focus does nothing.
    Session other;
    ASSERT_TRUE(other.ready());
    AnnotPtr foreign(FPDFPage_GetAnnot(other.page.get(), 0));
    EXPECT_FALSE(FORM_SetFocusedAnnot(s.form, foreign.get()));
    s.type("ignored", other.page.get());
    EXPECT_EQ(other.saved().value(0), "Ada");
    EXPECT_EQ(s.saved().value(0), "Grace");
}
