/*
 * Drives the Security functions with one arbitrary byte string and aborts the process when a
 * result contradicts itself, which is how the fuzzer notices a failure. The seal and open hooks go
 * in first, because the certificate calls after them rely on them. Reading and decrypting come
 * next and may fail as long as they say why. The last stage encrypts the input and reads it back,
 * comparing key and permissions, and ends early when the input cannot be encrypted.
 */
#include "SecurityExercise.h"

#include "Security.h"

#include <QByteArray>

#include <cstdlib>

namespace {

void check(bool condition)
{
    // Unlike assert, this still fires in builds that define NDEBUG.
    if (!condition)
        std::abort();
}

// Stand-in envelopes: "QMENV" followed by the content, opened by anyone.
QByteArray seal(const QList<QByteArray>&, const QByteArray& content, QString*)
{
    return "QMENV" + content;
}

QByteArray open(const QByteArray& envelope, const QString&, QString* openedWith, QString*, QString* error)
{
    if (!envelope.startsWith("QMENV")) {
        *error = QStringLiteral("Reading the envelope failed.");
        return QByteArray();
    }
    *openedWith = QStringLiteral("Fuzz");
    // Skips the five bytes of "QMENV" that seal put in front, so open returns exactly the content
    // that was sealed.
    return envelope.mid(5);
}

} // namespace

void exerciseSecurity(const uint8_t* data, size_t size)
{
    Security::setEnvelopeHooks({&seal, &open});
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    for (const QByteArray& password : {QByteArray(), QByteArray("fuzz")}) {
        const Security::Info info = Security::inspect(bytes, password);
        check(info.encrypted || info.method.isEmpty());
        Security::isOwnerPassword(bytes, password);
    }

    Security::PubSecState state;
    QString recipientId;
    QString error;
    const QByteArray opened = Security::decryptWithIds(bytes, QString(), &state, &recipientId, &error);
    check(!opened.isEmpty() || !error.isEmpty());
    for (bool aes256 : {true, false}) {
        Security::PubSecState known;
        // AES-256 takes a 32-byte key and AES-128 a 16-byte one.
        known.key = QByteArray(aes256 ? 32 : 16, 'k');
        known.dictionary = "<< /Filter /Adobe.PubSec >>";
        known.aes256 = aes256;
        // Cleared before each call, so a message left by an earlier failure cannot satisfy the
        // check.
        error.clear();
        check(!Security::decryptWithState(bytes, known, &error).isEmpty() || !error.isEmpty());
    }

    // A document qpdf reads: protect it, and it must open again with its own state and hooks.
    Security::Recipient recipient;
    recipient.certificate = "certificate";
    recipient.permissions.print = 1;
    Security::PubSecState author;
    error.clear();
    const QByteArray protectedBytes = Security::encryptForRecipients(bytes, QByteArray(), {recipient}, &author, &error);
    if (protectedBytes.isEmpty()) {
        // Most fuzz inputs are no readable document, so a refusal is fine here provided it carries
        // a message.
        check(!error.isEmpty());
        return;
    }
    check(Security::isCertificateEncrypted(protectedBytes));
    Security::PubSecState reader;
    error.clear();
    check(!Security::decryptWithIds(protectedBytes, QString(), &reader, &recipientId, &error).isEmpty());
    check(reader.key == author.key && reader.permissions == recipient.permissions.pValue());
    check(reader.undecryptedParts == 0);
}
