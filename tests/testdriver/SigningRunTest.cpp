/*
 * Each test builds a small PDF with Fixture, hands XvfbRun a list of step strings, and then judges
 * the run by its exit code, its NOTE<<...>> output and the files it left. Step order carries the
 * meaning: signwith, timestamp and nextpath set up what the next signbox or signfield uses, and a
 * failing step ends the run with exit code 4, so a step meant to fail is put last or nearly so.
 * The SigningRun fixture supplies two folders per test, and runs that share its tmp folder also
 * share the digital IDs kept there. The helpers at the top cut the newest signature out of a PDF
 * and pass it to openssl, so the verdict doesn't rest on the program's own report.
 */
#include "CryptoKit.h"
#include "FixtureBuilder.h"
#include "FixtureSigner.h"
#include "SoftToken.h"
#include "TsaServer.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

// Signing from the window end to end: the real executable on a real X server makes and imports
// digital IDs, signs and certifies documents with the answers the steps leave for the sign dialog,
// asks a loopback time-stamp authority, places a Fill & Sign signature and takes pictures of the
// signing dialogs. pdfsig, openssl, qpdf and cmp check what it wrote.
namespace {

// A file that can't be opened gives the same empty array as an empty file, so callers compare the
// result with expected content or look for text in it.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the path held before. The QFile closes on return, which flushes its buffer, so a
// tool started next reads the whole content.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// True when at least one of the tools can't be found; SetUp then skips the test instead of failing
// it.
bool toolsMissing()
{
    return !XvfbRun::missingTool({"xvfb-run", "pdfsig", "qpdf", "cmp", "openssl"}).isEmpty();
}

// The last signature of a signed file: the DER of its CMS (the /Contents hex less its zero
// padding, which DER never ends in) and the bytes its /ByteRange covers.
struct LastSignature {
    QByteArray cms;
    QByteArray signedBytes;
};

// Finds the newest signature by position: an incremental update appends to the file, so the last
// /ByteRange in it belongs to the signature added last. Without a match both fields stay empty.
LastSignature lastSignature(const QByteArray& file)
{
    // The four captures are offset, length, offset, length: the two stretches that are signed,
    // with the /Contents string in the gap between them.
    static const QRegularExpression range(QStringLiteral("/ByteRange\\s*\\[\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*\\]"));
    LastSignature last;
    // Latin-1 maps each byte to one character, so the binary streams of a PDF can't upset the
    // decoding.
    QRegularExpressionMatchIterator it = range.globalMatch(QString::fromLatin1(file));
    QRegularExpressionMatch match;
    while (it.hasNext())
        match = it.next();
    // A default-constructed match has no match, so this also covers a file in which the loop never
    // ran.
    if (!match.hasMatch())
        return last;
    const qint64 a = match.captured(1).toLongLong();
    const qint64 b = match.captured(2).toLongLong();
    const qint64 c = match.captured(3).toLongLong();
    const qint64 d = match.captured(4).toLongLong();
    // With [0 1000 3000 500] the signed bytes are 0 to 999 followed by 3000 to 3499, joined
    // without the gap, just as the signature's digest saw them.
    last.signedBytes = file.mid(a, b) + file.mid(c, d);
    // The gap holds the hex string with its angle brackets, and both are left out. In the same
    // example it runs from 1000 to 2999, so the hex starts at 1001 and is 3000 - 1000 - 2 = 1998
    // characters long.
    QByteArray hex = file.mid(a + b + 1, c - (a + b) - 2);
    // The decoded bytes still end in the zero padding. 30 82 announces a two-byte length and 30 83
    // a three-byte one: 30 82 05 DC means 1500 bytes of content after a 4-byte header, so 1504
    // bytes are kept. Other length forms pass through uncut.
    QByteArray der = QByteArray::fromHex(hex);
    // The DER's own length says where it ends.
    if (der.size() > 4 && quint8(der[0]) == 0x30 && quint8(der[1]) == 0x82)
        der.truncate(4 + (quint8(der[2]) << 8 | quint8(der[3])));
    else if (der.size() > 5 && quint8(der[0]) == 0x30 && quint8(der[1]) == 0x83)
        der.truncate(5 + (quint8(der[2]) << 16 | quint8(der[3]) << 8 | quint8(der[4])));
    last.cms = der;
    return last;
}

// openssl cms -verify over the detached content, without trust (the signer is self-signed).
bool opensslVerifies(const LastSignature& signature, const QTemporaryDir& dir, QString* output)
{
    // The names are fixed, so a second call with the same folder overwrites the files of the
    // first. When writing fails, output is left as the caller set it.
    const QString cms = dir.filePath(QStringLiteral("sig.der"));
    const QString content = dir.filePath(QStringLiteral("content.bin"));
    if (!writeAll(cms, signature.cms) || !writeAll(content, signature.signedBytes))
        return false;
    // -content supplies the data that a detached signature leaves out, and -binary keeps openssl
    // from converting line ends, which would change the digest. -noverify drops only the check of
    // the certificate chain; the signature and the digest are still checked. The content goes to
    // /dev/null so that the output holds just the messages.
    const Witness::Run run = Witness::run(QStringLiteral("openssl"),
                                          {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"),
                                           QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), cms,
                                           QStringLiteral("-content"), content, QStringLiteral("-noverify"),
                                           QStringLiteral("-out"), QStringLiteral("/dev/null")});
    *output = run.output;
    return run.exitCode == 0;
}

