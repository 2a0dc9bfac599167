// The readers of TrueType tables: the embedding licence and the names, on copies of an installed
// font with bytes patched, on hand-made name tables, and on every truncation of a small font.

#include "FontFile.h"

#include "TestSupport.h"
#include "Witness.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

struct Table {
    QByteArray tag;
    QByteArray data;
};

// The tables of a TrueType file, in directory order (empty when it does not read).
QList<Table> tables(const QByteArray& font)
{
    QList<Table> out;
    const int count = qFromBigEndian<quint16>(font.constData() + 4);
    for (int k = 0; k < count; ++k) {
        const char* entry = font.constData() + 12 + 16 * k;
        const quint32 offset = qFromBigEndian<quint32>(entry + 8);
        const quint32 length = qFromBigEndian<quint32>(entry + 12);
        out.append({QByteArray(entry, 4), font.mid(offset, length)});
    }
    return out;
}

// A TrueType file of `list` (checksums 0; the readers never look at them).
QByteArray sfnt(const QList<Table>& list)
{
    QByteArray out(12 + 16 * list.size(), '\0');
    qToBigEndian<quint32>(0x00010000, out.data());
    qToBigEndian<quint16>(quint16(list.size()), out.data() + 4);
    for (qsizetype k = 0; k < list.size(); ++k) {
        char* entry = out.data() + 12 + 16 * k;
        memcpy(entry, list[k].tag.constData(), 4);
        qToBigEndian<quint32>(quint32(out.size()), entry + 8);
        qToBigEndian<quint32>(quint32(list[k].data.size()), entry + 12);
        out += list[k].data;
        while (out.size() % 4)
            out += '\0';
    }
    return out;
}

// A name table of PostScript-name records (platform, bytes as stored).
QByteArray nameTable(const QList<std::pair<int, QByteArray>>& records)
{
    QByteArray head(6 + 12 * records.size(), '\0');
    qToBigEndian<quint16>(quint16(records.size()), head.data() + 2);
    qToBigEndian<quint16>(quint16(head.size()), head.data() + 4);
    QByteArray storage;
    for (qsizetype k = 0; k < records.size(); ++k) {
        char* r = head.data() + 6 + 12 * k;
        qToBigEndian<quint16>(quint16(records[k].first), r);
        qToBigEndian<quint16>(records[k].first == 3 ? 1 : 0, r + 2);
        qToBigEndian<quint16>(records[k].first == 3 ? 0x409 : 0, r + 4);
        qToBigEndian<quint16>(6, r + 6);
        qToBigEndian<quint16>(quint16(records[k].second.size()), r + 8);
        qToBigEndian<quint16>(quint16(storage.size()), r + 10);
        storage += records[k].second;
    }
    return head + storage;
}

QByteArray utf16be(const QString& s)
{
    QByteArray out;
    for (const QChar c : s) {
        out += char(c.unicode() >> 8);
        out += char(c.unicode() & 0xFF);
    }
    return out;
}

class FontFileReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        font = TestSupport::readFile(kDejaVu);
        ASSERT_FALSE(font.isEmpty());
    }
    // The font with its OS/2 fsType set to `fsType`.
    QByteArray withFsType(quint16 fsType) const
    {
        QByteArray copy = font;
        const int count = qFromBigEndian<quint16>(copy.constData() + 4);
        for (int k = 0; k < count; ++k) {
            const char* entry = copy.constData() + 12 + 16 * k;
            if (QByteArray(entry, 4) == "OS/2")
                qToBigEndian<quint16>(fsType, copy.data() + qFromBigEndian<quint32>(entry + 8) + 8);
        }
        return copy;
    }
    QByteArray font;
};

