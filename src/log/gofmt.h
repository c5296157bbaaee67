// Go-style printf formatting.
//
// The server's log texts and several wire texts are written as Go format
// strings ("%v run cost %v", "tcp@%s:%d", "%.2f"), and the peers and log
// readers expect Go's rendering of values: `%v` of a list prints "[1 2]", of a
// bool "true", of a float the shortest form ("0.1", "1e+21"), of a duration
// "215.347ms". Sprintf renders such a format with C++ arguments.
//
// Supported verbs: %v %+v %d %s %q %x %X %f %F %e %g %t %c %p and %%, with the
// flags '-', '+', '0', ' ', '#', a width and a precision. A verb without an
// argument renders as "%!v(MISSING)"; an argument of the wrong kind as
// "%!d(string=abc)"; surplus arguments as "%!(EXTRA ...)", as Go does.
//
// Argument kinds: integers, floating point, bool, char, every string type,
// std::chrono durations (Go's Duration text), containers (a list "[a b]"),
// std::optional (its value or "<nil>"), pointers, and any type T for which
// `void go_format(std::string& out, const T& v)` is found by argument-dependent
// lookup (used for %v and %s).
//
// Thread-safe: pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace baloot::gofmt {

// One parsed verb with its flags.
struct Directive {
  char verb = 'v';
  bool minus = false;
  bool plus = false;
  bool zero = false;
  bool space = false;
  bool sharp = false;
  int width = -1;
  int precision = -1;
};

// Go's Duration.String(): "0s", "1.5µs", "215.347ms", "1.2034s", "2m3.5s", "1h0m0s".
std::string DurationString(std::chrono::nanoseconds d);

// Go's %v of a float64: shortest round-trip digits, exponent form ("1e+06")
// when the decimal exponent is < -4 or >= 6, as strconv's shortest 'g' does.
std::string FloatV(double v);

// Go's %q of a text: double-quoted with Go escapes.
std::string Quote(std::string_view s);

namespace detail {

void fmtInt(std::string& out, const Directive& s, std::int64_t v, bool isUnsigned, std::uint64_t uv);
void fmtFloat(std::string& out, const Directive& s, double v);
void fmtString(std::string& out, const Directive& s, std::string_view v);
void fmtBool(std::string& out, const Directive& s, bool v);
void badVerb(std::string& out, const Directive& s, std::string_view typeName, const std::string& value);
void pad(std::string& out, const Directive& s, std::string_view body);

template <typename T, typename = void>
struct has_go_format : std::false_type {};
template <typename T>
struct has_go_format<T, std::void_t<decltype(go_format(std::declval<std::string&>(), std::declval<const T&>()))>>
    : std::true_type {};

template <typename T, typename = void>
struct is_range : std::false_type {};
template <typename T>
struct is_range<T, std::void_t<decltype(std::begin(std::declval<const T&>())),
                               decltype(std::end(std::declval<const T&>()))>> : std::true_type {};

template <typename T>
struct is_duration : std::false_type {};
template <typename R, typename P>
struct is_duration<std::chrono::duration<R, P>> : std::true_type {};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
void formatValue(std::string& out, const Directive& s, const T& v);

template <typename T>
void formatPlain(std::string& out, const T& v) {
  formatValue(out, Directive{}, v);
}

template <typename T>
void formatValue(std::string& out, const Directive& s, const T& v) {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (std::is_same_v<U, bool>) {
    fmtBool(out, s, v);
  } else if constexpr (std::is_same_v<U, char>) {
    if (s.verb == 'c' || s.verb == 'v' || s.verb == 's') {
      if (s.verb == 'c' || s.verb == 's') {
        pad(out, s, std::string_view(&v, 1));
      } else {
        fmtInt(out, Directive{'d', s.minus, s.plus, s.zero, s.space, s.sharp, s.width, s.precision},
               static_cast<unsigned char>(v), false, 0);
      }
    } else {
      fmtInt(out, s, static_cast<unsigned char>(v), false, 0);
    }
  } else if constexpr (std::is_integral_v<U>) {
    if constexpr (std::is_unsigned_v<U>) {
      fmtInt(out, s, 0, true, static_cast<std::uint64_t>(v));
    } else {
      fmtInt(out, s, static_cast<std::int64_t>(v), false, 0);
    }
  } else if constexpr (std::is_enum_v<U>) {
    formatValue(out, s, static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    fmtFloat(out, s, static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    fmtString(out, s, std::string_view(v));
  } else if constexpr (is_duration<U>::value) {
    if (s.verb == 'd') {
      fmtInt(out, s, std::chrono::duration_cast<std::chrono::nanoseconds>(v).count(), false, 0);
    } else {
      pad(out, s, DurationString(std::chrono::duration_cast<std::chrono::nanoseconds>(v)));
    }
  } else if constexpr (is_optional<U>::value) {
    if (v) {
      formatValue(out, s, *v);
    } else {
      pad(out, s, "<nil>");
    }
  } else if constexpr (has_go_format<U>::value) {
    std::string body;
    go_format(body, v);
    pad(out, s, body);
  } else if constexpr (is_range<U>::value) {
    // Go prints the verb applied to each element between brackets.
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ' ';
      first = false;
      formatValue(out, s, e);
    }
    out += ']';
  } else if constexpr (std::is_pointer_v<U>) {
    if (v == nullptr) {
      pad(out, s, "<nil>");
    } else {
      Directive p = s;
      p.verb = 'x';
      out += "0x";
      fmtInt(out, p, 0, true, reinterpret_cast<std::uintptr_t>(v));
    }
  } else {
    static_assert(sizeof(U) == 0, "gofmt: no rendering for this type; add go_format(std::string&, const T&)");
  }
}

// Type-erased argument: a pointer and the function that renders it.
struct Arg {
  const void* p;
  void (*render)(std::string&, const Directive&, const void*);
};

template <typename T>
Arg makeArg(const T& v) {
  return Arg{&v, [](std::string& out, const Directive& s, const void* p) {
               formatValue(out, s, *static_cast<const T*>(p));
             }};
}

std::string vformat(std::string_view format, const Arg* args, std::size_t n);

}  // namespace detail

// Renders `format` with `args` the way Go's fmt.Sprintf does.
template <typename... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return detail::vformat(format, nullptr, 0);
  } else {
    const detail::Arg list[] = {detail::makeArg(args)...};
    return detail::vformat(format, list, sizeof...(A));
  }
}

// Go's fmt.Sprint of one value with %v.
template <typename T>
std::string V(const T& v) {
  std::string out;
  detail::formatPlain(out, v);
  return out;
}

}  // namespace baloot::gofmt
