/*
 * Drives QpdfLinks through reading, rewriting, moving, deleting and adding links and replacing the
 * outline, each time from the original bytes, so no step depends on an earlier one's output.
 */
#include "LinksExercise.h"

#include "QpdfLinks.h"

#include <cstdlib>

void exerciseLinks(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (int page = 0; page < 2; ++page) {
        for (int index = 0; index < 6; ++index) {
            LinkInfo link;
            // Most slots of an arbitrary input hold no readable link; those are skipped.
            if (!QpdfLinks::readLink(bytes, {}, page, index, &link))
                continue;
            link.page = page;
            link.index = index;
            link.rect = QRectF(1, 1, 10, 10);
            const QByteArray updated = QpdfLinks::updateLink(bytes, {}, link, nullptr);
            LinkInfo back;
            // An empty result means the rewrite was refused, which is allowed; only output that
            // was produced must read back.
            if (!updated.isEmpty() && !QpdfLinks::readLink(updated, {}, page, index, &back))
                std::abort();
            QpdfLinks::setLinkRect(bytes, {}, page, index, QRectF(2, 2, 3, 3), nullptr);
        }
    }
    QpdfLinks::deleteLinks(bytes, {}, {{0, 0}, {0, 2}, {1, 0}}, nullptr);
    LinkInfo added;
    added.kind = 1;
    added.destPage = 0;
    added.destTop = 10;
    added.rect = QRectF(5, 5, 20, 20);
    QpdfLinks::addLink(bytes, {}, added, nullptr);

    OutlineItem kept;
    kept.title = QStringLiteral("kept");
    kept.path = {0};
    OutlineItem moved;
    moved.title = QStringLiteral("moved");
    // Old position: first child of the second top-level bookmark, now placed under the first.
    moved.path = {1, 0};
    moved.targetChanged = true;
    moved.page = 0;
    moved.top = 100;
    kept.children = {moved};
    kept.open = true;
    OutlineItem fresh;
    fresh.title = QStringLiteral("new");
    // May lie past the last page, which setOutline has to survive.
    fresh.page = 3;
    QpdfLinks::setOutline(bytes, {}, {kept, fresh}, nullptr);
    QpdfLinks::setOutline(bytes, {}, {}, nullptr);
}
