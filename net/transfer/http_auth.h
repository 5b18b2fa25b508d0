// Answers to HTTP authentication challenges: Basic and Digest (MD5 and md5-sess, qop auth and
// auth-int, a client nonce from the kernel's random source and nonce count 1).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// What wget knows of the resource it asks for; the credentials answer a server's challenge.
struct http_target {
    std::string host;                     // as named on the command line or by a redirection
    std::string path;                     // the request target exactly as sent
    std::optional<std::string> user;      // -u, or a redirection URL's user part
    std::optional<std::string> password;  // -p, or a redirection URL's password part
};

enum class http_method { get = 1, put = 2 };

// The Digest parameters that a challenge may carry, in the order of the slots they fill.
enum digest_slot {
    slot_realm, slot_nonce, slot_qop, slot_username, slot_uri, slot_cnonce, slot_nc, slot_response,
    slot_algorithm, slot_opaque, digest_slot_count
};
using digest_params = std::array<std::optional<std::string>, digest_slot_count>;

// Fills the slots from the parameter list after "Digest" (the first occurrence of each wins).
// Null on success, else the message of the failure.
const char *parse_digest_challenge(std::string_view params, digest_params *slots);

// The value of the Authorization line that answers `challenge` (the WWW-Authenticate value) for
// the target's path and method. body_fd is the file sent by an upload (read from offset 0 for
// auth-int), -1 for none. Null on success, else the message of the failure; the answer never
// exceeds 511 characters.
const char *answer_challenge(std::string_view challenge, const http_target &target,
                             http_method method, int body_fd, std::string *answer);

// As answer_challenge, ending the process with the failure's message.
std::string build_authorization(std::string_view challenge, const http_target &target,
                                http_method method, int body_fd = -1);