// Shows that a file was only appended to: cmp reads no further than the length of the prefix, and
// it fails if the whole file is the shorter one.
bool isPrefix(const QString& prefix, const QString& whole)
{
    const qint64 size = QFileInfo(prefix).size();
    // A missing file has size 0, and comparing zero bytes would succeed for any two files, so an
    // empty or missing prefix counts as a failure.
    return size > 0 && Witness::run(QStringLiteral("cmp"), {QStringLiteral("-n"), QString::number(size), prefix, whole}).exitCode == 0;
}

// The closing mark makes the match exact to the end of the message. Checks that know only how a
// message begins spell out "NOTE<<" themselves.
QString note(const QString& text)
{
    return QStringLiteral("NOTE<<") + text + QStringLiteral(">>");
}

// A file of the run's private data folder, which the program keeps below TMPDIR in test runs;
// empty when there is none.
QString dataFile(const QTemporaryDir& tmp, const QString& name)
{
    // The folder's exact place below TMPDIR isn't fixed here, so the search goes through the whole
    // tree and accepts a hit only when the data folder is part of its path.
    QDirIterator it(tmp.path(), {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String("/quillmar-test-logs/")))
            return path;
    }
    return {};
}

// Each run has a folder for its files and one for TMPDIR, below which the program keeps its data.
class SigningRun : public ::testing::Test {
protected:
    // Both a skip and a failed ASSERT in SetUp keep the test body from running, so the bodies can
    // take the tools and the two folders for granted.
    void SetUp() override
    {
        if (toolsMissing())
            GTEST_SKIP() << "xvfb-run, pdfsig, qpdf, cmp or openssl is not installed (scripts/setup installs them)";
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
    }

    // GoogleTest constructs the fixture anew for each test, so no files or digital IDs pass from
    // one test to the next. Within a test, tmp outlives the single run: an ID made in a first run
    // can be used in a second. Both folders are deleted with the fixture.
    QTemporaryDir dir;
    QTemporaryDir tmp;
};

