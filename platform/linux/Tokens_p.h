#pragma once

// Identities on smart cards, USB tokens and the desktop keyring, reached through the PKCS#11
// modules that p11-kit knows. A certificate counts as an identity when its token holds the
// matching private key (the same CKA_ID). A token that hides its keys until the PIN is given
// tells by a public key of that id, one that lists them by the key itself, and a certificate
// without a key where keys are shown is somebody else's; when it shows no key at all, a
// certificate with an id is listed as the token's certificate (keyHidden) until the PIN has been
// given once: the key seen then makes it the user's own, a missing key somebody else's. The
// private key never leaves the token: signatures go through C_Sign and key transport through
// C_Decrypt.
//
// Modules are loaded and initialised for each call and released when the last user lets go: an
// opened Signer holds its token's session, and with it the modules, until it is destroyed.
//
// In test mode the machine's own modules are never touched: the p11-kit configuration is taken
// from the folder named by QUILLMAR_TEST_PKCS11_CONFIG ("pkcs11.conf" and the "modules" folder
// beside it), and without that variable there are no modules at all.

#include "WinCrypto.h"

namespace Tokens {

// The identities of every token, in module, slot and object order, with "store:" ids, the
// source and whether the PIN is needed. Those whose certificate can't be read or has a key
// usage allowing neither digitalSignature nor nonRepudiation are left out.
QList<WinCrypto::DigitalId> identities();
// A certificate object of a token, and whether its private key is there beside it, or may be
// behind the PIN.
struct StoredCertificate {
    QByteArray der;
    bool own = false;
    bool keyHidden = false;
    bool anchor = false;  // a trust anchor of a trust module, or marked trusted by its token
};
// Every X.509 certificate object of every token, in module, slot and object order.
QList<StoredCertificate> certificates();
// The certificate of the identity whose certificate's sha1Hex is `sha1` (any letter case).
QByteArray certificateOf(const QString& sha1);
// Opens the identity with its PIN (unused when the token needs none or has its own PIN pad).
std::shared_ptr<WinCrypto::Signer> open(const QString& sha1, const QString& pin, QString* error);
// A SHA-256 signature of `message` by the token: RSA PKCS#1 v1.5, or ECDSA in DER. Empty with
// the reason in *reason on failure.
QByteArray sign(TokenKey& key, bool ecKey, const QByteArray& message, QString* reason);
// RSA key transport by the token: PKCS#1 v1.5, or OAEP with SHA-1.
QByteArray decrypt(TokenKey& key, bool oaep, const QByteArray& input, QString* reason);

} // namespace Tokens
