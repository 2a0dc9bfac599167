// Library and documents: loading and its error codes, document facts, page labels.

#include "FixtureBuilder.h"
#include "LayerSupport.h"

#include <gtest/gtest.h>

#include <QSet>

#include <thread>

using namespace LayerTest;

namespace {

// Two unencrypted pages. Tests also cut or alter these bytes to make damaged files, so the layout
// of the end of the file matters to them.
QByteArray plainDoc()
{
    return Fixture::build(Fixture::numberedPages(2));
}

// The two passwords differ so that opening as user and as owner can be told apart by the
// permissions each one gets.
QByteArray lockedDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.userPassword = QStringLiteral("user");
    doc.ownerPassword = QStringLiteral("owner");
    return Fixture::build(doc);
}

// A file encrypted with a security handler other than the standard one.
QByteArray foreignHandler(const QByteArray& encrypt)
{
    // The objects are numbered from 1 in list order, so `encrypt` becomes object 4, the one that
    // /Encrypt in the trailer names. It must be a complete dictionary, brackets included.
    return Fixture::raw({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", encrypt},
                        "/Encrypt 4 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
}

// A file held in memory and served block by block, with a record of what was asked for. The access
// structure carries a pointer to this object, so it must neither move nor go away while a document
// reads through it.
struct FileAccess {
    QByteArray bytes;
    bool fail = false;
    // Bytes asked for, not distinct bytes: a range read twice counts twice, and a refused read
    // counts as well.
    unsigned long long requested = 0;
    QList<unsigned long> ends = {};   // where each block read ended

    static int getBlock(void* param, unsigned long position, unsigned char* buf, unsigned long size)
    {
        // The callback is a plain C function pointer, hence static; the object comes back through
        // the parameter that access() put in the structure.
        auto* self = static_cast<FileAccess*>(param);
        // Both records are made before the range check, so reads that fail are in them too.
        self->requested += size;
        self->ends.append(position + size);
        // A block that runs past the end is refused whole rather than cut short: with 100 bytes,
        // 10 at position 90 are served and 11 at 90 give 0, which tells the library the read
        // failed.
        if (self->fail || position + size > static_cast<unsigned long>(self->bytes.size()))
            return 0;
        memcpy(buf, self->bytes.constData() + position, size);
        return 1;
    }

    // The true length is given even when `fail` is set, so the library starts reading and meets
    // the failure in the callback.
    FPDF_FILEACCESS access()
    {
        return FPDF_FILEACCESS{static_cast<unsigned long>(bytes.size()), getBlock, this};
    }
};

// The document read through `file`'s block access, which must outlive it.
Loaded loadThrough(FileAccess& file)
{
    // Only the document handle is filled in here. The error field keeps its initial value, so
    // callers test the handle and not the code.
    FPDF_FILEACCESS access = file.access();
    Loaded loaded;
    loaded.doc.reset(FPDF_LoadCustomDocument(&access, nullptr));
    return loaded;
}

// One input with the code expected from both ways of loading. A null password means none is given,
// and FPDF_ERR_SUCCESS also means that a document handle must come back.
struct LoadCase {
    const char* name;
    QByteArray bytes;
    const char* password;
    unsigned long error;
};

} // namespace

// Each input is opened twice, from memory and through block reads, and both must give the same
// code. A caller can then choose how to open a file without changing how it handles errors.
TEST(Documents, LoadGivesTheErrorCodesTheOpenPathReliesOn)
{
    const QByteArray good = plainDoc();
    // A missing password and a wrong one share FPDF_ERR_PASSWORD, so the code alone does not tell
    // them apart. A security handler that is not supported gives FPDF_ERR_SECURITY instead, where
    // asking for another password would not help. The header-only row keeps 9 bytes, the length of
    // a line such as "%PDF-1.7" with its line feed.
    const LoadCase cases[] = {
        {"valid", good, nullptr, FPDF_ERR_SUCCESS},
        {"garbage", QByteArray("this is not a PDF at all, just some words\n").repeated(50), nullptr, FPDF_ERR_FORMAT},
        {"header only", good.left(9), nullptr, FPDF_ERR_FORMAT},
        {"empty", QByteArray(), nullptr, FPDF_ERR_FORMAT},
        {"encrypted, no password", lockedDoc(), nullptr, FPDF_ERR_PASSWORD},
        {"encrypted, wrong password", lockedDoc(), "nope", FPDF_ERR_PASSWORD},
        {"encrypted, user password", lockedDoc(), "user", FPDF_ERR_SUCCESS},
        {"encrypted, owner password", lockedDoc(), "owner", FPDF_ERR_SUCCESS},
        {"public-key security", foreignHandler("<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 4 /R 4 "
                                               "/Length 128 /Recipients [<3000>] /CF << /DefaultCryptFilter << "
                                               "/CFM /AESV2 /Recipients [<3000>] >> >> /StmF /DefaultCryptFilter "
                                               "/StrF /DefaultCryptFilter >>"),
         nullptr, FPDF_ERR_SECURITY},
        {"unknown security handler", foreignHandler("<< /Filter /FooSecurity /V 2 /R 3 /Length 128 /P -4 "
                                                    "/O <00> /U <00> >>"),
         nullptr, FPDF_ERR_SECURITY},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded fromMemory = load(c.bytes, c.password);
        EXPECT_EQ(fromMemory.error, c.error);
        EXPECT_EQ(bool(fromMemory), c.error == FPDF_ERR_SUCCESS);

        // Declared before the document that reads from it, so it is destroyed after it.
        FileAccess file{c.bytes};
        FPDF_FILEACCESS access = file.access();
        DocPtr custom(FPDF_LoadCustomDocument(&access, c.password));
        // The last error is state of the library and not of the document, so it is read straight
        // after the load, before another call can change it. It has to be FPDF_ERR_SUCCESS after a
        // good load, even when the case before it failed.
        EXPECT_EQ(FPDF_GetLastError(), c.error);
        EXPECT_EQ(bool(custom), c.error == FPDF_ERR_SUCCESS);
        if (custom) {
            EXPECT_EQ(FPDF_GetPageCount(custom.get()), FPDF_GetPageCount(fromMemory.get()));
        }
    }
}

TEST(Documents, CustomLoadReadsLazilyAndReportsReadFailures)
{
    // A large stream that nothing needs for opening or counting pages.
    Fixture::Doc doc = Fixture::numberedPages(3);
    // The payload is 4 << 20 = 4194304 bytes. The limit below is a share of the file's size, so it
    // says something only while this stream makes up most of the file.
    doc.streams = {{"/Type /Unused", QByteArray(4 << 20, 'x')}};
    // The reference from the catalog makes the stream reachable, so that a writer which drops
    // unreferenced objects would still keep it.
    doc.catalogExtra = "/Padding {{stream:0}}";
    FileAccess file{Fixture::build(doc)};
    FPDF_FILEACCESS access = file.access();
    DocPtr opened(FPDF_LoadCustomDocument(&access, nullptr));
    ASSERT_TRUE(opened);
    EXPECT_EQ(FPDF_GetPageCount(opened.get()), 3);
    // Taken after the page count, so opening and counting together must ask for less than a
    // quarter of the file.
    EXPECT_LT(file.requested, static_cast<unsigned long long>(file.bytes.size()) / 4);

    // The same bytes, with every read refused. The contents are sound, so the code must name the
    // file access as the cause (FPDF_ERR_FILE) and not the format.
    FileAccess broken{file.bytes, true};
    FPDF_FILEACCESS brokenAccess = broken.access();
    DocPtr failed(FPDF_LoadCustomDocument(&brokenAccess, nullptr));
    EXPECT_FALSE(failed);
    EXPECT_EQ(FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_FILE));
}

