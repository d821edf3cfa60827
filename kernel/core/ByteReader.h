// Bounded little-endian access to on-disk bytes. Every structure read from a disk goes
// through a ByteView: a read past the end yields false (or zero from the *Or forms) and
// never touches memory outside the view. No packed struct is ever cast over disk bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class ByteView {
public:
  ByteView() = default;
  ByteView(const uint8_t *data, size_t size) : data_(data), size_(data ? size : 0) {}
  ByteView(std::span<const uint8_t> s) : data_(s.data()), size_(s.size()) {}

  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // True when [offset, offset + length) lies inside the view, without wrap-around.
  bool Has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }

  // A sub-view; an empty view when the range does not lie inside.
  ByteView Sub(size_t offset, size_t length) const {
    return Has(offset, length) ? ByteView(data_ + offset, length) : ByteView();
  }
  ByteView From(size_t offset) const { return offset <= size_ ? ByteView(data_ + offset, size_ - offset) : ByteView(); }

  bool U8(size_t off, uint8_t &v) const { return Get(off, 1, v); }
  bool U16(size_t off, uint16_t &v) const { return Get(off, 2, v); }
  bool U32(size_t off, uint32_t &v) const { return Get(off, 4, v); }
  bool U64(size_t off, uint64_t &v) const { return Get(off, 8, v); }

  uint8_t U8Or(size_t off, uint8_t def = 0) const { uint8_t v; return U8(off, v) ? v : def; }
  uint16_t U16Or(size_t off, uint16_t def = 0) const { uint16_t v; return U16(off, v) ? v : def; }
  uint32_t U32Or(size_t off, uint32_t def = 0) const { uint32_t v; return U32(off, v) ? v : def; }
  uint64_t U64Or(size_t off, uint64_t def = 0) const { uint64_t v; return U64(off, v) ? v : def; }

  // Little-endian unsigned value of 1 to 8 bytes (run lists use odd widths).
  bool UN(size_t off, size_t width, uint64_t &v) const {
    if (width == 0 || width > 8 || !Has(off, width)) return false;
    v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t(data_[off + i]) << (8 * i);
    return true;
  }
  // Little-endian signed value of 1 to 8 bytes, sign-extended.
  bool SN(size_t off, size_t width, int64_t &v) const {
    uint64_t u;
    if (!UN(off, width, u)) return false;
    if (width < 8 && (u >> (8 * width - 1)) & 1) u |= ~uint64_t(0) << (8 * width);
    v = static_cast<int64_t>(u);
    return true;
  }

  bool Copy(size_t off, void *out, size_t length) const {
    if (!Has(off, length)) return false;
    if (length) std::memcpy(out, data_ + off, length);
    return true;
  }

private:
  template <typename T>
  bool Get(size_t off, size_t width, T &v) const {
    uint64_t u;
    if (!UN(off, width, u)) return false;
    v = static_cast<T>(u);
    return true;
  }
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// Little-endian stores into a bounded mutable buffer; false when the range is outside.
class ByteWriter {
public:
  ByteWriter(uint8_t *data, size_t size) : data_(data), size_(data ? size : 0) {}
  bool Has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }
  bool UN(size_t off, size_t width, uint64_t v) {
    if (width == 0 || width > 8 || !Has(off, width)) return false;
    for (size_t i = 0; i < width; ++i) data_[off + i] = uint8_t(v >> (8 * i));
    return true;
  }
  bool U8(size_t off, uint8_t v) { return UN(off, 1, v); }
  bool U16(size_t off, uint16_t v) { return UN(off, 2, v); }
  bool U32(size_t off, uint32_t v) { return UN(off, 4, v); }
  bool U64(size_t off, uint64_t v) { return UN(off, 8, v); }
  bool Copy(size_t off, const void *in, size_t length) {
    if (!Has(off, length)) return false;
    if (length) std::memcpy(data_ + off, in, length);
    return true;
  }
  uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

private:
  uint8_t *data_;
  size_t size_;
};
