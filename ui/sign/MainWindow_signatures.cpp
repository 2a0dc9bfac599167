// The window's signature status: validating a tab's file into the status cache, the document bar
// and the Signatures panel; trusting a signer's certificate; opening the revision a signature
// covers.

#include "MainWindow.h"

#include "CertificateDialog.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "Platform.h"
#include "Settings.h"
#include "SideRail.h"
#include "SignUi.h"
#include "SignatureCache.h"
#include "SignaturesPanel.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

#include <utility>

QList<SignUi::Status> MainWindow::signatureStatuses(DocumentTab* tab) const
{
    return signatureCache ? signatureCache->entries.value(tab) : QList<SignUi::Status>();
}

QStringList MainWindow::refreshSignaturesAfterSave(DocumentTab* tab)
{
    const QList<SignUi::Status> before = signatureStatuses(tab);
    refreshSignatures(tab, false);
    QStringList broken;
    const QList<SignUi::Status> now = signatureStatuses(tab);
    for (const SignUi::Status& was : before) {
        if (was.level != SignUi::Valid && was.level != SignUi::Unknown)
            continue;
        for (const SignUi::Status& is : now) {
            if (is.info.field == was.info.field && is.level == SignUi::Invalid)
                broken << tr("%1 (%2)").arg(was.signer, was.info.field);
        }
    }
    return broken;
}

bool MainWindow::signedEditAllowed(DocumentTab* tab, SignedEdit kind)
{
    if (!tab || tab->signedChangesAccepted)
        return true;
    // The signatures that read valid (or valid with an unknown signer) now, and the level of the
    // certification among them.
    QStringList signers;
    int certification = 0;
    for (const SignUi::Status& status : signatureStatuses(tab)) {
        if (status.level != SignUi::Valid && status.level != SignUi::Unknown)
            continue;
        signers << status.signer;
        if (status.info.certifyLevel != 0)
            certification = status.info.certifyLevel;
    }
    if (signers.isEmpty())
        return true;
    // What each certification level allows, as the changes after signing are judged: form
    // filling from level 2, comments at level 3; a document that is only signed allows filling
    // and comments. The pages and what they show are never changed without breaking a signature.
    bool allowed = false;
    switch (kind) {
    case SignedEdit::Unseen:
        allowed = certification != 1;
        break;
    case SignedEdit::Fill:
        allowed = certification == 0 || certification >= 2;
        break;
    case SignedEdit::Comment:
        allowed = certification == 0 || certification >= 3;
        break;
    case SignedEdit::Page:
        allowed = false;
        break;
    }
    if (allowed)
        return true;
    signers.removeDuplicates();
    QString question;
    if (certification == 1)
        question = tr("This document is certified with no changes allowed. Changing it makes the certification "
                      "invalid. Change it anyway?");
    else if (certification != 0)
        question = tr("This document is certified, and its certification doesn't allow this change. Changing it "
                      "makes the certification invalid. Change it anyway?");
    else if (signers.size() == 1)
        question = tr("This document is signed by %1. This change makes the signature invalid. Change it anyway?")
                       .arg(signers.first());
    else
        question = tr("This document is signed by %1. This change makes the signatures invalid. Change it anyway?")
                       .arg(signers.join(QStringLiteral(", ")));
    bool yes = false;
    if (Platform::testMode()) {
        say(question, 2500);
        yes = std::exchange(testSignedChangeAnswer, QString()) != QLatin1String("no");
    } else {
        yes = QMessageBox::question(this, tr("Signed document"), question, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No)
              == QMessageBox::Yes;
    }
    tab->signedChangesAccepted = yes;
    return yes;
}