// Three kinds of document answer the same questions differently: a plain file with metadata, one
// encrypted file opened with each of its passwords, and a new document that came from no file at
// all.
TEST(Documents, FactsOfPlainEncryptedAndCreatedDocuments)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.version = "1.4";
    doc.info.insert("Title", QStringLiteral("Fixture Ünïcödé 標題"));
    doc.info.insert("Author", QStringLiteral("Ada"));
    doc.catalogExtra = "/MarkInfo << /Marked true >>";
    Loaded plain = load(Fixture::build(doc));
    ASSERT_TRUE(plain);
    FPDF_DOCUMENT d = plain.get();
    // Captures the bare handle and not its owner, so it can be called only while `plain` lives.
    auto meta = [d](const char* key) {
        return text([&](void* buf, unsigned long len) { return FPDF_GetMetaText(d, key, buf, len); });
    };
    EXPECT_EQ(meta("Title"), QStringLiteral("Fixture Ünïcödé 標題"));
    EXPECT_EQ(meta("Author"), QStringLiteral("Ada"));
    // A key that is absent reads as an empty text, and an empty UTF-16 text is still its two-byte
    // terminator. A length of 2 therefore means no value, not one character.
    EXPECT_EQ(FPDF_GetMetaText(d, "Subject", nullptr, 0), 2ul);
    int version = 0;
    EXPECT_TRUE(FPDF_GetFileVersion(d, &version));
    // The version is ten times the major number plus the minor one: "1.4" gives 14.
    EXPECT_EQ(version, 14);
    // Without encryption there is no handler revision, reported as -1, and all 32 permission bits
    // are set.
    EXPECT_EQ(FPDF_GetSecurityHandlerRevision(d), -1);
    EXPECT_EQ(FPDF_GetDocPermissions(d), 0xFFFFFFFFul);
    EXPECT_TRUE(FPDFCatalog_IsTagged(d));

    Loaded user = load(lockedDoc(), "user");
    Loaded owner = load(lockedDoc(), "owner");
    ASSERT_TRUE(user && owner);
    EXPECT_EQ(FPDF_GetSecurityHandlerRevision(user.get()), 6);
    EXPECT_EQ(FPDF_GetSecurityHandlerRevision(owner.get()), 6);
    // /P as written by qpdf with every right granted: the two low reserved bits clear.
    EXPECT_EQ(FPDF_GetDocPermissions(user.get()), 0xFFFFFFFCul);
    // The owner password lifts the restrictions, so all bits are set here, while the user gets the
    // stored /P, which is 3 less.
    EXPECT_EQ(FPDF_GetDocPermissions(owner.get()), 0xFFFFFFFFul);
    EXPECT_FALSE(FPDFCatalog_IsTagged(user.get()));

    DocPtr created(FPDF_CreateNewDocument());
    ASSERT_TRUE(created);
    EXPECT_EQ(FPDF_GetPageCount(created.get()), 0);
    // The document was not read from a file, so it has no file version. `version` is an output
    // only and the return value is what counts.
    EXPECT_FALSE(FPDF_GetFileVersion(created.get(), &version));
    FS_SIZEF size;
    // Index 0 is already past the end of a document with no pages.
    EXPECT_FALSE(FPDF_GetPageSizeByIndexF(created.get(), 0, &size));
}

// A file whose cross-reference data had to be rebuilt says so; a sound one and a new one do not.
TEST(Documents, ARepairedFileIsKnownAsOne)
{
    const QByteArray sound = plainDoc();
    QByteArray misplaced = sound;
    // The added 10 is the length of "startxref\n", so the index stands on the first digit of the
    // offset. The digits up to the line feed become 17. They come after all the objects, so a
    // change in their number moves nothing that the table points to.
    const qsizetype startxref = misplaced.lastIndexOf("startxref\n") + 10;
    misplaced.replace(startxref, misplaced.indexOf('\n', startxref) - startxref, "17");
    // The cut looks for "xref" after a line feed, because the word also ends "startxref", where a
    // letter stands before it. Adding 1 keeps that line feed, so the table and everything after it
    // are dropped while the objects stay whole.
    const struct {
        const char* name;
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"sound", sound, true},
        {"cut before its table", sound.left(sound.lastIndexOf("\nxref") + 1), false},
        {"table not where the file says", misplaced, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = load(c.bytes);
        // Damage of this kind must not stop the file from opening: both pages are found, and only
        // the flag shows that the table was rebuilt.
        ASSERT_TRUE(loaded);
        EXPECT_EQ(FPDF_GetPageCount(loaded.get()), 2);
        EXPECT_EQ(bool(FPDF_DocumentHasValidCrossReferenceTable(loaded.get())), c.valid);
    }
    DocPtr created(FPDF_CreateNewDocument());
    EXPECT_TRUE(FPDF_DocumentHasValidCrossReferenceTable(created.get()));
    // A null handle is answered with false.
    EXPECT_FALSE(FPDF_DocumentHasValidCrossReferenceTable(nullptr));
}

