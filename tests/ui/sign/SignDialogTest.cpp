// The sign dialog: its form for signing and certifying, the ID list, the remembered choices, the
// detail lines and the preview.

#include "SignTestSupport.h"

#include "Settings.h"
#include "SignDialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Builds the sign dialog for a box on the page, sets its fields as a user would and compares its
// values, detail lines and drawn look with fixed expectations. Stored settings and IDs are read
// when a dialog is constructed, so tests write them first and often build a fresh dialog per case.
// Accepting is what writes most choices back; a chosen picture is stored at once. The shared box
// is three times as wide as high, which the pixel sizes and sample points further down depend on.
const QSizeF kBox(180, 60);

// Finds the text beside a field through the form layout of its parent, so it checks the pairing of
// label and field and not just that the label exists.
QString labelFor(QWidget* field)
{
    auto* form = field->parentWidget()->findChild<QFormLayout*>();
    // Without a layout or a text label the result is empty, and the comparison fails with a
    // readable message instead of a crash.
    if (!form)
        return QString();
    auto* label = qobject_cast<QLabel*>(form->labelForField(field));
    return label ? label->text() : QString();
}

// A fixed wall-clock time whose offset alone varies. at(3600) is 09:26:53 at +01:00 and at(0) is
// the same clock reading in UTC, so expected texts never depend on the machine's time zone.
QDateTime at(int offsetSeconds)
{
    return QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::OffsetFromUTC, offsetSeconds);
}

} // namespace

class SignDialogTest : public SignTest {};

TEST_F(SignDialogTest, SigningAndCertifyingForms)
{
    struct Case {
        bool certify;
        const char* title;
        const char* ok;
        const char* placeholder;
        // The level expected before anything is touched: 0 for a plain signature, 2 for the
        // default of the certifying form.
        int level;
    };
    const Case cases[] = {
        {false, "Sign with a certificate", "Sign", "I approve this document", 0},
        {true, "Certify document", "Certify", "I am the author of this document", 2},
    };
    for (const Case& c : cases) {
        SignDialog dialog(kBox, c.certify);
        EXPECT_EQ(dialog.windowTitle(), QString::fromLatin1(c.title));
        EXPECT_EQ(dialog.okButton->text(), QString::fromLatin1(c.ok));
        EXPECT_EQ(dialog.reasonField->placeholderText(), QString::fromLatin1(c.placeholder));
        EXPECT_TRUE(dialog.locationField->placeholderText().isEmpty());
        EXPECT_EQ(dialog.certifyLevel(), c.level);
        // The list of allowed changes exists just in the certifying form. In the signing form the
        // pointer is null, so it may be used only after checking certify.
        EXPECT_EQ(dialog.changesList != nullptr, c.certify);
        EXPECT_EQ(dialog.width(), 560);
        EXPECT_EQ(labelFor(dialog.lookList), QStringLiteral("Look:"));
        QStringList looks;
        // Joins what the user sees with the value behind it, as in "Details only=none". The value
        // is what goes into the settings, so renaming it would orphan stored choices.
        for (int i = 0; i < dialog.lookList->count(); ++i)
            looks << dialog.lookList->itemText(i) + QLatin1Char('=') + dialog.lookList->itemData(i).toString();
        EXPECT_EQ(looks, QStringList({"Name and details=name", "My signature (Fill & Sign) and details=signature",
                                      "A picture and details…=picture", "Details only=none"}));
        if (c.certify) {
            EXPECT_EQ(labelFor(dialog.changesList), QStringLiteral("Changes allowed:"));
            EXPECT_EQ(dialog.changesList->currentText(), QStringLiteral("Filling in forms and signing"));
            QList<int> values;
            for (int i = 0; i < dialog.changesList->count(); ++i)
                values << dialog.changesList->itemData(i).toInt();
            EXPECT_EQ(values, QList<int>({1, 2, 3}));
            // Index 2 carries the value 3, which shows that the level comes from the item's data
            // and not from its position.
            dialog.changesList->setCurrentIndex(2);
            EXPECT_EQ(dialog.certifyLevel(), 3);
        }
    }
}

