#include "elf_section_mutator.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace zy::fuzz {
namespace {

constexpr std::uint64_t kElfHeader = 64;
constexpr std::uint64_t kShoff = 0x28;
constexpr std::uint64_t kShnum = 0x3C;
constexpr std::uint64_t kShstrndx = 0x3E;
constexpr std::uint64_t kEntry = 64;
constexpr std::uint64_t kShName = 0x00;
constexpr std::uint64_t kShType = 0x04;
constexpr std::uint64_t kShOffset = 0x18;
constexpr std::uint64_t kShSize = 0x20;
constexpr std::uint64_t kMaxSections = 0xFFFF;

// Names the reader looks up, near misses of them, and ordinary ones.
const char* const kNames[] = {".signature", ".certificate", ".cachain",    ".timestamp",
                              ".signatur",  ".signaturf",   ".cachai",     ".timestam",
                              ".text",      ".shstrtab",    ".signature.", ""};

using Rng = std::mt19937_64;

std::uint64_t pick(Rng& rng, std::uint64_t n) { return n == 0 ? 0 : rng() % n; }

class Image {
 public:
  Image(std::uint8_t* data, std::size_t size, std::size_t capacity)
      : data_(data), size_(size), capacity_(capacity) {}

  std::uint64_t size() const { return size_; }
  bool holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  std::uint64_t get(std::uint64_t offset, int width) const {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
      value = value << 8 | data_[offset + static_cast<std::uint64_t>(i)];
    }
    return value;
  }
  void put(std::uint64_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      data_[offset + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  std::uint8_t* at(std::uint64_t offset) { return data_ + offset; }
  std::uint64_t room() const { return capacity_ - size_; }
  // Appends `length` zero bytes (at most room()) and returns where they start.
  std::uint64_t grow(std::uint64_t length) {
    const std::uint64_t start = size_;
    std::memset(data_ + start, 0, static_cast<std::size_t>(length));
    size_ += static_cast<std::size_t>(length);
    return start;
  }
  void cut(std::uint64_t size) {
    size_ = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_));
  }

 private:
  std::uint8_t* data_;
  std::size_t size_;
  std::size_t capacity_;
};

// The section table as the header states it, and what of it the input holds.
struct Table {
  std::uint64_t shoff = 0;
  std::uint64_t shnum = 0;
  std::uint64_t shstrndx = 0;
  std::uint64_t present = 0;  // entries wholly inside the input
  std::optional<std::uint64_t> namesOffset;
  std::uint64_t namesSize = 0;  // only with namesOffset: the name table inside the input

  std::uint64_t entry(std::uint64_t index) const { return shoff + index * kEntry; }
};

Table tableOf(const Image& image) {
  Table t;
  t.shoff = image.get(kShoff, 8);
  t.shnum = image.get(kShnum, 2);
  t.shstrndx = image.get(kShstrndx, 2);
  if (t.shoff <= image.size()) {
    t.present = std::min(t.shnum, (image.size() - t.shoff) / kEntry);
  }
  if (t.shstrndx < t.present) {
    const std::uint64_t offset = image.get(t.entry(t.shstrndx) + kShOffset, 8);
    const std::uint64_t size = image.get(t.entry(t.shstrndx) + kShSize, 8);
    if (image.holds(offset, size)) {
      t.namesOffset = offset;
      t.namesSize = size;
    }
  }
  return t;
}

std::uint64_t widthMask(int width) {
  return width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1;
}

// A value near a boundary that the reader checks the field against.
std::uint64_t boundaryValue(Rng& rng, std::uint64_t current, const Image& image, const Table& t,
                            int width) {
  const std::uint64_t size = image.size();
  const std::uint64_t candidates[] = {0,
                                      1,
                                      current + 1,
                                      current - 1,
                                      current + kEntry,
                                      current - kEntry,
                                      size,
                                      size - 1,
                                      size + 1,
                                      size - current,
                                      size - current + 1,
                                      t.namesSize,
                                      t.namesSize - 1,
                                      t.namesSize + 1,
                                      t.shnum,
                                      std::uint64_t{64} << 10,
                                      (std::uint64_t{64} << 10) + 1,
                                      std::uint64_t{1} << 20,
                                      (std::uint64_t{1} << 20) + 1,
                                      std::uint64_t{16} << 20,
                                      (std::uint64_t{16} << 20) + 1,
                                      kMaxSections,
                                      0xFFFFFFFF,
                                      std::uint64_t{1} << 32,
                                      (std::uint64_t{1} << 32) + size - current,
                                      std::uint64_t{1} << 63,
                                      ~std::uint64_t{0},
                                      ~std::uint64_t{0} - kEntry + 1,
                                      rng()};
  return candidates[pick(rng, std::size(candidates))] & widthMask(width);
}