// Every label tree is laid over eight pages and read page by page, then read again after the first
// page is deleted. What is compared is the finished label: the prefix followed by the number in
// the range's style.
TEST(Documents, PageLabelsFollowStylesPrefixesAndStarts)
{
    struct Case {
        const char* name;
        // The number tree as PDF source; empty means that the catalog gets no /PageLabels.
        QByteArray tree;
        QStringList labels; // one per page; a null string: no label at all
    };
    // /Nums pairs the index of a range's first page with its label dictionary, and a range runs
    // until the next key. In the first case key 5 has style /a and start 27: z is 26, so 27 is
    // "aa". Key 6 has a prefix and no style, so "Cover" stands without a number. 1994 is M, CM,
    // XC, IV. Where the first key is 2, pages 0 and 1 count 1, 2 on their own and the range then
    // starts again at 1. A start of 2.5 counts as 1.
    const Case cases[] = {
        {"every style",
         "<< /Nums [0 << /S /r >> 2 << /S /D /St 5 >> 4 << /S /A /P (App-) >> 5 << /S /a /St 27 >> "
         "6 << /P (Cover) >> 7 << /S /R /St 1994 >>] >>",
         {"i", "ii", "5", "6", "App-A", "aa", "Cover", "MCMXCIV"}},
        {"pages before the first range", "<< /Nums [2 << /S /D >>] >>", {"1", "2", "1", "2", "3", "4", "5", "6"}},
        {"nested tree",
         "<< /Kids [<< /Limits [0 3] /Nums [0 << /S /R >>] >> << /Limits [4 7] /Nums [4 << /S /D /P <FEFF00DF> >>] >>] >>",
         {"I", "II", "III", "IV", "ß1", "ß2", "ß3", "ß4"}},
        {"prefixes in each text encoding: PDFDocEncoding, UTF-8 and UTF-16 with their marks; a NUL ends one",
         "<< /Nums [0 << /S /D /P <80A0> >> 2 << /S /D /P <EFBBBFC3A9> >> 4 << /S /D /P <FEFFD83DDE00> >> "
         "6 << /S /D /P <410042> >>] >>",
         {"\u2022\u20AC1", "\u2022\u20AC2", "\u00E91", "\u00E92", "\U0001F6001", "\U0001F6002", "A1", "A2"}},
        {"keys out of order, one twice: the first of equal keys counts",
         "<< /Nums [4 << /S /D /P (b) >> 0 << /S /r >> 4 << /S /D /P (c) >>] >>",
         {"i", "ii", "iii", "iv", "b1", "b2", "b3", "b4"}},
        {"ranges by reference, a start that is no integer, other keys, a prefix that is no text",
         "<< /Nums [0 {{object:0}} 2 << /S /R /St 2.5 >> 4 << /Type /PageLabel /S /D /Foo 1 >> 6 << /S /D /P /N >>] >>",
         {"x1", "x2", "I", "II", "1", "2", "1", "2"}},
        {"limits and a style name that is no style", "<< /Limits [0 7] /Nums [0 << /S /Roman /P (p) >>] >>",
         {"p", "p", "p", "p", "p", "p", "p", "p"}},
        {"no labels", QByteArray(), {QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString()}},
    };
    // The tree written into the catalog, and as an object of its own (read from the file's bytes
    // where it can be): the same labels.
    for (const Case& c : cases) {
        for (const bool ownObject : {false, true}) {
            // Without a tree there is nothing to write as an object, so this case runs once.
            if (ownObject && c.tree.isEmpty())
                continue;
            SCOPED_TRACE(std::string(c.name) + (ownObject ? ", tree as its own object" : ", tree in the catalog"));
            Fixture::Doc doc = Fixture::numberedPages(8);
            // Entry 0 is the label dictionary that the case with ranges by reference names as
            // {{object:0}}, giving "x1" and "x2". It stays first, so that a tree appended after it
            // is {{object:1}}.
            doc.objects = {"<< /S /D /P (x) >>"};
            if (ownObject) {
                doc.catalogExtra = "/PageLabels {{object:1}}";
                doc.objects.append(c.tree);
            } else {
                doc.pageLabels = c.tree;
            }
            Loaded loaded = load(Fixture::build(doc));
            ASSERT_TRUE(loaded);
            for (int i = 0; i < 8; ++i) {
                const QString label = text([&](void* buf, unsigned long len) {
                    return FPDF_GetPageLabel(loaded.get(), i, buf, len);
                });
                EXPECT_EQ(label, c.labels[i]) << "page " << i;
                // A null QString equals an empty one, so the comparison above cannot tell no label
                // from an empty label. The length can: it is 0 only where the page has no label at
                // all.
                EXPECT_EQ(FPDF_GetPageLabel(loaded.get(), i, nullptr, 0) == 0, c.labels[i].isNull());
            }
            EXPECT_EQ(FPDF_GetPageLabel(loaded.get(), 8, nullptr, 0), 0ul);
            // The ranges are read once; after the page list changed they still label the pages
            // by their new indexes, and the page that is no longer there has none.
            FPDFPage_Delete(loaded.get(), 0);
            for (int i = 0; i < 7; ++i) {
                const QString label = text([&](void* buf, unsigned long len) {
                    return FPDF_GetPageLabel(loaded.get(), i, buf, len);
                });
                // With the first case the old second page, once "ii", is now page 0 and reads "i".
                // The label belongs to the position and not to the page.
                EXPECT_EQ(label, c.labels[i]) << "page " << i << " after a deletion";
            }
            EXPECT_EQ(FPDF_GetPageLabel(loaded.get(), 7, nullptr, 0), 0ul);
        }
    }
}

