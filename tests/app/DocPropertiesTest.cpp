/*
 * Checks the document properties dialog from its text helpers up to its filled tabs. The
 * DocPropertiesText tests call static functions with fixed values and need no document. The
 * PropertiesDialog tests write a PDF, open it in the fixture's engine, build a dialog from the
 * resulting DocInfo and read the rows back, comparing many of them with what pdfinfo, qpdf or
 * pdffonts says of the same file. Description and Security can be read as soon as the dialog is
 * built, but fonts arrive later from the engine's worker, so those tests wait for them first. The
 * last test holds that worker back to delete a dialog while its request is still queued.
 */
#include "DocPropertiesDialog.h"

#include "FixtureBuilder.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Witness.h"
#include "WindowTestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTreeWidget>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// What the dialog shows where a value is missing or blank. It differs from the null string row()
// returns, so a missing row cannot pass for an empty value.
const QString kDash = QStringLiteral("\u2014");

// The value shown beside `label` in a tab of the dialog; a null string when there is no such row.
QString row(const DocPropertiesDialog& dialog, int tab, const QString& label)
{
    // A tab laid out in another way gives a null string too. In a form, each row up to the match
    // must have a label item, because the result of itemAt() is used unchecked.
    auto* form = qobject_cast<QFormLayout*>(dialog.tabs->widget(tab)->layout());
    if (!form)
        return QString();
    for (int i = 0; i < form->rowCount(); ++i) {
        auto* name = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::LabelRole)->widget());
        if (name && name->text() == label)
            return qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::FieldRole)->widget())->text();
    }
    return QString();
}

// Reads top-level items alone, in the order shown, so a comparison also checks the sorting.
QStringList treeColumn(const QTreeWidget* tree, int c)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(c);
    return texts;
}

// RC4 written out for building the encrypted fixture. The key must not be empty, since its size is
// a divisor below. The output is as long as the data, and running it again under the same key
// restores the input.
QByteArray rc4(const QByteArray& key, const QByteArray& data)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        // The cast matters where char is signed: a key byte of 0x80 or more would count as
        // negative and could make j a negative index.
        j = (j + s[i] + static_cast<unsigned char>(key.at(i % key.size()))) % 256;
        std::swap(s[i], s[j]);
    }
    QByteArray out(data.size(), '\0');
    // Each data byte is XORed with one keystream byte, and the state is swapped before that byte
    // is picked. Both indexes restart at 0 for each call, so calls do not depend on one another.
    for (int n = 0, i = 0, j = 0; n < data.size(); ++n) {
        i = (i + 1) % 256;
        j = (j + s[i]) % 256;
        std::swap(s[i], s[j]);
        out[n] = char(static_cast<unsigned char>(data.at(n)) ^ s[(s[i] + s[j]) % 256]);
    }
    return out;
}

