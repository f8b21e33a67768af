#pragma once

// Hands a fuzz input to a reader as an in-memory file and swallows the reader's exceptions: the
// readers report bad input by exception, and only crashes, hangs and sanitizer reports are findings.

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <exception>

template <typename Read>
void readFuzzInput(const std::uint8_t* data, std::size_t size, Read&& read)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return;
    try {
        read(buffer);
    } catch (const std::exception&) {
    }
}
