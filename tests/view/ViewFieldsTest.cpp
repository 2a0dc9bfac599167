/*
 * Drives a DocumentView over a generated six-page PDF form with simulated clicks, keys and direct
 * calls, and checks what it paints, which editors it opens and which request signals it emits.
 * formDoc() describes the form; FormView writes it to a temporary folder, opens it in a real
 * PdfEngine and shows the view; Requests records the signals. Nothing applies the requests, so the
 * form keeps its starting values and a table of cases can share one view. Widgets are addressed by
 * page and index, which ties the enum, the annotation list and the expected arguments together.
 * One test starts another inside its own X server to take pictures.
 */
#include "ViewHarness.h"

#include "FixtureBuilder.h"
#include "HighlightContrast.h"
#include "XDisplay.h"
#include "Theme.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>

// Form filling in the page view over a real form the engine reads: highlight, hits, activation,
// the Tab order and the in-place editors. The view only asks; these tests read its requests.

namespace {

using V = DocumentView;

// Widget indexes of page 0 of the form below.
enum Widget {
    // The order must match that of the annotations in formDoc(): a value is the widget's index on
    // the page, counted from 0, so kAgree is 9 and kFlat, the last, is 20. Hidden, read-only and
    // empty widgets take an index too. A widget put in the middle would shift the later values,
    // and with them the {{annot:0:10}} and {{annot:0:11}} of the radio group.
    kName, kNotes, kSecret, kWhen, kAmount, kCity, kSize, kColor, kLangs, kAgree, kPickOne, kPickTwo,
    kReset, kSig, kReadOnly, kUnder, kHidden, kLower, kUpper, kTiny, kFlat
};

// Takes the lower left corner and a size in points, while a PDF /Rect holds two opposite corners:
// rect(50, 700, 200, 20) gives /Rect [50 700 250 720]. PDF measures y upwards, so a larger y is
// higher on the page.
QByteArray rect(double x, double y, double w, double h)
{
    return "/Rect [" + QByteArray::number(x) + ' ' + QByteArray::number(y) + ' ' + QByteArray::number(x + w) + ' '
           + QByteArray::number(y + h) + ']';
}

// Builds a text field and its widget as one dictionary. The name goes unescaped into a PDF string,
// so it must hold no unbalanced parenthesis or backslash; rest is pasted in as raw dictionary
// entries and may be empty. The 9-point text asked for here is what EditorSizes counts on.
QByteArray text(const char* name, QByteArray rest, QByteArray r)
{
    return "<< /Subtype /Widget /FT /Tx /T (" + QByteArray(name) + ") /F 4 /DA (/Helv 9 Tf 0 g) " + rest + ' ' + r
           + " >>";
}

// Six pages. Page 0 carries one widget of every kind (see Widget), pages 2 and 5 a text field
// "dup" each, page 5 also "last"; pages 1, 3 and 4 carry none.
Fixture::Doc formDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(6);
    // Stream 0 is the look of a ticked box, a filled 16 by 16 square in the middle of a 20 by 20
    // box; stream 1 draws nothing and is the look of an unticked one.
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 g 2 2 16 16 re f"},
                   {"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", ""}};
    // The radio group is a field of its own with two widgets as kids, which point back to it
    // through /Parent. Its value /one agrees with the /AS of the first kid, so kPickOne starts on.
    // 49152 is 32768 + 16384: radio buttons, where a click on the chosen one doesn't clear it.
    doc.fields = {"<< /FT /Btn /Ff 49152 /T (pick) /V /one /Kids [{{annot:0:10}} {{annot:0:11}}] >>"};
    // %1 takes the name of the on state: Yes for the check boxes, one and two for the radio
    // buttons. The off state is called Off in PDF whatever the other is called.
    const QByteArray states = "/AP << /N << /%1 {{stream:0}} /Off {{stream:1}} >> >>";
    auto radio = [&](const char* state, const char* as, double x) {
        // The copy of states is needed because QByteArray::replace() works in place. The /AS entry
        // is the state shown now, so the second button, whose on state is two, starts with Off.
        return "<< /Subtype /Widget /Parent {{field:0}} /F 4 /AS /" + QByteArray(as) + ' ' + rect(x, 300, 20, 20) + ' '
               + QByteArray(states).replace("%1", state) + " >>";
    };
    // The hit tests depend on this geometry. kHidden (y 530 to 550) lies inside kUnder (520 to
    // 560) and shares its centre, and kUpper (460 to 480) lies the same way inside kLower (450 to
    // 490). kTiny is 4 points high and kFlat has no area. In the flags, /F 6 is 4 + 2, print and
    // hidden, and /Ff 393216 is 131072 + 262144, a dropdown whose text can be edited.
    doc.pages[0].annots = {
        text("name", "/Ff 2 /V (Ada) /TU (Your name)", rect(50, 700, 200, 20)),
        text("notes", "/Ff 4096 /V (line one)", rect(50, 620, 200, 70)),
        text("secret", "/Ff 8192 /TU (Your email)", rect(50, 590, 200, 20)),
        text("when", "/AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\(\"dd.mm.yyyy\"\\);) >> "
                     "/K << /S /JavaScript /JS (AFDate_KeystrokeEx\\(\"dd.mm.yyyy\"\\);) >> >>",
             rect(50, 560, 200, 20)),
        text("amount", "/AA << /K << /S /JavaScript /JS (AFNumber_Keystroke\\(2, 0, 0, 0, \"\", true\\);) >> "
                       "/F << /S /JavaScript /JS (AFNumber_Format\\(2, 0, 0, 0, \"\", true\\);) >> "
                       "/V << /S /JavaScript /JS (AFRange_Validate\\(true, 0, true, 100\\);) >> >>",
             rect(50, 530, 200, 20)),
        "<< /Subtype /Widget /FT /Ch /Ff 393216 /T (city) /Opt [(Paris) (Rome)] /V (Paris) /DA (/Helv 9 Tf 0 g) /F 4 "
            + rect(50, 500, 200, 20) + " >>",
        "<< /Subtype /Widget /FT /Ch /Ff 131072 /T (size) /Opt [(Small) (Large) (Huge)] /V (Large) "
        "/DA (/Helv 20 Tf 0 g) /F 4 " + rect(50, 470, 200, 20) + " >>",
        "<< /Subtype /Widget /FT /Ch /T (color) /Opt [(Red) (Green) (Blue)] /V (Green) /DA (/Helv 9 Tf 0 g) /F 4 "
            + rect(50, 440, 200, 20) + " >>",
        "<< /Subtype /Widget /FT /Ch /Ff 2097152 /T (langs) /Opt [(English) (French) (German)] /V [(English)] /I [0] "
        "/DA (/Helv 9 Tf 0 g) /F 4 " + rect(50, 360, 200, 60) + " >>",
        "<< /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /F 4 " + rect(50, 330, 20, 20) + ' '
            + QByteArray(states).replace("%1", "Yes") + " >>",
        radio("one", "one", 100),
        radio("two", "Off", 130),
        "<< /Subtype /Widget /FT /Btn /Ff 65536 /T (reset) /F 4 " + rect(300, 700, 100, 20)
            + " /A << /S /ResetForm >> >>",
        "<< /Subtype /Widget /FT /Sig /T (sig) /F 4 " + rect(300, 650, 100, 30) + " >>",
        text("ro", "/Ff 1 /V (fixed)", rect(300, 600, 100, 20)),
        "<< /Subtype /Widget /FT /Btn /T (under) /V /Off /AS /Off /F 4 " + rect(300, 520, 100, 40) + ' '
            + QByteArray(states).replace("%1", "Yes") + " >>",
        "<< /Subtype /Widget /FT /Tx /T (hid) /F 6 " + rect(300, 530, 100, 20) + " >>",
        text("lower", "", rect(300, 450, 100, 40)),
        "<< /Subtype /Widget /FT /Btn /T (upper) /V /Off /AS /Off /F 4 " + rect(320, 460, 60, 20) + ' '
            + QByteArray(states).replace("%1", "Yes") + " >>",
        "<< /Subtype /Widget /FT /Tx /T (tiny) /F 4 /DA (/Helv 0 Tf 0 g) " + rect(300, 420, 100, 4) + " >>",
        text("flat", "", rect(300, 400, 0, 0)),
    };
    // One name on two pages gives fieldCenter() something to count: dup number 0 is here and
    // number 1 on page 5.
    doc.pages[2].annots = {text("dup", "", rect(50, 700, 200, 20))};
    doc.pages[5].annots = {text("dup", "", rect(50, 700, 200, 20)), text("last", "", rect(50, 600, 200, 20))};
    return doc;
}

