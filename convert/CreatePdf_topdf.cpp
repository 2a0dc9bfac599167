#include "CreatePdf.h"
#include "CreatePdf_p.h"

#include "FileWrite.h"
#include "OfficeConvert.h"
#include "Platform.h"
#include "TextMaps.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QMutex>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPalette>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <numeric>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace CreatePdf {

namespace {

constexpr qint64 kMaxTextBytes = 64 * 1024 * 1024;
constexpr int kWebLimitSeconds = 240;
// What one LibreOffice process may map: some five times what it maps for an ordinary document.
constexpr qint64 kOfficeMemoryLimit = qint64(3) << 30;
std::atomic<qint64> s_officeMemoryLimit{kOfficeMemoryLimit};
constexpr double kTextMargin = 54;   // points, each side

std::atomic<int> s_libreOfficeRuns{0};

QMutex s_helperMutex;
QString s_helperProgram;

const QString kStopped = QStringLiteral("Stopped.");
const QString kCouldNotOpen = QStringLiteral("The file couldn't be opened.");

// Keeps a page printed without scripts from running any: scripts and plug-ins are refused.
const QByteArray kScriptGuard =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; object-src 'none'\"/>";

// The most address space, in bytes, that a process of the process group `group` has mapped in
// its life so far (its high-water mark, so that a peak between two looks is not missed); 0 when
// none is found.
qint64 peakAddressSpace(qint64 group)
{
    qint64 largest = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    const auto readAll = [](const char* path, char* buffer, size_t size) -> ssize_t {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        const ssize_t got = ::read(fd, buffer, size - 1);
        ::close(fd);
        if (got > 0)
            buffer[got] = '\0';
        return got;
    };
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[sizeof entry->d_name + 16];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        char buffer[4096];
        if (readAll(path, buffer, sizeof buffer) <= 0)
            continue;
        // After the name in parentheses (which may hold anything) come the state (field 3), the
        // parent and the process group (field 5).
        char* at = std::strrchr(buffer, ')');
        if (!at)
            continue;
        long long processGroup = -1;
        if (std::sscanf(at + 1, " %*s %*s %lld", &processGroup) != 1 || processGroup != group)
            continue;
        std::snprintf(path, sizeof path, "/proc/%s/status", entry->d_name);
        if (readAll(path, buffer, sizeof buffer) <= 0)
            continue;
        if (const char* peak = std::strstr(buffer, "\nVmPeak:"))
            largest = std::max(largest, qint64(std::strtoll(peak + 8, nullptr, 10)) * 1024);
    }
    ::closedir(proc);
    return largest;
}

// Ends the whole process group the runner started the child in: LibreOffice's start script hands
// the work to a program of its own, which a kill of the script alone would leave running.
void endGroup(QProcess& process)
{
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    process.kill();
    process.waitForFinished(5000);
}

} // namespace

bool looksLikePdf(const QString& path)
{
    QFile file;
    if (!Platform::openRegularFile(file, path) || file.size() <= 64)
        return false;
    return file.read(5) == "%PDF-";
}

QString timeLimitSentence(const QString& converter, int limitSeconds)
{
    if (limitSeconds < 120)
        return QStringLiteral("%1 took longer than %2 seconds and was ended.").arg(converter).arg(limitSeconds);
    return QStringLiteral("%1 took longer than %2 minutes and was ended.").arg(converter).arg(limitSeconds / 60);
}

QString memoryLimitSentence(const QString& converter, qint64 memoryLimit)
{
    return QStringLiteral("The file is too large to convert: %1 needed more than %2 MB of memory and was ended.")
        .arg(converter)
        .arg(memoryLimit >> 20);
}