TEST_F(SignDialogTest, IdEntriesAndTheEmptyList)
{
    {
        // Lives in its own scope so that it is gone before IDs are made. It stands for the first
        // use, with an empty store.
        SignDialog dialog(kBox, false);
        // The single row is a hint, not an ID, so idValue() must stay empty although a row is
        // current.
        ASSERT_EQ(dialog.idList->count(), 1);
        EXPECT_EQ(dialog.idList->itemText(0), QStringLiteral("(no digital ID yet: create one with Digital IDs…)"));
        EXPECT_TRUE(dialog.idValue().isEmpty());
        // isHidden() tells whether the widget itself was hidden. isVisible() would be false for
        // any field here, since the dialog hasn't been shown yet.
        EXPECT_TRUE(dialog.passwordField->isHidden());
        EXPECT_TRUE(dialog.passwordLabel->isHidden());
        EXPECT_TRUE(dialog.signerName().isEmpty());
        EXPECT_EQ(dialog.detailLines(at(3600)).first(), QStringLiteral("Digitally signed by (name)"));

        dialog.open();
        QString text;
        QString title;
        answerNextBox(QMessageBox::Ok, &text, &title);
        dialog.okButton->click();
        EXPECT_EQ(text, QStringLiteral("Choose a digital ID first, or create one with Digital IDs…"));
        EXPECT_EQ(title, QStringLiteral("Sign with a certificate"));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // A refused OK must not store any choices. The look stands for them here, as it always has
        // a value.
        EXPECT_FALSE(QSettings().contains(QLatin1String(Settings::kSignLook.key)));
    }
    const QString jane = makeId(QStringLiteral("Jane Doe"), QStringLiteral("jane@example.org"));
    const QString zed = makeId(QStringLiteral("Zed"));
    SignDialog dialog(kBox, false);
    ASSERT_EQ(dialog.idList->count(), 2);
    // The entry contains a middle dot, which lies outside ASCII, so the expected text is decoded
    // as UTF-8.
    EXPECT_EQ(dialog.idList->itemText(0), QString::fromUtf8("Jane Doe <jane@example.org> · self-signed"));
    EXPECT_EQ(dialog.idList->itemText(1), QString::fromUtf8("Zed · self-signed"));
    EXPECT_EQ(dialog.idValue(), jane);
    EXPECT_EQ(dialog.signerName(), QStringLiteral("Jane Doe"));
    EXPECT_FALSE(dialog.passwordField->isHidden());
    EXPECT_FALSE(dialog.passwordLabel->isHidden());
    // What was typed for one ID is not kept for the next one chosen.
    dialog.passwordField->setText(QStringLiteral("1234"));
    // Changing the index from code sends the same change signal as a user's choice, and that
    // clears the password.
    dialog.idList->setCurrentIndex(1);
    EXPECT_TRUE(dialog.passwordField->text().isEmpty());
    EXPECT_EQ(dialog.idValue(), zed);
    EXPECT_EQ(dialog.detailLines(at(0)).first(), QStringLiteral("Digitally signed by Zed"));
}

TEST_F(SignDialogTest, TheStoredIdIsSelectedExactMatchFirst)
{
    // Two IDs whose files differ only in letter case, as a case-sensitive file system allows.
    const QString upper = makeId(QStringLiteral("Jane Doe"));
    const QString lower = makeId(QStringLiteral("jane doe"));
    const QString other = makeId(QStringLiteral("Max"));
    // If both names led to one file, the first two cases would prove nothing.
    ASSERT_NE(upper, lower);
    struct Case {
        const char* name;
        QString stored;
        QString selected;
    };
    // An exact match has to win over one that ignores case, or the second of the two look-alikes
    // could never be restored. With no match at all the first listed ID is taken.
    const Case cases[] = {
        {"exact, the first of two that differ in case", upper, upper},
        {"exact, the second", lower, lower},
        {"native separators", QStringLiteral("file:") + QDir::toNativeSeparators(other.mid(5)), other},
        {"only another letter case", other.toUpper().replace(QLatin1String("FILE:"), QLatin1String("file:")), other},
        {"gone", QStringLiteral("file:/gone.pfx"), WinCrypto::digitalIds().first().id},
        {"empty", QString(), WinCrypto::digitalIds().first().id},
    };
    for (const Case& c : cases) {
        writeSetting(Settings::kLastDigitalId, c.stored);
        // A new dialog for each case, because the stored id is looked up during construction.
        SignDialog dialog(kBox, false);
        EXPECT_EQ(dialog.idValue(), c.selected) << c.name;
    }
}