QByteArray md5(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

// RC4 under the key, then 19 more rounds under the key with each byte XORed with the round.
QByteArray rc4Rounds(const QByteArray& key, QByteArray data)
{
    data = rc4(key, data);
    for (int round = 1; round < 20; ++round) {
        // Each round starts from the original key, so the XORs do not pile up: a key byte 0x0F
        // becomes 0x0E in round 1 and 0x0D in round 2, not 0x0C.
        QByteArray k = key;
        for (char& c : k)
            c = char(c ^ round);
        data = rc4(k, data);
    }
    return data;
}

// A one-page file under the standard security handler, revision 4, with an empty user password and
// exactly the permission bits given (plus the reserved high bits). Its crypt filters are Identity,
// so nothing inside needs encrypting. qpdf --encrypt cannot write this: from revision 4 on it
// always sets the accessibility bit.
QByteArray revision4Pdf(quint32 bits)
{
    const QByteArray pad = QByteArray::fromHex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A");
    const QByteArray id = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    // The pad fills a password up to 32 bytes: "owner" gives 5 bytes, followed by the first 27 of
    // the pad. An empty password is thus the pad itself, which is why the pad stands in for the
    // user password below.
    QByteArray ownerKey = md5((QByteArray("owner") + pad).left(32));
    for (int i = 0; i < 50; ++i)
        ownerKey = md5(ownerKey);
    // The owner entry holds the padded user password encrypted under the owner's key. It must
    // exist before the file key, which hashes it.
    const QByteArray o = rc4Rounds(ownerKey, pad);
    // For 4 | 2048 this gives 0xFFFFF804, which is -2044 when read as a signed number.
    const quint32 p = 0xFFFFF000u | bits;
    QByteArray pBytes(4, '\0');
    // The hash takes the bits low byte first whatever the machine's own order: 0xFFFFF804 goes in
    // as 04 F8 FF FF.
    qToLittleEndian(p, pBytes.data());
    // The file key covers the owner entry, the permission bits and the id. Changing one of them
    // later without computing the key and the user entry again would make the empty password fail.
    QByteArray key = md5(pad + o + pBytes + id);
    for (int i = 0; i < 50; ++i)
        key = md5(key);
    // The check value is 16 bytes long, and the entry is filled up to 32 with bytes that carry no
    // meaning.
    const QByteArray u = rc4Rounds(key, md5(pad + id)) + QByteArray(16, '\0');
    // The security dictionary is the fourth object, hence 4 0 R in the trailer. The trailer must
    // repeat the id hashed above, and /P is written as a signed number.
    return Fixture::raw({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                         "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /V2 /Length 16 >> >> "
                         "/StmF /Identity /StrF /Identity /O <" + o.toHex() + "> /U <" + u.toHex() + "> /P "
                             + QByteArray::number(qint32(p)) + " >>"},
                        "/Encrypt 4 0 R /ID [<" + id.toHex() + "> <" + id.toHex() + ">]");
}

// The window test's folder and file writers; no window is made.
class PropertiesDialog : public WindowTest {
protected:
    QString write(const QString& name, const QByteArray& bytes) { return writeBytes(name, bytes); }
    QString write(const QString& name, const Fixture::Doc& doc) { return writePdf(name, doc); }
    DocInfo open(const QString& path)
    {
        const DocInfo info = engine.open(path, QByteArray());
        // An id of 0 means the file did not open. ASSERT cannot be used in a function that returns
        // a value, so the test goes on and the engine's error text is in the log.
        EXPECT_NE(info.id, 0) << info.error.toStdString();
        return info;
    }
    // Waits until the Fonts tab has its result.
    static bool fontsArrived(const DocPropertiesDialog& dialog)
    {
        // Any text other than the placeholder counts as a result, so a change to that wording in
        // the dialog must be made here too. qWaitFor runs the event loop meanwhile, which lets the
        // worker's answer be delivered, and gives false after a minute.
        return QTest::qWaitFor([&] { return dialog.fontLabel->text() != QStringLiteral("Looking for fonts\u2026"); },
                               60000);
    }

    // Belongs to the fixture, so it outlives the dialogs the tests create as locals and hand a
    // pointer to it.
    PdfEngine engine;
};

} // namespace