// A shown view over an opened form, ready for input once it is constructed. The members are
// destroyed in reverse order, the window before the engine and the engine before dir, so the file
// outlives the engine that reads it.
struct FormView {
    explicit FormView(const Fixture::Doc& doc = formDoc(), bool hasForm = true, bool onScreen = false)
    {
        QString error;
        const QString path = dir.filePath(QStringLiteral("form.pdf"));
        // EXPECT and not ASSERT, because the ASSERT macros return from the function and can't be
        // used in a constructor. A failure is reported and the set-up goes on.
        EXPECT_TRUE(Fixture::write(doc, path, &error)) << error.toStdString();
        info = engine.open(path, QByteArray());
        EXPECT_NE(info.id, 0) << info.error.toStdString();
        window.resize(1000, 900);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new DocumentView(&engine, info, &window);
        layout->addWidget(view);
        // Has to be set before show(). With the attribute the window counts as visible and is laid
        // out without appearing on the screen; the tests that need a real window pass onScreen.
        window.setAttribute(Qt::WA_DontShowOnScreen, !onScreen);
        window.show();
        // The pixel sizes that EditorSizes expects hold at this zoom.
        view->setZoom(1.0);
        view->setHasForm(hasForm);
        ViewHarness::settle();
    }
    ~FormView()
    {
        // The view was given the engine's address and the open document, so it goes before
        // close(). Deleting it also takes it out of the window's children, which keeps the window
        // from deleting it a second time.
        delete view;
        engine.close(info.id);
    }

    QPoint center(int index, int page = 0) { return view->fieldCenterAt(page, index); }
    // Press and release at one point of the viewport, with the button state that Qt gives such
    // events: the left button while pressed, none after the release.
    void click(QPoint at)
    {
        ViewHarness::mouse(*view, QEvent::MouseButtonPress, at, Qt::LeftButton);
        ViewHarness::mouse(*view, QEvent::MouseButtonRelease, at, Qt::NoButton);
        ViewHarness::settle();
    }
    // Goes to the open editor if there is one, since that is a widget of its own, and otherwise to
    // the view. The target is chosen before the key is sent, because the key may close the editor.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = view->fieldEditor() ? view->fieldEditor() : view;
        QTest::keyClick(target, Qt::Key(key), modifiers);
        ViewHarness::settle();
    }
    // Null when no editor is open or when it is of another class, so the result also tells which
    // kind of editor the view chose. Ask again after each focusField(): an earlier pointer belongs
    // to an earlier editor.
    template <typename T>
    T* editor() { return qobject_cast<T*>(view->fieldEditor()); }
    bool rendered() { return waitUntilRendered(*view); }

    QTemporaryDir dir;
    PdfEngine engine;
    DocInfo info;
    QWidget window;
    DocumentView* view = nullptr;
};

// Every request signal of the view, recorded.
struct Requests {
    // The spies count from construction on, so a test makes this after its set-up, and a table
    // makes a new one for each case. It is declared after the FormView and so goes before the view
    // does.
    explicit Requests(DocumentView* v)
        : button(v, &V::fieldButtonPressed), check(v, &V::fieldCheckRequested),
          signature(v, &V::signatureFieldClicked), text(v, &V::fieldTextEdited), choice(v, &V::fieldChoiceEdited),
          fill(v, &V::fillTextEdited)
    {
    }
    // Compared together with the size of one spy: both being 1 means that the right signal came
    // and no other with it.
    int total() const
    {
        return int(button.size() + check.size() + signature.size() + text.size() + choice.size() + fill.size());
    }
    QSignalSpy button, check, signature, text, choice, fill;
};

// A request's arguments as text, each with its type, a list of indexes as its items. Compared
// as variants, two empty QList<int> go through Qt's memcmp with a null pointer (Qt 6.4), which is
// undefined behaviour.
QStringList shown(const QList<QVariant>& args)
{
    QStringList out;
    for (const QVariant& arg : args) {
        // The arguments {0, 9, false} become int:0, int:9 and bool:false; a list of 0 and 2
        // becomes [0,2] and an empty one []. With the type in front, the number 0 and the string 0
        // stay different.
        if (arg.metaType() == QMetaType::fromType<QList<int>>()) {
            QStringList items;
            for (int i : arg.value<QList<int>>())
                items << QString::number(i);
            out << QStringLiteral("[%1]").arg(items.join(u','));
        } else {
            out << QString::fromLatin1(arg.typeName()) + u':' + arg.toString();
        }
    }
    return out;
}

// The colour expected where a translucent one is laid over the page; the upper colour has the
// share alpha / 255. At 46 that is about 18 percent, so a channel of 255 under one of 0 comes out
// at 209.
QColor blend(QColor under, QColor over, int alpha)
{
    const double a = alpha / 255.0;
    return QColor::fromRgbF(float(under.redF() * (1 - a) + over.redF() * a),
                            float(under.greenF() * (1 - a) + over.greenF() * a),
                            float(under.blueF() * (1 - a) + over.blueF() * a));
}

// Compares channel by channel, with the tolerance itself still accepted, and ignores alpha. The
// default of 3 leaves room for rounding in a blend.
bool near(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels along the dashed focus frame's top side that carry the accent.
int accentOnTop(const QImage& image, const QRect& field)
{
    int n = 0;
    // The frame's top side runs two pixels above the field. One pixel is looked at for each
    // logical x, so the count is at most the field's width, which a solid line would reach and a
    // dashed one doesn't. The product with devicePixelRatio() turns logical into image pixels.
    const int y = field.top() - 2;
    for (int x = field.left(); x <= field.right(); ++x)
        n += near(image.pixelColor(QPoint(x, y) * image.devicePixelRatio()), Theme::kAccent, 40);
    return n;
}

// For tests that depend on the user's own details in QSettings, which outlive the process. They
// are cleared before each test, in case an interrupted run left some behind, and again after it,
// so that later tests get no suggestions from them.
class Identity : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // QSettings removes the keys below a key along with it, so this one call drops whatever set()
    // has stored.
    static void clear() { QSettings().remove(QStringLiteral("identity")); }
    static void set(const char* key, const char* value)
    {
        QSettings().setValue(QStringLiteral("identity/") + QLatin1String(key), QString::fromUtf8(value));
    }
};

} // namespace