TEST_F(SignDialogTest, AnInvisibleSignatureHasNoLookAndNoPreview)
{
    // One side that is zero or negative is enough to make the signature invisible, even when the
    // other side is usable.
    for (const QSizeF box : {QSizeF(0, 0), QSizeF(180, 0), QSizeF(-1, 60)}) {
        SignDialog dialog(box, false);
        EXPECT_FALSE(dialog.lookList->isEnabled());
        EXPECT_TRUE(dialog.preview->isHidden());
        EXPECT_EQ(dialog.previewTitle->text(), QStringLiteral("An invisible signature (no box on the page)."));
        EXPECT_TRUE(dialog.look(at(0)).isNull());
        // Called directly to show that a later update, such as one after an edit, doesn't draw a
        // preview for a box that isn't there.
        dialog.updatePreview();
        EXPECT_TRUE(dialog.preview->pixmap().isNull());
    }
    SignDialog visible(kBox, false);
    EXPECT_TRUE(visible.lookList->isEnabled());
    EXPECT_FALSE(visible.preview->isHidden());
    EXPECT_EQ(visible.previewTitle->text(), QStringLiteral("Preview:"));
    EXPECT_EQ(visible.preview->objectName(), QStringLiteral("SignPreview"));
    // 180 x 60 enlarged by 25/6 gives 750 x 250, so the box keeps its proportions.
    EXPECT_EQ(visible.look(at(0)).size(), QSize(750, 250));
    // The preview is the look scaled into 520 x 98.
    EXPECT_EQ(visible.preview->pixmap().size(), QSize(294, 98));
}

TEST_F(SignDialogTest, TimestampNoteInBothForms)
{
    {
        // Nothing about timestamps has been stored yet, so this is the note for the default state.
        SignDialog dialog(kBox, false);
        EXPECT_EQ(dialog.timestampNote->text(),
                  QStringLiteral("No timestamp: the signing time will be your computer's clock. (Timestamps can be turned "
                                 "on in Preferences > Signatures.)"));
    }
    writeSetting(Settings::kTimestampOn, true);
    // The setting holds a lower-case key, while the note must show the server's display name.
    writeSetting(Settings::kTimestampServer, QStringLiteral("digicert"));
    SignDialog dialog(kBox, true);
    EXPECT_EQ(dialog.timestampNote->text(),
              QStringLiteral("A timestamp will be added from DigiCert. Only a hash of the signature is sent to it."));
}

TEST_F(SignDialogTest, ChoicesAreRememberedOnlyOnOkAndNeverThePassword)
{
    const QString id = makeId(QStringLiteral("Jane Doe"));
    // Long and unusual, so that finding it in the settings file could not be a coincidence.
    const QString password = QStringLiteral("pw-9f3a7c-never-stored");
    {
        SignDialog dialog(kBox, false);
        dialog.passwordField->setText(password);
        dialog.reasonField->setText(QStringLiteral("  Checked  "));
        dialog.locationField->setText(QStringLiteral(" Lisbon "));
        dialog.lookList->setCurrentIndex(3);
        // The same edits as in the accepted dialog below, but rejected. The keys must then be
        // absent altogether, not merely empty.
        dialog.reject();
    }
    QSettings settings;
    for (const Settings::Key* key : {&Settings::kSignReason, &Settings::kSignLocation, &Settings::kSignLook,
                                     &Settings::kLastDigitalId})
        EXPECT_FALSE(settings.contains(QLatin1String(key->key))) << key->key;

    SignDialog dialog(kBox, false);
    dialog.open();
    dialog.passwordField->setText(password);
    dialog.reasonField->setText(QStringLiteral("  Checked  "));
    dialog.locationField->setText(QStringLiteral(" Lisbon "));
    dialog.lookList->setCurrentIndex(3);
    dialog.okButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.password(), password);
    // Surrounding spaces are cut both in what the caller gets and in what is stored.
    EXPECT_EQ(dialog.reason(), QStringLiteral("Checked"));
    EXPECT_EQ(dialog.location(), QStringLiteral("Lisbon"));
    EXPECT_EQ(readSetting(Settings::kSignReason).toString(), QStringLiteral("Checked"));
    EXPECT_EQ(readSetting(Settings::kSignLocation).toString(), QStringLiteral("Lisbon"));
    EXPECT_EQ(readSetting(Settings::kSignLook).toString(), QStringLiteral("none"));
    EXPECT_EQ(readSetting(Settings::kLastDigitalId).toString(), id);

    // Forces pending settings onto the disk. Without it the file might lag behind, and the search
    // for the password would pass without having looked at anything.
    settings.sync();
    QFile file(settings.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // Proves that this is the file the choices went to, which gives the next check its meaning.
    EXPECT_TRUE(stored.contains("Lisbon"));
    EXPECT_FALSE(stored.contains(password.toUtf8()));

    // The next dialog starts from the remembered texts and look.
    SignDialog next(kBox, false);
    EXPECT_EQ(next.reasonField->text(), QStringLiteral("Checked"));
    EXPECT_EQ(next.locationField->text(), QStringLiteral("Lisbon"));
    EXPECT_EQ(next.lookId(), QStringLiteral("none"));
    EXPECT_TRUE(next.password().isEmpty());
}