TEST(DocPropertiesText, VersionsPageSizesAndBlanks)
{
    // The version is held as ten times its value, and 0 stands for unknown.
    EXPECT_EQ(DocPropertiesDialog::versionText(17), QStringLiteral("1.7"));
    EXPECT_EQ(DocPropertiesDialog::versionText(20), QStringLiteral("2.0"));
    EXPECT_EQ(DocPropertiesDialog::versionText(0), kDash);

    const QList<QSizeF> sizes = {QSizeF(612, 792), QSizeF(595, 842)};
    // Sizes are in points, 72 to the inch: 612 / 72 is 8.50 in, and 8.5 × 25.4 is 215.9, shown as
    // 216 mm.
    const QString letter = QStringLiteral("8.50 \u00D7 11.00 in  (216 \u00D7 279 mm)");
    EXPECT_EQ(DocPropertiesDialog::pageSizeText(sizes, 0), letter);
    EXPECT_EQ(DocPropertiesDialog::pageSizeText(sizes, 1), QStringLiteral("8.26 \u00D7 11.69 in  (210 \u00D7 297 mm)"));
    // An index outside the list, below or above, falls back to the first page. Only an empty list
    // has no size to show.
    EXPECT_EQ(DocPropertiesDialog::pageSizeText(sizes, -1), letter);
    EXPECT_EQ(DocPropertiesDialog::pageSizeText(sizes, 2), letter);
    EXPECT_EQ(DocPropertiesDialog::pageSizeText({}, 0), kDash);

    EXPECT_EQ(DocPropertiesDialog::blankRule(QStringLiteral("   ")), kDash);
    EXPECT_EQ(DocPropertiesDialog::blankRule(QString()), kDash);
    // Spaces matter only when there is nothing else: a text with content keeps its outer spaces.
    EXPECT_EQ(DocPropertiesDialog::blankRule(QStringLiteral(" Title ")), QStringLiteral(" Title "));
}

// The method row names certificate security, which the library cannot see in a document held
// decrypted, before the handler revision.
TEST(DocPropertiesText, SecurityMethod)
{
    // A default record has neither a revision nor the certificate flag, which reads as no
    // security.
    DocProperties none;
    EXPECT_EQ(DocPropertiesDialog::securityMethodText(none), QStringLiteral("No security"));
    DocProperties password;
    password.securityRevision = 6;
    EXPECT_EQ(DocPropertiesDialog::securityMethodText(password),
              QStringLiteral("Password security (standard handler, revision 6)"));
    DocProperties certificate;
    certificate.certificate = true;
    EXPECT_EQ(DocPropertiesDialog::securityMethodText(certificate), QStringLiteral("Certificate security"));
}

TEST(DocPropertiesText, Dates)
{
    const QLocale locale;
    // A date needs at least its day: eight digits are enough and missing time parts become 0, so
    // "D:2024031514" is 14:00. "D:2024", the seven digits of "D:1999123" and month 13 give no date
    // and are shown as stored. Zones are in seconds: +02'00' is 7200, and -05'30' is -(5 × 3600 +
    // 30 × 60) = -19800.
    const struct {
        const char* stored;
        QDateTime expected;   // invalid: shown as stored
    } cases[] = {
        // A zone given is the zone shown, not the viewer's.
        {"D:20240315143005+02'00'", QDateTime(QDate(2024, 3, 15), QTime(14, 30, 5), QTimeZone(7200))},
        {"D:20240315143005-05'30'", QDateTime(QDate(2024, 3, 15), QTime(14, 30, 5), QTimeZone(-19800))},
        {"20240315143005Z", QDateTime(QDate(2024, 3, 15), QTime(14, 30, 5), QTimeZone::utc())},
        // A zone that cannot be: the viewer's local time.
        {"D:20240315143005+25'00'", QDateTime(QDate(2024, 3, 15), QTime(14, 30, 5))},
        {"D:20240315", QDateTime(QDate(2024, 3, 15), QTime(0, 0))},
        {"D:2024031514", QDateTime(QDate(2024, 3, 15), QTime(14, 0))},
        {"D:2024", {}},
        {"D:1999123", {}},
        {"D:20241315120000", {}},
        {"yesterday at noon", {}},
    };
    for (const auto& c : cases) {
        const QString stored = QString::fromLatin1(c.stored);
        // The expected text is formatted through the same default locale, so the test holds
        // whatever language and date style the machine uses.
        const QString expected = c.expected.isValid() ? locale.toString(c.expected, QLocale::LongFormat) : stored;
        EXPECT_EQ(DocPropertiesDialog::dateText(stored), expected) << c.stored;
    }
}