// With the flag off the form is still in the file, but the view acts as if there were none: no
// fields, no centres, no requests and no focus.
TEST(ViewFields, NothingWithoutTheHasFormFlag)
{
    FormView t(formDoc(), false);
    Requests r(t.view);
    EXPECT_TRUE(t.view->fieldsOn(0).isEmpty());
    EXPECT_EQ(t.view->fieldCenter(QStringLiteral("name")), QPoint(-1, -1));
    // The view offers no field here, so the rectangle of kAgree is written out. It takes y from
    // the top of the page: the upper edge, 350 points from the bottom, is 792 - 350 = 442 from the
    // top.
    const QRect agree = t.view->fieldViewportRect(0, QRectF(50, 792 - 350, 20, 20));
    t.click(agree.center());
    EXPECT_EQ(r.total(), 0);
    EXPECT_EQ(t.view->fieldFocus().first, -1);
    // Tab goes along Qt's own focus chain: no widget gets the focus.
    t.view->setFocus();
    t.key(Qt::Key_Tab);
    EXPECT_EQ(t.view->fieldFocus().first, -1);
    EXPECT_FALSE(t.view->fieldEditing());

    // Turning the flag on has to be enough; the empty answers given before must not stick. The 21
    // include the hidden, the read-only and the empty widget. A page number past the end gives an
    // empty list.
    t.view->setHasForm(true);
    EXPECT_EQ(t.view->fieldsOn(0).size(), 21);
    EXPECT_EQ(t.view->fieldsOn(1).size(), 0);
    EXPECT_EQ(t.view->fieldsOn(99).size(), 0);
}

// Compares pictures of the same view with the highlight off and on. The expected tint is worked
// out from the plain picture, so the test doesn't depend on what the page shows at that point.
TEST(ViewFields, PaintsHighlightRequiredFrameAndFocus)
{
    FormView t;
    ASSERT_TRUE(t.rendered());
    V& v = *t.view;
    const QRect name = v.fieldViewportRect(0, v.findField(0, kName)->rect);
    const QRect notes = v.fieldViewportRect(0, v.findField(0, kNotes)->rect);
    const QRect reset = v.fieldViewportRect(0, v.findField(0, kReset)->rect);
    const QRect ro = v.fieldViewportRect(0, v.findField(0, kReadOnly)->rect);
    auto grab = [&] { return v.viewport()->grab().toImage(); };
    auto px = [](const QImage& image, QPoint p) { return image.pixelColor(p * image.devicePixelRatio()); };

    // The plain picture is the base for the later ones, so it has to be taken before a field has
    // the focus.
    v.setHighlightFields(false);
    const QImage plain = grab();
    v.setHighlightFields(true);
    ASSERT_TRUE(v.highlightFields());
    const QImage lit = grab();

    const QPoint inside = notes.center();
    EXPECT_TRUE(near(px(lit, inside), blend(px(plain, inside), Theme::kAccent, 46)))
        << px(lit, inside).name().toStdString();
    // A required field: framed in red; the others are not.
    EXPECT_TRUE(near(px(lit, QPoint(name.left() + 1, name.center().y())), QColor(224, 34, 26), 8));
    // To show that a colour is absent, the wide tolerance of 40 is the stricter one: even a
    // reddish pixel would fail.
    EXPECT_FALSE(near(px(lit, QPoint(notes.left() + 1, notes.center().y())), QColor(224, 34, 26), 40));
    EXPECT_FALSE(near(px(plain, QPoint(name.left() + 1, name.center().y())), QColor(224, 34, 26), 40));
    // Push buttons and read-only fields are never highlighted.
    EXPECT_EQ(px(lit, reset.center()), px(plain, reset.center()));
    EXPECT_EQ(px(lit, ro.center()), px(plain, ro.center()));
    // Before the button has the focus the row above it holds no accent at all, so the pixels
    // counted there later belong to the frame.
    EXPECT_EQ(accentOnTop(lit, reset), 0);

    // The focus frame: dashed, also with the highlight off, also around a push button.
    ASSERT_TRUE(v.focusField(0, kReset));
    EXPECT_GT(accentOnTop(grab(), reset), 10);
    v.setHighlightFields(false);
    const QImage focused = grab();
    EXPECT_GT(accentOnTop(focused, reset), 10);
    EXPECT_LT(accentOnTop(focused, reset), reset.width());   // dashed, not solid
    // With the highlight off again the pixel has exactly its plain colour, so the tint is not left
    // behind in the page picture.
    EXPECT_EQ(px(focused, inside), px(plain, inside));
    v.setHighlightFields(true);

    // Escape drops it.
    t.key(Qt::Key_Escape);
    EXPECT_EQ(v.fieldFocus().first, -1);
    EXPECT_EQ(accentOnTop(grab(), reset), 0);
    const QString folder = QStringLiteral(QM_SCREENSHOT_DIR);
    // QImage::save() doesn't create folders.
    QDir().mkpath(folder);
    EXPECT_TRUE(lit.save(folder + QStringLiteral("/fields-highlight.png")));
}

// A paint never waits on the engine: the busy box that a long wait shows runs the event loop, and
// a paint inside the paint takes the program down. The fields and the selected text of a page the
// view does not hold are drawn without them, read once the paint is over, and then painted.
TEST(ViewFields, APaintNeverWaitsForTheEngine)
{
    FormView t;
    ASSERT_TRUE(t.rendered());
    V& v = *t.view;
    const QRect notes = v.fieldViewportRect(0, v.findField(0, kNotes)->rect);
    auto grab = [&] { return v.viewport()->grab().toImage(); };
    auto px = [](const QImage& image, QPoint p) { return image.pixelColor(p * image.devicePixelRatio()); };
    v.setHighlightFields(false);
    const QColor plain = px(grab(), notes.center());
    v.setHighlightFields(true);

    v.selectAll();
    v.pagesChanged({0});   // the page's fields and text are read again
    // With the worker held, a blocking call waits and shows the busy hook at once: the hook notes
    // whether a paint made the call, then lets the call go on.
    std::optional<EngineTest::Gate> gate;
    int inPaint = 0;
    PdfEngine::BusyHook hook;
    // Zero, so that a wait of any length calls the hook.
    hook.after = std::chrono::milliseconds(0);
    // The gate is empty until emplace() below, hence the check. Opening it here lets a paint that
    // does wait come to its end, so a regression shows as a count and not as a hang.
    hook.begin = [&] {
        if (v.viewport()->paintingActive())
            ++inPaint;
        if (gate)
            gate->open();
    };
    t.engine.setBusyHook(hook);
    // From here on the worker is held. The hook has to be in place by now, since it is what would
    // open the gate for a call that waits.
    gate.emplace(t.engine);
    // This paint finds page 0 unread and the worker held, and has to return at once with the
    // colour of the page without its highlight.
    const QImage first = grab();
    EXPECT_EQ(inPaint, 0);
    EXPECT_EQ(px(first, notes.center()), plain);
    gate->open();
    // Read after the paint, the fields are painted.
    ViewHarness::settle();
    EXPECT_TRUE(near(px(grab(), notes.center()), blend(plain, Theme::kAccent, 46)));
    EXPECT_EQ(inPaint, 0);
    // The hook refers to gate and inPaint, which are destroyed before t, while t's destructor
    // still calls the engine.
    t.engine.setBusyHook({});
}

