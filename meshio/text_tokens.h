#pragma once

#include "meshio/byte_source.h"

#include <string_view>
#include <vector>

namespace Retopo {

// Whole-token decimal parsing in general notation (fixed or scientific), independent of the locale.
// False when the token is not entirely a number or the value is infinite or not a number; a value
// too small for the type reads as zero.
bool parseDecimal(std::string_view token, double& value);
bool parseDecimal(std::string_view token, float& value);

// The token reader shared by the text mesh formats (ASCII PLY, OFF, ASCII STL): whitespace-separated
// tokens across lines, "#" starting a comment that runs to the end of its line.
// Splits one line into its whitespace-separated tokens (views into the line), replacing `tokens`.
void splitTokens(std::string_view line, std::vector<std::string_view>& tokens);

class MeshTextReader {
public:
    explicit MeshTextReader(ByteSource& source);

    // The next token, a view into the current line that the following call may invalidate. Empty only at
    // the end of the file when endAllowed; otherwise the end fails with "Unexpected end of mesh file".
    std::string_view next(bool endAllowed);
    // The next token as a finite double ("Invalid numeric mesh data" otherwise); one leading "+" is allowed.
    double number();
    // Drops what is left of the current line.
    void skipLine();

private:
    ByteSource& source_;
    std::string_view line_;
    std::size_t position_ = 0;
};

} // namespace Retopo
