#pragma once
#include <string>
#include <string_view>

#include "engine/core/platform_hash.hpp"

namespace korvane {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of bytes given piece by piece, for data that is not one text.
class Sha256 {
  public:
    void update(std::string_view bytes) { state_.update(bytes); }
    // The digest of everything given, as sha256_hex writes it; ends the use.
    std::string hex();

  private:
    platform::Sha256State state_;
};
// n random bytes from the operating system's generator, as 2n hex digits.
std::string random_hex(std::size_t n);
// A version-4 UUID in the canonical lower-case form.
std::string uuid4();

}  // namespace korvane
