// ByteReader: the one way untrusted bytes are read. A non-owning, bounded
// view that cannot read past its end: every read and every sub-range is
// checked first, with arithmetic that cannot overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace foundation::bytes {

class ByteReader {
 public:
  constexpr ByteReader() noexcept = default;
  constexpr ByteReader(const unsigned char* data, std::size_t size) noexcept
      : data_(size == 0 ? nullptr : data), size_(data == nullptr ? 0 : size) {}

  constexpr const unsigned char* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }

  // True when [offset, offset + length) lies inside the view. Written as
  // `length <= size - offset` so the check itself cannot overflow.
  constexpr bool contains(std::uint64_t offset, std::uint64_t length) const noexcept {
    return offset <= size_ && length <= size_ - offset;
  }

  // The sub-range [offset, offset + length), or nothing when it leaves the view.
  [[nodiscard]] constexpr std::optional<ByteReader> subspan(std::uint64_t offset,
                                                            std::uint64_t length) const noexcept {
    if (!contains(offset, length)) {
      return std::nullopt;
    }
    return ByteReader(data_ + offset, static_cast<std::size_t>(length));
  }

  // Little-endian unsigned integers at `offset`, or nothing when out of range.
  [[nodiscard]] constexpr std::optional<std::uint16_t> u16le(std::uint64_t offset) const noexcept {
    return readLittleEndian<std::uint16_t>(offset);
  }
  [[nodiscard]] constexpr std::optional<std::uint32_t> u32le(std::uint64_t offset) const noexcept {
    return readLittleEndian<std::uint32_t>(offset);
  }
  [[nodiscard]] constexpr std::optional<std::uint64_t> u64le(std::uint64_t offset) const noexcept {
    return readLittleEndian<std::uint64_t>(offset);
  }
  [[nodiscard]] constexpr std::optional<std::uint8_t> u8(std::uint64_t offset) const noexcept {
    return readLittleEndian<std::uint8_t>(offset);
  }

  // The NUL-terminated string starting at `offset`, without the NUL; nothing
  // when the offset is outside the view or no NUL follows inside it.
  [[nodiscard]] std::optional<std::string_view> cstring(std::uint64_t offset) const noexcept {
    if (offset >= size_) {
      return std::nullopt;
    }
    for (std::size_t i = static_cast<std::size_t>(offset); i < size_; ++i) {
      if (data_[i] == 0) {
        return std::string_view(reinterpret_cast<const char*>(data_ + offset),
                                i - static_cast<std::size_t>(offset));
      }
    }
    return std::nullopt;
  }

  std::string_view asStringView() const noexcept {
    return std::string_view(reinterpret_cast<const char*>(data_), size_);
  }

 private:
  template <class T>
  constexpr std::optional<T> readLittleEndian(std::uint64_t offset) const noexcept {
    if (!contains(offset, sizeof(T))) {
      return std::nullopt;
    }
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value = static_cast<T>(value | (static_cast<T>(data_[offset + i]) << (8 * i)));
    }
    return value;
  }

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace foundation::bytes
