#pragma once

#include "LoopbackServer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// A release-signing key of the test's own, made and used with the openssl tool, so that the
// program's verification is checked against an independent signer.
class TestSigningKey {
public:
    TestSigningKey();
    bool isValid() const { return !m_publicKey.isEmpty(); }
    QByteArray publicKey() const { return m_publicKey; }  // raw 32 bytes
    // `openssl pkeyutl -sign -rawin` over `message`: 64 bytes, empty on failure.
    QByteArray sign(const QByteArray& message) const;
    // "manifest.sig" for `manifest`: the signature over the release prefix and the bytes.
    QByteArray signatureFile(const QByteArray& manifest) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_publicKey;
};

// A manifest for "quillmar-linux" with one file entry.
QByteArray manifestFor(const QString& version, const QString& name, qint64 size, const QByteArray& sha256);

