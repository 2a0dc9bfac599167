#include "Redactor_p.h"

#include "RedactSearch.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

// Reading a written document as anyone who takes the file apart reads it, to find where it still
// holds a word that was taken out: every string and name of every object reachable from the
// trailer (dictionary keys too), every stream decoded, and the text of every content stream
// spelled through its fonts' ToUnicode maps.

namespace Redactor {
namespace {

// The most places named; further ones are not looked for.
constexpr int kMostPlaces = 20;
// The most bytes one stream is read to; a longer one is searched in its first bytes.
constexpr quint64 kMostTracedStream = quint64(64) << 20;
// The most keys of a place's name shown, from its end.
constexpr int kMostPathKeys = 5;

class Tracer {
public:
    explicit Tracer(const QStringList& words)
    {
        for (const QString& word : words) {
            const QString trimmed = word.trimmed();
            if (trimmed.isEmpty())
                continue;
            m_words << trimmed;
            QList<QByteArray>& forms = m_forms.emplace_back();
            const QByteArray latin = trimmed.toLatin1().toLower();
            forms << latin;
            QByteArray be, le;
            for (QChar c : trimmed.toLower()) {
                be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
                le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
            }
            forms << be << le;
            // Hexadecimal strings, as written: the bytes of every case the word may be in.
            for (const QString& cased : {trimmed, trimmed.toLower(), trimmed.toUpper()}) {
                forms << cased.toLatin1().toHex();
                QByteArray units;
                for (QChar c : cased)
                    units.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
                forms << units.toHex();
            }
        }
    }

    bool empty() const { return m_words.isEmpty(); }
    const QStringList& places() const { return m_places; }
    bool full() const { return m_places.size() >= m_most; }
    void setMost(int most) { m_most = most; }

    // Walks everything reachable from `start`, named `name`.
    void walk(QPDFObjectHandle start, const QString& name)
    {
        std::vector<std::pair<QPDFObjectHandle, QStringList>> stack{{start, QStringList{name}}};
        while (!stack.empty() && !full()) {
            auto [object, path] = std::move(stack.back());
            stack.pop_back();
            if (object.isIndirect() && !m_seen.insert(object.getObjGen()).second)
                continue;
            if (object.isString()) {
                if (textHolds(textValue(object)) || bytesHold(object.getStringValue()))
                    add(path);
                continue;
            }
            if (object.isName()) {
                if (textHolds(QString::fromUtf8(object.getName())))
                    add(path);
                continue;
            }
            if (object.isStream())
                stream(object, path);
            QPDFObjectHandle container = object.isStream() ? object.getDict() : object;
            if (container.isArray()) {
                for (QPDFObjectHandle item : container.aitems())
                    stack.emplace_back(item, path);
            } else if (container.isDictionary()) {
                if (nameOf(container.getKey("/Type")) == "/Page")
                    page(object, path);
                for (auto& [key, item] : container.ditems()) {
                    QStringList inner = path;
                    inner << QString::fromStdString(key);
                    if (textHolds(QString::fromStdString(key)))
                        add(inner);
                    stack.emplace_back(item, inner);
                }
            }
        }
    }

private:
    void add(const QStringList& path)
    {
        const QString place = path.mid(std::max<qsizetype>(0, path.size() - kMostPathKeys)).join(QString());
        if (!m_places.contains(place))
            m_places << place;
    }

    bool textHolds(const QString& text) const
    {
        return std::any_of(m_words.begin(), m_words.end(),
                           [&](const QString& word) { return text.contains(word, Qt::CaseInsensitive); });
    }

    bool bytesHold(const std::string& data) const
    {
        const QByteArray lower = QByteArray(data.data(), qsizetype(data.size())).toLower();
        for (const QList<QByteArray>& forms : m_forms) {
            for (const QByteArray& form : forms) {
                if (lower.contains(form.toLower()))
                    return true;
            }
        }
        return false;
    }

