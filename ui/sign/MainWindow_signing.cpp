// Signing a document from the window: the saved file is prepared with a signature placeholder,
// the private-key operation and the timestamp request run on a thread of their own while the
// window waits, and the completed file takes the document's place in its tab.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "FieldDef.h"
#include "FileWrite.h"
#include "FormField.h"
#include "FrameFit.h"
#include "Log.h"
#include "PdfSigner.h"
#include "Platform.h"
#include "Settings.h"
#include "SignDialog.h"
#include "SignUi.h"
#include "WinCrypto.h"
#include "WorkingFile.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QUndoStack>

#include <utility>

namespace {

// Marks the window as signing for as long as it lives; closes of the window or of the signed tab
// that arrived meanwhile are carried out on the next turn of the event loop after it.
class SigningScope
{
public:
    SigningScope(MainWindow* window, DocumentTab* tab) : m_window(window)
    {
        window->signingRuns = true;
        window->signingTab = tab;
    }
    ~SigningScope()
    {
        m_window->signingRuns = false;
        m_window->signingTab = nullptr;
        const QList<QPointer<DocumentTab>> tabs = std::exchange(m_window->tabsToCloseAfterSigning, {});
        const bool closeWindow = std::exchange(m_window->closeAfterSigning, false);
        if (tabs.isEmpty() && !closeWindow)
            return;
        QPointer<MainWindow> window(m_window);
        QMetaObject::invokeMethod(
            m_window,
            [window, tabs, closeWindow] {
                for (const QPointer<DocumentTab>& tab : tabs) {
                    const int index = window && tab ? window->tabs->indexOf(tab) : -1;
                    if (index >= 0)
                        window->closeTab(index);
                }
                if (window && closeWindow)
                    window->close();
            },
            Qt::QueuedConnection);
    }
    SigningScope(const SigningScope&) = delete;
    SigningScope& operator=(const SigningScope&) = delete;

private:
    MainWindow* m_window;
};

// What to do instead of adding a new signature field: go ahead (with `field` empty: add it; else
// sign that empty field, whose widget is `rect` on `page`), or nothing.
struct NewFieldChoice {
    bool go = true;
    QString field;
    int page = -1;
    QRectF rect;
};

// A new signature field is a field added after the certification, which validators that follow
// the standard count against a certification that allows filling in and signing (this program
// reads it as a signing). Before one goes into such a document, say so, and offer the
// document's first empty signature field.
NewFieldChoice askNewSignatureField(MainWindow& w, DocumentTab* tab)
{
    int certification = 0;
    QList<SignUi::Status> empty;
    for (const SignUi::Status& status : w.signatureStatuses(tab)) {
        if (status.level == SignUi::NotSigned)
            empty << status;
        else if (status.level != SignUi::Invalid && status.info.certifyLevel != 0)
            certification = status.info.certifyLevel;
    }
    NewFieldChoice choice;
    // Level 1 allows no signing at all: the signing refuses it on its own. A certification that
    // reads invalid already has nothing to keep.
    if (certification < 2)
        return choice;
    for (const SignUi::Status& status : std::as_const(empty)) {
        if (status.info.page < 0)
            continue;
        for (const FormField& widget : w.engine->formFields(tab->doc.id, status.info.page)) {
            if (widget.name == status.info.field && widget.type == 7) {
                choice.field = widget.name;
                choice.page = status.info.page;
                choice.rect = widget.rect;
                break;
            }
        }
        if (!choice.field.isEmpty())
            break;
    }
    const QString risk = MainWindow::tr("This document is certified. A new signature field is a change that "
                                        "validators following the PDF standard count against the certification, "
                                        "which then reads invalid there.");
    const QString question = choice.field.isEmpty()
        ? MainWindow::tr("%1 Add a new signature field anyway?").arg(risk)
        : MainWindow::tr("%1 Sign in the empty signature field \"%2\" instead?").arg(risk, choice.field);
    if (Platform::testMode()) {
        w.say(question, 2500);
        const QString answer = std::exchange(w.testSignedChangeAnswer, QString());
        choice.go = answer != QLatin1String("no");
        if (answer == QLatin1String("new"))
            choice.field.clear();
        return choice;
    }
    if (choice.field.isEmpty()) {
        choice.go = QMessageBox::question(&w, MainWindow::tr("Sign"), question, QMessageBox::Yes | QMessageBox::No,
                                          QMessageBox::No)
                    == QMessageBox::Yes;
        return choice;
    }
    QMessageBox box(QMessageBox::Question, MainWindow::tr("Sign"), question, QMessageBox::Cancel, &w);
    QPushButton* there = box.addButton(MainWindow::tr("Sign in \"%1\"").arg(choice.field), QMessageBox::AcceptRole);
    QPushButton* added = box.addButton(MainWindow::tr("Add a new field"), QMessageBox::DestructiveRole);
    box.setDefaultButton(there);
    box.exec();
    choice.go = box.clickedButton() == there || box.clickedButton() == added;
    if (box.clickedButton() == added)
        choice.field.clear();
    return choice;
}

} // namespace