bool runConverterProcess(const QString& program, const QStringList& arguments, int limitSeconds,
                         const std::function<bool()>& cancel, const QString& converter, QString* error,
                         QByteArray* standardError, bool* ended, qint64 memoryLimit)
{
    if (ended)
        *ended = false;
    QProcess process;
    // Its own process group, so that a stop ends everything the converter started; with a memory
    // limit, each of its processes may map at most that much.
    process.setChildProcessModifier([memoryLimit] {
        ::setpgid(0, 0);
        if (memoryLimit > 0) {
            const rlimit limit{rlim_t(memoryLimit), rlim_t(memoryLimit)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
    });
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(30000)) {
        *error = QStringLiteral("%1 couldn't be started (%2).").arg(converter, process.errorString());
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    process.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    const qint64 group = process.processId();
    qint64 largest = 0;   // the most address space a process of the group was seen to have mapped
    for (;;) {
        process.waitForFinished(200);
        if (memoryLimit > 0 && process.state() != QProcess::NotRunning) {
            largest = std::max(largest, peakAddressSpace(group));
            // Near the limit the converter is about to fail on memory (or stuck after it did).
            if (largest >= memoryLimit - memoryLimit / 16) {
                if (ended)
                    *ended = true;
                endGroup(process);
                *error = memoryLimitSentence(converter, memoryLimit);
                return false;
            }
        }
        if (process.state() == QProcess::NotRunning) {
            const QByteArray errors = process.readAllStandardError();
            if (standardError)
                *standardError = errors;
            // A converter that mapped half its allowance or more ran out of it, or came close
            // enough that an allocation refused to it may have been passed over: LibreOffice then
            // drops what it couldn't hold and ends well with a PDF of the rest. Its own words (a
            // crash report, or none) would not say so.
            if (memoryLimit > 0 && largest >= memoryLimit / 2) {
                *error = memoryLimitSentence(converter, memoryLimit);
                return false;
            }
            if (process.exitStatus() == QProcess::CrashExit) {
                *error = QStringLiteral("%1 stopped unexpectedly.").arg(converter);
                return false;
            }
            if (process.exitCode() != 0) {
                const QString said = QString::fromUtf8(errors).trimmed();
                *error = said.isEmpty()
                    ? QStringLiteral("%1 reported an error (exit code %2).").arg(converter).arg(process.exitCode())
                    : said;
                return false;
            }
            return true;
        }
        if (cancel && cancel()) {
            if (ended)
                *ended = true;
            endGroup(process);
            *error = kStopped;
            return false;
        }
        if (clock.elapsed() > qint64(limitSeconds) * 1000) {
            if (ended)
                *ended = true;
            endGroup(process);
            *error = timeLimitSentence(converter, limitSeconds);
            return false;
        }
    }
}

QString decodeText(const QByteArray& bytes, int* replaced)
{
    if (replaced)
        *replaced = 0;
    // The whole file in one piece: a sequence cut off at its end is an error, not a rest kept
    // for bytes that never come (a Latin-1 file ending in "é" would lose that letter).
    const auto whole = QStringDecoder::Flag::Stateless;
    QString text;
    if (const auto encoding = QStringConverter::encodingForData(bytes)) {
        text = QStringDecoder(*encoding, whole).decode(bytes);
    } else {
        QStringDecoder utf8(QStringDecoder::Utf8, whole);
        text = utf8.decode(bytes);
        if (utf8.hasError()) {
            // A file whose letters beyond ASCII are mostly good UTF-8 is UTF-8 with a few bad
            // bytes, each shown as U+FFFD. One with none is not UTF-8: the system's 8-bit
            // encoding is UTF-8 itself on Linux, so it is read as Windows-1252 (Latin-1 with the
            // typographic letters), and "café" stays "café".
            const qsizetype bad = text.count(QChar::ReplacementCharacter) - bytes.count("\xEF\xBF\xBD");
            qsizetype good = 0;
            for (const QChar c : std::as_const(text))
                good += c.unicode() >= 0x80 && c != QChar::ReplacementCharacter && !c.isLowSurrogate() ? 1 : 0;
            if (good > 0 && good >= bad) {
                if (replaced)
                    *replaced = int(std::min<qsizetype>(bad, INT_MAX));
            } else {
                QStringDecoder windows("windows-1252");
                text = windows.isValid() ? QString(windows.decode(bytes)) : QString::fromLatin1(bytes);
            }
        }
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QString plainText(const QByteArray& bytes, int* replaced)
{
    QString text = decodeText(bytes, replaced);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QByteArray inertHtml(QByteArray html, const QString& folder)
{
    if (html.startsWith("\xFF\xFE") || html.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(html.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        html = "\xEF\xBB\xBF" + QString(decoder.decode(html.mid(2))).toUtf8();
    }
    // A byte-order mark stays in front, where the web engine looks for it.
    const qsizetype start = html.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const QByteArray head = html.left(65536).toLower();
    qsizetype at = -1;
    for (qsizetype from = head.indexOf("<head"); from >= 0; from = head.indexOf("<head", from + 5)) {
        const char next = from + 5 < head.size() ? head[from + 5] : '\0';
        if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
            const qsizetype close = head.indexOf('>', from);
            at = close < 0 ? start : close + 1;
            break;
        }
    }
    if (at < 0)
        at = start;
    const QByteArray base = "<base href=\"" + QUrl::fromLocalFile(folder + QLatin1Char('/')).toEncoded() + "\"/>";
    return html.insert(at, kScriptGuard + base);
}

QByteArray svgPage(const QString& svgPath)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\">" + kScriptGuard
        + "<style>html,body{margin:0}img{display:block;max-width:100%}</style></head><body><img src=\""
        + QUrl::fromLocalFile(QFileInfo(svgPath).absoluteFilePath()).toEncoded() + "\"></body></html>";
}

namespace {

const QString kScripting = QStringLiteral("/org.openoffice.Office.Common/Security/Scripting");

// Whether LibreOffice reads its settings file with our items as the last word on macros and
// links: the file well-formed, the registry's items at its root, and the root's last items ours.
bool oursComeLast(const QByteArray& xml)
{
    static const QString registry = QStringLiteral("http://openoffice.org/2001/registry");
    QXmlStreamReader reader(xml);
    QStringList items;   // the root's items, each as "path name=value"
    QString item;
    bool root = false;
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && depth-- == 2)
            items << item;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        switch (++depth) {
        case 1:
            root = reader.name() == QLatin1String("items") && reader.namespaceUri() == registry;
            break;
        case 2:
            item = attributes.value(registry, QLatin1String("path")).toString();
            break;
        case 3:
            item += QLatin1Char(' ') + attributes.value(registry, QLatin1String("name")).toString();
            break;
        default:
            item += QLatin1Char('=') + reader.readElementText(QXmlStreamReader::IncludeChildElements);
            --depth;
            break;
        }
    }
    const QStringList ours{kScripting + QStringLiteral(" DisableMacrosExecution=true"),
                           kScripting + QStringLiteral(" MacroSecurityLevel=3"),
                           kScripting + QStringLiteral(" BlockUntrustedRefererLinks=true")};
    return !reader.hasError() && root && items.size() >= ours.size() && items.mid(items.size() - ours.size()) == ours;
}

} // namespace

bool restrictOfficeProfile(const QString& profileFolder)
{
    // LibreOffice keeps its settings in this file; the ones that matter go in as our own items,
    // replacing whatever the profile said about them: no macro runs, and no linked content
    // (a picture on a server, a linked file) is fetched for a document.
    const QString path = profileFolder + QStringLiteral("/user/registrymodifications.xcu");
    const QByteArray item = "<item oor:path=\"" + kScripting.toUtf8() + "\">";
    const QByteArray ours = item + "<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
        + item + "<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value></prop></item>\n"
        + item + "<prop oor:name=\"BlockUntrustedRefererLinks\" oor:op=\"fuse\"><value>true</value></prop></item>\n";
    const QByteArray fresh = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                             "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        + ours + "</oor:items>\n";
    QByteArray xml;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly))
        xml = existing.readAll();
    existing.close();
    const qsizetype end = xml.lastIndexOf("</oor:items>");
    if (end >= 0) {
        static const QRegularExpression stale(
            QStringLiteral("<item oor:path=\"/org\\.openoffice\\.Office\\.Common/Security/Scripting\">\\s*"
                           "<prop oor:name=\"(DisableMacrosExecution|MacroSecurityLevel|BlockUntrustedRefererLinks)\"[^>]*>.*?</item>\\s*"),
            QRegularExpression::DotMatchesEverythingOption);
        QString text = QString::fromUtf8(xml.left(end));
        text.remove(stale);
        xml = text.toUtf8() + ours + xml.mid(end);
    }
    // A damaged file, or one whose last end tag is not its root's, would not carry our items to
    // LibreOffice: the file starts again with them alone.
    if (end < 0 || !oursComeLast(xml))
        xml = fresh;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    return FileWrite::writeFile(path, xml).isEmpty();
}

