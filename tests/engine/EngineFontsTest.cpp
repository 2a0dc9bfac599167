// Finding a font for new text: style names, installed files, licences, copies embedded earlier,
// the letters a font lacks; and the page statistics and invisible layer of text recognition, down
// to a scanned page read by Tesseract, saved and checked with poppler, qpdf and ImageMagick.

#include "EngineTestAccess.h"
#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "FixtureSigner.h"
#include "FontFile.h"
#include "PdfEngine.h"
#include "PdfEngine_fonts_p.h"
#include "WinOcr.h"
#include "Witness.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace EngineTest;
using namespace EngineFonts;

namespace {

// The patching helpers below read and write at offsets inside this file, so the tests need DejaVu
// Sans installed at exactly this path.
const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The table `tag` of a TrueType file: offset and length (0, 0 when missing).
std::pair<quint32, quint32> tableOf(const QByteArray& font, const char* tag)
{
    // The header of a TrueType file is 12 bytes long with the number of tables at byte 4. One
    // 16-byte entry per table follows: tag, checksum, offset, length. The third entry (k = 2)
    // therefore starts at byte 44, with its offset at 52 and its length at 56.
    const int count = qFromBigEndian<quint16>(font.constData() + 4);
    for (int k = 0; k < count; ++k) {
        const char* entry = font.constData() + 12 + 16 * k;
        if (QByteArray(entry, 4) == tag)
            return {qFromBigEndian<quint32>(entry + 8), qFromBigEndian<quint32>(entry + 12)};
    }
    return {0, 0};
}

// DejaVu Sans with its OS/2 fsType set to `fsType`.
QByteArray withFsType(quint16 fsType)
{
    QByteArray font = readAll(kDejaVu);
    // In the OS/2 table fsType follows four 16-bit fields, hence the 8. Only these two bytes
    // change; the table's checksum stays the old one.
    qToBigEndian<quint16>(fsType, font.data() + tableOf(font, "OS/2").first + 8);
    return font;
}

// DejaVu Sans whose glyph for `letter` has no outline while the character map still lists it, as
// in a subset that kept the map whole.
QByteArray withoutOutline(QChar letter)
{
    // The letter must have an outline of its own. For a blank glyph such as the space, the offset
    // found below is that of the next glyph, and its header would be overwritten instead.
    QByteArray font = readAll(kDejaVu);
    const QRawFont raw(font, 12);
    const quint32 glyph = raw.glyphIndexesForString(QString(letter)).value(0);
    const quint32 head = tableOf(font, "head").first;
    // The "head" table says at byte 50 how "loca" stores its offsets: 1 for 32-bit byte offsets, 0
    // for 16-bit values that count in pairs of bytes. A short entry of 600 means byte 1200, hence
    // the doubling below.
    const bool longLoca = qFromBigEndian<qint16>(font.constData() + head + 50) == 1;
    const quint32 loca = tableOf(font, "loca").first;
    const quint32 offset = longLoca ? qFromBigEndian<quint32>(font.constData() + loca + 4 * glyph)
                                    : 2 * quint32(qFromBigEndian<quint16>(font.constData() + loca + 2 * glyph));
    // No contours: an empty simple glyph.
    qToBigEndian<qint16>(0, font.data() + tableOf(font, "glyf").first + offset);
    return font;
}

// Makes an uncompressed picture with the same byte throughout. PDF pads each row to a whole byte,
// so a row of 2480 one-bit pixels takes (2480 + 7) / 8 = 310 bytes and a row of 16 RGB pixels at 8
// bits takes 48. Any colour space other than DeviceRGB counts as one component.
Fixture::Stream imageStream(int width, int height, const char* colourSpace, int bits)
{
    const int components = QByteArray(colourSpace) == "DeviceRGB" ? 3 : 1;
    const int rowBytes = (width * components * bits + 7) / 8;
    QByteArray data(qsizetype(rowBytes) * height, char(0x55));
    return {"/Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height " +
                QByteArray::number(height) + " /ColorSpace /" + colourSpace + " /BitsPerComponent " +
                QByteArray::number(bits),
            data};
}

// Gives each test a temporary folder and an engine of its own. The folder is declared before the
// engine and so destroyed after it: the engine has let go of its files when the folder is removed.
class FontChoiceTest : public ::testing::Test {
protected:
    // Writes the bytes into the folder and opens them. `path` then names the file opened last. A
    // test that opens a second document passes another name, so that the file of the first, still
    // open, is not overwritten.
    int openBytes(const QByteArray& bytes, const QString& name = QStringLiteral("in.pdf"))
    {
        path = dir.filePath(name);
        EXPECT_TRUE(writeAll(path, bytes));
        const DocInfo info = engine.open(path, {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    // What the document holds, as a save writes it and qpdf reads it back: every object reached
    // from the trailer, the file identifier made from the content. Objects nothing refers to
    // (such as the dictionary of a font loaded for a probe and left unused) do not count.
    QByteArray bytesOf(int id)
    {
        // The counter gives each snapshot its own pair of files, so a test can take several of one
        // document.
        const QString out = file(QStringLiteral("bytes-%1.pdf").arg(++saves));
        EXPECT_TRUE(engine.save(id, out, false).ok);
        const QString normal = out + QStringLiteral(".qdf");
        const Witness::Run qpdf = Witness::run(
            QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--deterministic-id"),
                                     QStringLiteral("--object-streams=disable"), out, normal});
        // qpdf ends with 3 when it has only warnings, so a document that it can read but complains
        // about fails here too.
        EXPECT_EQ(qpdf.exitCode, 0) << qpdf.output.toStdString();
        return readAll(normal);
    }
    QTemporaryDir dir;
    PdfEngine engine;
    QString path;
    int saves = 0;
};

// Each row takes one name apart. "ABCDEF+TimesNewRomanPSMT" loses its tag of six capitals and the
// ending PSMT, then is split before capitals into "Times New Roman". A tag of five letters is no
// tag and stays. A style may follow a hyphen, a comma or nothing at all, "Light" goes without
// making the font bold, and capitals in a row stay together, as in "Segoe UI".
TEST(FontNames, StyleComesOutOfThePdfName)
{
    const struct {
        const char* name;
        const char* family;
        bool bold;
        bool italic;
    } cases[] = {
        {"ABCDEF+TimesNewRomanPSMT", "Times New Roman", false, false},
        {"ABCDEF+ArialMT", "Arial", false, false},
        {"Arial-BoldItalicMT", "Arial", true, true},
        {"Calibri-Light", "Calibri", false, false},
        {"Helvetica-Bold", "Helvetica", true, false},
        {"Helvetica-Oblique", "Helvetica", false, true},
        {"TimesNewRomanPS-BoldItalicMT", "Times New Roman", true, true},
        {"Arial,Bold", "Arial", true, false},
        {"Verdana,BoldItalic", "Verdana", true, true},
        {"SegoeUIBold", "Segoe UI", true, false},
        // Six letters ending in PSMT: too short for that ending, so only MT goes.
        {"ABPSMT", "ABPS", false, false},
        // Nine letters ending in Regular keep it; a longer family loses it.
        {"ArRegular", "Ar Regular", false, false},
        {"ArialRegular", "Arial", false, false},
        {"ABCDE+Arial", "ABCDE+Arial", false, false},
        {"Ärger", "Ärger", false, false},
        {"ÉcoleÉtoile", "École Étoile", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows are UTF-8. Read as Latin-1, "Ä" and "É" would each become two characters and
        // the split would be tested on the wrong text.
        const FontStyle s = fontStyleFromName(QString::fromUtf8(c.name));
        EXPECT_EQ(s.family, QString::fromUtf8(c.family));
        EXPECT_EQ(s.bold, c.bold);
        EXPECT_EQ(s.italic, c.italic);
    }
}

// Only the ordinary space U+0020 goes, wherever it stands and however often. A tab and a no-break
// space stay, so names that differ in them remain different. Lower case applies to accented
// letters too.
TEST(FontNames, CompactNamesDropSpacesOnly)
{
    EXPECT_EQ(compactFontName(QStringLiteral("Liberation Sans Bold")), QStringLiteral("liberationsansbold"));
    EXPECT_EQ(compactFontName(QStringLiteral(" Times  New Roman ")), QStringLiteral("timesnewroman"));
    EXPECT_EQ(compactFontName(QStringLiteral("Arial\tNarrow")), QStringLiteral("arial\tnarrow"));
    EXPECT_EQ(compactFontName(QStringLiteral("Arial\u00a0Black")), QStringLiteral("arial\u00a0black"));
    EXPECT_EQ(compactFontName(QStringLiteral("ÉCOLE")), QStringLiteral("école"));
}

TEST(FontNames, LettersAndTheStandardFonts)
{
    // Each character is kept once, at its first place, and white space of every kind in the sample
    // goes: the second "a" and "b" and the last "a" add nothing, while the full stop counts as a
    // letter.
    EXPECT_EQ(letters(QStringLiteral("a b\tab\u00a0c\u2003d\ne.a")), QStringLiteral("abcde."));

    // The WinAnsi set is wider than Latin-1: it has the euro sign, the long dash, "Œ", "‰" and
    // "Ÿ". "Ā" and "Ω" are outside it, and an empty text fits.
    const struct {
        QString text;
        bool fits;
    } ansi[] = {
        {QString(), true},
        {QStringLiteral("Price: 10 €"), true},
        {QStringLiteral("a — b"), true},
        {QStringLiteral("Œuvre ‰ Ÿ ÿ"), true},
        {QStringLiteral("Ā"), false},
        {QStringLiteral("Ω"), false},
        {QStringLiteral("\ufe8e\ufee0"), false}, // shaped Arabic
    };
    for (const auto& c : ansi)
        EXPECT_EQ(fitsWinAnsi(c.text), c.fits) << c.text.toStdString();

    // Families are sorted into the three text families that every PDF reader knows. Their style
    // words differ: an upright Times is "Times-Roman" while the other two carry no suffix, and
    // slanted is "Italic" for Times but "Oblique" for Helvetica and Courier. "Microsoft Sans
    // Serif" is expected among the Times fonts.
    const struct {
        const char* family;
        bool bold;
        bool italic;
        const char* expected;
    } standard[] = {
        {"Consolas", false, false, "Courier"},
        {"Book Antiqua", true, false, "Times-Bold"},
        {"Segoe UI", false, false, "Helvetica"},
        {"Times New Roman", false, false, "Times-Roman"},
        {"Georgia", true, true, "Times-BoldItalic"},
        {"Garamond", false, true, "Times-Italic"},
        {"DejaVu Sans Mono", true, true, "Courier-BoldOblique"},
        {"Courier New", false, true, "Courier-Oblique"},
        {"Microsoft Sans Serif", false, false, "Times-Roman"},
        {"Arial", true, true, "Helvetica-BoldOblique"},
        {"Arial", false, true, "Helvetica-Oblique"},
    };
    for (const auto& c : standard) {
        SCOPED_TRACE(c.family);
        EXPECT_EQ(standardFontName(FontStyle{QLatin1String(c.family), c.bold, c.italic}), QByteArray(c.expected));
    }
}

TEST(FontFiles, FamiliesAreAskedForInTheirOrder)
{
    QTemporaryDir dir;
    const QString otf = dir.filePath(QStringLiteral("Face.otf"));
    const QString ttc = dir.filePath(QStringLiteral("Face.ttc"));
    const QString ttf = dir.filePath(QStringLiteral("Face.TTF"));
    // All three files hold the same font, so only their suffixes can make the search treat them
    // differently.
    for (const QString& p : {otf, ttc, ttf})
        ASSERT_TRUE(writeAll(p, readAll(kDejaVu)));

    // This lookup never finds anything, so the search goes on to its last candidate and `asked`
    // holds the full list in order. It is emptied before each further search.
    QStringList asked;
    const auto nothing = [&](const QString& name) {
        asked << name;
        return QString();
    };
    QString name;
    EXPECT_TRUE(findSystemFontFile(fontStyleFromName(QStringLiteral("ABCDEF+ArialMT")), &name, nothing).isEmpty());
    // An upright font is asked for under four names, since families call that style differently.
    // The styled fonts below are asked for under one name each. The PDF names Helvetica, Times and
    // Courier turn into the Windows families Arial, Times New Roman and Courier New.
    EXPECT_EQ(asked, (QStringList{"Arial", "Arial Regular", "Arial Roman", "Arial Book"}));
    asked.clear();
    findSystemFontFile(fontStyleFromName(QStringLiteral("Helvetica-Bold")), &name, nothing);
    EXPECT_EQ(asked, QStringList{"Arial Bold"});
    asked.clear();
    findSystemFontFile(fontStyleFromName(QStringLiteral("TimesNewRomanPS-BoldItalicMT")), &name, nothing);
    EXPECT_EQ(asked, QStringList{"Times New Roman Bold Italic"});
    asked.clear();
    findSystemFontFile(FontStyle{QStringLiteral("Courier"), false, true}, &name, nothing);
    EXPECT_EQ(asked, QStringList{"Courier New Italic"});

    // A collection and an OpenType file are passed over; the name is the one the file carries.
    const QHash<QString, QString> answers{{QStringLiteral("Arial"), otf},
                                          {QStringLiteral("Arial Regular"), ttc},
                                          {QStringLiteral("Arial Roman"), dir.filePath(QStringLiteral("gone.ttf"))},
                                          {QStringLiteral("Arial Book"), ttf}};
    // The four candidates are answered in turn by an OpenType file, a collection, a path where no
    // file exists and at last "Face.TTF". The result shows that a missing file does not stop the
    // search and that the suffix may be in capitals.
    EXPECT_EQ(findSystemFontFile(FontStyle{QStringLiteral("Arial"), false, false}, &name,
                                 [&](const QString& n) { return answers.value(n); }),
              ttf);
    EXPECT_EQ(name, QStringLiteral("DejaVu Sans"));

    // The system's own lookup, with the stand-ins it has for Windows families.
    const Witness::Run match = Witness::run(
        QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{file}"), QStringLiteral("Liberation Serif:bold:italic")});
    ASSERT_EQ(match.exitCode, 0);
    // Without a lookup of its own the call uses the system's. Times becomes Times New Roman, for
    // which Liberation Serif stands in, and the expected path comes from fc-match, so it does not
    // depend on where the fonts are installed.
    EXPECT_EQ(findSystemFontFile(FontStyle{QStringLiteral("Times"), true, true}, &name), match.output.trimmed());
    EXPECT_EQ(name, QStringLiteral("Liberation Serif Bold Italic"));
    EXPECT_FALSE(findSystemFontFile(fontStyleFromName(QStringLiteral("Helvetica-Bold")), &name).isEmpty());
    EXPECT_EQ(name, QStringLiteral("Liberation Sans Bold"));
    // fc-match offers some font for any name at all. Here an unknown family must give nothing, or
    // new text would appear in an unrelated font.
    EXPECT_TRUE(findSystemFontFile(FontStyle{QStringLiteral("No Such Family Anywhere"), false, false}, &name).isEmpty());
}

// A family whose name joins a lower and an upper letter ("DejaVuSans") is found installed in the
// style of the PDF font: by its PostScript name, and by family and style when only the family is
// known, although its words spelled apart ("Deja Vu Sans") are no full name of any font.
TEST(FontFiles, FamiliesWithJoinedWordsAreFound)
{
    const struct {
        const char* fontName;
        const char* pattern;    // what fc-match gives for the style
        const char* fullName;   // the name the file carries
    } cases[] = {
        {"ABCDEF+DejaVuSans", "DejaVu Sans", "DejaVu Sans"},
        {"DejaVuSans-Bold", "DejaVu Sans:bold", "DejaVu Sans Bold"},
        {"ABCDEF+DejaVuSans-Oblique", "DejaVu Sans:oblique", "DejaVu Sans Oblique"},
        {"DejaVuSans,BoldItalic", "DejaVu Sans:bold:oblique", "DejaVu Sans Bold Oblique"},
        {"DejaVuSansMono", "DejaVu Sans Mono", "DejaVu Sans Mono"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fontName);
        const Witness::Run match = Witness::run(QStringLiteral("fc-match"),
                                                {QStringLiteral("-f"), QStringLiteral("%{file}"), QLatin1String(c.pattern)});
        ASSERT_EQ(match.exitCode, 0);
        QString name;
        // The path must be the very file fc-match gives for the style. A regular face returned for
        // "DejaVuSans-Bold" would have the right family and still fail here.
        EXPECT_EQ(findSystemFontFile(fontStyleFromName(QLatin1String(c.fontName)), &name), match.output.trimmed());
        EXPECT_EQ(name, QLatin1String(c.fullName));
    }
    QString name;
    // Being lenient about joined words must not go too far: a name that merely begins like an
    // installed family is not found.
    EXPECT_TRUE(findSystemFontFile(FontStyle{QStringLiteral("Deja Vu Serif Nowhere"), false, false}, &name).isEmpty());
}

TEST_F(FontChoiceTest, MissingLettersOfEmbeddedAndStandardFonts)
{
    const QByteArray patched = withoutOutline(QLatin1Char('x'));
    {
        // These checks concern the patched file itself. Its character map must still list "x"
        // while the glyph is empty; otherwise the results below would say nothing about letters
        // without an outline.
        const QRawFont raw(patched, 12);
        ASSERT_TRUE(raw.isValid());
        ASSERT_TRUE(raw.supportsCharacter(QLatin1Char('x')));
        ASSERT_TRUE(raw.pathForGlyph(raw.glyphIndexesForString(QStringLiteral("x")).value(0)).isEmpty());
    }
    const int id = openBytes(Fixture::build(Fixture::numberedPages(2)));

    // Carries the three answers out of the document call, so that they are compared after the
    // pages and fonts are closed.
    struct Found {
        QString outlineOnly, shownElsewhere, helvetica;
    };
    const Found found = PdfEngineTestAccess::onDocument(engine, id, [&](FPDF_DOCUMENT doc) {
        Found f;
        FPDF_FONT font = FPDFText_LoadFont(doc, reinterpret_cast<const uint8_t*>(patched.constData()),
                                           uint32_t(patched.size()), FPDF_FONT_TRUETYPE, true);
        FPDF_PAGE first = FPDF_LoadPage(doc, 0);
        f.outlineOnly = missingLetters(doc, first, font, 12, QStringLiteral("axΩ"));
        FPDF_FONT helvetica = FPDFText_LoadStandardFont(doc, "Helvetica");
        // In the standard Helvetica "a" and "é" can be written and "Ω" cannot, so just the one
        // letter is reported, although it stands in the middle of the text.
        f.helvetica = missingLetters(doc, first, helvetica, 12, QStringLiteral("aΩé"));
        FPDFFont_Close(helvetica);

        // The letter shown on the second page in the same font passes the first test; the probe
        // then finds that the font writes it.
        FPDF_PAGE second = FPDF_LoadPage(doc, 1);
        FPDF_PAGEOBJECT text = FPDFPageObj_CreateTextObj(doc, font, 12);
        FPDFText_SetText(text, reinterpret_cast<FPDF_WIDESTRING>(u"x"));
        FPDFPageObj_Transform(text, 1, 0, 0, 1, 72, 500);
        // The page owns the text object from here on, so it is not destroyed separately.
        FPDFPage_InsertObject(second, text);
        // An inserted object reaches the page's content only through this call. The page is closed
        // right after it, so the check that follows has to find the letter in the document and not
        // through this handle.
        FPDFPage_GenerateContent(second);
        FPDF_ClosePage(second);
        f.shownElsewhere = missingLetters(doc, first, font, 12, QStringLiteral("xΩ"));
        FPDF_ClosePage(first);
        FPDFFont_Close(font);
        return f;
    });
    // "x" has no outline and is shown nowhere: missing, and the test ends there (Ω is not
    // probed). Shown elsewhere, it passes to the probe, which writes it.
    EXPECT_EQ(found.outlineOnly, QStringLiteral("x"));
    EXPECT_EQ(found.helvetica, QStringLiteral("Ω"));
    // An empty answer means that nothing is missing, so "Ω" passed the probe in DejaVu Sans as
    // well.
    EXPECT_EQ(found.shownElsewhere, QString());

    // A probe leaves nothing behind.
    const int again = openBytes(Fixture::build(Fixture::numberedPages(2)), QStringLiteral("again.pdf"));
    // The font's dictionary is made first, as the caller has the font loaded; a save settles
    // the document.
    auto loadFont = [&](FPDF_DOCUMENT doc) { return FPDFText_LoadStandardFont(doc, "Helvetica"); };
    FPDFFont_Close(PdfEngineTestAccess::onDocument(engine, again, loadFont));
    // The first snapshot is thrown away, as its save may still change the document. The second is
    // the one to compare with.
    bytesOf(again);
    const QByteArray before = bytesOf(again);
    // The same letters as above, one that fails and two that pass, so both outcomes of a probe are
    // covered.
    PdfEngineTestAccess::onDocument(engine, again, [&](FPDF_DOCUMENT doc) {
        FPDF_PAGE first = FPDF_LoadPage(doc, 0);
        FPDF_FONT helvetica = loadFont(doc);
        missingLetters(doc, first, helvetica, 12, QStringLiteral("aΩé"));
        FPDFFont_Close(helvetica);
        FPDF_ClosePage(first);
        return true;
    });
    const QByteArray after = bytesOf(again);
    // The arrays are compared inside EXPECT_TRUE so that a failure prints two sizes and not two
    // whole files.
    EXPECT_TRUE(after == before) << "sizes " << before.size() << " and " << after.size();
}

// The first call embeds the font file for page one and the second, for page two, must find that
// copy again. The report of each call tells which of the two happened.
TEST_F(FontChoiceTest, ASystemFontIsEmbeddedOnceAndFoundAgain)
{
    const QByteArray dejavu = readAll(kDejaVu);
    const int id = openBytes(Fixture::build(Fixture::numberedPages(2)));
    TextEditReport first;
    TextEditReport second;
    // The engine's own record of the document is passed, not just the PDFium handle, because the
    // fonts to subset at the next save are noted there.
    const bool used = PdfEngineTestAccess::onOpenDoc(engine, id, [&](PdfEngine::OpenDoc* doc) {
        FPDF_PAGE page = FPDF_LoadPage(doc->doc, 0);
        // The null pointers are filled in by useSystemFont: `font` is the font to write with,
        // `fontToClose` is set when the caller has to close it, and `extraPage` when a further
        // page was opened to reach it.
        FontChoice choice{doc->doc, page, 0, QStringLiteral("Ωé"), &first, QStringLiteral("why"), nullptr, nullptr,
                          nullptr, doc};
        const bool ok = useSystemFont(choice, kDejaVu, QStringLiteral("DejaVu Sans"));
        // The text is really written to the page, since a font is found again through the text
        // that uses it. A font merely loaded would leave nothing on the page to find.
        FPDF_PAGEOBJECT text = FPDFPageObj_CreateTextObj(doc->doc, choice.font, 12);
        FPDFText_SetText(text, reinterpret_cast<FPDF_WIDESTRING>(u"Ωé"));
        FPDFPage_InsertObject(page, text);
        FPDFPage_GenerateContent(page);
        FPDF_ClosePage(page);
        FPDFFont_Close(choice.fontToClose);

        // From the other page: the copy on the first page, which stays open for the caller.
        FPDF_PAGE other = FPDF_LoadPage(doc->doc, 1);
        FontChoice again{doc->doc, other, 1, QStringLiteral("Ω"), &second, QString(), nullptr, nullptr, nullptr, doc};
        const bool reused = useSystemFont(again, kDejaVu, QStringLiteral("DejaVu Sans"));
        // The reused font belongs to an object on page one. That page therefore has to stay open
        // while the font is in use, and the font itself must not be closed by the caller.
        const bool extraOpen = again.extraPage && FPDFPage_CountObjects(again.extraPage) > 0 && !again.fontToClose;
        if (again.extraPage)
            FPDF_ClosePage(again.extraPage);
        FPDF_ClosePage(other);
        return ok && reused && extraOpen;
    });
    EXPECT_TRUE(used);
    // The whole file counts as added at first, because the subset is made only by the save.
    // Reusing the copy adds 0 bytes.
    EXPECT_EQ(first.addedBytes, dejavu.size());
    EXPECT_FALSE(first.alreadyEmbedded);
    EXPECT_TRUE(first.subsetOnSave);
    EXPECT_EQ(first.usedFont, QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(first.reason, QStringLiteral("why"));
    EXPECT_TRUE(second.alreadyEmbedded);
    EXPECT_EQ(second.addedBytes, 0);
    // The font is noted under its PostScript name, without the space, and once only although two
    // calls used it.
    EXPECT_EQ(PdfEngineTestAccess::fontsToSubset(engine, id), QSet<QString>{QStringLiteral("DejaVuSans")});

    // Saved, the font is subset: that copy is no longer one to reuse.
    const QString saved = file(QStringLiteral("saved.pdf"));
    ASSERT_TRUE(engine.save(id, saved, false).ok);
    const DocInfo reopened = engine.open(saved, {});
    ASSERT_GT(reopened.id, 0);
    const bool foundAfterSave = PdfEngineTestAccess::onDocument(engine, reopened.id, [&](FPDF_DOCUMENT doc) {
        FPDF_PAGE page = FPDF_LoadPage(doc, 1);
        FPDF_PAGE extra = nullptr;
        // The search is given the name and the size of the full file. The saved copy holds just
        // the letters used so far, so writing other letters with it would leave gaps.
        const bool found = findEmbeddedCopy(doc, page, 1, QStringLiteral("DejaVuSans"), dejavu.size(), &extra);
        // Closed whenever it was set, so that an unexpected match fails the test without leaving a
        // page open.
        if (extra)
            FPDF_ClosePage(extra);
        FPDF_ClosePage(page);
        return found;
    });
    EXPECT_FALSE(foundAfterSave);
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {saved}).output;
    // pdffonts prints one line per font below its headings, so "^" has to match at each line. A
    // subset carries a tag of six capitals, and the three "yes" are its columns for embedded,
    // subset and Unicode map.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^[A-Z]{6}\+DejaVuSans\s.*yes\s+yes\s+yes)"),
                                   QRegularExpression::MultilineOption)
                    .match(fonts)
                    .hasMatch())
        << fonts.toStdString();
}

TEST_F(FontChoiceTest, LicencesAndSignaturesDecideWhatTheReportSays)
{
    QString error;
    const QByteArray signedBytes = Fixture::sign(Fixture::build(Fixture::numberedPages(1)),
                                                 Fixture::makeSigningKey(QStringLiteral("Tester")), &error);
    ASSERT_FALSE(signedBytes.isEmpty()) << error.toStdString();
    const int id = openBytes(signedBytes);
    const QString refused = file(QStringLiteral("refused.ttf"));
    const QString preview = file(QStringLiteral("preview.ttf"));
    // The fsType bit 0x0002 forbids embedding and 0x0004 allows it for viewing and printing only.
    // The first file has a further bit set as well, so the restriction must be found by its bit
    // and not by comparing the whole value.
    ASSERT_TRUE(writeAll(refused, withFsType(0x0202)));
    ASSERT_TRUE(writeAll(preview, withFsType(0x0004)));

    TextEditReport report;
    QList<bool> outcomes;
    PdfEngineTestAccess::onOpenDoc(engine, id, [&](PdfEngine::OpenDoc* doc) {
        FPDF_PAGE page = FPDF_LoadPage(doc->doc, 0);
        // One choice and one report serve all five attempts, as in a search that goes from font to
        // font. The skipped list therefore gathers the reasons in order, and a failed attempt must
        // leave the choice fit for the next.
        FontChoice choice{doc->doc, page, 0, QStringLiteral("Ω"), &report, QString(), nullptr, nullptr, nullptr, doc};
        // Three files in a row: two refused for their licences and one that does not exist. The
        // missing file gives false as well but adds no line to the report.
        outcomes << useSystemFont(choice, refused, QStringLiteral("Refused Sans"))
                 << useSystemFont(choice, preview, QStringLiteral("Preview Sans"))
                 << useSystemFont(choice, file(QStringLiteral("missing.ttf")), QStringLiteral("Missing"));
        // A file that lacks a letter is passed over without a word.
        choice.letters = QStringLiteral("中");
        outcomes << useSystemFont(choice, kDejaVu, QStringLiteral("DejaVu Sans"));
        choice.letters = QStringLiteral("Ω");
        // The file just passed over for a letter it lacks is accepted once the letters are ones it
        // has, so the refusal concerned the text and not the font.
        outcomes << useSystemFont(choice, kDejaVu, QStringLiteral("DejaVu Sans"));
        FPDF_ClosePage(page);
        FPDFFont_Close(choice.fontToClose);
        return true;
    });
    EXPECT_EQ(outcomes, (QList<bool>{false, false, false, false, true}));
    EXPECT_EQ(report.skipped,
              (QStringList{"Refused Sans (its license doesn't allow embedding it in documents)",
                           "Preview Sans (its license allows embedding only for viewing and printing, not for text "
                           "that is edited)"}));
    // A signed document keeps its fonts whole.
    EXPECT_FALSE(report.subsetOnSave);
}

TEST_F(FontChoiceTest, PageStatisticsCountTextAndJudgeTheLargestPicture)
{
    // A4 in points. The scan of 2480 by 3508 pixels on this page comes to 2480 / (595.28 / 72),
    // about 299.96 dpi, hence the tolerance of 0.1 below.
    constexpr double kA4W = 595.28, kA4H = 841.89;
    Fixture::Doc doc;
    doc.objects = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    // The pages name these by index: 0 is the one-bit scan, 1 a small grey picture, 2 a small RGB
    // picture and 3 a form that draws picture 2 inside itself.
    doc.streams = {imageStream(2480, 3508, "DeviceGray", 1), imageStream(16, 16, "DeviceGray", 8),
                   imageStream(16, 16, "DeviceRGB", 8),
                   {"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /I {{stream:2}} >> >>",
                    "q 100 0 0 100 0 0 cm /I Do Q"}};
    Fixture::Page text;
    text.resources = "/Font << /F1 {{object:0}} >>";
    text.content = "BT /F1 12 Tf 72 700 Td (  Twenty-one characters  ) Tj ET\n"
                   "BT 3 Tr /F1 12 Tf 72 600 Td (hidden) Tj ET\n";
    // Two pictures on one page. The small one has 16 pixels over 20 points, 57.6 dpi at 8 bits, so
    // a result of 300 dpi and 1 bit shows that the larger one was judged.
    Fixture::Page scan;
    scan.width = kA4W;
    scan.height = kA4H;
    scan.resources = "/XObject << /S {{stream:0}} /G {{stream:1}} >>";
    scan.content = "q 595.28 0 0 841.89 0 0 cm /S Do Q q 20 0 0 20 10 10 cm /G Do Q\n";
    Fixture::Page turned;
    turned.width = kA4H;
    turned.height = kA4W;
    turned.resources = "/XObject << /S {{stream:0}} >>";
    // The picture is turned by a quarter: its width runs up the page, and the first number of the
    // matrix is 0. The resolution comes out right only if the length of the side is measured, not
    // its horizontal part.
    turned.content = "q 0 595.28 -841.89 0 841.89 0 cm /S Do Q\n";
    Fixture::Page grey;
    grey.resources = "/XObject << /G {{stream:1}} >>";
    grey.content = "q 100 0 0 100 72 72 cm /G Do Q\n";
    Fixture::Page rgb;
    rgb.resources = "/XObject << /C {{stream:2}} /F {{stream:3}} >>";
    rgb.content = "q 100 0 0 100 72 72 cm /C Do Q /F Do\n";
    Fixture::Page formOnly;
    formOnly.resources = "/XObject << /F {{stream:3}} >>";
    formOnly.content = "/F Do\n";
    doc.pages = {text, scan, turned, grey, rgb, formOnly};
    const int id = openBytes(Fixture::build(doc));

    const PdfEngine::PageTextInfo t = engine.pageTextInfo(id, 0);
    // "Twenty-one characters" has 21 characters with the space inside. The two spaces on either
    // side are not counted, and the six letters in text mode 3 (invisible) are counted apart.
    EXPECT_EQ(t.textChars, 21);
    EXPECT_EQ(t.invisibleChars, 6);
    EXPECT_EQ(t.pictures, 0);
    EXPECT_EQ(t.pictureDpi, 0);

    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        const PdfEngine::PageTextInfo s = engine.pageTextInfo(id, page);
        EXPECT_EQ(s.pictures, page == 1 ? 2 : 1);
        EXPECT_NEAR(s.pictureDpi, 300, 0.1);
        EXPECT_EQ(s.pictureBits, 1);
        EXPECT_EQ(s.textChars, 0);
    }
    EXPECT_EQ(engine.pageTextInfo(id, 3).pictureBits, 8);
    // 16 pixels over 100 points, which are 1.39 inches, make 11.52 dpi.
    EXPECT_NEAR(engine.pageTextInfo(id, 3).pictureDpi, 16 / (100 / 72.0), 1e-6);
    // The depth is that of a whole pixel: three components of 8 bits are 24. The page also draws
    // the form, yet one picture is counted, since pictures inside forms are left out.
    EXPECT_EQ(engine.pageTextInfo(id, 4).pictureBits, 24);
    EXPECT_EQ(engine.pageTextInfo(id, 4).pictures, 1);
    const PdfEngine::PageTextInfo inForm = engine.pageTextInfo(id, 5);
    EXPECT_EQ(inForm.pictures, 0);
    EXPECT_EQ(inForm.pictureDpi, 0);

    // A page or a document that does not exist gives a result of zeros and not an error.
    const PdfEngine::PageTextInfo none = engine.pageTextInfo(id, 99);
    EXPECT_EQ(none.textChars + none.invisibleChars + none.pictures + none.pictureBits, 0);
    EXPECT_EQ(engine.pageTextInfo(id + 100, 0).pictures, 0);
}

// Keeps the runs in text render mode 3, which PDF readers neither fill nor stroke. The recognised
// layer consists of such runs, so the visible text of the page drops out.
QList<PlacedRun> invisibleRuns(PdfEngine& engine, int id, int page)
{
    QList<PlacedRun> runs = PdfEngineTestAccess::placedRuns(engine, id, page);
    runs.removeIf([](const PlacedRun& r) { return r.renderMode != 3; });
    return runs;
}

TEST_F(FontChoiceTest, RecognisedWordsBecomeAnInvisibleLayer)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    const int id = openBytes(Fixture::build(doc));
    // Top-left points: the line's boxes are 12 and 10 points high, their lowest bottom at 112.
    const QList<QList<OcrWordBox>> lines{
        {{QStringLiteral("Recognised"), QRectF(72, 100, 80, 12)}, {QStringLiteral("words"), QRectF(160, 104, 40, 8)}},
        {{QStringLiteral("tiny"), QRectF(72, 200, 20, 0.5)}},
        {{QStringLiteral("  "), QRectF(72, 300, 20, 10)}, {QStringLiteral("flat"), QRectF(100, 300, 0, 10)}},
    };
    QString font;
    const PdfEngine::EditResult r = engine.addOcrText(id, 0, lines, false, &font);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Five boxes go in and two words are written: the box half a point high, the text of spaces
    // and the box without width are left out, and that is no error.
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(r.pages, QList<int>{0});
    EXPECT_EQ(font, QStringLiteral("Liberation Sans"));
    EXPECT_EQ(PdfEngineTestAccess::fontsToSubset(engine, id), QSet<QString>{QStringLiteral("LiberationSans")});

