// The gateway's own DNS client: questions to the relay on the loopback address, replies walked
// over a bounded reader, and the host look-ups built on it.
#include "runtime/bytes.h"
#include "runtime/net.h"
#include "runtime/runtime.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

// Shared by the look-ups below and overwritten as they go: local_dns_query records why an attempt
// failed, lookup_through_relay adds missing data or a lack of room, and finish sets it to ok on
// success. Read it before starting another look-up.
resolver_status last_resolver_status = resolver_ok;

const char *resolver_status_text(resolver_status status)
{
    switch (status) {
    case resolver_ok:
        return "Resolver Error 0 (no error)";
    case resolver_host_not_found:
        return "Unknown host";
    case resolver_try_again:
        return "Host name lookup failure";
    case resolver_no_recovery:
        return "Unknown server error";
    case resolver_no_data:
        return "No address associated with name";
    }
    return "Unknown resolver error";
}

namespace {

constexpr size_t header_size = 12;
// Length bytes count too: "a.b" takes five bytes (1, a, 1, b, 0).
constexpr size_t max_encoded_name = 255;   // a DNS name on the wire, with its zero byte
constexpr size_t max_name_text = 254;      // the same name written with dots
constexpr size_t max_label = 63;
// The 4 is the type and class behind the name, so the largest question is 12 + 255 + 4 = 271
// bytes.
constexpr size_t question_capacity = header_size + max_encoded_name + 4;
constexpr int attempt_timeout_ms = 2000;
constexpr uint16_t dns_port = 53;
constexpr uint16_t flag_response = 0x8000;
constexpr uint16_t flag_recursion_desired = 0x0100;
constexpr int rcode_name_error = 3;
constexpr int dns_type_sig = 24;
// A 512-byte reply has room for at most 256 two-byte pointers; more hops than that is a loop.
constexpr int max_pointer_hops = int(dns_reply_size / 2);

// The query id comes from the kernel's random source, so that an off-path sender cannot guess it.
uint16_t random_query_id()
{
    uint16_t id;
    // A short or failed result falls through to the device file, and if that does not give both
    // bytes either, to the clock mixed with the process id. The function therefore returns an id
    // in every case.
    if (getrandom(&id, sizeof id, 0) == sizeof id)
        return id;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got = read(fd, &id, sizeof id);
        close(fd);
        if (got == sizeof id)
            return id;
    }
    return uint16_t(time_microseconds() ^ (uint64_t(getpid()) << 7));
}

// Accepts null text and reports false for it, so callers can pass an optional address straight in.
bool literal(int family, const char *text, void *address)
{
    return text && inet_pton(family, text, address) == 1;
}

// One question and its reply over a fresh socket: the reply's length (at least 12), −1 when the
// attempt failed, −2 when the source address cannot be bound (no later attempt can do better).
int exchange(const sized_sockaddr &server, const char *bind_address, const uint8_t *question,
             size_t question_length, uint8_t *reply)
{
    int family = server.address.sa.sa_family;
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The source address must be of the server's family, as it is written into a sockaddr of that
    // family. The local port stays 0, which lets the kernel choose one.
    if (bind_address) {
        sized_sockaddr local{};
        local.address.sa.sa_family = sa_family_t(family);
        if (family == AF_INET) {
            local.length = sizeof(sockaddr_in);
            literal(AF_INET, bind_address, &local.address.sin.sin_addr);
        } else {
            local.length = sizeof(sockaddr_in6);
            literal(AF_INET6, bind_address, &local.address.sin6.sin6_addr);
        }
        if (bind(fd, &local.address.sa, local.length) != 0) {
            close(fd);
            return -2;
        }
    }
    int length = -1;
    // Connecting a UDP socket makes the kernel pass on only datagrams from the server's address
    // and port. It also lets a refused port show up as an error on the socket, which ends the
    // attempt before the timeout.
    if (connect(fd, &server.address.sa, server.length) == 0 &&
        send(fd, question, question_length, 0) == ssize_t(question_length)) {
        pollfd wait{fd, POLLIN, 0};
        if (poll_retrying(&wait, 1, attempt_timeout_ms) > 0) {
            // A datagram longer than 512 bytes loses its tail here, and one shorter than a header
            // counts as a failed attempt. Callers can therefore read the 12 header bytes without a
            // further check.
            ssize_t got = recv(fd, reply, dns_reply_size, 0);
            if (got >= ssize_t(header_size))
                length = int(got);
        }
    }
    close(fd);
    return length;
}

