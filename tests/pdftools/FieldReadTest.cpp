// Reading widgets written by other programs, and documents built to hurt: field trees with
// cycles, a field tree a thousand levels deep, and a script that unpacks into a gigabyte.

#include "FieldSupport.h"
#include "QpdfTools.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace FieldSupport;
using namespace TestSupport;

namespace {

QList<FieldDef> readPage(const QByteArray& bytes, int page = 0, bool* ok = nullptr)
{
    QList<FieldDef> defs;
    QString error;
    const bool read = QpdfTools::readFieldDefs(bytes, QByteArray(), page, &defs, &error);
    // A caller that passes `ok` judges the result itself; without it, a failed read counts as a
    // test failure. The list is returned either way.
    if (ok)
        *ok = read;
    else
        EXPECT_TRUE(read) << error.toStdString();
    return defs;
}

QString colorText(const QColor& c)
{
    // An invalid QColor gives 0 for each channel and would look like black, so it gets its own
    // word. The cases below depend on telling "no colour" from "0 0 0".
    return c.isValid() ? QStringLiteral("%1 %2 %3").arg(c.red()).arg(c.green()).arg(c.blue()) : QStringLiteral("invalid");
}

TEST(ReadFieldDefs, FieldsOfOtherProgramsFollowTheReadingRules)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", ""}};
    // These widgets share /F 4 and a rectangle. Entries that test flags or rectangles are written
    // out in full instead.
    auto widget = [](const QByteArray& keys) { return "<< /Subtype /Widget /Rect [10 10 60 30] /F 4 " + keys + " >>"; };
    doc.pages[0].annots = {
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
        widget("/FT /Tx /T (nine) /DA (/Helv 9 Tf 1 0 0 rg)"),
        widget("/FT /Tx /T (auto) /DA (/Helv 0 Tf 0 g)"),
        widget("/FT /Tx /T (noColour) /DA (/Helv 12.5 Tf)"),
        widget("/FT /Tx /T (grey) /DA (/Helv 8 Tf 0.4 g) /MK << /BC [0] >>"),
        widget("/FT /Tx /T (rgb) /MK << /BC [1 0 0] /BG [0 0 0 1] >>"),
        widget("/FT /Tx /T (cmyk) /MK << /BC [0 1 1 0] /BG [0.5 0.5] >>"),
        widget("/FT /Tx /T (noBorder) /MK << /BC [1 0 0] >> /BS << /W 0 /S /D >>"),
        widget("/FT /Btn /Ff 49152 /T (choice) /V /Choice2 /AP << /N << /Off {{stream:0}} /Choice2 {{stream:0}} >> >>"),
        widget("/FT /Btn /Ff 49152 /T (ab) /DV /B /AP << /N << /A {{stream:0}} /B {{stream:0}} >> >> /MK << /CA (8) >>"),
        "<< /Subtype /Widget /FT /Tx /T (unprinted) /Rect [0 0 5 5] >>",
        widget("/FT /Btn /Ff 65536 /T (image) /QuillmarKind /date /MK << /TP 1 /CA (Go) >>"),
        widget("/FT /Tx /T (date) /AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\(\"dd.mm.yyyy\"\\);) >> >>"),
        widget("/FT /Tx /T (own) /QuillmarKind /other /AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\(\"d\"\\);) >> >>"),
        widget("/FT /Ch /T (opt) /Opt [(a) [(x) (b)] [(solo)] 7] /Q 1"),
        widget("/T (plain)"),
        widget("/FT /Tx /T (code) /QuillmarBarcode (DataMatrix) /QuillmarBarcodeFields <FEFF0061001F001F0062>"),
        "<< /Subtype /Widget /FT /Tx /T (hidden) /F 2 /Q (2) /MaxLen 3.5 /Rect [60 30 10 10] >>",
        widget("/FT /Btn /Ff 65536 /T (reset) /A << /S /ResetForm >> /AA << /K << /S /URI /JS (k\\(\\);) >> /C 3 >>"),
    };
    const QByteArray bytes = Fixture::build(doc);
    const QList<FieldDef> defs = readPage(bytes);
    // The link is not among the 18 records. This has to be an ASSERT because first() is called on
    // the list below.
    ASSERT_EQ(defs.size(), 18);
    QHash<QString, FieldDef> by;
    // The table looks widgets up by name, so each /T in the list above must be unique; a second
    // one would replace the first.
    for (const FieldDef& d : defs)
        by.insert(d.name, d);
    // `widget` is the position in /Annots with other annotations counted, the same number that the
    // editing calls take.
    EXPECT_EQ(defs.first().widget, 1);   // the link counts

