#include "meshio/text_tokens.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>
#include <string>

namespace Retopo {

namespace {

// Values beyond the range of std::from_chars are decided by the C library in the C locale, so a
// process locale with a decimal comma cannot change how a file reads.
double strtodC(const std::string& text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(text.c_str(), nullptr, cLocale);
}

template <typename T>
bool parseWhole(std::string_view token, T& value)
{
    if (token.empty())
        return false;
    const char* first = token.data();
    const char* last = first + token.size();
    T parsed{};
    const auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
    if (end != last)
        return false;
    if (error == std::errc::result_out_of_range) {
        // Overflow is refused below as infinite; underflow reads as the nearest tiny value or zero.
        parsed = T(strtodC(std::string(token)));
    } else if (error != std::errc()) {
        return false;
    }
    if (!std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

} // namespace

bool parseDecimal(std::string_view token, double& value)
{
    return parseWhole(token, value);
}

bool parseDecimal(std::string_view token, float& value)
{
    return parseWhole(token, value);
}

MeshTextReader::MeshTextReader(ByteSource& source)
    : source_(source)
{
}

std::string_view MeshTextReader::next(bool endAllowed)
{
    for (;;) {
        while (position_ < line_.size() && static_cast<unsigned char>(line_[position_]) <= 32)
            ++position_;
        if (position_ < line_.size() && line_[position_] != '#')
            break;
        if (!source_.readLine(line_, kMaxTextLineBytes, "Mesh text line exceeds 64 MiB")) {
            line_ = {};
            position_ = 0;
            if (endAllowed)
                return {};
            throw std::runtime_error("Unexpected end of mesh file");
        }
        position_ = 0;
    }
    const std::size_t start = position_;
    while (position_ < line_.size()) {
        const unsigned char byte = static_cast<unsigned char>(line_[position_]);
        if (byte <= 32 || byte == '#')
            break;
        ++position_;
    }
    return line_.substr(start, position_ - start);
}

double MeshTextReader::number()
{
    std::string_view token = next(false);
    if (!token.empty() && token.front() == '+')
        token.remove_prefix(1);
    double value = 0;
    if (!parseDecimal(token, value))
        throw std::runtime_error("Invalid numeric mesh data");
    return value;
}

void MeshTextReader::skipLine()
{
    position_ = line_.size();
}

void splitTokens(std::string_view line, std::vector<std::string_view>& tokens)
{
    const auto isWhiteSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    tokens.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isWhiteSpace(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !isWhiteSpace(line[i]))
            ++i;
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
}

} // namespace Retopo