sized_sockaddr relay_address(bool ipv6)
{
    sized_sockaddr relay{};
    if (ipv6) {
        relay.length = sizeof(sockaddr_in6);
        relay.address.sin6.sin6_family = AF_INET6;
        relay.address.sin6.sin6_addr = in6addr_loopback;
        relay.address.sin6.sin6_port = htons(dns_port);
    } else {
        relay.length = sizeof(sockaddr_in);
        relay.address.sin.sin_family = AF_INET;
        relay.address.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        relay.address.sin.sin_port = htons(dns_port);
    }
    return relay;
}

// Why a reply was refused, for the resolver's message.
resolver_status refusal(std::span<const uint8_t> reply)
{
    if (reply.size() < header_size)
        return resolver_try_again;
    // The low four bits of byte 3 are the reply code: 0x83 gives 3, a name that does not exist.
    if ((reply[3] & 0x0f) == rcode_name_error)
        return resolver_host_not_found;
    // Bytes 6 and 7 hold the answer count. No error together with no answers means the name is
    // known but has no record of the type asked for.
    if ((reply[3] & 0x0f) == 0 && load_be16(reply.data() + 6) == 0)
        return resolver_no_data;
    return resolver_try_again;
}

// Clearing the pointer after the free keeps a second drop, or the caller's own free, harmless.
void drop_name(dns_answer *answer)
{
    free(answer->name);
    answer->name = nullptr;
}

}  // namespace

// Writes the labels one after another, each behind its length byte. "a.b" gives a 12-byte header,
// 5 bytes of name and 4 of type and class, so 21 is returned. After −1 the packet may be partly
// written and must not be sent.
int dns_build_question(uint8_t *packet, size_t capacity, const char *name, uint16_t id, int type)
{
    if (!name || !*name || capacity < header_size)
        return -1;
    std::memset(packet, 0, header_size);
    store_be16(packet, id);
    store_be16(packet + 2, flag_recursion_desired);
    store_be16(packet + 4, 1);
    size_t at = header_size;
    size_t limit = capacity < question_capacity ? capacity : question_capacity;
    const char *label = name;
    while (*label) {
        const char *dot = strchr(label, '.');
        size_t length = dot ? size_t(dot - label) : strlen(label);
        // An empty label appears for "." and "a..b". A length of 64 or more would set the top bits
        // of the length byte, which mark compression pointers.
        if (length == 0 || length > max_label)
            return -1;
        // Both sums count the length byte, the label and the closing zero. The first holds the
        // name to 255 bytes, the second leaves room for type and class, so the writes after the
        // loop need no check of their own.
        if (at + 1 + length + 1 - header_size > max_encoded_name || at + 1 + length + 1 + 4 > limit)
            return -1;
        packet[at++] = uint8_t(length);
        std::memcpy(packet + at, label, length);
        at += length;
        label += length;
        if (*label == '.')
            label++;   // a trailing dot ends the name like its end
    }
    packet[at++] = 0;
    store_be16(packet + at, uint16_t(type));
    store_be16(packet + at + 2, 1);
    return int(at + 4);
}

// Collects labels until the zero byte, jumping wherever a pointer leads. text needs 255 bytes and
// *next is written only on success; the root name gives an empty text.
bool dns_decode_name(std::span<const uint8_t> reply, size_t offset, char *text, size_t *next)
{
    size_t pos = offset;
    size_t used = 0;
    size_t after = 0;
    bool jumped = false;
    int hops = 0;
    for (;;) {
        if (pos >= reply.size())
            return false;
        uint8_t length = reply[pos];
        if ((length & 0xc0) == 0xc0) {
            // Offsets in pointers may lead backwards or to themselves, so counting the hops is
            // what guarantees that the loop ends.
            if (pos + 1 >= reply.size() || ++hops > max_pointer_hops)
                return false;
            // Only the first pointer fixes where the name ends in its own place, two bytes on;
            // later jumps happen elsewhere in the reply.
            if (!jumped)
                after = pos + 2;
            jumped = true;
            // The low six bits and the next byte form the offset: 0xc0 0x0c leads to 12, the first
            // byte behind the header.
            pos = size_t(length & 0x3f) << 8 | reply[pos + 1];
            continue;
        }
        if (length & 0xc0)
            return false;   // the extended label types are not used in replies we ask for
        if (length == 0) {
            if (!jumped)
                after = pos + 1;
            break;
        }
        // pos is below the size at this point, so the subtraction cannot wrap.
        if (length > reply.size() - pos - 1)
            return false;
        // Counts the dot that goes in front of every label but the first. Checking before the copy
        // keeps the text within 254 characters plus its zero.
        size_t needed = used + (used ? 1 : 0) + length;
        if (needed > max_name_text)
            return false;
        if (used)
            text[used++] = '.';
        std::memcpy(text + used, reply.data() + pos + 1, length);
        used += length;
        pos += 1 + size_t(length);
    }
    text[used] = '\0';
    *next = after;
    return true;
}

