#pragma once
// The system's SHA-256 and random generator: libcrypto on Linux, BCrypt on
// Windows (no OpenSSL there). engine/core/hash builds its API on these.
#include <array>
#include <cstddef>
#include <string_view>

namespace korvane::platform {

using Sha256Digest = std::array<unsigned char, 32>;

// A running SHA-256; every call throws std::runtime_error when the system fails.
class Sha256State {
  public:
    Sha256State();
    ~Sha256State();
    Sha256State(const Sha256State&) = delete;
    Sha256State& operator=(const Sha256State&) = delete;
    void update(std::string_view bytes);
    // The digest of everything given; ends the use.
    Sha256Digest finish();

  private:
    void* state_ = nullptr;
};

// Fills p with n bytes from the operating system's generator.
void random_bytes(unsigned char* p, std::size_t n);

}  // namespace korvane::platform