    struct Case {
        const char* field;
        std::function<QString(const FieldDef&)> read;
        QString expected;
    };
    // These four readers serve several rows each; the rest of the table writes its reader in
    // place.
    auto size = [](const FieldDef& d) { return QString::number(d.fontSize); };
    auto text = [](const FieldDef& d) { return colorText(d.textColor); };
    auto border = [](const FieldDef& d) { return colorText(d.borderColor); };
    auto fill = [](const FieldDef& d) { return colorText(d.fillColor); };
    // Colours go by the count of numbers: one is grey (0.4 * 255 = 102), three RGB, four CMYK, and
    // two give an invalid colour. A border of width 0 has no colour even with /BC. `checked`
    // follows /DV, not /V: "choice" has just /V and reads 0, "ab" has /DV /B and reads 1. In
    // "opt", malformed entries become empty texts, so options and exports keep the same length.
    const Case cases[] = {
        {"nine", size, "9"},
        {"nine", text, "255 0 0"},
        {"auto", size, "0"},
        {"auto", text, "0 0 0"},
        {"noColour", size, "12.5"},
        {"noColour", text, "0 0 0"},
        {"grey", text, "102 102 102"},
        {"grey", border, "0 0 0"},
        {"rgb", border, "255 0 0"},
        {"rgb", fill, "0 0 0"},
        {"cmyk", border, "255 0 0"},
        {"cmyk", fill, "invalid"},
        {"noBorder", border, "invalid"},
        {"noBorder", [](const FieldDef& d) { return QStringLiteral("%1 %2").arg(d.borderWidth).arg(d.borderStyle); }, "0 D"},
        {"choice", [](const FieldDef& d) { return QStringLiteral("%1 %2 %3").arg(d.type).arg(d.exportValue, d.value); }, "3 Choice2 Choice2"},
        {"choice", [](const FieldDef& d) { return QString::number(d.checked); }, "0"},
        {"ab", [](const FieldDef& d) { return d.exportValue + QString::number(d.checked) + d.checkStyle; }, "B1cross"},
        {"unprinted", [](const FieldDef& d) { return QStringLiteral("%1 %2").arg(d.noPrint).arg(d.hidden); }, "1 0"},
        {"nine", [](const FieldDef& d) { return QStringLiteral("%1 %2").arg(d.noPrint).arg(d.hidden); }, "0 0"},
        {"hidden", [](const FieldDef& d) { return QStringLiteral("%1 %2").arg(d.noPrint).arg(d.hidden); }, "0 1"},
        {"image", [](const FieldDef& d) { return d.kind + ' ' + d.label; }, "image Go"},
        {"date", [](const FieldDef& d) { return d.kind; }, "date"},
        {"own", [](const FieldDef& d) { return d.kind; }, "other"},
        {"opt", [](const FieldDef& d) { return d.options.join(QLatin1Char(',')); }, "a,b,,"},
        {"opt", [](const FieldDef& d) { return d.optionExports.join(QLatin1Char(',')); }, "a,x,,"},
        {"opt", [](const FieldDef& d) { return QStringLiteral("%1 %2").arg(d.type).arg(d.alignment); }, "5 1"},
        {"plain", [](const FieldDef& d) { return QString::number(d.type) + d.exportValue; }, "2Yes"},
        {"code", [](const FieldDef& d) { return d.kind + ' ' + d.barcode + ' ' + d.barcodeFields.join(QLatin1Char(',')); },
         "barcode DataMatrix a,b"},
        {"code", [](const FieldDef& d) { return QString::number(d.barcodeSep.size()); }, "0"},
        {"hidden", [](const FieldDef& d) { return QStringLiteral("%1 %2").arg(d.alignment).arg(d.maxLen); }, "0 0"},
        {"hidden", [](const FieldDef& d) {
             // /Rect [60 30 10 10] names the corners in reverse; the record has the lower left
             // corner and a positive size.
             return QStringLiteral("%1 %2 %3 %4").arg(d.rect.x()).arg(d.rect.y()).arg(d.rect.width()).arg(d.rect.height());
         }, "10 10 50 20"},
        {"reset", [](const FieldDef& d) { return QStringLiteral("%1 %2 [%3]").arg(d.type).arg(d.action, d.keystroke + d.calculate); },
         "1 reset [k();]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // value() gives a default record for a missing name, and some of the expected values could
        // match that by chance.
        ASSERT_TRUE(by.contains(QLatin1String(c.field)));
        EXPECT_EQ(c.read(by.value(QLatin1String(c.field))), c.expected);
    }

    // A page without widgets, a page that does not exist.
    bool ok = false;
    // A page without widgets is a success with an empty list, and passing `ok` tells it apart from
    // a failure.
    EXPECT_TRUE(readPage(bytes, 1, &ok).isEmpty());
    EXPECT_TRUE(ok);
    QString error = QStringLiteral("untouched");
    QList<FieldDef> none;
    // The two pages have the indices 0 and 1. Both calls return false without writing a message,
    // unlike a document that qpdf cannot open.
    EXPECT_FALSE(QpdfTools::readFieldDefs(bytes, QByteArray(), 2, &none, &error));
    EXPECT_FALSE(QpdfTools::readFieldDefs(bytes, QByteArray(), -1, &none, &error));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(error, QStringLiteral("untouched"));
}

// A hand-written document: catalog 1 (with /AcroForm /Fields `fields`), pages 2, page 3 with
// /Annots `annots`; `objects` are numbered from 4.
QByteArray handWritten(const QByteArray& fields, const QByteArray& annots, const QList<QByteArray>& objects)
{
    // These three take the object numbers 1 to 3. Adding one here would shift every reference
    // written in the tests.
    QList<QByteArray> all{
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields " + fields + " >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + annots + " >>",
    };
    all += objects;
    return Fixture::raw(all);
}

QByteArray widgetObject(const QByteArray& keys)
{
    return "<< /Type /Annot /Subtype /Widget /Rect [10 10 50 30] /P 3 0 R " + keys + " >>";
}

// Every field operation on one document, each of which must end and give a loadable document or
// a clean failure.
void everyOperation(const QByteArray& bytes, int widgets)
{
    const QList<FieldDef> defs = readPage(bytes);
    EXPECT_EQ(defs.size(), widgets);
    QList<std::pair<int, int>> all;
    // Indices 0 to widgets - 1 are used without looking, so the /Annots of these documents may
    // hold widgets only.
    for (int i = 0; i < widgets; ++i)
        all.append({0, i});
    // The radio button takes the name of a field that already exists, so adding it has to search
    // the damaged tree and deal with a field of that name.
    FieldDef radio = def(FieldDef::RadioButton, defs.isEmpty() ? QStringLiteral("x") : defs.first().name);
    // value(0) gives a default record when the list is empty, where first() would fail.
    FieldDef renamed = defs.value(0);
    renamed.name += QStringLiteral("2");
    QString error;
    // Each call starts from the original bytes, so one that repairs the tree cannot make it easier
    // for the next.
    const QByteArray results[] = {
        QpdfTools::updateWidgets(bytes, QByteArray(), defs, &error),
        QpdfTools::updateWidgets(bytes, QByteArray(), {renamed}, &error),
        QpdfTools::addFields(bytes, QByteArray(), {radio, def(FieldDef::Text, QStringLiteral("t"))}, nullptr, &error),
        QpdfTools::deleteWidgets(bytes, QByteArray(), all, &error),
        QpdfTools::deleteWidgets(bytes, QByteArray(), {}, &error),
        QpdfTools::setTabOrder(bytes, QByteArray(), 0, {1, 0}, &error),
    };
    for (const QByteArray& out : results) {
        // An empty result is accepted as a refusal. Anything else must be readable again, which
        // readPage() checks because no `ok` is passed.
        if (out.isEmpty())
            continue;
        readPage(out);
    }
}

TEST(HostileFields, CyclesInTheFieldTreeEnd)
{
    // Going down from 4 leads back to 4, and going up from 6 leads to 10, 11 and 10 again. 7 and 8
    // form a ring in both directions. Widget 6 is also claimed as a kid by 9 and 11, though its
    // own /Parent is 10. A walk that does not remember where it has been would never end.
    const QByteArray bytes = handWritten(
        "[4 0 R 7 0 R 9 0 R]", "[5 0 R 6 0 R 8 0 R]",
        {
            // 4: a field among its own kids; 5 its widget.
            "<< /T (loop) /FT /Tx /Kids [5 0 R 4 0 R] >>",
            widgetObject("/Parent 4 0 R"),
            // 6: a widget whose parents point at each other (10 and 11), none of them named.
            widgetObject("/Parent 10 0 R /FT /Btn"),
            // 7 and 8: a named field and a named widget, each the other's parent and kid.
            "<< /T (a) /FT /Tx /Kids [8 0 R] /Parent 8 0 R >>",
            widgetObject("/T (b) /Parent 7 0 R /Kids [7 0 R]"),
            // 9: a radio group listing itself as a kid.
            "<< /T (r) /FT /Btn /Ff 49152 /Kids [9 0 R 6 0 R] >>",
            "<< /Parent 11 0 R >>",
            "<< /Parent 10 0 R /Kids [10 0 R 6 0 R] >>",
        });
    everyOperation(bytes, 3);
}

TEST(HostileFields, AThousandLevelsDeepEnd)
{
    // Field 4 + i has the kid 5 + i; the last object is the one widget.
    constexpr int kDepth = 1000;
    QList<QByteArray> objects;
    // With i = 0 this is object 4, which has kid 5 and no parent. With i = 999 it is object 1003,
    // whose kid 1004 is the widget appended after the loop.
    for (int i = 0; i < kDepth; ++i)
        objects.append("<< /T (n" + QByteArray::number(i) + ") /FT /Tx /Kids [" + QByteArray::number(5 + i) + " 0 R]" +
                       (i > 0 ? " /Parent " + QByteArray::number(3 + i) + " 0 R" : QByteArray()) + " >>");
    const QByteArray widgetRef = QByteArray::number(4 + kDepth) + " 0 R";
    objects.append(widgetObject("/Parent " + QByteArray::number(3 + kDepth) + " 0 R"));
    const QByteArray bytes = handWritten("[4 0 R]", "[" + widgetRef + "]", objects);
    const QList<FieldDef> defs = readPage(bytes);
    ASSERT_EQ(defs.size(), 1);
    // The name must hold every level from n0 to n999, so a walk that gives up part of the way
    // would fail at one end or the other. The widget has no /T and adds no part.
    EXPECT_TRUE(defs.first().name.startsWith(QLatin1String("n0.n1.n2.")));
    EXPECT_TRUE(defs.first().name.endsWith(QLatin1String(".n999")));
    everyOperation(bytes, 1);
}

// A raw deflate stream (zlib wrapper) that unpacks into `bytes` zero bytes: one literal zero,
// then back-references of 258 bytes at distance 1, in one block with the fixed codes.
QByteArray zeroBomb(qint64 bytes)
{
    QByteArray out("\x78\x01", 2);
    quint32 bits = 0;
    int used = 0;
    // At most 7 bits wait between calls and at most 13 are added, so 32 bits are plenty. Full
    // bytes go out at once, and the rest waits for the next call.
    auto put = [&](quint32 value, int count) {   // LSB first
        bits |= value << used;
        used += count;
        while (used >= 8) {
            out.append(char(bits & 0xff));
            bits >>= 8;
            used -= 8;
        }
    };
    // Huffman codes go most significant bit first: these are the fixed codes already reversed.
    put(1, 1);                    // the final block
    put(1, 2);                    // fixed codes
    // The fixed code for literal 0 is 00110000, which reversed is 00001100, or 0x0C.
    put(0x0C, 8);                 // literal 0
    // Code 285 is 11000101, reversed 0xA3, and five zero bits for the distance make 13 bits per
    // run. The output is one byte plus whole runs: for 1 << 30 that is 4161790 runs, or 1073741821
    // bytes, from under 7 million packed ones.
    for (qint64 done = 1; done + 258 <= bytes; done += 258)
        put(0xA3, 13);            // length 258 (code 285), then distance 1 (code 0)
    put(0, 7);                    // end of block
    // The end code is seven zero bits. Seven more push out a byte that is still partly filled;
    // without them the last bits would stay in `bits`.
    put(0, 7);
    return out;
}

qint64 peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux this is the highest memory use of the process so far, in kilobytes. It never falls,
    // so a short peak during a call still shows afterwards.
    return usage.ru_maxrss;
}