// answer->name must be null or a heap text on entry, because it is freed before a new one is
// stored. When a record turns out malformed the name is dropped again, so a false return after
// that leaves nothing to free.
bool dns_read_reply(std::span<const uint8_t> reply, uint16_t id, int type, dns_answer *answer)
{
    byte_reader r(reply);
    uint16_t reply_id, flags, questions, answers, authorities, additionals;
    if (!r.be16(reply_id) || !r.be16(flags) || !r.be16(questions) || !r.be16(answers) ||
        !r.be16(authorities) || !r.be16(additionals))
        return false;
    if (reply_id != id || !(flags & flag_response) || (flags & 0x0f) != 0 || answers < 1)
        return false;

    char text[max_name_text + 1];
    size_t next;
    // The questions are walked only to find where the answers begin. Names are decoded on the
    // whole reply, since pointers may lead anywhere in it, and the reader is then moved to the
    // offset after the name; the 4 bytes skipped are type and class.
    for (unsigned q = 0; q < questions; q++)
        if (!dns_decode_name(reply, r.position(), text, &next) || !r.seek(next) || !r.skip(4))
            return false;

    bool found = false;
    for (unsigned i = 0; i < answers; i++) {
        uint16_t record_type, record_class, data_length;
        uint32_t ttl;
        std::span<const uint8_t> data;
        if (!dns_decode_name(reply, r.position(), text, &next) || !r.seek(next) ||
            !r.be16(record_type) || !r.be16(record_class) || !r.be32(ttl) || !r.be16(data_length)) {
            drop_name(answer);
            return false;
        }
        size_t data_offset = r.position();
        // view checks the record's declared length against what is left of the reply, so data can
        // be used without a further check.
        if (!r.view(data_length, data)) {
            drop_name(answer);
            return false;
        }
        if (!found) {
            drop_name(answer);
            answer->name = strdup_or_die(text);
            answer->type = record_type;
            answer->rclass = record_class;
            answer->ttl = ttl;
            answer->data_length = data_length;
            answer->data = data.data();
            answer->data_offset = int(data_offset);
            // Without an extra buffer the first record is the result, whatever its type, unless it
            // is of type 24. With one, an address question keeps looking, so an alias record in
            // front of the addresses is passed over.
            bool go_on = record_type == dns_type_sig ||
                         (answer->extra_buffer && (type == dns_type_a || type == dns_type_aaaa));
            if (!go_on)
                return true;
            // Drops the name of a record of another type. If no matching record follows, the
            // function still returns true with a null name, which the look-ups report as no data.
            if (record_type != type) {
                drop_name(answer);
                continue;
            }
            // Counts the records still to come, whatever their type. With three answers of which
            // the second is the first match, i is 1 and following is 1.
            uint64_t following = answers - i - 1;
            answer->extra_count = int(following);
            // Three further IPv4 records need 3 * (4 + 4) = 24 bytes. When that does not fit,
            // extra_count keeps the full number, and this is what makes the size test in
            // lookup_through_relay fail.
            if (following * (uint64_t(data_length) + 4) > uint64_t(answer->extra_capacity))
                return true;   // the look-ups report "buffer too small"
            answer->extra_count = 0;
            found = true;
            continue;
        }
        if (record_type != type)
            continue;
        // Further records are stored back to back with the first one's length as the step, so a
        // different length would break the indexing and the whole reply is refused.
        if (data_length != answer->data_length) {
            drop_name(answer);
            return false;
        }
        size_t at = size_t(answer->extra_count) * data_length;
        if (at + data_length > size_t(answer->extra_capacity))
            return true;
        if (data_length)
            std::memcpy(answer->extra_buffer + at, data.data(), data_length);
        // Stops at seven further records; the rest of the reply is not read.
        if (++answer->extra_count == dns_max_extra)
            return true;
    }
    return true;
}

