/*
 * Makes the phone page's token and checks a presented text against it. make_web_token fills a
 * local array from the system's random source and then encodes it with an alphabet that needs no
 * escaping in a link. A failing source throws before any text is built, so a token never comes
 * from a partly filled array.
 */
#include "core/web/web_token.h"

#include <array>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace velkarin {

namespace {

void fill_random(unsigned char* bytes, std::size_t count) {
#ifdef _WIN32
    const NTSTATUS status =
        BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // NTSTATUS is signed and its error codes are negative, so only those throw.
    if (status < 0)
        throw std::system_error(static_cast<int>(status), std::system_category(),
                                "BCryptGenRandom");
#else
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so each pass goes on where the last one ended.
    while (filled < count) {
        const ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
#endif
}

std::string base64url(const unsigned char* bytes, std::size_t count) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    text.reserve((count * 4 + 2) / 3);
    for (std::size_t i = 0; i < count; i += 3) {
        const std::size_t left = count - i;
        // Three bytes form 24 bits, read as four 6-bit characters; missing bytes count as zero. 32
        // bytes give ten full groups and one of two bytes: 40 + 3 = 43 characters.
        const unsigned group = (static_cast<unsigned>(bytes[i]) << 16) |
                               (left > 1 ? static_cast<unsigned>(bytes[i + 1]) << 8 : 0u) |
                               (left > 2 ? static_cast<unsigned>(bytes[i + 2]) : 0u);
        text += ALPHABET[(group >> 18) & 63];
        text += ALPHABET[(group >> 12) & 63];
        if (left > 1)
            text += ALPHABET[(group >> 6) & 63];
        if (left > 2)
            text += ALPHABET[group & 63];
    }
    return text;
}

}  // namespace

std::string make_web_token() {
    std::array<unsigned char, WEB_TOKEN_BYTES> bytes{};
    fill_random(bytes.data(), bytes.size());
    std::string token = base64url(bytes.data(), bytes.size());
    bytes.fill(0);
    return token;
}

bool same_token(std::string_view candidate, std::string_view token) {
    // Every character of the candidate is compared, against a zero past the token's end.
    unsigned difference = candidate.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        const unsigned char expected = i < token.size() ? static_cast<unsigned char>(token[i]) : 0;
        // A differing bit stays set once it is ORed in, so later equal characters cannot hide it
        // and the loop runs on without an early exit.
        difference |= static_cast<unsigned char>(candidate[i]) ^ expected;
    }
    return difference == 0 && !token.empty();
}

}  // namespace velkarin
