#pragma once

// Pieces shared by the security sources: reading bytes with qpdf, the file and object keys of
// certificate security and the object-by-object encryption that opening reuses.

#include "Security.h"

#include <QSet>

#include <qpdf/QPDF.hh>

#include <exception>
#include <memory>

namespace Security {

// qpdf reading `bytes` from memory as "document", warnings suppressed; `password` when not empty.
// qpdf reads the bytes in place, later too: they must outlive the returned document. Throws what
// qpdf throws.
std::unique_ptr<QPDF> readDocument(const QByteArray& bytes, const QByteArray& password = QByteArray());
QString messageOf(const std::exception& e);

const EnvelopeHooks& envelopeHooks();

// The bytes with every "/Encrypt" key overwritten in place by "/XqCrypt" (same length), so that
// qpdf reads a certificate-protected file as a plain one. "/EncryptMetadata" and other longer
// names stay.
QByteArray renameEncryptKey(const QByteArray& bytes);

// SHA-256 of the seed's first 20 bytes and the envelopes (and FF FF FF FF without metadata
// encryption), or the first 16 bytes of their SHA-1.
QByteArray deriveFileKey(const QByteArray& seed, const QList<QByteArray>& envelopes, bool encryptMetadata,
                         bool useSha256);
QByteArray objectKey(const PubSecState& state, QPDFObjGen object);

// Encrypts or decrypts every indirect object but `skipped`; `plain` objects keep their strings
// (their object stream was decrypted whole). Strings and streams that cannot be ciphertext
// (shorter than 32 bytes or not whole blocks) are plain and left alone; *failures counts the
// others that did not decrypt. Decrypting fails past 20 of them; encrypting fails only where a
// string sits deeper than the nesting guard.
bool cryptAll(QPDF& pdf, const PubSecState& state, bool encrypt, QPDFObjGen skipped, const QSet<QPDFObjGen>& plain,
              int* failures, QString* error);

} // namespace Security

// QPDFObjGen in a QSet.
inline size_t qHash(QPDFObjGen og, size_t seed = 0)
{
    return qHashMulti(seed, og.getObj(), og.getGen());
}
