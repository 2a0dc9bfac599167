// The security commands of the Protect bar: applying and removing security as undoable edits,
// unlocking a restricted document for the session, the tab's security bar and the security
// properties message.

#include "MainWindow.h"

#include "CertificateSecurityDialog.h"
#include "DocumentTab.h"
#include "Markers.h"
#include "PasswordSecurityDialog.h"
#include "Platform.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// Denied actions in the order the bar names them, by the /P bit whose absence denies them.
struct DeniedWord {
    // A single permission bit, tested with a bitwise and against the effective permissions in
    // refreshSecurityBar().
    unsigned bit;
    const char* word;
};
// The order here is the order of the words in the bar, not that of the bits, so rows can be
// rearranged freely.
const DeniedWord kDenied[] = {
    {4, QT_TRANSLATE_NOOP("MainWindow", "printing")},
    {16, QT_TRANSLATE_NOOP("MainWindow", "copying")},
    {8, QT_TRANSLATE_NOOP("MainWindow", "changes")},
    {32, QT_TRANSLATE_NOOP("MainWindow", "comments")},
    {256, QT_TRANSLATE_NOOP("MainWindow", "filling in forms")},
};

QByteArray testPermissionsPassword()
{
    // Stands in for the password prompt in test mode, where a modal dialog would wait for input
    // for ever.
    return qEnvironmentVariable("QUILLMAR_TEST_PERMISSIONS_PASSWORD").toUtf8();
}

// The typed password as UTF-8; nothing when the user cancelled.
std::optional<QByteArray> typedPassword(QWidget* parent, const QString& title, const QString& label)
{
    bool ok = false;
    const QString typed = QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), &ok);
    // Cancelling has to differ from confirming an empty field, which the returned text alone can't
    // show; hence the optional.
    if (!ok)
        return std::nullopt;
    return typed.toUtf8();
}

} // namespace

bool MainWindow::snapshotEdit(DocumentTab* tab, const QString& label, EditStep change, std::function<void()> after)
{
    // Wraps a step so that `after` follows it, then passes it to the overload that supplies run,
    // undo, redo and release. `after` is copied, not moved, because the undo wrapper below needs
    // it as well. A failed change skips it, since nothing is new to show.
    auto changed = [change = std::move(change), after] {
        PdfEngine::EditResult result = change();
        if (result.ok && after)
            after();
        return result;
    };
    return snapshotEdit(tab, std::move(changed),
                        [this, tab, label, after](EditStep run, EditStep undo, EditStep redo,
                                                  std::function<void()> release) {
                            // Undo is wrapped separately because it doesn't pass through
                            // `changed`. Here `after` runs whatever the result, so the display is
                            // read again even when the undo failed. Redo is handed on just as it
                            // came.
                            auto undone = [undo = std::move(undo), after] {
                                PdfEngine::EditResult result = undo();
                                if (after)
                                    after();
                                return result;
                            };
                            return formEdit(tab, label, std::move(run), std::move(undone), std::move(redo),
                                            std::move(release));
                        });
}

bool MainWindow::securityEdit(DocumentTab* tab, const QString& label, EditStep change)
{
    // The edit can be undone long after this call, when the tab may be gone. QPointer turns null
    // then, where a raw pointer would dangle.
    const QPointer<DocumentTab> guard(tab);
    // After the stack and the views have taken the step's result; a tab closed meanwhile is skipped.
    auto after = [this, guard] {
        // The zero timer waits for the event loop, so the refresh runs once the current step has
        // returned. Undoing "Security removed" takes this path too and brings the security bar
        // back.
        QTimer::singleShot(0, this, [this, guard] {
            if (guard)
                refreshSecurityBar(guard);
        });
    };
    return snapshotEdit(tab, label, std::move(change), std::move(after));
}