TEST(DocPropertiesText, FontRowsAndCount)
{
    // Six capitals and a plus mark a subset and are cut from the name, but only if a name follows:
    // "ABCDEF+" stays whole and counts as fully embedded. An unembedded font loses the prefix as
    // well, yet is still reported as not embedded.
    const struct {
        const char* name;
        bool embedded;
        const char* shown;
        const char* embedding;
    } cases[] = {
        {"ABCDEF+Helvetica", true, "Helvetica", "Embedded subset"},
        {"ABCDEF+X", true, "X", "Embedded subset"},
        {"ABCDEF+", true, "ABCDEF+", "Embedded"},
        {"Times-Roman", false, "Times-Roman", "Not embedded"},
        {"ABCDEF+Courier", false, "Courier", "Not embedded"},
        {"Garamond", true, "Garamond", "Embedded"},
    };
    for (const auto& c : cases) {
        const QPair<QString, QString> shown =
            DocPropertiesDialog::fontRow(FontInfo{QString::fromLatin1(c.name), c.embedded});
        EXPECT_EQ(shown.first, QLatin1String(c.shown)) << c.name;
        EXPECT_EQ(shown.second, QLatin1String(c.embedding)) << c.name;
    }
    // The arguments are the fonts found, the pages scanned and the pages in the document. The page
    // counts are mentioned only when the scan stopped short.
    EXPECT_EQ(DocPropertiesDialog::fontStatus(3, 500, 600), QStringLiteral("3 fonts on the first 500 of 600 pages"));
    EXPECT_EQ(DocPropertiesDialog::fontStatus(3, 12, 12), QStringLiteral("3 fonts used in this document"));
}

// What the Description tab says agrees with pdfinfo on the same file.
TEST_F(PropertiesDialog, DescriptionAgreesWithPdfinfo)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    // Only the second page gets this size, so the page size row can tell whether the dialog used
    // the page index it was given.
    doc.pages[1].width = 595;
    doc.pages[1].height = 842;
    doc.info = {{"Title", QStringLiteral("Quarterly figures")}, {"Author", QStringLiteral("R. Ames")},
                {"Subject", QStringLiteral("Sales")},           {"Keywords", QStringLiteral("q3, sales")},
                {"Creator", QStringLiteral("Writer 7")},        {"Producer", QStringLiteral("Press 2")},
                {"CreationDate", QStringLiteral("D:20240315143005+02'00'")}};
    doc.catalogExtra = "/MarkInfo << /Marked true >> /StructTreeRoot << /Type /StructTreeRoot >>";
    doc.version = "1.6";
    const QString path = write(QStringLiteral("described.pdf"), doc);
    const DocInfo info = open(path);
    // The page index counts from 0, so 1 is the second page.
    DocPropertiesDialog dialog(&engine, info, 1, nullptr);

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Document Properties"));
    EXPECT_EQ(row(dialog, 0, "File:"), QStringLiteral("described.pdf"));
    for (const char* field : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"}) {
        // Two fields have a label unlike their name in the file: Creator is shown as the
        // application and Producer as the PDF producer. The others are the name with a colon.
        const QString label = QLatin1String(field) == QLatin1String("Creator")    ? QStringLiteral("Application:")
                              : QLatin1String(field) == QLatin1String("Producer") ? QStringLiteral("PDF producer:")
                                                                                   : QLatin1String(field) + QLatin1Char(':');
        EXPECT_EQ(row(dialog, 0, label), Witness::pdfInfo(path, QLatin1String(field))) << field;
    }
    EXPECT_EQ(row(dialog, 0, "PDF version:"), Witness::pdfInfo(path, QStringLiteral("PDF version")));
    // The fixed value is checked as well, so that two missing answers, equal to each other, cannot
    // pass as agreement.
    EXPECT_EQ(row(dialog, 0, "PDF version:"), QStringLiteral("1.6"));
    EXPECT_EQ(row(dialog, 0, "Number of pages:"), Witness::pdfInfo(path, QStringLiteral("Pages")));
    const QString tagged = Witness::pdfInfo(path, QStringLiteral("Tagged"));
    EXPECT_EQ(tagged, QStringLiteral("yes"));
    EXPECT_EQ(row(dialog, 0, "Tagged PDF:"), QStringLiteral("Yes"));
    // Shown in the zone the file gives, not the viewer's.
    EXPECT_EQ(row(dialog, 0, "Created:"),
              QLocale().toString(QDateTime(QDate(2024, 3, 15), QTime(14, 30, 5), QTimeZone(7200)), QLocale::LongFormat));
    // The file was given no modification date.
    EXPECT_EQ(row(dialog, 0, "Modified:"), kDash);
    // The folder alone, with the platform's separators; the name has its own row.
    EXPECT_EQ(row(dialog, 0, "Location:"), QDir::toNativeSeparators(dir.path()));
    const qint64 size = QFileInfo(path).size();
    // The rounded size uses units of 1024 with two decimals, and the exact byte count follows in
    // brackets.
    EXPECT_EQ(row(dialog, 0, "File size:"), QStringLiteral("%1 (%2 bytes)")
                                                .arg(QLocale().formattedDataSize(size, 2, QLocale::DataSizeIecFormat),
                                                     QLocale().toString(size)));
    // The page asked for is measured: the second, an A4 page.
    EXPECT_EQ(row(dialog, 0, "Page size:"), QStringLiteral("8.26 \u00D7 11.69 in  (210 \u00D7 297 mm)"));

    // Untagged, without a path (never saved): no file to describe.
    const QString plain = write(QStringLiteral("plain.pdf"), Fixture::numberedPages(1));
    // Only this copy loses its path. The engine still holds the document under the same id, so
    // rows read from it, such as the tagged one, keep working while the file rows turn to dashes.
    DocInfo unsaved = open(plain);
    unsaved.path.clear();
    DocPropertiesDialog other(&engine, unsaved, 0, nullptr);
    EXPECT_EQ(Witness::pdfInfo(plain, QStringLiteral("Tagged")), QStringLiteral("no"));
    EXPECT_EQ(row(other, 0, "Tagged PDF:"), QStringLiteral("No"));
    EXPECT_EQ(row(other, 0, "File:"), kDash);
    EXPECT_EQ(row(other, 0, "Location:"), kDash);
    EXPECT_EQ(row(other, 0, "File size:"), kDash);
    EXPECT_EQ(row(other, 0, "Title:"), kDash);
}

