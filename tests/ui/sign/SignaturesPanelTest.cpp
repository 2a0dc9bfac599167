// The Signatures panel as a widget: what it lists for given statuses, which commands it offers
// for the selected signature, and the signals they send.

#include "SignaturesPanel.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Builds the least a status needs for the panel. Without a signer the field name takes its place.
// Any level but NotSigned gets a signed end and certificate bytes, which the panel needs to offer
// its commands; the bytes are only text, not a real certificate. Neither kind of trust is set
// here, so tests add it themselves.
SignUi::Status status(int level, const QString& field, int page, const QString& signer = QString())
{
    SignUi::Status s;
    s.level = level;
    s.info.field = field;
    s.info.page = page;
    s.signer = signer.isEmpty() ? field : signer;
    if (level != SignUi::NotSigned) {
        s.info.signedEnd = 1000;
        s.check.parsed = true;
        s.check.certificate = QByteArray("certificate of ") + signer.toUtf8();
        s.check.fingerprint = QStringLiteral("ab12");
    }
    return s;
}

// Reads the centre of the 12 x 12 icon, away from the dot's edge, where smoothing could mix in the
// background.
QColor dotColour(const QTreeWidgetItem* item)
{
    return item->icon(0).pixmap(12, 12).toImage().pixelColor(6, 6);
}

// The defaulted comparison lets EXPECT_EQ check the four states at once.
struct Buttons {
    bool validate, signedVersion, certificate, trust;
    bool operator==(const Buttons&) const = default;
};

// The values are matched to the fields by position, so their order must follow the struct's.
Buttons buttons(const SignaturesPanel& p)
{
    return {p.validateButton->isEnabled(), p.signedVersionButton->isEnabled(), p.certificateButton->isEnabled(),
            p.trustButton->isEnabled()};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Buttons.
// A failure then shows four digits: 1000 means only validate is enabled.
void PrintTo(const Buttons& b, std::ostream* os)
{
    *os << b.validate << b.signedVersion << b.certificate << b.trust;
}

} // namespace

TEST(SignaturesPanel, EmptyStates)
{
    SignaturesPanel panel;
    // isVisible() is false for the children of a hidden parent, so the panel has to be shown
    // first.
    panel.show();
    EXPECT_TRUE(panel.emptyNote->isVisible());
    EXPECT_EQ(panel.emptyNote->text(), QStringLiteral("No document open."));
    EXPECT_FALSE(panel.list->isVisible());
    EXPECT_FALSE(panel.details->isVisible());
    // The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(buttons(panel), (Buttons{false, false, false, false}));

    panel.setStatuses({}, true);
    EXPECT_EQ(panel.emptyNote->text(), QStringLiteral("This document has no signatures."));
    EXPECT_EQ(panel.selected(), -1);
}

TEST(SignaturesPanel, EntriesDotsAndButtons)
{
    SignaturesPanel panel;
    panel.show();
    // Pages count from 0 here and from 1 in the text, so page 0 is listed as "page 1".
    SignUi::Status certified = status(SignUi::Valid, QStringLiteral("Signature1"), 0, QStringLiteral("Ada"));
    certified.info.certifyLevel = 2;
    SignUi::Status trusted = status(SignUi::Valid, QStringLiteral("Signature2"), -1, QStringLiteral("Bo"));
    trusted.userTrusted = true;
    SignUi::Status chain = status(SignUi::Valid, QStringLiteral("Signature3"), 1, QStringLiteral("Cy"));
    chain.check.chainTrusted = true;
    SignUi::Status damaged = status(SignUi::Invalid, QStringLiteral("Signature4"), 0, QStringLiteral("Di"));
    // Clearing both takes away the signed end and the certificate, so only validating is still
    // offered, as for an empty field.
    damaged.info.signedEnd = 0;
    damaged.check = {};
    const SignUi::Status empty = status(SignUi::NotSigned, QStringLiteral("Later"), 0);
    panel.setStatuses({certified, trusted, chain, damaged, empty}, true);

    // Stops the test if entries are lacking, since topLevelItem() returns null for a row that
    // doesn't exist.
    ASSERT_EQ(panel.list->topLevelItemCount(), 5);
    EXPECT_TRUE(panel.list->isVisible());
    EXPECT_FALSE(panel.emptyNote->isVisible());
    const QTreeWidgetItem* first = panel.list->topLevelItem(0);
    EXPECT_EQ(first->text(0), QStringLiteral("Certified by Ada"));
    EXPECT_EQ(dotColour(first), SignUi::levelColor(SignUi::Valid));
    EXPECT_EQ(first->toolTip(0), QStringLiteral("Valid"));
    ASSERT_EQ(first->childCount(), 2);
    EXPECT_EQ(first->child(0)->text(0), QStringLiteral("Valid"));
    EXPECT_EQ(first->child(1)->text(0), QStringLiteral("Field Signature1, page 1"));
    EXPECT_TRUE(first->isExpanded());
    EXPECT_EQ(panel.list->topLevelItem(1)->text(0), QStringLiteral("Signed by Bo"));
    EXPECT_EQ(panel.list->topLevelItem(1)->childCount(), 1);   // page -1: no field line

    const QTreeWidgetItem* last = panel.list->topLevelItem(4);
    EXPECT_EQ(last->text(0), QStringLiteral("Empty signature field: Later"));
    EXPECT_EQ(dotColour(last), SignUi::levelColor(SignUi::NotSigned));
    ASSERT_EQ(last->childCount(), 2);
    EXPECT_EQ(last->child(0)->text(0), QStringLiteral("Not signed"));
    EXPECT_EQ(last->child(1)->text(0), QStringLiteral("Field Later, page 1"));

    // The first signature is selected after filling; the buttons follow the selection.
    EXPECT_EQ(panel.selected(), 0);
    // Ada's signature is valid but trusted neither by the user nor through its chain, so trusting
    // it is still offered.
    EXPECT_EQ(buttons(panel), (Buttons{true, true, true, true}));
    const struct {
        int row;
        Buttons expected;
    } rows[] = {
        {1, {true, true, true, false}},    // trusted by the user
        {2, {true, true, true, false}},    // trusted through its chain
        {3, {true, false, false, false}},  // no byte range, no certificate
        {4, {true, false, false, false}},  // an empty field
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        // A child line selects the signature that holds it.
        panel.list->setCurrentItem(panel.list->topLevelItem(r.row)->child(0));
        // The current item is the child, yet selected() must give the row of its parent.
        EXPECT_EQ(panel.selected(), r.row);
        EXPECT_EQ(buttons(panel), r.expected);
    }
}