void MainWindow::refreshSecurityBar(DocumentTab* tab)
{
    if (!tab)
        return;
    // These are the rights in force for this session, so they grow after an unlock, unlike the
    // permissions written in the document.
    const unsigned bits = engine->effectivePermissions(tab->doc.id);
    const QString openedWith = engine->certificateOpenedWith(tab->doc.id);
    QStringList denied;
    for (const DeniedWord& d : kDenied) {
        // With bits 20 (4 + 16) printing and copying are allowed, and the bar lists "changes,
        // comments, filling in forms".
        if (!(bits & d.bit))
            denied << tr(d.word);
    }
    // The bar goes away only if nothing is denied and no certificate opened the document. A
    // certificate with full rights still leaves a bar naming the digital ID.
    if (denied.isEmpty() && openedWith.isEmpty()) {
        tab->setSecurityBar(QString(), {});
    } else {
        QString text;
        QList<QWidget*> widgets;
        // The unlock button is offered only here, because a document opened with a certificate
        // isn't unlocked by typing a permissions password.
        if (openedWith.isEmpty()) {
            auto* unlock = new QPushButton(tr("Enter permissions password"));
            connect(unlock, &QPushButton::clicked, this, &MainWindow::unlockUi);
            widgets << unlock;
            text = tr("<b>This document is protected.</b> ");
        } else {
            // The name comes from a certificate and lands in rich text, so it is escaped; a "<" in
            // it would otherwise be read as markup.
            text = tr("<b>This document is encrypted with certificates.</b> Opened with your digital ID %1. ")
                       .arg(openedWith.toHtmlEscaped());
        }
        if (!denied.isEmpty())
            text += tr("Its security doesn't allow: %1.").arg(denied.join(QLatin1String(", ")));
        tab->setSecurityBar(text, widgets);
    }
    // A mode entered while the document allowed it may be refused now, or again after an undo.
    if (tab == currentTab())
        recheckModes();
}

void MainWindow::securityProperties()
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const Security::Info info = engine->securityInfo(tab->doc.id);
    QStringList lines;
    if (!info.encrypted) {
        lines << tr("Security method: No security");
    } else {
        lines << (info.certificate ? tr("Security method: Certificate security")
                                   : tr("Security method: Password security"));
        lines << tr("Encryption: %1").arg(info.method);
        // Shown only when there are such parts, so a fully encrypted document gets no line about
        // it.
        if (info.plainStreams > 0)
            lines << tr("Unencrypted parts: %1 (stored as plain text, readable without any password)")
                         .arg(info.plainStreams);
        if (info.certificate) {
            lines << tr("Recipients: %1 envelope(s)").arg(info.recipientCount);
            const QString openedWith = engine->certificateOpenedWith(tab->doc.id);
            if (!openedWith.isEmpty())
                lines << tr("Opened with your digital ID: %1").arg(openedWith);
        } else {
            lines << tr("Document open password: %1").arg(info.openPasswordRequired ? tr("Yes") : tr("No"));
            // Inferred, not stored: permissions equal to a default-constructed Permissions read as
            // "No", any restriction as "Yes".
            lines << tr("Permissions password: %1")
                         .arg(info.permissions == Security::Permissions() ? tr("No") : tr("Yes"));
        }
        // The empty string makes a blank line in the message and an empty field between bars in
        // the test marker.
        lines << QString() << tr("For people without the permissions password:");
        lines << info.permissions.describe();
        lines << QString()
              << (info.ownerAccess ? tr("You have full access to this document.")
                                   : tr("You opened it with restrictions."));
    }
    if (Platform::testMode()) {
        Markers::write("SECURITYPROPS", {lines.join(QLatin1String(" | "))});
        return;
    }
    QMessageBox::information(this, tr("Security properties"), lines.join(QLatin1Char('\n')), QMessageBox::Ok);
}

