// Every input the fuzzer ever crashed or hung on, run again through the same steps.

#include "Exercise.h"
#include "FixtureBuilder.h"
#include "FuzzReplay.h"
#include "fpdf.h"

#include <gtest/gtest.h>

// The seeds too: the fuzzer starts from them, and a seed that takes longer than its time-out ends
// the run before it begins.
TEST(FuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_FUZZ_REGRESSIONS), QStringLiteral(QM_FUZZ_SEEDS)},
                                    exerciseDocument),
              0);
}

TEST(FuzzRegressions, FoundFontFilesNoLongerCrash)
{
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_FONT_FUZZ_REGRESSIONS)}, exerciseFont), 0);
}

TEST(FuzzRegressions, FoundJpegFilesNoLongerCrash)
{
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_JPEG_FUZZ_REGRESSIONS), QStringLiteral(QM_JPEG_FUZZ_SEEDS)},
                                    exerciseJpeg),
              0);
}

// Chains of references deep enough to overflow any recursive walk of the object graph (saving in
// full, copying a page, n-up): too large to keep as files, so they are built here. The seeds
// deep-chain.pdf and deep-nesting.pdf lead the fuzzer towards them.
TEST(FuzzRegressions, DeepChainsNoLongerCrash)
{
    for (const QByteArray& bytes :
         {Fixture::deepChain(Fixture::deepLength(300000)), Fixture::deepChain(Fixture::deepLength(100000), true)})
        exerciseDocument(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// A tree whose every node lists the next one twice has one leaf and 2^depth paths to it: each walk
// of a tree that the file supplies reads a node once, so the leaf is found once and the walk ends.
// (The 30-deep trees are in fuzz-regressions/, where a walk by paths never ends.)
TEST(FuzzRegressions, TreesListingANodeTwiceAreWalkedOnce)
{
    struct Case {
        const char* name;
        Fixture::TreeKind kind;
        int (*count)(FPDF_DOCUMENT);
    };
    const Case cases[] = {
        {"form fields", Fixture::TreeKind::Fields, FPDF_GetSignatureCount},
        {"embedded files", Fixture::TreeKind::EmbeddedFiles, FPDFDoc_GetAttachmentCount},
        {"page tree", Fixture::TreeKind::Pages, FPDF_GetPageCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = Fixture::doubledTree(c.kind, 12);
        FPDF_DOCUMENT doc = FPDF_LoadMemDocument64(bytes.constData(), size_t(bytes.size()), nullptr);
        ASSERT_TRUE(doc);
        EXPECT_EQ(c.count(doc), 1);
        FPDF_PAGE page = FPDF_LoadPage(doc, 0);
        EXPECT_TRUE(page);
        FPDF_ClosePage(page);
        FPDF_CloseDocument(doc);
    }
}
