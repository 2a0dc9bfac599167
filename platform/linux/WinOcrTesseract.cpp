// Text recognition with Tesseract.
#include "WinOcr.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtMath>

#include <tesseract/capi.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include <dlfcn.h>

namespace WinOcr {
namespace {

// Tesseract, with Leptonica and the many libraries they bring, costs every start of the program
// tens of milliseconds to load, and most starts never read a picture. So the library is loaded on
// the first recognition, from the file the program was built against, and used through its C
// interface; the declarations of <tesseract/capi.h> serve only for the types of its functions.
struct Tesseract {
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPIInit3) init = nullptr;
    decltype(&TessBaseAPISetImage) setImage = nullptr;
    decltype(&TessBaseAPIRecognize) recognize = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
    decltype(&TessBaseAPIGetIterator) iterator = nullptr;
    decltype(&TessResultIteratorDelete) deleteIterator = nullptr;
    decltype(&TessResultIteratorGetPageIteratorConst) pageIterator = nullptr;
    decltype(&TessResultIteratorNext) next = nullptr;
    decltype(&TessResultIteratorGetUTF8Text) text = nullptr;
    decltype(&TessDeleteText) deleteText = nullptr;
    decltype(&TessPageIteratorIsAtBeginningOf) atBeginningOf = nullptr;
    decltype(&TessPageIteratorBoundingBox) boundingBox = nullptr;
    decltype(&TessPageIteratorBaseline) baseline = nullptr;
    // Debian's Tesseract runs parts of its recognition on OpenMP threads (GNU libgomp, which it
    // loads); null for a build without them.
    void (*setDynamicThreads)(int) = nullptr;
    QString error;  // why the library can't be used; empty when it can
};

template <typename Function>
bool resolve(void* library, const char* name, Function* function)
{
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

const Tesseract& tesseract()
{
    static const Tesseract loaded = [] {
        Tesseract t;
        // Never closed: engines stay loaded for the threads that made them.
        void* library = dlopen(QM_TESSERACT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            t.error = QStringLiteral("Text recognition needs Tesseract, which couldn't be loaded (%1).")
                          .arg(QString::fromLocal8Bit(dlerror()));
            return t;
        }
        const bool complete = resolve(library, "TessBaseAPICreate", &t.create)
            && resolve(library, "TessBaseAPIDelete", &t.destroy) && resolve(library, "TessBaseAPIInit3", &t.init)
            && resolve(library, "TessBaseAPISetImage", &t.setImage)
            && resolve(library, "TessBaseAPIRecognize", &t.recognize)
            && resolve(library, "TessBaseAPIClear", &t.clear)
            && resolve(library, "TessBaseAPIGetIterator", &t.iterator)
            && resolve(library, "TessResultIteratorDelete", &t.deleteIterator)
            && resolve(library, "TessResultIteratorGetPageIteratorConst", &t.pageIterator)
            && resolve(library, "TessResultIteratorNext", &t.next)
            && resolve(library, "TessResultIteratorGetUTF8Text", &t.text)
            && resolve(library, "TessDeleteText", &t.deleteText)
            && resolve(library, "TessPageIteratorIsAtBeginningOf", &t.atBeginningOf)
            && resolve(library, "TessPageIteratorBoundingBox", &t.boundingBox)
            && resolve(library, "TessPageIteratorBaseline", &t.baseline);
        if (!complete) {
            t.error = QStringLiteral("Text recognition needs Tesseract, whose library lacks a function (%1).")
                          .arg(QString::fromLocal8Bit(dlerror()));
            return t;
        }
        resolve(library, "omp_set_dynamic", &t.setDynamicThreads);
        return t;
    }();
    return loaded;
}

struct EngineDeleter {
    void operator()(TessBaseAPI* engine) const { tesseract().destroy(engine); }
};
using Engine = std::unique_ptr<TessBaseAPI, EngineDeleter>;

struct IteratorDeleter {
    void operator()(TessResultIterator* it) const { tesseract().deleteIterator(it); }
};

struct TextDeleter {
    void operator()(char* text) const { tesseract().deleteText(text); }
};

// Loading a language takes about 0.4 s, so every thread keeps the engines it has loaded until it
// ends. An engine is used by one thread at a time only, which keeps Tesseract thread-safe.
std::map<QString, Engine>& threadEngines()
{
    thread_local std::map<QString, Engine> engines;
    return engines;
}

// The engine for `code` in `folder` on this thread, loaded on first use; null with *reason set
// when Tesseract can't load the language.
TessBaseAPI* engineFor(const QString& folder, const QString& code, QString* reason)
{
    auto& engines = threadEngines();
    const QString key = folder + QLatin1Char('\n') + code;
    const auto found = engines.find(key);
    if (found != engines.end())
        return found->second.get();

    const Tesseract& t = tesseract();
    Engine engine(t.create());
    if (!engine) {
        *reason = QStringLiteral("Text recognition failed.");
        return nullptr;
    }
    const QByteArray path = QFile::encodeName(folder);
    const QByteArray language = code.toUtf8();
    if (t.init(engine.get(), path.constData(), language.constData()) != 0) {
        // Tesseract tells why only on its standard error; this is its own summary of it.
        *reason = QStringLiteral("Failed loading language '%1'").arg(code);
        return nullptr;
    }
    return engines.emplace(key, std::move(engine)).first->second.get();
}

// The picture as 8-bit gray, transparent parts shown on white paper.
QImage grayOnWhite(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_Grayscale8);
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull())
        return QImage();
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat.convertToFormat(QImage::Format_Grayscale8);
}

