// Outline, actions, destinations, attachments and signatures.

#include "FixtureBuilder.h"
#include "LayerSupport.h"
#include "Witness.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace LayerTest;

namespace {

// Builds small PDF documents in memory and checks what the FPDF calls report about their
// bookmarks, actions, destinations, attachments and signature fields. A test fills a Fixture::Doc,
// turns it into bytes with Fixture::build, opens those with load, and queries the raw handle, so
// the Loaded object has to outlive the handles taken from it. Results that come back through a
// caller's buffer are read by asking for the length first and fetching second. The last test also
// writes its bytes to disk and compares the page numbers with those of pdfinfo.
QString title(FPDF_BOOKMARK bookmark)
{
    return text([&](void* buf, unsigned long len) { return FPDFBookmark_GetTitle(bookmark, buf, len); });
}

// Calls read twice, first with no buffer to learn the length, then to fill one of that size. The
// length includes the terminating zero: "other.pdf" reports 10 and 9 bytes are returned. A length
// of 0 gives an empty array without a second call, which also keeps the final subtraction from
// going below zero.
QByteArray bytes(const std::function<unsigned long(void*, unsigned long)>& read)
{
    const unsigned long length = read(nullptr, 0);
    if (!length)
        return {};
    QByteArray buffer(qsizetype(length), '\0');
    read(buffer.data(), length);
    return buffer.left(buffer.size() - 1); // without the terminating zero
}

} // namespace

TEST(Outline, WalkKeepsOrderCountsAndTargets)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    // Page numbers count from 0, and -1 marks an item without a destination. "Fünf" is the one
    // closed item, so its count comes out negative.
    doc.outline = {
        {.title = QStringLiteral("One"), .page = 0, .children = {
            {.title = QStringLiteral("Two"), .page = 1, .children = {}},
            {.title = QStringLiteral("Three"), .page = 2, .children = {{.title = QStringLiteral("Four"), .page = 0, .children = {}}}},
        }},
        {.title = QStringLiteral("Fünf"), .page = 2, .children = {{.title = QStringLiteral("Six"), .page = 1, .children = {}}}, .open = false},
        {.title = QStringLiteral("Seven"), .page = -1, .children = {}},
    };
    Loaded loaded = load(Fixture::build(doc));
    ASSERT_TRUE(loaded);
    FPDF_DOCUMENT d = loaded.get();

    struct Seen {
        QString title;
        int depth;
        int count;
        int page;
    };
    QList<Seen> seen;
    // A std::function, because the lambda has to call itself by name. Items are recorded before
    // their children, which gives the depth-first order of the expected list. Nothing here stops a
    // cycle, so the fixture must be a proper tree.
    std::function<void(FPDF_BOOKMARK, int)> walk = [&](FPDF_BOOKMARK parent, int depth) {
        // A null parent asks for the top-level items, which is how the walk starts at depth 0.
        for (FPDF_BOOKMARK b = FPDFBookmark_GetFirstChild(d, parent); b; b = FPDFBookmark_GetNextSibling(d, b)) {
            FPDF_DEST dest = FPDFBookmark_GetDest(d, b);
            seen.append({title(b), depth, FPDFBookmark_GetCount(b), dest ? FPDFDest_GetDestPageIndex(d, dest) : -1});
            walk(b, depth + 1);
        }
    };
    walk(nullptr, 0);
    // The count covers all visible descendants, not just direct children: "One" has Two, Three and
    // Four below it, hence 3. Closed "Fünf" hides its single child and reports -1.
    const QList<Seen> expected = {
        {"One", 0, 3, 0}, {"Two", 1, 0, 1}, {"Three", 1, 1, 2}, {"Four", 2, 0, 0},
        {"Fünf", 0, -1, 2}, {"Six", 1, 0, 1}, {"Seven", 0, 0, -1},
    };
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(seen.size(), expected.size());
    for (qsizetype i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].title.toStdString());
        EXPECT_EQ(seen[i].title, expected[i].title);
        EXPECT_EQ(seen[i].depth, expected[i].depth);
        EXPECT_EQ(seen[i].count, expected[i].count);
        EXPECT_EQ(seen[i].page, expected[i].page);
    }
    // The outline's destinations are /XYZ with every value null.
    FPDF_DEST dest = FPDFBookmark_GetDest(d, FPDFBookmark_GetFirstChild(d, nullptr));
    // Preset to true so that the check below passes only if the call really clears them. The three
    // floats stay unread because no value is present.
    FPDF_BOOL hasX = true, hasY = true, hasZoom = true;
    float x, y, zoom;
    EXPECT_TRUE(FPDFDest_GetLocationInPage(dest, &hasX, &hasY, &hasZoom, &x, &y, &zoom));
    EXPECT_FALSE(hasX || hasY || hasZoom);

    // A document without an outline has no first child, rather than an empty root item.
    Loaded plain = load(Fixture::build(Fixture::numberedPages(1)));
    EXPECT_EQ(FPDFBookmark_GetFirstChild(plain.get(), nullptr), nullptr);
}

