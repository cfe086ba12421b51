// '%' text formatting: each '%' of the format takes the next argument, in
// order. Surplus arguments are dropped, surplus '%' signs stay as they are,
// and there is no escape. Formatting never fails.
#pragma once

#include <sstream>
#include <string>
#include <type_traits>

class Formatter {
public:
  explicit Formatter(std::string format) : format(std::move(format)) {}

  template <typename T>
  Formatter& Substitute(const T& value) {
    while (pos < format.size()) {
      char c = format[pos++];
      if (c == '%') {
        Write(value);
        return *this;
      }
      out << c;
    }
    return *this;
  }

  operator std::string() const { return out.str() + format.substr(pos); }

  size_t pos = 0;
  std::string format;
  std::ostringstream out;

private:
  template <typename T>
  void Write(const T& value) {
    if constexpr (std::is_enum_v<T>) {
      out << static_cast<std::underlying_type_t<T>>(value);
    } else if constexpr (std::is_same_v<T, unsigned char>) {
      out << static_cast<char>(value);
    } else if constexpr (std::is_same_v<T, float>) {
      out << static_cast<double>(value);
    } else {
      out << value;
    }
  }
  // A null C string writes nothing and leaves the stream failed, so it takes
  // nothing more; the unconsumed rest of the format is still appended.
  void Write(const char* s) {
    if (s) out << s;
    else out.setstate(std::ios_base::failbit);
  }
  void Write(char* s) { Write(static_cast<const char*>(s)); }
};

inline std::string Format(std::string format) { return format; }

template <typename... Args>
std::string Format(std::string format, const Args&... args) {
  Formatter f(std::move(format));
  (f.Substitute(args), ...);
  return f;
}
