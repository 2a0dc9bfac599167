/*
 * Routes each security change through transformSecurity, which fetches the current bytes, checks
 * the caller's rights, runs a transform lambda on them, reloads the document from the result and
 * records a snapshot. The public change methods supply only the lambda, which returns new bytes
 * plus the password and certificate state that go with them. Password-protected documents keep
 * their encryption in the bytes, while certificate-protected ones are held as plain bytes with a
 * PubSecState beside them, so the queries look at that state first. Work on open documents is
 * passed as a lambda to call, which also takes a fallback result in some methods.
 */
#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "Log.h"
#include "Platform.h"
#include "WinCrypto.h"

#include <QFile>

// Document security of open documents: reading it, changing it as an undoable byte edit, unlocking
// with the permissions password, and opening files protected by certificate security.
//
// The old bytes, password and certificate state of every change are kept under its snapshot id;
// doRestoreSnapshot puts all three back.

namespace {

const QString kProtectLog = QStringLiteral("protect.log");
const QString kWrongOwnerPassword = QStringLiteral("That isn't the permissions password.");
const QString kCertificateForbids = QStringLiteral("Your certificate doesn't allow changing this document's security.");
const QString kPasswordForbids = QStringLiteral("This document's security doesn't allow changing its security. Choose "
                                                "Protect a PDF > Enter permissions password to unlock it.");

} // namespace

// Decides whether a permission mask amounts to full rights. The single test feeds both the
// certificate mask and the one PDFium reports, so the two kinds of security are judged alike.
bool PdfEngine::grantsEverything(quint32 p)
{
    // PDFium reports this value for a document that is unprotected or was opened with the owner
    // password, so no decoding is needed.
    if (p == 0xFFFFFFFF)
        return true;
    const Security::Permissions permissions = Security::Permissions::fromP(p);
    // Only the top level of each graded right counts: a mask that decodes to print 1 with
    // everything else granted still fails.
    return permissions.print == 2 && permissions.changes == 4 && permissions.copy && permissions.accessibility;
}

// The certificate state has to be asked first: the bytes PDFium loaded are already decrypted, so
// its own answer would not reflect the recipient's restrictions. Without a loaded document the
// answer is no.
bool PdfEngine::securityRights(const OpenDoc* doc)
{
    if (doc->pubSecState.present())
        return grantsEverything(doc->pubSecState.permissions);
    return doc->doc && grantsEverything(static_cast<quint32>(FPDF_GetDocPermissions(doc->doc)));
}

// Answers from the rights the document was opened with and takes no password. A document refused
// here can still have its security removed if the permissions password is typed, because
// transformSecurity checks that separately.
bool PdfEngine::securityChangeAllowed(int docId)
{
    return call<bool>(
        [this, docId] {
            const OpenDoc* doc = findDoc(docId);
            // An unknown id counts as allowed; transformSecurity then finds no document either and
            // returns its untouched result.
            return !doc || securityRights(doc);
        },
        false);
}

void PdfEngine::installEnvelopeHooks()
{
    // The order matters: the sealing function comes first, the opening one second.
    Security::setEnvelopeHooks({&WinCrypto::sealEnvelope, &WinCrypto::openEnvelope});
}

// Runs one security change from start to finish. The transform gets the current bytes and
// password, and may write a new password, a new state and a reason for failure. It works on
// copies, so the document stays as it was until the transform has returned bytes. Empty bytes mean
// failure.
PdfEngine::EditResult PdfEngine::transformSecurity(int docId, const QString& verb, const SecurityTransform& transform,
                                                   const QByteArray& typedPassword)
{
    return call([this, docId, verb, transform, typedPassword] {
        EditResult result;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return result;
        const QByteArray before = bytesForEdit(doc, &result);
        if (before.isEmpty())
            return finish(doc, result);
        // Whoever opened the document without the right to change its security (a recipient with
        // restricted permissions, a reader with the open password) may not replace or take away the
        // security either: the new security would be theirs, with every right.
        const bool typedOwner = !doc->pubSecState.present() && !typedPassword.isEmpty()
                                && Security::isOwnerPassword(before, typedPassword);
        if (!typedOwner && !securityRights(doc)) {
            result.error = doc->pubSecState.present() ? kCertificateForbids : kPasswordForbids;
            Log::write(kProtectLog, QStringLiteral("%1: %2").arg(verb, result.error));
            return finish(doc, result);
        }
        // Both start as the current values, so a transform that leaves one alone keeps it. The
        // removal transform also reads the incoming state to tell which kind of security it is
        // dealing with.
        QByteArray newPassword = doc->password;
        Security::PubSecState state = doc->pubSecState;
        QString reason;
        QByteArray after = transform(before, doc->password, &newPassword, &state, &reason);
        if (after.isEmpty()) {
            // A transform that gives no reason gets a message built from the verb, for example
            // "Couldn't remove security."
            result.error = reason.isEmpty() ? QStringLiteral("Couldn't %1.").arg(verb) : reason;
            Log::write(kProtectLog, QStringLiteral("%1: %2").arg(verb, reason));
            return finish(doc, result);
        }
        const QByteArray oldPassword = doc->password;
        // The new password must be in place before the reload, since the new bytes may open only
        // with it. If the reload fails, the old one is put back; the certificate state has not
        // been touched by then.
        doc->password = newPassword;
        // The inner "%1" is put in as text, so the message passed on reads "remove security: the
        // changed document didn't load (%1)" and still has a slot for the load error.
        if (!replaceWithBytes(doc, std::move(after), &result.error, kProtectLog,
                              QStringLiteral("%1: the changed document didn't load (%2)").arg(verb, QStringLiteral("%1")))) {
            doc->password = oldPassword;
            return finish(doc, result);
        }
        // From here on the change has succeeded. The old state is copied before it is overwritten,
        // and the old password and state are filed under the id that keepSnapshot gives for the
        // old bytes, so that all three can be found together.
        const Security::PubSecState oldState = doc->pubSecState;
        doc->pubSecState = state;
        result.snapshot = keepSnapshot(doc, before);
        doc->snapshotPasswords.insert(result.snapshot, oldPassword);
        doc->snapshotSecurity.insert(result.snapshot, oldState);
        // The reload replaced the whole document, so every page is reported as changed.
        result.pages = EnginePages::allPages(doc->doc);
        result.ok = true;
        return finish(doc, result);
    });
}

