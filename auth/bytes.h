// Byte-order helpers and a bounded reader for outside input (frames, FIFO messages, driver
// replies). Every read checks the remaining length first; a short input is an ordinary result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

inline uint16_t load_be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t load_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t load_be64(const uint8_t *p) { return uint64_t(load_be32(p)) << 32 | load_be32(p + 4); }
inline uint16_t load_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t load_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_be16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void store_be64(uint8_t *p, uint64_t v) { store_be32(p, uint32_t(v >> 32)); store_be32(p + 4, uint32_t(v)); }
inline void store_le16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void store_le32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

// A cursor over received bytes. Reads past the end fail (return false) and leave the cursor
// where it was, so callers can stop at the first short field.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t remaining() const { return bytes_.size() - pos_; }
    size_t position() const { return pos_; }
    bool skip(size_t n)
    {
        if (remaining() < n)
            return false;
        pos_ += n;
        return true;
    }
    bool u8(uint8_t &v)
    {
        if (remaining() < 1)
            return false;
        v = bytes_[pos_++];
        return true;
    }
    bool be16(uint16_t &v)
    {
        if (remaining() < 2)
            return false;
        v = load_be16(bytes_.data() + pos_);
        pos_ += 2;
        return true;
    }
    bool be32(uint32_t &v)
    {
        if (remaining() < 4)
            return false;
        v = load_be32(bytes_.data() + pos_);
        pos_ += 4;
        return true;
    }
    bool bytes(uint8_t *out, size_t n)
    {
        if (remaining() < n)
            return false;
        std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    // A view of the next n bytes, consumed.
    bool view(size_t n, std::span<const uint8_t> &out)
    {
        if (remaining() < n)
            return false;
        out = bytes_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    std::span<const uint8_t> rest() const { return bytes_.subspan(pos_); }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};
