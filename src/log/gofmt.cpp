/*
 * Renders Go-style format strings: `vformat` copies the literal text, parses each directive and
 * hands it with the next argument to that argument's render function, which leads back to the fmt
 * functions here. These build a body, split off a numeric sign where needed, and append the result
 * through `pad` or `padNumber`. A wrong verb, a missing argument or a surplus one becomes visible
 * text in the output instead of an error. No mutable state is kept between calls.
 */
#include "log/gofmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace baloot::gofmt {

namespace {

// Go's fmtFrac: v holds prec fractional decimal digits; trailing zeros and a
// bare decimal point are dropped. Returns the integer part in `v`.
std::string frac(std::uint64_t& v, int prec) {
  // Digits come off the low end, so zeros met before the first non-zero digit are the trailing
  // ones. With v = 1500 and prec = 3, two zeros are skipped, 5 is kept, the result is ".5" and v
  // is left at 1. With v = 2000 nothing is kept, not even the point.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int d = static_cast<int>(v % 10);
    print = print || d != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + d));
    v /= 10;
  }
  if (print) digits.insert(digits.begin(), '.');
  return digits;
}

}  // namespace

std::string DurationString(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negation is done in unsigned arithmetic because the magnitude of the smallest int64 does not
  // fit a signed one.
  std::uint64_t u = neg ? (~static_cast<std::uint64_t>(n) + 1) : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      std::string f = frac(u, 3);
      // `frac` must run in its own statement first: it reduces `u` to the integer part printed
      // here.
      out = std::to_string(u) + f + "\u00b5s";
    } else {
      std::string f = frac(u, 6);
      out = std::to_string(u) + f + "ms";
    }
  } else {
    // From here `u` counts whole seconds, and larger units are put in front. 3723.5 s gives
    // "3.5s", then "2m3.5s", then "1h2m3.5s"; hours are not split into days.
    std::string f = frac(u, 9);
    out = std::to_string(u % 60) + f + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

namespace {

// Shortest round-trip digits and decimal exponent of a finite, non-zero |v|.
void shortest(double v, std::string& digits, int& exp10) {
  // Without a precision, `to_chars` writes the fewest digits that read back as the same value. 150
  // gives "1.5e+02", which becomes digits "15" and exponent 2.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  // The copy into a string supplies the terminating NUL that `atoi` needs and a view lacks.
  exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
  digits.clear();
  for (char c : mant) {
    if (c >= '0' && c <= '9') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

std::string expText(int exp10) {
  char buf[16];
  // The exponent has at least two digits: 7 gives "e+07", -120 gives "e-120".
  std::snprintf(buf, sizeof buf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
  return buf;
}

std::string specialFloat(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

std::string shortestG(double v, int threshold) {
  if (!std::isfinite(v)) return specialFloat(v);
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  std::string digits;
  int e = 0;
  shortest(std::fabs(v), digits, e);
  std::string out = std::signbit(v) ? "-" : "";
  // With threshold 6, 123456 (e = 5) stays plain while 1234567 (e = 6) becomes "1.234567e+06".
  if (e < -4 || e >= threshold) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += expText(e);
    return out;
  }
  // 0.00123 has digits "123" and e = -3, so two zeros go between the point and the digits.
  if (e < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out += digits;
    return out;
  }
  // e + 1 digits belong before the point. 1200 has digits "12" and e = 3, so two zeros are
  // appended; 12.5 has digits "125" and e = 1, so the point goes after "12".
  std::size_t intLen = static_cast<std::size_t>(e) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out.append(digits, 0, intLen);
    out += '.';
    out.append(digits, intLen);
  }
  return out;
}

}  // namespace

std::string FloatV(double v) { return shortestG(v, 6); }

std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Reading bytes as unsigned keeps those from 0x80 up out of the control range below, so UTF-8
  // text passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace detail {

// Fills with spaces only and never cuts a body longer than the width. An unset width (-1) counts
// as 0.
void pad(std::string& out, const Directive& s, std::string_view body) {
  // Go counts runes for width; the texts padded here are ASCII in practice.
  std::size_t w = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
  if (body.size() >= w) {
    out += body;
  } else if (s.minus) {
    out += body;
    out.append(w - body.size(), ' ');
  } else {
    out.append(w - body.size(), ' ');
    out += body;
  }
}

namespace {

// Pads a signed number; zero padding goes between the sign and the digits.
void padNumber(std::string& out, const Directive& s, std::string_view sign, std::string_view digits) {
  std::size_t len = sign.size() + digits.size();
  std::size_t w = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
  // Left alignment wins over zero padding. For "-" and "42" at width 6 the zero flag gives
  // "-00042"; with the minus flag too, spaces follow "-42" instead.
  if (s.zero && !s.minus && w > len) {
    out += sign;
    out.append(w - len, '0');
    out += digits;
    return;
  }
  std::string body(sign);
  body += digits;
  pad(out, s, body);
}

}  // namespace

void badVerb(std::string& out, const Directive& s, std::string_view typeName, const std::string& value) {
  out += "%!";
  out += s.verb;
  out += '(';
  out += typeName;
  out += '=';
  out += value;
  out += ')';
}

// The value is read from `uv` when `isUnsigned` is set and from `v` otherwise. Sign and magnitude
// are handled apart, so -255 in base 16 prints as "-ff".
void fmtInt(std::string& out, const Directive& s, std::int64_t v, bool isUnsigned, std::uint64_t uv) {
  bool neg = !isUnsigned && v < 0;
  std::uint64_t mag = isUnsigned ? uv : (neg ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v));
  int base = 10;
  bool upper = false;
  std::string prefix;
  switch (s.verb) {
    case 'v':
    case 'd':
      break;
    case 'x':
      base = 16;
      if (s.sharp) prefix = "0x";
      break;
    case 'X':
      base = 16;
      upper = true;
      if (s.sharp) prefix = "0X";
      break;
    case 'o':
      base = 8;
      if (s.sharp) prefix = "0";
      break;
    case 'b':
      base = 2;
      break;
    case 'c': {
      char c = static_cast<char>(mag);
      pad(out, s, std::string_view(&c, 1));
      return;
    }
    default: {
      // The default directive has verb 'v', so the nested call takes the decimal branch and cannot
      // recurse again.
      Directive plain;
      std::string val;
      fmtInt(val, plain, v, isUnsigned, uv);
      badVerb(out, s, isUnsigned ? "uint64" : "int", val);
      return;
    }
  }
  // Base 2 needs up to 64 digits. `to_chars` adds no NUL, so `r.ptr` marks the end.
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, r.ptr);
  if (upper) {
    for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // For integers, precision is a minimum digit count: 7 with precision 3 gives "007", and zero
  // with precision 0 gives no digits.
  if (s.precision >= 0) {
    if (s.precision == 0 && mag == 0) digits.clear();
    if (digits.size() < static_cast<std::size_t>(s.precision)) {
      digits.insert(0, static_cast<std::size_t>(s.precision) - digits.size(), '0');
    }
  }
  std::string sign = neg ? "-" : (s.plus ? "+" : (s.space ? " " : ""));
  sign += prefix;
  Directive z = s;
  // An explicit precision turns zero padding off, so 7 with width 6 and precision 3 is filled with
  // spaces before "007".
  if (s.precision >= 0) z.zero = false;
  padNumber(out, z, sign, digits);
}

void fmtFloat(std::string& out, const Directive& s, double v) {
  std::string body;
  switch (s.verb) {
    case 'v':
    case 'g':
    case 'G':
      if (s.precision >= 0 && std::isfinite(v)) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*g", s.precision == 0 ? 1 : s.precision, v);
        body = buf;
      } else {
        body = shortestG(v, 6);
      }
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E': {
      if (!std::isfinite(v)) {
        body = specialFloat(v);
        break;
      }
      // The C format is assembled from the verb, with 'F' mapped to 'f'; the star takes the
      // precision, 6 when none was given.
      char fmtbuf[8] = {'%', '.', '*', s.verb == 'F' ? 'f' : s.verb, 0};
      char buf[512];
      std::snprintf(buf, sizeof buf, fmtbuf, s.precision < 0 ? 6 : s.precision, v);
      body = buf;
      break;
    }
    default:
      badVerb(out, s, "float64", FloatV(v));
      return;
  }
  std::string sign;
  std::string_view digits = body;
  // The sign is taken off the body so that padding zeros can follow it: -1.5 at width 7 with the
  // zero flag gives "-0001.5". The plus of "+Inf" stays even without the plus flag.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    sign.assign(1, digits[0]);
    digits.remove_prefix(1);
  } else if (s.plus) {
    sign = "+";
  } else if (s.space) {
    sign = " ";
  }
  padNumber(out, s, sign, digits);
}