int local_dns_query(const char *name, int type, uint8_t **reply_out, dns_answer *answer,
                    const char *bind_address)
{
    // The buffer is on the heap because answer->data points into it and must outlive this call
    // when the caller asks for the reply.
    auto *reply = static_cast<uint8_t *>(malloc(dns_reply_size));
    if (!reply) {
        last_resolver_status = resolver_no_recovery;
        return -1;
    }
    uint8_t question[question_capacity];
    uint16_t id = random_query_id();
    // The question is built once, so the attempts all send the same id and a late answer to an
    // earlier one would still match by id.
    int question_length = dns_build_question(question, sizeof question, name, id, type);
    if (question_length < 0) {
        free(reply);
        last_resolver_status = resolver_no_recovery;
        return -1;
    }
    in6_addr scratch;
    bool bind_ipv6 = literal(AF_INET6, bind_address, &scratch);
    // Two attempts to the first relay address, then two to the other one.
    for (int attempt = 0; attempt < 4; attempt++) {
        bool switched = attempt >= 2;
        bool ipv6 = bind_address ? bind_ipv6 : (type == dns_type_aaaa) != switched;
        int length = exchange(relay_address(ipv6), bind_address, question, size_t(question_length), reply);
        if (length == -2) {
            last_resolver_status = resolver_no_recovery;
            break;
        }
        if (length < 0) {
            last_resolver_status = resolver_try_again;
            continue;
        }
        std::span<const uint8_t> received(reply, size_t(length));
        if (dns_read_reply(received, id, type, answer)) {
            if (reply_out)
                *reply_out = reply;
            else
                free(reply);
            return length;
        }
        // An unusable reply does not end the loop, not even for an unknown name, so the status
        // left behind is that of the last attempt.
        last_resolver_status = refusal(received);
    }
    free(reply);
    return -1;
}

