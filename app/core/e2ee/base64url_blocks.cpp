#include "core/e2ee/base64url_blocks.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CORVENA_BASE64_AVX2 1
#endif

namespace corvena::e2ee::base64url {

#ifdef CORVENA_BASE64_AVX2
namespace {

bool hasAvx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

// 24 bytes into 32 characters: each group of three bytes a, b, c is spread
// over a 32-bit word as b a c b, its four sextets are cut out with two
// multiplications, and each sextet becomes its character by adding the
// offset of its range of the alphabet.
__attribute__((target("avx2"))) std::size_t encodeAvx2(const unsigned char* in, std::size_t size, char* out) {
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Offsets by range: 0 for 26..51 ('a'), 1..10 for 52..61 ('0'), 11 for 62, 12 for 63, 13 for 0..25 ('A').
    const __m256i offsets =
        _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -17, 32, 65, 0, 0,  //
                         71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -17, 32, 65, 0, 0);
    std::size_t done = 0;
    // Each step reads 28 bytes: two loads of 16 at 0 and 12.
    for (; done + 28 <= size; done += 24, out += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
        const __m256i words =
            _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
        const __m256i first = _mm256_mulhi_epu16(_mm256_and_si256(words, _mm256_set1_epi32(0x0fc0fc00)),
                                                 _mm256_set1_epi32(0x04000040));
        const __m256i second = _mm256_mullo_epi16(_mm256_and_si256(words, _mm256_set1_epi32(0x003f03f0)),
                                                  _mm256_set1_epi32(0x01000010));
        const __m256i sextets = _mm256_or_si256(first, second);
        __m256i range = _mm256_subs_epu8(sextets, _mm256_set1_epi8(51));
        const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), sextets);
        range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
        const __m256i text = _mm256_add_epi8(sextets, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
    }
    return done;
}

// 32 characters into 24 bytes. A character is in the alphabet when the classes
// its low nibble allows include the class of its high nibble; its value is the
// character plus the offset of its class ('_' apart); four sextets are packed
// into three bytes with two multiply-adds.
__attribute__((target("avx2"))) std::size_t decodeAvx2(const char* in, std::size_t length,
                                                       unsigned char* out) {
    // Classes by high nibble: 2 ('-'), 3 (digits), 4, 5 (upper case and '_'), 6, 7 (lower case).
    const __m256i classOfHigh =
        _mm256_setr_epi8(0, 0, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0, 0, 0, 0, 0, 0, 0, 0,  //
                         0, 0, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i classesOfLow = _mm256_setr_epi8(
        0x2A, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3C, 0x14, 0x14, 0x15, 0x14, 0x1C,  //
        0x2A, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3C, 0x14, 0x14, 0x15, 0x14, 0x1C);
    const __m256i offsetOfHigh = _mm256_setr_epi8(0, 0, 17, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                                  0, 0, 17, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    std::size_t done = 0;
    // Each step writes 32 bytes, 24 of them decoded: at least 12 more characters must follow.
    for (; done + 44 <= length; done += 32, out += 24) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
        const __m256i low = _mm256_and_si256(text, nibble);
        const __m256i allowed =
            _mm256_and_si256(_mm256_shuffle_epi8(classesOfLow, low), _mm256_shuffle_epi8(classOfHigh, high));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(allowed, _mm256_setzero_si256())) != 0) {
            break;
        }
        const __m256i offset =
            _mm256_blendv_epi8(_mm256_shuffle_epi8(offsetOfHigh, high), _mm256_set1_epi8(-32),
                               _mm256_cmpeq_epi8(text, _mm256_set1_epi8('_')));
        const __m256i sextets = _mm256_add_epi8(text, offset);
        const __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
        const __m256i triples = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(triples, pack),
                                                          _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    }
    return done;
}

}  // namespace

std::size_t encodeBlocks(const unsigned char* in, std::size_t size, char* out) {
    return hasAvx2() ? encodeAvx2(in, size, out) : 0;
}

std::size_t decodeBlocks(const char* in, std::size_t length, unsigned char* out) {
    return hasAvx2() ? decodeAvx2(in, length, out) : 0;
}

#else

std::size_t encodeBlocks(const unsigned char*, std::size_t, char*) {
    return 0;
}

std::size_t decodeBlocks(const char*, std::size_t, unsigned char*) {
    return 0;
}

#endif

}  // namespace corvena::e2ee::base64url
