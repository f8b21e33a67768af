#include "meshio/byte_source.h"
#include "meshio/text_tokens.h"

#include "mesh_file_support.h"

#include <QBuffer>

#include <cmath>
#include <string>
#include <vector>

using MeshTest::errorOf;
using MeshTest::FixtureFile;

namespace {

std::vector<std::string> allTokens(const QByteArray& text)
{
    FixtureFile fixture(text, "tokens.txt");
    Retopo::ByteSource source(fixture.file(), nullptr, "read failed");
    Retopo::MeshTextReader reader(source);
    std::vector<std::string> tokens;
    for (std::string_view token = reader.next(true); !token.empty(); token = reader.next(true))
        tokens.emplace_back(token);
    return tokens;
}

} // namespace

TEST(MeshTextReader, SplitsAcrossLinesAndDropsComments)
{
    EXPECT_EQ(allTokens("3#4 5\n6\n"), (std::vector<std::string>{"3", "6"}));
    EXPECT_EQ(allTokens("  a\tb\r\n\n# only a comment\n\x01"
                        "c\x1f"
                        "d"),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(allTokens("   \n# comment\n\t\n").empty());
    EXPECT_TRUE(allTokens("").empty());
}

TEST(MeshTextReader, EndOfFileFailsWhenATokenIsRequired)
{
    FixtureFile fixture("1 2\n# trailing comment\n   \n", "short.txt");
    Retopo::ByteSource source(fixture.file(), nullptr, "read failed");
    Retopo::MeshTextReader reader(source);
    EXPECT_EQ(reader.number(), 1.0);
    EXPECT_EQ(reader.number(), 2.0);
    EXPECT_EQ(errorOf([&] { reader.number(); }), "Unexpected end of mesh file");
}

TEST(MeshTextReader, NumbersFollowOneStrictRule)
{
    struct Case {
        const char* text;
        bool valid;
        double value;
    };
    const Case cases[] = {
        {"+7", true, 7.0},       {"1e3", true, 1000.0},  {"-2.5", true, -2.5},  {".5", true, 0.5},
        {"1E-2", true, 0.01},    {"1e-400", true, 0.0},  {"0x10", false, 0},    {"7,5", false, 0},
        {"inf", false, 0},       {"nan", false, 0},      {"-infinity", false, 0}, {"1e400", false, 0},
        {"++1", false, 0},       {"+", false, 0},        {"1e", false, 0},      {"12abc", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QBuffer buffer;
        buffer.setData(QByteArray(c.text) + "\n");
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        Retopo::ByteSource source(buffer, nullptr, "read failed");
        Retopo::MeshTextReader reader(source);
        if (c.valid) {
            EXPECT_DOUBLE_EQ(reader.number(), c.value);
        } else {
            EXPECT_EQ(errorOf([&] { reader.number(); }), "Invalid numeric mesh data");
        }
    }
}

TEST(MeshTextReader, RefusesALineLongerThan64MiB)
{
    // One token without a line feed, one byte over the limit: refused instead of buffered without end.
    QByteArray text(qsizetype(Retopo::kMaxTextLineBytes) + 1, '7');
    QBuffer buffer(&text);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    Retopo::ByteSource source(buffer, nullptr, "read failed");
    Retopo::MeshTextReader reader(source);
    EXPECT_EQ(errorOf([&] { reader.next(false); }), "Mesh text line exceeds 64 MiB");

    text.chop(1);
    QBuffer atLimit(&text);
    ASSERT_TRUE(atLimit.open(QIODevice::ReadOnly));
    Retopo::ByteSource limitSource(atLimit, nullptr, "read failed");
    Retopo::MeshTextReader limitReader(limitSource);
    EXPECT_EQ(limitReader.next(false).size(), Retopo::kMaxTextLineBytes);
}

TEST(ByteSource, DigestCoversEveryByteWhateverIsParsed)
{
    // Lines that straddle the small chunks, a missing final line feed, and bytes nobody parses.
    QByteArray bytes;
    for (int i = 0; i < 500; ++i)
        bytes += QByteArray::number(i * 7919) + (i % 3 ? "\r\n" : "\n");
    bytes += "tail without feed";
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    Retopo::Sha256Stream stream;
    Retopo::ByteSource source(buffer, &stream, "read failed", 16);
    std::string_view line;
    int lines = 0;
    for (; lines < 100; ++lines)
        ASSERT_TRUE(source.readLine(line, 1024, "too long"));
    EXPECT_EQ(std::string(line), std::to_string(99 * 7919));
    ASSERT_TRUE(source.readLine(line, 1024, "too long"));
    EXPECT_EQ(std::string(line), std::to_string(100 * 7919) + "\r"); // the carriage return is the caller's
    source.drain(nullptr);
    EXPECT_EQ(stream.hex(), MeshTest::sha256Of(bytes));
    EXPECT_EQ(source.consumed(), std::uint64_t(bytes.size()));
}