    QList<PlacedRun> runs = invisibleRuns(engine, id, 0);
    ASSERT_EQ(runs.size(), 2);
    for (const PlacedRun& run : runs) {
        // Both words share one size and one baseline although their boxes differ in height, so a
        // line can be selected as a line.
        EXPECT_NEAR(run.fontSize, 13.04, 0.005);
        // The shared baseline stands 2.61 above the lowest box bottom (792 - 112 in PDF space).
        EXPECT_NEAR(run.matrix[5], 792 - 112 + 2.61, 0.01);
        // The vertical scale stays 1. The stretching checked below is horizontal only, so a wide
        // box does not make its word taller.
        EXPECT_NEAR(run.matrix[3], 1, 1e-4);
    }
    // Recognition counts from the left edge as PDF does, so the left side of a box is used
    // unchanged. Only the vertical position is turned over.
    EXPECT_NEAR(runs[0].matrix[4], 72, 0.01);
    EXPECT_NEAR(runs[1].matrix[4], 160, 0.01);
    // Each word is stretched to its box.
    EXPECT_NEAR(runs[0].end - runs[0].start, 80, 0.05);
    EXPECT_NEAR(runs[1].end - runs[1].start, 40, 0.05);
    EXPECT_EQ(runs[0].text, QStringLiteral("Recognised"));

