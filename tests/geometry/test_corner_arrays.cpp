#include "geometry/corner_arrays.h"

#include <gtest/gtest.h>

#include <QCborValue>
#include <QJsonArray>
#include <QJsonValue>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

// The definition: entry after entry, from the old item when it is there, else from the fill.
QJsonArray appendedOneByOne(const QJsonArray& old, int width, const std::vector<std::int64_t>& source)
{
    QJsonArray result;
    for (std::size_t i = 0; i < source.size(); ++i)
        for (int k = 0; k < width; ++k) {
            const std::int64_t from = source[i];
            if (from >= 0 && (from + 1) * width <= old.size())
                result.append(old.at(qsizetype(from * width + k)));
            else
                result.append(QJsonValue(-1000 * qint64(i) - k));
        }
    return result;
}

// 2000 items of distinct values, so any misplaced entry shows.
QJsonArray numberedItems(int width, int items = 2000)
{
    QJsonArray old;
    for (int i = 0; i < items * width; ++i)
        old.append(i % 5 == 0 ? QJsonValue(QString::number(i)) : QJsonValue(0.5 * i));
    return old;
}

std::vector<std::int64_t> identity(std::size_t count)
{
    std::vector<std::int64_t> source(count);
    std::iota(source.begin(), source.end(), 0);
    return source;
}

struct Case {
    std::string name;
    std::vector<std::int64_t> source;
};

// Renumberings of 2000 old items.
std::vector<Case> gatherCases()
{
    std::vector<Case> cases;
    cases.push_back({"unchanged", identity(2000)});
    cases.push_back({"truncated", identity(1500)});
    {
        // A quad at item 700 cut in two: its first half in place, the rest one item earlier, the
        // second half at the end.
        std::vector<std::int64_t> s = identity(700);
        for (std::int64_t k : {700, 701, 702})
            s.push_back(k);
        for (std::int64_t i = 704; i < 2000; ++i)
            s.push_back(i);
        for (std::int64_t k : {702, 703, 700})
            s.push_back(k);
        cases.push_back({"split", s});
    }
    {
        std::vector<std::int64_t> s = identity(2000);
        s.insert(s.begin() + 900, {-1, -1, 5});
        s.push_back(-1);
        s.push_back(12);
        cases.push_back({"inserted and appended", s});
    }
    {
        std::vector<std::int64_t> s = identity(2000);
        s.erase(s.begin() + 10, s.begin() + 14);
        s[1200] = -1;
        s[1500] = 5000; // beyond the old array
        cases.push_back({"removed and patched", s});
    }
    {
        std::vector<std::int64_t> s = identity(2000);
        s.insert(s.begin() + 3, 400, -1); // too many shifts to edit in place
        cases.push_back({"long insertion", s});
    }
    cases.push_back({"reversed", {5, 4, 3, 2, 1, 0}});
    cases.push_back({"nothing old", std::vector<std::int64_t>(50, -1)});
    cases.push_back({"empty", {}});

    return cases;
}

} // namespace

TEST(GatherItemValues, EqualsAppendingEntryByEntry)
{
    const std::vector<Case> cases = gatherCases();
    for (int width : {1, 2, 3})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + ", width " + std::to_string(width));
            const QJsonArray old = numberedItems(width);
            const QJsonArray before = old;
            const QJsonArray gathered = Retopo::gatherItemValues(
                old, width, c.source, [](std::size_t i, int k) { return QJsonValue(-1000 * qint64(i) - k); });
            EXPECT_EQ(gathered, appendedOneByOne(old, width, c.source));
            EXPECT_EQ(old, before);
        }
}

TEST(GatherItemValues, OldArrayWithAPartialLastItem)
{
    QJsonArray old = numberedItems(3, 100);
    old.removeLast(); // item 99 is incomplete
    const std::vector<std::int64_t> source = identity(100);
    const QJsonArray gathered =
        Retopo::gatherItemValues(old, 3, source, [](std::size_t i, int k) { return QJsonValue(-1000 * qint64(i) - k); });
    EXPECT_EQ(gathered, appendedOneByOne(old, 3, source));
}

TEST(GatherItemValues, PackedArraysGiveTheJsonResult)
{
    for (int width : {1, 3})
        for (const Case& c : gatherCases()) {
            SCOPED_TRACE(c.name + ", width " + std::to_string(width));
            // Integers among the doubles: the packed copy has to keep each entry's number form.
            QJsonArray oldNumbers;
            QJsonArray oldFlags;
            for (int i = 0; i < 2000 * width; ++i) {
                oldNumbers.append(i % 5 == 0 ? QJsonValue(qint64(i)) : QJsonValue(0.5 * i));
                oldFlags.append(i % 3 == 0);
            }
            QJsonArray fillNumbers;
            for (std::size_t i = 0; i < c.source.size(); ++i)
                for (int k = 0; k < width; ++k)
                    fillNumbers.append(QJsonValue(-1000 * qint64(i) - k));
            const Retopo::CornerFloats old(oldNumbers);
            const Retopo::CornerFloats fill(fillNumbers);
            const Retopo::CornerFloats gathered = Retopo::gatherItemValues(old, width, c.source, [&](std::size_t i, int k) {
                return Retopo::PackedEntry{&fill, qsizetype(std::size_t(width) * i + std::size_t(k))};
            });
            const QJsonArray expected = appendedOneByOne(oldNumbers, width, c.source);
            EXPECT_EQ(QCborValue::fromJsonValue(gathered.toJson()).toCbor(), QCborValue::fromJsonValue(expected).toCbor());
            EXPECT_EQ(old.toJson(), oldNumbers);
            if (c.name == "unchanged") {
                EXPECT_TRUE(gathered.sharesChunk(old, 0) && gathered.sharesChunk(old, gathered.size() - 1));
            }

            QJsonArray expectedFlags;
            for (std::size_t i = 0; i < c.source.size(); ++i)
                for (int k = 0; k < width; ++k) {
                    const std::int64_t from = c.source[i];
                    expectedFlags.append(from >= 0 && (from + 1) * width <= oldFlags.size()
                                             ? oldFlags.at(qsizetype(from * width + k))
                                             : QJsonValue((i + std::size_t(k)) % 2 == 0));
                }
            const Retopo::CornerFlags flags = Retopo::gatherItemValues(
                Retopo::CornerFlags(oldFlags), width, c.source, [](std::size_t i, int k) { return (i + std::size_t(k)) % 2 == 0; });
            EXPECT_EQ(flags.toJson(), expectedFlags);
        }
}
