#include "Security.h"

#include "FixtureBuilder.h"

#include <gtest/gtest.h>

namespace {

// A document that names the public-key handler the way certificate-protected files do; the
// envelope is junk because only the raw test looks at it.
QByteArray pubSecDocument()
{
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
    Security::PubSecState state;
    EXPECT_FALSE(state.present());
    state.key = QByteArray(32, 'k');
    EXPECT_FALSE(state.present());
    state.dictionary = "<< /Filter /Adobe.PubSec >>";
    EXPECT_TRUE(state.present());
    state.key.clear();
    EXPECT_FALSE(state.present());
}