namespace {

// The factor by which text laid out for `device` multiplies a tab distance (the device's
// resolution over the screen's), as a probe line with one tab measures it.
double tabScale(const QFont& font, QPaintDevice* device)
{
    constexpr double kProbe = 1000;
    QTextLayout probe(QStringLiteral("\tx"), font, device);
    QTextOption option;
    option.setTabStopDistance(kProbe);
    option.setWrapMode(QTextOption::NoWrap);
    probe.setTextOption(option);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    double x = 0;
    if (line.isValid()) {
        line.setLineWidth(1e7);
        x = line.cursorToX(1);
    }
    probe.endLayout();
    return x > 0 ? x / kProbe : 1.0;
}

// Whether the text holds Arabic letters, which the page shows in the forms their places in a word
// take: the PDF's maps of those forms then name the letters instead.
bool hasArabicLetters(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x0600 && u <= 0x06FF) || (u >= 0x0750 && u <= 0x077F) || (u >= 0x08A0 && u <= 0x08FF)
            || (u >= 0xFB50 && u <= 0xFDFF) || (u >= 0xFE70 && u <= 0xFEFF);
    });
}

// The lines (0-based, within the laid-out document) that show a character no installed font has:
// the layout puts the missing glyph, number 0, in its place.
QList<int> linesWithoutFont(const QTextDocument& document)
{
    QList<int> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        bool missing = false;
        for (int l = 0; l < layout->lineCount() && !missing; ++l) {
            const QList<QGlyphRun> runs = layout->lineAt(l).glyphRuns();
            missing = std::any_of(runs.cbegin(), runs.cend(),
                                  [](const QGlyphRun& run) { return run.glyphIndexes().contains(0); });
        }
        if (missing)
            lines.append(block.blockNumber());
    }
    return lines;
}

