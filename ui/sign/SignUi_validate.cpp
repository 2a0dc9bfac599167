// Signature validation: the fields of a saved file graded into levels, verdicts and reports.

#include "SignUi.h"

#include "Platform.h"
#include "Settings.h"

#include <QFile>
#include <QLocale>

namespace SignUi {

namespace {

// The trust store that "trusted" refers to in the report.
const QString kSystemName = QStringLiteral("Linux");

// Asked by both validate and grade, which must agree: a kind that validate doesn't verify has to
// be graded Unknown, not damaged. The names match exactly, case included.
bool supportedSubFilter(const QString& subFilter)
{
    return subFilter == QLatin1String("ETSI.CAdES.detached") || subFilter == QLatin1String("adbe.pkcs7.detached");
}

// The two signed parts of the file, as the byte range names them. Only called for a usable range
// (signedEnd above 0), which PdfSigner::readSignatures gives only when both parts lie in the file.
QList<QByteArray> signedParts(const QByteArray& bytes, const QList<qint64>& range)
{
    // The range holds two pairs of offset and length. With 0, 1000, 9000, 500 the parts are bytes
    // 0 to 999 and 9000 to 9499; the gap between them holds the signature itself, which can't be
    // part of what it signs.
    return {bytes.mid(range.at(0), range.at(1)), bytes.mid(range.at(2), range.at(3))};
}

// Sets the level and the one-sentence summary from the first branch that matches, so the order of
// the branches is the rule. It reads certificateProblems and userTrusted, which validate must have
// filled in before.
void grade(Status& s)
{
    const SignatureInfo& info = s.info;
    const WinCrypto::VerifyResult& check = s.check;
    // Comes first because validate never verifies these, so check holds no result that the later
    // branches could judge.
    if (!supportedSubFilter(info.subFilter)) {
        s.level = Unknown;
        s.summary = QStringLiteral("Quillmar can't check this kind of signature (%1).").arg(info.subFilter);
    } else if (info.signedEnd <= 0 || !check.parsed) {
        // Without a usable byte range validate skips the check as well, so both conditions mean
        // there is nothing to compare the document with.
        s.level = Invalid;
        s.summary = QStringLiteral("The signature can't be read: it is damaged.");
    } else if (!check.signatureValid && check.uncheckable.isEmpty()) {
        // Only a real mismatch counts here. A failure explained by uncheckable waits for a later
        // branch, so that an unknown algorithm isn't reported as an altered document.
        s.level = Invalid;
        s.summary = QStringLiteral("The document has been altered or corrupted since it was signed.");
    } else if (info.changeState == 2) {
        // Tested before the uncheckable case: a forbidden change makes the signature Invalid even
        // when its algorithm can't be checked.
        s.level = Invalid;
        s.summary = info.certifyLevel != 0
            ? QStringLiteral("The document was changed after it was certified, in ways the certification doesn't allow.")
            : QStringLiteral("The document was changed after it was signed, in ways that aren't allowed.");
    } else if (!check.signatureValid) {
        // An algorithm this program can't check says nothing about the signed bytes.
        s.level = Unknown;
        s.summary = QStringLiteral("Quillmar can't check this kind of signature (%1).").arg(check.uncheckable);
    } else if (!s.certificateProblems.isEmpty()) {
        // Trust stands for the holder's identity: the certificate must still cover this signature.
        s.level = Unknown;
        // The problems are joined into one sentence, so each entry has to be a clause without a
        // capital or a full stop, such as "it isn't meant for signing".
        s.summary = QStringLiteral("The signer's certificate isn't valid for this signature: %1.")
                        .arg(s.certificateProblems.join(QStringLiteral("; ")));
    } else if (!check.chainTrusted && !s.userTrusted) {
        // Either kind of trust is enough: a chain the system accepts or the user's own choice.
        s.level = Unknown;
        s.summary = QStringLiteral("The signer's identity is unknown: %1.")
                        .arg(check.trustProblem.isEmpty() ? QStringLiteral("it isn't trusted") : check.trustProblem);
    } else {
        // Reached only with a matching signature, no forbidden change, no certificate problem and
        // one of the two kinds of trust.
        s.level = Valid;
        if (info.certifyLevel != 0)
            s.summary = QStringLiteral("Certified: the document hasn't been changed in ways the certification "
                                       "doesn't allow, and the signer's identity is valid.");
        // A plain signature followed by allowed changes must not claim an unmodified document.
        else if (info.changeState == 1)
            s.summary = QStringLiteral("The document was changed after it was signed, only in allowed ways, and "
                                       "the signer's identity is valid.");
        else
            s.summary = QStringLiteral("The document hasn't been modified since it was signed, and the signer's "
                                       "identity is valid.");
    }
}

// When the signature was made: the timestamp's time, else the signer's clock, else now.
QDateTime signingTime(const Status& s)
{
    if (s.check.hasTimestamp && s.check.timestamp.ok)
        return s.check.timestamp.time;
    // The current time is the last resort, so a signature that names no time has its certificate
    // judged as of today.
    return s.info.time.isValid() ? s.info.time : QDateTime::currentDateTimeUtc();
}

// Builds the report from the same fields that grade judged, without changing the level. `checked`
// says whether validate ran the cryptographic check; without it the report stops after what the
// signature field itself says.
QStringList report(const Status& s, bool checked)
{
    const SignatureInfo& info = s.info;
    const WinCrypto::VerifyResult& check = s.check;
    const QLocale locale;
    QStringList lines;
    if (info.certifyLevel != 0) {
        // Any level other than 1 and 2 gets the widest wording; 0 means no certification and was
        // excluded above.
        const QString allowed = info.certifyLevel == 1   ? QStringLiteral("no changes allowed")
                                : info.certifyLevel == 2 ? QStringLiteral("filling in forms and signing allowed")
                                                         : QStringLiteral("filling in forms, signing and commenting allowed");
        lines << QStringLiteral("Certification: %1.").arg(allowed);
    }
    // When neither time is known no line is written, although signingTime falls back to now: the
    // moment of viewing must not appear as the time of signing.
    if (check.hasTimestamp && check.timestamp.ok)
        lines << QStringLiteral("Signed %1 (time from the timestamp).")
                     .arg(locale.toString(check.timestamp.time.toLocalTime(), QLocale::LongFormat));
    else if (info.time.isValid())
        lines << QStringLiteral("Signed %1 (time from the signer's computer clock).")
                     .arg(locale.toString(info.time, QLocale::LongFormat));
    if (!info.reason.isEmpty())
        lines << QStringLiteral("Reason: %1").arg(info.reason);
    if (!info.location.isEmpty())
        lines << QStringLiteral("Location: %1").arg(info.location);
    if (!info.contactInfo.isEmpty())
        lines << QStringLiteral("Contact: %1").arg(info.contactInfo);
    // Everything below describes the parsed check, so going on without one would report an empty
    // certificate as if it had been read.
    if (!checked || !check.parsed) {
        // Why a signature that was read no further is damaged, where reading it said.
        if (info.signedEnd <= 0)
            lines << info.changes;
        return lines;
    }

    // Tells the same three outcomes apart as grade does: matching, not checkable, and changed. The
    // two have to stay in step or the report would contradict the summary.
    if (check.signatureValid)
        lines << QStringLiteral("The signed bytes are as they were signed.");
    else if (!check.uncheckable.isEmpty())
        lines << QStringLiteral("The signed bytes couldn't be checked: %1").arg(check.error);
    else
        lines << QStringLiteral("The signed bytes have changed: %1").arg(check.error);
    // A signature that doesn't cover the whole file and whose changeState is neither 1 nor 2 gets
    // no line here.
    if (info.wholeFile)
        lines << QStringLiteral("Signed revision: the whole file as it is now.");
    else if (info.changeState == 2)
        lines << QStringLiteral("Changed after signing: ") + info.changes.join(QLatin1Char(' '));
    else if (info.changeState == 1)
        lines << QStringLiteral("Changed after signing, in allowed ways: ") + info.changes.join(QLatin1Char(' '));

    // Grows only by the parts the certificate has: name "A", organization "B" and an e-mail
    // address give "A, B <address>".
    QString holder = check.name;
    if (!check.organization.isEmpty())
        holder += QStringLiteral(", ") + check.organization;
    if (!check.email.isEmpty())
        holder += QStringLiteral(" <%1>").arg(check.email);
    // One arg call with all the strings fills the places in a single pass, so a "%1" inside a
    // certificate's name stays as text. Chained calls would replace it.
    lines << QStringLiteral("Certificate: %1, issued by %2%3, valid %4 to %5.")
                 .arg(holder, check.issuer, check.selfSigned ? QStringLiteral(" (self-signed)") : QString(),
                      locale.toString(check.validFrom.date(), QLocale::ShortFormat),
                      locale.toString(check.validTo.date(), QLocale::ShortFormat));
    for (const QString& problem : s.certificateProblems)
        lines << QStringLiteral("Certificate problem: %1.").arg(problem);

    // The system's trust is named first, so the user's own choice is given as the reason only when
    // the chain alone wouldn't do.
    if (check.chainTrusted)
        lines << QStringLiteral("Identity: trusted (its certificate chain leads to a root certificate %1 trusts).")
                     .arg(kSystemName);
    else if (s.userTrusted)
        lines << QStringLiteral("Identity: trusted because you chose to trust this certificate.");
    else
        lines << QStringLiteral("Identity: not trusted (%1). Use Trust certificate if you know it is the signer's.")
                     .arg(check.trustProblem);

    const WinCrypto::TimestampInfo& stamp = check.timestamp;
    // Four outcomes: none attached, verified with a trusted authority, verified with an untrusted
    // one, and not verifiable. `trusted` is looked at only once `ok` holds.
    if (!check.hasTimestamp)
        lines << QStringLiteral("No timestamp: the signing time comes from the signer's computer.");
    else if (stamp.ok && stamp.trusted)
        lines << QStringLiteral("Timestamp: from %1; its certificate chain leads to a root certificate %2 trusts.")
                     .arg(stamp.authority, kSystemName);
    else if (stamp.ok)
        lines << QStringLiteral("Timestamp: from %1, but its certificate isn't trusted (%2).")
                     .arg(stamp.authority, stamp.trustProblem);
    else
        lines << QStringLiteral("Timestamp: it couldn't be checked (%1).").arg(stamp.problem);
    return lines;
}

} // namespace

// Reads the file once, then takes each field through verification, user trust, certificate
// problems, grade and report. That order matters, since each step uses what the ones before it
// stored in the Status.
QList<Status> validate(const QString& path, const QByteArray& password, QString* error)
{
    QFile file;
    if (!Platform::openRegularFile(file, path, error)) {
        // A message already in *error is kept; the general one only fills an empty string.
        if (error && error->isEmpty())
            *error = QStringLiteral("The file couldn't be read.");
        return {};
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // Read once before the loop, so all signatures of the file are judged by the same list.
    const QStringList trusted = readSetting(Settings::kTrustedCertificates).toStringList();

    QString readError;
    const QList<SignatureInfo> infos = PdfSigner::readSignatures(bytes, password, &readError);
    // Failure is recognised by the message, because an empty list is also the proper answer for a
    // file without signature fields.
    if (!readError.isEmpty()) {
        if (error)
            *error = readError;
        return {};
    }

    QList<Status> statuses;
    statuses.reserve(infos.size());
    for (const SignatureInfo& info : infos) {
        Status s;
        s.info = info;
        // Skips grade, which would pass a verdict on a signature that doesn't exist. The level
        // keeps its default, NotSigned, and the details stay empty.
        if (info.empty) {
            s.signer = info.field;
            s.summary = QStringLiteral("An empty signature field, waiting to be signed.");
            statuses.append(s);
            continue;
        }
        // The test on signedEnd is what signedParts relies on before it indexes the byte range.
        const bool checked = supportedSubFilter(info.subFilter) && info.signedEnd > 0;
        if (checked)
            s.check = WinCrypto::verify(info.contents, signedParts(bytes, info.byteRange));
        // An unchecked signature has no fingerprint and must not match a blank entry in the stored
        // list. Hex digits may be stored in either case, hence the comparison without case.
        s.userTrusted = !s.check.fingerprint.isEmpty() && trusted.contains(s.check.fingerprint, Qt::CaseInsensitive);
        if (s.check.parsed && !s.check.certificate.isEmpty()) {
            // signingTime reads both s.info and s.check, so it can be called only after
            // verification. A certificate that has expired by now is still accepted if it was
            // valid then.
            s.certificateProblems = certificateUseProblems(s.check.certificate, signingTime(s));
            if (!s.check.certificateProblem.isEmpty())
                s.certificateProblems << s.check.certificateProblem;
        }
        // Prefers the name in the certificate, then the one written in the signature, then the
        // field's name, so that there is something to show for a damaged signature too.
        s.signer = !s.check.name.isEmpty() ? s.check.name : !info.name.isEmpty() ? info.name : info.field;
        grade(s);
        s.details = report(s, checked);
        statuses.append(s);
    }
    return statuses;
}

QString trustQuestion(const WinCrypto::VerifyResult& check)
{
    const QLocale locale;
    const QStringList uses = WinCrypto::certificateDetails(check.certificate).keyUsages;
    // The place numbers follow the arguments, not the text: %3, the fingerprint, is printed last.
    // Moving a line is harmless, but reordering the arguments isn't.
    return QStringLiteral("Trust signatures made with this certificate, on this computer?\n\n%1\nIssued by %2\n"
                          "Valid from %4 to %5\nUses: %6\n"
                          "SHA-1 fingerprint: %3\n\nOnly do this if you know the certificate is the signer's (for "
                          "example, they told you its fingerprint). You can remove it in Preferences > Signatures.")
        .arg(check.name, check.issuer, check.fingerprint.toUpper(),
             locale.toString(check.validFrom.date(), QLocale::ShortFormat),
             locale.toString(check.validTo.date(), QLocale::ShortFormat),
             uses.isEmpty() ? QStringLiteral("any (the certificate doesn't limit them)") : uses.join(QStringLiteral(", ")));
}

// Returns clauses that grade joins into its summary and report prints one by one, so new ones must
// read well after "isn't valid for this signature:".
QStringList certificateUseProblems(const QByteArray& der, const QDateTime& when)
{
    const CertificateInfo info = parseCertificate(der);
    // An unreadable certificate counts as a problem itself; an empty list would mean that nothing
    // speaks against it.
    if (!info.ok)
        return {QStringLiteral("it can't be read")};
    const QLocale locale;
    QStringList problems;
    // Both limits are inclusive: at exactly notAfter the certificate still holds, one second later
    // it has expired. A date that couldn't be read is skipped, not taken as a failure.
    if (info.notAfter.isValid() && when > info.notAfter)
        problems << QStringLiteral("it expired on %1").arg(locale.toString(info.notAfter.date(), QLocale::ShortFormat));
    if (info.notBefore.isValid() && when < info.notBefore)
        problems << QStringLiteral("it wasn't valid yet (valid from %1)")
                        .arg(locale.toString(info.notBefore.date(), QLocale::ShortFormat));
    if (!info.allowsSigning())
        problems << QStringLiteral("it isn't meant for signing");
    return problems;
}

QString signedVersionPath(const QString& baseName, const QString& signer)
{
    const QString folder = Platform::privateCacheFolder(QStringLiteral("Quillmar signed versions"));
    // Going on with an empty folder would build a path in the root of the file system.
    if (folder.isEmpty())
        return QString();
    QString name = QStringLiteral("%1 (as signed by %2).pdf").arg(baseName, signer);
    // Cleans the finished name, so base name and signer are both covered: "a/b" and "C:D" give
    // "a_b (as signed by C_D).pdf". The folder's slash is added afterwards, since it would be
    // replaced too.
    for (QChar& c : name) {
        if (QStringLiteral("\\/:*?\"<>|").contains(c) || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return folder + QLatin1Char('/') + name;
}

} // namespace SignUi
