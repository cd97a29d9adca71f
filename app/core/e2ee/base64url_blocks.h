#pragma once

#include <cstddef>

namespace corvena::e2ee::base64url {

// The vector part of the base64url codec, where the processor has AVX2: an
// attachment's chunks are encoded and decoded whole, which would otherwise cost
// more than their AES-GCM. Both do the leading blocks they can and return how
// far they got; the caller's scalar code does the rest (and reports errors).

// Encodes a prefix of `size` bytes (a multiple of 24) into 4/3 as many
// characters at `out`; the number of bytes done.
std::size_t encodeBlocks(const unsigned char* in, std::size_t size, char* out);

// Decodes a prefix of `length` characters (a multiple of 32) into 3/4 as many
// bytes at `out`, stopping before a block that holds any character outside the
// alphabet; the number of characters done. It writes up to 8 bytes past what it
// decodes, within the bytes that the rest of the text decodes to.
std::size_t decodeBlocks(const char* in, std::size_t length, unsigned char* out);

}  // namespace corvena::e2ee::base64url
