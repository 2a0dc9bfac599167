#include "DocumentWindowTest.h"

#include "CreatePdf.h"
#include "DocumentTab.h"
#include "FileSizeLimit.h"
#include "FixtureBuilder.h"
#include "MainWindow.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// Every route that writes a person's file, run into a file system with no room for it: the file of
// that name that was there stays byte for byte, nothing else is left behind, and the window says
// that the disk refused the data. The room left is none, and one block less than the file needs,
// where a writer that keeps its last block in a buffer finds out only when it closes the file.
namespace {

constexpr qint64 kBlock = 4096;

// A small file system of its own at `folder`: a tmpfs where this process may mount one (it runs
// as root), otherwise the folder as it is, with a file size limit for the writes that follow.
class SmallDisk {
public:
    explicit SmallDisk(const QString& folder)
        : folder(folder)
    {
        QDir().mkpath(folder);
        mounted = ::geteuid() == 0
                  && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                             "size=8m,mode=0755")
                         == 0;
    }
    ~SmallDisk()
    {
        limit.reset();
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Takes all the room but `room` bytes (whole blocks): the tmpfs is filled by one file; without
    // one, no file may grow past `room`.
    void leave(qint64 room)
    {
        if (!mounted) {
            limit = std::make_unique<Fixture::FileSizeLimit>(rlim_t(std::max<qint64>(room, 1)));
            return;
        }
        const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/.filler")).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray block(int(kBlock), 'f');
        qint64 size = 0;
        while (::write(fd, block.constData(), size_t(block.size())) == ssize_t(block.size()))
            size += kBlock;
        ASSERT_EQ(::ftruncate(fd, off_t(size - room)), 0);
        ::fsync(fd);
        ::close(fd);
    }

    const QString folder;
    bool mounted = false;

private:
    std::unique_ptr<Fixture::FileSizeLimit> limit;
};

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under `folder` (relative paths, hidden ones too), the filler left out.
QStringList filesUnder(const QString& folder)
{
    QStringList names;
    const QDir root(folder);
    for (const QFileInfo& entry : root.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.isDir()) {
            for (const QString& inner : filesUnder(entry.filePath()))
                names << entry.fileName() + QLatin1Char('/') + inner;
        } else if (entry.fileName() != QLatin1String(".filler")) {
            names << entry.fileName();
        }
    }
    names.sort();
    return names;
}

// One page with a JPEG drawn on it, a text comment, and an attached text file of 6.5 KB.
Fixture::Doc writtenEverywhere()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.streams.append({"/Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceCMYK "
                        "/BitsPerComponent 8 /Filter /DCTDecode",
                        Fixture::cmykJpeg(64, 48)});
    Fixture::Page& page = doc.pages[0];
    page.resources = "/XObject << /Logo {{stream:0}} >>";
    page.content = "q 128 0 0 96 300 500 cm /Logo Do Q 0.2 0.4 0.8 rg 72 100 400 300 re f";
    page.annots = {"<< /Subtype /Text /Rect [72 720 92 740] /Contents (Check the totals) /T (Ann) /NM (note-1) >>"};
    QByteArray text;
    for (int i = 0; text.size() < 6666; ++i)
        text += "Line " + QByteArray::number(i) + " of the attached notes.\n";
    doc.attachments = {{QStringLiteral("att.txt"), QString(), text}};
    return doc;
}

struct Route {
    const char* name;
    QString written;        // the file the route writes, relative to its folder
    QStringList steps;      // "%1" stands for the folder
    QStringList inputs;     // further files the route reads from its folder, made before it runs
};

class FullDisk : public DocumentWindowTest {
protected:
    // Runs the route's steps with its files in `folder`; what the window said.
    QString run(const Route& route, const QString& folder)
    {
        QString said;
        for (const QString& step : route.steps) {
            const std::string out = notes([&] { window().runTestStep(QString(step).replace(QLatin1String("%1"), folder)); });
            said += QString::fromStdString(out);
        }
        return said;
    }