    // Without replace a second layer joins the first; with it only the new one stays, and the
    // visible text is kept.
    ASSERT_TRUE(engine.addOcrText(id, 0, {{{QStringLiteral("again"), QRectF(72, 400, 30, 10)}}}, false, nullptr).ok);
    // The two words of the first layer and the one just added. The font result may be left out by
    // passing null.
    EXPECT_EQ(invisibleRuns(engine, id, 0).size(), 3);
    ASSERT_TRUE(engine.addOcrText(id, 0, {{{QStringLiteral("only"), QRectF(72, 400, 30, 10)}}}, true, nullptr).ok);
    runs = invisibleRuns(engine, id, 0);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].text, QStringLiteral("only"));
    EXPECT_EQ(engine.pageTextInfo(id, 0).textChars, 6); // "Page 1"

    // Nothing at all to write: still a success, with the font found.
    font.clear();
    const PdfEngine::EditResult empty = engine.addOcrText(id, 0, {}, false, &font);
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.number, 0);
    EXPECT_EQ(font, QStringLiteral("Liberation Sans"));
}

TEST_F(FontChoiceTest, LettersNoFontHasLeaveThePageAsItWas)
{
    const int id = openBytes(Fixture::build(Fixture::numberedPages(1)));
    // A layer is there beforehand, so that the failed call, which asks to replace it, has
    // something it could lose.
    ASSERT_TRUE(engine.addOcrText(id, 0, {{{QStringLiteral("layer"), QRectF(72, 400, 30, 10)}}}, false, nullptr).ok);
    bytesOf(id); // a save settles the document: the layer's font is subset
    const QByteArray before = bytesOf(id);
    // More than 20 characters, so that the limit on the letters listed in the message comes into
    // play.
    const QString cjk = QStringLiteral("中文字体测试很多不同的汉字在这里出现了吗她们今天");
    ASSERT_GT(cjk.size(), 20);
    QString font = QStringLiteral("untouched");
    // One word could be written in many fonts and the other in none that may be used. Neither is
    // written: a layer with half of its words must not be left.
    const PdfEngine::EditResult r =
        engine.addOcrText(id, 0, {{{QStringLiteral("Latin"), QRectF(72, 100, 40, 10)}, {cjk, QRectF(120, 100, 90, 10)}}},
                          true, &font);
    EXPECT_FALSE(r.ok);
    // The message lists different letters in order of appearance, up to 20: the five of "Latin"
    // and then 15 Chinese ones. A letter that appears again takes no place.
    EXPECT_EQ(r.error, QStringLiteral("No Linux font that may be embedded has every letter Linux recognized (%1).")
                           .arg(letters(QStringLiteral("Latin") + cjk).left(20)));
    // The name of the font is set on success only.
    EXPECT_EQ(font, QStringLiteral("untouched"));
    const QByteArray after = bytesOf(id);
    EXPECT_TRUE(after == before) << "sizes " << before.size() << " and " << after.size();
    // The old layer is still there although replacing was asked for, so it must not be removed
    // before a font is found.
    EXPECT_EQ(invisibleRuns(engine, id, 0).size(), 1);

    // A page that does not exist, a document that is not open.
    EXPECT_FALSE(engine.addOcrText(id, 7, {}, false, nullptr).ok);
    EXPECT_FALSE(engine.addOcrText(id + 100, 0, {}, false, nullptr).ok);
}

