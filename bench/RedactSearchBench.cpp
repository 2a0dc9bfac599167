// The five personal-data patterns of find-and-redact over every page text of a generated
// 2,000-page text document, beside `pdftotext file - | grep -oP` with the same five expressions
// on the same file, which extracts and searches in one pipeline. Prints the medians of the search
// alone, of reading the page texts through the engine plus the search, of the pipeline, and the
// ratio; then the time of the two hostile pages (2,000,000 characters of words, and 2,000,000 of
// digit runs and separators), where no pattern may turn quadratic. Exits 2 when a run failed.
//
//   bench_redact_search [pages] [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "RedactSearch.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

const QStringList kLines{
    QStringLiteral("Call 555-123-4567 or (555) 987-6543 before the meeting on 12/31/2023."),
    QStringLiteral("Write to jane.doe@example.org, card 4111 1111 1111 1111, SSN 123-45-6789."),
    QStringLiteral("The contract of March 5th, 2023 was renewed on 2024-01-15 by +44 20 7946 0958."),
    QStringLiteral("Ordinary words fill most of a page, with numbers like 42 and 1999 here and there."),
};

Fixture::Doc textDocument(int pages)
{
    Fixture::Doc doc;
    doc.compress = true;
    for (int p = 0; p < pages; ++p) {
        Fixture::Page page;
        for (int line = 0; line < 48; ++line)
            page.texts.append(Fixture::Text{.x = 36, .y = 760 - 15.0 * line, .text = kLines[line % kLines.size()], .size = 9});
        doc.pages.append(page);
    }
    return doc;
}

// The five expressions as one PCRE alternation, month names matched in any case.
QString grepPattern()
{
    const QString month = QStringLiteral(
        "(?:Jan(?:uary)?|Feb(?:ruary)?|Mar(?:ch)?|Apr(?:il)?|May|June?|July?|Aug(?:ust)?|Sep(?:t(?:ember)?)?|"
        "Oct(?:ober)?|Nov(?:ember)?|Dec(?:ember)?)");
    const QStringList parts{
        QStringLiteral(R"((?<![\d\w])(?:\+?1[\s.\-]?)?(?:\(\d{3}\)\s?|\d{3}[\s.\-])\d{3}[\s.\-]\d{4}(?!\d))"),
        QStringLiteral(R"((?<![\d\w+])\+\d{1,3}(?:[\s.\-]?\(?\d{1,5}\)?){2,6}(?!\d))"),
        QStringLiteral(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})"),
        QStringLiteral(R"((?<!\d)(?!000|666|9\d\d)\d{3}[\- ](?!00)\d{2}[\- ](?!0000)\d{4}(?!\d))"),
        QStringLiteral(R"((?<!\d)\d(?:[ \-]?\d){12,18}(?!\d))"),
        QStringLiteral(R"((?<!\d)(?:\d{1,2}[/.\-]\d{1,2}[/.\-](?:\d{4}|\d{2})|\d{4}-\d{1,2}-\d{1,2})(?!\d))"),
        QStringLiteral("(?i:") + month + QStringLiteral(R"(\.?\s+\d{1,2}(?:st|nd|rd|th)?,?\s+\d{4}))"),
        QStringLiteral(R"((?i:\b\d{1,2}(?:st|nd|rd|th)?\s+)") + month + QStringLiteral(R"(\.?,?\s+\d{4}))"),
    };
    return QStringLiteral("(?:") + parts.join(QStringLiteral(")|(?:")) + QStringLiteral(")");
}

RedactSearch::Query allPatterns()
{
    RedactSearch::Query query;
    query.patterns = {0, 1, 2, 3, 4};
    return query;
}

// Milliseconds of the reference pipeline; negative on failure. *matches gets its match count.
double pipeline(const QString& pdf, qint64* matches)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    // File and pattern reach the shell as positional parameters, never as command text.
    process.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("pdftotext \"$1\" - | grep -oP \"$2\" | wc -l"),
                                          QStringLiteral("bench"), pdf, grepPattern()});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    *matches = process.readAllStandardOutput().trimmed().toLongLong();
    return ms;
}

PageText hostilePage(const QString& unit)
{
    PageText page;
    const QList<uint> codes = unit.toUcs4();
    while (page.text.size() < 2000000) {
        for (uint c : codes) {
            page.text.append(char32_t(c));
            page.boxes.append(QRectF(0, 0, 5, 10));
        }
    }
    return page;
}

double searchMs(const PageText& page, qsizetype* hits)
{
    QElapsedTimer timer;
    timer.start();
    *hits = RedactSearch::search(page, 0, allPatterns()).size();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pages = args.size() > 1 ? args[1].toInt() : 2000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    if (pages < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_redact_search [pages] [rounds]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("text.pdf"));
    if (!Fixture::write(textDocument(pages), path))
        return 2;

    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return 2;

    std::vector<double> ours, withText, reference;
    qint64 ourHits = 0, referenceHits = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        std::vector<PageTextPtr> texts;
        for (int p = 0; p < pages; ++p) {
            texts.push_back(engine.pageText(info.id, p));
            if (!texts.back())
                return 2;
        }
        const double reading = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        ourHits = 0;
        for (int p = 0; p < pages; ++p)
            ourHits += RedactSearch::search(*texts[size_t(p)], p, allPatterns()).size();
        const double searching = double(timer.nsecsElapsed()) / 1e6;
        ours.push_back(searching);
        withText.push_back(reading + searching);
        const double ref = pipeline(path, &referenceHits);
        if (ref < 0)
            return 2;
        reference.push_back(ref);
    }
    const double search = Bench::median(ours), total = Bench::median(withText), ref = Bench::median(reference);
    std::printf("%d pages, %d rounds (medians)\n", pages, rounds);
    std::printf("  search of the page texts:         %9.1f ms  (%lld hits)\n", search, static_cast<long long>(ourHits));
    std::printf("  engine page texts + search:       %9.1f ms\n", total);
    std::printf("  pdftotext | grep -oP (reference): %9.1f ms  (%lld matches)\n", ref,
                static_cast<long long>(referenceHits));
    std::printf("  ratio search / reference:  %.2f\n", search / ref);
    std::printf("  ratio texts+search / reference:  %.2f\n", total / ref);

    qsizetype hits = 0;
    const double words = searchMs(hostilePage(QStringLiteral("The quick brown fox jumps over the lazy dog. ")), &hits);
    std::printf("hostile page of 2,000,000 characters of words:   %9.1f ms (%lld hits)\n", words,
                static_cast<long long>(hits));
    const double digits = searchMs(hostilePage(QStringLiteral("4111 1111 1111 1111-12/31/2023.555 123 4567+44 20 7946 ")), &hits);
    std::printf("hostile page of 2,000,000 digits and separators: %9.1f ms (%lld hits)\n", digits,
                static_cast<long long>(hits));
    const double runs = searchMs(hostilePage(QStringLiteral("1234567890-")), &hits);
    std::printf("hostile page of one long digit and hyphen run:   %9.1f ms (%lld hits)\n", runs,
                static_cast<long long>(hits));
    return 0;
}