// Draws the lines of the document that begin in the band (document points), each run of glyphs
// from its left end to its right: a right-to-left line goes into the PDF in the order it is seen,
// as other programs write it, so that readers put its letters back in reading order.
void drawLines(QPainter& painter, const QTextDocument& document, const QRectF& band)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        const QPointF origin = layout->position();
        if (origin.y() + layout->boundingRect().bottom() < band.top() || origin.y() >= band.bottom())
            continue;
        for (int l = 0; l < layout->lineCount(); ++l) {
            const QTextLine line = layout->lineAt(l);
            const double top = origin.y() + line.y();
            if (top < band.top() || top >= band.bottom())
                continue;
            for (QGlyphRun run : line.glyphRuns()) {
                const QList<quint32> glyphs = run.glyphIndexes();
                const QList<QPointF> positions = run.positions();
                QList<qsizetype> order(glyphs.size());
                std::iota(order.begin(), order.end(), 0);
                std::stable_sort(order.begin(), order.end(),
                                 [&](qsizetype a, qsizetype b) { return positions.value(a).x() < positions.value(b).x(); });
                QList<quint32> sortedGlyphs;
                QList<QPointF> sortedPositions;
                for (const qsizetype i : order) {
                    sortedGlyphs.append(glyphs.value(i));
                    sortedPositions.append(positions.value(i));
                }
                run.setGlyphIndexes(sortedGlyphs);
                run.setPositions(sortedPositions);
                painter.drawGlyphRun(origin, run);
            }
        }
    }
}

// The note on lines no installed font can show: up to five named, the rest counted.
QString unshownNote(const QList<int>& lines, const QString& name)
{
    QStringList named;
    for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), 5); ++i)
        named << QString::number(lines[i] + 1);
    QString list;
    if (lines.size() > 5)
        list = named.join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(lines.size() - 5);
    else if (named.size() > 1)
        list = named.mid(0, named.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + named.last();
    else
        list = named.value(0);
    return (lines.size() == 1 ? QStringLiteral("Line %1 of \u201C%2\u201D has characters that no installed font can show.")
                              : QStringLiteral("Lines %1 of \u201C%2\u201D have characters that no installed font can show."))
        .arg(list, name);
}