TEST_F(SignDialogTest, DetailLines)
{
    makeId(QStringLiteral("Jane Doe"));
    SignDialog dialog(kBox, false);
    struct Case {
        const char* name;
        int offset;
        const char* reason;
        const char* location;
        QStringList lines;
    };
    // The offset is cut to whole minutes before its sign is chosen: -30 seconds gives 0 minutes
    // and so +00'00', while -60 gives -1 minute and -00'01', where the hours alone would lose the
    // sign. -19800 seconds are 330 minutes behind, hence -05'30'. A reason or location made of
    // spaces adds no line.
    const Case cases[] = {
        {"an hour ahead", 3600, "", "",
         {"Digitally signed by Jane Doe", "Date: 2025.03.14 09:26:53 +01'00'"}},
        {"30 seconds behind", -30, " Approved ", "  ",
         {"Digitally signed by Jane Doe", "Date: 2025.03.14 09:26:53 +00'00'", "Reason: Approved"}},
        {"five and a half hours behind", -(5 * 3600 + 30 * 60), "   ", "Porto",
         {"Digitally signed by Jane Doe", "Date: 2025.03.14 09:26:53 -05'30'", "Location: Porto"}},
        {"a minute behind", -60, "", "", {"Digitally signed by Jane Doe", "Date: 2025.03.14 09:26:53 -00'01'"}},
        {"twelve and three quarter hours ahead", 12 * 3600 + 45 * 60, "", "",
         {"Digitally signed by Jane Doe", "Date: 2025.03.14 09:26:53 +12'45'"}},
    };
    for (const Case& c : cases) {
        // One dialog serves all the cases, so both fields are set each time, even to nothing.
        // Otherwise a text from the case before would leak into the next.
        dialog.reasonField->setText(QString::fromLatin1(c.reason));
        dialog.locationField->setText(QString::fromLatin1(c.location));
        EXPECT_EQ(dialog.detailLines(at(c.offset)), c.lines) << c.name;
    }
    EXPECT_TRUE(dialog.reason().isEmpty());
}

TEST_F(SignDialogTest, SignatureLookWithoutASavedSignatureShowsTheName)
{
    makeId(QStringLiteral("Jane Doe"));
    // Stored before construction, so the dialog starts with this look instead of having it chosen.
    writeSetting(Settings::kSignLook, QStringLiteral("signature"));
    SignDialog dialog(kBox, false);
    EXPECT_EQ(dialog.lookId(), QStringLiteral("signature"));
    EXPECT_TRUE(dialog.graphic().isNull());
    EXPECT_EQ(dialog.preview->toolTip(), QStringLiteral("No Fill & Sign signature saved yet: the name is shown instead."));
    EXPECT_FALSE(dialog.preview->pixmap().isNull());
    // The name stands in the left half, where a picture would be.
    const QDateTime now = at(0);
    const QImage look = dialog.look(now);
    // The left half of the 750 pixels. The copy starts at 0,0, so its coordinates can be compared
    // directly with those of the reference drawing.
    const QRect nameInk = inkBounds(look.copy(0, 0, 375, 250));
    // The reference is the plain name look with no detail lines. The edges may differ by two
    // pixels, which leaves room for rounding.
    const QRect expected = inkBounds(
        SignUi::certLook(kBox, QStringLiteral("name"), QStringLiteral("Jane Doe"), {}, QImage()));
    EXPECT_FALSE(nameInk.isEmpty());
    EXPECT_NEAR(nameInk.left(), expected.left(), 2);
    EXPECT_NEAR(nameInk.right(), expected.right(), 2);
    EXPECT_NEAR(nameInk.top(), expected.top(), 2);
    EXPECT_NEAR(nameInk.bottom(), expected.bottom(), 2);

    // With a saved signature the picture takes the left half and the tooltip goes.
    QImage saved(300, 100, QImage::Format_ARGB32);
    saved.fill(Qt::black);
    ASSERT_TRUE(saved.save(SignUi::savedSignaturePath(false)));
    // The file appeared while the dialog was open, so the dialog has to be told to look again.
    dialog.updatePreview();
    EXPECT_EQ(dialog.graphic().size(), QSize(300, 100));
    EXPECT_TRUE(dialog.preview->toolTip().isEmpty());
    // The black picture, 3:1, fills the left area's width: opaque black at its centre.
    EXPECT_EQ(dialog.look(now).pixel(180, 125), qRgb(0, 0, 0));
    // This samples the earlier drawing, made without the picture: nothing is painted near the top
    // of its left half.
    EXPECT_EQ(qAlpha(look.pixel(180, 20)), 0);
    // Fitted to at most 375 pixels of width, the picture is at most 125 high. Centred on y = 125
    // it would start at about 62, so y = 70 lies just inside its upper edge.
    EXPECT_EQ(dialog.look(now).pixel(180, 70), qRgb(0, 0, 0));
}

