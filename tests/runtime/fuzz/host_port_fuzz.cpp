// libFuzzer target: a host-and-port text through the parser (numeric hosts, so nothing is asked
// of a name server) and the question builder; fatal messages jump back here.
#include <cstdlib>
#include <cstring>
#include <string>

#include "message_trap.h"
#include "runtime/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();   // up to the first zero byte, as a command-line argument would be
    if (setjmp(fatal_trap) == 0) {
        sized_sockaddr *a = parse_host_port(text.c_str(), 21, AF_UNSPEC, AI_NUMERICHOST);
        if (a) {
            if (a->length != sizeof(sockaddr_in) && a->length != sizeof(sockaddr_in6))
                abort();
            free(format_numeric_host_port(&a->address.sa));
            free(a);
        }
    }
    uint8_t packet[dns_reply_size];
    int length = dns_build_question(packet, sizeof packet, text.c_str(), 1, dns_type_a);
    if (length > 12 + 255 + 4)
        abort();
    return 0;
}