// The skew of a page in degrees, the counter-clockwise turn (as the picture is shown) that makes
// its lines level, from the baselines Tesseract's layout analysis fitted to the lines it read
// (`lineAngles`, one entry per word, so a long line counts more than a stray word). The median
// wins: a tilted caption doesn't turn a page of level text. False when no line has a baseline.
bool pageSkew(QList<double> lineAngles, double* degrees)
{
    if (lineAngles.isEmpty())
        return false;
    const auto middle = lineAngles.begin() + lineAngles.size() / 2;
    std::nth_element(lineAngles.begin(), middle, lineAngles.end());
    *degrees = *middle;
    return true;
}

} // namespace

bool measuresSkew()
{
    return true;
}

bool recognize(const QImage& image, const QString& language, Result* result, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (image.isNull())
        return fail(QStringLiteral("There is no picture to read."));
    const QImage gray = grayOnWhite(image);
    if (gray.isNull())
        return fail(QStringLiteral("Linux can't take this picture."));

    QString code = language;
    if (code.isEmpty())
        code = defaultLanguage();
    if (code.isEmpty())
        code = QStringLiteral("en-US");
    const Tesseract& t = tesseract();
    if (!t.error.isEmpty())
        return fail(t.error);
    QString reason;
    TessBaseAPI* engine = engineFor(dataFolder(), tesseractCode(code), &reason);
    if (!engine)
        return fail(reason.isEmpty() ? QStringLiteral("Text recognition failed.") : reason);

    // Tesseract asks OpenMP for a fixed number of threads. On a busy machine (several pages
    // recognised at once, a parallel build) their spinning waits slow a page from one second to
    // a minute; dynamic teams let libgomp shrink them to the free processors. Per thread.
    if (t.setDynamicThreads)
        t.setDynamicThreads(1);
    t.setImage(engine, gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    if (t.recognize(engine, nullptr) != 0) {
        t.clear(engine);
        return fail(QStringLiteral("Text recognition failed."));
    }

    QList<QList<Word>> lines;
    QList<Word> line;
    QList<double> lineAngles;
    std::optional<double> lineAngle;  // of the line being read, when it has a baseline
    // An iterator over a page without words is at its end from the start: it gives no text and
    // no box, and does not move on. It goes before the engine's results are cleared.
    if (const std::unique_ptr<TessResultIterator, IteratorDeleter> it(t.iterator(engine)); it) {
        const TessPageIterator* page = t.pageIterator(it.get());
        do {
            if (t.atBeginningOf(page, tesseract::RIL_TEXTLINE)) {
                if (!line.isEmpty()) {
                    lines.append(line);
                    line.clear();
                }
                // The baseline runs from (x1, y1) to (x2, y2), y downwards: a line that falls to
                // the right needs a counter-clockwise turn.
                int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                lineAngle.reset();
                if (t.baseline(page, tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2) && x2 > x1)
                    lineAngle = qRadiansToDegrees(std::atan2(double(y2 - y1), double(x2 - x1)));
            }
            const std::unique_ptr<char, TextDeleter> utf8(t.text(it.get(), tesseract::RIL_WORD));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!utf8 || !t.boundingBox(page, tesseract::RIL_WORD, &left, &top, &right, &bottom))
                continue;
            // Box corners lie on the cracks between pixels: (0,0)-(1,1) is the top-left pixel.
            const QRectF box(left, top, right - left, bottom - top);
            const QString text = QString::fromUtf8(utf8.get());
            // Tesseract's words hold no blanks as a rule; should one, each piece gets its share
            // of the box by position, and the ink decides its edges.
            const double perUnit = text.isEmpty() ? 0 : box.width() / double(text.size());
            if (lineAngle)
                lineAngles.append(*lineAngle);
            for (const auto& [start, end] : splitWords(text)) {
                const QRectF piece(box.left() + perUnit * start, box.top(), perUnit * (end - start),
                                   box.height());
                line.append({text.mid(start, end - start), tightenBox(gray, piece)});
            }
        } while (t.next(it.get(), tesseract::RIL_WORD));
    }
    if (!line.isEmpty())
        lines.append(line);
    t.clear(engine);

    if (result) {
        result->lines = lines;
        result->angle = 0;
        result->hasAngle = pageSkew(lineAngles, &result->angle);
        result->language = language;
    }
    return true;
}

} // namespace WinOcr
