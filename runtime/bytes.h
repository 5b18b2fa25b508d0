// Byte-order helpers and a bounded reader for what quillon receives from outside (DNS replies,
// ICMP datagrams, records read from files). Every read checks the remaining length first; a short
// input is an ordinary result, never a read past the end.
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
inline void store_be16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A cursor over received bytes. A read that does not fit fails (returns false) and leaves the
// cursor where it was; seek() moves only to offsets inside the bytes.
class byte_reader {
public:
    explicit byte_reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t size() const { return bytes_.size(); }
    size_t remaining() const { return bytes_.size() - pos_; }
    size_t position() const { return pos_; }
    bool seek(size_t offset)
    {
        if (offset > bytes_.size())
            return false;
        pos_ = offset;
        return true;
    }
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
        if (n)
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

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};