// One run covers the whole life of a self-made ID: create it, sign, report, trust the certificate,
// report again, take the pictures, and at last sign with a wrong password. That last part makes
// exit code 4 the expected result.
TEST_F(SigningRun, SelfSignedSigningTrustAndDialogPictures)
{
    const QString input = dir.filePath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(writeAll(input, Fixture::build(Fixture::numberedPages(2))));
    const QByteArray original = readAll(input);
    const QString target = dir.filePath(QStringLiteral("signed.pdf"));
    const QString before = dir.filePath(QStringLiteral("r1.txt"));
    const QString after = dir.filePath(QStringLiteral("r2.txt"));
    // The two reports have to stand on either side of trustcert, since the difference between them
    // is what shows the effect of trusting. signedversion needs the signature made by signbox
    // earlier in the list.
    const QStringList steps = {
        "signid:Jane Doe|Marrowbeck|jane@example.org|secret12",
        "signwith:last|secret12|Approved|name", "nextpath:" + target, "signbox:1|72,72,180,50",
        "validate", "sigreport:" + before, "trustcert:0", "sigreport:" + after,
        "idshot:" + dir.filePath(QStringLiteral("ids.png")),
        "signshot:" + dir.filePath(QStringLiteral("s.png")) + "|180x60|certify|name",
        "makershot:" + dir.filePath(QStringLiteral("m.png")) + "|initials|draw|",
        "signedversion:0",
        // A wrong password signs nothing, and the run ends with its step.
        "signwith:last|wrong-password|Approved|name", "nextpath:" + dir.filePath(QStringLiteral("refused.pdf")),
        "signbox:1|300,300,180,50", "modified"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    // Fatal, because the checks that follow read files which a run that ended early wouldn't have
    // written.
    ASSERT_EQ(run.exitCode, 4) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("unknown step: signbox:1|300,300,180,50"))) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("refused.pdf"))));

    // [^>]* lets the folder in the message vary but can't run past the end of this note into the
    // next one.
    EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("NOTE<<Created digital ID [^>]*Jane Doe\\.pfx>>"))))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(note(QStringLiteral("Sign failed: The password is wrong, or the file isn't a digital ID."))))
        << run.out.toStdString();
    const QString signedNote = QStringLiteral("Signed as Jane Doe (Signature1) and saved to %1.").arg(target);
    EXPECT_TRUE(run.out.contains(note(signedNote))) << run.out.toStdString();
    // The one line of the signing log is the result; the password is in no log.
    const QByteArray log = readAll(dataFile(tmp, QStringLiteral("signing.log")));
    EXPECT_TRUE(log.contains(signedNote.toUtf8())) << log.toStdString();
    // An absent log would pass this line as well; the check before it, which needs the signed note
    // in the log, rules that out.
    EXPECT_FALSE(log.contains("secret12"));

    // The input stayed as it was and starts the signed file.
    EXPECT_EQ(readAll(input), original);
    // Signing adds an incremental update, so the original bytes must come first and unaltered. A
    // rewritten file would break signatures already in a document.
    EXPECT_TRUE(isPrefix(input, target));
    const Witness::Run sig = Witness::run(QStringLiteral("pdfsig"), {target});
    EXPECT_TRUE(sig.output.contains(QStringLiteral("Signature is Valid."))) << sig.output.toStdString();
    EXPECT_TRUE(sig.output.contains(QStringLiteral("Signer Certificate Common Name: Jane Doe"))) << sig.output.toStdString();
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(target, &report)) << report.toStdString();
    QString verify;
    EXPECT_TRUE(opensslVerifies(lastSignature(readAll(target)), dir, &verify)) << verify.toStdString();

    const QString first = QString::fromUtf8(readAll(before));
    // The line break and the three spaces show that details follow the heading even while the
    // certificate isn't trusted.
    EXPECT_TRUE(first.startsWith(QStringLiteral("== Signature1 | Validity unknown | Jane Doe\n   "))) << first.toStdString();
    // More than two line breaks means at least three lines: the heading and two of details.
    EXPECT_GT(first.count(QLatin1Char('\n')), 2) << first.toStdString();
    EXPECT_TRUE(QString::fromUtf8(readAll(after)).startsWith(QStringLiteral("== Signature1 | Valid | Jane Doe\n")))
        << readAll(after).toStdString();

    // The pictures have the dialogs' own sizes: none is a blank or tiny grab.
    for (const char* name : {"ids.png", "s.png", "m.png"}) {
        // A picture that is missing or can't be read loads as a null QImage with width and height
        // 0, so these limits catch that case too.
        const QImage picture(dir.filePath(QLatin1String(name)));
        EXPECT_GT(picture.width(), 200) << name;
        EXPECT_GT(picture.height(), 150) << name;
    }
    // The signed version was written for a tab of its own: the signed file up to the signature.
    QStringList versions;
    // The program picks the folder and the start of the name, hence the wildcard and the search
    // below tmp. Exactly one match is expected, because signedversion ran once.
    QDirIterator it(tmp.path(), {QStringLiteral("*(as signed by Jane Doe).pdf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        versions << it.next();
    ASSERT_EQ(versions.size(), 1);
    EXPECT_TRUE(isPrefix(versions[0], target));
    // pdfsig prints this when the signed ranges reach the end of the file, so nothing may follow
    // the signature in the extracted version.
    EXPECT_TRUE(Witness::run(QStringLiteral("pdfsig"), {versions[0]}).output.contains(QStringLiteral("Total document signed")));
}

// Two runs on the same path: the first certifies the document, the second tries to sign it again
// and must leave it byte for byte as it was.
TEST_F(SigningRun, CertifiedWithNoChangesRefusesAnotherSignature)
{
    const QString input = dir.filePath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(writeAll(input, Fixture::build(Fixture::numberedPages(1))));
    const QStringList id = {"signid:Ann Author|Marrowbeck|ann@example.org|secret12",
                            "signwith:last|secret12|Author|name|1"};
    // There is no nextpath step, and the result is read back from the input path: the certified
    // document replaces the plain one there.
    XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")),
                                       id + QStringList{"certifybox:1|72,72,180,50"}, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Certified as Ann Author (Signature1) and saved to ")))
        << run.out.toStdString();
    // /Perms /DocMDP names the signature, whose reference asks for no changes at all.
    const QJsonObject objects = Witness::qpdfObjectValues(input);
    // The numbers of the objects aren't known beforehand, so both facts are gathered in one pass
    // over the whole file. An object that isn't a dictionary turns into an empty QJsonObject and
    // matches nothing.
    bool docMdp = false;
    bool levelOne = false;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject();
        docMdp = docMdp || dict.value(QStringLiteral("/Perms")).toObject().contains(QStringLiteral("/DocMDP"));
        // The signature reference dictionary may be an object of its own, found here, or sit
        // directly in a /Reference array, handled below. /P 1 is the level that permits no
        // changes; a missing /P reads as 0 and doesn't pass.
        if (dict.value(QStringLiteral("/TransformMethod")).toString() == QLatin1String("/DocMDP"))
            levelOne = dict.value(QStringLiteral("/TransformParams")).toObject().value(QStringLiteral("/P")).toInt() == 1;
        const QJsonArray refs = dict.value(QStringLiteral("/Reference")).toArray();
        for (const QJsonValue& ref : refs) {
            // An entry is either the dictionary itself or a string naming an indirect object,
            // which is looked up in the map. A name that isn't there gives an empty dictionary.
            const QJsonObject r = ref.isObject() ? ref.toObject() : objects.value(ref.toString()).toObject();
            if (r.value(QStringLiteral("/TransformMethod")).toString() == QLatin1String("/DocMDP"))
                levelOne = r.value(QStringLiteral("/TransformParams")).toObject().value(QStringLiteral("/P")).toInt() == 1;
        }
    }
    EXPECT_TRUE(docMdp);
    EXPECT_TRUE(levelOne);
    EXPECT_TRUE(Witness::run(QStringLiteral("pdfsig"), {input}).output.contains(QStringLiteral("Signature is Valid.")));

    // Taken before the second run, as the reference for the byte comparison at the end.
    const QString certified = dir.filePath(QStringLiteral("certified.pdf"));
    ASSERT_TRUE(QFile::copy(input, certified));
    // No signid step is needed: the run shares tmp with the first one, so "last" finds the ID that
    // was created there.
    run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")),
                       {"signwith:last|secret12|Approved|name", "signbox:1|300,72,180,50"}, tmp.path(), {});
    // The refused signing ends the run.
    ASSERT_EQ(run.exitCode, 4) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(note(QStringLiteral(
        "Sign failed: This document is certified with no changes allowed, so it can't be signed again."))))
        << run.out.toStdString();
    // cmp exits with 0 only for identical files, so the refusal can't have left even a partial
    // update behind.
    EXPECT_EQ(Witness::run(QStringLiteral("cmp"), {certified, input}).exitCode, 0);
}

