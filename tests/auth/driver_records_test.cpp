// Every driver request record, byte for byte, as the ioctl carries it. This binary puts its own
// ioctl in front of the C library's to capture the requests (and to answer the ones that read).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <linux/wireless.h>
#include <string>
#include <vector>

#include "auth/driver.h"
#include "auth/network.h"
#include "hex.h"

namespace {

// Checks the bytes that driver_* calls hand to the kernel, with no wireless device present. The
// ioctl defined here is found before the C library's, so calls from the tested code land in
// captured_ioctl, which stores a copy of the record in `captured`, lets `answer` write a reply
// into the caller's buffer and can fail one request through `fail_next`. A test sets these hooks,
// makes a call, then compares the stored record or the values read from the reply. The globals are
// shared between tests, and SetUp clears `captured` and `answer` before each one.
struct Captured {
    unsigned long number = 0;
    std::string ifname;
    std::vector<uint8_t> record;  // the `length` bytes given to the driver
};

std::vector<Captured> captured;
std::function<void(uint8_t *, size_t)> answer;  // fills a reading request's reply
// Set just before the call that has to fail; the first captured request clears it again, so it
// covers one request only.
bool fail_next = false;

}  // namespace

// Declared ahead because both entry points below call it before its definition.
static int captured_ioctl(int fd, unsigned long request, void *arg);

// C linkage and the C library's exact name are what make the linker bind the driver code's calls
// to this definition.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    // The variadic argument is read as a pointer, which is how the wireless requests pass their
    // iwreq.
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return captured_ioctl(fd, request, arg);
}

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
// With 64-bit times on a 32-bit target the C library's header routes every ioctl call here.
extern "C" int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return captured_ioctl(fd, request, arg);
}
#endif

// Only the two driver request numbers are intercepted; any other ioctl made by the process goes on
// to the C library.
static int captured_ioctl(int fd, unsigned long request, void *arg)
{
    if (request == driver_request_ioctl || request == station_table_ioctl) {
        auto *req = static_cast<iwreq *>(arg);
        auto *bytes = static_cast<uint8_t *>(req->u.data.pointer);
        // The copy is taken before `answer` runs, so the stored record shows what the caller sent
        // and not the reply written over it.
        captured.push_back({request, req->ifr_name, std::vector<uint8_t>(bytes, bytes + req->u.data.length)});
        if (answer)
            answer(bytes, req->u.data.length);
        // Failure is decided after the capture, so a failed request still appears in `captured`.
        if (fail_next) {
            fail_next = false;
            errno = EOPNOTSUPP;
            return -1;
        }
        return 0;
    }
    using real_ioctl = int (*)(int, unsigned long, ...);
    // RTLD_NEXT looks past this binary for the symbol; a plain call to ioctl would come straight
    // back here and recurse. The static keeps the lookup to one time.
    static real_ioctl real = reinterpret_cast<real_ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}

namespace {

class DriverRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        captured.clear();
        answer = nullptr;
        memset(&net, 0, sizeof net);
        strcpy(net.driver_ifname, "wlan0");
        // The number need not be an open descriptor, since captured requests never reach the
        // kernel.
        net.ioctl_fd = 99;
    }
    // Hex of the newest record, or an empty string when nothing was captured, so a missing request
    // shows up as a mismatch.
    std::string last() const { return captured.empty() ? "" : to_hex(captured.back().record); }
    Dot1xNetwork net;
    const std::vector<uint8_t> mac = from_hex("00 11 22 33 44 55");
};

TEST_F(DriverRecords, RequestLayouts)
{
    const std::vector<uint8_t> key = from_hex("000102030405060708090a0b0c0d0e0f");
    const std::vector<uint8_t> ie = from_hex("dd 06 00 50 f2 01 01 00");
    struct Row {
        const char *name;
        std::function<int()> call;
        std::string record;
    };
    // Expected records are split into one literal per field. The pairwise key row adds up to 28
    // bytes before the key, 16 of key and 63 zeros, 107 in all, which is 16 + 91. The port rows
    // pass 0x102 and expect 02, as that field holds one byte. In the element row 8 bytes plus 120
    // zeros fill a 128-byte field.
    const Row rows[] = {
        {"association answer", [&] { return driver_answer_association(net, false, mac.data(), 13); },
         "0400" "001122334455" "0d"},
        {"reassociation answer", [&] { return driver_answer_association(net, true, mac.data(), 0); },
         "2300" "001122334455" "00"},
        {"disconnect", [&] { return driver_disconnect(net, mac.data(), 0x010f); }, "0900" "010f" "001122334455"},
        {"pairwise key", [&] { return driver_set_key(net, 3, key.data(), 16, key_pairwise, 4, mac.data()); },
         "0b00" "0000" "00000003" "00000010" "01" "04" "001122334455" "0000000000000000" +
             to_hex(key) + std::string(2 * 63, '0')},
        {"port open", [&] { return driver_set_port(net, mac.data(), true, 0x102); }, "0c01" "02" "001122334455"},
        {"port closed", [&] { return driver_set_port(net, mac.data(), false, 2); }, "0c00" "02" "001122334455"},
        {"discard key state", [&] { return driver_discard_key_state(net, mac.data()); }, "0d00" "001122334455" "01"},
        {"set ie", [&] { return driver_set_ie(net, ie.data(), ie.size()); },
         "0e00" "0001" "0008" + to_hex(ie) + std::string(2 * 120, '0')},
        {"group key counter", [&] {
             // The output is not checked here; with no `answer` set, the row only shows that the
             // reply area is sent as zeros.
             uint8_t c[8];
             return driver_group_key_counter(net, c);
         }, "0f00" "0000000000000000"},
        {"mic failure", [&] { return driver_mic_failure(net, mac.data()); }, "1000"},
        {"start notice", [&] { return driver_start_notice(net); }, "1200"},
        {"traffic counters", [&] {
             TrafficCounters t;
             return driver_traffic_counters(net, mac.data(), t);
         }, "2000" "001122334455" + std::string(40, '0')},
        {"client ap", [&] {
             uint32_t v;
             uint8_t m[6];
             return driver_client_ap(net, v, m);
         }, "2400" + std::string(28, '0')},
        {"client ssid", [&] {
             uint32_t v, len;
             uint8_t s[32];
             return driver_client_ssid(net, v, s, len);
         }, "2500" + std::string(84, '0')},
    };
    for (const auto &row : rows) {
        // Emptied for each row so that the size check below proves the call made exactly one
        // request.
        captured.clear();
        ASSERT_EQ(row.call(), 0) << row.name;
        ASSERT_EQ(captured.size(), 1u) << row.name;
        EXPECT_EQ(captured[0].number, driver_request_ioctl);
        EXPECT_EQ(captured[0].ifname, "wlan0");
        EXPECT_EQ(last(), row.record) << row.name;
    }
}

