#pragma once

// What the edit tests look at: the open document written out as a file, and what independent
// tools (pdftotext, pdfinfo, qpdf) say about a file.

#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSizeF>
#include <QTemporaryDir>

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

// What qpdf says about the annotations and form fields of a file: per page the subtypes of its
// annotations joined by blanks, and every field of /AcroForm as "name@page" (page 1-based, 0 when
// its widget is on no page).
struct Marks {
    QStringList annotsPerPage;
    QStringList fields;
};

inline Marks marks(const QString& path)
{
    const Witness::Run r = Witness::run(QStringLiteral("qpdf"),
                                        {QStringLiteral("--json"), QStringLiteral("--json-key=pages"),
                                         QStringLiteral("--json-key=acroform"), QStringLiteral("--json-key=qpdf"), path});
    const QJsonObject top = QJsonDocument::fromJson(r.output.toUtf8()).object();
    const QJsonObject objects = top.value(QStringLiteral("qpdf")).toArray().at(1).toObject();
    auto resolve = [&objects](const QJsonValue& v) {
        return v.isString() && v.toString().endsWith(QLatin1String(" R"))
            ? objects.value(QStringLiteral("obj:") + v.toString()).toObject().value(QStringLiteral("value"))
            : v;
    };
    Marks out;
    for (const QJsonValue page : top.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject dict = resolve(page.toObject().value(QStringLiteral("object"))).toObject();
        QStringList subtypes;
        for (const QJsonValue annot : resolve(dict.value(QStringLiteral("/Annots"))).toArray())
            subtypes << resolve(annot).toObject().value(QStringLiteral("/Subtype")).toString();
        out.annotsPerPage << subtypes.join(QLatin1Char(' '));
    }
    const QJsonObject acroform = top.value(QStringLiteral("acroform")).toObject();
    for (const QJsonValue field : acroform.value(QStringLiteral("fields")).toArray()) {
        const QJsonObject f = field.toObject();
        out.fields << QStringLiteral("%1@%2").arg(f.value(QStringLiteral("fullname")).toString())
                          .arg(f.value(QStringLiteral("pageposfrom1")).toInt());
    }
    return out;
}

// The names in a folder, hidden ones included.
inline QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Lowers the largest file this process may write, so that the disk refuses data as a full disk
// does; the signal that would end the process is ignored and the write comes back short.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lower = old;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }

private:
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
};

} // namespace EditTest