// Covers what the other tests leave out: an ID the program didn't make, a signature field that
// already exists, and a drawn signature that is a stamp annotation and not a digital signature.
TEST_F(SigningRun, EmptyFieldImportedIdAndFillSignSignature)
{
    // An ID made by OpenSSL alone.
    CryptoKit kit;
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("imported"), QStringLiteral("/CN=Olly Imported/O=Elsewhere"),
                               {QStringLiteral("keyUsage = critical,digitalSignature,nonRepudiation")},
                               QStringLiteral("rsa:2048")));
    const QString p12 = dir.filePath(QStringLiteral("olly.p12"));
    // Packs key and certificate into one PKCS#12 file under the password that the importid step
    // has to repeat.
    ASSERT_TRUE(kit.openssl({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"),
                             kit.path(QStringLiteral("imported.key")), QStringLiteral("-in"),
                             kit.path(QStringLiteral("imported.pem")), QStringLiteral("-passout"),
                             QStringLiteral("pass:olly-pass"), QStringLiteral("-out"), p12}));

    Fixture::Doc doc = Fixture::numberedPages(1);
    // The signature field has no /V, so it is still unsigned. The text field is there for the
    // failing step: signfield must turn down a field that exists but has the wrong type.
    doc.pages[0].annots = {"<< /Subtype /Widget /FT /Sig /T (Signature1) /F 4 /Rect [300 600 480 650] >>",
                           "<< /Subtype /Widget /FT /Tx /T (name) /F 4 /Rect [50 600 250 620] /DA (/Helv 9 Tf 0 g) >>"};
    const QString input = dir.filePath(QStringLiteral("field.pdf"));
    ASSERT_TRUE(writeAll(input, Fixture::build(doc)));
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    ASSERT_TRUE(writeAll(plain, Fixture::build(Fixture::numberedPages(1))));

    // The good signfield comes before the bad one, so the signature is already written to the
    // input path when the last step ends the run.
    XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")),
                                       {"importid:" + p12 + "|olly-pass", "signwith:last|olly-pass|Approved|name",
                                        "signfield:Signature1", "signfield:name"},
                                       tmp.path(), {});
    // The last step names a text field: it fails, and the run with it.
    EXPECT_EQ(run.exitCode, 4) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Imported digital ID "))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Signed as Olly Imported (Signature1) and saved to ")))
        << run.out.toStdString();
    // The message is the same one a missing name would deserve: for signing, a text field doesn't
    // count as a field.
    EXPECT_TRUE(run.out.contains(note(QStringLiteral("No signature field name")))) << run.out.toStdString();
    const Witness::Run sig = Witness::run(QStringLiteral("pdfsig"), {input});
    EXPECT_TRUE(sig.output.contains(QStringLiteral("Signature is Valid."))) << sig.output.toStdString();
    EXPECT_TRUE(sig.output.contains(QStringLiteral("Olly Imported"))) << sig.output.toStdString();
    // The field that was there is the one signed: still one signature field.
    EXPECT_EQ(sig.output.count(QStringLiteral("Signature #")), 1) << sig.output.toStdString();

    // A separate document, so that the stamp isn't added to the signed one. save writes it back to
    // the same path, where annotDicts reads it.
    run = XvfbRun::run(plain, dir.filePath(QStringLiteral("shot.png")), {"fillsig:signature|draw||1|200,300", "save"},
                       tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // Without this flag a document with no matching annotation would pass, since the checks in the
    // loop would never run.
    bool found = false;
    for (const QJsonObject& annot : XvfbRun::annotDicts(plain)) {
        if (XvfbRun::subject(annot) != QLatin1String("Fill & Sign"))
            continue;
        found = true;
        EXPECT_EQ(annot.value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Stamp"));
        // qpdf's JSON marks a text string with the prefix "u:", which isn't part of the value in
        // the PDF.
        EXPECT_EQ(annot.value(QStringLiteral("/Contents")).toString(), QStringLiteral("u:Signature"));
        // A /Rect is left, bottom, right, top, so entry 3 less entry 1 is the height.
        const QJsonArray rect = annot.value(QStringLiteral("/Rect")).toArray();
        ASSERT_EQ(rect.size(), 4);
        // The file keeps coordinates to a few decimals.
        EXPECT_NEAR(rect[3].toDouble() - rect[1].toDouble(), 30.8, 0.1);
    }
    EXPECT_TRUE(found);
    // The drawn signature has to be kept in the data folder as well. If it isn't there, dataFile
    // gives an empty path, and the image is null.
    EXPECT_FALSE(QImage(dataFile(tmp, QStringLiteral("signature.png"))).isNull());
}

// Digital IDs whose certificates can't sign now (expired, not valid yet, not meant for signing)
// are warned about before they sign; the signatures they make then don't read Valid, even once
// their certificates are trusted, and say why.
TEST_F(SigningRun, OwnIdsThatCantSignNowWarnFirst)
{
    // Works as a folder for keys here: the test writes its PEM files into it and calls its openssl
    // for the exports.
    CryptoKit kit;
    // Read once, so all the validity dates are measured from the same moment, whenever the test
    // runs.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // problem is only the beginning of the expected reason, because for two of the IDs a date
    // follows it.
    struct Id {
        const char* name;
        QDateTime from;
        QDateTime to;
        QByteArray usage;
        const char* problem;
    };
    // Each ID has a single fault. The first two may sign by key usage but are outside their dates;
    // the third sets no dates and lacks the usage for signatures.
    const Id ids[] = {
        {"Expired Id", now.addYears(-3), now.addYears(-1), "critical,digitalSignature", "it expired on "},
        {"Early Id", now.addDays(30), now.addYears(1), "critical,digitalSignature", "it wasn't valid yet (valid from "},
        {"Encipher Id", {}, {}, "critical,keyEncipherment", "it isn't meant for signing"},
    };
    QStringList steps;
    for (const Id& id : ids) {
        Fixture::KeyShape shape;
        shape.name = QLatin1String(id.name);
        shape.notBefore = id.from;
        shape.notAfter = id.to;
        shape.keyUsage = id.usage;
        const Fixture::SigningKey key = Fixture::makeSigningKey(shape);
        const QString base = QString::fromLatin1(id.name).remove(QLatin1Char(' '));
        ASSERT_TRUE(kit.write(base + QStringLiteral(".key"), key.keyPem) && kit.write(base + QStringLiteral(".pem"), key.certificatePem));
        const QString p12 = dir.filePath(base + QStringLiteral(".p12"));
        ASSERT_TRUE(kit.openssl({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"),
                                 kit.path(base + QStringLiteral(".key")), QStringLiteral("-in"), kit.path(base + QStringLiteral(".pem")),
                                 QStringLiteral("-passout"), QStringLiteral("pass:id-pass"), QStringLiteral("-out"), p12}));
        // "last" means the ID imported just before, so import and signing have to stay in pairs.
        // The boxes stand side by side: the index, taken from the address of id within the array,
        // gives x = 60, 230 and 400, and at 150 wide they leave gaps of 20. The loop must
        // therefore go by reference; a copy would have no place in the array.
        steps << "importid:" + p12 + "|id-pass" << QStringLiteral("signwith:last|id-pass|Approved|%1").arg(QLatin1String(id.name))
              << QStringLiteral("signbox:1|%1,60,150,40").arg(60 + 170 * int(&id - ids));
    }
    const QString report = dir.filePath(QStringLiteral("report.txt"));
    // The report is made after all three certificates are trusted, so that a lack of trust can't
    // be the reason why a signature isn't Valid.
    steps << "trustcert:0" << "trustcert:1" << "trustcert:2" << "sigreport:" + report;
    const QString input = dir.filePath(QStringLiteral("plain.pdf"));
    ASSERT_TRUE(writeAll(input, Fixture::build(Fixture::numberedPages(1))));
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    const QString written = QString::fromUtf8(readAll(report));
    for (const Id& id : ids) {
        SCOPED_TRACE(id.name);
        const QString warning = QStringLiteral("NOTE<<The certificate of this digital ID isn't valid for signing: %1")
                                    .arg(QLatin1String(id.problem));
        // indexOf gives -1 for text that isn't found. Requiring warned >= 0 and signedAt > warned
        // thus proves that both notes are there and in the right order.
        const qsizetype warned = run.out.indexOf(warning);
        const qsizetype signedAt = run.out.indexOf(QStringLiteral("NOTE<<Signed as %1 ").arg(QLatin1String(id.name)));
        EXPECT_GE(warned, 0) << run.out.toStdString();
        EXPECT_GT(signedAt, warned) << run.out.toStdString();
        EXPECT_TRUE(written.contains(QStringLiteral("   The signer's certificate isn't valid for this signature: %1")
                                         .arg(QLatin1String(id.problem))))
            << written.toStdString();
    }
    EXPECT_FALSE(written.contains(QStringLiteral("| Valid |"))) << written.toStdString();
    const Witness::Run sig = Witness::run(QStringLiteral("pdfsig"), {input});
    // pdfsig judges the signature itself apart from the certificate, so all three are
    // mathematically sound; only the certificates are at fault.
    EXPECT_EQ(sig.output.count(QStringLiteral("Signature is Valid.")), 3) << sig.output.toStdString();
}

// Runs the executable on another thread while this one answers the time-stamp authority.
XvfbRun::Output runServing(const QString& input, const QString& shot, const QStringList& steps, const QString& tmp)
{
    // The lambda captures by value, so the thread has its own copies of the arguments.
    // std::launch::async forces a real thread; a deferred call would not start until get() and
    // then block this one.
    auto future = std::async(std::launch::async, [=] { return XvfbRun::run(input, shot, steps, tmp, {}); });
    // The run itself gives up after three minutes, so this always ends.
    const bool ended = QTest::qWaitFor(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 240000);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be used
    // in a function that returns one.
    EXPECT_TRUE(ended);
    // Waits for the thread if it is still running, and passes on an exception thrown in it.
    return future.get();
}

// Two signings in one run: the first gets its time stamp, the second asks a port where nobody
// listens. The missing answer must be reported but must not stop the signing.
TEST_F(SigningRun, TimestampFromALoopbackAuthorityAndFromNone)
{
    CryptoKit kit;
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("root"), QStringLiteral("/CN=Test Root"), CryptoKit::caExtensions()));
    // RFC 3161 asks for a critical extended key usage with time stamping as its only purpose;
    // openssl refuses to sign or verify with a certificate that lacks it.
    ASSERT_TRUE(kit.issued(QStringLiteral("tsa"), QStringLiteral("/CN=Test TSA/O=Quillmar Tests"), QStringLiteral("root"),
                           {QStringLiteral("keyUsage = critical,digitalSignature"),
                            QStringLiteral("extendedKeyUsage = critical,timeStamping")}));
    TsaServer tsa(kit);
    ASSERT_TRUE(tsa.listening());
    quint16 closedPort = 0;
    {
        // Listening without a port number takes a free one. The block closes the server again,
        // which leaves a port number that refuses connections.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    const QString input = dir.filePath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(writeAll(input, Fixture::build(Fixture::numberedPages(1))));
    const QString stamped = dir.filePath(QStringLiteral("stamped.pdf"));
    const QString unstamped = dir.filePath(QStringLiteral("unstamped.pdf"));
    // A timestamp step holds until the next one, so the closed port must be set between the two
    // signbox steps.
    const XvfbRun::Output run = runServing(
        input, dir.filePath(QStringLiteral("shot.png")),
        {"signid:Tim Stamp|Marrowbeck|tim@example.org|secret12", "signwith:last|secret12|Approved|name",
         "timestamp:" + tsa.url(), "nextpath:" + stamped, "signbox:1|72,72,180,50",
         QStringLiteral("timestamp:http://127.0.0.1:%1/").arg(closedPort), "nextpath:" + unstamped,
         "signbox:1|72,72,180,50"},
        tmp.path());
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // The second signing signs the tab's file, which is the first signed copy by then.
    const QString stampedNote = QStringLiteral("NOTE<<Signed as Tim Stamp (Signature1) and saved to %1. Timestamp from Test TSA")
                                    .arg(stamped);
    EXPECT_TRUE(run.out.contains(stampedNote)) << run.out.toStdString();
    // The path is escaped because its dots would match any character. The wording around "didn't
    // answer" is left open, but [^>]* keeps it within this note.
    const QRegularExpression unanswered(QStringLiteral("NOTE<<Signed as Tim Stamp \\(Signature2\\) and saved to %1\\. [^>]*"
                                                       "didn't answer[^>]*>>")
                                            .arg(QRegularExpression::escape(unstamped)));
    EXPECT_TRUE(run.out.contains(unanswered)) << run.out.toStdString();
    EXPECT_TRUE(Witness::run(QStringLiteral("pdfsig"), {unstamped}).output.contains(QStringLiteral("Signature is Valid.")));

    // The authority's answer verifies against its request, and its token is the one in the CMS.
    ASSERT_EQ(tsa.answers.size(), 1);
    const QString query = dir.filePath(QStringLiteral("q.tsq"));
    const QString reply = dir.filePath(QStringLiteral("r.tsr"));
    // Request and reply are stored as the raw bytes that went over the wire, the form in which
    // openssl ts reads them.
    ASSERT_TRUE(writeAll(query, tsa.requests.first()) && writeAll(reply, tsa.answers.first()));
    QString output;
    // Checks the reply's digest and nonce against the request, and the signer's chain: tsa.pem
    // only helps to build it, while root.pem is what it must end in.
    EXPECT_TRUE(kit.openssl({QStringLiteral("ts"), QStringLiteral("-verify"), QStringLiteral("-queryfile"), query,
                             QStringLiteral("-in"), reply, QStringLiteral("-CAfile"), kit.path(QStringLiteral("root.pem")),
                             QStringLiteral("-untrusted"), kit.path(QStringLiteral("tsa.pem"))},
                            &output))
        << output.toStdString();
    const QByteArray answer = tsa.answers.first();
    // TimeStampResp: SEQUENCE { status SEQUENCE, token }; the token is what follows the status.
    const int header = quint8(answer[1]) & 0x80 ? 2 + (quint8(answer[1]) & 0x7f) : 2;
    // The status is taken to be under 128 bytes, with its length in a single byte. A reply that
    // begins 30 82 0B B8 30 03 02 01 00 has a header of 4 bytes, then 2 + 3 bytes of status, so
    // the token starts at 9.
    const int statusEnd = header + 2 + quint8(answer[header + 1]);
    const QByteArray token = answer.mid(statusEnd);
    // contains() is true for an empty array, so without this check a token that was cut out
    // wrongly could pass the next one.
    ASSERT_GT(token.size(), 100);
    const LastSignature signature = lastSignature(readAll(stamped));
    // The search is byte for byte: the token must be embedded just as the authority encoded it.
    EXPECT_TRUE(signature.cms.contains(token));
    QString verify;
    EXPECT_TRUE(opensslVerifies(signature, dir, &verify)) << verify.toStdString();
}