// The type is decided by the catalog's entries alone, here even with no fields: /XFA beside
// /AcroForm makes it a foreground form, and /NeedsRendering true beside both makes it a full one.
TEST(Documents, FormTypeFollowsTheCatalog)
{
    struct Case {
        const char* name;
        QByteArray catalog;
        int type;
    };
    const Case cases[] = {
        {"none", "", FORMTYPE_NONE},
        {"AcroForm", "/AcroForm << /Fields [] >>", FORMTYPE_ACRO_FORM},
        {"XFA", "/AcroForm << /Fields [] /XFA [] >>", FORMTYPE_XFA_FOREGROUND},
        {"XFA that needs rendering", "/AcroForm << /Fields [] /XFA [] >> /NeedsRendering true", FORMTYPE_XFA_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc = Fixture::numberedPages(1);
        doc.catalogExtra = c.catalog;
        Loaded loaded = load(Fixture::build(doc));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(FPDF_GetFormType(loaded.get()), c.type);
        // Zeroed apart from the version, so every callback is null; setting up the form
        // environment must work without them.
        FPDF_FORMFILLINFO info{};
        info.version = 1;
        FPDF_FORMHANDLE form = FPDFDOC_InitFormFillEnvironment(loaded.get(), &info);
        // Even a document without a form gets an environment, so a caller need not look at the
        // form type first.
        EXPECT_NE(form, nullptr);
        // Closed by hand, while the document and `info` are still there.
        FPDFDOC_ExitFormFillEnvironment(form);
    }
}

// The engine runs the library on its own worker thread, not the thread that loaded it first.
TEST(Documents, WorkOnAnotherThread)
{
    const QByteArray bytes = Fixture::build(Fixture::numberedPages(3));
    int pages = 0;
    int chars = 0;
    // Starts as an error, so a worker that stored no result would fail the check below.
    unsigned long error = FPDF_ERR_UNKNOWN;
    // Everything the document needs, from loading to closing, happens inside this function. The
    // text page is closed by hand first; the page and then the document follow as the locals are
    // destroyed, still on the worker.
    std::thread worker([&] {
        Loaded loaded = load(bytes);
        error = loaded.error;
        pages = FPDF_GetPageCount(loaded.get());
        PagePtr page(FPDF_LoadPage(loaded.get(), 2));
        render(page.get(), 100, 100);
        FPDF_TEXTPAGE text = FPDFText_LoadPage(page.get());
        chars = FPDFText_CountChars(text);
        FPDFText_ClosePage(text);
    });
    // The worker writes to the locals by reference without a lock. Joining makes those writes
    // visible here and ends them before the values are read.
    worker.join();
    EXPECT_EQ(error, static_cast<unsigned long>(FPDF_ERR_SUCCESS));
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(chars, 6); // "Page 3"
}

// A damaged page tree can send MuPDF's page lookup in circles; the layer reads such a tree as
// the pages it really holds.
TEST(Documents, DamagedPageTreesGiveThePagesTheyHold)
{
    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    // Widths differ within each case, so a width is enough to tell which page was found and in
    // what order.
    struct Case {
        const char* name;
        QList<QByteArray> objects;  // object 1 is the catalog, 2 the root of the tree
        QList<float> widths;        // the pages found, by width
    };
    // /Kids decides and /Count does not: a count of 5 over one kid is one page. In the second case
    // object 4 lists the root again; that entry adds nothing, while its sibling 5 still counts,
    // giving 100 and 150. In the third both pages inherit 200 by 300, and the one turned by 90 is
    // 300 wide. In the last, null, 7 and /Name are passed over, but the dictionary written in
    // place is a page.
    const Case cases[] = {
        {"count too large",
         {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 5 >>", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"},
         {100}},
        {"a node listing its own ancestor",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>", "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 5 0 R] /Count 2 >>",
          "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 150 100] >>"},
         {100, 150}},
        {"inner count wrong, sizes inherited from it",
         {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
          "<< /Type /Pages /Parent 2 0 R /MediaBox [0 0 200 300] /Kids [4 0 R 5 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 3 0 R >>", "<< /Type /Page /Parent 3 0 R /Rotate 90 >>"},
         {200, 300}},
        {"stray entries and a page written in place",
         {catalog, "<< /Type /Pages /Kids [null 7 /Name << /Type /Page /MediaBox [0 0 50 60] >> 3 0 R] /Count 9 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 70 80] >>"},
         {50, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = load(Fixture::raw(c.objects));
        ASSERT_TRUE(loaded);
        ASSERT_EQ(FPDF_GetPageCount(loaded.get()), int(c.widths.size()));
        for (int i = 0; i < int(c.widths.size()); ++i) {
            FS_SIZEF size{};
            ASSERT_TRUE(FPDF_GetPageSizeByIndexF(loaded.get(), i, &size));
            EXPECT_FLOAT_EQ(size.width, c.widths[i]);
            PagePtr page(FPDF_LoadPage(loaded.get(), i));
            EXPECT_TRUE(page);
        }
        FS_SIZEF size;
        // One past the last page that was found, even where /Count promised more.
        EXPECT_FALSE(FPDF_GetPageSizeByIndexF(loaded.get(), int(c.widths.size()), &size));
    }
}

// The page list holds the /Kids arrays, not the pages: an array changed behind its back (here a
// hostile file's /Kids that is also a page's /Annots, shortened by taking an annotation out) gives
// wrong pages or none, never one already freed, whether or not the pages were used before.
TEST(Documents, AKidsArrayChangedAsAnotherListLeavesNoStalePage)
{
    // Object 5 is both the root's /Kids and the first page's /Annots. The list therefore contains
    // the page itself, and taking out an annotation also takes a page out of the tree.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids 5 0 R /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
        "[3 0 R 4 0 R 6 0 R]",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] >>",
    };
    // Asking the sizes first gives the page lookup a chance to keep something about each page
    // before the array changes. Both states must cope with the change.
    for (const bool usedFirst : {false, true}) {
        SCOPED_TRACE(usedFirst ? "pages used before" : "pages unused before");
        Loaded loaded = load(Fixture::raw(objects));
        ASSERT_TRUE(loaded);
        ASSERT_EQ(FPDF_GetPageCount(loaded.get()), 3);
        if (usedFirst) {
            for (int i = 0; i < 3; ++i) {
                FS_SIZEF size{};
                EXPECT_TRUE(FPDF_GetPageSizeByIndexF(loaded.get(), i, &size));
                EXPECT_FLOAT_EQ(size.width, 100.0f * float(i + 1));
            }
        }
        {
            PagePtr first(FPDF_LoadPage(loaded.get(), 0));
            ASSERT_TRUE(first);
            ASSERT_EQ(FPDFPage_GetAnnotCount(first.get()), 3);
            // Each removal moves the rest down, so index 0 is taken until the count has gone from
            // 3 to 0.
            while (FPDFPage_GetAnnotCount(first.get()) > 0)
                ASSERT_TRUE(FPDFPage_RemoveAnnot(first.get(), 0));
        }
        // The results are left unchecked on purpose, as a wrong page and no page are both
        // accepted. What matters is that the calls come back without touching freed memory.
        for (int i = 0; i < 3; ++i) {
            FS_SIZEF size{};
            FPDF_GetPageSizeByIndexF(loaded.get(), i, &size);
            PagePtr page(FPDF_LoadPage(loaded.get(), i));
        }
        // Deleting works on the same shortened array, and the count must not fall below zero.
        FPDFPage_Delete(loaded.get(), 0);
        EXPECT_GE(FPDF_GetPageCount(loaded.get()), 0);
    }
}

