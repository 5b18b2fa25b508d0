// Runs quillon's host look-ups the way the applets do and prints what they found, for the DNS
// tests and the look-up benchmark:
//   dns_probe [-f 4|6|r] [-b SOURCE] [-s BUFFER_SIZE] [-n REPEAT] NAME...
// -f 4 / 6: lookup_host_by_family with AF_INET / AF_INET6 (default 4); -f r:
// resolve_numeric_address. One line per name: "NAME OFFICIAL ADDRESS..." or "NAME error N".
#include "runtime/net.h"
#include "runtime/runtime.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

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
