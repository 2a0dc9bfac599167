#include "OfficeJob.h"

#include "FileWrite.h"
#include "PdfEngine.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

std::function<void(int)> OfficeJob::testBeforePage;

namespace {

// The name of each kind in the report.
const char* const kReportNames[] = {"Word", "Excel", "PowerPoint"};

QString plural(int count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

} // namespace

QString OfficeJob::reportText(const Summary& s, int kind)
{
    if (s.cancelled)
        return tr("Stopped. Nothing was saved.");
    if (!s.ok)
        return tr("The export failed: %1").arg(s.error);
    QString text = kind == 1 ? tr("Exported %1 page%2 to Excel: %3 cells, %4 of them numbers.")
                                   .arg(s.pages)
                                   .arg(plural(s.pages))
                                   .arg(s.cells)
                                   .arg(s.numbers)
                             : tr("Exported %1 page%2 to %3: %4 paragraph%5, %6 picture%7.")
                                   .arg(s.pages)
                                   .arg(plural(s.pages), QLatin1String(kReportNames[qBound(0, kind, 2)]))
                                   .arg(s.paragraphs)
                                   .arg(plural(s.paragraphs))
                                   .arg(s.pictures)
                                   .arg(plural(s.pictures));
    if (s.picturesLeftOut > 0)
        text += s.picturesLeftOut == 1
            ? tr(" 1 picture was left out: a workbook holds the pages' text only.")
            : tr(" %1 pictures were left out: a workbook holds the pages' text only.").arg(s.picturesLeftOut);
    if (!s.replacedFonts.isEmpty())
        text += tr(" Fonts not on this PC were replaced: %1.").arg(s.replacedFonts.join(QStringLiteral(", ")));
    if (s.exact > 0)
        text += tr(" %1 page%2 laid out exactly (frames), as the text wouldn't flow on them.")
                    .arg(s.exact)
                    .arg(plural(s.exact));
    return text;
}

OfficeJob::OfficeJob(PdfEngine* engine, int doc, const QList<int>& pages, const QList<QSizeF>& pageSizes,
                     const OfficeExport::Options& options, const QString& path, const QString& title, QObject* parent)
    : BackgroundJob(parent)
    , engine(engine)
    , doc(doc)
    , pages(pages)
    , pageSizes(pageSizes)
    , options(options)
    , target(path)
    , title(title)
{
}

OfficeJob::~OfficeJob()
{
    // The work reads this object's members until it returns.
    stopAndJoin();
}

void OfficeJob::registerSummary()
{
    static const int id = qRegisterMetaType<OfficeJob::Summary>("OfficeJob::Summary");
    Q_UNUSED(id);
}

bool OfficeJob::start(QString* error)
{
    return startThread([this] { run(); }, error);
}

OfficeExport::Page OfficeJob::pageRecord(int index, bool* stopped) const
{
    *stopped = false;
    OfficeExport::Page page;
    page.page = index + 1;
    if (index >= 0 && index < pageSizes.size())
        page.size = pageSizes.at(index);
    const QSizeF size = OfficeExport::pageSizeOf(page);
    if (options.kind == 1) {
        const PageTextPtr text = engine->pageText(doc, index);
        if ((*stopped = PdfEngine::callStopped()))
            return page;
        if (text)
            for (const OfficeExport::Word& word : OfficeExport::wordsOf(*text))
                if (OfficeExport::meetsPage(word.box, size))
                    page.words.append(word);
        // Not written to the workbook, only counted for the report.
        for (const PdfEngine::PlacedPicture& picture : engine->placedPictures(doc, index, 16))
            if (OfficeExport::meetsPage(picture.rect, size))
                page.pictures.append(picture);
        return page;
    }
    const QList<TextBlock> blocks = engine->textBlocks(doc, index);
    if ((*stopped = PdfEngine::callStopped()))
        return page;
    for (const TextBlock& block : blocks) {
        // A block with no place is kept only when it holds no text (an empty paragraph).
        const bool blank = block.text.trimmed().isEmpty();
        if (blank ? block.rect.isNull() || OfficeExport::meetsPage(block.rect, size)
                  : OfficeExport::showsOnPage(block, size))
            page.blocks.append(block);
    }
    if (options.kind == 0) {
        page.runs = engine->textRuns(doc, index);
        if ((*stopped = PdfEngine::callStopped()))
            return page;
    }
    if (options.kind == 0)
        for (const PdfEngine::PlacedPicture& picture : engine->placedPictures(doc, index, 16))
            if (OfficeExport::meetsPage(picture.rect, size))
                page.pictures.append(picture);
    page.background = engine->renderWithoutText(doc, index, options.dpi / 72.0);
    *stopped = PdfEngine::callStopped();
    return page;
}

void OfficeJob::run()
{
    Summary s;
    s.path = target;
    // The package is written beside the file it replaces (a link's file for a link), which stays
    // whole until the finished package takes its place.
    const QString file = FileWrite::saveTarget(target, &s.error);
    const QString part = FileWrite::tempFileFor(file);
    if (!file.isEmpty() && FileWrite::isReadOnlyFile(file))
        s.error = tr("%1 is read-only, so it was not replaced.").arg(QFileInfo(target).fileName());

    std::unique_ptr<OfficeExport::Writer> writer = s.error.isEmpty() ? OfficeExport::Writer::create(options) : nullptr;
    bool ok = writer && writer->open(part, title);
    const int total = int(pages.size());
    int done = 0;
    for (int index : pages) {
        if (!ok)
            break;
        if (testBeforePage)
            testBeforePage(done);
        if (stopRequested) {
            s.cancelled = true;
            break;
        }
        bool stopped = false;
        const OfficeExport::Page page = pageRecord(index, &stopped);
        // A reading the person stopped (the busy box's Stop, quitting) ends the export as Stop does.
        if (stopped) {
            s.cancelled = true;
            break;
        }
        // A document closed meanwhile answers every question with nothing: that is no page to
        // write. Engine ids are never reused, so an open id after the reads means they were real.
        if (engine->info(doc).id != doc) {
            ok = false;
            s.error = tr("The document was closed before the export finished.");
            break;
        }
        ok = writer->addPage(page);
        if (options.kind == 1)
            s.picturesLeftOut += int(page.pictures.size());
        ++done;
        emit progress(done, total);
    }
    if (ok && !s.cancelled)
        ok = writer->finish();
    if (writer) {
        s.pages = writer->pages;
        s.paragraphs = writer->paragraphs;
        s.pictures = writer->pictures;
        s.cells = writer->cells;
        s.numbers = writer->numbers;
        s.exact = writer->exactPages;
        s.replacedFonts = writer->fontSubstitutions;
        if (!ok && !s.cancelled && s.error.isEmpty())
            s.error = writer->failureText();
        writer.reset();   // closes the package file
    } else if (s.error.isEmpty()) {
        s.error = tr("This kind of file can't be written.");
    }
    if (ok && !s.cancelled) {
        // One step that replaces the target: when it fails, the old file is still there whole.
        if (FileWrite::replaceFile(part, file, nullptr))
            s.ok = true;
        else
            s.error = tr("%1 couldn't be replaced (is it open in another program?).").arg(QFileInfo(target).fileName());
    }
    if (!s.ok)
        QFile::remove(part);
    emit finished(s);
}