// A scanned page: two lines drawn in DejaVu Sans as a 300-dpi picture, read by Tesseract from
// the engine's own render, written back as an invisible layer and checked by independent tools.
TEST_F(FontChoiceTest, AScannedPageBecomesSearchableAndLooksTheSame)
{
    if (WinOcr::languages().isEmpty())
        GTEST_SKIP() << "no Tesseract language installed";
    constexpr int kDpi = 300;
    const QSizeF pagePt(432, 216); // 6 x 3 inches
    // 6 by 3 inches at 300 dpi are 1800 by 900 pixels.
    QImage scan(int(pagePt.width() / 72 * kDpi), int(pagePt.height() / 72 * kDpi), QImage::Format_Grayscale8);
    scan.fill(Qt::white);
    {
        // The painter lives in a block of its own, so drawing has ended before the pixels are read
        // below.
        QPainter p(&scan);
        const int id = QFontDatabase::addApplicationFont(kDejaVu);
        QFont f(QFontDatabase::applicationFontFamilies(id).value(0));
        f.setPixelSize(50); // 12 points at 300 dpi
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QPoint(120, 200), QStringLiteral("HELLO PROBE 123"));
        p.drawText(QPoint(120, 330), QStringLiteral("second line here"));
    }
    Fixture::Doc doc;
    doc.streams = {{"/Type /XObject /Subtype /Image /Width " + QByteArray::number(scan.width()) + " /Height " +
                        QByteArray::number(scan.height()) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                    QByteArray(reinterpret_cast<const char*>(scan.constBits()), scan.sizeInBytes())}};
    // QImage pads its rows to 4 bytes while the PDF picture expects none. 1800 is a multiple of 4,
    // so the pixels can be taken as they lie; another page width might slant the picture.
    ASSERT_EQ(scan.bytesPerLine(), scan.width());
    Fixture::Page page;
    page.width = pagePt.width();
    page.height = pagePt.height();
    page.resources = "/XObject << /Scan {{stream:0}} >>";
    page.content = "q 432 0 0 216 0 0 cm /Scan Do Q\n";
    doc.pages = {page};
    const int id = openBytes(Fixture::build(doc), QStringLiteral("scan.pdf"));
    // `path` names the file opened last. It is kept here for the comparison with the saved copy.
    const QString original = path;

    const double scale = kDpi / 72.0;
    const QImage rendered = engine.renderForPrint(id, 0, scale, true, false, true, false);
    ASSERT_FALSE(rendered.isNull());
    WinOcr::Result recognised;
    QString error;
    ASSERT_TRUE(WinOcr::recognize(rendered, QString(), &recognised, &error)) << error.toStdString();
    QList<QList<OcrWordBox>> lines;
    for (const QList<WinOcr::Word>& line : std::as_const(recognised.lines)) {
        QList<OcrWordBox> words;
        for (const WinOcr::Word& w : line) {
            const QRectF b = w.box;
            // The recognised boxes are in pixels of the render and the layer wants points, both
            // counted from the top left. A word starting at pixel 120 starts at 120 / (300 / 72) =
            // 28.8 points.
            words.append({w.text, QRectF(b.x() / scale, b.y() / scale, b.width() / scale, b.height() / scale)});
        }
        lines.append(words);
    }
    ASSERT_EQ(lines.size(), 2);
    QString font;
    const PdfEngine::EditResult added = engine.addOcrText(id, 0, lines, false, &font);
    ASSERT_TRUE(added.ok) << added.error.toStdString();
    // "HELLO PROBE 123" and "second line here" are six words.
    EXPECT_EQ(added.number, 6);
    const QString saved = file(QStringLiteral("searchable.pdf"));
    ASSERT_TRUE(engine.save(id, saved, false).ok);

    EXPECT_TRUE(Witness::qpdfCheck(saved));
    // Line breaks and repeated spaces become single spaces, so the layout chosen by the text tool
    // does not matter.
    const QString text = Witness::pdfToText(saved).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("HELLO PROBE 123"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("second line here"))) << text.toStdString();

    // Every word stands where it was recognised.
    const QHash<QString, QRectF> placed = Witness::wordBoxes(saved);
    ASSERT_FALSE(placed.isEmpty());
    for (const QList<OcrWordBox>& line : std::as_const(lines)) {
        for (const OcrWordBox& w : line) {
            SCOPED_TRACE(w.text.toStdString());
            ASSERT_TRUE(placed.contains(w.text));
            const QRectF p = placed.value(w.text);
            // Three points of play on each side allow for the height of the font's box, which is
            // not that of the recognised letters.
            EXPECT_NEAR(p.left(), w.box.left(), 3);
            EXPECT_NEAR(p.right(), w.box.right(), 3);
            EXPECT_NEAR(p.top(), w.box.top(), 3);
            EXPECT_NEAR(p.bottom(), w.box.bottom(), 3);
        }
    }

    // The layer is invisible: the page renders exactly as before.
    const QString before = file(QStringLiteral("before")), after = file(QStringLiteral("after"));
    // With -singlefile the tool adds ".png" to the name and no page number, so the two pictures
    // are found by name below.
    ASSERT_EQ(Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                                         QStringLiteral("-singlefile"), original, before}).exitCode, 0);
    ASSERT_EQ(Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                                         QStringLiteral("-singlefile"), saved, after}).exitCode, 0);
    // The metric AE counts the pixels that differ, and "null:" throws the difference picture away.
    // The printed count has to be 0, so not one pixel may change.
    const Witness::Run compare = Witness::run(
        QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"), before + QStringLiteral(".png"),
                                    after + QStringLiteral(".png"), QStringLiteral("null:")});
    EXPECT_EQ(compare.output.trimmed(), QStringLiteral("0")) << compare.output.toStdString();

    // The layer's font went in embedded and came out of the save subset.
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {saved}).output;
    // The same check as for the edited text: a tag of six capitals, and "yes" for embedded, subset
    // and Unicode map. The last is what lets readers copy and search the layer.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^[A-Z]{6}\+LiberationSans\s.*yes\s+yes\s+yes)"),
                                   QRegularExpression::MultilineOption)
                    .match(fonts)
                    .hasMatch())
        << fonts.toStdString();
}

} // namespace