bool mutateHeaderField(Image& image, const Table& t, Rng& rng) {
  static constexpr struct {
    std::uint64_t offset;
    int width;
  } kFields[] = {{kShoff, 8}, {kShnum, 2}, {kShstrndx, 2}};
  const auto& field = kFields[pick(rng, std::size(kFields))];
  const std::uint64_t current = image.get(field.offset, field.width);
  std::uint64_t value = boundaryValue(rng, current, image, t, field.width);
  if (field.offset == kShstrndx && rng() % 2 == 0) {
    value = pick(rng, t.shnum + 2);  // another section, or just past the last
  }
  image.put(field.offset, value, field.width);
  return true;
}

bool mutateEntryField(Image& image, const Table& t, Rng& rng) {
  if (t.present == 0) {
    return false;
  }
  static constexpr struct {
    std::uint64_t offset;
    int width;
  } kFields[] = {{kShName, 4}, {kShType, 4}, {kShOffset, 8}, {kShSize, 8}};
  const std::uint64_t entry = t.entry(pick(rng, t.present));
  const auto& field = kFields[pick(rng, std::size(kFields))];
  const std::uint64_t current = image.get(entry + field.offset, field.width);
  std::uint64_t value = boundaryValue(rng, current, image, t, field.width);
  if (field.offset == kShName && rng() % 2 == 0) {
    // Another entry's name, or next to it: shared and overlapping names.
    value = image.get(t.entry(pick(rng, t.present)) + kShName, 4) + pick(rng, 3) - 1;
  } else if (field.offset == kShType && rng() % 2 == 0) {
    value = rng() % 2 == 0 ? 1 : 8;  // SHT_PROGBITS, SHT_NOBITS
  }
  image.put(entry + field.offset, value & widthMask(field.width), field.width);
  return true;
}

// One entry copied over another (a duplicate section), or only its range.
bool copyEntry(Image& image, const Table& t, Rng& rng) {
  if (t.present < 2) {
    return false;
  }
  const std::uint64_t from = t.entry(pick(rng, t.present));
  const std::uint64_t to = t.entry(pick(rng, t.present));
  if (rng() % 2 == 0) {
    std::memmove(image.at(to), image.at(from), kEntry);
  } else {
    image.put(to + kShOffset, image.get(from + kShOffset, 8), 8);
    image.put(to + kShSize, image.get(from + kShSize, 8), 8);
  }
  return true;
}

// A name in the name table: overwritten with one of kNames (NUL included
// when it fits), or its NUL moved.
bool editName(Image& image, const Table& t, Rng& rng) {
  if (!t.namesOffset || t.namesSize == 0 || t.present == 0) {
    return false;
  }
  std::uint64_t at = image.get(t.entry(pick(rng, t.present)) + kShName, 4);
  if (at >= t.namesSize) {
    at = pick(rng, t.namesSize);
  }
  std::uint8_t* names = image.at(*t.namesOffset);
  switch (rng() % 3) {
    case 0: {
      const std::string name = kNames[pick(rng, std::size(kNames))];
      const std::uint64_t length = std::min<std::uint64_t>(name.size() + 1, t.namesSize - at);
      std::memcpy(names + at, name.c_str(), static_cast<std::size_t>(length));
      break;
    }
    case 1: {  // the name runs on into the next one, or to the table's end
      auto* end = static_cast<std::uint8_t*>(std::memchr(names + at, 0, t.namesSize - at));
      if (end != nullptr) {
        *end = 'e';
      }
      break;
    }
    default:  // the name ends early
      names[at + pick(rng, std::min<std::uint64_t>(16, t.namesSize - at))] = 0;
      break;
  }
  return true;
}

