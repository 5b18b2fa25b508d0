/*
 * Decodes fields from the driver's raw records and converts its floats without undefined results.
 * The fixed-width readers test has() before touching the bytes, and f32 builds on u32, so it
 * inherits the zero for a missing field.
 */
#include "linectl/record.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace linectl {

uint8_t RecordView::u8(size_t offset) const
{
    return has(offset, 1) ? bytes_[offset] : 0;
}

uint16_t RecordView::u16(size_t offset) const
{
    // memcpy allows an odd offset, where a cast pointer could be misaligned.
    uint16_t v = 0;
    if (has(offset, sizeof v))
        std::memcpy(&v, bytes_.data() + offset, sizeof v);
    return v;
}

uint32_t RecordView::u32(size_t offset) const
{
    uint32_t v = 0;
    if (has(offset, sizeof v))
        std::memcpy(&v, bytes_.data() + offset, sizeof v);
    return v;
}

float RecordView::f32(size_t offset) const
{
    static_assert(sizeof(float) == sizeof(uint32_t));
    return std::bit_cast<float>(u32(offset));
}

uint16_t RecordView::le16(size_t offset) const
{
    if (!has(offset, 2))
        return 0;
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

std::string_view RecordView::text(size_t offset, size_t field_size) const
{
    // Keeps the subtraction below from wrapping; a field cut short by the record's end is still
    // returned in part.
    if (offset > bytes_.size())
        return {};
    size_t n = bytes_.size() - offset < field_size ? bytes_.size() - offset : field_size;
    const char *start = reinterpret_cast<const char *>(bytes_.data() + offset);
    const void *nul = std::memchr(start, '\0', n);
    return {start, nul ? static_cast<size_t>(static_cast<const char *>(nul) - start) : n};
}

int float_to_int(float value)
{
    if (std::isnan(value))
        return 0;
    // The bound is 2^31 because INT_MAX has no exact float value.
    if (value >= 2147483648.0f)
        return INT_MAX;
    if (value <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(value);
}

size_t bounded_count(double value, size_t limit)
{
    if (!(value >= 1.0))    // NaN fails every comparison
        return 0;
    if (value >= static_cast<double>(limit))
        return limit;
    return static_cast<size_t>(value);
}

}  // namespace linectl
