/*
 * Checks that Arabic letters turn into the right presentation forms and back again, that a text's
 * direction is found from its letters, and that right-to-left text is put into display order. The
 * expectations are tables of input and output, with Arabic and Hebrew mostly spelled as code
 * units. The last test takes the forms chosen for a list of words and compares them, glyph by
 * glyph, with the ones HarfBuzz picks from an installed DejaVu Sans. The tests share nothing but
 * constants, so their order does not matter.
 */
#include "TextShaping.h"

#include <hb.h>

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// Each value is one UTF-16 unit, so a character above U+FFFF would have to be passed as its two
// surrogates.
QString u(std::initializer_list<char16_t> units)
{
    QString s;
    for (const char16_t c : units)
        s.append(QChar(c));
    return s;
}

const QString kBeh = u({0x0628});
const QString kAlef = u({0x0627});
const QString kLam = u({0x0644});
const QString kHamza = u({0x0621});
const QString kTatweel = u({0x0640});
const QString kFatha = u({0x064E});
const QString kHebrew3 = u({0x05D0, 0x05D1, 0x05D2});

struct ShapeCase {
    const char* name;
    QString input;
    QString shaped;
};

TEST(TextShaping, ShapesLettersByTheirNeighbours)
{
    // Beh has four forms: FE8F isolated, FE90 final, FE91 initial, FE92 medial. Lam and a
    // following alef become one character, so beh, lam, alef gives two: FE91, then FEFC, the
    // ligature joined to the letter before it. A fatha between two letters does not stop them from
    // joining, but it does keep lam and alef from merging.
    const QList<ShapeCase> cases = {
        {"beh beh", kBeh + kBeh, u({0xFE91, 0xFE90})},
        {"three behs", kBeh + kBeh + kBeh, u({0xFE91, 0xFE92, 0xFE90})},
        {"alef beh", kAlef + kBeh, u({0xFE8D, 0xFE8F})},
        {"lam alef", kLam + kAlef, u({0xFEFB})},
        {"beh lam alef", kBeh + kLam + kAlef, u({0xFE91, 0xFEFC})},
        {"lam with madda alef", kLam + u({0x0622}), u({0xFEF5})},
        {"lam fatha alef", kLam + kFatha + kAlef, u({0xFEDF, 0x064E, 0xFE8E})},
        {"diacritic inside a join", kBeh + kFatha + kBeh, u({0xFE91, 0x064E, 0xFE90})},
        // Hamza never joins: the beh before it does not reach for it.
        {"beh hamza", kBeh + kHamza, u({0xFE8F, 0xFE80})},
        // Tatweel is the joining stroke: it joins on both sides and stays as it is.
        {"beh tatweel", kBeh + kTatweel, u({0xFE91, 0x0640})},
        {"tatweel beh", kTatweel + kBeh, u({0x0640, 0xFE90})},
        {"beh tatweel beh", kBeh + kTatweel + kBeh, u({0xFE91, 0x0640, 0xFE90})},
        {"space ends a word", kBeh + QLatin1String(" ") + kBeh, u({0xFE8F, 0x0020, 0xFE8F})},
        {"digit ends a word", kBeh + QLatin1String("1") + kBeh, u({0xFE8F, 0x0031, 0xFE8F})},
        {"Latin unchanged", QStringLiteral("abc"), QStringLiteral("abc")},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextShaping::shapeArabic(c.input), c.shaped);
    }
}