TEST(ViewFields, ClicksBecomeRequests)
{
    FormView t;
    V& v = *t.view;
    struct Case {
        const char* what;
        int index;
        const char* signal;   // "check", "button", "signature", "none" or "pan"
        QList<QVariant> args;
    };
    // The last argument of a check request is the state asked for: agree starts ticked and asks
    // for false, and a radio button asks for true even when it is on already. As nothing carries
    // the requests out, one row doesn't change the start of the next.
    const QList<Case> cases = {
        {"checked box unticks", kAgree, "check", {0, int(kAgree), false}},
        {"radio already on asks again", kPickOne, "check", {0, int(kPickOne), true}},
        {"radio off turns on", kPickTwo, "check", {0, int(kPickTwo), true}},
        {"push button", kReset, "button", {0, int(kReset)}},
        {"signature", kSig, "signature", {0, int(kSig)}},
        {"read-only consumes the press", kReadOnly, "none", {}},
        {"hidden lets the press through", kHidden, "check", {0, int(kUnder), true}},
        {"later of two overlapping wins", kUpper, "check", {0, int(kUpper), true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Requests r(&v);
        t.click(t.center(c.index));
        EXPECT_FALSE(v.panning());
        if (QLatin1String(c.signal) == QLatin1String("none")) {
            EXPECT_EQ(r.total(), 0);
            continue;
        }
        // A name other than check and button ends at the signature spy, so a further kind of
        // request needs a branch of its own here.
        QSignalSpy& spy = QLatin1String(c.signal) == QLatin1String("check")    ? r.check
                          : QLatin1String(c.signal) == QLatin1String("button") ? r.button
                                                                               : r.signature;
        ASSERT_EQ(r.total(), 1);
        ASSERT_EQ(spy.size(), 1);
        EXPECT_EQ(shown(spy.at(0)), shown(c.args));
        // The focus goes to the widget that took the click. That is argument 1 and not c.index:
        // the click on kHidden ends at kUnder.
        EXPECT_EQ(v.fieldFocus(), std::make_pair(0, c.args.at(1).toInt()));
    }

    // Cursors and tooltips: the later widget wins here too; text gets the I-beam.
    ViewHarness::hover(v, t.center(kUpper));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::PointingHandCursor);
    // The two centres coincide, so the point has to move out of kUpper. At 4/3 pixels per point
    // kUpper reaches about 13 pixels below the centre and kLower about 27; 18 lies between.
    ViewHarness::hover(v, t.center(kLower) + QPoint(0, 18));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::IBeamCursor);
    ViewHarness::hover(v, t.center(kName));
    EXPECT_EQ(v.viewport()->toolTip(), QStringLiteral("Your name"));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::IBeamCursor);
    ViewHarness::hover(v, t.center(kCity));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::IBeamCursor);   // editable dropdown
    ViewHarness::hover(v, t.center(kSize));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::PointingHandCursor);
    // This dropdown has no /TU, so the tip shown earlier for kName must be gone.
    EXPECT_TRUE(v.viewport()->toolTip().isEmpty());
    ViewHarness::hover(v, t.center(kReadOnly));
    EXPECT_NE(v.viewport()->cursor().shape(), Qt::PointingHandCursor);

    // A press beside every field pans, as before.
    ViewHarness::mouse(v, QEvent::MouseButtonPress, t.center(kName) + QPoint(0, -60), Qt::LeftButton);
    // The point is 60 pixels, or 45 points, above the middle of kName, at 755 on a page whose
    // highest widget ends at 720. click() wouldn't do here, because the release would come before
    // this check.
    EXPECT_TRUE(v.panning());
    ViewHarness::mouse(v, QEvent::MouseButtonRelease, t.center(kName) + QPoint(0, -60), Qt::NoButton);
}

TEST(ViewFields, KeysActivateAndLeave)
{
    FormView t;
    V& v = *t.view;
    Requests r(&v);
    // A check box gets the focus but no editor, so key() sends the keys below to the view itself.
    ASSERT_TRUE(v.focusField(0, kAgree));
    EXPECT_FALSE(v.fieldEditing());
    t.key(Qt::Key_Space);
    ASSERT_EQ(r.check.size(), 1);
    EXPECT_EQ(r.check.at(0), (QList<QVariant>{0, int(kAgree), false}));
    t.key(Qt::Key_Return);
    EXPECT_EQ(r.check.size(), 2);
    t.key(Qt::Key_Escape);
    EXPECT_EQ(v.fieldFocus().first, -1);
    // Without a focused widget Space scrolls again.
    const int before = v.verticalScrollBar()->value();
    t.key(Qt::Key_Space);
    EXPECT_GT(v.verticalScrollBar()->value(), before);
    // Still the two requests from before Escape: the Space that scrolled asked for nothing.
    EXPECT_EQ(r.total(), 2);
    // Read-only and hidden widgets can't be focused.
    EXPECT_FALSE(v.focusField(0, kReadOnly));
    EXPECT_FALSE(v.focusField(0, kHidden));
    EXPECT_FALSE(v.focusField(0, kFlat));
}

