#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Document security on whole documents held as bytes. Stateless; any thread.
namespace Security {

// What the engine keeps with an open document protected by certificate (public-key) security, so
// that every save can encrypt it again for the same recipients. A plain value; the default means
// "no certificate security".
struct PubSecState {
    QByteArray key;                  // the file key: 32 bytes (AES-256) or 16 (AES-128)
    QByteArray dictionary;           // the /Encrypt dictionary as PDF text, copied into every save
    bool aes256 = true;              // false: AES-128 with a key per object
    bool encryptMetadata = true;
    quint32 permissions = 0xFFFFFFFF; // /P granted to whoever opened it; all for the author
    QString openedWith;              // the digital ID that opened it; empty for the author

    // Certificate-protected only while both the key and the dictionary are known.
    bool present() const { return !key.isEmpty() && !dictionary.isEmpty(); }
};

// True when the raw bytes contain both "/Adobe.PubSec" and "/Encrypt". A plain byte search that
// needs no parser, so it also answers for files no PDF library will open; a file whose /Encrypt
// keys were renamed after decryption no longer passes.
bool isCertificateEncrypted(const QByteArray& bytes);

} // namespace Security
