// A WWW-Authenticate value from a hostile server, answered for a path that may be long.
#include "net/transfer/http_auth.h"
#include "runtime/runtime.h"

#include <cstdint>
#include <string>

// The answers are built without ending the process: the fatal path is never taken here.
void fatal_msg(const char *, ...)
{
    __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    http_target target;
    target.user = "user";
    target.password = "password";
    target.path = "/" + std::string(size % 300, 'p');
    for (const char *scheme : {"Digest ", "Basic ", ""}) {
        std::string answer;
        if (!answer_challenge(scheme + text, target, http_method::get, -1, &answer) &&
            answer.size() > 511)
            __builtin_trap();
    }
    return 0;
}
