/*
 * Turns SHA-256 digests and random bytes into lower-case hexadecimal text through one shared
 * helper.
 */
#include "engine/core/hash.hpp"

#include <vector>

namespace korvane {

namespace {
std::string to_hex(const unsigned char* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        // The high half of the byte comes first, so 0x3A gives "3a".
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 0xF];
    }
    return out;
}
}  // namespace

std::string sha256_hex(std::string_view bytes) {
    Sha256 sum;
    sum.update(bytes);
    return sum.hex();
}

std::string Sha256::hex() {
    const platform::Sha256Digest md = state_.finish();
    return to_hex(md.data(), md.size());
}

std::string random_hex(std::size_t n) {
    std::vector<unsigned char> buf(n);
    platform::random_bytes(buf.data(), n);
    return to_hex(buf.data(), n);
}

std::string uuid4() {
    unsigned char b[16];
    platform::random_bytes(b, 16);
    // The top four bits of byte 6 hold the version and the top two of byte 8 the variant: 0xAB
    // becomes 0x4B here, and 0xFF becomes 0xBF below.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string h = to_hex(b, 16);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20, 12);
}

}  // namespace korvane