// The set-key length is the key length + 91; the record behind it stays zero-filled.
TEST_F(DriverRecords, SetKeyLengthsAndGroupAddress)
{
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    std::vector<uint8_t> key(32, 0x5a);
    ASSERT_EQ(driver_set_key(net, 1, key.data(), 32, key_group, 2, bcast), 0);
    ASSERT_EQ(captured.back().record.size(), 32u + 91);
    // Offset 12 holds the key kind (00 for group) and the cipher, followed by the address; the key
    // itself starts at 28.
    EXPECT_EQ(to_hex(captured.back().record.data() + 12, 8), "0002ffffffffffff");
    EXPECT_EQ(to_hex(captured.back().record.data() + 28, 32), to_hex(key));
    // 60 is 28 + 32, the end of the key, and 60 + 63 reaches the record's end at 123.
    EXPECT_EQ(to_hex(captured.back().record.data() + 60, 63), std::string(126, '0'));
    // The vector holds 32 bytes, so the refusal has to come before the key is read.
    EXPECT_EQ(driver_set_key(net, 1, key.data(), 65, key_group, 2, bcast), -1) << "a key larger than the field";
}

TEST_F(DriverRecords, RepliesAreReadBigEndian)
{
    // Replies are placed by request id, at the offsets where the driver code reads them. Traffic
    // counters follow the 2 id bytes and the 6 address bytes, so 8 + 20 gives the length of 28.
    answer = [](uint8_t *b, size_t len) {
        if (b[0] == request_group_key_counter)
            memcpy(b + 2, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        if (b[0] == request_traffic_counters && len == 28)
            memcpy(b + 8, from_hex("00000001 0000000a 000000b0 00000c00 0000d000").data(), 20);
        if (b[0] == request_client_ap)
            memcpy(b + 4, from_hex("00000001 020000000009").data(), 10);
        if (b[0] == request_client_ssid) {
            memcpy(b + 4, from_hex("00000001").data(), 4);
            memcpy(b + 8, "home", 4);
            // The SSID's length sits behind its 32-byte text field, 8 + 32 = 40.
            memcpy(b + 40, from_hex("00000004").data(), 4);
        }
    };
    uint8_t counter[8];
    ASSERT_EQ(driver_group_key_counter(net, counter), 0);
    EXPECT_EQ(to_hex(counter, 8), "0102030405060708");
    TrafficCounters t;
    ASSERT_EQ(driver_traffic_counters(net, mac.data(), t), 0);
    EXPECT_EQ(t.valid, 1u);
    EXPECT_EQ(t.tx_packets, 0xau);
    EXPECT_EQ(t.rx_packets, 0xb0u);
    EXPECT_EQ(t.tx_bytes, 0xc00u);
    EXPECT_EQ(t.rx_bytes, 0xd000u);
    uint32_t valid = 0;
    uint8_t ap[6];
    ASSERT_EQ(driver_client_ap(net, valid, ap), 0);
    EXPECT_EQ(valid, 1u);
    EXPECT_EQ(to_hex(ap, 6), "020000000009");
    uint8_t ssid[32];
    uint32_t len = 0;
    ASSERT_EQ(driver_client_ssid(net, valid, ssid, len), 0);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ssid), len), "home");

    // An SSID length beyond the field is cut to the field.
    answer = [](uint8_t *b, size_t) { memcpy(b + 40, from_hex("00010000").data(), 4); };
    // The reply's length is 0x00010000, or 65536. It must come out as 32, the size of the caller's
    // buffer; a reader keeping only the low 16 bits would get 0.
    ASSERT_EQ(driver_client_ssid(net, valid, ssid, len), 0);
    EXPECT_EQ(len, 32u);
}

TEST_F(DriverRecords, StationTableAndFailures)
{
    uint8_t table[station_table_size];
    // A non-zero fill shows that the call itself writes the first two bytes, 32 and 0, before the
    // request goes out.
    memset(table, 0x77, sizeof table);
    ASSERT_EQ(driver_read_station_table(net.ioctl_fd, net.driver_ifname, table), 0);
    ASSERT_EQ(captured.back().number, station_table_ioctl);
    ASSERT_EQ(captured.back().record.size(), station_table_size);
    EXPECT_EQ(captured.back().record[0], 32);
    EXPECT_EQ(captured.back().record[1], 0);

    fail_next = true;
    EXPECT_EQ(driver_start_notice(net), -1);
    // Has to be set again, because the request before this one used it up.
    fail_next = true;
    uint8_t counter[8] = {9};
    EXPECT_EQ(driver_group_key_counter(net, counter), -1);
    EXPECT_EQ(counter[0], 9) << "a failed read leaves the output alone";
}

}  // namespace