// Signing with the identities of a SoftHSM2 token made by the test, reached through p11-kit: a
// wrong PIN writes nothing; the RSA and the EC key each sign, on the token, a file that pdfsig
// and openssl accept; a document sealed for the token's certificate opens again with the token's
// PIN, and not without the token.
TEST_F(SigningRun, TokenIdsSignAndOpenSealedDocuments)
{
    // Checked here and not in SetUp, since only this test needs the token software; the others
    // still run without it.
    const QString absent = SoftToken::missing();
    if (!absent.isEmpty())
        GTEST_SKIP() << absent.toStdString() << " not installed (scripts/setup installs softhsm2 and opensc)";
    SoftToken token;
    ASSERT_TRUE(token.ok()) << token.problem().toStdString();
    QHash<QString, QString> env = token.environment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    Fixture::Doc doc = Fixture::numberedPages(2);
    // This text is the probe for the sealed document: it must be readable with the token and must
    // not turn up without it.
    doc.pages[0].texts = {{72, 700, QStringLiteral("Words to keep safe"), 20}};
    const QString input = dir.filePath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    const QByteArray original = readAll(input);
    const QString refused = dir.filePath(QStringLiteral("refused.pdf"));
    const QString rsaSigned = dir.filePath(QStringLiteral("rsa.pdf"));
    const QString ecSigned = dir.filePath(QStringLiteral("ec.pdf"));
    const QString pin = QLatin1String(SoftToken::kPin);
    // The signing with a wrong PIN comes last: it ends the run.
    const QStringList steps = {
        "signwith:" + token.rsaId() + "|" + pin + "|Approved|name", "nextpath:" + rsaSigned, "signbox:1|72,72,180,50",
        "signwith:" + token.ecId() + "|" + pin + "|Reviewed|name", "nextpath:" + ecSigned, "signbox:2|72,72,180,50",
        "signwith:" + token.rsaId() + "|135791|Approved|name", "nextpath:" + refused, "signbox:1|300,300,180,50"};
    // Unlike the other tests this one passes an environment, which is how the program finds the
    // token that was made for the test.
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), env);
    ASSERT_EQ(run.exitCode, 4) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("unknown step: signbox:1|300,300,180,50"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(note(QStringLiteral("Sign failed: The PIN for \"Quillmar Test\" is wrong."))))
        << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(refused));
    EXPECT_EQ(readAll(input), original);
    EXPECT_TRUE(run.out.contains(note(QStringLiteral("Signed as Token RSA (Signature1) and saved to %1.").arg(rsaSigned))))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(note(QStringLiteral("Signed as Token EC (Signature2) and saved to %1.").arg(ecSigned))))
        << run.out.toStdString();
    EXPECT_FALSE(run.err.contains(pin));

    // The EC signature follows the RSA one in an incremental update: pdfsig checks both.
    EXPECT_TRUE(isPrefix(rsaSigned, ecSigned));
    const Witness::Run sig = Witness::run(QStringLiteral("pdfsig"), {ecSigned});
    EXPECT_EQ(sig.output.count(QStringLiteral("Signature is Valid.")), 2) << sig.output.toStdString();
    EXPECT_TRUE(sig.output.contains(QStringLiteral("Signer Certificate Common Name: Token RSA"))) << sig.output.toStdString();
    EXPECT_TRUE(sig.output.contains(QStringLiteral("Signer Certificate Common Name: Token EC"))) << sig.output.toStdString();
    // lastSignature takes the newest signature of each file, so the first round checks the one
    // made with the RSA key and the second the one made with the EC key.
    for (const QString& file : {rsaSigned, ecSigned}) {
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(file, &report)) << report.toStdString();
        QString verify;
        EXPECT_TRUE(opensslVerifies(lastSignature(readAll(file)), dir, &verify)) << file.toStdString() << verify.toStdString();
    }

    // Certificate security for the token's own certificate: the document opens with the PIN.
    const QString sealed = dir.filePath(QStringLiteral("sealed.pdf"));
    // A copy, so that env itself stays as it was for the signing runs, where the PIN came from the
    // signwith steps.
    QHash<QString, QString> withPin = env;
    withPin.insert(QStringLiteral("QUILLMAR_TEST_ID_PASSWORD"), pin);
    const QString tokenCertificate = dir.filePath(QStringLiteral("token-rsa.der"));
    {
        // The inner block closes the file before the program has to read it. Asking for more than
        // 0 bytes also catches an empty certificate.
        QFile file(tokenCertificate);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(token.rsaCertificate()) > 0);
    }
    // reopen comes between saving and reading, so the security bar and the page text come from the
    // sealed file and not from the document that was still open.
    const XvfbRun::Output seal = XvfbRun::run(
        input, dir.filePath(QStringLiteral("shot2.png")),
        {"protect.certificate:" + tokenCertificate, "saveas:" + sealed, "reopen", "securitybar", "pagetext"}, tmp.path(),
        withPin);
    ASSERT_EQ(seal.exitCode, 0) << seal.out.toStdString() << seal.err.toStdString();
    EXPECT_TRUE(seal.out.contains(QLatin1String(
        "SECURITYBAR<<<b>This document is encrypted with certificates.</b> Opened with your digital ID Token RSA. >>")))
        << seal.out.toStdString();
    EXPECT_TRUE(seal.out.contains(QLatin1String("Words to keep safe"))) << seal.out.toStdString();
    EXPECT_FALSE(Witness::run(QStringLiteral("qpdf"), {"--show-encryption", sealed})
                     .output.contains(QLatin1String("File is not encrypted")));

    // Without the token there is nothing to open it with.
    QHash<QString, QString> noToken{{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
                                    {QStringLiteral("QUILLMAR_TEST_PKCS11_CONFIG"), dir.filePath(QStringLiteral("none"))},
                                    {QStringLiteral("QUILLMAR_TEST_ID_PASSWORD"), pin}};
    const XvfbRun::Output locked = XvfbRun::run(sealed, dir.filePath(QStringLiteral("shot3.png")), {"pagetext"}, tmp.path(), noToken);
    // Exit code 2 and not 4: the document itself doesn't open, which is different from a step that
    // fails.
    EXPECT_EQ(locked.exitCode, 2) << locked.out.toStdString() << locked.err.toStdString();
    EXPECT_FALSE(locked.out.contains(QLatin1String("Words to keep safe"))) << locked.out.toStdString();
    // Both streams are searched together, so the test doesn't depend on which of them carries the
    // message.
    EXPECT_TRUE((locked.out + locked.err).contains(QLatin1String("None of your digital IDs can open this document")))
        << locked.out.toStdString() << locked.err.toStdString();
}

} // namespace