TEST_F(FontFileReaders, TheLicenceIsJudgedBitByBitInItsOrder)
{
    using FontFile::Embedding;
    // Measured: the installed file is installable.
    EXPECT_EQ(FontFile::embeddingPermission(font), Embedding::Allowed);
    const struct {
        quint16 fsType;
        Embedding expected;
        const char* text;
    } cases[] = {
        {0x0000, Embedding::Allowed, ""},
        {0x0004, Embedding::ViewingAndPrinting,
         "DejaVu Sans (its license allows embedding only for viewing and printing, not for text that is edited)"},
        {0x000C, Embedding::Allowed, ""},
        {0x0008, Embedding::Allowed, ""},
        {0x0002, Embedding::NotAllowed, "DejaVu Sans (its license doesn't allow embedding it in documents)"},
        {0x0202, Embedding::NotAllowed, "DejaVu Sans (its license doesn't allow embedding it in documents)"},
        {0x0200, Embedding::PicturesOnly,
         "DejaVu Sans (its license allows embedding only as pictures of the letters)"},
        {0x0204, Embedding::PicturesOnly,
         "DejaVu Sans (its license allows embedding only as pictures of the letters)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fsType);
        const Embedding got = FontFile::embeddingPermission(withFsType(c.fsType));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(FontFile::embeddingRefusal(got, QStringLiteral("DejaVu Sans")), QString::fromUtf8(c.text));
    }

    // Without an OS/2 table, or with one too short to hold fsType, embedding is allowed.
    QList<Table> list = tables(withFsType(0x0002));
    QList<Table> without = list;
    without.removeIf([](const Table& t) { return t.tag == "OS/2"; });
    EXPECT_EQ(FontFile::embeddingPermission(sfnt(without)), Embedding::Allowed);
    for (Table& t : list) {
        if (t.tag == "OS/2")
            t.data.truncate(9);
    }
    EXPECT_EQ(FontFile::embeddingPermission(sfnt(list)), Embedding::Allowed);
}

TEST_F(FontFileReaders, NamesComeFromTheWindowsRecordWhereverItStands)
{
    const Witness::Run query =
        Witness::run(QStringLiteral("fc-query"), {QStringLiteral("-f"), QStringLiteral("%{postscriptname}"), kDejaVu});
    ASSERT_EQ(query.exitCode, 0);
    EXPECT_EQ(FontFile::postScriptName(font), query.output.trimmed());
    EXPECT_EQ(FontFile::fullName(font), QStringLiteral("DejaVu Sans"));

    const std::pair<int, QByteArray> mac{1, "MacName"};
    const std::pair<int, QByteArray> win{3, utf16be(QStringLiteral("WinName"))};
    const std::pair<int, QByteArray> other{0, utf16be(QStringLiteral("Unicode"))};
    const struct {
        QList<std::pair<int, QByteArray>> records;
        const char* expected;
    } cases[] = {
        {{mac, win}, "WinName"},
        {{win, mac}, "WinName"},
        {{mac}, "MacName"},
        {{mac, {1, "Later"}}, "Later"},
        {{other}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FontFile::postScriptName(sfnt({{"name", nameTable(c.records)}})), QLatin1String(c.expected));
    }
    // A record that runs past its table is passed over.
    QByteArray table = nameTable({mac, win});
    table.chop(2);
    EXPECT_EQ(FontFile::postScriptName(sfnt({{"name", table}})), QStringLiteral("MacName"));
}

// Every truncation of a small font (only its OS/2 and name tables) gives a defined answer, read
// from a buffer of exactly that length: the allowed default or the licence, an empty name or the
// whole one.
TEST_F(FontFileReaders, EveryTruncationGivesADefinedAnswer)
{
    QList<Table> kept = tables(withFsType(0x0002));
    kept.removeIf([](const Table& t) { return t.tag != "OS/2" && t.tag != "name"; });
    ASSERT_EQ(kept.size(), 2);
    const QByteArray small = sfnt(kept);
    const QString name = FontFile::postScriptName(small);
    ASSERT_EQ(name, QStringLiteral("DejaVuSans"));
    for (qsizetype length = 0; length <= small.size(); ++length) {
        std::unique_ptr<char[]> exact(new char[size_t(std::max<qsizetype>(length, 1))]);
        memcpy(exact.get(), small.constData(), size_t(length));
        const QByteArray prefix = QByteArray::fromRawData(exact.get(), length);
        const FontFile::Embedding permission = FontFile::embeddingPermission(prefix);
        EXPECT_TRUE(permission == FontFile::Embedding::Allowed || permission == FontFile::Embedding::NotAllowed);
        const QString got = FontFile::postScriptName(prefix);
        EXPECT_TRUE(got.isEmpty() || got == name) << length;
        if (length == small.size()) {
            EXPECT_EQ(permission, FontFile::Embedding::NotAllowed);
        }
    }
}

} // namespace
