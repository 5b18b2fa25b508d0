// Reading the ADSL driver's records. The driver fills fixed-size buffers in its own (the CPU's)
// byte order, except the bit-loading count, which it stores little-endian. Every read checks the
// record's length first: a field past the end reads as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace linectl {

class RecordView {
public:
    explicit RecordView(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t size() const { return bytes_.size(); }
    bool has(size_t offset, size_t n) const
    {
        return offset <= bytes_.size() && n <= bytes_.size() - offset;
    }

    uint8_t u8(size_t offset) const;
    int8_t i8(size_t offset) const { return static_cast<int8_t>(u8(offset)); }
    uint16_t u16(size_t offset) const;      // driver byte order
    uint32_t u32(size_t offset) const;      // driver byte order
    int32_t i32(size_t offset) const { return static_cast<int32_t>(u32(offset)); }
    float f32(size_t offset) const;         // IEEE single in driver byte order
    uint16_t le16(size_t offset) const;     // little-endian whatever the CPU

    // A text field of `field_size` bytes: up to its first NUL, or the whole field when the driver
    // left it unterminated.
    std::string_view text(size_t offset, size_t field_size) const;

private:
    std::span<const uint8_t> bytes_;
};

// A driver float shown as an integer: truncated toward zero, NaN as 0, out-of-range values held
// at the int limits (a plain conversion of such values is undefined).
int float_to_int(float value);

// A count the driver reports, bounded by what its record can hold: NaN and values below one give
// 0, fractions are truncated, anything above `limit` gives `limit`.
size_t bounded_count(double value, size_t limit);

}  // namespace linectl