Security::Info PdfEngine::securityInfo(int docId)
{
    return call([this, docId] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return Security::Info();
        // The held bytes are plain and would show no protection, so the description is built from
        // the state alone and no bytes are passed.
        if (doc->pubSecState.present())
            return Security::inspectCertificate(QByteArray(), doc->pubSecState);
        QString error;
        const QByteArray bytes = currentBytes(doc, &error);
        Security::Info info = Security::inspect(bytes, doc->password);
        // When the bytes couldn't be read, the read error replaces whatever inspecting empty data
        // reported.
        if (bytes.isEmpty())
            info.error = error;
        return info;
    });
}

// Returns the raw permission mask, from the certificate state if there is one and otherwise from
// PDFium. An unknown or unloaded document gives all bits set, meaning no restrictions.
unsigned int PdfEngine::effectivePermissions(int docId)
{
    return call<unsigned int>(
        [this, docId]() -> unsigned int {
            OpenDoc* doc = findDoc(docId);
            if (!doc || !doc->doc)
                return 0xFFFFFFFFu;
            if (doc->pubSecState.present())
                return doc->pubSecState.permissions;
            return static_cast<unsigned int>(FPDF_GetDocPermissions(doc->doc));
        },
        0xFFFFFFFFu);
}

// Gives an empty string for an unknown document and for one without certificate security.
QString PdfEngine::certificateOpenedWith(int docId)
{
    return call([this, docId] {
        const OpenDoc* doc = findDoc(docId);
        return doc && doc->pubSecState.present() ? doc->pubSecState.openedWith : QString();
    });
}

PdfEngine::EditResult PdfEngine::applyPasswordSecurity(int docId, const Security::PasswordOptions& options)
{
    return transformSecurity(docId, QStringLiteral("apply password security"),
                             [options](const QByteArray& bytes, const QByteArray& password, QByteArray* newPassword,
                                       Security::PubSecState* state, QString* error) {
                                 const QByteArray result = Security::encryptWithPassword(bytes, password, options, error);
                                 // Returning early leaves the password and state outputs
                                 // untouched. On success the permissions password is preferred:
                                 // with open password "a" and permissions password "b" the
                                 // document reloads with "b", and with no permissions password it
                                 // reloads with "a".
                                 if (result.isEmpty())
                                     return result;
                                 // The author reloads with owner rights.
                                 *newPassword = options.permissionsPassword.isEmpty() ? options.openPassword
                                                                                      : options.permissionsPassword;
                                 *state = Security::PubSecState();
                                 return result;
                             });
}

// Encrypts for the recipients, then decrypts the result again as a check. What is kept is the
// plain copy together with the state made during encryption, not the encrypted bytes.
PdfEngine::EditResult PdfEngine::applyCertificateSecurity(int docId, const QList<Security::Recipient>& recipients)
{
    return transformSecurity(docId, QStringLiteral("apply certificate security"),
                             [recipients](const QByteArray& bytes, const QByteArray& password, QByteArray* newPassword,
                                          Security::PubSecState* state, QString* error) {
                                 Security::PubSecState made;
                                 const QByteArray encrypted =
                                     Security::encryptForRecipients(bytes, password, recipients, &made, error);
                                 if (encrypted.isEmpty())
                                     return QByteArray();
                                 // The engine holds the document decrypted: it must read back whole.
                                 int undecrypted = 0;
                                 QByteArray plain = Security::decryptWithState(encrypted, made, error, &undecrypted);
                                 // One undecrypted part is enough to refuse the change, even when
                                 // plain bytes came back.
                                 if (plain.isEmpty() || undecrypted > 0) {
                                     // The decryption's own error is kept only if it produced
                                     // nothing. With plain bytes and, say, 2 undecrypted parts,
                                     // the general message replaces it.
                                     if (error->isEmpty() || !plain.isEmpty())
                                         *error = QStringLiteral("The encrypted document didn't read back.");
                                     return QByteArray();
                                 }
                                 newPassword->clear();
                                 *state = made;
                                 return plain;
                             });
}