void MainWindow::protectWithPassword()
{
    DocumentTab* tab = currentTab();
    if (!tab || !toolPermitted(QStringLiteral("security")))
        return;
    Security::PasswordOptions options;
    if (testPasswordOptions) {
        // Takes the preset options and clears them in one step, so they serve a single call and
        // the next one opens the dialog again.
        options = *std::exchange(testPasswordOptions, std::nullopt);
    } else {
        PasswordSecurityDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        options = dialog.options();
    }
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    // The step captures the engine pointer, the id and the options by value, so it depends neither
    // on the dialog nor on the tab when it runs later. The security bar is refreshed by
    // securityEdit().
    securityEdit(tab, tr("Password security applied (save to keep it)"),
                 [e, doc, options] { return e->applyPasswordSecurity(doc, options); });
}

void MainWindow::protectWithCertificate()
{
    DocumentTab* tab = currentTab();
    if (!tab || !toolPermitted(QStringLiteral("security")))
        return;
    QList<Security::Recipient> recipients;
    if (testRecipients) {
        // Used up by this call, like the preset password options.
        recipients = *std::exchange(testRecipients, std::nullopt);
    } else {
        CertificateSecurityDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        recipients = dialog.recipients;
    }
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    // The recipients were copied out of the dialog, which is already destroyed when this step
    // runs.
    securityEdit(tab, tr("Certificate security applied (save to keep it)"),
                 [e, doc, recipients] { return e->applyCertificateSecurity(doc, recipients); });
}

void MainWindow::removeSecurityUi()
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    // Three cases follow: no security ends with a message, rights settled at opening need only a
    // confirmation, and a password-restricted document asks for the permissions password.
    const Security::Info info = engine->securityInfo(tab->doc.id);
    if (!info.encrypted) {
        say(tr("This document has no security."), 2500);
        return;
    }
    QByteArray password;
    // With a certificate, or with full access already gained, the gate decides, and it explains a
    // refusal itself. The restricted password case skips the gate, which would refuse it before
    // the password could be typed.
    if (info.certificate || info.ownerAccess) {
        // Nothing to type that would grant the right: it is the opening's, or there is none.
        if (!toolPermitted(QStringLiteral("security")))
            return;
        if (!Platform::testMode()
            && QMessageBox::question(this, tr("Remove security"),
                                     tr("Remove the security from this document? Save it to keep the change."),
                                     QMessageBox::Yes | QMessageBox::No)
                   != QMessageBox::Yes)
            return;
    } else if (Platform::testMode()) {
        password = testPermissionsPassword();
    } else {
        const std::optional<QByteArray> typed =
            typedPassword(this, tr("Remove security"), tr("Enter the document's permissions password:"));
        if (!typed)
            return;
        password = *typed;
    }
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    // The password is kept inside the step, so running it again doesn't prompt a second time.
    securityEdit(tab, tr("Security removed (save to keep it)"),
                 [e, doc, password] { return e->removeSecurity(doc, password); });
}

void MainWindow::unlockUi()
{
    // Doesn't ask toolPermitted(): the gate's refusal messages send the user to this very command.
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    // There is no permissions password to ask for.
    if (!engine->securityInfo(tab->doc.id).encrypted) {
        say(tr("This document has no security."), 2500);
        return;
    }
    QByteArray password;
    if (Platform::testMode()) {
        password = testPermissionsPassword();
    } else {
        const std::optional<QByteArray> typed = typedPassword(
            this, tr("Permissions password"), tr("Enter the permissions password to unlock this document:"));
        if (!typed)
            return;
        password = *typed;
    }
    // Unlocking changes the session's rights and not the document, so it is no undoable edit and
    // nothing needs saving.
    const PdfEngine::EditResult result = engine->unlock(tab->doc.id, password);
    // After a wrong password the rights and the bar stay as they were, and the user can try again.
    if (!result.ok) {
        say(result.error, 5000);
        return;
    }
    // Called directly, since no edit step does it here. It drops the denied actions from the bar
    // and, on the current tab, checks the open modes again.
    refreshSecurityBar(tab);
    say(tr("Unlocked: every action is allowed until you close the document."), 2500);
}