TEST_F(SignDialogTest, PictureLookAsksForTheFileAndKeepsItAtOnce)
{
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::darkBlue);
    const QString file = dir.filePath(QStringLiteral("stamp.png"));
    ASSERT_TRUE(picture.save(file));

    SignDialog dialog(kBox, false);
    QString answer;
    int asked = 0;
    // Stands in for the file question. It counts its calls and returns whatever answer holds at
    // that moment, where an empty string means cancelled.
    dialog.askPicture = [&] {
        ++asked;
        return answer;
    };
    // Looked up by value, so the test doesn't depend on the order of the list.
    const int pictureIndex = dialog.lookList->findData(QStringLiteral("picture"));
    // Cancelled with no picture before: the name is shown.
    dialog.lookList->setCurrentIndex(pictureIndex);
    // setCurrentIndex() doesn't send activated, which Qt keeps for the user's own choice, so it is
    // sent by hand. A count of one shows that the change of index alone doesn't ask.
    emit dialog.lookList->activated(pictureIndex);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(dialog.graphic().isNull());
    EXPECT_FALSE(QSettings().contains(QLatin1String(Settings::kSignPicture.key)));

    answer = file;
    // Choosing the entry that is already current must ask again, as this is how a user picks a
    // different picture.
    emit dialog.lookList->activated(pictureIndex);
    EXPECT_EQ(asked, 2);
    // Stored right away, without OK having been clicked.
    EXPECT_EQ(readSetting(Settings::kSignPicture).toString(), file);
    EXPECT_EQ(dialog.graphic().size(), QSize(40, 20));

    // Cancelling later keeps the picture.
    answer.clear();
    emit dialog.lookList->activated(pictureIndex);
    EXPECT_EQ(dialog.graphic().size(), QSize(40, 20));
    EXPECT_EQ(readSetting(Settings::kSignPicture).toString(), file);

    // Another look asks nothing.
    dialog.lookList->setCurrentIndex(0);
    emit dialog.lookList->activated(0);
    // Three is the number of times the picture entry was activated: cancelled, answered,
    // cancelled. The first entry adds nothing to it.
    EXPECT_EQ(asked, 3);
}

TEST_F(SignDialogTest, ScriptedPreset)
{
    // Listed before "Jane Doe", so the preset has to move the selection rather than find it
    // already right.
    makeId(QStringLiteral("Anna"));
    const QString jane = makeId(QStringLiteral("Jane Doe"));
    writeSetting(Settings::kSignReason, QStringLiteral("Stored reason"));
    writeSetting(Settings::kSignLocation, QStringLiteral("Stored place"));
    SignDialog dialog(kBox, false);
    // The preset has no argument for the location, which therefore keeps its stored text while the
    // reason is replaced.
    dialog.setForTest(jane, QStringLiteral("secret pw"), QStringLiteral("Scripted"), QStringLiteral("none"));
    EXPECT_EQ(dialog.idValue(), jane);
    EXPECT_EQ(dialog.password(), QStringLiteral("secret pw"));
    EXPECT_EQ(dialog.reason(), QStringLiteral("Scripted"));
    EXPECT_EQ(dialog.location(), QStringLiteral("Stored place"));
    EXPECT_EQ(dialog.lookId(), QStringLiteral("none"));

    // A null reason keeps the field, an empty one clears it; an unknown look takes the first.
    dialog.setForTest(jane, QString(), QString(), QStringLiteral("sparkles"));
    EXPECT_EQ(dialog.reason(), QStringLiteral("Scripted"));
    EXPECT_EQ(dialog.lookId(), QStringLiteral("name"));
    // QStringLiteral("") is empty but not null, unlike QString(). The preset must test isNull(),
    // since isEmpty() is true for both.
    dialog.setForTest(jane, QString(), QStringLiteral(""), QString());
    EXPECT_TRUE(dialog.reason().isEmpty());
    EXPECT_EQ(dialog.lookId(), QStringLiteral("name"));
}