// The typed password serves twice: transformSecurity accepts it as proof of ownership, and the
// lambda uses it to decrypt. It is captured as typed because the lambda's own password parameter
// is the one the document was opened with, used when nothing was typed.
PdfEngine::EditResult PdfEngine::removeSecurity(int docId, const QByteArray& password)
{
    return transformSecurity(docId, QStringLiteral("remove security"),
                             [typed = password](const QByteArray& bytes, const QByteArray& password,
                                                QByteArray* newPassword, Security::PubSecState* state, QString* error) {
                                 if (!state->present()) {
                                     const QByteArray result =
                                         Security::removeSecurity(bytes, typed.isEmpty() ? password : typed, error);
                                     // The result has no encryption left, so the stored password
                                     // is dropped, but only once removal has worked.
                                     if (!result.isEmpty())
                                         newPassword->clear();
                                     return result;
                                 }
                                 // The bytes are already plain; without the state the next save
                                 // writes them unencrypted.
                                 *state = Security::PubSecState();
                                 newPassword->clear();
                                 return bytes;
                             },
                             password);
}

// Swaps the stored password for the permissions password and reloads the same bytes, so PDFium
// grants owner rights and later security changes pass the check. The content doesn't change, so no
// snapshot is kept and no pages are reported.
PdfEngine::EditResult PdfEngine::unlock(int docId, const QByteArray& password)
{
    return call([this, docId, password] {
        EditResult result;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return result;
        QString error;
        const QByteArray bytes = currentBytes(doc, &error);
        if (bytes.isEmpty()) {
            result.error = error;
            return finish(doc, result);
        }
        if (!Security::isOwnerPassword(bytes, password)) {
            result.error = kWrongOwnerPassword;
            return finish(doc, result);
        }
        const QByteArray oldPassword = doc->password;
        // As in transformSecurity, the password is set before the reload and restored if the
        // reload fails.
        doc->password = password;
        if (!replaceWithBytes(doc, bytes, &result.error, kProtectLog,
                              QStringLiteral("unlock: the document didn't load again (%1)"))) {
            doc->password = oldPassword;
            return finish(doc, result);
        }
        result.ok = true;
        return finish(doc, result);
    });
}

// Opens a file by decrypting it with one of the user's certificates and registers the plain result
// as a new document. Every failure returns a DocInfo carrying the path and an error text.
DocInfo PdfEngine::openCertificate(const QString& path, const QString& idPassword)
{
    DocInfo failed;
    failed.path = path;
    failed.error = QStringLiteral("Could not open the file.");
    return call<DocInfo>(
        [this, path, idPassword] {
            DocInfo info;
            info.path = path;
            QFile file;
            QString refused;
            if (!Platform::openRegularFile(file, path, &refused)) {
                info.error = refused.isEmpty() ? QStringLiteral("Could not open the file.") : refused;
                return info;
            }
            const QByteArray bytes = file.readAll();
            file.close();
            Security::PubSecState state;
            QString recipientId;
            QString error;
            QByteArray plain = Security::decryptWithIds(bytes, idPassword, &state, &recipientId, &error);
            if (plain.isEmpty()) {
                // The error text "password" is a signal, not a message. It becomes "idpassword:"
                // followed by the recipient id, so the caller can tell which certificate needs a
                // password and try again with idPassword filled in.
                info.error = error == QLatin1String("password") ? QStringLiteral("idpassword:") + recipientId : error;
                if (info.error.isEmpty())
                    info.error = QStringLiteral("Could not read this PDF.");
                return info;
            }
            // The library reads the bytes in place: they move into the record unchanged.
            FPDF_DOCUMENT loaded = FPDF_LoadMemDocument64(plain.constData(), size_t(plain.size()), nullptr);
            if (!loaded) {
                // PDFium keeps only the last error, so it is read before any other PDFium call can
                // replace it.
                info.error = QStringLiteral("The decrypted document didn't open (PDFium error %1).").arg(FPDF_GetLastError());
                Log::write(kProtectLog, QStringLiteral("open %1: %2").arg(path, info.error));
                return info;
            }
            fillInfo(loaded, &info);
            OpenDoc open;
            open.doc = loaded;
            open.path = path;
            open.memoryBytes = std::move(plain);
            // The bytes in memory are decrypted and no longer match the file at this path, so
            // changes can't simply be appended to that file.
            open.needsFullSave = true;
            open.pubSecState = state;
            info.id = addDoc(std::move(open));
            // Parts that didn't decrypt are only logged and the document still opens, unlike in
            // applyCertificateSecurity, where a single one stops the change.
            if (state.undecryptedParts > 0)
                Log::write(kProtectLog, QStringLiteral("open %1: %2 parts didn't decrypt").arg(path, QString::number(state.undecryptedParts)));
            return info;
        },
        failed);
}