// Unlike local_dns_query, this leaves last_resolver_status alone, and the caller owns the reply
// buffer that answer->data will point into. On success the caller also has answer->name to free.
int dns_query_server(const sized_sockaddr &server, const char *name, int type, uint8_t *reply,
                     dns_answer *answer)
{
    uint8_t question[question_capacity];
    uint16_t id = random_query_id();
    int question_length = dns_build_question(question, sizeof question, name, id, type);
    if (question_length < 0)
        return -1;
    for (int attempt = 0; attempt < 2; attempt++) {
        int length = exchange(server, nullptr, question, size_t(question_length), reply);
        if (length < 0)
            continue;
        std::span<const uint8_t> received(reply, size_t(length));
        if (dns_read_reply(received, id, type, answer))
            return length;
        // Reading byte 3 is fine because exchange returns no length below 12.
        if ((reply[3] & 0x0f) == rcode_name_error)
            break;   // the server knows the name does not exist; asking again changes nothing
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Host entries
// ---------------------------------------------------------------------------------------------

bool ipv6_lookups_enabled()
{
    static constexpr const char *switches[] = {"/proc/sys/net/ipv6/conf/all/enable", "/var/dns/ipv6"};
    for (const char *path : switches) {
        char line[32];
        // One byte is held back for the terminating zero.
        ssize_t got = read_file_into(path, line, sizeof line - 1);
        if (got < 0)
            continue;   // a missing switch disables nothing
        line[got] = '\0';
        line[strcspn(line, "\n")] = '\0';
        // An empty file also reads as 0 and switches the look-ups off. Both files are consulted,
        // and one that does not read 1 is enough.
        if (atoi(line) != 1)
            return false;
    }
    return true;
}

namespace {

// The caller's buffer cut into the entry's pieces: the first address, a two-slot address list
// and the text space behind them, which holds the name and, after a look-up, the further
// addresses with a longer list.
struct carved_buffer {
    // The pointers lead into the caller's buffer, so nothing here is freed and a finished entry
    // lives only as long as that buffer.
    char *address;
    char **list;
    char *text;
    size_t text_size;
};

constexpr size_t min_text_space = 256;

// header is the space in front of the text: the address, then the two list slots at its end. For
// IPv6 with 8-byte pointers it is 32, which puts the list at 16 and the text at 32.
int carve(char *buffer, size_t size, size_t minimum, size_t header, carved_buffer &c)
{
    // Bytes to skip up to the next pointer boundary. With 8-byte alignment, an address ending in 3
    // skips 5; the outer remainder turns the 8 of an aligned buffer into 0.
    size_t misalign = (alignof(char *) - reinterpret_cast<uintptr_t>(buffer) % alignof(char *)) %
                      alignof(char *);
    // The text space is checked together with the skipped bytes, so the subtractions below cannot
    // wrap and text_size is at least 256.
    if (size < minimum || size < misalign + header + min_text_space)
        return ERANGE;
    buffer += misalign;
    size -= misalign;
    c.address = buffer;
    c.list = reinterpret_cast<char **>(buffer + (header - 2 * sizeof(char *)));
    c.text = buffer + header;
    c.text_size = size - header;
    return 0;
}

// Shared by every entry, since aliases are not reported; the list must stay a lone null.
char *no_aliases[1] = {nullptr};

void fill_entry(hostent *entry, char *official, int family, int length, char **list)
{
    entry->h_name = official;
    entry->h_aliases = no_aliases;
    entry->h_addrtype = family;
    entry->h_length = length;
    entry->h_addr_list = list;
}

// Rounds up to a multiple of the pointer alignment: with 8, an offset of 12 becomes 16 and 16
// stays 16.
size_t align_pointer(size_t offset)
{
    return (offset + alignof(char *) - 1) / alignof(char *) * alignof(char *);
}

// Shared by both families once the buffer is carved and the name is not a literal.
int lookup_through_relay(const char *name, int type, int family, size_t address_size, hostent *entry,
                         carved_buffer &c, hostent **result, const char *bind_address)
{
    dns_answer answer{};
    // The reply reader writes further addresses straight into the text space, over the copy of the
    // name that copy_name put there. The entry's name therefore has to come from the answer.
    answer.extra_buffer = reinterpret_cast<uint8_t *>(c.text);
    answer.extra_capacity = int(c.text_size > INT32_MAX ? INT32_MAX : c.text_size);
    uint8_t *reply = nullptr;
    if (local_dns_query(name, type, &reply, &answer, bind_address) < 0) {
        free(answer.name);
        return ENOENT;
    }
    int status = 0;
    size_t extra = size_t(answer.extra_count);
    size_t data_length = size_t(answer.data_length);
    // Leaves 256 bytes for the name after the further addresses and their pointers. It also
    // catches the count dns_read_reply leaves when the records did not fit, so it must run before
    // the other tests.
    if ((data_length + sizeof(char *)) * extra + min_text_space > c.text_size) {
        status = ERANGE;
    } else if (!answer.name || answer.type != type || data_length != address_size) {
        last_resolver_status = resolver_no_data;
        status = ENOENT;
    } else {
        // The further addresses already sit at the start of the text space; the list follows.
        size_t list_at = align_pointer(extra * data_length);
        // The list needs one slot for the first address, one per further address and one for the
        // closing null. Two further IPv4 addresses with 8-byte pointers take 8 bytes, the list
        // starts at 8 with four slots, and the name follows at 40.
        size_t name_at = list_at + (extra + 2) * sizeof(char *);
        size_t name_length = strlen(answer.name) + 1;
        if (name_at + name_length > c.text_size) {
            status = ERANGE;
        } else {
            // Without further addresses the two slots in the header are enough, and the space
            // reserved in the text goes unused.
            char **list = c.list;
            if (extra) {
                list = reinterpret_cast<char **>(c.text + list_at);
                for (size_t i = 0; i < extra; i++)
                    list[i + 1] = c.text + i * data_length;
            }
            list[0] = c.address;
            list[extra + 1] = nullptr;
            // answer.data points into the reply, so address and name must be copied before both
            // are freed below.
            std::memcpy(c.address, answer.data, address_size);
            std::memcpy(c.text + name_at, answer.name, name_length);
            fill_entry(entry, c.text + name_at, family, int(address_size), list);
            *result = entry;
        }
    }
    if (status == ERANGE)
        last_resolver_status = resolver_no_recovery;
    free(answer.name);
    free(reply);
    return status;
}

// The name into the text space (a name longer than it is refused, not written past it).
int copy_name(const char *name, carved_buffer &c)
{
    // The copy becomes the entry's name when the text is a literal. It is made before the literal
    // test, so an overlong name gives ERANGE without a question being sent.
    size_t length = strlen(name) + 1;
    if (length > c.text_size)
        return ERANGE;
    std::memcpy(c.text, name, length);
    return 0;
}

// Each look-up leaves through here so that result and status agree. ENOENT keeps the reason that
// the query or lookup_through_relay has already recorded.
int finish(int status, hostent **result)
{
    if (status != 0) {
        *result = nullptr;
        if (status == EINVAL || status == ERANGE)
            last_resolver_status = resolver_no_recovery;
    } else {
        last_resolver_status = resolver_ok;
    }
    return status;
}

}  // namespace

int lookup_ipv4_host(const char *name, hostent *entry, char *buffer, size_t size, hostent **result,
                     const char *bind_address)
{
    *result = nullptr;
    if (!name)
        return finish(EINVAL, result);
    carved_buffer c;
    if (int status = carve(buffer, size, 300, 44, c))
        return finish(status, result);
    if (int status = copy_name(name, c))
        return finish(status, result);
    in_addr literal_address;
    if (inet_aton(name, &literal_address)) {
        std::memcpy(c.address, &literal_address, 4);
        c.list[0] = c.address;
        c.list[1] = nullptr;
        fill_entry(entry, c.text, AF_INET, 4, c.list);
        *result = entry;
        return finish(0, result);
    }
    return finish(lookup_through_relay(name, dns_type_a, AF_INET, 4, entry, c, result, bind_address),
                  result);
}

int lookup_host_by_family(const char *name, int family, hostent *entry, char *buffer, size_t size,
                          hostent **result, const char *bind_address)
{
    *result = nullptr;
    // IPv4 goes on before the switch is read, so turning IPv6 look-ups off does not affect it.
    if (family == AF_INET)
        return lookup_ipv4_host(name, entry, buffer, size, result, bind_address);
    if (family != AF_INET6 || !ipv6_lookups_enabled() || !name)
        return finish(EINVAL, result);
    carved_buffer c;
    if (int status = carve(buffer, size, 280, 16 + 2 * sizeof(char *), c))
        return finish(status, result);
    if (int status = copy_name(name, c))
        return finish(status, result);
    in6_addr literal_address;
    if (inet_pton(AF_INET6, name, &literal_address) == 1) {
        std::memcpy(c.address, &literal_address, 16);
        c.list[0] = c.address;
        c.list[1] = nullptr;
        fill_entry(entry, c.text, AF_INET6, 16, c.list);
        *result = entry;
        return finish(0, result);
    }
    // The caller's name, not the copy in the text space: a failed attempt may have written
    // further addresses over that copy.
    return finish(lookup_through_relay(name, dns_type_aaaa, AF_INET6, 16, entry, c, result, bind_address),
                  result);
}

hostent *lookup_host(const char *name, int family, const char *bind_address)
{
    static hostent entry;
    // With 8-byte pointers an IPv6 entry has 472 - 32 = 440 bytes of text space. Seven further
    // addresses take 112 bytes and their nine-slot list 72, which leaves 256 for a name of at most
    // 255 with its zero. Shrinking the buffer would make such replies fail with ERANGE.
    alignas(char *) static char buffer[472];
    hostent *result;
    // The status can be ignored because the look-up sets result to null on each failing path.
    lookup_host_by_family(name, family, &entry, buffer, sizeof buffer, &result, bind_address);
    return result;
}

// The caller must read *is_ipv6 only after a return of 1, as it is not written otherwise.
int resolve_numeric_address(const char *host, char *out, size_t size, int *is_ipv6)
{
    std::memset(out, 0, size);
    if (!host)
        return 0;
    in6_addr address6;
    in_addr address4;
    // The two literal forms are told apart by the colon, which an IPv6 literal must contain and an
    // IPv4 one cannot.
    if (inet_pton(AF_INET6, host, &address6) == 1 || inet_pton(AF_INET, host, &address4) == 1) {
        *is_ipv6 = strchr(host, ':') != nullptr;
        copy_string_bounded(out, host, size);
        return 1;
    }
    // Comes back null at once when IPv6 look-ups are switched off, and the IPv4 look-up follows.
    // The entry lives in the shared static buffer, so its address is turned into text before
    // another look-up can overwrite it.
    if (hostent *entry = lookup_host(host, AF_INET6, nullptr)) {
        inet_ntop(AF_INET6, entry->h_addr_list[0], out, socklen_t(size));
        *is_ipv6 = 1;
        return 1;
    }
    if (hostent *entry = lookup_host(host, AF_INET, nullptr)) {
        inet_ntop(AF_INET, entry->h_addr_list[0], out, socklen_t(size));
        *is_ipv6 = 0;
        return 1;
    }
    return 0;
}
