// fl::filesystem: UTF-16 paths, the installation folder and path conversion.
#pragma once

#include <string>

#define FL_FILESYSTEM_API __attribute__((visibility("default")))

namespace fl::filesystem {

namespace detail {

// path_traits names the narrow (file-system) and wide (stored) character types
// of a basic_path. Only <char, char16_t> is provided.
template <class NarrowChar, class WideChar>
struct path_traits {
  using narrow_char = NarrowChar;
  using wide_char = WideChar;
  using narrow_string = std::basic_string<NarrowChar>;
  using wide_string = std::basic_string<WideChar>;
};

}  // namespace detail

// basic_path holds a path as UTF-16 text. It does not touch the file system;
// conversion to the narrow form happens in detail::to_filesystem.
template <class NarrowChar, class WideChar, class Traits>
class basic_path {
 public:
  using string_type = typename Traits::wide_string;
  using narrow_string_type = typename Traits::narrow_string;

  basic_path() = default;
  basic_path(const string_type& text) : text_(text) {}  // NOLINT: implicit by design
  basic_path(const WideChar* text) : text_(text) {}     // NOLINT: implicit by design
  // From UTF-8. Malformed UTF-8 throws std::runtime_error.
  basic_path(const narrow_string_type& utf8);  // NOLINT: implicit by design

  const string_type& native() const noexcept { return text_; }
  const string_type& u16string() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

  friend bool operator==(const basic_path& a, const basic_path& b) { return a.text_ == b.text_; }
  friend bool operator!=(const basic_path& a, const basic_path& b) { return a.text_ != b.text_; }

 private:
  string_type text_;
};

using path = basic_path<char, char16_t, detail::path_traits<char, char16_t>>;

// get_install_path returns the installation folder: the folder two levels
// above the folder holding the loaded libzyflfilesystem.so, so <root> for
// <root>/bin/linux64/libzyflfilesystem.so, with links resolved. Throws
// std::runtime_error when the loader cannot name the library or its name is
// not UTF-8; it never answers with an empty (working-folder relative) path.
FL_FILESYSTEM_API std::u16string get_install_path();

namespace detail {

// make_native_form returns the path in the platform's native form. On Linux
// that is the text itself; with `strip_trailing_separator` a trailing "/"
// (other than a lone root "/") is removed.
FL_FILESYSTEM_API std::u16string make_native_form(const std::u16string& path,
                                                  bool strip_trailing_separator);

// concatenate_pathname joins `base` and `component` with exactly one "/":
// trailing separators of the base (except a lone root "/") and leading
// separators of the component are dropped before joining, so a component
// never replaces the base. An empty component yields the base unchanged. An
// empty base yields the component alone, without its leading separators when
// `strip_leading_separator` is true (so the result stays relative).
FL_FILESYSTEM_API std::u16string concatenate_pathname(const std::u16string& base,
                                                      const std::u16string& component,
                                                      bool strip_leading_separator);

// to_filesystem converts UTF-16 to UTF-8. Malformed UTF-16 (a lone or
// reversed surrogate) throws std::runtime_error naming the offset; nothing is
// ever replaced silently.
FL_FILESYSTEM_API std::string to_filesystem(const std::u16string& path);

// to_utf16 converts UTF-8 to UTF-16; malformed UTF-8 throws std::runtime_error.
FL_FILESYSTEM_API std::u16string to_utf16(const std::string& utf8);

// make_access_form returns the name handed to the system calls: on Linux the
// UTF-8 text unchanged. A name with an embedded NUL throws
// std::runtime_error, since a system call would silently cut it there.
FL_FILESYSTEM_API std::string make_access_form(const std::string& filesystem_path);

}  // namespace detail

template <class NarrowChar, class WideChar, class Traits>
basic_path<NarrowChar, WideChar, Traits>::basic_path(const narrow_string_type& utf8)
    : text_(detail::to_utf16(utf8)) {}

}  // namespace fl::filesystem
