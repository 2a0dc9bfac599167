#include "RenderTest.h"

#include "PdfEngine.h"

#include <QEventLoop>
#include <QImage>
#include <QTimer>

namespace RenderTest {

bool savePng(const QImage& image, const QString& path)
{
    // Qt maps this quality to zlib's level 1.
    constexpr int kFastest = 80;
    return image.save(path, "PNG", kFastest);
}

int run(const QString& pdfPath, const QString& pngPath, FILE* out, FILE* err)
{
    PdfEngine engine;
    const DocInfo info = engine.open(pdfPath, QByteArray());
    if (info.id == 0) {
        std::fprintf(err, "open failed: %s\n", info.error.toLocal8Bit().constData());
        std::fflush(err);
        return 2;
    }
    std::fprintf(out, "pages: %d, bookmarks: %d\n", int(info.pageSizes.size()), int(info.outline.size()));
    std::fflush(out);

    QImage image;
    QEventLoop loop;
    // The loop is the context, so the answer is handled on this thread.
    QObject::connect(&engine, &PdfEngine::rendered, &loop,
                     [&](int, int, double, int, quintptr, qulonglong, const QImage& rendered) {
                         if (image.isNull())
                             image = rendered;
                         loop.quit();
                     });
    QTimer::singleShot(30000, Qt::CoarseTimer, &loop, &QEventLoop::quit);
    engine.requestRender(info.id, 0, 2.0, 0, 1, 1, 0);
    loop.exec();

    if (image.isNull() || !savePng(image, pngPath)) {
        std::fprintf(err, "render failed\n");
        std::fflush(err);
        return 3;
    }
    std::fprintf(out, "rendered %dx%d -> %s\n", image.width(), image.height(),
                 pngPath.toLocal8Bit().constData());
    std::fflush(out);
    return 0;
}

} // namespace RenderTest
