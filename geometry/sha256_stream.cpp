#include "geometry/sha256_stream.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define TARVOX_SHA_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Retopo {

namespace {

alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#if TARVOX_SHA_INSTRUCTIONS

__attribute__((target("sha,sse4.1,ssse3"))) void hashBlocks(std::uint32_t* state, const unsigned char* data,
                                                            std::size_t blocks)
{
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions keep the state as (A, B, E, F) and (C, D, G, H).
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i words[4];
        for (int g = 0; g < 16; ++g) {
            __m128i& group = words[g % 4];
            if (g < 4) {
                group = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteOrder);
            } else {
                const __m128i& previous = words[(g + 3) % 4];
                const __m128i& beforePrevious = words[(g + 2) % 4];
                __m128i next = _mm_sha256msg1_epu32(group, words[(g + 1) % 4]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(previous, beforePrevious, 4));
                group = _mm_sha256msg2_epu32(next, previous);
            }
            __m128i message =
                _mm_add_epi32(group, _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool detectShaInstructions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9);
    const bool sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = b & (1u << 29);
    return ssse3 && sse41 && sha;
}

#else

void hashBlocks(std::uint32_t*, const unsigned char*, std::size_t) {}

bool detectShaInstructions()
{
    return false;
}

#endif

} // namespace

bool Sha256Stream::hardwareAvailable()
{
    static const bool available = detectShaInstructions();
    return available;
}

Sha256Stream::Sha256Stream()
    : hardware_(hardwareAvailable())
    , state_(kInitialState)
{
    if (!hardware_)
        portable_.emplace(QCryptographicHash::Sha256);
}

void Sha256Stream::update(QByteArrayView chunk)
{
    if (!finished_.isEmpty())
        return;
    if (!hardware_) {
        portable_->addData(chunk);
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
    std::size_t size = std::size_t(chunk.size());
    totalBytes_ += size;
    if (pendingSize_ > 0) {
        const std::size_t take = std::min(size, 64 - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, bytes, take);
        pendingSize_ += take;
        bytes += take;
        size -= take;
        if (pendingSize_ < 64)
            return;
        hashBlocks(state_.data(), pending_.data(), 1);
        pendingSize_ = 0;
    }
    hashBlocks(state_.data(), bytes, size / 64);
    pendingSize_ = size % 64;
    std::memcpy(pending_.data(), bytes + size - pendingSize_, pendingSize_);
}

QByteArray Sha256Stream::finish()
{
    if (!finished_.isEmpty())
        return finished_;
    if (!hardware_) {
        finished_ = portable_->result();
        return finished_;
    }
    // Padding: a one bit, zeros, then the message length in bits, big-endian, ending a block.
    unsigned char tail[128] = {};
    std::memcpy(tail, pending_.data(), pendingSize_);
    tail[pendingSize_] = 0x80;
    const std::size_t tailSize = pendingSize_ + 1 + 8 <= 64 ? 64 : 128;
    const std::uint64_t bits = totalBytes_ * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - std::size_t(i)] = static_cast<unsigned char>(bits >> (8 * i));
    hashBlocks(state_.data(), tail, tailSize / 64);
    QByteArray digest(32, Qt::Uninitialized);
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            digest[qsizetype(4 * i + j)] = char(state_[i] >> (24 - 8 * j));
    finished_ = digest;
    return finished_;
}

QString Sha256Stream::hex()
{
    return QString::fromLatin1(finish().toHex());
}

} // namespace Retopo