// Many sections sharing one long name: a copy of the name table with the
// name appended, and a new header table with the old entries and `extra`
// new ones, all naming it, before or after the old entries.
bool crowd(Image& image, const Table& t, Rng& rng) {
  const std::uint64_t old = std::min<std::uint64_t>(t.present, kMaxSections - 1);
  const std::uint64_t oldNames = t.namesOffset ? t.namesSize : 0;
  const std::string prefix = kNames[pick(rng, std::size(kNames))];
  static constexpr std::uint64_t kExtra[] = {1, 2, 64, 1024, 16384, kMaxSections};
  static constexpr std::uint64_t kFill[] = {0, 1, 63, 4096, 65536, 1 << 20, 2 << 20};
  std::uint64_t extra = std::min(kExtra[pick(rng, std::size(kExtra))], kMaxSections - old);
  std::uint64_t fill = kFill[pick(rng, std::size(kFill))];
  const auto need = [&] { return oldNames + prefix.size() + fill + 1 + (old + extra) * kEntry; };
  while (need() > image.room() && fill > 0) {
    fill /= 2;
  }
  while (need() > image.room() && extra > 0) {
    extra /= 2;
  }
  if (extra == 0) {
    return false;
  }
  const std::uint64_t namesAt = image.grow(oldNames + prefix.size() + fill + 1);
  if (oldNames != 0) {
    std::memcpy(image.at(namesAt), image.at(*t.namesOffset), static_cast<std::size_t>(oldNames));
  }
  const std::uint64_t nameAt = namesAt + oldNames;
  std::memcpy(image.at(nameAt), prefix.data(), prefix.size());
  std::memset(image.at(nameAt + prefix.size()), 'e', static_cast<std::size_t>(fill));
  const std::uint64_t nameSize = prefix.size() + fill + 1;

  const std::uint64_t shoff = image.grow((old + extra) * kEntry);
  const bool newFirst = rng() % 2 == 0;
  const std::uint64_t oldAt = shoff + (newFirst ? extra : 0) * kEntry;
  const std::uint64_t newAt = shoff + (newFirst ? 0 : old) * kEntry;
  if (old != 0) {
    std::memcpy(image.at(oldAt), image.at(t.shoff), static_cast<std::size_t>(old * kEntry));
  }
  const int contents = static_cast<int>(rng() % 3);
  const std::uint64_t source = old != 0 ? t.shoff + pick(rng, old) * kEntry : 0;
  for (std::uint64_t i = 0; i < extra; ++i) {
    const std::uint64_t entry = newAt + i * kEntry;
    image.put(entry + kShName, oldNames, 4);
    image.put(entry + kShType, 1, 4);
    if (contents == 0) {  // the shared name itself
      image.put(entry + kShOffset, nameAt, 8);
      image.put(entry + kShSize, nameSize, 8);
    } else if (contents == 1 && old != 0) {  // an old section's contents
      image.put(entry + kShOffset, image.get(source + kShOffset, 8), 8);
      image.put(entry + kShSize, image.get(source + kShSize, 8), 8);
    }
  }
  // The old name table's entry describes the new one; without an old table,
  // the first new entry does.
  const std::uint64_t shstrndx = t.namesOffset && t.shstrndx < old
                                     ? (newFirst ? extra : 0) + t.shstrndx
                                     : (newFirst ? 0 : old);
  image.put(shoff + shstrndx * kEntry + kShOffset, namesAt, 8);
  image.put(shoff + shstrndx * kEntry + kShSize, oldNames + nameSize, 8);
  image.put(kShoff, shoff, 8);
  image.put(kShnum, old + extra, 2);
  image.put(kShstrndx, shstrndx, 2);
  return true;
}

// One byte changed at an edge of a section's contents (the first or last
// byte, or the one just before or after), where an off-by-one in a range
// check or in the bytes the signature covers would show.
bool changeEdgeByte(Image& image, const Table& t, Rng& rng) {
  if (t.present == 0) {
    return false;
  }
  const std::uint64_t entry = t.entry(pick(rng, t.present));
  const std::uint64_t offset = image.get(entry + kShOffset, 8);
  const std::uint64_t size = image.get(entry + kShSize, 8);
  const std::uint64_t edges[] = {offset - 1, offset, offset + size - 1, offset + size};
  const std::uint64_t at = edges[pick(rng, std::size(edges))];
  if (!image.holds(at, 1)) {
    return false;
  }
  *image.at(at) ^= static_cast<std::uint8_t>(1 + pick(rng, 255));
  return true;
}

// The file cut where a part of the table or a section begins or ends.
bool cut(Image& image, const Table& t, Rng& rng) {
  std::uint64_t at = image.size() - 1;
  if (t.present != 0 && rng() % 2 == 0) {
    const std::uint64_t entry = t.entry(pick(rng, t.present));
    const std::uint64_t offset = image.get(entry + kShOffset, 8);
    at = rng() % 2 == 0 ? offset : offset + image.get(entry + kShSize, 8);
  } else if (t.shoff < image.size()) {
    at = t.shoff + pick(rng, t.present + 1) * kEntry - pick(rng, 2);
  }
  if (at == 0 || at >= image.size()) {
    return false;
  }
  image.cut(at);
  return true;
}

}  // namespace

std::size_t mutateElfSections(std::uint8_t* data, std::size_t size, std::size_t capacity,
                              unsigned int seed) {
  if (size < kElfHeader || capacity < size) {
    return 0;
  }
  Image image(data, size, capacity);
  const Table t = tableOf(image);
  Rng rng(seed);
  // Weights by repetition: entries and their names and edges are where
  // most of what the reader checks lies.
  using Change = bool (*)(Image&, const Table&, Rng&);
  static constexpr Change kChanges[] = {
      mutateHeaderField, mutateEntryField, mutateEntryField, copyEntry, editName,
      editName,          changeEdgeByte,   changeEdgeByte,   crowd,     cut,
  };
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (kChanges[pick(rng, std::size(kChanges))](image, t, rng)) {
      return static_cast<std::size_t>(image.size());
    }
  }
  return 0;
}

}  // namespace zy::fuzz
