/*
 * Takes the steps of saving a document to disk one at a time: a fresh temporary name beside the
 * target, a copy written under that name, the copy opened again and checked, and the copy moved
 * over the target. Each test works in a temporary folder of its own and compares the error text or
 * what the folder holds afterwards. An empty error string stands for success. Calls that need
 * PDFium are handed to the engine's worker, and their results come back as plain strings, so no
 * document handle leaves it.
 */
#include "EditTestUtil.h"

#include "PdfEngine_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace EngineTest;
using namespace EditTest;

namespace {

// Two requests for one target must give different names in the target's own folder, so that the
// later rename stays inside one folder. The target "a.b.pdf" shows that only the last suffix is
// dropped: the name keeps "a.b".
TEST(WorkingCopies, NameShape)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.b.pdf"));
    const QString first = PdfEngine::tempFileFor(target);
    const QString second = PdfEngine::tempFileFor(target);
    EXPECT_NE(first, second);
    for (const QString& name : {first, second}) {
        const QFileInfo info(name);
        EXPECT_TRUE(info.isAbsolute());
        EXPECT_EQ(info.absolutePath(), QFileInfo(target).absolutePath());
        // The process and the machine that made it (its host name's MD5, first 8 digits), then a
        // random part.
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\.~a\.b\.quillmar-%1@[0-9a-f]{8}-[0-9a-f]{8}\.tmp$)").arg(::getpid()))
                        .match(info.fileName())
                        .hasMatch())
            << name.toStdString();
        // Only a name is handed out. The file must not exist yet, because the copy writer refuses
        // a path that is already taken.
        EXPECT_FALSE(info.exists());
    }
    // A relative path is made absolute first.
    EXPECT_EQ(QFileInfo(PdfEngine::tempFileFor(QStringLiteral("r.pdf"))).absolutePath(), QDir::currentPath());
}

// Runs `fn` on the engine's worker, where the library may be called.
template <typename F>
auto onWorker(PdfEngine& engine, F fn)
{
    // The function's own result comes back, so it has finished by then and callers may capture
    // their locals by reference.
    return engine.call(std::move(fn));
}

TEST(WorkingCopies, TheCheckOpensTheCopyAgain)
{
    QTemporaryDir dir;
    Fixture::Doc lockedDoc = Fixture::numberedPages(2);
    lockedDoc.userPassword = QStringLiteral("pw");
    const QString three = writeFile(dir, QStringLiteral("three.pdf"), Fixture::build(Fixture::numberedPages(3)));
    const QString locked = writeFile(dir, QStringLiteral("locked.pdf"), Fixture::build(lockedDoc));
    const QString junk = writeFile(dir, QStringLiteral("junk.pdf"), QByteArray("not a pdf\n").repeated(50));
    // Copies a reader must repair first: cut before the cross-reference table, as a disk that
    // refused the end of the file leaves it, and one that points at the wrong place for it.
    const QByteArray threeBytes = Fixture::build(Fixture::numberedPages(3));
    // The cut keeps the line break and drops everything from "xref" on. Searching with the break
    // in front skips the later "startxref", which has "start" before those letters.
    const QString cut =
        writeFile(dir, QStringLiteral("cut.pdf"), threeBytes.left(threeBytes.lastIndexOf("\nxref") + 1));
    QByteArray misplaced = threeBytes;
    // "startxref\n" is 10 characters long, so this is the first digit of the offset that follows
    // it.
    const qsizetype startxref = misplaced.lastIndexOf("startxref\n") + 10;
    // Only the digits up to the line break change. They stand behind the objects and the table, so
    // every offset in the table itself stays right and the pointer to the table is the one thing
    // wrong.
    misplaced.replace(startxref, misplaced.indexOf('\n', startxref) - startxref, "17");
    const QString wrongTable = writeFile(dir, QStringLiteral("misplaced.pdf"), misplaced);
    const QString damaged = QStringLiteral("The saved file is damaged: it opens only after a repair.");
    // An empty reason means that the copy passes. In the expected texts, PDFium's error 4 is a
    // missing or wrong password and error 3 is a file that is not a PDF.
    struct Case {
        QString path;
        QByteArray password;
        int pages;
        QString reason;
    } const cases[] = {
        {three, {}, 3, {}},
        {three, {}, 4, QStringLiteral("The saved file has 3 pages instead of 4.")},
        {locked, "pw", 2, {}},
        {locked, {}, 2, QStringLiteral("The saved file did not open again (PDFium error 4).")},
        {junk, {}, 1, QStringLiteral("The saved file did not open again (PDFium error 3).")},
        {cut, {}, 3, damaged},
        {wrongTable, {}, 3, damaged},
        {dir.filePath(QStringLiteral("absent.pdf")), {}, 1, QStringLiteral("The saved file could not be read back.")},
    };
    PdfEngine engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + std::to_string(c.pages));
        EXPECT_EQ(onWorker(engine, [&c] { return EngineFiles::verifySavedCopy(c.path, c.password, c.pages); }), c.reason);
    }
}

