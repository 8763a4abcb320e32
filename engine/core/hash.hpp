#pragma once
#include <string>
#include <string_view>

namespace korvane {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// n random bytes from the operating system's generator, as 2n hex digits.
std::string random_hex(std::size_t n);
// A version-4 UUID in the canonical lower-case form.
std::string uuid4();

}  // namespace korvane