TEST(TextShaping, UnshapingGivesTheLettersBack)
{
    const QString sentence = QStringLiteral("مرحبا بالعالم");
    // The round trip has to hold where shaping shortens the text, since a lam-alef ligature must
    // split into two letters again, and where there is nothing to shape, as with Latin letters and
    // Arabic-Indic digits.
    for (const QString& text : {kBeh + kBeh + kBeh, kBeh + kLam + kAlef, kLam + kFatha + kAlef, sentence,
                                kBeh + kHamza, kBeh + kTatweel + kBeh, QStringLiteral("abc ١٢٣")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(TextShaping::unshapeArabic(TextShaping::shapeArabic(text)), text);
    }
    EXPECT_EQ(TextShaping::unshapeArabic(u({0xFEFC})), kLam + kAlef);
    EXPECT_EQ(TextShaping::unshapeArabic(QStringLiteral("a")), QStringLiteral("a"));
}

TEST(TextShaping, DirectionCountsStrongLetters)
{
    EXPECT_FALSE(TextShaping::isRtl(QStringLiteral("abc ") + u({0x05D0, 0x05D1})));    // 3 against 2
    EXPECT_FALSE(TextShaping::isRtl(kHebrew3 + QStringLiteral(" abc")));               // 3 against 3
    EXPECT_TRUE(TextShaping::isRtl(kHebrew3 + u({0x05D3}) + QStringLiteral("abc")));   // 4 against 3
    // With no letter that has a direction, as in empty text or digits and dots, the answer is left
    // to right.
    EXPECT_FALSE(TextShaping::isRtl(QString()));
    EXPECT_FALSE(TextShaping::isRtl(QStringLiteral("123 ...")));
    EXPECT_TRUE(TextShaping::isRtlChar(QChar(0x0628)));
    EXPECT_FALSE(TextShaping::isRtlChar(QChar(u'1')));

    // Ready-made presentation forms count as Arabic just as base letters do; Hebrew reads right to
    // left but does not count.
    EXPECT_TRUE(TextShaping::hasArabic(u({0xFEFB})));
    EXPECT_TRUE(TextShaping::hasArabic(QStringLiteral("x") + kBeh));
    EXPECT_FALSE(TextShaping::hasArabic(kHebrew3 + QStringLiteral("abc")));
}

TEST(TextShaping, VisualOrderKeepsNumbersAndMirrorsBrackets)
{
    const QString hebrew = kHebrew3;
    const QString reversed = u({0x05D2, 0x05D1, 0x05D0});
    struct Case {
        QString logical;
        bool rtl;
        QString visual;
    };
    // With rtl false, Hebrew is expected back unchanged. With rtl true the letters are reversed
    // while numbers and Latin words keep their inner order. In the bracket case reversal puts the
    // closing bracket first and mirroring turns it into "(", so the result opens with "(" again.
    const QList<Case> cases = {
        {hebrew, false, hebrew},
        {hebrew, true, reversed},
        {hebrew + QStringLiteral(" 123"), true, QStringLiteral("123 ") + reversed},
        {QStringLiteral("(") + hebrew + QStringLiteral(")"), true, QStringLiteral("(") + reversed + QStringLiteral(")")},
        {hebrew + QStringLiteral(" abc def ") + hebrew, true, reversed + QStringLiteral(" abc def ") + reversed},
        {QString(), true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logical.toStdString());
        EXPECT_EQ(TextShaping::toVisual(c.logical, c.rtl), c.visual);
        // For these strings both directions are the same mapping, so toLogical is given the
        // logical text too and must produce the visual one.
        EXPECT_EQ(TextShaping::toLogical(c.logical, c.rtl), c.visual);
    }
}

// The forms we choose are the glyphs HarfBuzz chooses for the same word in DejaVu Sans: for each
// glyph HarfBuzz gives, the font's glyph for our form of the letter at its cluster. HarfBuzz draws
// an isolated letter with the base letter's glyph.
TEST(TextShaping, FormsAgreeWithHarfBuzz)
{
    QFile file(kDejaVu);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "fonts-dejavu-core is needed";
    const QByteArray data = file.readAll();
    // HarfBuzz reads these bytes in place and gets no callback to free them, so data must outlive
    // the blob, the face and the font.
    hb_blob_t* blob = hb_blob_create(data.constData(), unsigned(data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    // Gives 0, the missing glyph, when the font has no glyph for the character.
    const auto glyphOf = [&](char16_t c) {
        hb_codepoint_t g = 0;
        hb_font_get_nominal_glyph(font, c, &g);
        return g;
    };

    // Lam, fatha, alef is left out: HarfBuzz makes the ligature across the mark, while we keep the
    // two letters (and the fatha between them) apart.
    const QList<QString> words = {
        kBeh + kBeh, kBeh + kBeh + kBeh, kAlef + kBeh, kLam + kAlef, kBeh + kLam + kAlef,
        kBeh + kFatha + kBeh, kBeh + kHamza, kBeh + kTatweel, kTatweel + kBeh, kBeh + kTatweel + kBeh,
        QStringLiteral("مرحبا بالعالم"), QStringLiteral("سَلام"), QStringLiteral("لأن"), QStringLiteral("شيء"),
    };
    for (const QString& word : words) {
        SCOPED_TRACE(word.toStdString());
        hb_buffer_t* buffer = hb_buffer_create();
        // At this level a mark keeps a cluster of its own instead of joining its letter's, so a
        // glyph's cluster can be used as an index into the word.
        hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_CHARACTERS);
        hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(word.utf16()), int(word.size()), 0, int(word.size()));
        hb_buffer_set_direction(buffer, HB_DIRECTION_RTL);
        hb_buffer_set_script(buffer, HB_SCRIPT_ARABIC);
        hb_buffer_set_language(buffer, hb_language_from_string("ar", -1));
        hb_shape(font, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);

        // Our form for each input position: shaping is one to one but for lam-alef, two to one.
        const QString shaped = TextShaping::shapeArabic(word);
        // For beh, lam, alef the forms are FE91 and FEFC: entry 0 gets FE91, entry 1 gets FEFC,
        // and entry 2 stays 0 because the ligature covers it and its glyph carries cluster 1.
        QList<char16_t> formAt(word.size(), 0);
        for (qsizetype i = 0, j = 0; i < word.size() && j < shaped.size(); ++j) {
            const char16_t form = shaped.at(j).unicode();
            formAt[i] = form;
            i += (form >= 0xFEF5 && form <= 0xFEFC) ? 2 : 1;
        }
        EXPECT_EQ(int(count), int(shaped.size()));
        for (unsigned g = 0; g < count; ++g) {
            // Right-to-left glyphs come out in visual order, so the letter is found by cluster and
            // not by g.
            const unsigned cluster = info[g].cluster;
            ASSERT_LT(qsizetype(cluster), word.size());
            const char16_t form = formAt.at(cluster);
            const QString base = TextShaping::unshapeArabic(QString(QChar(form)));
            // An isolated form is what the base letter shapes to alone.
            const bool isolated = base.size() == 1 && TextShaping::shapeArabic(base) == QString(QChar(form)) &&
                                  base.at(0).unicode() != form;
            // FE8F unshapes to 0628, which alone shapes to FE8F, so the glyph of 0628 is expected.
            // A ligature unshapes to two letters and a space to itself, so both are looked up as
            // they are.
            const hb_codepoint_t expected = glyphOf(isolated ? base.at(0).unicode() : form);
            EXPECT_EQ(info[g].codepoint, expected) << "letter " << cluster << " form U+" << std::hex << int(form);
        }
        hb_buffer_destroy(buffer);
    }
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
}

} // namespace
