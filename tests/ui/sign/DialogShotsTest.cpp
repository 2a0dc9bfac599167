// Pictures of the signing dialogs as a person sees them, for looking at: written to the folder
// named by QM_SIGN_SHOTS when it is set, else to a temporary folder, and checked for their size
// and for not being blank.

#include "SignTestSupport.h"

#include "CertificateDialog.h"
#include "DigitalIdDialogs.h"
#include "Settings.h"
#include "SignDialog.h"
#include "SignatureMakerDialog.h"
#include "TestDriver.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// Distinct colours in the picture: a blank or one-colour grab has very few.
int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

} // namespace

class DialogShots : public SignTest {
protected:
    QString shot(QWidget* dialog, const QString& name)
    {
        const QString folder = qEnvironmentVariable("QM_SIGN_SHOTS", dir.path());
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(name);
        const QSize size = dialog->size();
        EXPECT_TRUE(TestDriver::saveWidgetShot(dialog, path)) << name.toStdString();
        const QImage image(path);
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_GE(image.width(), size.width() * 9 / 10) << name.toStdString();
        EXPECT_GT(colourCount(image), 20) << name.toStdString();
        return path;
    }
};

TEST_F(DialogShots, EveryDialog)
{
    writeSetting(Settings::kAuthor, QStringLiteral("Jane Doe"));
    const QString jane = makeId(QStringLiteral("Jane Doe"), QStringLiteral("jane@example.org"));
    makeId(QStringLiteral("Quillmar Test Signer"));

    shot(new DigitalIdsDialog, QStringLiteral("digital-ids.png"));

    auto* create = new CreateIdDialog;
    create->passwordField->setText(QStringLiteral("12345"));
    create->confirmField->setText(QStringLiteral("12346"));
    create->errorLabel->setText(QStringLiteral("The passwords don't match."));
    shot(create, QStringLiteral("create-id.png"));

    QFile certificate(jane.mid(5) + QStringLiteral(".cer"));
    ASSERT_TRUE(certificate.open(QIODevice::ReadOnly));
    shot(new CertificateDialog(WinCrypto::certificateDetails(certificate.readAll())), QStringLiteral("certificate.png"));

    writeSetting(Settings::kTimestampOn, true);
    auto* sign = new SignDialog(QSizeF(180, 60), true);
    sign->setForTest(jane, QStringLiteral("secret pw"), QStringLiteral("I am the author of this document"),
                     QStringLiteral("name"));
    sign->locationField->setText(QStringLiteral("Lisbon"));
    // The appearance itself, as it goes into the document.
    const QImage look = sign->look(QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::OffsetFromUTC, 3600));
    EXPECT_EQ(look.size(), QSize(750, 250));
    EXPECT_TRUE(look.save(QDir(qEnvironmentVariable("QM_SIGN_SHOTS", dir.path())).filePath(QStringLiteral("look.png"))));
    shot(sign, QStringLiteral("certify.png"));

    writeSetting(Settings::kTimestampOn, false);
    shot(new SignDialog(QSizeF(), false), QStringLiteral("sign-invisible.png"));

    auto* drawn = new SignatureMakerDialog(false);
    drawn->setForTest(QStringLiteral("draw"), QString());
    shot(drawn, QStringLiteral("maker-draw.png"));

    auto* typed = new SignatureMakerDialog(true);
    shot(typed, QStringLiteral("maker-initials.png"));

    // The signature made here, as the look of a signature.
    SignatureMakerDialog maker(false);
    maker.setForTest(QStringLiteral("draw"), QString());
    ASSERT_TRUE(maker.result().save(SignUi::savedSignaturePath(false)));
    auto* withSignature = new SignDialog(QSizeF(200, 50), false);
    withSignature->setForTest(jane, QString(), QStringLiteral("I approve this document"), QStringLiteral("signature"));
    shot(withSignature, QStringLiteral("sign-signature.png"));
}