bool textToPdf(const QString& input, const Options& options, const QString& output,
               const std::function<bool()>& cancel, QString* error, QString* note)
{
    QFile file;
    QString refused;
    if (!Platform::openRegularFile(file, input, &refused)) {
        *error = refused.isEmpty() ? kCouldNotOpen : refused;
        return false;
    }
    if (file.size() > kMaxTextBytes) {
        *error = QStringLiteral("The text file is over 64 MB; Quillmar makes PDFs from text files up to that size.");
        return false;
    }
    int replaced = 0;
    QString text = plainText(file.readAll(), &replaced);
    file.close();
    if (cancel && cancel()) {
        *error = kStopped;
        return false;
    }
    // Each form feed starts a page; one that ends the file starts none.
    if (text.endsWith(QLatin1Char('\f')))
        text.chop(1);
    const QStringList sections = text.split(QLatin1Char('\f'));
    text.clear();
    const bool arabic = std::any_of(sections.cbegin(), sections.cend(), hasArabicLetters);
    const QString name = QFileInfo(input).fileName();

    const QSizeF paper = options.paper.width() > 0 && options.paper.height() > 0 ? options.paper : defaultPaper();
    bool written = false;
    bool stopped = false;
    QList<int> unshown;   // lines of the file, from 0
    const auto render = [&](QIODevice& out) {
        QPdfWriter writer(&out);
        writer.setCreator(QStringLiteral("Quillmar"));
        writer.setTitle(name);
        writer.setResolution(600);
        writer.setPageSize(QPageSize(paper, QPageSize::Point));
        writer.setPageOrientation(QPageLayout::Portrait);
        writer.setPageMargins(QMarginsF(kTextMargin, kTextMargin, kTextMargin, kTextMargin), QPageLayout::Point);

        // A family the system lacks ("Menlo" here) still comes out fixed-pitch, so tabs and
        // columns keep their places.
        QFont font(options.textFont.isEmpty() ? QStringLiteral("Menlo") : options.textFont);
        font.setStyleHint(QFont::TypeWriter);
        font.setPointSizeF(std::clamp(options.textSize, 4.0, 72.0));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTabStopDistance(8 * QFontMetricsF(font, &writer).horizontalAdvance(QLatin1Char(' '))
                                  / tabScale(font, &writer));
        const QRectF area = writer.pageLayout().paintRectPixels(writer.resolution());

        QPainter painter;
        if (!painter.begin(&writer))
            return false;
        bool first = true;
        int linesBefore = 0;
        for (const QString& section : sections) {
            QTextDocument document;
            document.documentLayout()->setPaintDevice(&writer);
            document.setDefaultFont(font);
            document.setDocumentMargin(0);
            document.setDefaultTextOption(option);
            document.setPlainText(section);
            document.setPageSize(area.size());
            const int pages = std::max(1, document.pageCount());
            for (const int line : linesWithoutFont(document))
                unshown.append(linesBefore + line);
            linesBefore += document.blockCount();
            const double height = area.height();
            for (int i = 0; i < pages && !stopped; ++i) {
                if (cancel && cancel()) {
                    stopped = true;
                    break;
                }
                if (!first)
                    writer.newPage();
                first = false;
                painter.save();
                painter.translate(0, -i * height);
                // The page is paper: black text whatever the colours of the interface's theme.
                painter.setPen(Qt::black);
                const QRectF band(0, i * height, area.width(), height);
                painter.setClipRect(band);
                drawLines(painter, document, band);
                painter.restore();
            }
            if (stopped)
                break;
        }
        written = painter.end();
        return written && !stopped;
    };
    // Through the checked file writes: a disk that refuses part of the file fails the run.
    const QString failure = FileWrite::writeFile(output, [&](QIODevice& out, QString* why) {
        if (!arabic)
            return render(out);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!render(buffer))
            return false;
        const QByteArray mended = TextMaps::withBaseLettersInPdf(buffer.data(), why);
        return !mended.isEmpty() && out.write(mended) == mended.size();
    });
    if (stopped) {
        *error = kStopped;
        return false;
    }
    if (!failure.isEmpty() || !looksLikePdf(output)) {
        *error = written && !failure.isEmpty() ? QStringLiteral("The PDF couldn't be written: %1").arg(failure)
                         : QStringLiteral("The PDF couldn't be written.");
        return false;
    }
    if (note) {
        QStringList notes;
        if (replaced > 0)
            notes << (replaced == 1 ? QStringLiteral("1 byte of \u201C%1\u201D isn't valid UTF-8 and is shown as \uFFFD.").arg(name)
                                    : QStringLiteral("%1 bytes of \u201C%2\u201D aren't valid UTF-8 and are shown as \uFFFD.")
                                          .arg(replaced)
                                          .arg(name));
        if (!unshown.isEmpty())
            notes << unshownNote(unshown, name);
        *note = notes.join(QLatin1Char(' '));
    }
    return true;
}

