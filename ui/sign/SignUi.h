#pragma once

#include "PdfSigner.h"
#include "WinCrypto.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

// The stateless presentation side of signing: which RFC 3161 server a signature asks for its
// timestamp and how that server is named, where the Fill & Sign pictures are kept, the appearance
// image of a visible signature, and the text and colour of each validity level. Every call reads
// the settings or its arguments afresh. GUI thread (certLook paints only on its own image and
// could run anywhere).
namespace SignUi {

// The validity of one signature as shown to the user. Any value above Invalid reads as NotSigned.
enum Level : int { Valid = 0, Unknown = 1, Invalid = 2, NotSigned = 3 };

// The public servers offered besides a custom one (plain HTTP: RFC 3161 answers are signed).
inline constexpr char kSectigoUrl[] = "http://timestamp.sectigo.com/rfc3161";
inline constexpr char kDigiCertUrl[] = "http://timestamp.digicert.com";

// The URL for a server id: "custom" (exactly) gives `customUrl` trimmed, "digicert" the DigiCert
// server, anything else the Sectigo server.
QString serverUrl(const QString& id, const QString& customUrl);
// Where to ask for timestamps; empty while timestamps are off (or a custom URL is blank), which
// callers take as "sign without a timestamp".
QString timestampUrl();
// The chosen server's name for messages, whether or not timestamps are on: the custom URL's host,
// "DigiCert" or "Sectigo".
QString timestampServerName();

// The saved Fill & Sign picture: "initials.png" or "signature.png" in the data folder's
// "Signatures" (made on demand).
QString savedSignaturePath(bool initials);

// Pictures are drawn at 300 pixels per inch of the box, but never more than this many pixels on
// the longer side: a box across a large page would otherwise need hundreds of megabytes.
inline constexpr int kMaxLookPixels = 4096;

// The appearance of a visible signature for a box of `box` points: on the left the name, or for
// the looks "signature" and "picture" the graphic when there is one; on the right the detail
// lines, each sized down until it fits. Look "none" leaves out the left part. A null image when
// either side of the box is under 2 points.
QImage certLook(QSizeF box, const QString& look, const QString& name, const QStringList& lines,
                const QImage& graphic);

QString levelText(Level level);
QColor levelColor(Level level);

// One signature field of a saved file as validated: the field as read, the check of its CMS
// (default when it wasn't checked), the level, whether the user trusts the signer's certificate,
// the name shown for the signer, a one-sentence verdict and the lines of the report.
struct Status {
    SignatureInfo info;
    WinCrypto::VerifyResult check;
    int level = NotSigned;
    bool userTrusted = false;
    QString signer;
    QString summary;
    QStringList details;
    // What is wrong with the signer's certificate for this signature whoever trusts its holder:
    // dates that don't cover the signing time, a use other than signing, an issuer chain that
    // doesn't hold. Each keeps the signature from reading Valid.
    QStringList certificateProblems;
};

// Validates every signature field of the file at `path` (never the open document's memory),
// in the order PdfSigner::readSignatures gives them, against the signed bytes, the system's trust
// store and the user's trusted certificates. `password` is the document's open password (empty
// for none). An empty list with *error (may be null) set when the file can't be read or parsed;
// a file without signature fields gives an empty list and leaves *error alone. Problems of a
// single signature are told in its record. Reads the whole file; the calling thread waits.
QList<Status> validate(const QString& path, const QByteArray& password, QString* error);

// The question asked before the signer certificate of `check` is trusted: its holder, issuer,
// validity dates, uses and SHA-1 fingerprint in upper case.
QString trustQuestion(const WinCrypto::VerifyResult& check);

// Why the certificate `der` shouldn't sign at `when`: it has expired, isn't valid yet, or isn't
// meant for signing. Empty when none of these holds.
QStringList certificateUseProblems(const QByteArray& der, const QDateTime& when);

// Where the revision signed by `signer` of the file whose base name is `baseName` is written:
// "%1 (as signed by %2).pdf", with the characters that file systems or shells take for path or
// pattern syntax (and control characters) made "_", in the folder "Quillmar signed versions" of
// the user's private cache folder (0700, made on demand). Empty when that folder can't be made.
QString signedVersionPath(const QString& baseName, const QString& signer);

} // namespace SignUi