// Opening reads the tree's nodes only: a node whose /Count matches its /Kids has its entries
// taken for pages unread. An entry that is no page is found when that page is first used, by
// size or by loading, in either order; the tree is then read as the pages it really holds, and
// no lookup goes astray or loops.
TEST(Documents, APageTreeThatBreaksItsCountsIsFoundWhenThePageIsUsed)
{
    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const QByteArray first = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";
    // `promised` is checked before the second entry is touched and `widths` after it. A case where
    // the two counts agree can still have needed mending.
    struct Case {
        const char* name;
        QList<QByteArray> objects;  // object 1 is the catalog, 2 the root, 3 the first page
        int promised;               // the page count the root's /Count gives at opening
        QList<float> widths;        // the pages found once the second entry was used, by width
    };
    // In the first case the root promises 2 pages, but its second entry is a node of two, so the
    // pages become 100, 150 and 200 wide. A node that leads only to itself or to the root holds no
    // page, and a missing object or an array is none either, which leaves the first page alone. A
    // wrong /Parent does not cost a page its place: it is listed, so it counts.
    const Case cases[] = {
        {"an entry that is a node of two pages",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", first,
          "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
          "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 150 100] >>",
          "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 200 100] >>"},
         2,
         {100, 150, 200}},
        {"an entry that is a node listing the root",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", first,
          "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"},
         2,
         {100}},
        {"an entry that is a node listing itself",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", first,
          "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>"},
         2,
         {100}},
        {"an entry that is missing",
         {catalog, "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>", first},
         2,
         {100}},
        {"an entry that is no dictionary",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", first, "[0 0 50 50]"},
         2,
         {100}},
        {"a page that names another parent",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", first,
          "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 150 100] >>"},
         2,
         {100, 150}},
        {"a sound tree with a node of one page where a page was promised",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", first,
          "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 150 100] >>"},
         2,
         {100, 150}},
    };
    for (const Case& c : cases) {
        // The document is loaded anew for each way, because the first use mends the tree and would
        // leave the second way nothing to find.
        for (const bool bySize : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (bySize ? ", found by its size" : ", found by loading it"));
            Loaded loaded = load(Fixture::raw(c.objects));
            ASSERT_TRUE(loaded);
            // Still the root's promise: asking for the count must not read the entries.
            EXPECT_EQ(FPDF_GetPageCount(loaded.get()), c.promised);
            // The first page is open while the tree is mended, and keeps its number.
            PagePtr open(FPDF_LoadPage(loaded.get(), 0));
            ASSERT_TRUE(open);
            FS_SIZEF size{};
            if (bySize) {
                const bool found = FPDF_GetPageSizeByIndexF(loaded.get(), 1, &size);
                // Index 1 is looked up in the mended tree. With three pages it is the node's first
                // page; with one page left the call fails.
                EXPECT_EQ(found, c.widths.size() > 1);
            } else {
                PagePtr second(FPDF_LoadPage(loaded.get(), 1));
                EXPECT_EQ(bool(second), c.widths.size() > 1);
                if (second) {
                    EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(second.get()), c.widths[1]);
                }
            }
            // Asked only now, because using entry 1 is what corrects the count. Before that it
            // would still be the promised number.
            ASSERT_EQ(FPDF_GetPageCount(loaded.get()), int(c.widths.size()));
            for (int i = 0; i < int(c.widths.size()); ++i) {
                ASSERT_TRUE(FPDF_GetPageSizeByIndexF(loaded.get(), i, &size));
                EXPECT_FLOAT_EQ(size.width, c.widths[i]);
                PagePtr page(FPDF_LoadPage(loaded.get(), i));
                ASSERT_TRUE(page);
                EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(page.get()), c.widths[i]);
            }
            EXPECT_FALSE(FPDF_GetPageSizeByIndexF(loaded.get(), int(c.widths.size()), &size));
            // The temporary pointer closes the page at once, should one be returned after all.
            EXPECT_FALSE(PagePtr(FPDF_LoadPage(loaded.get(), int(c.widths.size()))));
            // The handle opened before the mending still reaches the same page.
            EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(open.get()), 100);
        }
    }
}

// Sizes come from each page's own boxes and rotation where it has them, from its nodes where
// not, whichever page is asked first.
TEST(Documents, PageSizesMixOwnAndInheritedBoxes)
{
    // Both nodes list only pages, so no page is read at opening.
    const QByteArray bytes = Fixture::raw({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 /MediaBox [0 0 200 300] /Rotate 90 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R 7 0 R] /Count 3 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [8 0 R 9 0 R] /Count 2 /MediaBox [0 0 400 500] >>",
        "<< /Type /Page /Parent 3 0 R >>",                                    // all inherited
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 100 50] >>",             // own box, turned
        "<< /Type /Page /Parent 3 0 R /Rotate 0 /CropBox [10 10 110 210] >>", // own turn and crop
        "<< /Type /Page /Parent 4 0 R >>",                                    // the nearer node's box
        "<< /Type /Page /Parent 4 0 R /Rotate 180 /MediaBox [0 0 60 70] >>",
    });
    // Width and height after the turn. The first page takes 200 by 300 and the quarter turn from
    // the root, giving 300 by 200. The third sets its own turn to 0, and its crop from 10,10 to
    // 110,210 gives 100 by 200. The fourth finds the box of 400 by 500 in the nearer node but the
    // turn in the root, giving 500 by 400. A half turn swaps nothing, so the last stays 60 by 70.
    const QList<QSizeF> expected = {{300, 200}, {50, 100}, {100, 200}, {500, 400}, {60, 70}};
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "last page first" : "first page first");
        // Loaded anew for each direction, so that nothing kept from the first pass can answer in
        // the second.
        Loaded loaded = load(bytes);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(FPDF_GetPageCount(loaded.get()), int(expected.size()));
        for (int k = 0; k < int(expected.size()); ++k) {
            // With five pages, k = 0 gives page 4 when going backwards, and k = 4 gives page 0.
            const int i = backwards ? int(expected.size()) - 1 - k : k;
            SCOPED_TRACE(i);
            FS_SIZEF size{};
            ASSERT_TRUE(FPDF_GetPageSizeByIndexF(loaded.get(), i, &size));
            EXPECT_FLOAT_EQ(size.width, float(expected[i].width()));
            EXPECT_FLOAT_EQ(size.height, float(expected[i].height()));
            PagePtr page(FPDF_LoadPage(loaded.get(), i));
            ASSERT_TRUE(page);
            EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(page.get()), float(expected[i].width()));
            EXPECT_FLOAT_EQ(FPDF_GetPageHeightF(page.get()), float(expected[i].height()));
        }
    }
}

// Asking a page's size does not keep its dictionary in memory; the page read anew later is the
// same, and a change made in between (crop, rotation) is never lost, whichever is asked first.
TEST(Documents, PageSizesAskedAgainAfterAnEditShowTheEdit)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    // The middle page gets a size of its own so that it cannot be mistaken for its neighbours.
    doc.pages[1].width = 300;
    doc.pages[1].height = 400;
    Loaded loaded = load(Fixture::build(doc));
    ASSERT_TRUE(loaded);
    FS_SIZEF size{};
    // The second round asks for pages that were already read once. `size` holds the last page
    // asked, index 2, which has the default width of 612.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(FPDF_GetPageSizeByIndexF(loaded.get(), i, &size));
        EXPECT_FLOAT_EQ(size.width, 612);
    }
    {
        PagePtr page(FPDF_LoadPage(loaded.get(), 1));
        ASSERT_TRUE(page);
        EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(page.get()), 300);
        // 1 means one quarter turn, so 300 by 400 must be reported as 400 by 300 from here on.
        FPDFPage_SetRotation(page.get(), 1);
    }
    {
        PagePtr page(FPDF_LoadPage(loaded.get(), 2));
        ASSERT_TRUE(page);
        // The order is left, bottom, right, top, so the page becomes 100 wide and 200 high.
        FPDFPage_SetCropBox(page.get(), 0, 0, 100, 200);
    }
    // Both edited pages are asked before the untouched one, and then all three again. The handles
    // used for the edits are closed by now, so the answers have to come from the document.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(FPDF_GetPageSizeByIndexF(loaded.get(), 1, &size));
        EXPECT_FLOAT_EQ(size.width, 400);
        EXPECT_FLOAT_EQ(size.height, 300);
        ASSERT_TRUE(FPDF_GetPageSizeByIndexF(loaded.get(), 2, &size));
        EXPECT_FLOAT_EQ(size.width, 100);
        EXPECT_FLOAT_EQ(size.height, 200);
        ASSERT_TRUE(FPDF_GetPageSizeByIndexF(loaded.get(), 0, &size));
        EXPECT_FLOAT_EQ(size.width, 612);
    }
    // Loading comes last: the pages opened here must carry the edits as well, after their sizes
    // have been asked twice.
    PagePtr turned(FPDF_LoadPage(loaded.get(), 1));
    ASSERT_TRUE(turned);
    EXPECT_EQ(FPDFPage_GetRotation(turned.get()), 1);
    PagePtr cropped(FPDF_LoadPage(loaded.get(), 2));
    ASSERT_TRUE(cropped);
    EXPECT_FLOAT_EQ(FPDF_GetPageHeightF(cropped.get()), 200);
}

