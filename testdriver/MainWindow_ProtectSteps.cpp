// The "Protect" family of script steps: password and certificate security with the answers the
// dialogs would give, the tab's security bar, and grabs of the security dialogs.
//
//   passwordsecurity:OPEN|PERMISSIONS|PRINT|CHANGES|COPY|ACCESS|METADATA
//       applies password security; an empty password is none; PRINT (0-2) and CHANGES (0-4)
//       default to full access; COPY, ACCESS and METADATA are "0" for off, anything else on.
//   certsecurity:SOURCE;SOURCE…
//       applies certificate security for the certificates of each source: "id:NAME" is the
//       listed digital ID of that name, anything else a certificate file, in order.
//   securitybar
//       SECURITYBAR<<text>> with the current tab's security bar text (empty for none).
//   securityshot:password|PATH, securityshot:certificate|PATH, securityshot:permissions|PATH
//       a grab of that dialog as it first shows.
//   redactfind:MODE|TERMS|PATTERNS|OPTIONS
//       find-and-redact as its dialog would run it, without showing it: MODE 0 one word or phrase,
//       1 a list (TERMS separated by ";"), 2 patterns (PATTERNS, the "," ids 0-4); OPTIONS holds
//       "c" for match case and "w" for whole words. Every place found is marked.
//   redactshot:PATH|TERMS
//       a grab of the Find Text & Redact dialog after searching the TERMS (";") as a list.

#include "MainWindow.h"

#include "CertificateSecurityDialog.h"
#include "DocumentTab.h"
#include "FindRedactDialog.h"
#include "Markers.h"
#include "PasswordSecurityDialog.h"
#include "TestDriver.h"
#include "WinCrypto.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <optional>

namespace {

bool passwordSecurityStep(MainWindow& w, const QStringList& f)
{
    using TestDriver::field;
    Security::PasswordOptions options;
    options.openPassword = field(f, 0).toUtf8();
    options.permissionsPassword = field(f, 1).toUtf8();
    if (!field(f, 2).isEmpty())
        options.permissions.print = TestDriver::parseInt(field(f, 2));
    if (!field(f, 3).isEmpty())
        options.permissions.changes = TestDriver::parseInt(field(f, 3));
    options.permissions.copy = field(f, 4) != QLatin1String("0");
    options.permissions.accessibility = field(f, 5) != QLatin1String("0");
    options.encryptMetadata = field(f, 6) != QLatin1String("0");
    w.testPasswordOptions = options;
    w.protectWithPassword();
    return true;
}

bool certSecurityStep(MainWindow& w, const QString& argument)
{
    // The dialog is never shown: it only names and lists the recipients as it would.
    CertificateSecurityDialog dialog(&w);
    for (const QString& source : argument.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (source.startsWith(QLatin1String("id:"))) {
            const QString name = source.mid(3);
            QByteArray certificate;
            for (const WinCrypto::DigitalId& id : WinCrypto::digitalIds()) {
                if (id.name == name) {
                    certificate = WinCrypto::certificateOfId(id.id);
                    break;
                }
            }
            if (certificate.isEmpty()) {
                w.say(MainWindow::tr("There is no digital ID named %1.").arg(name), 2500);
                return false;
            }
            dialog.addRecipient(certificate, Security::Permissions());
            continue;
        }
        QString error;
        const QList<QByteArray> certificates = WinCrypto::certificatesInFile(source, &error);
        if (certificates.isEmpty()) {
            w.say(error, 2500);
            return false;
        }
        for (const QByteArray& certificate : certificates)
            dialog.addRecipient(certificate, Security::Permissions());
    }
    w.testRecipients = dialog.recipients;
    w.protectWithCertificate();
    return true;
}

bool securityShotStep(MainWindow& w, const QStringList& f)
{
    const QString kind = TestDriver::field(f, 0);
    const QString path = TestDriver::field(f, 1);
    if (path.isEmpty())
        return false;
    QWidget* dialog = nullptr;
    if (kind == QLatin1String("password"))
        dialog = new PasswordSecurityDialog(&w);
    else if (kind == QLatin1String("certificate"))
        dialog = new CertificateSecurityDialog(&w);
    else if (kind == QLatin1String("permissions"))
        dialog = new PermissionsDialog(Security::Permissions(), &w);
    return dialog && TestDriver::saveWidgetShot(dialog, path);
}

// Fills the dialog as a person would for the step's fields.
void fillFindRedact(FindRedactDialog& d, const QStringList& f)
{
    using TestDriver::field;
    const int mode = TestDriver::parseInt(field(f, 0));
    d.modeBox->setCurrentIndex(mode);
    const QStringList terms = field(f, 1).split(QLatin1Char(';'));
    d.phraseEdit->setText(terms.value(0));
    d.phraseList->setPlainText(terms.join(QLatin1Char('\n')));
    for (const int id : TestDriver::parseIntList(field(f, 2))) {
        if (id >= 0 && id < d.patternBoxes.size())
            d.patternBoxes[id]->setChecked(true);
    }
    d.matchCaseBox->setChecked(field(f, 3).contains(QLatin1Char('c')));
    d.wholeWordsBox->setChecked(field(f, 3).contains(QLatin1Char('w')));
}

bool redactFindStep(MainWindow& w, const QStringList& f)
{
    DocumentTab* tab = w.currentTab();
    if (!tab || !w.toolPermitted(QStringLiteral("redact")))
        return false;
    FindRedactDialog dialog(w.engine, tab->doc.id, int(tab->doc.pageSizes.size()), &w);
    fillFindRedact(dialog, f);
    dialog.runSearch();
    w.markHits(tab, dialog.checkedHits(), dialog.searchedTerms());
    return true;
}

bool redactShotStep(MainWindow& w, const QStringList& f)
{
    DocumentTab* tab = w.currentTab();
    const QString path = TestDriver::field(f, 0);
    if (!tab || path.isEmpty())
        return false;
    auto* dialog = new FindRedactDialog(w.engine, tab->doc.id, int(tab->doc.pageSizes.size()), &w);
    fillFindRedact(*dialog, {QStringLiteral("1"), TestDriver::field(f, 1)});
    dialog->runSearch();
    return TestDriver::saveWidgetShot(dialog, path);
}

} // namespace

bool MainWindow::runProtectTestStep(const QString& step, bool* handled)
{
    *handled = true;
    auto argument = [&step](const char* verb) -> std::optional<QString> {
        const QLatin1String prefix(verb);
        if (!step.startsWith(prefix))
            return std::nullopt;
        return step.mid(prefix.size());
    };
    if (auto a = argument("passwordsecurity:"))
        return currentTab() && passwordSecurityStep(*this, TestDriver::fields(*a));
    if (auto a = argument("certsecurity:"))
        return currentTab() && certSecurityStep(*this, *a);
    if (auto a = argument("securityshot:"))
        return securityShotStep(*this, TestDriver::fields(*a));
    if (auto a = argument("redactfind:"))
        return redactFindStep(*this, TestDriver::fields(*a));
    if (auto a = argument("redactshot:"))
        return redactShotStep(*this, TestDriver::fields(*a));
    if (step == QLatin1String("securitybar")) {
        DocumentTab* tab = currentTab();
        Markers::write("SECURITYBAR", {tab ? tab->securityBarText() : QString()});
        return tab != nullptr;
    }
    *handled = false;
    return false;
}