bool MainWindow::signDocument(DocumentTab* tab, int page, QRectF box, const QString& fieldName, bool certify)
{
    if (!tab || signingRuns)
        return false;
    const QString title = certify ? tr("Certify") : tr("Sign");
    if (tab->protectedView) {
        say(tr("This file is in Protected View. Choose Enable editing first."), 4000);
        return false;
    }
    if (!certify && fieldName.isEmpty()) {
        const NewFieldChoice choice = askNewSignatureField(*this, tab);
        if (!choice.go)
            return true;
        if (!choice.field.isEmpty())
            return signDocument(tab, choice.page, choice.rect, choice.field, false);
    }
    const SigningScope scope(this, tab);
    const QPointer<DocumentTab> guard(tab);
    auto fail = [this, &title](const QString& text) {
        if (Platform::testMode())
            say(tr("%1 failed: %2").arg(title, text), 2500);
        else
            QMessageBox::warning(this, title, text, QMessageBox::Ok);
    };

    if (!commitOpenEdits(tab))
        return false;
    if (tab->isModified()) {
        if (!Platform::testMode()) {
            QMessageBox question(QMessageBox::Question, title,
                                 tr("The document has unsaved changes. Save them before signing?"),
                                 QMessageBox::Save | QMessageBox::Cancel, this);
            question.setDefaultButton(static_cast<QPushButton*>(nullptr));
            if (question.exec() != QMessageBox::Save || !guard)
                return true;
        }
        if (!saveTab(tab, false) || !guard)
            return false;
    }

    QFile file;
    QByteArray bytes;
    if (!tab->filePath.isEmpty() && Platform::openRegularFile(file, tab->filePath))
        bytes = file.readAll();
    if (bytes.isEmpty() || file.error() != QFileDevice::NoError) {
        fail(tr("The file couldn't be read."));
        return false;
    }
    file.close();

    // A document certified with no changes allowed is refused before the digital ID is asked for.
    if (PdfSigner::certificationLevel(bytes, {}) == 1) {
        fail(PdfSigner::noChangesAllowedText());
        return false;
    }

    const bool hasBox = box.width() > 0 && box.height() > 0;
    SignDialog dialog(hasBox ? box.size() : QSizeF(), certify, this);
    int level = 0;
    if (Platform::testMode()) {
        const QStringList answer = testSignWith.split(QLatin1Char('|'));
        QString id = answer.value(0);
        if (id.isEmpty() || id == QLatin1String("last"))
            id = readSetting(Settings::kLastDigitalId).toString();
        dialog.setForTest(id, answer.value(1), answer.value(2, QStringLiteral("")), answer.value(3));
        if (certify)
            level = answer.size() >= 5 ? answer.at(4).toInt() : dialog.certifyLevel();
    }
    // The digital ID opens with its password before anything else is asked: a wrong password
    // shows the dialog again as it was filled in.
    std::shared_ptr<WinCrypto::Signer> signer;
    for (;;) {
        if (!Platform::testMode() && (dialog.exec() != QDialog::Accepted || !guard))
            return true;
        QString error;
        signer = WinCrypto::openSigner(dialog.idValue(), dialog.password(), &error);
        if (signer)
            break;
        fail(error);
        if (Platform::testMode() || !guard)
            return false;
    }
    if (!Platform::testMode())
        level = certify ? dialog.certifyLevel() : 0;

    // A certificate that doesn't cover signing now makes a signature nobody can accept as valid.
    if (const QStringList problems = SignUi::certificateUseProblems(signer->certificate, QDateTime::currentDateTimeUtc());
        !problems.isEmpty()) {
        const QString warning = tr("The certificate of this digital ID isn't valid for signing: %1. Nobody will see the "
                                   "signature as valid.")
                                    .arg(problems.join(QStringLiteral("; ")));
        if (Platform::testMode()) {
            say(warning, 4000);
        } else {
            QMessageBox question(QMessageBox::Warning, title, warning + QStringLiteral("\n\n") + tr("%1 anyway?").arg(title),
                                 QMessageBox::Yes | QMessageBox::No, this);
            question.setDefaultButton(QMessageBox::No);
            if (question.exec() != QMessageBox::Yes || !guard)
                return true;
        }
    }

    QString target;
    if (Platform::testMode()) {
        target = std::exchange(testNextPath, QString());
        if (target.isEmpty())
            target = tab->filePath;
    } else {
        target = askSavePath(certify ? tr("Save the certified document") : tr("Save the signed document"),
                             tab->filePath);
        if (target.isEmpty() || !guard)
            return true;
    }

    const QDateTime moment = QDateTime::currentDateTime();
    PdfSigner::Request request;
    request.page = page;
    request.fieldName = fieldName;
    if (hasBox) {
        FieldDef def;
        def.page = page;
        def.rect = box;
        const QList<FieldDef> inPdf = engine->defsInPageSpace(tab->doc.id, {def}, true);
        request.rect = inPdf.isEmpty() ? QRectF() : inPdf.first().rect;
        request.appearance = dialog.look(moment);
    }
    request.name = dialog.signerName();
    request.reason = dialog.reason();
    request.location = dialog.location();
    request.time = moment;
    request.certifyLevel = level;

    PdfSigner::Prepared prepared;
    QString error;
    if (!PdfSigner::prepare(bytes, request, &prepared, &error)) {
        fail(error);
        return false;
    }

    // Only the private-key operation and the timestamp exchange leave this thread; the window
    // repaints meanwhile but takes no input.
    const QString timestampUrl = SignUi::timestampUrl();
    const std::unique_ptr<QProgressDialog> progress = FrameFit::progressWindow(
        title,
        timestampUrl.isEmpty() ? tr("Signing…")
                               : tr("Signing and getting a timestamp from %1…").arg(SignUi::timestampServerName()),
        QString(), 0, 400, this);
    const QList<QByteArray> parts = prepared.parts();
    QByteArray cms;
    WinCrypto::TimestampInfo stamp;
    QString signError;
    QThread* thread = QThread::create([&cms, &signer, &parts, &timestampUrl, &stamp, &signError] {
        cms = WinCrypto::sign(*signer, parts, timestampUrl, &stamp, &signError);
    });
    QEventLoop loop;
    connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    if (testWhileSigning)
        testWhileSigning();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    delete thread;
    progress->reset();
    progress->hide();
    // Closing the tab waits for the signing, so this only guards against a close that came
    // another way.
    if (!guard)
        return false;

    if (cms.isEmpty()) {
        fail(signError.isEmpty() ? tr("The signature couldn't be made.") : signError);
        return false;
    }
    if (!PdfSigner::finish(prepared, cms, &error)) {
        fail(error);
        return false;
    }
    const QString working = PdfEngine::tempFileFor(target);
    if (const QString why = WorkingFile::write(working, prepared.bytes); !why.isEmpty()) {
        // A full disk is named; a folder that is missing or locked speaks for itself.
        const QString full = why == FileWrite::diskRefused() ? QLatin1Char(' ') + why : QString();
        fail(tr("The signed file couldn't be written next to %1.%2").arg(QDir::toNativeSeparators(target), full));
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const PdfEngine::EditResult installed = engine->installFile(tab->doc.id, working, target);
    QApplication::restoreOverrideCursor();
    if (!installed.ok) {
        // A working file the engine did not take is of no use to anybody.
        QFile::remove(working);
        fail(tr("The signed document couldn't be saved: %1").arg(installed.error));
        return false;
    }

    tab->setFilePath(target);
    // The edits before the signing are part of the signed file now: none can be undone.
    tab->undoStack->clear();
    tab->applyInfo(installed.info);
    if (tab == currentTab()) {
        panelDocId = 0;
        onTabChanged();
    }
    addRecent(target);
    updateTabTitle(tab);
    refreshFormState(tab);
    refreshSignatures(tab, true);

    QString sentence = tr("%1 as %2 (%3) and saved to %4.")
                           .arg(certify ? tr("Certified") : tr("Signed"), request.name, prepared.fieldName,
                                QDir::toNativeSeparators(target));
    if (stamp.requested) {
        if (stamp.ok) {
            const QString trust =
                stamp.trusted ? QString() : tr(" (its certificate isn't trusted: %1)").arg(stamp.trustProblem);
            sentence += tr(" Timestamp from %1%2.").arg(stamp.authority, trust);
        } else {
            sentence += QLatin1Char(' ') + stamp.problem;
        }
    }
    Log::write(QStringLiteral("signing.log"), sentence);
    say(sentence, 7000);
    return true;
}