TEST(Outline, ActionsDestinationsAndCycles)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    // Entries refer to each other by their position in this list, with the outline root at 0. The
    // last item, "Loop", names object 1 as its /Next, so the sibling chain runs back to the first
    // item and never ends by itself.
    doc.objects = {
        "<< /Type /Outlines /First {{object:1}} /Last {{object:6}} /Count 6 >>",
        "<< /Title (GoTo) /Parent {{object:0}} /Next {{object:2}} /A << /S /GoTo /D [{{page:1}} /XYZ 72 700 2] >> >>",
        "<< /Title (Named) /Parent {{object:0}} /Next {{object:3}} /Dest (chapter) >>",
        "<< /Title (Other file) /Parent {{object:0}} /Next {{object:4}} /A << /S /GoToR /F (other.pdf) /D [4 /Fit] >> >>",
        "<< /Title (Web) /Parent {{object:0}} /Next {{object:5}} /A << /S /URI /URI (page.html) >> >>",
        "<< /Title (Run) /Parent {{object:0}} /Next {{object:6}} /A << /S /Launch /F << /Type /Filespec /F (app) /UF <FEFF00E40070007000B2> >> >> >>",
        "<< /Title (Loop) /Parent {{object:0}} /Next {{object:1}} /A << /S /Named /N /NextPage >> >>",
    };
    // The name tree gives "chapter" the page with index 2, and /Base is what the relative address
    // of the "Web" item is joined to.
    doc.catalogExtra = "/Outlines {{object:0}} /Names << /Dests << /Names [(chapter) [{{page:2}} /Fit]] >> >> "
                       "/URI << /Base (https://example.com/) >>";
    Loaded loaded = load(Fixture::build(doc));
    ASSERT_TRUE(loaded);
    FPDF_DOCUMENT d = loaded.get();

    QList<FPDF_BOOKMARK> items;
    // The limit of 10 bounds the loop even if a repeated item came back under a new handle; the
    // size check below would then fail instead of the test hanging.
    for (FPDF_BOOKMARK b = FPDFBookmark_GetFirstChild(d, nullptr); b && items.size() < 10; b = FPDFBookmark_GetNextSibling(d, b)) {
        if (items.contains(b))
            break; // the caller's cycle guard: the same item gives the same handle
        items.append(b);
    }
    ASSERT_EQ(items.size(), 6);

    FPDF_ACTION goTo = FPDFBookmark_GetAction(items[0]);
    EXPECT_EQ(FPDFAction_GetType(goTo), unsigned(PDFACTION_GOTO));
    // This item has only an /A entry, so no direct destination is expected; the target is reached
    // through the action.
    EXPECT_EQ(FPDFBookmark_GetDest(d, items[0]), nullptr);
    FPDF_DEST dest = FPDFAction_GetDest(d, goTo);
    EXPECT_EQ(FPDFDest_GetDestPageIndex(d, dest), 1);
    FPDF_BOOL hasX, hasY, hasZoom;
    float x, y, zoom;
    // Asserted, because the flags and floats start uninitialised and are read right after.
    ASSERT_TRUE(FPDFDest_GetLocationInPage(dest, &hasX, &hasY, &hasZoom, &x, &y, &zoom));
    EXPECT_TRUE(hasX && hasY && hasZoom);
    EXPECT_FLOAT_EQ(x, 72);
    EXPECT_FLOAT_EQ(y, 700);
    EXPECT_FLOAT_EQ(zoom, 2);

    FPDF_DEST named = FPDFBookmark_GetDest(d, items[1]);
    EXPECT_EQ(FPDFDest_GetDestPageIndex(d, named), 2);
    EXPECT_FALSE(FPDFDest_GetLocationInPage(named, &hasX, &hasY, &hasZoom, &x, &y, &zoom)); // /Fit
    EXPECT_EQ(FPDFBookmark_GetAction(items[1]), nullptr);

    FPDF_ACTION remote = FPDFBookmark_GetAction(items[2]);
    EXPECT_EQ(FPDFAction_GetType(remote), unsigned(PDFACTION_REMOTEGOTO));
    // The target page belongs to the other file, so the number 4 is passed through as written
    // although this document has only three pages.
    EXPECT_EQ(FPDFDest_GetDestPageIndex(d, FPDFAction_GetDest(d, remote)), 4);
    EXPECT_EQ(bytes([&](void* b, unsigned long l) { return FPDFAction_GetFilePath(remote, b, l); }), "other.pdf");

    FPDF_ACTION uri = FPDFBookmark_GetAction(items[3]);
    EXPECT_EQ(FPDFAction_GetType(uri), unsigned(PDFACTION_URI));
    EXPECT_EQ(FPDFAction_GetDest(d, uri), nullptr);
    EXPECT_EQ(bytes([&](void* b, unsigned long l) { return FPDFAction_GetURIPath(d, uri, b, l); }),
              "https://example.com/page.html");

    FPDF_ACTION launch = FPDFBookmark_GetAction(items[4]);
    EXPECT_EQ(FPDFAction_GetType(launch), unsigned(PDFACTION_LAUNCH));
    // The filespec has both /F and /UF, and the expected path is the /UF text, not "app". It
    // arrives as UTF-8, hence the conversion before comparing.
    EXPECT_EQ(QString::fromUtf8(bytes([&](void* b, unsigned long l) { return FPDFAction_GetFilePath(launch, b, l); })),
              QStringLiteral("äpp²"));

    // /Named is not among the action kinds that FPDFAction_GetType tells apart, so it is reported
    // as unsupported.
    EXPECT_EQ(FPDFAction_GetType(FPDFBookmark_GetAction(items[5])), unsigned(PDFACTION_UNSUPPORTED));
}

