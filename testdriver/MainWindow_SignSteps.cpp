// The "Sign" family of script steps: digital IDs, signing and certifying the current document with
// the answers the steps leave for the sign dialog, Fill & Sign signature and initials, timestamp
// settings, validation, trust, signed versions, the validation report and pictures of the signing
// dialogs.

#include "MainWindow.h"

#include "DigitalIdDialogs.h"
#include "DocumentTab.h"
#include "FormField.h"
#include "Settings.h"
#include "SignDialog.h"
#include "SignUi.h"
#include "SignatureMakerDialog.h"
#include "TestDriver.h"
#include "WinCrypto.h"

#include <QDir>
#include <QFile>
#include <QStringConverter>
#include <QTextStream>

#include <optional>

namespace {

// Per status: "== field | level text | signer", then the verdict and each report line indented
// by three blanks. Empty without a tab or before any validation.
bool reportStep(MainWindow& w, const QString& path)
{
    // Truncating first means a report left by an earlier run is replaced even when there are no
    // statuses to write.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    const QString indent = QStringLiteral("   ");
    for (const SignUi::Status& status : w.signatureStatuses(w.currentTab())) {
        out << "== " << status.info.field << " | " << SignUi::levelText(SignUi::Level(status.level)) << " | "
            << status.signer << '\n';
        out << indent << status.summary << '\n';
        for (const QString& line : status.details)
            out << indent << line << '\n';
    }
    // The stream holds text back in its own buffer. Flushing here brings a write failure, such as
    // a full disk, into file.error() before the next line asks for it.
    out.flush();
    return file.error() == QFile::NoError;
}

// The "," numbers of a box or point as coordinates; missing or unreadable numbers are 0.
QList<double> coordinates(const QString& text, int count)
{
    const QStringList parts = text.split(QLatin1Char(','));
    QList<double> numbers;
    // value(i) gives an empty string past the last part, so the list has exactly `count` numbers
    // and callers may index it unchecked: "10,20" read with a count of 4 gives 10, 20, 0, 0.
    for (int i = 0; i < count; ++i)
        numbers << parts.value(i).trimmed().toDouble();
    return numbers;
}

// The third and fourth numbers are width and height, not an opposite corner: "10,20,100,40"
// reaches from x 10 to 110 and from y 20 to 60.
QRectF boxField(const QString& text)
{
    const QList<double> n = coordinates(text, 4);
    return QRectF(n[0], n[1], n[2], n[3]);
}

// The ID file's path of an id from the store ("file:" and the path), in native separators.
QString idFile(const QString& id)
{
    // The 5 is the length of "file:". An id without that prefix is converted whole.
    return QDir::toNativeSeparators(id.startsWith(QLatin1String("file:")) ? id.mid(5) : id);
}

// Passes the first four fields on in their order. A failure is shown in the window and also fails
// the step, unlike in importIdStep.
bool createIdStep(MainWindow& w, const QStringList& f)
{
    QString id;
    QString error;
    if (!WinCrypto::createSelfSigned(TestDriver::field(f, 0), TestDriver::field(f, 1), TestDriver::field(f, 2),
                                     TestDriver::field(f, 3), &id, &error)) {
        w.say(MainWindow::tr("Create ID failed: %1").arg(error), 2500);
        return false;
    }
    // signShotStep reads this setting back when the stored answer names the ID "last", so it is
    // written only once an ID exists.
    writeSetting(Settings::kLastDigitalId, id);
    w.say(MainWindow::tr("Created digital ID %1").arg(idFile(id)), 2500);
    return true;
}

// A refused import still counts as a step carried out: the message is its only result, and the
// setting keeps the ID it had before.
bool importIdStep(MainWindow& w, const QStringList& f)
{
    QString id;
    QString error;
    if (!WinCrypto::importId(TestDriver::field(f, 0), TestDriver::field(f, 1), &id, &error)) {
        w.say(MainWindow::tr("Import ID failed: %1").arg(error), 2500);
        return true;
    }
    writeSetting(Settings::kLastDigitalId, id);
    w.say(MainWindow::tr("Imported digital ID %1").arg(idFile(id)), 2500);
    return true;
}

// Looks through the pages in order and signs the first widget that has both the name and type 7,
// in that widget's own rectangle. A field of another type with the same name is passed over. The
// final false is the flag that "signbox:" passes too; only "certifybox:" sets it.
bool signFieldStep(MainWindow& w, DocumentTab* tab, const QString& name)
{
    for (int page = 0; page < tab->doc.pageSizes.size(); ++page) {
        for (const FormField& widget : w.engine->formFields(tab->doc.id, page)) {
            if (widget.name == name && widget.type == 7)
                return w.signDocument(tab, page, widget.rect, name, false);
        }
    }
    w.say(MainWindow::tr("No signature field %1").arg(name), 2500);
    return false;
}

// "off" clears only the switch and leaves the stored server and URL alone. Any other choice turns
// the switch on: the two known names are stored as they are, and other text is taken as the URL of
// a custom server.
void timestampStep(const QString& choice)
{
    writeSetting(Settings::kTimestampOn, choice != QLatin1String("off"));
    if (choice == QLatin1String("off"))
        return;
    if (choice == QLatin1String("sectigo") || choice == QLatin1String("digicert")) {
        writeSetting(Settings::kTimestampServer, choice);
        return;
    }
    writeSetting(Settings::kTimestampServer, QStringLiteral("custom"));
    writeSetting(Settings::kTimestampCustomUrl, choice);
}

bool signShotStep(MainWindow& w, const QStringList& f)
{
    // "200x80" becomes "200,80" so that coordinates() can read it. field() returns a copy, so the
    // replacement does not touch the step's own fields.
    const QList<double> size = coordinates(TestDriver::field(f, 1).replace(QLatin1Char('x'), QLatin1Char(',')), 2);
    auto* dialog = new SignDialog(QSizeF(size[0], size[1]), TestDriver::field(f, 2) == QLatin1String("certify"), &w);
    // The answer is only read here, not cleared, so a signing step that follows still finds it.
    const QStringList answer = w.testSignWith.split(QLatin1Char('|'));
    QString id = answer.value(0);
    // "last" stands for the ID that the most recent successful "signid:" or "importid:" step
    // stored.
    if (id == QLatin1String("last"))
        id = readSetting(Settings::kLastDigitalId).toString();
    dialog->setForTest(id, answer.value(1), answer.value(2), TestDriver::field(f, 3));
    TestDriver::saveWidgetShot(dialog, TestDriver::field(f, 0));
    return true;
}

// Fields are the picture's path, the kind ("initials", anything else being a signature) and the
// two values for setForTest. saveWidgetShot deletes the dialog.
bool makerShotStep(MainWindow& w, const QStringList& f)
{
    auto* dialog = new SignatureMakerDialog(TestDriver::field(f, 1) == QLatin1String("initials"), &w);
    dialog->setForTest(TestDriver::field(f, 2), TestDriver::field(f, 3));
    TestDriver::saveWidgetShot(dialog, TestDriver::field(f, 0));
    return true;
}

} // namespace

