// Text recognition with Tesseract.
#include "WinOcr.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <map>
#include <memory>

// Debian's Tesseract runs parts of its recognition on OpenMP threads (GNU libgomp). Declared
// here rather than through <omp.h>, which not every compiler of this tree ships.
extern "C" void omp_set_dynamic(int dynamicThreads);

namespace WinOcr {
namespace {

// Loading a language takes about 0.4 s, so every thread keeps the engines it has loaded until it
// ends. An engine is used by one thread at a time only, which keeps Tesseract thread-safe.
std::map<QString, std::unique_ptr<tesseract::TessBaseAPI>>& threadEngines()
{
    thread_local std::map<QString, std::unique_ptr<tesseract::TessBaseAPI>> engines;
    return engines;
}

// The engine for `code` in `folder` on this thread, loaded on first use; null with *reason set
// when Tesseract can't load the language.
tesseract::TessBaseAPI* engineFor(const QString& folder, const QString& code, QString* reason)
{
    auto& engines = threadEngines();
    const QString key = folder + QLatin1Char('\n') + code;
    const auto found = engines.find(key);
    if (found != engines.end())
        return found->second.get();

    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    const QByteArray path = QFile::encodeName(folder);
    const QByteArray language = code.toUtf8();
    if (engine->Init(path.constData(), language.constData(), tesseract::OEM_DEFAULT) != 0) {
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

} // namespace

bool measuresSkew()
{
    return false;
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
    QString reason;
    tesseract::TessBaseAPI* engine = engineFor(dataFolder(), tesseractCode(code), &reason);
    if (!engine)
        return fail(reason.isEmpty() ? QStringLiteral("Text recognition failed.") : reason);

    // Tesseract asks OpenMP for a fixed number of threads. On a busy machine (several pages
    // recognised at once, a parallel build) their spinning waits slow a page from one second to
    // a minute; dynamic teams let libgomp shrink them to the free processors. Per thread.
    omp_set_dynamic(1);
    engine->SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    if (engine->Recognize(nullptr) != 0) {
        engine->Clear();
        return fail(QStringLiteral("Text recognition failed."));
    }

    QList<QList<Word>> lines;
    QList<Word> line;
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) && !line.isEmpty()) {
                lines.append(line);
                line.clear();
            }
            const std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_WORD));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!utf8 || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
                continue;
            // Box corners lie on the cracks between pixels: (0,0)-(1,1) is the top-left pixel.
            const QRectF box(left, top, right - left, bottom - top);
            const QString text = QString::fromUtf8(utf8.get());
            // Tesseract's words hold no blanks as a rule; should one, each piece gets its share
            // of the box by position, and the ink decides its edges.
            const double perUnit = text.isEmpty() ? 0 : box.width() / double(text.size());
            for (const auto& [start, end] : splitWords(text)) {
                const QRectF piece(box.left() + perUnit * start, box.top(), perUnit * (end - start),
                                   box.height());
                line.append({text.mid(start, end - start), tightenBox(gray, piece)});
            }
        } while (it->Next(tesseract::RIL_WORD));
    }
    if (!line.isEmpty())
        lines.append(line);
    it.reset();
    engine->Clear();

    if (result) {
        result->lines = lines;
        result->hasAngle = false;
        result->angle = 0;
        result->language = language;
    }
    return true;
}

} // namespace WinOcr