// The Security tab: the method and which of the eight permissions the /P bits allow.
TEST_F(PropertiesDialog, SecurityShowsMethodAndPermissions)
{
    const QStringList labels = {"Printing:", "Changing the document:", "Copying content:", "Commenting:",
                                "Filling in form fields:", "Content for accessibility:", "Page extraction:",
                                "High-quality printing:"};
    // Gives the labels of the allowed permissions in the order of the list above. A missing row
    // yields a null string, which is neither answer and so fails here instead of passing for a
    // refusal.
    auto allowed = [&](const DocPropertiesDialog& dialog) {
        QStringList yes;
        for (const QString& label : labels) {
            const QString value = row(dialog, 1, label);
            EXPECT_TRUE(value == QStringLiteral("Allowed") || value == QStringLiteral("Not allowed")) << value.toStdString();
            if (value == QStringLiteral("Allowed"))
                yes << label;
        }
        return yes;
    };

    const QString plain = write(QStringLiteral("plain.pdf"), Fixture::numberedPages(1));
    DocPropertiesDialog open1(&engine, open(plain), 0, nullptr);
    EXPECT_EQ(row(open1, 1, "Security method:"), QStringLiteral("No security"));
    EXPECT_EQ(allowed(open1), labels);

    // 4 allows printing and 2048 high-quality printing; the other permissions tested are off,
    // including accessibility.
    const QString locked = write(QStringLiteral("r4.pdf"), revision4Pdf(4 | 2048));
    const Witness::Run shown = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--show-encryption"), locked});
    // qpdf must first read the handwritten file as intended. Otherwise a mistake in the fixture
    // would look like one in the dialog.
    ASSERT_TRUE(shown.output.contains(QStringLiteral("R = 4"))) << shown.output.toStdString();
    ASSERT_TRUE(shown.output.contains(QStringLiteral("P = -2044"))) << shown.output.toStdString();
    DocPropertiesDialog open2(&engine, open(locked), 0, nullptr);
    EXPECT_EQ(row(open2, 1, "Security method:"), QStringLiteral("Password security (standard handler, revision 4)"));
    EXPECT_EQ(allowed(open2), (QStringList{"Printing:", "High-quality printing:"}));

    // As qpdf --encrypt writes revision 4: print only; it keeps the accessibility bit.
    const QString byQpdf = dir.filePath(QStringLiteral("qpdf-r4.pdf"));
    // The first password is the user's and is left empty, so open() succeeds without one. A
    // 128-bit key together with AES makes qpdf write revision 4.
    const Witness::Run made = Witness::run(
        QStringLiteral("qpdf"),
        {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"), QStringLiteral("128"),
         QStringLiteral("--print=full"), QStringLiteral("--modify=none"), QStringLiteral("--extract=n"),
         QStringLiteral("--annotate=n"), QStringLiteral("--form=n"), QStringLiteral("--assemble=n"),
         QStringLiteral("--use-aes=y"), QStringLiteral("--"), plain, byQpdf});
    // qpdf exits with 2 on errors but with 3 on mere warnings, and then the file is still written.
    ASSERT_NE(made.exitCode, 2) << made.output.toStdString();
    DocPropertiesDialog open3(&engine, open(byQpdf), 0, nullptr);
    EXPECT_EQ(row(open3, 1, "Security method:"), QStringLiteral("Password security (standard handler, revision 4)"));
    EXPECT_EQ(allowed(open3), (QStringList{"Printing:", "Content for accessibility:", "High-quality printing:"}));
}