bool MainWindow::runSignTestStep(const QString& step, bool* handled)
{
    *handled = true;
    // Returns the text after the verb, or nothing when the step starts differently. The optional
    // keeps the two apart: "signwith:" with nothing behind it is still this verb, with an empty
    // argument.
    auto argument = [&step](const char* verb) -> std::optional<QString> {
        const QLatin1String prefix(verb);
        if (!step.startsWith(prefix))
            return std::nullopt;
        return step.mid(prefix.size());
    };
    if (auto a = argument("signid:"))
        return createIdStep(*this, TestDriver::fields(*a));
    if (auto a = argument("importid:"))
        return importIdStep(*this, TestDriver::fields(*a));
    if (auto a = argument("signwith:")) {
        testSignWith = *a;
        return true;
    }
    if (auto a = argument("nextsignedchange:")) {
        testSignedChangeAnswer = *a;
        return true;
    }
    for (const char* verb : {"signbox:", "certifybox:"}) {
        if (auto a = argument(verb)) {
            DocumentTab* tab = currentTab();
            if (!tab)
                return false;
            const QStringList f = TestDriver::fields(*a);
            // Fields are the 1-based page and the box. The field name stays empty because the
            // place comes from the box, and the last argument is true for "certifybox:" alone. The
            // verbs are C strings, so qstrcmp compares their text rather than their addresses.
            return signDocument(tab, TestDriver::pageField(TestDriver::field(f, 0)), boxField(TestDriver::field(f, 1)),
                                QString(), qstrcmp(verb, "certifybox:") == 0);
        }
    }
    if (auto a = argument("signfield:")) {
        DocumentTab* tab = currentTab();
        return tab && signFieldStep(*this, tab, *a);
    }
    if (auto a = argument("fillsig:")) {
        DocumentTab* tab = currentTab();
        if (!tab)
            return false;
        const QStringList f = TestDriver::fields(*a);
        // The maker's answer has to be in place before placeFillSignature is called. With
        // "initials|a|b|2|100,50" it is "a|b", and the initials go to page index 1 at (100, 50).
        testNextMaker = TestDriver::field(f, 1) + QLatin1Char('|') + TestDriver::field(f, 2);
        const QList<double> at = coordinates(TestDriver::field(f, 4), 2);
        placeFillSignature(tab, TestDriver::pageField(TestDriver::field(f, 3)), QPointF(at[0], at[1]),
                           TestDriver::field(f, 0) == QLatin1String("initials"));
        return true;
    }
    if (auto a = argument("sigreport:"))
        return reportStep(*this, *a);
    if (auto a = argument("timestamp:")) {
        timestampStep(*a);
        return true;
    }
    // Compared as a whole word, so "validate:" with a colon is not this step.
    if (step == QLatin1String("validate")) {
        refreshSignatures(currentTab(), true);
        return true;
    }
    if (step.startsWith(QLatin1String("trustcert:"))) {
        // An unreadable number becomes 0 through parseInt, so a mistyped argument acts on index 0
        // instead of failing the step.
        trustSignatureCertificate(TestDriver::parseInt(step.mid(int(qstrlen("trustcert:")))));
        return true;
    }
    if (step.startsWith(QLatin1String("signedversion:"))) {
        openSignedVersion(TestDriver::parseInt(step.mid(int(qstrlen("signedversion:")))));
        return true;
    }
    if (auto a = argument("signshot:"))
        return signShotStep(*this, TestDriver::fields(*a));
    if (auto a = argument("idshot:")) {
        // The whole argument is the path here; it is not split into fields.
        TestDriver::saveWidgetShot(new DigitalIdsDialog(this), *a);
        return true;
    }
    if (auto a = argument("makershot:"))
        return makerShotStep(*this, TestDriver::fields(*a));
    *handled = false;
    // The dispatch ignores this result because *handled is false, and goes on to the next family.
    return false;
}
