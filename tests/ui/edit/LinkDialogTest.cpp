#include "LinkDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <functional>

// The link properties dialog: what it shows for a link, what it gives back, and what OK refuses.
namespace {

LinkInfo pageLink(int destPage = -1, double destTop = -1)
{
    LinkInfo link;
    link.index = 3;
    link.page = 1;
    link.rect = QRectF(10, 20, 30, 40);
    link.kind = 1;
    link.destPage = destPage;
    link.destTop = destTop;
    return link;
}

LinkInfo webLink(const QString& uri)
{
    LinkInfo link = pageLink();
    link.kind = 2;
    link.uri = uri;
    return link;
}

template <typename T>
T* control(LinkDialog& dialog, const char* name)
{
    T* found = dialog.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Presses OK; whether the dialog accepted.
bool pressOk(LinkDialog& dialog)
{
    dialog.show();
    dialog.setResult(-1);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    return dialog.result() == QDialog::Accepted;
}

} // namespace

TEST(LinkDialog, TitleSizeAndWhatANewLinkShows)
{
    LinkDialog created(pageLink(), 5, 2, 100, true);
    EXPECT_EQ(created.windowTitle(), QStringLiteral("Create link"));
    EXPECT_EQ(created.width(), 560);
    ASSERT_NE(control<QComboBox>(created, "LinkKind"), nullptr);
    ASSERT_NE(control<QLineEdit>(created, "LinkUrl"), nullptr);
    EXPECT_EQ(control<QComboBox>(created, "LinkKind")->currentText(), QStringLiteral("Go to a page in this document"));
    EXPECT_EQ(control<QSpinBox>(created, "LinkPage")->value(), 3);
    EXPECT_EQ(control<QSpinBox>(created, "LinkPage")->suffix(), QStringLiteral(" of 5"));
    EXPECT_FALSE(control<QCheckBox>(created, "LinkAtHeight")->isChecked());
    const LinkInfo back = created.link();
    EXPECT_EQ(back.kind, 1);
    EXPECT_EQ(back.destPage, 2);
    EXPECT_EQ(back.destTop, -1);
    EXPECT_EQ(back.index, 3);
    EXPECT_EQ(back.page, 1);
    EXPECT_EQ(back.rect, QRectF(10, 20, 30, 40));

    LinkInfo nothing = pageLink();
    nothing.kind = 0;
    LinkDialog changed(nothing, 5, 0, -1, false);
    EXPECT_EQ(changed.windowTitle(), QStringLiteral("Link properties"));
    EXPECT_EQ(control<QComboBox>(changed, "LinkKind")->currentIndex(), 0);
    EXPECT_EQ(changed.link().kind, 1);

    // A stored page target and height come back as they were.
    LinkDialog stored(pageLink(4, 250), 9, 0, 10, false);
    EXPECT_EQ(control<QSpinBox>(stored, "LinkPage")->value(), 5);
    EXPECT_TRUE(control<QCheckBox>(stored, "LinkAtHeight")->isChecked());
    EXPECT_EQ(stored.link().destTop, 250);

    LinkDialog empty(pageLink(), 0, 0, -1, true);
    EXPECT_EQ(control<QSpinBox>(empty, "LinkPage")->minimum(), 1);
    EXPECT_EQ(control<QSpinBox>(empty, "LinkPage")->maximum(), 1);
}

TEST(LinkDialog, WebAddressesOnOk)
{
    struct Case {
        const char* name;
        int kind;            // the entry chosen before OK
        QString typed;
        bool accepted;
        QString uri;         // expected link().uri when accepted
        QString field;       // expected field text when accepted
    };
    const QList<Case> cases = {
        {"no scheme gets https", 2, QStringLiteral(" example.com/a "), true, QStringLiteral("https://example.com/a"),
         QStringLiteral("https://example.com/a")},
        {"mailto in capitals gets no prefix", 2, QStringLiteral("MAILTO:x@y.z"), true, QStringLiteral("mailto:x@y.z"),
         QStringLiteral("MAILTO:x@y.z")},
        {"a typed address is encoded", 2, QStringLiteral("b\u00fccher.example/\u00e4 b"), true,
         QStringLiteral("https://xn--bcher-kva.example/%C3%A4%20b"), QStringLiteral("https://b\u00fccher.example/\u00e4 b")},
        {"ftp is refused", 2, QStringLiteral("ftp://host/f"), false, {}, {}},
        {"blanks are refused", 2, QStringLiteral("   "), false, {}, {}},
        {"javascript is refused", 2, QStringLiteral("javascript://alert(1)"), false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkDialog dialog(webLink(QString()), 3, 0, -1, false);
        QLineEdit* url = control<QLineEdit>(dialog, "LinkUrl");
        url->setText(c.typed);
        EXPECT_EQ(pressOk(dialog), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(dialog.link().uri.compare(c.uri, Qt::CaseInsensitive), 0) << dialog.link().uri.toStdString();
            EXPECT_EQ(url->text(), c.field);
            EXPECT_TRUE(dialog.link().file.isEmpty());
        } else {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(url->styleSheet(), QStringLiteral("border: 1px solid #D93025;"));
            EXPECT_EQ(dialog.focusWidget(), url);
        }
    }
}

TEST(LinkDialog, StoredAddressStaysAsWrittenUnlessEdited)
{
    // An address another program wrote, in a form our own encoding would change.
    const QString stored = QStringLiteral("https://example.com/caf\u00e9?q=a b");
    LinkDialog untouched(webLink(stored), 3, 0, -1, false);
    control<QComboBox>(untouched, "LinkHighlight")->setCurrentIndex(2);
    ASSERT_TRUE(pressOk(untouched));
    EXPECT_EQ(untouched.link().uri, stored);
    EXPECT_EQ(untouched.link().highlight, QLatin1Char('O'));

    LinkDialog edited(webLink(stored), 3, 0, -1, false);
    control<QLineEdit>(edited, "LinkUrl")->setText(stored + QStringLiteral("&r"));
    ASSERT_TRUE(pressOk(edited));
    EXPECT_EQ(edited.link().uri, QStringLiteral("https://example.com/caf%C3%A9?q=a%20b&r"));
}

TEST(LinkDialog, KindsAndFileField)
{
    // An empty file name keeps the dialog open with the focus on the field.
    LinkDialog file(pageLink(), 3, 0, -1, true);
    control<QComboBox>(file, "LinkKind")->setCurrentIndex(2);
    QLineEdit* name = control<QLineEdit>(file, "LinkFile");
    name->setText(QStringLiteral("  "));
    EXPECT_FALSE(pressOk(file));
    EXPECT_EQ(file.focusWidget(), name);
    name->setText(QStringLiteral(" other.pdf "));
    EXPECT_TRUE(pressOk(file));
    EXPECT_EQ(file.link().kind, 3);
    EXPECT_EQ(file.link().file, QStringLiteral("other.pdf"));
    EXPECT_EQ(file.link().destPage, -1);
    EXPECT_TRUE(file.link().uri.isEmpty());

    // A web link made a page link forgets its address.
    LinkDialog web(webLink(QStringLiteral("https://example.com/")), 3, 1, -1, false);
    EXPECT_EQ(control<QComboBox>(web, "LinkKind")->currentIndex(), 1);
    control<QComboBox>(web, "LinkKind")->setCurrentIndex(0);
    EXPECT_TRUE(pressOk(web));
    EXPECT_EQ(web.link().kind, 1);
    EXPECT_EQ(web.link().destPage, 1);
    EXPECT_TRUE(web.link().uri.isEmpty());
    EXPECT_TRUE(web.link().file.isEmpty());
}

TEST(LinkDialog, AppearanceRoundTrip)
{
    struct Width {
        double given;
        const char* shown;
        double back;
    };
    for (const Width& w : QList<Width>{{1.4, "Thin", 1}, {1.5, "Medium", 2}, {2.4, "Medium", 2}, {2.5, "Thick", 3},
                                       {4, "Thick", 3}}) {
        SCOPED_TRACE(w.given);
        LinkInfo link = pageLink();
        link.borderWidth = w.given;
        LinkDialog dialog(link, 3, 0, -1, false);
        EXPECT_EQ(control<QComboBox>(dialog, "LinkThickness")->currentText(), QLatin1String(w.shown));
        EXPECT_EQ(dialog.link().borderWidth, w.back);
    }

    LinkInfo odd = pageLink();
    odd.highlight = QLatin1Char('X');
    odd.color = QColor();
    odd.dashed = true;
    LinkDialog dialog(odd, 3, 0, -1, false);
    EXPECT_EQ(control<QComboBox>(dialog, "LinkHighlight")->currentText(), QStringLiteral("None"));
    EXPECT_EQ(control<QPushButton>(dialog, "LinkColor")->text(), QStringLiteral("#0000ff"));
    EXPECT_EQ(control<QComboBox>(dialog, "LinkStyle")->currentText(), QStringLiteral("Dashed"));
    const LinkInfo back = dialog.link();
    EXPECT_EQ(back.highlight, QLatin1Char('N'));
    EXPECT_EQ(back.color, QColor(0, 0, 255));
    EXPECT_TRUE(back.dashed);

    // "Visible rectangle" off: colour, thickness and style wait; the highlight does not.
    LinkInfo kept = pageLink();
    kept.color = QColor(200, 10, 20);
    kept.highlight = QLatin1Char('P');
    LinkDialog look(kept, 3, 0, -1, false);
    QCheckBox* visible = control<QCheckBox>(look, "LinkVisible");
    EXPECT_FALSE(visible->isChecked());
    EXPECT_FALSE(control<QPushButton>(look, "LinkColor")->isEnabled());
    EXPECT_FALSE(control<QComboBox>(look, "LinkThickness")->isEnabled());
    EXPECT_FALSE(control<QComboBox>(look, "LinkStyle")->isEnabled());
    EXPECT_TRUE(control<QComboBox>(look, "LinkHighlight")->isEnabled());
    visible->setChecked(true);
    EXPECT_TRUE(control<QPushButton>(look, "LinkColor")->isEnabled());
    EXPECT_TRUE(control<QComboBox>(look, "LinkThickness")->isEnabled());
    EXPECT_TRUE(look.link().border);
    EXPECT_EQ(look.link().color, QColor(200, 10, 20));
    EXPECT_EQ(look.link().highlight, QLatin1Char('P'));
}

TEST(LinkDialog, CurrentViewAndScriptedAnswers)
{
    LinkDialog dialog(pageLink(0, 50), 10, 3, 120, false);
    control<QPushButton>(dialog, "LinkUseView")->click();
    EXPECT_EQ(control<QSpinBox>(dialog, "LinkPage")->value(), 4);
    EXPECT_TRUE(control<QCheckBox>(dialog, "LinkAtHeight")->isChecked());
    EXPECT_EQ(dialog.link().destPage, 3);
    EXPECT_EQ(dialog.link().destTop, 120);

    // Without a visible area the height box goes off.
    LinkDialog noTop(pageLink(0, 50), 10, 3, -1, false);
    control<QPushButton>(noTop, "LinkUseView")->click();
    EXPECT_FALSE(control<QCheckBox>(noTop, "LinkAtHeight")->isChecked());
    EXPECT_EQ(noTop.link().destTop, -1);

    struct Scripted {
        QString kind;
        QString target;
        bool visible;
        std::function<void(const LinkInfo&)> check;
    };
    const QList<Scripted> answers = {
        {QStringLiteral("file"), QStringLiteral("b.pdf"), true,
         [](const LinkInfo& l) {
             EXPECT_EQ(l.kind, 3);
             EXPECT_EQ(l.file, QStringLiteral("b.pdf"));
             EXPECT_TRUE(l.border);
         }},
        {QStringLiteral("web"), QStringLiteral("example.com/a"), false,
         [](const LinkInfo& l) {
             EXPECT_EQ(l.kind, 2);
             EXPECT_EQ(l.uri, QStringLiteral("https://example.com/a"));
             EXPECT_FALSE(l.border);
         }},
        {QStringLiteral("page"), QStringLiteral("3"), false, [](const LinkInfo& l) { EXPECT_EQ(l.destPage, 2); }},
        {QStringLiteral("page"), QStringLiteral("x"), false, [](const LinkInfo& l) { EXPECT_EQ(l.destPage, 0); }},
        {QString(), QString(), false,
         [](const LinkInfo& l) {
             EXPECT_EQ(l.kind, 1);
             EXPECT_EQ(l.destPage, 5);   // the current page stays
         }},
    };
    for (const Scripted& a : answers) {
        SCOPED_TRACE(a.kind.toStdString() + "|" + a.target.toStdString());
        LinkDialog scripted(pageLink(), 10, 5, -1, true);
        scripted.setForTest(a.kind, a.target, a.visible);
        a.check(scripted.link());
    }
}