void MainWindow::refreshSignatures(DocumentTab* tab, bool revalidate)
{
    if (!tab)
        return;
    QList<SignUi::Status> statuses;
    // A refresh nobody asked for (a save) reads the signatures again only where they were read
    // and shown for the tab; the first one, as the tab opens, reads them as the settings say.
    const bool known = signatureCache && signatureCache->entries.contains(tab);
    const bool shown = known && !signatureCache->entries.value(tab).isEmpty();
    // Only what the open document holds is told: once an edit took every signature out (hidden
    // information removed) there is none to speak of, though the saved file still has them.
    if (revalidate || (engine->signatureCount(tab->doc.id) > 0 && (shown || !known))) {
        const bool wanted = revalidate || shown || readSetting(Settings::kValidateOnOpen).toBool();
        if (wanted && !tab->filePath.isEmpty()) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            // A file that can't be validated simply has no statuses: nothing to tell the user.
            QString error;
            statuses = SignUi::validate(tab->filePath, engine->password(tab->doc.id), &error);
            QApplication::restoreOverrideCursor();
        }
    }
    if (!signatureCache)
        signatureCache = std::make_shared<SignatureCache>();
    signatureCache->entries.insert(tab, statuses);
    if (SignaturesPanel* panel = signaturesPanel.built(); panel && tab == currentTab())
        panel->setStatuses(statuses, true);

    int counts[3] = {0, 0, 0};
    QString certifier;
    for (const SignUi::Status& status : statuses) {
        if (status.level < SignUi::Valid || status.level > SignUi::Invalid)
            continue;
        ++counts[status.level];
        if (status.info.certifyLevel != 0)
            certifier = status.signer;
    }
    if (counts[0] + counts[1] + counts[2] == 0) {
        tab->setSignatureBar(QString(), {}, 0);
        return;
    }
    QString text;
    int level = 0;
    if (counts[SignUi::Invalid] > 0) {
        text = tr("<b>At least one signature is invalid.</b>");
        level = 2;
    } else if (counts[SignUi::Unknown] > 0) {
        text = tr("<b>At least one signature has problems:</b> the signer's identity is unknown or couldn't be "
                  "checked.");
        level = 1;
    } else if (counts[SignUi::Valid] == 1) {
        text = tr("<b>Signed and the signature is valid.</b>");
    } else {
        text = tr("<b>Signed and all signatures are valid.</b>");
    }
    if (!certifier.isEmpty())
        text = tr("Certified by %1. ").arg(certifier.toHtmlEscaped()) + text;
    auto* button = new QPushButton(tr("Signature panel"));
    connect(button, &QPushButton::clicked, this, [this] { showRailPanel(SideRail::Signatures); });
    tab->setSignatureBar(text, {button}, level);
}

void MainWindow::connectSignaturesPanel()
{
    if (!signaturesPanel)
        return;
    connect(signaturesPanel, &SignaturesPanel::validateRequested, this,
            [this] { refreshSignatures(currentTab(), true); });
    connect(signaturesPanel, &SignaturesPanel::certificateRequested, this, [this](int index) {
        const QList<SignUi::Status> statuses = signatureStatuses(currentTab());
        if (index >= 0 && index < statuses.size())
            CertificateDialog::showCertificate(statuses.at(index).check.certificate, this);
    });
    connect(signaturesPanel, &SignaturesPanel::trustRequested, this, &MainWindow::trustSignatureCertificate);
    connect(signaturesPanel, &SignaturesPanel::signedVersionRequested, this, &MainWindow::openSignedVersion);
    connect(signaturesPanel, &SignaturesPanel::signatureActivated, this, [this](int index) {
        const QList<SignUi::Status> statuses = signatureStatuses(currentTab());
        DocumentView* view = currentView();
        if (index >= 0 && index < statuses.size() && statuses.at(index).info.page >= 0 && view)
            view->jumpToPage(statuses.at(index).info.page);
    });
}

void MainWindow::trustSignatureCertificate(int index)
{
    const QList<SignUi::Status> statuses = signatureStatuses(currentTab());
    if (index < 0 || index >= statuses.size())
        return;
    const WinCrypto::VerifyResult check = statuses.at(index).check;
    if (check.fingerprint.isEmpty())
        return;
    if (!Platform::testMode()) {
        QMessageBox box(QMessageBox::Question, tr("Trust certificate"), SignUi::trustQuestion(check),
                        QMessageBox::Yes | QMessageBox::No, this);
        if (box.exec() != QMessageBox::Yes)
            return;
    }
    QStringList trusted = readSetting(Settings::kTrustedCertificates).toStringList();
    if (!trusted.contains(check.fingerprint, Qt::CaseInsensitive))
        trusted.append(check.fingerprint.toLower());
    writeSetting(Settings::kTrustedCertificates, trusted);
    for (int i = 0; i < tabs->count(); ++i) {
        auto* tab = qobject_cast<DocumentTab*>(tabs->widget(i));
        if (tab && signatureCache && signatureCache->entries.contains(tab))
            refreshSignatures(tab, true);
    }
    say(tr("You trust %1's certificate now.").arg(check.name), 2500);
}

void MainWindow::openSignedVersion(int index)
{
    DocumentTab* tab = currentTab();
    const QList<SignUi::Status> statuses = signatureStatuses(tab);
    if (index < 0 || index >= statuses.size() || statuses.at(index).info.signedEnd <= 0)
        return;
    const SignUi::Status& status = statuses.at(index);
    QFile file;
    if (tab->filePath.isEmpty() || !Platform::openRegularFile(file, tab->filePath))
        return;
    // The file as it was when this signature was made: its revision ends where its byte range does.
    const QByteArray bytes = file.read(status.info.signedEnd);
    file.close();
    const QString path = SignUi::signedVersionPath(QFileInfo(tab->filePath).completeBaseName(), status.signer);
    if (bytes.size() != status.info.signedEnd || path.isEmpty() || !Platform::replaceFile(path, bytes)) {
        say(tr("The signed version couldn't be written."), 2500);
        return;
    }
    openFile(path);
}
