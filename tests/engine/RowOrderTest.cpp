#include "RowOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct RowOrderCase {
    const char* what;
    QList<QPointF> keys;   // (band coordinate, order coordinate)
    QList<int> expected;
};

TEST(RowOrder, BandsThenOrderWithinEachBand)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QList<RowOrderCase> cases = {
        {"empty", {}, {}},
        {"two rows, each left to right", {{100, 50}, {10, 300}, {102, 20}, {12, 100}}, {3, 1, 2, 0}},
        // Centres 0, 5 and 10 with x 10, 5 and 0: pairwise "within 6" would make a cycle; the
        // drift chains them into one band, ordered by x.
        {"a chained band", {{0, 10}, {5, 5}, {10, 0}}, {2, 1, 0}},
        {"exactly the tolerance apart is one band", {{0, 30}, {6, 10}}, {1, 0}},
        {"just over the tolerance is two bands", {{0, 30}, {6.01, 10}}, {0, 1}},
        {"ties keep the given order", {{5, 5}, {5, 5}, {5, 5}}, {0, 1, 2}},
        {"not a number counts as 0", {{nan, 9}, {0, 1}, {50, 0}}, {1, 0, 2}},
    };
    for (const RowOrderCase& c : cases)
        EXPECT_EQ(orderInBands(c.keys, 6), c.expected) << c.what;
}

TEST(RowOrder, ManyKeysComeBackAsAPermutation)
{
    // A hatched page: thousands of keys within tolerance of their neighbours.
    QList<QPointF> keys;
    for (int i = 0; i < 5000; ++i)
        keys.append(QPointF(std::fmod(i * 3.7, 400.0), std::fmod(i * 7.3, 600.0)));
    QList<int> order = orderInBands(keys, 6);
    ASSERT_EQ(order.size(), keys.size());
    std::sort(order.begin(), order.end());
    for (int i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i], i);
}

} // namespace