TEST(Attachments, NamesDescriptionsAndBytes)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // The second attachment has neither description nor data, to cover the empty case of each
    // call.
    doc.attachments = {
        {.name = QStringLiteral("notes.txt"), .description = QStringLiteral("Meeting notes"), .data = "hello"},
        {.name = QStringLiteral("leer.bin"), .description = QString(), .data = QByteArray()},
    };
    Loaded loaded = load(Fixture::build(doc));
    ASSERT_TRUE(loaded);
    FPDF_DOCUMENT d = loaded.get();
    ASSERT_EQ(FPDFDoc_GetAttachmentCount(d), 2);
    // Valid indexes are 0 and 1; the one just past the end and a negative one both give null.
    EXPECT_EQ(FPDFDoc_GetAttachment(d, 2), nullptr);
    EXPECT_EQ(FPDFDoc_GetAttachment(d, -1), nullptr);

    struct Case {
        QString name;
        QString description;
        QByteArray data;
    };
    // Compared by index, so this also fixes the order: attachments come back as they were listed
    // in the fixture, not sorted by name.
    const Case cases[] = {{"notes.txt", "Meeting notes", "hello"}, {"leer.bin", "", ""}};
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name.toStdString());
        FPDF_ATTACHMENT a = FPDFDoc_GetAttachment(d, i);
        ASSERT_TRUE(a);
        // Adapts calls that take an FPDF_WCHAR buffer to the void pointer that text passes on.
        auto wide = [](auto fn) {
            return text([&](void* b, unsigned long l) { return fn(static_cast<FPDF_WCHAR*>(b), l); });
        };
        EXPECT_EQ(wide([&](FPDF_WCHAR* b, unsigned long l) { return FPDFAttachment_GetName(a, b, l); }), c.name);
        EXPECT_EQ(wide([&](FPDF_WCHAR* b, unsigned long l) { return FPDFAttachment_GetDescription(a, b, l); }), c.description);
        // Starts at a value neither file has, so a length that was never written cannot pass for
        // the 0 of the empty attachment.
        unsigned long size = 99;
        ASSERT_TRUE(FPDFAttachment_GetFile(a, nullptr, 0, &size));
        EXPECT_EQ(size, static_cast<unsigned long>(c.data.size()));
        QByteArray data(c.data.size(), '\0');
        // A buffer one byte short is left alone; the right size gets the bytes.
        if (size > 0) {
            // For "hello" this offers 4 bytes where 5 are needed. The call still succeeds and
            // reports the full length through size, which the next call relies on.
            EXPECT_TRUE(FPDFAttachment_GetFile(a, data.data(), size - 1, &size));
            EXPECT_EQ(data, QByteArray(c.data.size(), '\0'));
        }
        EXPECT_TRUE(FPDFAttachment_GetFile(a, data.data(), size, &size));
        EXPECT_EQ(data, c.data);
    }
}