TEST(HostileFields, AScriptBombReadsAsNoScript)
{
    const QByteArray bomb = zeroBomb(qint64(1) << 30);
    const QByteArray stream = "<< /Length " + QByteArray::number(bomb.size()) + " /Filter /FlateDecode >>\nstream\n" +
                              bomb + "\nendstream";
    // Object 4 is field and widget in one and so stands in both arrays. 5 is the bomb under the
    // format trigger, 6 a plain script of 12 bytes under the keystroke trigger.
    const QByteArray bytes = handWritten(
        "[4 0 R]", "[4 0 R]",
        {widgetObject("/T (bomb) /FT /Tx /AA << /F << /S /JavaScript /JS 5 0 R >> /K << /S /JavaScript /JS 6 0 R >> >>"),
         stream, "<< /Length 12 >>\nstream\nkeystroke();\nendstream"});
    // Measured after the document is built, so the packed stream and its copies are already
    // counted.
    const qint64 before = peakKilobytes();
    const QList<FieldDef> defs = readPage(bytes);
    ASSERT_EQ(defs.size(), 1);
    // A script over the limit reads as empty and does not make the read fail; the other script of
    // the same widget still arrives.
    EXPECT_TRUE(defs.first().format.isEmpty());
    EXPECT_EQ(defs.first().keystroke, QStringLiteral("keystroke();"));
    // The gigabyte was never held: the decoding stopped at the limit.
    EXPECT_LT(peakKilobytes() - before, 256 * 1024);
}

