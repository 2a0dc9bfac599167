/*
 * Turns Arabic text into the presentation forms and drawing order a PDF page needs, and back.
 * Shaping finds each letter in a table built from kLetters and picks its form by whether the
 * nearest neighbours join; unshaping uses the reverse of that table. toVisual needs neither table:
 * it cuts a line into runs by direction class and puts them out last first. Shape before
 * reordering, because shapeArabic takes the string's order as reading order; on the way back
 * reorder before unshaping, or the lam and alef of a ligature end up swapped.
 */
#include "TextShaping.h"

#include <QHash>
#include <QList>

#include <array>

namespace {

using Forms = std::array<char16_t, 4>; // isolated, final, initial, medial; 0 when absent
// Indexes into Forms, in the order in which a letter's code points follow each other; a letter
// with two forms leaves Initial and Medial at 0.
enum { Isolated = 0, Final = 1, Initial = 2, Medial = 3 };

constexpr char16_t kTatweel = 0x0640;
constexpr char16_t kLam = 0x0644;

// The letters of Presentation Forms-B in the order of their forms, with how many forms each has:
// 1 (hamza, never joins), 2 (joins only the letter before it), 4 (joins on both sides).
struct Letter {
    char16_t base;
    int forms;
};
// Order and counts fix the code points, which formsTable hands out one by one from U+FE80. The
// counts add up to 117, so the last form is U+FEF4, just before the first lam-alef ligature at
// U+FEF5. An entry added or dropped shifts the forms of those after it.
constexpr Letter kLetters[] = {
    {0x0621, 1}, {0x0622, 2}, {0x0623, 2}, {0x0624, 2}, {0x0625, 2}, {0x0626, 4}, {0x0627, 2},
    {0x0628, 4}, {0x0629, 2}, {0x062A, 4}, {0x062B, 4}, {0x062C, 4}, {0x062D, 4}, {0x062E, 4},
    {0x062F, 2}, {0x0630, 2}, {0x0631, 2}, {0x0632, 2}, {0x0633, 4}, {0x0634, 4}, {0x0635, 4},
    {0x0636, 4}, {0x0637, 4}, {0x0638, 4}, {0x0639, 4}, {0x063A, 4}, {0x0641, 4}, {0x0642, 4},
    {0x0643, 4}, {0x0644, 4}, {0x0645, 4}, {0x0646, 4}, {0x0647, 4}, {0x0648, 2}, {0x0649, 2},
    {0x064A, 4},
};
constexpr char16_t kFirstForm = 0xFE80;

// The alefs that make a ligature after lam, and the isolated form of each ligature (the final
// form is the next code point).
constexpr std::array<std::pair<char16_t, char16_t>, 4> kLamAlef = {
    {{0x0622, 0xFEF5}, {0x0623, 0xFEF7}, {0x0625, 0xFEF9}, {0x0627, 0xFEFB}}};

const QHash<char16_t, Forms>& formsTable()
{
    static const QHash<char16_t, Forms> table = [] {
        QHash<char16_t, Forms> t;
        char16_t next = kFirstForm;
        for (const Letter& letter : kLetters) {
            Forms f{};
            for (int k = 0; k < letter.forms; ++k)
                f[size_t(k)] = next++;
            t.insert(letter.base, f);
        }
        return t;
    }();
    return table;
}

// Starts empty and is handed out for writing: unshapeArabic fills it, and takes an empty table to
// mean that this is still to be done.
QHash<char16_t, QString>& reverseTable()
{
    static QHash<char16_t, QString> table;
    return table;
}

bool isDiacritic(char16_t c)
{
    return c == 0x0670 || (c >= 0x064B && c <= 0x065F);
}

// The neighbour of position i in direction `step` (-1 or +1), diacritics skipped; 0 when none.
char16_t neighbour(const QString& text, qsizetype i, int step)
{
    for (qsizetype k = i + step; k >= 0 && k < text.size(); k += step) {
        const char16_t c = text.at(k).unicode();
        if (!isDiacritic(c))
            return c;
    }
    return 0;
}

// Whether `c` has the form `form` (Initial: it reaches towards the letter after it; Final: it
// accepts a join from the letter before it). Tatweel is the joining stroke: it joins both ways.
bool joins(char16_t c, int form)
{
    if (c == kTatweel)
        return true;
    const auto& table = formsTable();
    const auto it = table.constFind(c);
    // Alef has a final form but no initial one, so it accepts a join and passes none on. A
    // character outside the table, such as a space, doesn't join.
    return it != table.constEnd() && (*it)[size_t(form)] != 0;
}

// Digits belong here, unlike in the count of isRtl, because a number keeps its digit order inside
// a right-to-left line.
bool isLtrClass(QChar::Direction d)
{
    return d == QChar::DirL || d == QChar::DirEN || d == QChar::DirAN;
}

bool isRtlClass(QChar::Direction d)
{
    return d == QChar::DirR || d == QChar::DirAL;
}

} // namespace