    void stream(QPDFObjectHandle object, const QStringList& path)
    {
        std::string data;
        if (!decodeStream(object, qpdf_dl_generalized, kMostTracedStream, data)) {
            // What cannot be decoded is searched as it is stored.
            try {
                std::shared_ptr<Buffer> raw = object.getRawStreamData();
                data.assign(reinterpret_cast<const char*>(raw->getBuffer()),
                            std::min<size_t>(raw->getSize(), size_t(kMostTracedStream)));
            } catch (const std::exception&) {
                data.clear();
            }
        }
        QStringList inner = path;
        inner << QStringLiteral(" (stream)");
        if (bytesHold(data)) {
            add(inner);
            return;
        }
        QPDFObjectHandle dict = object.getDict();
        if (nameOf(dict.getKey("/Subtype")) == "/Form" || dict.getKey("/PatternType").isInteger())
            content(object.getOwningQPDF(), data, dict.getKey("/Resources"), inner);
    }

    void page(QPDFObjectHandle object, const QStringList& path)
    {
        QPDFPageObjectHelper helper(object);
        QStringList inner = path;
        inner << QStringLiteral(" (page text)");
        content(object.getOwningQPDF(), pageContentBytes(helper), helper.getAttribute("/Resources", false), inner);
    }

    // The text a content stream shows, each string read through its font: as one text object
    // spells it, as the whole stream does, and as a reader puts its glyphs in reading order.
    void content(QPDF* pdf, const std::string& data, QPDFObjectHandle resources, const QStringList& path)
    {
        std::vector<Token> tokens;
        QString problem;
        std::vector<std::pair<size_t, size_t>> strays;
        if (data.empty() || !parseTokens(data, tokens, problem, &strays))
            return;
        QPDFObjectHandle fonts = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle();
        const Font* font = nullptr;
        QString object, whole;
        forEachOperator(tokens, [&](const std::string& op, std::vector<QPDFObjectHandle>& operands) {
            if (op == "BT") {
                object.clear();
            } else if (op == "ET") {
                return !textHolds(object);
            } else if (op == "Tf" && operands.size() >= 2 && operands[0].isName()) {
                font = fontOf(fonts.isDictionary() ? fonts.getKey(operands[0].getName()) : QPDFObjectHandle());
            } else {
                for (const std::string& string : shownStrings(op, operands)) {
                    const QString shown = spell(font, string);
                    object += shown;
                    whole += shown;
                }
            }
            return true;
        });
        if (textHolds(object) || textHolds(whole) || (pdf && textHolds(inReadingOrder(*pdf, data, resources))))
            add(path);
    }

public:
    // See textInReadingOrder.
    QString inReadingOrder(QPDF& pdf, const std::string& data, QPDFObjectHandle resources)
    {
        PageText ordered;
        if (!placedInReadingOrder(pdf, data, resources, ordered))
            return {};
        QString text;
        for (char32_t c : ordered.text)
            text += QString::fromUcs4(&c, 1);
        return text;
    }

    // The glyphs `data` shows, each with its box (top-left coordinates, as a page's text has
    // them), in reading order; false when that is the order they are drawn in (`ordered` then
    // holds them in that order).
    bool placedInReadingOrder(QPDF& pdf, const std::string& data, QPDFObjectHandle resources, PageText& ordered)
    {
        PageJob job;
        job.reading = true;
        PageStats stats;
        std::string out;
        QPDFObjectHandle copy = resources;
        filterStream(pdf, job, &stats, data, copy, out);
        // fontOf keeps one direct font at a time: each is copied here.
        std::vector<const Font*> fonts;
        std::deque<Font> direct;
        fonts.reserve(stats.shownFonts.size());
        for (const QPDFObjectHandle& font : stats.shownFonts) {
            const Font* read = fontOf(font);
            if (read && !font.isIndirect()) {
                direct.push_back(*read);
                read = &direct.back();
            }
            fonts.push_back(read);
        }
        PageText placed;
        placed.text.reserve(qsizetype(stats.shown.size()));
        placed.boxes.reserve(qsizetype(stats.shown.size()));
        for (const ShownCode& shown : stats.shown) {
            // Top-left coordinates, as a page's text has them.
            const QRectF box(shown.box.left(), -shown.box.bottom(), shown.box.width(), shown.box.height());
            const Font* font = shown.font >= 0 ? fonts[size_t(shown.font)] : nullptr;
            // As spell reads the code.
            const QString* text = nullptr;
            if (font && font->mapped) {
                const auto mapped = font->map.chars.find(shown.code);
                if (mapped != font->map.chars.end())
                    text = &mapped->second;
            }
            if (text) {
                for (char32_t c : text->toUcs4()) {
                    placed.text.append(c);
                    placed.boxes.append(box);
                }
            } else {
                placed.text.append(char32_t(char16_t(shown.code)));
                placed.boxes.append(box);
            }
        }
        QList<int> source;
        const bool reordered = RedactSearch::readingOrder(placed, ordered, source);
        if (!reordered)
            ordered = placed;
        return reordered;
    }

private:
    struct Font {
        bool mapped = false;
        ToUnicode map;
        FontMetrics metrics;
    };