TEST(HostileFields, ScriptsUpToTheLimitAreRead)
{
    // The streams made below belong to this document, so it has to outlive them.
    QPDF pdf;
    pdf.emptyPDF();
    struct Case {
        const char* what;
        qsizetype size;
        bool compressed;
        bool read;
    };
    // The limit counts unpacked bytes and includes its last one: exactly kMostScriptBytes is read,
    // one more gives nothing. Compressed and plain streams follow the same rule.
    const Case cases[] = {
        {"a stream of exactly the limit", qsizetype(QpdfTools::kMostScriptBytes), true, true},
        {"one byte more", qsizetype(QpdfTools::kMostScriptBytes) + 1, true, false},
        {"a plain stream one byte over", qsizetype(QpdfTools::kMostScriptBytes) + 1, false, false},
        {"a string of exactly the limit", qsizetype(QpdfTools::kMostScriptBytes), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray script(c.size, 'a');
        QPDFObjectHandle js;
        // The wording of `what` decides the kind of object: a case with "string" in its text
        // becomes a PDF string, any other a stream. Take care when rewording one.
        if (QByteArray(c.what).contains("string")) {
            js = QPDFObjectHandle::newString(script.toStdString());
        } else {
            js = QPDFObjectHandle::newStream(&pdf);
            // qCompress() puts four bytes with the length in front of the zlib data. /FlateDecode
            // expects the zlib data alone, so mid(4) drops them.
            if (c.compressed)
                js.replaceStreamData(qCompress(script).mid(4).toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                                     QPDFObjectHandle::newNull());
            else
                js.replaceStreamData(script.toStdString(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        }
        QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
        action.replaceKey("/JS", js);
        QPDFObjectHandle actions = QPDFObjectHandle::newDictionary();
        actions.replaceKey("/F", action);
        // The script is plain ASCII, so the number of characters read equals the number of bytes
        // stored.
        EXPECT_EQ(QpdfTools::scriptOf(actions, "/F").size(), c.read ? c.size : 0);
    }
}

} // namespace
