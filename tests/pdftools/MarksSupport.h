#pragma once

#include "FixtureBuilder.h"
#include "PageMarks.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

// Documents with page marks built by hand, and what qpdf's JSON says about their /Contents.
namespace MarksSupport {

// `doc` with the /Contents of page i made from layouts[i] (pages beyond the list keep theirs).
// Elements: "own" the page's own content stream; "wrap" a stray wrapper stream; "Name" a mark
// stream tagged /Name without a layer key; "Name/Behind" and "Name/Front" one with a layer.
// A mark's settings are `settings` when it is given (raw string bytes), else the default record of
// the kind its name gives, as compact JSON. `markData` is the content of every mark.
QByteArray handBuilt(const Fixture::Doc& doc, const QList<QStringList>& layouts,
                     const QByteArray& settings = QByteArray(), const QByteArray& markData = "q\nQ\n");

// `pdf` with a new mark of options.kind, carrying `options` as its settings, filed into page `page` (0-based), as the stamping files one.
// Empty bytes when qpdf fails.
QByteArray fileMark(const QByteArray& pdf, int page, const PageMarks::Options& options, bool behind,
                    const QByteArray& markData = "q\nQ\n");

// One page's /Contents: whether it is an array, and a label per element: "own" for the page's own
// content, the mark name without its slash, or a wrapper's data with its line feeds as blanks,
// trimmed ("q", "Q", "q q").
struct Layout {
    bool array = false;
    QStringList labels;
};

// `qpdf --json=2` of the file; an empty object when qpdf fails.
QJsonObject qpdfJson(const QString& path);
QList<Layout> layouts(const QString& path);
// The keys of page `page`'s resource sub-dictionary `sub` ("/XObject", "/Font", ...).
QStringList resourceKeys(const QString& path, int page, const QString& sub);

// The decoded data of the first mark named `name` ("Header", ...) on page `page`; empty when none.
QByteArray markContent(const QString& path, int page, const QString& name);

// `pdf` with page `page`'s key `key` set to the parsed `value` ("null" removes it).
QByteArray withPageKey(const QByteArray& pdf, int page, const char* key, const char* value);

} // namespace MarksSupport