    const Font* fontOf(QPDFObjectHandle dict)
    {
        if (!dict.isDictionary())
            return nullptr;
        // Direct font dictionaries are read each time they are named.
        const QPDFObjGen id = dict.isIndirect() ? dict.getObjGen() : QPDFObjGen();
        auto found = m_fonts.find(id);
        if (found != m_fonts.end() && dict.isIndirect())
            return &found->second;
        Font font;
        font.metrics = readFontMetrics(dict);
        font.mapped = dict.getKey("/ToUnicode").isStream();
        if (font.mapped)
            font.map = readToUnicode(dict.getKey("/ToUnicode"));
        return &(m_fonts[id] = std::move(font));
    }

    // A string's codes as text: through the font's ToUnicode map where it has one, else the
    // code itself.
    static QString spell(const Font* font, const std::string& bytes)
    {
        if (!font)
            return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
        QString text;
        size_t at = 0;
        for (int length : codeLengths(font->metrics, bytes)) {
            unsigned code = 0;
            for (int i = 0; i < length; ++i)
                code = (code << 8) | uchar(bytes[at + size_t(i)]);
            at += size_t(length);
            const auto mapped = font->map.chars.find(code);
            if (font->mapped && mapped != font->map.chars.end())
                text += mapped->second;
            else if (code > 0xFFFF)
                text.append(QChar(char16_t(code >> 16))).append(QChar(char16_t(code & 0xFFFF)));
            else
                text += QChar(char16_t(code));
        }
        return text;
    }

    QStringList m_words;
    std::vector<QList<QByteArray>> m_forms;   // by word: the byte forms looked for
    QStringList m_places;
    int m_most = kMostPlaces;
    std::set<QPDFObjGen> m_seen;
    std::map<QPDFObjGen, Font> m_fonts;
};

} // namespace

std::vector<std::string> shownStrings(const std::string& op, const std::vector<QPDFObjectHandle>& operands)
{
    std::vector<std::string> strings;
    if (operands.empty())
        return strings;
    QPDFObjectHandle last = operands.back();
    if ((op == "Tj" || op == "'" || op == "\"") && last.isString()) {
        strings.push_back(last.getStringValue());
    } else if (op == "TJ" && last.isArray()) {
        for (QPDFObjectHandle item : last.aitems()) {
            if (item.isString())
                strings.push_back(item.getStringValue());
        }
    }
    return strings;
}

QString textInReadingOrder(QPDF& pdf, const std::string& content, QPDFObjectHandle resources)
{
    return Tracer({}).inReadingOrder(pdf, content, resources);
}

QList<QRectF> wordBoxes(QPDF& pdf, const std::string& content, QPDFObjectHandle resources, const QStringList& words)
{
    PageText ordered;
    Tracer({}).placedInReadingOrder(pdf, content, resources, ordered);
    RedactSearch::Query query;
    query.terms = words;
    QList<QRectF> boxes;
    for (const RedactSearch::Hit& hit : RedactSearch::search(ordered, 0, query)) {
        for (const QRectF& box : hit.boxes)
            boxes.append(QRectF(box.left(), -box.bottom(), box.width(), box.height()));
    }
    return boxes;
}

bool holdsWord(QPDFObjectHandle object, const QStringList& words)
{
    Tracer tracer(words);
    if (tracer.empty())
        return false;
    tracer.setMost(1);
    tracer.walk(object, QString());
    return !tracer.places().isEmpty();
}

QStringList wordPlaces(const QByteArray& bytes, const QByteArray& password, const QStringList& words, QString* error)
{
    try {
        QPDF pdf;
        loadDocument(pdf, bytes, password);
        Tracer tracer(words);
        if (tracer.empty())
            return {};
        tracer.walk(pdf.getTrailer(), QString());
        return tracer.places();
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return {};
}

} // namespace Redactor