TEST(Signatures, EverySignatureFieldCountsSignedOrNot)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.objects = {"<< /Type /Sig /Filter /Adobe.PPKLite /Contents <3082FF00> >>"};
    // The signed field and its widget are separate objects: the widget, annotation 1 of page 0,
    // has no /FT and takes its type from this parent.
    doc.fields = {"<< /FT /Sig /T (Signed) /V {{object:0}} /Kids [{{annot:0:1}}] >>"};
    // The first widget is a signature field of its own without /V, the second belongs to the
    // signed field, and the third is a text field that must not count. That makes 2.
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Sig /T (Empty) /Rect [0 0 0 0] >>",
        "<< /Subtype /Widget /Parent {{field:0}} /Rect [10 10 100 40] >>",
        "<< /Subtype /Widget /FT /Tx /T (Text) /Rect [10 50 100 80] >>",
    };
    Loaded loaded = load(Fixture::build(doc));
    ASSERT_TRUE(loaded);
    FPDF_DOCUMENT d = loaded.get();
    ASSERT_EQ(FPDF_GetSignatureCount(d), 2);
    QList<QByteArray> contents;
    for (int i = 0; i < 2; ++i) {
        FPDF_SIGNATURE s = FPDF_GetSignatureObject(d, i);
        ASSERT_TRUE(s);
        // The helper bytes is not usable here: the contents are binary without a terminating zero,
        // and it would cut off the last byte. The unsigned field gives length 0 and an empty
        // array.
        const unsigned long length = FPDFSignatureObj_GetContents(s, nullptr, 0);
        QByteArray buffer(qsizetype(length), '\0');
        FPDFSignatureObj_GetContents(s, buffer.data(), length);
        contents.append(buffer);
    }
    // Sorting makes the comparison independent of the order in which the fields are found; the
    // empty array comes first.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (QList<QByteArray>{QByteArray(), QByteArray::fromHex("3082FF00")}));
    EXPECT_EQ(FPDF_GetSignatureObject(d, 2), nullptr);

    Loaded plain = load(Fixture::build(Fixture::numberedPages(1)));
    EXPECT_EQ(FPDF_GetSignatureCount(plain.get()), 0);
}