namespace {

// Each page's size asked first, as opening does (the page read for that alone, from the file's
// bytes where it is written plainly), and asked again with the page loaded (MuPDF's own reading of
// the dictionary): the same size both ways.
QList<QSizeF> sizesAskedFirstAndLoaded(FPDF_DOCUMENT doc)
{
    // Every size is asked before the first page is loaded. Joining the two loops would let a
    // loaded page influence the first answer for a later one.
    QList<QSizeF> asked;
    const int count = FPDF_GetPageCount(doc);
    for (int i = 0; i < count; ++i) {
        // No page has a negative size, so an answer that was not filled in stands out.
        FS_SIZEF size{-1, -1};
        EXPECT_TRUE(FPDF_GetPageSizeByIndexF(doc, i, &size)) << "page " << i;
        asked.append(QSizeF(size.width, size.height));
    }
    for (int i = 0; i < count; ++i) {
        PagePtr page(FPDF_LoadPage(doc, i));
        EXPECT_TRUE(page) << "page " << i;
        // Google Test's ASSERT macros need a function returning void, so a page that fails to load
        // is reported above and then skipped. Its first answer stays in the list, which keeps one
        // entry per page.
        if (!page)
            continue;
        // Asked while the page is held open. The size by index and the size of the open page must
        // both match the first answer.
        FS_SIZEF size{-1, -1};
        EXPECT_TRUE(FPDF_GetPageSizeByIndexF(doc, i, &size)) << "page " << i;
        EXPECT_EQ(QSizeF(size.width, size.height), asked[i]) << "page " << i << ", loaded";
        EXPECT_EQ(QSizeF(FPDF_GetPageWidthF(page.get()), FPDF_GetPageHeightF(page.get())), asked[i]) << "page " << i;
    }
    return asked;
}

} // namespace

