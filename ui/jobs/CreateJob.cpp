/*
 * Turns an ordered list of files and web addresses into one PDF on a worker thread and reports the
 * outcome in a Summary. run() prepares a private work folder, sweeps old ones, then takes one of
 * two roads: a single input that needs converting becomes a file directly, and other lists are
 * appended to a new engine document. On the second road n is both the page count so far and the
 * place where the next page goes, so pages and bookmark targets stay in step. stopRequested is the
 * state shared with the GUI thread; it is polled between steps and handed to the converters as a
 * callback. Each way out of run() emits finished once, as its last act.
 */
#include "CreateJob.h"

#include "PdfEngine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

std::function<void(int)> CreateJob::testBeforeInput;

namespace {

// The name the job stands for in the list of programs: pictures placed as pages, PDFs imported.
const QString kOwnProgram = QStringLiteral("Quillmar");

// The input is shown by its display name, so a failure reads as "name: reason" in the final
// report.
void noteFailure(CreateJob::Summary& s, const QString& input, const QString& reason)
{
    s.failures.append(QStringLiteral("%1: %2").arg(CreatePdf::displayName(input), reason));
}

// Adds a program's name or a note to a summary's list, each once.
void addOnce(QList<QString>& list, const QString& text)
{
    // An empty text is skipped, so callers may pass a program or note that a conversion left
    // unset.
    if (!text.isEmpty() && !list.contains(text))
        list.append(text);
}

QString uuidName()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

CreateJob::CreateJob(PdfEngine* engine, const QList<QString>& inputs, const CreatePdf::Options& options,
                     QObject* parent)
    : BackgroundJob(parent)
    , engine(engine)
    , inputs(inputs)
    , options(options)
{
}

CreateJob::~CreateJob()
{
    // The work reads this object's members until it returns.
    stopAndJoin();
}

void CreateJob::registerSummary()
{
    // The static makes the registration happen once however often this is called. The type must be
    // registered before finished crosses threads, because a queued signal copies its arguments
    // through the meta-type system.
    static const int id = qRegisterMetaType<CreateJob::Summary>("CreateJob::Summary");
    Q_UNUSED(id);
}

bool CreateJob::start(QString* error)
{
    // The lambda holds a bare pointer to this job, which is why the destructor has to join the
    // thread before the members go.
    return startThread([this] { run(); }, error);
}

QString CreateJob::workRoot(QString* error)
{
    // Under the user's own cache folder rather than the shared temporary one: there nobody else
    // can put a folder or a link of the same name first, or read the converted documents.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache)) {
        *error = QObject::tr("There is no folder for work files.");
        return QString();
    }
    const QString root = QDir(cache).filePath(QStringLiteral("create"));
    const QByteArray native = QFile::encodeName(root);
    // An existing entry is accepted here only provisionally; what it is and who owns it is checked
    // next.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QObject::tr("The folder for work files can't be made.");
        return QString();
    }
    struct stat st {};
    // lstat looks at the entry itself, not at what it points to, so a symbolic link named "create"
    // fails S_ISDIR even when its target is a folder of the user's own.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        *error = QObject::tr("The folder for work files isn't a folder of your own: %1").arg(root);
        return QString();
    }
    // A folder that already existed may have wider rights: 0755 differs from 0700 and is narrowed,
    // while 0700 skips the chmod.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        *error = QObject::tr("The folder for work files can't be made private: %1").arg(root);
        return QString();
    }
    return root;
}

void CreateJob::sweep(const QString& root)
{
    // The two days leave alone the folders of runs still going and of direct files that a tab may
    // still have open.
    const QDateTime limit = QDateTime::currentDateTime().addDays(-2);
    const QDir dir(root);
    // A link among them is no work folder of ours: it is neither followed nor swept.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden))
        if (!entry.isSymLink() && entry.lastModified() < limit)
            QDir(entry.absoluteFilePath()).removeRecursively();   // removes links inside, never their targets
}

