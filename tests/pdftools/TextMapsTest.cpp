#include "TextMaps.h"

#include <gtest/gtest.h>

// The maps of fonts name letters, not the forms Arabic letters take on a page: every way a map
// can state an entry (a single code, a range counting up, a range with a list) comes back as
// single codes with the letters; maps without forms, and text that is no map, stay as they are.
TEST(TextMaps, ArabicFormsBecomeTheirLetters)
{
    const QByteArray head = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                            "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    const QByteArray tail = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    const struct {
        const char* name;
        QByteArray entries;
        QByteArray expected;   // empty: unchanged
    } cases[] = {
        {"single codes", "2 beginbfchar\n<0003> <FEE3>\n<0004> <0041>\nendbfchar\n",
         "2 beginbfchar\n<0003> <0645>\n<0004> <0041>\nendbfchar\n"},
        {"a list", "1 beginbfrange\n<0010> <0012> [<FE8E> <FEFB> <0020>]\nendbfrange\n",
         "3 beginbfchar\n<0010> <0627>\n<0011> <06440627>\n<0012> <0020>\nendbfchar\n"},
        {"counting up", "1 beginbfrange\n<0020> <0021> <FE8D>\nendbfrange\n",
         "2 beginbfchar\n<0020> <0627>\n<0021> <0627>\nendbfchar\n"},
        {"no forms", "1 beginbfchar\n<0003> <0645>\nendbfchar\n", {}},
        {"something else between", "1 beginbfchar\n<0003> <FEE3>\nendbfchar\nfoo\n1 beginbfchar\n<0004> <FEE3>\nendbfchar\n",
         {}},
        {"cut short", "1 beginbfrange\n<0010> <0012> [<FE8E>\nendbfrange\n", {}},
    };
    for (const auto& c : cases) {
        const QByteArray cmap = head + c.entries + tail;
        EXPECT_EQ(TextMaps::withBaseLetters(cmap).toStdString(), (c.expected.isEmpty() ? cmap : head + c.expected + tail).toStdString())
            << c.name;
    }
    QString error;
    EXPECT_TRUE(TextMaps::withBaseLettersInPdf("not a PDF", &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}