void fmtString(std::string& out, const Directive& s, std::string_view v) {
  switch (s.verb) {
    case 'v':
    case 's': {
      std::string_view body = v;
      // Text is cut to the precision, counted in bytes, before padding: "abc" with width 5 and
      // precision 2 gives three spaces and "ab".
      if (s.precision >= 0 && body.size() > static_cast<std::size_t>(s.precision)) {
        body = body.substr(0, static_cast<std::size_t>(s.precision));
      }
      pad(out, s, body);
      return;
    }
    case 'q':
      pad(out, s, Quote(v));
      return;
    case 'x':
    case 'X': {
      static const char* lower = "0123456789abcdef";
      static const char* upper = "0123456789ABCDEF";
      const char* d = s.verb == 'x' ? lower : upper;
      std::string body;
      body.reserve(v.size() * 2);
      for (unsigned char c : v) {
        body += d[c >> 4];
        body += d[c & 15];
      }
      pad(out, s, body);
      return;
    }
    default:
      badVerb(out, s, "string", std::string(v));
  }
}

void fmtBool(std::string& out, const Directive& s, bool v) {
  if (s.verb == 't' || s.verb == 'v') {
    pad(out, s, v ? "true" : "false");
  } else {
    badVerb(out, s, "bool", v ? "true" : "false");
  }
}

