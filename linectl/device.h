// The one way linectl reaches the ADSL driver: open its device, issue a private request with an
// argument block. On the gateway this is always /dev/adsl0 and its ioctls. Only when the test
// switch LINECTL_ADSL_SIMULATOR names a unix socket (a gateway never sets it) are the same requests
// carried to the simulated driver of tools/adsl-sim instead.
#pragma once

#include <cstdint>

namespace linectl {

inline constexpr char adsl_device_path[] = "/dev/adsl0";
inline constexpr char simulator_variable[] = "LINECTL_ADSL_SIMULATOR";

// The argument block of the driver's requests: the buffer's length, then the buffer, which the
// driver reads or fills.
struct ArgBlock {
    int32_t length;
    void *buffer;
};

class AdslDevice {
public:
    AdslDevice() = default;
    AdslDevice(const AdslDevice &) = delete;
    AdslDevice &operator=(const AdslDevice &) = delete;
    ~AdslDevice();

    // Opens the device for reading; false with errno set when that fails.
    bool open();
    // Issues request `number` with `block` (null for the requests that take no argument); false
    // with errno set when the driver refuses it.
    bool request(unsigned long number, ArgBlock *block);

private:
    bool simulator_request(unsigned long number, ArgBlock *block);

    int fd_ = -1;
    bool simulated_ = false;
};

}  // namespace linectl