// Works on copies and recurses through the children, so the given outline stays as it was. With
// offset 5 an item on page 0 moves to page 5, at each depth.
QList<OutlineItem> CreateJob::shiftOutline(const QList<OutlineItem>& items, int offset)
{
    QList<OutlineItem> shifted;
    shifted.reserve(items.size());
    for (const OutlineItem& item : items) {
        OutlineItem copy = item;
        copy.path.clear();
        // A negative page means the item has no page to shift; it keeps that value, but its
        // children are still shifted.
        if (copy.page >= 0) {
            copy.page += offset;
            copy.targetChanged = true;
            copy.top = -1;
        }
        copy.children = shiftOutline(item.children, offset);
        shifted.append(copy);
    }
    return shifted;
}

void CreateJob::run()
{
    Summary s;
    // Given to the converters so that a long conversion can notice the stop button while it runs.
    const auto cancelTest = [this] { return stopRequested.load(); };

    QString why;
    const QString root = workRoot(&why);
    if (root.isEmpty()) {
        s.failures.append(why);
        emit finished(s);
        return;
    }
    sweep(root);
    // A folder of its own for each run keeps fixed names such as part-1.pdf from clashing with
    // those of another run.
    const QString work = QDir(root).filePath(uuidName());
    if (!QDir().mkpath(work)) {
        s.failures.append(tr("The folder for work files can't be made."));
        emit finished(s);
        return;
    }

    const int total = int(inputs.size());
    // The test relies on the order of the Kind values: those from TextFile on go through a
    // converter. A lone picture or PDF takes the assembling road below.
    if (total == 1 && CreatePdf::kindOf(inputs.first()) >= CreatePdf::TextFile) {
        const QString input = inputs.first();
        const CreatePdf::Kind kind = CreatePdf::kindOf(input);
        emit progress(0, 1, CreatePdf::displayName(input));
        if (testBeforeInput)
            testBeforeInput(0);
        // An address can't serve as a file name, so web pages get a fixed one. For a file only the
        // last suffix goes: "report.v2.docx" gives "report.v2.pdf".
        const QString base =
            CreatePdf::isWebAddress(input) ? QStringLiteral("Web page") : QFileInfo(input).completeBaseName();
        const QString direct = QDir(work).filePath(base + QStringLiteral(".pdf"));
        QString error;
        QString program;
        QString note;
        // The result is looked at before the stop flag, so a conversion that finished just as the
        // user pressed stop is kept. A false result with the flag set counts as a stop, not as a
        // failure of the input.
        if (CreatePdf::toPdf(input, kind, options, direct, work, cancelTest, &error, &program, &note)) {
            s.directPath = direct;
            s.made = 1;
            addOnce(s.programs, program);
            addOnce(s.notes, note);
        } else if (stopRequested) {
            s.cancelled = true;
        } else {
            noteFailure(s, input, error);
        }
        // The new tab opens from the direct file, so its folder stays until a later sweep.
        if (s.directPath.isEmpty())
            QDir(work).removeRecursively();
        emit progress(1, 1, QString());
        emit finished(s);
        return;
    }

    const int document = engine->createDocument();
    if (document == 0) {
        s.failures.append(tr("PDFium couldn't make a new document."));
        QDir(work).removeRecursively();
        emit finished(s);
        return;
    }

    PicturePageOptions pictureOptions;
    pictureOptions.fit = options.fitPictures;
    // Both sides must be positive for the chosen paper to be used; a size with a width but zero
    // height falls back to the default paper.
    pictureOptions.paper = options.paper.width() > 0 && options.paper.height() > 0 ? options.paper
                                                                                    : CreatePdf::defaultPaper();
    pictureOptions.margin = 18;
    int n = 0;
    QList<OutlineItem> bookmarks;

    for (int i = 0; i < total; ++i) {
        if (testBeforeInput)
            testBeforeInput(i);
        // Checked after the test hook, so a hook that requests a stop takes effect before the same
        // input is touched.
        if (stopRequested) {
            s.cancelled = true;
            break;
        }
        const QString input = inputs.at(i);
        const QString name = CreatePdf::displayName(input);
        const CreatePdf::Kind kind = CreatePdf::kindOf(input);
        // Remembers where this input's pages begin. Afterwards n > first tells whether it gave
        // any, and first is the target of its bookmark.
        const int first = n;
        QList<OutlineItem> ownOutline;
        emit progress(i, total, name);

        if (kind == CreatePdf::Picture) {
            QString error;
            const int count = CreatePdf::pictureCount(input, &error);
            // With a count of zero or less the loop below doesn't run, so the input adds no pages
            // and no bookmark.
            if (count < 1)
                noteFailure(s, input, error);
            for (int f = 0; f < count; ++f) {
                if (stopRequested)
                    break;
                if (count != 1)
                    emit progress(i, total, tr("%1, page %2 of %3").arg(name, QString::number(f + 1), QString::number(count)));
                PicturePage page;
                // An unreadable frame ends this input, but frames already placed stay: if the
                // third of five fails, two pages remain and the input still counts as made.
                if (!CreatePdf::readPicture(input, f, &page, &error)) {
                    noteFailure(s, input, error);
                    break;
                }
                PdfEngine::EditResult result = engine->addPicturePage(document, n, page, pictureOptions);
                // Here "jpeg" is a signal from the engine rather than a text for the user. When
                // the pixels can't be read either, the reader's own reason takes its place.
                if (!result.ok && result.error == QLatin1String("jpeg")) {
                    // The engine can't embed these JPEG bytes as they are: place the pixels instead.
                    if (CreatePdf::readPicturePixels(input, f, &page, &error))
                        result = engine->addPicturePage(document, n, page, pictureOptions);
                    else
                        result.error = error;
                }
                if (!result.ok) {
                    noteFailure(s, input, result.error);
                    break;
                }
                ++n;
            }
            if (n > first)
                addOnce(s.programs, kOwnProgram);
        } else {
            QString file = input;
            QString program = kOwnProgram;
            if (kind != CreatePdf::Pdf) {
                // Numbered by position, so the same input listed twice gets two different part
                // files.
                file = QDir(work).filePath(QStringLiteral("part-%1.pdf").arg(i + 1));
                QString error;
                QString note;
                if (!CreatePdf::toPdf(input, kind, options, file, work, cancelTest, &error, &program, &note)) {
                    // Leaves the input loop; the code after it closes the unfinished document, and
                    // the part file goes with the work folder.
                    if (stopRequested) {
                        s.cancelled = true;
                        break;
                    }
                    noteFailure(s, input, error);
                    QFile::remove(file);
                    continue;
                }
                addOnce(s.notes, note);
            }
            // Opened only to read the bookmarks, then closed again. If opening fails the outline
            // stays empty, and the import below supplies the reason for the report.
            const DocInfo own = engine->open(file, QByteArray());
            if (own.id != 0) {
                ownOutline = own.outline;
                engine->close(own.id);
            }
            const PdfEngine::EditResult result = engine->importPages(document, file, QByteArray(), QString(), n);
            if (result.ok) {
                // The import went in at n, the end of the document, so adding the imported count
                // moves n to the new end: 4 pages plus 3 imported gives 7.
                n += result.number;
                addOnce(s.programs, program);
            } else {
                noteFailure(s, input,
                            result.error == QLatin1String("password") ? tr("it is protected by a password")
                                                                      : result.error);
            }
            // A part file never outlives its import; an input PDF is never touched.
            if (file != input)
                QFile::remove(file);
        }

        if (n > first) {
            ++s.made;
            OutlineItem bookmark;
            bookmark.title = CreatePdf::isWebAddress(input) ? input : QFileInfo(input).completeBaseName();
            bookmark.page = first;
            // The input's own bookmarks hang below its title and move with its pages: when the
            // input starts at page index 4, a child aimed at its page index 2 now aims at 6.
            bookmark.children = shiftOutline(ownOutline, first);
            bookmark.targetChanged = true;
            bookmark.top = -1;
            bookmarks.append(bookmark);
        }
    }
    emit progress(total, total, QString());

    if (s.cancelled || n == 0) {
        // Nothing is kept, not even pages already made.
        engine->close(document);
    } else {
        if (bookmarks.size() >= 2) {
            const PdfEngine::EditResult written = engine->setOutline(document, bookmarks);
            // Failing to write bookmarks is reported among the failures, yet the document and its
            // pages are kept.
            if (!written.ok)
                s.failures.append(tr("The bookmarks couldn't be written: %1").arg(written.error));
        }
        s.document = document;
        s.pages = n;
    }
    QDir(work).removeRecursively();
    emit finished(s);
}