    // Lays out the file a route will replace, its inputs and the folders they are in.
    void layOut(const Route& route, const QString& folder)
    {
        const QStringList names = QStringList(route.inputs) << route.written;
        for (const QString& name : names) {
            const QString path = QDir(folder).filePath(name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(name == route.written ? earlier : input);
        }
    }

    QByteArray earlier = "The earlier file of this name, which must survive.\n";
    QByteArray input;
};

TEST_F(FullDisk, EveryWriteRouteLeavesTheEarlierFileOrWritesAWholeOne)
{
    const DocumentTab* tab = openTab(writtenEverywhere());
    ASSERT_TRUE(tab);
    const QString base = QFileInfo(tab->filePath).completeBaseName();
    input = Fixture::build(Fixture::numberedPages(2));
    const QList<Route> routes{
        {"comments", "c.xfdf", {"exportcmt:xfdf|%1/c.xfdf"}, {}},
        {"embedded picture", "pictures/" + base + " - page 1 - picture 1.jpg",
         {"nextexport:pictures|||||0||16|%1/pictures", "file.export"}, {}},
        {"page as PNG", "png/" + base + " - page 1.png", {"nextexport:pages|png|150||1|0|0|16|%1/png", "file.export"}, {}},
        {"pages as TIFF", "tif/" + base + ".tif", {"nextexport:pages|tif|100||1|0|1|16|%1/tif", "file.export"}, {}},
        {"compressed copy", "small.pdf", {"nextcompress:0", "nextpath:%1/small", "file.compress"}, {}},
        {"attachment", "att.txt", {"nextpath:%1/att.txt", "attach:save|0"}, {}},
        {"Bates numbering", "in1_Bates.pdf",
         {"nextpaths:%1/in1.pdf", R"(batesfiles:{"batesPrefix":"ACME-","batesDigits":4,"batesStart":1})"}, {"in1.pdf"}},
        {"picture saved", "pic.jpg", {"objselect:1|1", "nextpath:%1/pic.jpg", "obj.saveImage"}, {}},
        {"printed to a file", "printed.pdf", {"print:sizing=fit|%1/printed.pdf"}, {}},
        {"Office export", "o.docx", {"nextoffice:word|||||%1/o.docx", "file.exportOffice", "officewait"}, {}},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        // With room enough the route writes its file whole; its size says how much room it needs.
        const QString roomy = dir.filePath(QStringLiteral("roomy-%1").arg(&route - routes.data()));
        layOut(route, roomy);
        const QString fine = run(route, roomy);
        const qint64 size = QFileInfo(QDir(roomy).filePath(route.written)).size();
        ASSERT_NE(contents(QDir(roomy).filePath(route.written)), earlier) << fine.toStdString();
        ASSERT_FALSE(fine.contains(QLatin1String("Couldn't"))) << fine.toStdString();
        ASSERT_GT(size, 0) << fine.toStdString();

        for (const qint64 room : {qint64(0), (size - 1) / kBlock * kBlock}) {
            SCOPED_TRACE(room);
            SmallDisk disk(dir.filePath(QStringLiteral("full-%1-%2").arg(&route - routes.data()).arg(room)));
            layOut(route, disk.folder);
            const QStringList before = filesUnder(disk.folder);
            disk.leave(room);
            const QString said = run(route, disk.folder);
            const QString target = QDir(disk.folder).filePath(route.written);
            const QByteArray now = contents(target);
            ASSERT_TRUE(QFileInfo::exists(target)) << said.toStdString();
            // Whole when written at all: never a file cut short in the earlier one's place.
            if (now != earlier)
                EXPECT_EQ(now.size(), size) << said.toStdString();
            else
                EXPECT_TRUE(said.contains(QLatin1String("The disk refused the data"))) << said.toStdString();
            EXPECT_EQ(filesUnder(disk.folder).join(QLatin1Char(' ')), before.join(QLatin1Char(' '))) << said.toStdString();
        }
    }
}

// A split that the disk stops part way names the files it left in the folder.
TEST_F(FullDisk, ASplitThatStopsNamesTheFilesItLeft)
{
    openTab(Fixture::numberedPages(6));
    SmallDisk disk(dir.filePath(QStringLiteral("full")));
    disk.leave(3 * kBlock);
    window().testNextPath = QStringLiteral("1|") + disk.folder;
    const QString said = QString::fromStdString(notes([this] { window().splitDocument(); }));
    const QStringList left = filesUnder(disk.folder);
    ASSERT_FALSE(left.isEmpty()) << said.toStdString();
    ASSERT_LT(left.size(), 6) << said.toStdString();
    EXPECT_TRUE(said.contains(QLatin1String("The disk refused the data"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("%1 of 6 files were written before it stopped: %2.")
                                  .arg(left.size())
                                  .arg(left.join(QStringLiteral(", ")))))
        << said.toStdString();
}

// A PDF made from a text file goes to its output whole or not at all.
TEST_F(FullDisk, APdfMadeFromTextIsWholeOrNotThere)
{
    const QString text = writeBytes(QStringLiteral("notes.txt"), QByteArray(20000, 'w').replace(70, 1, "\n"));
    SmallDisk disk(dir.filePath(QStringLiteral("full")));
    const QString output = disk.folder + QStringLiteral("/notes.pdf");
    QString error;
    CreatePdf::Options options;
    disk.leave(kBlock);
    EXPECT_FALSE(CreatePdf::toPdf(text, CreatePdf::TextFile, options, output, dir.path(), {}, &error, nullptr));
    EXPECT_TRUE(error.contains(QLatin1String("The disk refused the data"))) << error.toStdString();
    EXPECT_EQ(filesUnder(disk.folder).join(QLatin1Char(' ')), QString());
}

// The last page read of a file is kept as the window closes: when the store refuses it (a full
// disk), the person is told while the window still stands, not after it has gone.
TEST_F(FullDisk, ASettingRefusedWhileClosingIsToldBeforeTheWindowGoes)
{
    ASSERT_TRUE(writeSetting(Settings::kReopenAtLastPage, true));
    ASSERT_TRUE(openTab(Fixture::numberedPages(3)));
    QString told;
    bool windowStood = false;
    {
        InteractiveScope asking;
        answerNextModal([&](QWidget* shown) {
            auto* box = qobject_cast<QMessageBox*>(shown);
            ASSERT_TRUE(box);
            told = box->text();
            windowStood = window().isVisible();
            box->accept();
        });
        const Fixture::FileSizeLimit full(1);
        EXPECT_TRUE(window().close());
    }
    EXPECT_TRUE(told.contains(QLatin1String("lastPages")) && told.contains(QLatin1String("couldn't be kept")))
        << told.toStdString();
    EXPECT_TRUE(windowStood);
    EXPECT_FALSE(window().isVisible());
}

} // namespace
