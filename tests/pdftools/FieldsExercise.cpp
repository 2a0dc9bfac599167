#include "FieldsExercise.h"

#include "QpdfTools.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fields exercise: %s\n", what);
        std::abort();
    }
}

// The records of a page of `bytes`, and whether it was read.
QList<FieldDef> readPage(const QByteArray& bytes, int page, bool* ok)
{
    QList<FieldDef> defs;
    QString error;
    *ok = QpdfTools::readFieldDefs(bytes, QByteArray(), page, &defs, &error);
    for (const FieldDef& def : defs)
        require(def.page == page && def.widget >= 0, "record address");
    return defs;
}

void requireLoads(const QByteArray& edited, const char* what)
{
    if (edited.isEmpty())
        return;
    bool ok = false;
    readPage(edited, 0, &ok);
    require(ok, what);
}

// Deleting every widget of a page leaves none there. Checked on the document as qpdf writes it:
// in a damaged file qpdf may read an object one way before it repairs the file and another way
// after, so the widgets it lists can change between two readings of the same bytes.
void requireAllDeleted(const QByteArray& bytes, int page)
{
    QString error;
    const QByteArray clean = QpdfTools::deleteWidgets(bytes, QByteArray(), {}, &error);
    bool ok = false;
    const QList<FieldDef> defs = clean.isEmpty() ? QList<FieldDef>() : readPage(clean, page, &ok);
    if (!ok)
        return;
    QList<std::pair<int, int>> all;
    for (const FieldDef& def : defs)
        all.append({page, def.widget});
    const QByteArray none = QpdfTools::deleteWidgets(clean, QByteArray(), all, &error);
    if (none.isEmpty())
        return;
    bool read = false;
    const QList<FieldDef> left = readPage(none, page, &read);
    require(!read || left.isEmpty(), "every widget of the page deleted");
}

} // namespace

void exerciseFields(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    for (int page = 0; page < 2; ++page) {
        bool ok = false;
        const QList<FieldDef> defs = readPage(bytes, page, &ok);
        if (!ok)
            return;
        requireLoads(QpdfTools::updateWidgets(bytes, QByteArray(), defs, &error), "updated document loads");

        QList<std::pair<int, int>> all;
        QList<int> reversed;
        for (const FieldDef& def : defs) {
            all.append({page, def.widget});
            reversed.prepend(def.widget);
        }
        requireLoads(QpdfTools::setTabOrder(bytes, QByteArray(), page, reversed, &error), "ordered document loads");
        requireLoads(QpdfTools::deleteWidgets(bytes, QByteArray(), all, &error), "document without widgets loads");
        requireAllDeleted(bytes, page);

        FieldDef radio;
        radio.type = FieldDef::RadioButton;
        radio.page = page;
        radio.rect = QRectF(10, 10, 20, 20);
        radio.name = defs.isEmpty() ? QStringLiteral("r") : defs.first().name;
        FieldDef text = radio;
        text.type = FieldDef::Text;
        text.name = QStringLiteral("t");
        requireLoads(QpdfTools::addFields(bytes, QByteArray(), {radio, text}, nullptr, &error), "added document loads");
    }
}
