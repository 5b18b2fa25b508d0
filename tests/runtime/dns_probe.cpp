// Runs quillon's host look-ups the way the applets do and prints what they found, for the DNS
// tests and the look-up benchmark:
//   dns_probe [-f 4|6|r] [-b SOURCE] [-s BUFFER_SIZE] [-n REPEAT] NAME...
// -f 4 / 6: lookup_host_by_family with AF_INET / AF_INET6 (default 4); -f r:
// resolve_numeric_address. One line per name: "NAME OFFICIAL ADDRESS..." or "NAME error N".
// The system resolver's stand-ins: -f p: resolve_host_port (default port 21), printed numeric;
// -f n: format_host_name of a literal; -f t: ipv4_from_text, fatal_resolver_msg when not found.
#include "runtime/net.h"
#include "runtime/runtime.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

static void print_system_lookup(char mode, const char *name)
{
    if (mode == 't') {
        sockaddr_in address;
        if (ipv4_from_text(name, &address) < 0)
            fatal_resolver_msg("%s", name);
        char text[INET_ADDRSTRLEN];
        printf("%s %s\n", name, inet_ntop(AF_INET, &address.sin_addr, text, sizeof text));
        return;
    }
    sized_sockaddr *address;
    if (mode == 'p') {
        address = resolve_host_port(name, 21);
    } else {
        address = parse_numeric_host_port(name, 0);
    }
    char *text = mode == 'p' ? format_numeric_host_port(&address->address.sa) : format_host_name(&address->address.sa);
    printf("%s %s\n", name, text);
    free(text);
    free(address);
}

int main(int argc, char **argv)
{
    running_applet_name = "dns_probe";
    char mode = '4';
    const char *bind_address = nullptr;
    size_t buffer_size = 472;
    long repeat = 1;
    int option;
    while ((option = getopt(argc, argv, "f:b:s:n:")) != -1) {
        switch (option) {
        case 'f': mode = optarg[0]; break;
        case 'b': bind_address = optarg; break;
        case 's': buffer_size = strtoul(optarg, nullptr, 10); break;
        case 'n': repeat = strtol(optarg, nullptr, 10); break;
        default: return 2;
        }
    }
    // A buffer of exactly the asked size, so that the sanitizers see any write past it.
    std::vector<char> storage(buffer_size);
    for (long round = 0; round < repeat; round++) {
        for (int i = optind; i < argc; i++) {
            const char *name = argv[i];
            if (mode == 'p' || mode == 'n' || mode == 't') {
                print_system_lookup(mode, name);
                continue;
            }
            if (mode == 'r') {
                char text[64];
                int ipv6 = -1;
                if (resolve_numeric_address(name, text, sizeof text, &ipv6))
                    printf("%s %s %s\n", name, text, ipv6 ? "ipv6" : "ipv4");
                else
                    printf("%s error\n", name);
                continue;
            }
            hostent entry{};
            hostent *result = nullptr;
            int family = mode == '6' ? AF_INET6 : AF_INET;
            char *buffer = buffer_size ? storage.data() : nullptr;
            int status = lookup_host_by_family(name, family, &entry, buffer, buffer_size, &result,
                                               bind_address);
            if (status != 0 || !result) {
                printf("%s error %d\n", name, status);
                continue;
            }
            printf("%s %s", name, result->h_name);
            for (char **a = result->h_addr_list; *a; a++) {
                char text[INET6_ADDRSTRLEN];
                inet_ntop(result->h_addrtype, *a, text, sizeof text);
                printf(" %s", text);
            }
            putchar('\n');
        }
    }
    return 0;
}
