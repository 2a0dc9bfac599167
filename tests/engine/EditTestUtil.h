#pragma once

// What the edit tests look at: the open document written out as a file, and what independent
// tools (pdftotext, pdfinfo, qpdf) say about a file.

#include "EngineTestUtil.h"

#include "FileSizeLimit.h"
#include "FixtureBuilder.h"
#include "Log.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSizeF>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

#include <sys/resource.h>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const LabelRange& r, std::ostream* os)
{
    *os << "(" << r.firstPage << ", '" << (r.style ? r.style : '0') << "', \"" << r.prefix.toStdString()
        << "\", " << r.start << ")";
}

namespace EditTest {

// `count` pages, page i showing "<word> i+1".
inline Fixture::Doc wordPages(const QString& word, int count)
{
    Fixture::Doc doc = Fixture::numberedPages(count);
    for (int i = 0; i < count; ++i)
        doc.pages[i].texts[0].text = QStringLiteral("%1 %2").arg(word).arg(i + 1);
    return doc;
}

// The open document as a byte transform sees it: a complete file.
inline QByteArray currentFile(PdfEngine& engine, int id)
{
    QByteArray seen;
    engine.transformForm(id, QStringLiteral("look"), [&seen](const QByteArray& bytes, const QByteArray&, QString*) {
        seen = bytes;
        return QByteArray();
    });
    return seen;
}

// The open document written to `name` in `dir`; its path, empty on failure.
inline QString savedCopy(PdfEngine& engine, int id, const QTemporaryDir& dir, const QString& name)
{
    const QByteArray bytes = currentFile(engine, id);
    return bytes.isEmpty() ? QString() : EngineTest::writeFile(dir, name, bytes);
}

using Witness::pageTexts;

using Witness::PageFacts;
using Witness::pageFacts;

using Witness::Marks;
using Witness::marks;

// The last line of a log without its time stamp; empty when there is none.
inline QString lastLogLine(const QString& name)
{
    QFile file(Log::folder(QStringLiteral("logs")) + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    const QByteArray last = lines.isEmpty() ? QByteArray() : lines.last();
    const qsizetype blank = last.indexOf(' ');
    return blank < 0 ? QString() : QString::fromUtf8(last.mid(blank + 1));
}

// Page `page` (1-based) of a file as pdftoppm draws it at 72 dots to the inch, written to
// `stem`.png.
inline QImage renderPage(const QString& path, int page, const QString& stem)
{
    Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                              QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                              QString::number(page), QStringLiteral("-singlefile"), path, stem});
    return QImage(stem + QStringLiteral(".png"));
}

// The names in a folder, hidden ones included.
inline QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A test that opens documents it builds, each written to its own file in a private folder.
class OpenedDocs : public ::testing::Test {
protected:
    int openDoc(const Fixture::Doc& doc)
    {
        const QString path = EngineTest::writeFile(dir, QStringLiteral("doc%1.pdf").arg(++opened), Fixture::build(doc));
        const DocInfo info = engine.open(path, doc.userPassword.toUtf8());
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }

    QTemporaryDir dir;
    PdfEngine engine;
    int opened = 0;
};

using Fixture::FileSizeLimit;

} // namespace EditTest