bool webToPdf(const QString& input, Kind kind, const Options& options, const QString& output,
              const QString& workFolder, const std::function<bool()>& cancel, const QString& converter,
              QString* error, QString* note)
{
    const bool web = kind == WebPage;
    const bool scripts = web ? options.runWebScripts : options.runHtmlScripts;
    QString source = input;
    if (!web) {
        const QFileInfo info(input);
        source = info.absoluteFilePath();
        if (!scripts) {
            QByteArray copy;
            if (info.suffix().toLower() == QLatin1String("svg")) {
                copy = svgPage(source);
            } else {
                QFile file;
                QString refused;
                if (!Platform::openRegularFile(file, source, &refused)) {
                    *error = refused.isEmpty() ? kCouldNotOpen : refused;
                    return false;
                }
                copy = inertHtml(file.readAll(), info.absolutePath());
            }
            source = QDir(workFolder).filePath(QStringLiteral("inert-") + info.completeBaseName() + QStringLiteral(".html"));
            QFile out(source);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(copy) != copy.size()) {
                *error = QStringLiteral("A copy without scripts couldn't be made.");
                return false;
            }
        }
    }
    const QString paper = QLocale::system().measurementSystem() == QLocale::ImperialUSSystem ? QStringLiteral("letter")
                                                                                            : QStringLiteral("a4");
    QStringList arguments{QStringLiteral("--webkit-to-pdf"), source, output,
                          scripts ? QStringLiteral("1") : QStringLiteral("0"), paper};
    // A local page reads from its own folder only, also when printed from a copy elsewhere.
    if (!web)
        arguments << QFileInfo(input).absolutePath();
    QByteArray said;
    if (!runConverterProcess(helperProgram(), arguments, std::min(options.timeLimit, kWebLimitSeconds), cancel,
                             converter, error, &said, nullptr))
        return false;
    if (!looksLikePdf(output)) {
        *error = web ? QStringLiteral("The page couldn't be loaded (check the address and the internet connection).")
                     : QStringLiteral("The web engine couldn't print the file.");
        return false;
    }
    // The helper's one line after a PDF it made is a note for the user.
    if (note)
        *note = QString::fromUtf8(said).trimmed();
    return true;
}

bool libreOfficeToPdf(const QString& input, const Options& options, const QString& output,
                      const QString& workFolder, const std::function<bool()>& cancel, const QString& converter,
                      QString* error)
{
    const QString outFolder = QDir(workFolder).filePath(QStringLiteral("lo-%1").arg(++s_libreOfficeRuns));
    QDir().mkpath(outFolder);
    const QString profile =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("libreoffice-profile"));
    // Documents are converted with their macros and links switched off, whatever they or the
    // profile say.
    if (!restrictOfficeProfile(profile)) {
        *error = QStringLiteral("LibreOffice's settings couldn't be prepared, so its macros and links couldn't be switched off.");
        return false;
    }
    const QFileInfo info(input);
    const QStringList arguments{
        QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(QUrl::PrettyDecoded),
        QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
        QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck"), QStringLiteral("--convert-to"),
        QStringLiteral("pdf"), QStringLiteral("--outdir"), QDir::toNativeSeparators(outFolder),
        QDir::toNativeSeparators(info.absoluteFilePath())};
    if (!runConverterProcess(libreOfficePath(), arguments, options.timeLimit, cancel, converter, error, nullptr, nullptr,
                             s_officeMemoryLimit))
        return false;
    const QString result = QDir(outFolder).filePath(info.completeBaseName() + QStringLiteral(".pdf"));
    if (!looksLikePdf(result)) {
        *error = QStringLiteral("LibreOffice couldn't convert the file (it may be damaged or protected by a password).");
        return false;
    }
    QFile::remove(output);
    if (!QFile::rename(result, output)) {
        *error = QStringLiteral("The converted file couldn't be moved.");
        return false;
    }
    QDir(outFolder).removeRecursively();
    return true;
}

