#include "policy/policy_nesting.hpp"

#include <vector>

namespace foundation::codesigning_verifier::policy {

namespace {

class NestingScan {
 public:
  NestingScan(const std::string& text, std::size_t limit) : text_(text), limit_(limit) {}

  std::optional<std::size_t> run() {
    while (at_ < text_.size()) {
      if (open_.empty()) {
        statement();
      } else {
        value();
      }
      if (tooDeep_) {
        return line_;
      }
    }
    return std::nullopt;
  }

 private:
  bool more() const { return at_ < text_.size(); }
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  bool startsWith(const char* three) const { return text_.compare(at_, 3, three) == 0; }

  void advance() {
    if (text_[at_] == '\n') {
      ++line_;
    }
    ++at_;
  }

  void check(std::size_t depth) {
    if (depth > limit_) {
      tooDeep_ = true;
    }
  }

  void skipBlanks() {
    while (more() && (peek() == ' ' || peek() == '\t')) {
      advance();
    }
  }

  void skipComment() {
    while (more() && peek() != '\n') {
      advance();
    }
  }

  // A string of any of TOML's four kinds, from its opening quote.
  void skipString() {
    const char quote = peek();
    if (startsWith(quote == '"' ? "\"\"\"" : "'''")) {
      at_ += 3;
      while (more() && !startsWith(quote == '"' ? "\"\"\"" : "'''")) {
        if (quote == '"' && peek() == '\\' && at_ + 1 < text_.size()) {
          advance();
        }
        advance();
      }
      // Up to two more quotes may close it ("""a"""" is a"); taking them
      // here keeps them from opening a string.
      while (more() && peek() == quote) {
        advance();
      }
      return;
    }
    advance();
    while (more() && peek() != quote && peek() != '\n') {
      if (quote == '"' && peek() == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] != '\n') {
        advance();
      }
      advance();
    }
    if (more() && peek() == quote) {
      advance();
    }
  }

  // A key, dotted or not, up to the character after it; returns its parts.
  std::size_t key(char end) {
    std::size_t parts = 1;
    while (more() && peek() != end && peek() != '\n' && peek() != '#') {
      if (peek() == '"' || peek() == '\'') {
        skipString();
      } else {
        if (peek() == '.') {
          ++parts;
        }
        advance();
      }
    }
    return parts;
  }

  // At the top level: a table header, a key and its value, a comment or a
  // blank line.
  void statement() {
    skipBlanks();
    if (!more()) {
      return;
    }
    const char c = peek();
    if (c == '\n') {
      advance();
    } else if (c == '#') {
      skipComment();
    } else if (c == '[') {
      advance();
      if (peek() == '[') {
        advance();
      }
      headerParts_ = key(']');
      check(headerParts_);
      while (more() && peek() == ']') {
        advance();
      }
    } else {
      valueBase_ = headerParts_ + key('=');
      check(valueBase_);
      if (more() && peek() == '=') {
        advance();
        value();
      }
    }
  }

  // A value and what it opens, up to the end of its line when nothing is
  // left open.
  void value() {
    while (more()) {
      const char c = peek();
      if (c == '"' || c == '\'') {
        skipString();
      } else if (c == '#') {
        skipComment();
      } else if (c == '[' || c == '{') {
        open_.push_back(c);
        advance();
        check(valueBase_ + open_.size());
        if (tooDeep_) {
          return;
        }
        if (c == '{') {
          inlineKey();
        }
      } else if (c == ']' || c == '}') {
        if (!open_.empty()) {
          open_.pop_back();
        }
        advance();
      } else if (c == ',' && !open_.empty() && open_.back() == '{') {
        advance();
        inlineKey();
      } else if (c == '\n' && open_.empty()) {
        advance();
        return;
      } else {
        advance();
      }
      if (tooDeep_) {
        return;
      }
    }
  }

  // A key of an inline table, after its '{' or ','.
  void inlineKey() {
    skipBlanks();
    if (more() && peek() != '}') {
      // The table's own level is counted among the open ones.
      check(valueBase_ + open_.size() + key('=') - 1);
      if (more() && peek() == '=') {
        advance();
      }
    }
  }

  const std::string& text_;
  const std::size_t limit_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::size_t headerParts_ = 0;
  std::size_t valueBase_ = 0;  // the levels of the key whose value is being read
  std::vector<char> open_;     // the open '[' and '{' of the current value
  bool tooDeep_ = false;
};

}  // namespace

std::optional<std::size_t> lineNestedTooDeep(const std::string& text, std::size_t limit) {
  return NestingScan(text, limit).run();
}

}  // namespace foundation::codesigning_verifier::policy