// The Fonts tab fills in from the engine: sorted, with the names pdffonts lists.
TEST_F(PropertiesDialog, FontsMatchPdffonts)
{
    const QByteArray content = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET BT /F2 12 Tf 72 700 Td (World) Tj ET "
                               "BT /F3 12 Tf 72 680 Td (Again) Tj ET";
    // The stream length is taken from the content, so the text can be edited without breaking the
    // file. The three fonts have no font file attached, hence not embedded, and one carries a
    // subset prefix.
    const QString path = write(
        QStringLiteral("fonts.pdf"),
        Fixture::raw({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << "
                      "/F1 5 0 R /F2 6 0 R /F3 7 0 R >> >> >>",
                      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
                      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
                      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Courier >>",
                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
    const DocInfo info = open(path);
    DocPropertiesDialog dialog(&engine, info, 0, nullptr);
    ASSERT_TRUE(fontsArrived(dialog));
    EXPECT_EQ(dialog.fontLabel->text(), QStringLiteral("3 fonts used in this document"));
    // Sorted by the name shown, not the stored one: the file's order is Times-Roman,
    // ABCDEF+Courier, Helvetica, and Courier comes first once its prefix is gone.
    EXPECT_EQ(treeColumn(dialog.fontTree, 0), (QStringList{"Courier", "Helvetica", "Times-Roman"}));
    EXPECT_EQ(treeColumn(dialog.fontTree, 1), (QStringList{"Not embedded", "Not embedded", "Not embedded"}));

    const Witness::Run listed = Witness::run(QStringLiteral("pdffonts"), {path});
    ASSERT_EQ(listed.exitCode, 0) << listed.output.toStdString();
    QStringList names;
    const QStringList lines = listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first two lines of pdffonts are the column titles and the rule under them. The name is
    // the text up to the first space, so fonts in this fixture must have names without spaces.
    // fontRow() cuts the subset prefix as the dialog does.
    for (int i = 2; i < lines.size(); ++i)
        names << DocPropertiesDialog::fontRow({lines.at(i).section(QLatin1Char(' '), 0, 0), false}).first;
    // pdffonts lists fonts in its own order, so the names are sorted before the comparison.
    names.sort();
    EXPECT_EQ(treeColumn(dialog.fontTree, 0), names);
}

// A long document lists the fonts of its first 500 pages and says so.
TEST_F(PropertiesDialog, LongDocumentScansTheFirst500Pages)
{
    const DocInfo info = open(write(QStringLiteral("long.pdf"), Fixture::numberedPages(600)));
    DocPropertiesDialog dialog(&engine, info, 0, nullptr);
    dialog.showTab(2);
    EXPECT_EQ(dialog.tabs->currentIndex(), 2);
    // There is no tab 7, and such a request leaves the current tab as it is.
    dialog.showTab(7);
    EXPECT_EQ(dialog.tabs->currentIndex(), 2);
    ASSERT_TRUE(fontsArrived(dialog));
    EXPECT_EQ(dialog.fontLabel->text(), QStringLiteral("1 fonts on the first 500 of 600 pages"));
    EXPECT_EQ(treeColumn(dialog.fontTree, 0), QStringList{"Helvetica"});
}

// A dialog closed before its fonts arrive takes its queued request with it, and a late answer
// for it reaches no one.
TEST_F(PropertiesDialog, ClosingEarlyLeavesNoRequest)
{
    const DocInfo info = open(write(QStringLiteral("doc.pdf"), Fixture::numberedPages(2)));
    // Hold the worker between the dialog's blocking read and its font request: a first job
    // waits for that read to be queued and queues a second that waits for the test.
    std::atomic<bool> release{false};
    PdfEngine::Job gate;
    gate.priority = 0;
    // Runs on the worker while the constructor below waits for its blocking read. Seeing that read
    // in the queue shows that the dialog has reached it, and only then is the second job added.
    gate.work = [&] {
        while (true) {
            const std::vector<PdfEngine::Job> queued = engine.queuedJobList();
            if (std::any_of(queued.begin(), queued.end(),
                            [](const PdfEngine::Job& job) { return job.priority == PdfEngine::kBlockingPriority; }))
                break;
            std::this_thread::yield();
        }
        PdfEngine::Job hold;
        hold.priority = 0;
        // Spins on a local of this test through a reference, so release must turn true before the
        // test ends, or the worker would never get free.
        hold.work = [&release] {
            while (!release)
                std::this_thread::yield();
        };
        // Queued while the read is still waiting, so it is in place before the dialog can ask for
        // fonts. The read must be picked ahead of it, or the constructor would never return.
        engine.post(std::move(hold));
    };
    engine.post(std::move(gate));

    auto* dialog = new DocPropertiesDialog(&engine, info, 0, nullptr);
    // The address serves as a plain number that marks the dialog's jobs. It is taken before the
    // delete, so later uses do not touch the dead object.
    const quint64 owner = quint64(quintptr(dialog));
    auto ofDialog = [&] {
        const std::vector<PdfEngine::Job> queued = engine.queuedJobList();
        return std::count_if(queued.begin(), queued.end(), [owner](const PdfEngine::Job& job) { return job.owner == owner; });
    };
    // The blocking read is over, since the constructor has returned, so the one job left is the
    // font request, stuck behind the held worker.
    EXPECT_EQ(ofDialog(), 1);
    delete dialog;
    // Checked while the worker is still held, so the request can only have been taken out by the
    // dialog's destruction, not by having run.
    EXPECT_EQ(ofDialog(), 0);
    release = true;
    // A late answer addressed to the dialog that is gone is ignored.
    emit engine.fontsReady(info.id, quintptr(owner), {FontInfo{QStringLiteral("Late"), true}}, 2);
    // An ordinary read still gets its answer, so the engine goes on working after the removed
    // request; 17 is version 1.7.
    EXPECT_EQ(engine.properties(info.id).fileVersion, 17);
}