namespace TextShaping {

bool isRtlChar(QChar c)
{
    return isRtlClass(c.direction());
}

bool isRtl(const QString& text)
{
    int rtl = 0;
    int ltr = 0;
    for (const QChar c : text) {
        const QChar::Direction d = c.direction();
        if (isRtlClass(d))
            ++rtl;
        else if (d == QChar::DirL)
            ++ltr;
    }
    return rtl > ltr;
}

bool hasArabic(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x0600 && u <= 0x06FF) || (u >= 0xFE70 && u <= 0xFEFF))
            return true;
    }
    return false;
}

QString shapeArabic(const QString& text)
{
    const auto& table = formsTable();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const char16_t c = text.at(i).unicode();
        const auto entry = table.constFind(c);
        if (entry == table.constEnd()) {
            out.append(QChar(c));
            ++i;
            continue;
        }
        // Neighbours are read from the input, not from out, so letters already shaped still count
        // as base letters. In beh alef beh the first becomes U+FE91 (initial), alef U+FE8E
        // (final), and the last beh U+FE8F (isolated), since alef can't reach it.
        const char16_t prev = neighbour(text, i, -1);
        const bool prevJoins = prev != 0 && joins(prev, Initial);
        const char16_t next = neighbour(text, i, +1);
        const bool hasNext = next != 0 && joins(next, Final);

        // The ligature stands for two characters, so i moves past the alef too. After beh, lam and
        // plain alef give the final form U+FEFC. With a diacritic between them there is no match,
        // and each is shaped on its own.
        if (c == kLam && i + 1 < text.size()) {
            const char16_t alef = text.at(i + 1).unicode();
            bool ligature = false;
            for (const auto& [a, isolated] : kLamAlef) {
                if (a == alef) {
                    out.append(QChar(char16_t(prevJoins ? isolated + 1 : isolated)));
                    ligature = true;
                    break;
                }
            }
            if (ligature) {
                i += 2;
                continue;
            }
        }

        const Forms& f = *entry;
        const bool joinsNext = f[Initial] != 0;
        char16_t form = f[Isolated];
        // Medial comes first because it needs both joins; the test for final would otherwise catch
        // those letters. Hamza has neither form and stays isolated even after a joining letter.
        if (prevJoins && hasNext && joinsNext && f[Medial] != 0)
            form = f[Medial];
        else if (prevJoins && f[Final] != 0)
            form = f[Final];
        else if (hasNext && joinsNext)
            form = f[Initial];
        out.append(QChar(form));
        ++i;
    }
    return out;
}

QString unshapeArabic(const QString& text)
{
    QHash<char16_t, QString>& reverse = reverseTable();
    if (reverse.isEmpty()) {
        const auto& table = formsTable();
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            for (const char16_t form : *it) {
                if (form)
                    reverse.insert(form, QString(QChar(it.key())));
            }
        }
        for (const auto& [alef, isolated] : kLamAlef) {
            const QString pair = QString(QChar(kLam)) + QChar(alef);
            reverse.insert(isolated, pair);
            reverse.insert(char16_t(isolated + 1), pair);
        }
    }
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const auto it = reverse.constFind(c.unicode());
        if (it == reverse.constEnd())
            out.append(c);
        else
            out.append(*it);
    }
    return out;
}

QString toVisual(const QString& text, bool rtl)
{
    if (!rtl)
        return text;
    QList<QString> runs;
    const qsizetype n = text.size();
    for (qsizetype pos = 0; pos < n;) {
        if (isLtrClass(text.at(pos).direction())) {
            // Up to the last L, EN or AN before the next right-to-left letter; neutrals after it
            // go with the right-to-left run that follows.
            qsizetype last = pos;
            // In 3.14 the point is passed over and last moves on to the 4, so the number stays one
            // run.
            for (qsizetype k = pos + 1; k < n; ++k) {
                const QChar::Direction d = text.at(k).direction();
                if (isRtlClass(d))
                    break;
                if (isLtrClass(d))
                    last = k;
            }
            runs.append(text.mid(pos, last - pos + 1));
            pos = last + 1;
        } else {
            qsizetype end = pos;
            while (end < n && !isLtrClass(text.at(end).direction()))
                ++end;
            QString run;
            run.reserve(end - pos);
            for (qsizetype k = end - 1; k >= pos; --k) {
                const QChar c = text.at(k);
                run.append(c.hasMirrored() ? c.mirroredChar() : c);
            }
            runs.append(run);
            pos = end;
        }
    }
    QString out;
    out.reserve(n);
    // With A and B as right-to-left letters, "AB 12" is cut into "AB " and "12" and comes out as
    // "12 BA".
    for (qsizetype k = runs.size() - 1; k >= 0; --k)
        out.append(runs.at(k));
    return out;
}

QString toLogical(const QString& text, bool rtl)
{
    // Cutting and reversing a second time leads back: "12 BA" gives the runs "12" and " BA", and
    // comes out as "AB 12".
    return toVisual(text, rtl);
}

} // namespace TextShaping