TEST(ViewFields, TabWalksTheActiveWidgetsAcrossPages)
{
    FormView t;
    V& v = *t.view;
    struct Case {
        const char* what;
        std::pair<int, int> from;
        bool next;
        std::pair<int, int> to;
    };
    // Tab goes up through the indexes and then on to the next page with a widget to stop at;
    // Backtab goes the other way. From kTiny, index 19, it passes kFlat, which has no area, and
    // page 1, which is empty, and lands on page 2. Page 5 holds indexes 0 and 1, so {5, 1} is the
    // last stop, and the order closes to a ring.
    const QList<Case> cases = {
        {"next on the page", {0, kName}, true, {0, kNotes}},
        {"read-only skipped", {0, kSig}, true, {0, kUnder}},
        {"hidden skipped", {0, kUnder}, true, {0, kLower}},
        {"empty rectangle and pages without widgets skipped", {0, kTiny}, true, {2, 0}},
        {"to the next page with widgets", {2, 0}, true, {5, 0}},
        {"last of the last page wraps to page 0", {5, 1}, true, {0, kName}},
        {"back from the first wraps to the last page", {0, kName}, false, {5, 1}},
        {"back across pages without widgets", {5, 0}, false, {2, 0}},
        {"back onto page 0's last active widget", {2, 0}, false, {0, kTiny}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting at a text field, the key goes to its editor; starting at a signature or check
        // box, it goes to the view. The table covers both ways.
        ASSERT_TRUE(v.focusField(c.from.first, c.from.second));
        t.key(c.next ? Qt::Key_Tab : Qt::Key_Backtab);
        EXPECT_EQ(v.fieldFocus(), c.to);
        // Text, dropdown and list widgets open their editors; the others show the frame only.
        const FormField* field = v.findField(c.to.first, c.to.second);
        ASSERT_TRUE(field);
        // The range works because the three kinds have neighbouring type numbers, 4 to 6.
        EXPECT_EQ(v.fieldEditing(), field->type >= 4 && field->type <= 6);
        if (v.fieldEditing()) {
            EXPECT_EQ(v.editorFieldName(), field->name);
        }
        // Closes what this row opened, so that the next focusField() has no edit to finish first.
        v.cancelFieldEdit();
    }
}

TEST(ViewFields, TabFromALoneFieldReopensIt)
{
    // A document with a single stop: the second field is read-only and the other pages are empty,
    // so Tab and Backtab both lead back to where they started.
    Fixture::Doc doc = Fixture::numberedPages(3);
    doc.pages[1].annots = {text("only", "/V (x)", rect(50, 700, 200, 20)), text("ro", "/Ff 1", rect(50, 600, 200, 20))};
    FormView t(doc);
    V& v = *t.view;
    ASSERT_TRUE(v.focusField(1, 0));
    QWidget* first = v.fieldEditor();
    ASSERT_TRUE(first);
    t.key(Qt::Key_Tab);
    EXPECT_EQ(v.fieldFocus(), std::make_pair(1, 0));
    EXPECT_TRUE(v.fieldEditing());
    // A different widget shows that the first edit was ended and a new one begun, rather than the
    // key being ignored.
    EXPECT_NE(v.fieldEditor(), first);
    t.key(Qt::Key_Backtab);
    EXPECT_EQ(v.fieldFocus(), std::make_pair(1, 0));
    EXPECT_TRUE(v.fieldEditing());
}

TEST(ViewFields, AnInvalidDateKeepsTheFocus)
{
    FormView t;
    V& v = *t.view;
    Requests r(&v);
    ASSERT_TRUE(v.focusField(0, kWhen));
    // Leaving the field means committing it first, and a text that can't be read as a date stops
    // the commit. Focus, editor and text then stay as they were, and a note appears.
    t.editor<QLineEdit>()->setText(QStringLiteral("someday"));
    t.key(Qt::Key_Tab);
    EXPECT_EQ(v.fieldFocus(), std::make_pair(0, int(kWhen)));
    EXPECT_EQ(v.editorText(), QStringLiteral("someday"));
    EXPECT_TRUE(v.noteLabel() && v.noteLabel()->isVisible());
    // A press elsewhere is swallowed too.
    t.click(t.center(kAgree));
    // The press would ask to untick agree if it got through; the date that can't be committed
    // holds it back.
    EXPECT_EQ(r.total(), 0);
    EXPECT_TRUE(v.fieldEditing());
    EXPECT_EQ(v.editorFieldName(), QStringLiteral("when"));
}

TEST(ViewFields, FieldCenterCountsNamesOverPages)
{
    FormView t;
    V& v = *t.view;
    // The second argument counts the fields of that name from 0 in page order. Number 0 is on page
    // 2 and number 1 on page 5; there is no number 2, and the answer to that is (-1, -1). Names
    // are compared with their case, so DUP finds nothing either.
    const QPoint second = v.fieldCenter(QStringLiteral("dup"), 1);
    EXPECT_EQ(second, v.fieldCenterAt(5, 0));
    // A centre is a point of the viewport, and pageAt() is given one relative to the document's
    // origin, hence the difference. Page 5 lies far below the visible part and has a centre all
    // the same.
    EXPECT_EQ(v.pageAt(QPointF(second) - v.originOffset(), false), 5);
    EXPECT_EQ(v.fieldCenter(QStringLiteral("dup")), v.fieldCenterAt(2, 0));
    EXPECT_EQ(v.fieldCenter(QStringLiteral("dup"), 2), QPoint(-1, -1));
    EXPECT_EQ(v.fieldCenter(QStringLiteral("DUP")), QPoint(-1, -1));
    EXPECT_EQ(v.fieldCenterAt(1, 0), QPoint(-1, -1));
}

TEST(ViewFields, EditorCommits)
{
    FormView t;
    V& v = *t.view;
    struct Case {
        const char* what;
        int index;
        std::function<void(QWidget*)> edit;
        const char* signal;   // "text", "choice" or "none"
        QList<QVariant> args;
    };
    // Gives back an edit that fits whichever editor class the field has. The text is captured by
    // value, since the returned function runs later, from the table.
    auto typeText = [](const QString& s) {
        return [s](QWidget* w) {
            if (auto* line = qobject_cast<QLineEdit*>(w))
                line->setText(s);
            else if (auto* box = qobject_cast<QPlainTextEdit*>(w))
                box->setPlainText(s);
            else if (auto* combo = qobject_cast<QComboBox*>(w))
                combo->setEditText(s);
        };
    };
    using L = QList<int>;
    // The arguments are page, widget, old value and new value. In a text request a value is one
    // string; in a choice request it is a list of indexes and a string. Lyon matches no item, so
    // its list is empty and the string carries it, while picking Rome gives index 1 and no string.
    // The old values stay those of formDoc().
    const QList<Case> cases = {
        {"unchanged text", kName, [](QWidget*) {}, "none", {}},
        {"cleared text", kName, typeText(""), "text", {0, int(kName), "Ada", ""}},
        {"blank text skips the checks", kWhen, typeText("  "), "text", {0, int(kWhen), "", "  "}},
        {"multi-line", kNotes, typeText("one\ntwo"), "text", {0, int(kNotes), "line one", "one\ntwo"}},
        {"date in another spelling", kWhen, typeText("2026-03-05"), "text", {0, int(kWhen), "", "05.03.2026"}},
        {"date in the pattern", kWhen, typeText("5.3.2026"), "text", {0, int(kWhen), "", "05.03.2026"}},
        // The number is the value; its format changes only what the field shows.
        {"number as typed", kAmount, typeText("12.50"), "text", {0, int(kAmount), "", "12.5"}},
        {"editable dropdown, typed text", kCity, typeText("Lyon"), "choice",
         {0, int(kCity), QVariant::fromValue(L{0}), "Paris", QVariant::fromValue(L{}), "Lyon"}},
        {"editable dropdown, the current item typed", kCity, typeText("Paris"), "none", {}},
        {"editable dropdown, another item", kCity, [](QWidget* w) { static_cast<QComboBox*>(w)->setCurrentIndex(1); },
         "choice", {0, int(kCity), QVariant::fromValue(L{0}), "Paris", QVariant::fromValue(L{1}), ""}},
        {"fixed dropdown", kSize, [](QWidget* w) { static_cast<QComboBox*>(w)->setCurrentIndex(2); }, "choice",
         {0, int(kSize), QVariant::fromValue(L{1}), "Large", QVariant::fromValue(L{2}), ""}},
        {"list unchanged", kColor, [](QWidget*) {}, "none", {}},
        {"multiple list", kLangs, [](QWidget* w) { static_cast<QListWidget*>(w)->item(2)->setSelected(true); },
         "choice", {0, int(kLangs), QVariant::fromValue(L{0}), "English", QVariant::fromValue(L{0, 2}), ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Requests r(&v);
        ASSERT_TRUE(v.focusField(0, c.index));
        ASSERT_TRUE(v.fieldEditor());
        c.edit(v.fieldEditor());
        // True also when nothing was changed: it means that the editor could close, not that a
        // request went out. The unchanged rows rely on that.
        EXPECT_TRUE(v.commitFieldEdit());
        EXPECT_FALSE(v.fieldEditing());
        if (QLatin1String(c.signal) == QLatin1String("none")) {
            EXPECT_EQ(r.total(), 0);
            continue;
        }
        QSignalSpy& spy = QLatin1String(c.signal) == QLatin1String("text") ? r.text : r.choice;
        ASSERT_EQ(r.total(), 1);
        ASSERT_EQ(spy.size(), 1);
        // This also pins the spelling sent: 2026-03-05 and 5.3.2026 both arrive as 05.03.2026 and
        // 12.50 as 12.5, while two blanks go out as typed.
        EXPECT_EQ(shown(spy.at(0)), shown(c.args));
    }
}

TEST(ViewFields, EditableDropdownTypingTheCurrentItemCommitsTheItem)
{
    FormView t;
    V& v = *t.view;
    Requests r(&v);
    // A value no item has, then the user types an item's text and Return picks it.
    FormField city = *v.findField(0, kCity);
    // The changes are made to a copy, which goes straight to openFieldEditor() and not through
    // focusField(). The form itself still has Paris.
    city.value = QStringLiteral("Lyon");
    city.selected.clear();
    v.openFieldEditor(0, city);
    auto* combo = t.editor<QComboBox>();
    ASSERT_TRUE(combo);
    // No item matches the value, so there is no current index and the text alone holds it.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Lyon"));
    combo->setCurrentIndex(1);
    ASSERT_TRUE(v.commitFieldEdit());
    ASSERT_EQ(r.choice.size(), 1);
    // The change goes from no index with the text Lyon to index 1 with no text, as a picked item
    // is sent by its index alone.
    EXPECT_EQ(shown(r.choice.at(0)), shown({0, int(kCity), QVariant::fromValue(QList<int>{}), "Lyon",
                                            QVariant::fromValue(QList<int>{1}), ""}));
}

// The open list of the page's dropdown shows the highlighted item's text in both themes: the row's
// ink stands out from the row's own background.
TEST(ViewFields, TheHighlightedItemOfTheDropdownListShowsItsText)
{
    for (const Theme::Mode mode : {Theme::Dark, Theme::Light}) {
        SCOPED_TRACE(int(mode));
        // Applied before the view is made, so that the dropdown is created with this theme.
        Theme::apply(*qApp, mode, 100, false);
        FormView t;
        V& v = *t.view;
        ASSERT_TRUE(v.focusField(0, kSize));
        auto* combo = t.editor<QComboBox>();
        ASSERT_TRUE(combo);
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        // The list opens as a window of its own, so wait for it instead of checking at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 5000));
        // The contrast is taken from the highlighted row, so a row is made current, and the events
        // are run before it is measured.
        view->setCurrentIndex(view->model()->index(1, 0));
        QCoreApplication::processEvents();
        const HighlightContrast row = highlightContrast(view);
        EXPECT_GT(row.most, 100) << "background " << row.background.name().toStdString();
        combo->hidePopup();
        v.cancelFieldEdit();
    }
    // The theme belongs to the whole application and the last turn of the loop left it light,
    // which the tests that follow in this process would inherit.
    Theme::apply(*qApp, Theme::Dark, 100, false);
}

// A dropdown with a value of its own and a list without a choice, committed as they stand: the
// choice left empty is no change, and nothing is asked. (Their empty choices were once compared as
// lists through memcmp with a null pointer, undefined behaviour.)
TEST(ViewFields, EmptyChoicesCommittedUnchangedAskNothing)
{
    FormView t;
    V& v = *t.view;
    // Two ways to have no item chosen: the dropdown has a text of its own, and the list has
    // nothing at all.
    for (const int index : {int(kCity), int(kLangs)}) {
        SCOPED_TRACE(index);
        Requests r(&v);
        FormField field = *v.findField(0, index);
        // Makes sure that clear() below empties a filled list. Both fields start with item 0
        // chosen; a list that never held an item would have no storage to keep.
        ASSERT_FALSE(field.selected.isEmpty());
        field.value = index == kCity ? QStringLiteral("Lyon") : QString();
        // Cleared as a reader does: the list keeps its storage.
        field.selected.clear();
        v.openFieldEditor(0, field);
        ASSERT_TRUE(v.fieldEditor());
        EXPECT_TRUE(v.commitFieldEdit());
        EXPECT_FALSE(v.fieldEditing());
        EXPECT_EQ(r.total(), 0);
    }
}

TEST(ViewFields, RefusedValuesKeepTheEditor)
{
    FormView t;
    V& v = *t.view;
    // The note gives today's date as its example, in the field's own pattern, so the expected text
    // has to be built at run time. The C locale keeps the system's language settings out of it.
    const QString today = QLocale::c().toString(QDate::currentDate(), QStringLiteral("dd.MM.yyyy"));
    struct Case {
        const char* what;
        int index;
        const char* typed;
        QString note;    // empty: any text
        int ms;
        const char* fixed;   // a value the field takes
    };
    // The range of amount is 0 to 100 with the upper end included: 150 is refused and 100 is
    // taken. The note about a date stays for 4000 ms, those about a number for 4500.
    const QList<Case> cases = {
        {"a word in a date field", kWhen, "tomorrow",
         QStringLiteral("“tomorrow” isn't a date. Type it like %1.").arg(today), 4000, "01.02.2026"},
        {"letters in a number field", kAmount, "abc", QString(), 4500, "7"},
        {"out of range", kAmount, "150", QString(), 4500, "100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Requests r(&v);
        ASSERT_TRUE(v.focusField(0, c.index));
        t.editor<QLineEdit>()->setText(QString::fromUtf8(c.typed));
        // False means refused: the editor stays open with the text exactly as typed, for the user
        // to correct, and no request goes out.
        EXPECT_FALSE(v.commitFieldEdit());
        EXPECT_TRUE(v.fieldEditing());
        EXPECT_EQ(v.editorText(), QString::fromUtf8(c.typed));
        EXPECT_EQ(r.total(), 0);
        ASSERT_TRUE(v.noteLabel());
        EXPECT_TRUE(v.noteLabel()->isVisible());
        if (!c.note.isEmpty())
            EXPECT_EQ(v.noteLabel()->text(), c.note);
        else
            EXPECT_FALSE(v.noteLabel()->text().isEmpty());
        bool timed = false;
        // The time a note stays is checked through the view's child timers: one of them has to be
        // running with the expected interval.
        for (QTimer* timer : v.findChildren<QTimer*>())
            timed |= timer->isActive() && timer->interval() == c.ms;
        EXPECT_TRUE(timed);
        // A second try is a real commit, not a stale "already committing".
        t.editor<QLineEdit>()->setText(QString::fromUtf8(c.fixed));
        EXPECT_TRUE(v.commitFieldEdit());
        // One request after two tries: only the corrected value went out.
        EXPECT_EQ(r.text.size(), 1);
    }
}

TEST(ViewFields, TwoCommitsInARowBothEmit)
{
    FormView t;
    V& v = *t.view;
    Requests r(&v);
    // The typed words differ from Ada, which stays the value in the form, so each round is a
    // change and has to emit. A mark left over from an earlier commit would make the next one
    // silent.
    for (const char* typed : {"first", "second", "third"}) {
        ASSERT_TRUE(v.focusField(0, kName));
        t.editor<QLineEdit>()->setText(QString::fromUtf8(typed));
        t.key(Qt::Key_Return);
        EXPECT_FALSE(v.fieldEditing());
    }
    ASSERT_EQ(r.text.size(), 3);
    // The arguments are page, widget, old text and new text, so index 3 is what was typed.
    EXPECT_EQ(r.text.at(2).at(3).toString(), QStringLiteral("third"));
}

TEST(ViewFields, LettersGoToTheEditorNotToTheWindowShortcuts)
{
    // On the screen, because a shortcut works only in a window that can become active.
    FormView t(formDoc(), true, true);
    V& v = *t.view;
    // The window's one-letter tool shortcut.
    QAction hand(QStringLiteral("Hand"), &t.window);
    // The action is a local variable with the window as its parent. Declared after t, it is
    // destroyed first and takes itself off the window, which then has nothing to delete.
    hand.setShortcut(QKeySequence(QStringLiteral("H")));
    t.window.addAction(&hand);
    QObject::connect(&hand, &QAction::triggered, &v, [&v] { v.setTool(V::Hand); });
    QApplication::setActiveWindow(&t.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&t.window));
    Requests r(&v);

    // Without an editor the shortcut works.
    v.setFocus();
    QTest::keyClick(&v, Qt::Key_H);
    EXPECT_EQ(v.tool(), V::Hand);
    // Back to Select, so that a shortcut firing during the edit below would show as a change of
    // tool.
    v.setTool(V::Select);

    ASSERT_TRUE(v.focusField(0, kSize));
    auto* combo = t.editor<QComboBox>();
    ASSERT_TRUE(combo && combo->hasFocus());
    // The letter moves the fixed dropdown from Large to the item that starts with it, Huge. The
    // window's shortcut for the same key has to stay out, and no request goes out yet, since
    // looking through the items isn't choosing one.
    QTest::keyClick(combo, Qt::Key_H, Qt::NoModifier);
    EXPECT_EQ(v.tool(), V::Select);
    EXPECT_TRUE(v.fieldEditing());
    EXPECT_EQ(combo->currentText(), QStringLiteral("Huge"));
    EXPECT_EQ(r.total(), 0);
    // Typed after a pause, a letter starts a new search.
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    // Any sooner, the letter would be added to the one before, and the search would be for hs,
    // with which no item starts.
    QTest::keyClick(combo, Qt::Key_S, Qt::ShiftModifier);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Small"));
    EXPECT_TRUE(v.fieldEditing());
    EXPECT_EQ(r.total(), 0);
    // Return chooses the item found.
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_FALSE(v.fieldEditing());
    ASSERT_EQ(r.choice.size(), 1);
    // Argument 4 of a choice request holds the newly chosen indexes; 0 is Small.
    EXPECT_EQ(r.choice.at(0).at(4).value<QList<int>>(), (QList<int>{0}));

    // A list searches its items the same way.
    ASSERT_TRUE(v.focusField(0, kColor));
    auto* list = t.editor<QListWidget>();
    ASSERT_TRUE(list);
    // Moves from Green to Blue, which is row 2.
    QTest::keyClick(list, Qt::Key_B);
    EXPECT_EQ(v.tool(), V::Select);
    EXPECT_EQ(list->currentRow(), 2);
}

TEST_F(Identity, SuggestionsAndThePopup)
{
    set("firstName", "Ada");
    set("lastName", "Lovelace");
    set("email", "ada@example.org");
    set("city", "London");
    FormView t;
    V& v = *t.view;

    // A field whose tooltip says e-mail gets the address first, matched anywhere, any case.
    FormField email = *v.findField(0, kName);
    // The name field serves as an e-mail field through a changed copy. Its value is emptied too,
    // because Ada would keep the full list of suggestions from opening at once.
    email.alternateName = QStringLiteral("Email address");
    email.value.clear();
    v.openFieldEditor(0, email);
    QCompleter* completer = v.fieldCompleter();
    ASSERT_TRUE(completer);
    EXPECT_EQ(completer->caseSensitivity(), Qt::CaseInsensitive);
    EXPECT_EQ(completer->model()->index(0, 0).data().toString(), QStringLiteral("ada@example.org"));
    // An empty field shows every suggestion at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }, 5000));
    EXPECT_EQ(completer->completionCount(), completer->model()->rowCount());
    // In the address the word stands in the middle and in small letters, so a single hit proves
    // both the match anywhere and the match in any case.
    completer->setCompletionPrefix(QStringLiteral("EXAMPLE"));
    EXPECT_EQ(completer->completionCount(), 1);
    completer->setCompletionPrefix(QStringLiteral("love"));
    // First and last name are stored apart but offered as one suggestion.
    EXPECT_EQ(completer->currentCompletion(), QStringLiteral("Ada Lovelace"));

    // Escape closes the popup only; the second cancels the edit.
    Requests r(&v);
    QTest::keyClick(completer->popup(), Qt::Key_Escape);
    EXPECT_FALSE(completer->popup()->isVisible());
    EXPECT_TRUE(v.fieldEditing());
    // The popup is closed by now, so this key goes to the editor, and cancelling drops the edit
    // without a request.
    QTest::keyClick(v.fieldEditor(), Qt::Key_Escape);
    EXPECT_FALSE(v.fieldEditing());
    EXPECT_EQ(r.total(), 0);

    // A password field shows bullets and offers nothing.
    ASSERT_TRUE(v.focusField(0, kSecret));
    auto* secret = t.editor<QLineEdit>();
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    // The tooltip of kSecret says email as well. Were it not a password field, the address would
    // be a fitting suggestion.
    EXPECT_EQ(secret->completer(), nullptr);
    EXPECT_EQ(v.fieldCompleter(), nullptr);
    v.cancelFieldEdit();

    // The Fill & Sign editor offers every value.
    v.editFillText(0, QPointF(100, 100), 12, QString(), QString());
    ASSERT_TRUE(v.fieldCompleter());
    QStringList offered;
    for (int row = 0; row < v.fieldCompleter()->model()->rowCount(); ++row)
        offered << v.fieldCompleter()->model()->index(row, 0).data().toString();
    EXPECT_EQ(offered.first(), QStringLiteral("Ada Lovelace"));
    EXPECT_TRUE(offered.contains(QStringLiteral("ada@example.org")));
    // A set drops duplicates, so equal sizes mean that no suggestion is offered twice.
    EXPECT_EQ(offered.size(), QSet<QString>(offered.begin(), offered.end()).size());
    v.cancelFieldEdit();
}

TEST(ViewFields, DatePickerAndPlaceholder)
{
    FormView t;
    V& v = *t.view;
    Requests r(&v);
    ASSERT_TRUE(v.focusField(0, kWhen));
    auto* line = t.editor<QLineEdit>();
    ASSERT_TRUE(line);
    // The field's script says dd.mm.yyyy, but in a Qt pattern mm means minutes, so the month has
    // to become MM.
    EXPECT_EQ(v.fieldDatePattern(), QStringLiteral("dd.MM.yyyy"));
    EXPECT_EQ(line->placeholderText(), QStringLiteral("Date: dd.MM.yyyy"));
    QAction* pick = nullptr;
    // The button inside the line edit is found by its tooltip, so a new wording there has to be
    // repeated here.
    for (QAction* action : line->actions())
        if (action->toolTip() == QStringLiteral("Pick a date"))
            pick = action;
    ASSERT_TRUE(pick);
    // The calendar opens on the date in the editor, even though that text isn't committed yet.
    line->setText(QStringLiteral("24.12.2025"));
    pick->trigger();
    QCalendarWidget* calendar = v.fieldCalendar();
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->selectedDate(), QDate(2025, 12, 24));
    // Stands for the user's click on a day. That day replaces the 24.12.2025 typed before, is
    // committed as 04.07.2026, and both the editor and the calendar close.
    emit calendar->clicked(QDate(2026, 7, 4));
    ViewHarness::settle();
    EXPECT_FALSE(v.fieldEditing());
    ASSERT_EQ(r.text.size(), 1);
    EXPECT_EQ(r.text.at(0).at(3).toString(), QStringLiteral("04.07.2026"));
    EXPECT_FALSE(v.fieldCalendar());

    // Not a date field: no picker.
    ASSERT_TRUE(v.focusField(0, kName));
    EXPECT_TRUE(t.editor<QLineEdit>()->actions().isEmpty());
    // Has to do nothing for a field without a date pattern.
    v.showCalendar();
    EXPECT_FALSE(v.fieldCalendar());
}

TEST(ViewFields, MultipleListCommitsOnReturnNotOnAClick)
{
    FormView t;
    V& v = *t.view;
    Requests r(&v);
    ASSERT_TRUE(v.focusField(0, kLangs));
    auto* list = t.editor<QListWidget>();
    ASSERT_TRUE(list);
    // An item view gets its mouse events in its viewport, and visualItemRect() refers to that too.
    // The plain click adds French to the English already chosen, so the selection becomes 0 and 1.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    EXPECT_TRUE(v.fieldEditing());
    EXPECT_EQ(r.total(), 0);
    // A click on one of several possible items doesn't say that the user is done; Return does.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(v.fieldEditing());
    ASSERT_EQ(r.choice.size(), 1);
    EXPECT_EQ(r.choice.at(0).at(4).value<QList<int>>(), (QList<int>{0, 1}));

    // A single list commits on the click.
    ASSERT_TRUE(v.focusField(0, kColor));
    list = t.editor<QListWidget>();
    ASSERT_TRUE(list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ViewHarness::settle();
    EXPECT_FALSE(v.fieldEditing());
    // The first entry is still the one from the multiple list.
    ASSERT_EQ(r.choice.size(), 2);
    EXPECT_EQ(r.choice.at(1).at(4).value<QList<int>>(), (QList<int>{0}));
}

TEST(ViewFields, EditorSizes)
{
    FormView t;
    V& v = *t.view;
    // The sizes below hold only at this zoom, where a point is 4/3 pixel: 9-point text is 12
    // pixels high.
    ASSERT_DOUBLE_EQ(v.zoom(), 1.0);
    struct Case {
        const char* what;
        int index;
        int pixels;
    };
    // The first two are no plain conversions. 20 points would be nearly 27 pixels, the full height
    // of that dropdown, and the editor takes 16. The tiny field is only about 5 pixels high, yet
    // its text is 9.
    const QList<Case> cases = {
        {"4-point-high text, automatic size", kTiny, 9},
        {"dropdown of size 20", kSize, 16},
        {"9-point text", kName, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(v.focusField(0, c.index));
        EXPECT_EQ(v.fieldEditor()->font().pixelSize(), c.pixels);
        EXPECT_TRUE(v.fieldEditor()->font().families().contains(QStringLiteral("Arial")));
        const QRect r = v.fieldViewportRect(0, v.findField(0, c.index)->rect);
        const QRect e = v.fieldEditor()->geometry();
        // Over the field, and at least as tall as its text needs: a text editor grows about the
        // field's middle, a dropdown downwards.
        EXPECT_EQ(e.left(), r.left() - 1);
        // One pixel more than the field on either side.
        EXPECT_EQ(e.width(), r.width() + 2);
        // In a field as low as kTiny the size hint wins, and the editor is taller than the field
        // it covers.
        EXPECT_GE(e.height(), std::max(r.height() + 2, v.fieldEditor()->sizeHint().height()));
        if (c.index == kSize)
            EXPECT_EQ(e.top(), r.top() - 1);
        else
            EXPECT_LE(std::abs(e.center().y() - r.center().y()), 1);
        v.cancelFieldEdit();
    }
    // A list editor is at least 60 pixels tall over a 20-point widget.
    ASSERT_TRUE(v.focusField(0, kColor));
    EXPECT_GE(v.fieldEditor()->height(), 60);
    v.cancelFieldEdit();
    // The editor follows zooming.
    ASSERT_TRUE(v.focusField(0, kName));
    v.setZoom(2.0);
    ViewHarness::settle();
    t.view->viewport()->repaint();
    // At twice the zoom the 20-point field is about 53 pixels high, more than the editor needs, so
    // the editor is just the field with one pixel around it.
    EXPECT_EQ(v.fieldEditor()->geometry(), v.fieldViewportRect(0, v.findField(0, kName)->rect).adjusted(-1, -1, 1, 1));
    v.cancelFieldEdit();
    v.setZoom(1.0);

    // The Fill & Sign editor: at least 60 pixels wide, growing while typing; Tab only commits it.
    Requests r(&v);
    v.editFillText(0, QPointF(100, 100), 12, QString(), QString());
    auto* fill = t.editor<QLineEdit>();
    ASSERT_TRUE(fill);
    // No form field stands behind this editor, so there is no name to give.
    EXPECT_TRUE(v.editorFieldName().isEmpty());
    // 12 points times 4/3.
    EXPECT_EQ(fill->font().pixelSize(), 16);
    const int narrow = fill->width();
    EXPECT_GE(narrow, 60);
    QTest::keyClicks(fill, QStringLiteral("A rather long line of Fill & Sign text"));
    EXPECT_GT(fill->width(), narrow);
    QTest::keyClick(fill, Qt::Key_Tab);
    // Had Tab moved on to a form field with an editor, this would still be true.
    EXPECT_FALSE(v.fieldEditing());
    ASSERT_EQ(r.fill.size(), 1);
    EXPECT_EQ(r.fill.at(0).at(3).toString(), QStringLiteral("A rather long line of Fill & Sign text"));
    // The point handed to editFillText() comes back as it was, however wide the editor has grown.
    EXPECT_EQ(r.fill.at(0).at(1).toPointF(), QPointF(100, 100));
}

TEST(ViewFields, PagesChangedRereadsOnlyThosePages)
{
    FormView t;
    V& v = *t.view;
    // Keeps the address and not the contents: equal contents would also come out of a second
    // reading, while the same address shows that the list of page 5 was left in place.
    const FormField* other = &v.fieldsOn(5).first();
    v.pagesChanged({0});
    EXPECT_EQ(&v.fieldsOn(5).first(), other);
    EXPECT_EQ(v.fieldsOn(0).size(), 21);
    // A new document drops the focus and the editor.
    ASSERT_TRUE(v.focusField(0, kName));
    // Even the same info counts as a new document, so neither the focus nor the open editor may
    // survive it.
    v.setDocInfo(t.info);
    EXPECT_FALSE(v.fieldEditing());
    EXPECT_EQ(v.fieldFocus().first, -1);
}

// Pictures of the form on a real X server, where popups are real windows: the highlighted form
// with a focused field, an open dropdown and the date picker, kept in the build tree to look at.
TEST(ViewFieldsOnX, ShotsOfTheFilledForm)
{
    // Where no X server can be started the test is skipped, not failed. The screen is larger than
    // the 1000 by 900 window, so the whole window fits into a picture.
    XDisplay x(QSize(1100, 1000));
    if (!x.error().isEmpty())
        GTEST_SKIP() << x.error().toStdString();
    QString output;
    // Runs the test below by its full name in a child that uses this server, so renaming that test
    // means changing this string too.
    EXPECT_EQ(x.runTest(QStringLiteral("ViewFieldsX.DISABLED_Shots"), &output), 0) << output.toStdString();
    // These names must match the ones handed to shoot() in the test below.
    for (const char* name : {"focus", "dropdown", "datepicker"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(QM_SCREENSHOT_DIR "/fields-x-") + QLatin1String(name)
                                  + QStringLiteral(".png")))
            << name;
}

TEST(ViewFieldsX, DISABLED_Shots)
{
    // The DISABLED_ prefix keeps this test out of ordinary runs. The check covers a run that
    // includes disabled tests without the X server started for it.
    if (!XDisplay::inChild())
        GTEST_SKIP();
    FormView t(formDoc(), true, true);
    // At the origin the window lies wholly within the screen that shoot() grabs.
    t.window.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.window));
    t.window.activateWindow();
    ASSERT_TRUE(t.rendered());
    V& v = *t.view;
    const QString folder = QStringLiteral(QM_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    auto shoot = [&](const char* name) {
        // Gives the windows time to be drawn before the grab.
        QTest::qWait(300);
        // Window 0 means the whole screen. Popups are windows of their own, and a grab of the
        // form's window alone would leave them out.
        const QPixmap screen = t.window.screen()->grabWindow(0);
        EXPECT_TRUE(screen.save(folder + QStringLiteral("/fields-x-") + QLatin1String(name) + QStringLiteral(".png")));
        return screen.toImage();
    };

    // A focused check box with its dashed frame, and an open text editor.
    ASSERT_TRUE(v.focusField(0, kAgree));
    QImage image = shoot("focus");
    const QRect agree = v.fieldViewportRect(0, v.findField(0, kAgree)->rect);
    // The picture covers the screen, so the box's corner is mapped from the viewport to global
    // coordinates and then taken relative to the screen's corner.
    const QPoint onScreen = v.viewport()->mapToGlobal(agree.topLeft()) - t.window.screen()->geometry().topLeft();
    // The box is only about 27 pixels wide, so its dashes give far fewer accent pixels than those
    // of the push button.
    EXPECT_GT(accentOnTop(image, QRect(onScreen, agree.size())), 3);

    // The fixed dropdown with its list open below it.
    ASSERT_TRUE(v.focusField(0, kSize));
    auto* combo = t.editor<QComboBox>();
    ASSERT_TRUE(combo);
    combo->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }, 5000));
    shoot("dropdown");
    combo->hidePopup();
    v.cancelFieldEdit();

    // The date picker under a date field.
    ASSERT_TRUE(v.focusField(0, kWhen));
    // Fixes the month the calendar opens on, so the picture shows March 2026 on whatever day it is
    // taken.
    t.editor<QLineEdit>()->setText(QStringLiteral("05.03.2026"));
    v.showCalendar();
    ASSERT_TRUE(v.fieldCalendar());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.fieldCalendar()));
    // The calendar hangs from the editor's lower left corner. As a window it has its geometry in
    // global coordinates, so the editor's corner has to be mapped to them first.
    EXPECT_EQ(v.fieldCalendar()->geometry().topLeft(), v.fieldEditor()->mapToGlobal(QPoint(0, v.fieldEditor()->height())));
    shoot("datepicker");
    v.fieldCalendar()->close();
    v.cancelFieldEdit();
}