TEST(WorkingCopies, ReplaceIsOneStep)
{
    QTemporaryDir dir;
    const QString from = writeFile(dir, QStringLiteral("from"), "new");
    // Onto a destination that does not exist.
    QString error;
    EXPECT_TRUE(EngineFiles::replaceFile(from, dir.filePath(QStringLiteral("to")), &error));
    // The listing shows a move and not a copy: "from" is gone and nothing else was left in the
    // folder.
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"to"});
    // Over an existing file.
    const QString again = writeFile(dir, QStringLiteral("again"), "newer");
    EXPECT_TRUE(EngineFiles::replaceFile(again, dir.filePath(QStringLiteral("to")), &error));
    QFile to(dir.filePath(QStringLiteral("to")));
    ASSERT_TRUE(to.open(QIODevice::ReadOnly));
    EXPECT_EQ(to.readAll(), QByteArray("newer"));
    // A failed rename leaves the destination as it was and the copy for the caller.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("busy/inside")));
    const QString last = writeFile(dir, QStringLiteral("last"), "last");
    // A plain file cannot be renamed over a folder, whoever runs the test, so this failure needs
    // no permissions set up.
    EXPECT_FALSE(EngineFiles::replaceFile(last, dir.filePath(QStringLiteral("busy")), &error));
    EXPECT_EQ(error, QStringLiteral("Could not replace %1.").arg(dir.filePath(QStringLiteral("busy"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("busy/inside"))).isDir());
    EXPECT_TRUE(QFileInfo::exists(last));
}

TEST(WorkingCopies, TheWriterNeverOverwrites)
{
    QTemporaryDir dir;
    const QString existing = writeFile(dir, QStringLiteral(".~x.quillmar-00000000.tmp"), "keep me");
    PdfEngine engine;
    const QString error = onWorker(engine, [&] {
        FPDF_DOCUMENT doc = FPDF_CreateNewDocument();
        // The page stays in the document after its handle is closed; the handle is not needed for
        // writing.
        FPDF_ClosePage(FPDFPage_New(doc, 0, 100, 100));
        const QString e = EngineFiles::writeSaveCopy(doc, existing, FPDF_NO_INCREMENTAL, -1);
        FPDF_CloseDocument(doc);
        return e;
    });
    EXPECT_TRUE(error.startsWith(QStringLiteral("Couldn't write in %1 (").arg(QDir::toNativeSeparators(dir.path()))))
        << error.toStdString();
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
}

// Writes `bytes`, loaded into the library, to a working copy at `path` with the copy writer.
QString writeCopy(PdfEngine& engine, const QByteArray& bytes, const QString& path)
{
    // PDFium reads from the caller's buffer for as long as the document is open, so the document
    // is closed before the call returns and `bytes` can go.
    return onWorker(engine, [&] {
        FPDF_DOCUMENT doc = FPDF_LoadMemDocument64(bytes.constData(), size_t(bytes.size()), nullptr);
        if (!doc)
            return QStringLiteral("fixture did not load");
        const QString error = EngineFiles::writeSaveCopy(doc, path, FPDF_NO_INCREMENTAL, -1);
        FPDF_CloseDocument(doc);
        return error;
    });
}

TEST(WorkingCopies, AShortWriteLeavesNothingBehind)
{
    QTemporaryDir dir;
    PdfEngine engine;
    const QByteArray bytes = Fixture::build(Fixture::numberedPages(4));
    const QString copy = PdfEngine::tempFileFor(dir.filePath(QStringLiteral("out.pdf")));
    ASSERT_EQ(writeCopy(engine, bytes, copy), QString());
    const qint64 full = QFileInfo(copy).size();
    ASSERT_GT(full, 1024);
    EXPECT_EQ(onWorker(engine, [&] { return EngineFiles::verifySavedCopy(copy, {}, 4); }), QString());
    // The second write uses the same path and would be refused if the first copy were still there.
    ASSERT_TRUE(QFile::remove(copy));

    QString error;
    {
        // Half of the size just measured lets the write start and then fail partway. The limit
        // ends with this block, before the results are checked.
        const FileSizeLimit limit(rlim_t(full / 2));
        error = writeCopy(engine, bytes, copy);
    }
    EXPECT_EQ(error, QStringLiteral("The disk refused the data (is it full?)."));
    EXPECT_TRUE(folderEntries(dir.path()).isEmpty());
}

TEST(WorkingCopies, AFolderThatRefusesFiles)
{
    QTemporaryDir dir;
    PdfEngine engine;
    const QByteArray bytes = Fixture::build(Fixture::numberedPages(1));
    // The system's own reason stands between the brackets and differs by case, so only the start
    // and the end of the message are compared.
    auto expectRefused = [&](const QString& folder) {
        const QString error = writeCopy(engine, bytes, PdfEngine::tempFileFor(folder + QStringLiteral("/out.pdf")));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Couldn't write in %1 (").arg(QDir::toNativeSeparators(folder))))
            << error.toStdString();
        EXPECT_TRUE(error.endsWith(QLatin1String(").")));
    };
    // A "folder" that is a file.
    expectRefused(writeFile(dir, QStringLiteral("plain"), "x"));
    // The case above holds for the superuser too, since no file can be made below a plain file.
    // The one that follows rests on permissions.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into read-only folders";
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    expectRefused(locked);
    // Write permission comes back first, as a file left inside could not be deleted without it.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(folderEntries(locked).isEmpty());
}

} // namespace