// Sizes read straight from the file's bytes are the sizes MuPDF's parse of the page gives, for
// every way a page dictionary can be written: the forms the quick reading takes and the ones it
// leaves to MuPDF (references, reals, escapes, strings, comments, odd values).
TEST(Documents, PageSizesReadFromTheFileAreThoseOfTheParsedPage)
{
    struct Case {
        const char* name;
        QByteArray page;   // object 3, under the root (object 2, which has a box and a turn of its own)
        // The size as shown, after the crop and the turn, whether these are the page's own or
        // inherited.
        QSizeF size;
    };
    // A page that inherits everything takes 500 by 250 and the quarter turn, giving 250 by 500. A
    // crop is cut to the media box first: [200 -100 400 200] within [0 0 300 400] leaves 100 by
    // 200, and the inherited turn makes it 200 by 100. A box that is present but unusable, with
    // three numbers or no area, falls back to 612 by 792 and not to the root's box. Of two equal
    // keys the last counts. -90 swaps the sides as 270 does, and 45 does not.
    const Case cases[] = {
        {"plain", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate 0 >>", {300, 400}},
        {"no type, keys in another order, no spaces",
         "<</Rotate 0/MediaBox[0 0 300 400]/Parent 2 0 R/Resources<</Font<</F1 9 0 R>>>>>>", {300, 400}},
        {"corners swapped and below zero", "<< /Type /Page /Parent 2 0 R /MediaBox [290 380 -10 -20] /Rotate 0 >>",
         {300, 400}},
        {"real numbers", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Rotate 0 >>", {595.28f, 841.89f}},
        {"signs", "<< /Type /Page /Parent 2 0 R /MediaBox [+0 -0 +300 400] /Rotate -90 >>", {400, 300}},
        {"crop box and a quarter turn",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /CropBox [10 20 110 220] /Rotate 90 >>", {200, 100}},
        {"crop box partly outside", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /CropBox [200 -100 400 200] >>",
         {200, 100}},
        {"a turn that is no quarter", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate 45 >>", {300, 400}},
        {"a turn as a real", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate 270.0 >>", {400, 300}},
        {"everything inherited", "<< /Type /Page /Parent 2 0 R >>", {250, 500}},
        {"turn inherited, box own", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>", {400, 300}},
        {"box by reference", "<< /Type /Page /Parent 2 0 R /MediaBox 4 0 R /Rotate 0 >>", {150, 120}},
        {"turn by reference", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate 5 0 R >>", {300, 400}},
        {"a reference inside the box", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 6 0 R 400] /Rotate 0 >>", {80, 400}},
        {"a box of three numbers stops the inheritance",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300] /Rotate 0 >>", {612, 792}},
        {"an empty box", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] /Rotate 0 >>", {612, 792}},
        {"a box of five numbers", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400 7] /Rotate 0 >>", {300, 400}},
        {"the same key twice", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Rotate 0 /MediaBox [0 0 300 400] >>",
         {300, 400}},
        {"an escaped key", "<< /Type /Page /Parent 2 0 R /Media#42ox [0 0 300 400] /Rotate 0 >>", {300, 400}},
        {"a key that only starts like one", "<< /Type /Page /Parent 2 0 R /MediaBoxes [0 0 300 400] /Rotate 0 >>",
         {500, 250}},
        {"strings with brackets, a comment, a hex string",
         "<< /Type /Page /Parent 2 0 R /Title (a >> b \\) [c) % /MediaBox [0 0 1 1]\n"
         "/MediaBox [0 0 300 400] /Id <4142> /Rotate 0 >>",
         {300, 400}},
        {"nested values of every kind",
         "<< /Type /Page /Parent 2 0 R /Resources << /A [1 2 0 R [true false null] << /B /C >> 3.5] /D 7 /E 8 0 R >> "
         "/MediaBox [0 0 300 400] /Rotate 0 >>",
         {300, 400}},
        {"a long name and a long number",
         "<< /Type /Page /Parent 2 0 R /" + QByteArray(300, 'x') + " 123456789012345678901 /MediaBox [0 0 300 400] >>",
         {400, 300}},
        {"strings in stepped-over values holding brackets, escapes, \">>\" and a box",
         "<< /Type /Page /Parent 2 0 R /Resources << /A (x (y) \\( >> /MediaBox [0 0 1 1] \\\\) /B [(]) (\\)>>)] >> "
         "/MediaBox [0 0 300 400] /Rotate 0 >>",
         {300, 400}},
        {"an escaped parenthesis, and after it what a misreading of the string would take for a box",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate 0 /T (a\\) /MediaBox [0 0 1 1] /U (\\()) >>",
         {300, 400}},
        {"octal escapes and line continuations in a stepped-over string",
         "<< /Type /Page /Parent 2 0 R /T (\\050 \\0501 (\\\r\n) \\\n) /MediaBox [0 0 300 400] /Rotate 0 >>", {300, 400}},
        {"comments in stepped-over values holding \">>\", a box and brackets",
         "<< /Type /Page /Parent 2 0 R /Resources << /Font % >> /MediaBox [0 0 1 1]\n<< /F1 9 0 R >> % )\n/X [1 % ]\n"
         "2]>>% >>\n/MediaBox [0 0 300 400] /Rotate 0 >>",
         {300, 400}},
        {"a comment ended by a carriage return, the box on the line after it",
         "<< /Type /Page /Parent 2 0 R /Rotate 0 /A 1 % >>\r/MediaBox [0 0 300 400]\n/B 2 >>", {300, 400}},
        {"hex strings, empty and spaced, in stepped-over values",
         "<< /Type /Page /Parent 2 0 R /Id <4142> /Ids [<> < 41 4\n>< ab>] /D << /K <FFfe> >> /MediaBox [0 0 300 400] "
         "/Rotate 0 >>",
         {300, 400}},
        {"a hex string holding what is no hex digit",
         "<< /Type /Page /Parent 2 0 R /Id <41x/MediaBox [0 0 1 1]> /MediaBox [0 0 300 400] /Rotate 0 >>", {300, 400}},
        {"arrays of dictionaries holding arrays, nested deep",
         "<< /Type /Page /Parent 2 0 R /Annots [<< /Rect [0 0 1 1] /P 3 0 R /MediaBox [0 0 1 1] >> << /A [[1 2 0 R] "
         "[3 [4 5 0 R << /B [[]] /C << >> >>]]] /C 1 >> 7 0 R] /MediaBox [0 0 300 400] /Rotate 0 >>",
         {300, 400}},
        {"escaped names in stepped-over values and keys",
         "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F#231 9 0 R >> >> /Extra#20Key /V#41lue /MediaBox [0 0 300 400] "
         "/Rotate 0 >>",
         {300, 400}},
        {"numbers of every form, booleans and null in stepped-over values",
         "<< /Type /Page /Parent 2 0 R /X 1.0 /A << /N 1 /M -2 /R 2 0 R /F .5 /G -.5 /H 3. /I +4 /J true /K null >> "
         "/B [1 -2 +3 .5 4. true false null 1 2 3 R 4 5] /C 6 /MediaBox [0 0 300 400] /D -7 /Rotate 0 /E 8 >>",
         {300, 400}},
        {"no white space between stepped-over values",
         "<</Type/Page/Parent 2 0 R/A[/B(c)<41>[]<<>>]/D<</E[1]/F(g)/H<42>/I<</J/K>>>>/MediaBox[0 0 300 400]/Rotate 0>>",
         {300, 400}},
        {"no parent: the tree is mended, and the page takes the turn of the node listing it",
         "<< /Type /Page /MediaBox [0 0 300 400] >>", {400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The objects are numbered from 1, so the case's dictionary is object 3, and the three
        // after it are the box, the turn and the single number that cases name as 4, 5 and 6.
        // Putting an object in between would break those references.
        const QByteArray bytes = Fixture::raw({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 500 250] /Rotate 90 >>",
            c.page,
            "[0 0 150 120]",
            "0",
            "80",
        });
        for (const bool windowed : {false, true}) {
            SCOPED_TRACE(windowed ? "read through the file access" : "read from memory");
            // Declared before `loaded` so that it outlives the document; reading from memory
            // leaves it unused.
            FileAccess file{bytes};
            const Loaded loaded = windowed ? loadThrough(file) : load(bytes);
            ASSERT_TRUE(loaded);
            const QList<QSizeF> sizes = sizesAskedFirstAndLoaded(loaded.get());
            ASSERT_EQ(sizes.size(), 1);
            // Compared as floats because the API answers in floats, while QSizeF holds doubles:
            // 595.28 differs between the two.
            EXPECT_FLOAT_EQ(float(sizes[0].width()), float(c.size.width()));
            EXPECT_FLOAT_EQ(float(sizes[0].height()), float(c.size.height()));
        }
    }
}

// Page dictionaries that MuPDF's parser rejects, or reads only in part: asking the size before the
// page is parsed gives what asking it after gives, a failure included, from memory and through the
// file access.
TEST(Documents, OddPageDictionariesGetTheSizeMuPDFsParseGives)
{
    // No sizes are written down, as only agreement counts. In some the oddity stands before the
    // box and in others after it. The second kind catches a reading that stops at the box and
    // answers, although a parse of the whole dictionary might have rejected the page.
    const QByteArray pages[] = {
        "<< /Type /Page /Parent 2 0 R /A [1 R] /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A [1 2 3 4 R 5 R] /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A << 1 2 >> /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A << /B >> /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A << /B 1 2 /C 3 >> /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A 1 2 /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A foo /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A [foo] /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A << /B ) >> /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A [ >> /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A << /B ] >> /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A {1} /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A > /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A 1-2 /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A 1.2.3 /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A [- + .] /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /A (unclosed /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /A ] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /A << /B [1 2 R] >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /A << /B 1 ID >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /A truefalse >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /A" + QByteArray(40, '[') + QByteArray(40, ']') + " >>",
    };
    // Everything a caller can observe for one order of calls. The defaulted comparison covers all
    // the fields, so the two orders must agree on failures as well as on sizes.
    struct Answer {
        bool sized = false;
        QSizeF size;
        bool loaded = false;
        float width = 0;
        bool operator==(const Answer&) const = default;
    };
    for (const QByteArray& page : pages) {
        SCOPED_TRACE(page.constData());
        const QByteArray bytes = Fixture::raw({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 500 250] /Rotate 90 >>",
            page,
        });
        for (const bool windowed : {false, true}) {
            SCOPED_TRACE(windowed ? "read through the file access" : "read from memory");
            Answer answers[2];
            // Each order gets its own file and document, so the second run cannot profit from what
            // the first one parsed.
            for (const bool sizeFirst : {true, false}) {
                FileAccess file{bytes};
                const Loaded loaded = windowed ? loadThrough(file) : load(bytes);
                ASSERT_TRUE(loaded);
                // The flag is used as the index: answers[1] holds the run that asked the size
                // first, answers[0] the one that loaded the page first.
                Answer& a = answers[sizeFirst];
                // When the page is loaded first, its handle stays open while the size is asked.
                // Otherwise the pointer starts null and is filled after the size is known.
                PagePtr parsed(sizeFirst ? nullptr : FPDF_LoadPage(loaded.get(), 0));
                FS_SIZEF size{-1, -1};
                // Not asserted, because a failure is a valid answer here. The size then keeps
                // whatever the call left in it, and that is compared too.
                a.sized = FPDF_GetPageSizeByIndexF(loaded.get(), 0, &size);
                a.size = QSizeF(size.width, size.height);
                if (sizeFirst)
                    parsed.reset(FPDF_LoadPage(loaded.get(), 0));
                a.loaded = bool(parsed);
                a.width = parsed ? FPDF_GetPageWidthF(parsed.get()) : 0;
            }
            EXPECT_TRUE(answers[0] == answers[1]) << answers[1].sized << " " << answers[1].size.width() << "x"
                                                  << answers[1].size.height() << " asked first, " << answers[0].sized
                                                  << " " << answers[0].size.width() << "x" << answers[0].size.height()
                                                  << " after the parse";
        }
    }
}

// A page read through the file access, with the end of a window falling on each byte of its
// entries in turn (inside a name, a number, a string, a comment, between the two characters of
// "<<" or ">>"): the size is the one MuPDF's parse of the page gives.
TEST(Documents, APageCutByTheEndOfAWindowGetsItsSize)
{
    // The text follows an opening "<<" and a long string, and its last ">>" closes the page. The
    // page's own /Rotate 0 overrides the root's quarter turn, so 300 by 400 is right wherever the
    // cut falls.
    const QByteArray entries = "/Resources << /A (x>>y) /B <41 42> /C [1 2 0 R << /D /E >> [true]] % c >>\n"
                               "/F 1.5 /G -3 >> /MediaBox [0 0 300 400] /Rotate 0 /Contents 9 0 R /H null >>";
    QSet<qsizetype> cut;   // the bytes of the entries a window ended before
    // Each step makes the padding one byte longer and moves the entries one byte on, so a read
    // that ends at a fixed place in the file cuts them one byte earlier. The entries are 150 bytes
    // long, so 400 steps leave room on both sides.
    for (int shift = 0; shift < 400; ++shift) {
        SCOPED_TRACE(shift);
        FileAccess file{Fixture::raw({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 500 250] /Rotate 90 >>",
            "<< /Type /Page /Parent 2 0 R /Pad (" + QByteArray(65200 + shift, 'p') + ") " + entries,
        })};
        // The padding is one repeated letter, so the first match is the place where the entries
        // begin.
        const qsizetype start = file.bytes.indexOf(entries);
        FPDF_FILEACCESS access = file.access();
        DocPtr loaded(FPDF_LoadCustomDocument(&access, nullptr));
        ASSERT_TRUE(loaded);
        const QList<QSizeF> sizes = sizesAskedFirstAndLoaded(loaded.get());
        ASSERT_EQ(sizes.size(), 1);
        EXPECT_EQ(sizes[0], QSizeF(300, 400));
        for (const unsigned long end : file.ends) {
            // Ends on the first byte or just behind the last do not cut the entries, so both
            // bounds are strict. The offsets that remain run from 1 to 149.
            if (qsizetype(end) > start && qsizetype(end) < start + entries.size())
                cut.insert(qsizetype(end) - start);
        }
    }
    // Proves that the loop did its work: every inner offset was the end of a read at least once.
    // If the reads came to end elsewhere, the sizes above might still be right, but this count
    // would fall short.
    EXPECT_EQ(cut.size(), entries.size() - 1);
}

// A long document whose pages differ in size, written plainly, in object streams, and encrypted;
// read through the file access, whose windows end inside some page dictionaries: every page gets
// the size it was written with.
TEST(Documents, EveryPageOfALongDocumentGetsItsOwnSize)
{
    Fixture::Doc doc = Fixture::numberedPages(1500);
    // The remainders give neighbouring pages different sizes, so a size taken from the wrong page
    // shows. Page 1 is 101 by 201.5, and the halves on odd pages bring in real numbers. Page 7 is
    // turned, so 107 by 207.5 becomes 207.5 by 107. Every 11th page has no media box of its own
    // and every 13th has a crop box; page 0 has the crop, the turn and no media box, giving 60 by
    // 50.
    for (int i = 0; i < int(doc.pages.size()); ++i) {
        doc.pages[i].width = 100 + i % 377;
        doc.pages[i].height = 200 + i % 101 + (i % 2 ? 0.5 : 0);
        doc.pages[i].rotate = i % 7 == 0 ? 90 : 0;
        doc.pages[i].mediaBox = i % 11 != 0;
        if (i % 13 == 0)
            doc.pages[i].cropBox = QRectF(5, 5, 50, 60);
    }
    // The crop box wins over the media box, and the default size stands in where there is neither.
    // The turn comes last, as it applies to whichever box was chosen.
    const auto expected = [&doc](int i) {
        const Fixture::Page& p = doc.pages[i];
        // The crop boxes lie inside every media box, the default one too.
        const QSizeF size = p.cropBox ? p.cropBox->size() : p.mediaBox ? QSizeF(p.width, p.height) : QSizeF(612, 792);
        return p.rotate ? size.transposed() : size;
    };
    struct Variant {
        const char* name;
        bool objectStreams;
        QString password;
    };
    for (const Variant& v : {Variant{"plain", false, {}}, Variant{"object streams", true, {}},
                             Variant{"encrypted", false, QStringLiteral("pw")}}) {
        SCOPED_TRACE(v.name);
        // One document is built three times, so both settings are written on each pass; otherwise
        // object streams from the second pass would carry over into the encrypted one.
        doc.objectStreams = v.objectStreams;
        doc.userPassword = v.password;
        FileAccess file{Fixture::build(doc)};
        FPDF_FILEACCESS access = file.access();
        // The literal has to match the password of the encrypted variant. The other two are opened
        // with none.
        DocPtr loaded(FPDF_LoadCustomDocument(&access, v.password.isEmpty() ? nullptr : "pw"));
        ASSERT_TRUE(loaded);
        ASSERT_EQ(FPDF_GetPageCount(loaded.get()), int(doc.pages.size()));
        // The helper also compares each first answer with the loaded page, so a mismatch between
        // the two readings is reported apart from a size that differs from the one written.
        const QList<QSizeF> sizes = sizesAskedFirstAndLoaded(loaded.get());
        for (int i = 0; i < int(sizes.size()); ++i) {
            const QSizeF want = expected(i);
            EXPECT_FLOAT_EQ(float(sizes[i].width()), float(want.width())) << "page " << i;
            EXPECT_FLOAT_EQ(float(sizes[i].height()), float(want.height())) << "page " << i;
        }
    }
}