bool officeHelperToPdf(const QString& input, Kind kind, const Options& options, const QString& output,
                       const std::function<bool()>& cancel, const QString& converter, QString* error)
{
    const QString suffix = QFileInfo(input).suffix().toLower();
    OfficeConvert::App app;
    if (kind == WordDocument || (kind == OpenDocument && suffix == QLatin1String("odt")))
        app = OfficeConvert::Word;
    else if (kind == ExcelWorkbook || (kind == OpenDocument && suffix == QLatin1String("ods")))
        app = OfficeConvert::Excel;
    else if (kind == PowerPointPresentation || (kind == OpenDocument && suffix == QLatin1String("odp")))
        app = OfficeConvert::PowerPoint;
    else {
        *error = QStringLiteral("No Office program for this file.");
        return false;
    }
    QStringList arguments{QStringLiteral("--office-to-pdf"), OfficeConvert::helperArg(app),
                          QDir::toNativeSeparators(QFileInfo(input).absoluteFilePath()),
                          QDir::toNativeSeparators(output)};
    const QByteArray delay = qgetenv("QUILLMAR_TEST_OFFICE_DELAY");
    if (Platform::testMode() && !delay.isNull())
        arguments << QStringLiteral("--test-delay=") + QString::fromLocal8Bit(delay);
    const QString errorFile = output + QStringLiteral(".error.txt");
    QFile::remove(errorFile);
    const QSet<unsigned> before = OfficeConvert::runningOfficeProcesses();
    bool ended = false;
    bool ok = runConverterProcess(helperProgram(), arguments, options.timeLimit, cancel, converter, error, nullptr, &ended);
    if (ended && !OfficeConvert::endStartedProgram(output))
        OfficeConvert::endAutomationProcessesSince(before, 8000);
    QFile::remove(output + QStringLiteral(".pid"));
    if (ok && !looksLikePdf(output)) {
        *error = QStringLiteral("%1 didn't make a PDF.").arg(converter);
        ok = false;
    }
    if (!ok) {
        QFile reason(errorFile);
        if (reason.open(QIODevice::ReadOnly)) {
            const QString said = QString::fromUtf8(reason.readAll()).trimmed();
            if (!said.isEmpty())
                *error = QStringLiteral("%1: %2").arg(converter, said);
        }
        QFile::remove(errorFile);
    }
    return ok;
}

} // namespace

QString helperProgram()
{
    QMutexLocker lock(&s_helperMutex);
    return s_helperProgram.isEmpty() ? QCoreApplication::applicationFilePath() : s_helperProgram;
}

void setHelperProgramForTest(const QString& path)
{
    QMutexLocker lock(&s_helperMutex);
    s_helperProgram = path;
}

void setOfficeMemoryLimitForTest(qint64 bytes)
{
    s_officeMemoryLimit = bytes > 0 ? bytes : kOfficeMemoryLimit;
}

bool toPdf(const QString& input, Kind kind, const Options& options, const QString& output, const QString& workFolder,
           const std::function<bool()>& cancel, QString* error, QString* converterUsed, QString* note)
{
    if (note)
        note->clear();
    QString scratch;
    if (!error)
        error = &scratch;
    // A named pipe would keep the converter (or this thread) waiting for a writer for good.
    if (kind != WebPage && Platform::refusedAsNotAFile(input, error))
        return false;
    const QString converter = converterFor(kind, input, options, error);
    if (converter.isEmpty())
        return false;
    if (converterUsed)
        *converterUsed = converter;
    QFile::remove(output);
    bool made = false;
    switch (kind) {
    case TextFile:
        return textToPdf(input, options, output, cancel, error, note);
    case HtmlFile:
    case WebPage:
        made = webToPdf(input, kind, options, output, workFolder, cancel, converter, error, note);
        break;
    default:
        made = converter == QLatin1String("LibreOffice")
                   ? libreOfficeToPdf(input, options, output, workFolder, cancel, converter, error)
                   : officeHelperToPdf(input, kind, options, output, cancel, converter, error);
        break;
    }
    // The other programs say little that helps when the disk they write to is full (a page that
    // "couldn't be printed", LibreOffice's own output): a full disk is named.
    if (!made && !(cancel && cancel())) {
        for (const QString& folder : {QFileInfo(output).absolutePath(), workFolder}) {
            if (!folder.isEmpty() && FileWrite::noRoomIn(folder)) {
                *error = QStringLiteral("%1 couldn't write the PDF. %2").arg(converter, FileWrite::diskRefused());
                break;
            }
        }
    }
    return made;
}

} // namespace CreatePdf
