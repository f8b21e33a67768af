#pragma once

// A compact binary FBX writer for benchmark fixtures: nodes with their properties, zlib-compressed arrays.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Bench {

// A binary FBX 7.5 writer: 64-bit record headers, arrays zlib-compressed.
class FbxWriter {
public:
    FbxWriter()
    {
        out_.append("Kaydara FBX Binary  ", 20);
        out_ += '\0';
        out_ += '\x1a';
        out_ += '\0';
        put(out_, 7500, 4);
    }
    static std::string i64(std::int64_t v) { return "L" + bytes(std::uint64_t(v), 8); }
    static std::string i32(std::int32_t v) { return "I" + bytes(std::uint32_t(v), 4); }
    static std::string text(const std::string& s) { return "S" + bytes(s.size(), 4) + s; }
    template <typename T>
    static std::string array(char type, const std::vector<T>& values)
    {
        const uLong raw = uLong(values.size() * sizeof(T));
        uLongf packed = compressBound(raw);
        std::string payload(packed, '\0');
        compress2(reinterpret_cast<Bytef*>(payload.data()), &packed, reinterpret_cast<const Bytef*>(values.data()), raw, 1);
        payload.resize(packed);
        return std::string(1, type) + bytes(values.size(), 4) + bytes(1, 4) + bytes(payload.size(), 4) + payload;
    }
    void begin(const std::string& name, const std::vector<std::string>& props)
    {
        std::string body;
        for (const std::string& p : props)
            body += p;
        stack_.push_back(out_.size());
        put(out_, 0, 8);
        put(out_, props.size(), 8);
        put(out_, body.size(), 8);
        out_ += char(name.size());
        out_ += name;
        out_ += body;
    }
    void end(bool children = true)
    {
        if (children)
            out_.append(25, '\0');
        const std::size_t at = stack_.back();
        stack_.pop_back();
        const std::string offset = bytes(out_.size(), 8);
        out_.replace(at, 8, offset);
    }
    void leaf(const std::string& name, const std::vector<std::string>& props)
    {
        begin(name, props);
        end(false);
    }
    std::string finish()
    {
        out_.append(25, '\0');
        out_.append(160, '\0');
        return out_;
    }

private:
    static std::string bytes(std::uint64_t v, int n)
    {
        std::string s;
        put(s, v, n);
        return s;
    }
    static void put(std::string& s, std::uint64_t v, int n)
    {
        for (int k = 0; k < n; ++k)
            s += char((v >> (8 * k)) & 0xFF);
    }
    std::string out_;
    std::vector<std::size_t> stack_;
};

} // namespace Bench
