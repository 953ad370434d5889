#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkarin {

// The random bytes of a phone page token: 256 bits, far beyond guessing.
inline constexpr std::size_t WEB_TOKEN_BYTES = 32;
// Its length as base64url without padding.
inline constexpr std::size_t WEB_TOKEN_LENGTH = (WEB_TOKEN_BYTES * 4 + 2) / 3;

// A new token: WEB_TOKEN_BYTES from the system's cryptographic random source (getrandom, or
// BCryptGenRandom on Windows) as base64url without padding (A-Z a-z 0-9 - _). Throws
// std::system_error when the source fails. Any thread.
std::string make_web_token();

// Whether `candidate` equals `token`, in a time that depends on the candidate's length only:
// where the two first differ does not show in the time taken. An empty token matches nothing.
// Any thread; pure.
bool same_token(std::string_view candidate, std::string_view token);

}  // namespace velkarin
