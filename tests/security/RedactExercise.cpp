#include "RedactExercise.h"

#include "RedactSearch.h"
#include "Redactor.h"

#include <QByteArray>
#include <QString>

void exerciseRedaction(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const QList<Redactor::Mark> found = Redactor::readMarks(bytes, {}, &error);

    Redactor::Mark mark;
    mark.rects = {QRectF(10, 10, 100, 20), QRectF(0.25, 700, 0.5, 12)};
    mark.look.overlayText = QStringLiteral("Withheld");
    QList<Redactor::Mark> marks{mark};
    // The marks the file had, written again on the pages they came from.
    for (qsizetype i = 0; i < found.size() && i < 8; ++i)
        marks.append(found[i]);
    QList<QString> names;
    const QByteArray marked = Redactor::addMarks(bytes, {}, marks, &names, &error);
    if (!marked.isEmpty())
        Redactor::readMarks(marked, {}, &error);

    // The same bytes as a page of text, one box per character on lines of 80.
    PageText page;
    const QString text = QString::fromUtf8(bytes);
    int index = 0;
    for (char32_t c : text.toUcs4()) {
        page.text.append(c);
        page.boxes.append(index % 7 == 3 ? QRectF() : QRectF(index % 80 * 5.0, index / 80 * 12.0, 5, 10));
        ++index;
    }
    RedactSearch::Query query;
    query.terms = {text.left(6), QStringLiteral("a b")};
    query.wholeWords = size % 2 == 1;
    query.patterns = {0, 1, 2, 3, 4, 5};
    RedactSearch::search(page, 0, query);
}