TEST(SignaturesPanel, DetailsAreEscapedAndSignalsCarryTheSelection)
{
    SignaturesPanel panel;
    panel.show();
    // The summary and details hold <, > and &, which a rich text label would read as markup unless
    // they are escaped.
    SignUi::Status s = status(SignUi::Unknown, QStringLiteral("Signature1"), 0, QStringLiteral("Eve"));
    s.summary = QStringLiteral("The signer's identity is unknown: <b>x</b> & co.");
    s.details = {QStringLiteral("Reason: a < b"), QStringLiteral("Location: R&D")};
    const SignUi::Status other = status(SignUi::Valid, QStringLiteral("Signature2"), 0, QStringLiteral("Fay"));
    panel.setStatuses({s, other}, true);

    // The first signature is selected by the filling itself, so its details can be read without a
    // click.
    const QString html = panel.details->text();
    // The panel's own markup around the level must stay as it is; only the text from the status is
    // escaped.
    EXPECT_TRUE(html.startsWith(QStringLiteral("<p><b style='color:%1'>Validity unknown.</b> ")
                                    .arg(SignUi::levelColor(SignUi::Unknown).name())));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; co.")));
    EXPECT_TRUE(html.contains(QStringLiteral("<p style='margin-top:4px'>Reason: a &lt; b</p>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<p style='margin-top:4px'>Location: R&amp;D</p>")));
    EXPECT_EQ(panel.list->topLevelItem(0)->child(0)->toolTip(0), s.summary);

    // The spies are made after the filling, so they count only what the clicks below send.
    QSignalSpy validate(&panel, &SignaturesPanel::validateRequested);
    QSignalSpy version(&panel, &SignaturesPanel::signedVersionRequested);
    QSignalSpy certificate(&panel, &SignaturesPanel::certificateRequested);
    QSignalSpy trust(&panel, &SignaturesPanel::trustRequested);
    QSignalSpy activated(&panel, &SignaturesPanel::signatureActivated);
    // Row 1 differs from the row 0 selected at the start, so a signal with a stale selection would
    // show. Its signature isn't trusted yet, so the trust button is enabled; click() does nothing
    // on a disabled button.
    panel.list->setCurrentItem(panel.list->topLevelItem(1)->child(1));
    panel.validateButton->click();
    panel.signedVersionButton->click();
    panel.certificateButton->click();
    panel.trustButton->click();
    // Sent directly, because which mouse action or key activates an item depends on the platform's
    // style.
    emit panel.list->itemActivated(panel.list->currentItem(), 0);
    EXPECT_EQ(validate.count(), 1);
    for (QSignalSpy* spy : {&version, &certificate, &trust, &activated}) {
        // Stops before first() would be called on an empty list.
        ASSERT_EQ(spy->count(), 1);
        EXPECT_EQ(spy->first().first().toInt(), 1);
    }

    // Without a current entry nothing is asked for, and the details are cleared.
    panel.list->setCurrentItem(nullptr);
    EXPECT_EQ(panel.selected(), -1);
    EXPECT_TRUE(panel.details->text().isEmpty());
    // The item passed is a real one, but with nothing selected the panel sends no signal, so the
    // count stays at 1.
    emit panel.list->itemActivated(panel.list->topLevelItem(0), 0);
    EXPECT_EQ(activated.count(), 1);
}