// A file with both an old-style /Dests dictionary and a /Names /Dests tree: names are found in the
// dictionary, strings in the tree, each whatever the other holds; pdfinfo reads the same pages.
TEST(Outline, NamedDestinationsOfBothKindsResolve)
{
    Fixture::Doc doc = Fixture::numberedPages(4);
    doc.objects = {
        "<< /Type /Outlines /First {{object:1}} /Last {{object:4}} /Count 4 >>",
        "<< /Title (tree) /Parent {{object:0}} /Next {{object:2}} /Dest (new) >>",
        "<< /Title (dictionary) /Parent {{object:0}} /Next {{object:3}} /Dest /old >>",
        "<< /Title (string in both) /Parent {{object:0}} /Next {{object:4}} /A << /S /GoTo /D (shared) >> >>",
        "<< /Title (name in both) /Parent {{object:0}} /Dest /shared >>",
    };
    // "shared" leads to page index 3 in the dictionary but 0 in the tree, so a lookup in the wrong
    // place shows up as a wrong page. The tree keeps its names one level down, under /Kids.
    doc.catalogExtra = "/Outlines {{object:0}} /Dests << /old [{{page:1}} /Fit] /shared [{{page:3}} /Fit] >> "
                       "/Names << /Dests << /Kids [<< /Limits [(new) (shared)] /Names [(new) [{{page:2}} /Fit] "
                       "(shared) [{{page:0}} /Fit]] >>] >> >>";
    const QByteArray bytes = Fixture::build(doc);
    Loaded loaded = load(bytes);
    ASSERT_TRUE(loaded);
    FPDF_DOCUMENT d = loaded.get();
    QList<int> pages;
    for (FPDF_BOOKMARK b = FPDFBookmark_GetFirstChild(d, nullptr); b && pages.size() < 10; b = FPDFBookmark_GetNextSibling(d, b)) {
        FPDF_DEST dest = FPDFBookmark_GetDest(d, b);
        // The third item has its destination in an action, so this second route is needed. An
        // unresolved item adds -1 and keeps the later ones in position.
        if (!dest)
            dest = FPDFAction_GetDest(d, FPDFBookmark_GetAction(b));
        pages << (dest ? FPDFDest_GetDestPageIndex(d, dest) : -1);
    }
    EXPECT_EQ(pages, QList<int>({2, 1, 0, 3}));

    // The referee: pdfinfo lists the names it resolves with their pages, counted from 1.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("dests.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    // Closed before pdfinfo runs, so that buffered data has reached the file.
    file.close();
    const Witness::Run info = Witness::run(QStringLiteral("pdfinfo"), {QStringLiteral("-dests"), path});
    // A negative exit code is taken to mean the tool could not be run. The checks above have
    // already been made by then.
    if (info.exitCode < 0)
        GTEST_SKIP() << "pdfinfo is not installed (scripts/setup installs it)";
    QMap<QString, int> listed;
    // Captures the page number and the quoted name: a line like 3 [ Fit ] "new" is stored as new
    // with 2, counted from 0. Lines of another form are passed over.
    static const QRegularExpression line(QStringLiteral(R"re(^\s*(\d+)\s+\[.*\]\s+"(.*)"\s*$)re"));
    for (const QString& l : info.output.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = line.match(l); m.hasMatch())
            listed.insert(m.captured(2), m.captured(1).toInt() - 1);
    }
    // Only names held in one place are compared, as the map keeps a single page per name and
    // "shared" has two. A name pdfinfo did not list reads as -1.
    EXPECT_EQ(listed.value(QStringLiteral("new"), -1), pages[0]) << info.output.toStdString();
    EXPECT_EQ(listed.value(QStringLiteral("old"), -1), pages[1]) << info.output.toStdString();
}