std::string vformat(std::string_view f, const Arg* args, std::size_t n) {
  std::string out;
  out.reserve(f.size() + 16 * n);
  std::size_t argi = 0;
  std::size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c != '%') {
      std::size_t j = f.find('%', i);
      if (j == std::string_view::npos) j = f.size();
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Directive s;
    // Flags may come in any order and may repeat. A '0' met here is a flag, so "%05d" sets `zero`
    // and leaves 5 for the width.
    for (; i < f.size(); ++i) {
      char fl = f[i];
      if (fl == '-') s.minus = true;
      else if (fl == '+') s.plus = true;
      else if (fl == '0') s.zero = true;
      else if (fl == ' ') s.space = true;
      else if (fl == '#') s.sharp = true;
      else break;
    }
    if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      // Width starts at -1 for "not given", so it must be reset before digits are accumulated.
      s.width = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') s.width = s.width * 10 + (f[i++] - '0');
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A point without digits means precision 0, which differs from the unset -1.
      s.precision = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') s.precision = s.precision * 10 + (f[i++] - '0');
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    s.verb = f[i++];
    // A percent verb uses up no argument, and flags or a width before it have no effect.
    if (s.verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= n) {
      out += "%!";
      out += s.verb;
      out += "(MISSING)";
      continue;
    }
    // The argument counts as used even if its type rejects the verb, which keeps later directives
    // matched to their own arguments.
    const Arg& a = args[argi++];
    a.render(out, s, a.p);
  }
  // Surplus arguments are rendered with a default directive: "%d" with 1, 2 and 3 gives "1%!(EXTRA
  // 2, 3)".
  if (argi < n) {
    out += "%!(EXTRA ";
    for (std::size_t k = argi; k < n; ++k) {
      if (k > argi) out += ", ";
      args[k].render(out, Directive{}, args[k].p);
    }
    out += ')';
  }
  return out;
}

}  // namespace detail
}  // namespace baloot::gofmt
