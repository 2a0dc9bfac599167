/*
 * Checks three parts of Security: recognising certificate encryption from raw bytes, deciding when
 * a PubSecState is present, and turning permissions into the /P number, back again, and into
 * sentences. The recognition test runs a table of byte strings and fixture documents through
 * isCertificateEncrypted, whose input needn't be a PDF at all. The permission test goes both ways:
 * levels are written with pValue and read back with fromP, then bare numbers are read on their
 * own. The tests share no state, so they can run in any order.
 */
#include "Security.h"

#include "FixtureBuilder.h"

#include <gtest/gtest.h>

namespace {

// A document that names the public-key handler the way certificate-protected files do; the
// envelope is junk because only the raw test looks at it.
QByteArray pubSecDocument()
{
    // The four strings have to stay in this order: the references 2 0 R and 3 0 R and the
    // trailer's /Encrypt 4 0 R count on them becoming objects 1 to 4.
    return Fixture::raw({"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                         "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 5 /Length 256 "
                         "/CF << /DefaultCryptFilter << /CFM /AESV3 /Recipients [<3082>] >> >> "
                         "/StmF /DefaultCryptFilter /StrF /DefaultCryptFilter >>"},
                        "/Encrypt 4 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
}

QByteArray passwordDocument()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.userPassword = QStringLiteral("secret");
    return Fixture::build(doc);
}

} // namespace

TEST(Security, CertificateEncryptionIsARawByteTest)
{
    QByteArray renamed = pubSecDocument();
    // Both names have eight characters, so the change moves no byte offset. The handler name stays
    // in the file, and the verdict must turn false from the missing /Encrypt alone.
    renamed.replace("/Encrypt", "/XqCrypt");
    const struct {
        const char* name;
        QByteArray bytes;
        bool expected;
    } cases[] = {
        {"public-key handler", pubSecDocument(), true},
        {"not a PDF at all, both names", "junk /Encrypt junk /Adobe.PubSec", true},
        {"handler name without /Encrypt", "%PDF-1.7 /Filter /Adobe.PubSec", false},
        {"/Encrypt without the handler name", "%PDF-1.7 /Encrypt 4 0 R", false},
        {"encrypt key renamed after opening", renamed, false},
        {"password security", passwordDocument(), false},
        {"plain document", Fixture::build(Fixture::numberedPages(1)), false},
        {"empty", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty() && c.expected);
        EXPECT_EQ(Security::isCertificateEncrypted(c.bytes), c.expected);
    }
}

TEST(Security, StateCountsAsPresentOnlyWithKeyAndDictionary)
{
    // The steps pass through all four combinations: neither part, key only, both, dictionary only.
    Security::PubSecState state;
    EXPECT_FALSE(state.present());
    state.key = QByteArray(32, 'k');
    EXPECT_FALSE(state.present());
    state.dictionary = "<< /Filter /Adobe.PubSec >>";
    EXPECT_TRUE(state.present());
    state.key.clear();
    EXPECT_FALSE(state.present());
}

// --- Permissions ---

TEST(SecurityPermissions, PValueTable)
{
    const Security::Permissions all;
    EXPECT_EQ(all.pValue(), 0xFFFFFFFCu);
    EXPECT_TRUE(Security::Permissions::fromP(0xFFFFFFFC) == all);

    // Every level there and back; copying always brings text access for screen readers.
    for (int print = 0; print <= 2; ++print) {
        for (int changes = 0; changes <= 4; ++changes) {
            for (bool copy : {false, true}) {
                SCOPED_TRACE(testing::Message() << "print " << print << " changes " << changes << " copy " << copy);
                // Accessibility goes in as false throughout, so reading it back equal to copy
                // shows that it follows from copying and isn't carried over.
                const Security::Permissions p{print, changes, copy, false};
                const Security::Permissions back = Security::Permissions::fromP(p.pValue());
                EXPECT_EQ(back.print, print);
                EXPECT_EQ(back.changes, changes);
                EXPECT_EQ(back.copy, copy);
                EXPECT_EQ(back.accessibility, copy);
                EXPECT_EQ(p.pValue() & 0xFFFFF0C0u, 0xFFFFF0C0u);
            }
        }
    }

    // The last four rows leave the fixed bits of 0xFFFFF0C0 clear, so fromP must judge by the
    // permission bits alone. In 0x004 | 0x800 | 0x010 the bit 0x200 is clear too, yet copying
    // still yields text access.
    const struct {
        quint32 p;
        Security::Permissions expected;
    } reads[] = {
        {0xFFFFF0C0, {0, 0, false, false}},
        {0xFFFFF2C0, {0, 0, false, true}},
        {0x008, {0, 4, false, false}},             // modify alone decides, whatever else is clear
        {0x020 | 0x400, {0, 3, false, false}},
        {0x004 | 0x800 | 0x010, {2, 0, true, true}},
        {0x800, {0, 0, false, false}},             // high quality without the print bit prints nothing
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(testing::Message() << std::hex << r.p);
        EXPECT_TRUE(Security::Permissions::fromP(r.p) == r.expected);
    }

    // The /P value and the description clamp differently.
    const Security::Permissions odd{5, 9, false, false};
    // Print level 5 sets 0x004 but not 0x800, and change level 9 sets no change bit, so the low
    // twelve bits are 0x0C0 + 0x004 = 0x0C4. The description takes both as the highest level
    // instead.
    EXPECT_EQ(odd.pValue() & 0x804u, 0x004u);
    EXPECT_EQ(odd.pValue() & 0xFFFu, 0x0C4u);
    EXPECT_EQ(odd.describe(), (QStringList{QStringLiteral("Printing: High resolution"),
                                           QStringLiteral("Changes allowed: Any except extracting pages"),
                                           QStringLiteral("Copying text, images and other content: Not allowed"),
                                           QStringLiteral("Text access for screen readers: Not allowed")}));
    EXPECT_EQ((Security::Permissions{-1, 1, true, true}.describe()),
              (QStringList{QStringLiteral("Printing: Not allowed"),
                           QStringLiteral("Changes allowed: Inserting, deleting and rotating pages"),
                           QStringLiteral("Copying text, images and other content: Allowed"),
                           QStringLiteral("Text access for screen readers: Allowed")}));
    EXPECT_EQ(Security::Permissions{1}.describe().first(), QStringLiteral("Printing: Low resolution (150 dpi)"));
}
