// libFuzzer entry for the Comments panel's reading of annotations from a file: dates, threads of
// replies and state replies, search, filters, sorts and groups. tests/ui/comments/run-fuzzer runs
// it, and the test suite runs fuzzEntries() over the stored inputs.
#include "CommentsPanel.h"

#include <QApplication>

#include <algorithm>

#include <cstddef>
#include <cstdint>

int fuzzEntries(const std::uint8_t* data, std::size_t size)
{
    // Each record is 8 bytes: page, own name, name replied to (0: none), flags, state, model,
    // subtype, colour; then the rest of the input as text for dates, contents, authors and the
    // search. Names come from a small set so that threads form, loop and break.
    static const char* const kStates[] = {"", "Marked", "Unmarked", "Accepted", "None", "Rejected"};
    static const char* const kModels[] = {"", "Marked", "marked", "Review"};
    const std::size_t records = std::min<std::size_t>(size / 8, 64);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + records * 8,
                                           qsizetype(size - records * 8));
    QMap<int, QList<AnnotInfo>> map;
    for (std::size_t i = 0; i < records; ++i) {
        const std::uint8_t* r = data + i * 8;
        AnnotInfo a;
        a.page = r[0] % 3;
        a.nm = QStringLiteral("n%1").arg(r[1] % 16);
        if (r[2] % 17)
            a.inReplyTo = QStringLiteral("n%1").arg(r[2] % 17 - 1);
        a.flags = r[3];
        a.state = QLatin1String(kStates[r[4] % 6]);
        a.stateModel = QLatin1String(kModels[r[5] % 4]);
        a.replyType = r[5] & 0x80 ? QStringLiteral("Group") : QString();
        a.subtype = r[6] % 30;
        if (r[7] & 1)
            a.color = QColor::fromRgb(r[7], r[6], r[5]);
        const qsizetype at = text.isEmpty() ? 0 : qsizetype(r[1]) % text.size();
        a.modified = text.mid(at, r[3] % 40);
        a.creationDate = text.mid(at / 2, r[4] % 30);
        a.contents = text.mid(at, 20);
        a.author = text.mid(at / 3, r[6] % 5);
        a.subject = r[7] & 2 ? text.mid(at, 3) : QString();
        a.rect = QRectF(r[1], r[2], 10, 10);
        map[a.page].append(a);
    }
    CommentsPanel::parseDate(text);
    CommentsPanel panel;
    panel.setHasDocument(true);
    panel.setComments(map);
    panel.setSearch(text.left(3));
    for (int sort = 0; sort < 5; ++sort) {
        panel.setSort(CommentsPanel::Sort(sort));
        panel.visibleLines();
    }
    panel.setFilter(QStringLiteral("color"), text.left(7), false);
    panel.setFilter(QStringLiteral("author"), text.left(2), false);
    panel.selectVisible(1);
    panel.toggleMarkOfCurrent();
    return 0;
}

#ifdef QM_FUZZ_TARGET
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_entries";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    Q_UNUSED(app);
    return fuzzEntries(data, size);
}
#endif
