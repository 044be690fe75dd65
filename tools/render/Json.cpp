/*
 * Reads JSON text into a JsonValue tree by recursive descent, recording on each value the line
 * where it starts. The tree is used alongside JsonQuote and JsonNumber, which write strings and
 * numbers. Reader keeps a reference to the text, a position and a line count. Document parses one
 * value, then rejects anything but whitespace after it. Value dispatches on the first character
 * and recurses with depth + 1, calling String for keys and string values. Object fields keep file
 * order and duplicates, and Find returns the first match.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ovra::render {

namespace {

class Reader {
 public:
  // Holds a reference, so the text must outlive the Reader; ParseJson keeps it alive for the whole
  // call.
  explicit Reader(const std::string& text) : s(text) {}

  JsonValue Document() {
    JsonValue v = Value(0);
    Space();
    if (pos != s.size()) throw JsonError(line, "unexpected text after the end of the document");
    return v;
  }

 private:
  // The only place where line grows. String refuses raw newlines, so this count stays exact.
  void Space() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n')) {
      if (s[pos] == '\n') ++line;
      ++pos;
    }
  }

  [[noreturn]] void Fail(const std::string& what) const { throw JsonError(line, what); }

  // On a mismatch pos stays put, so the next alternative can be tried at the same place.
  bool Word(const char* w) {
    const std::string word(w);
    if (s.compare(pos, word.size(), word) != 0) return false;
    pos += word.size();
    return true;
  }

  JsonValue Value(int depth) {
    // Caps recursion: values nested more than 64 levels deep fail.
    if (depth > 64) Fail("nested too deeply");
    Space();
    if (pos >= s.size()) Fail("unexpected end of the file");
    JsonValue v;
    v.line = line;
    const char c = s[pos];
    if (c == '{') {
      v.kind = JsonValue::Kind::Object;
      ++pos;
      Space();
      // The empty object is taken before the loop, because the loop demands a quoted name after
      // "{" or ",". So a trailing comma, as in {"a":1,}, fails.
      if (pos < s.size() && s[pos] == '}') {
        ++pos;
        return v;
      }
      for (;;) {
        Space();
        if (pos >= s.size() || s[pos] != '"') Fail("expected a field name in quotes");
        std::string key = String();
        Space();
        if (pos >= s.size() || s[pos] != ':') Fail("expected ':' after \"" + key + "\"");
        ++pos;
        // Duplicate keys are all kept in file order.
        v.fields.emplace_back(std::move(key), Value(depth + 1));
        Space();
        if (pos < s.size() && s[pos] == ',') {
          ++pos;
          continue;
        }
        if (pos < s.size() && s[pos] == '}') {
          ++pos;
          return v;
        }
        Fail("expected ',' or '}' in an object");
      }
    }
    if (c == '[') {
      v.kind = JsonValue::Kind::Array;
      ++pos;
      Space();
      if (pos < s.size() && s[pos] == ']') {
        ++pos;
        return v;
      }
      for (;;) {
        v.items.push_back(Value(depth + 1));
        Space();
        if (pos < s.size() && s[pos] == ',') {
          ++pos;
          continue;
        }
        if (pos < s.size() && s[pos] == ']') {
          ++pos;
          return v;
        }
        Fail("expected ',' or ']' in a list");
      }
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      v.text = String();
      return v;
    }
    if (Word("true") || Word("false")) {
      v.kind = JsonValue::Kind::Bool;
      // Both words end in 'e'. Four characters back, "true" has 't' but "false" has 'a'.
      v.boolean = s[pos - 1] == 'e' && s[pos - 4] == 't';  // "true" began four characters back
      return v;
    }
    // null keeps the default kind Null.
    if (Word("null")) return v;
    if (c == '-' || (c >= '0' && c <= '9')) {
      const char* start = s.c_str() + pos;
      char* end = nullptr;
      v.kind = JsonValue::Kind::Number;
      v.number = std::strtod(start, &end);
      // The finite check rejects a value like 1e999, which strtod turns into infinity.
      if (end == start || !std::isfinite(v.number)) Fail("invalid number");
      // The number ends where strtod stops. Any character it leaves, as in "1x", fails later at
      // the ',' check or in Document.
      pos += static_cast<size_t>(end - start);
      return v;
    }
    Fail(std::string("unexpected character '") + c + "'");
  }

  // Expects pos on the opening quote and leaves it just past the closing one.
  std::string String() {
    ++pos;  // the opening quote
    std::string out;
    for (;;) {
      if (pos >= s.size() || s[pos] == '\n') Fail("unterminated string");
      const char c = s[pos++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos >= s.size()) Fail("unterminated string");
      const char e = s[pos++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (pos + 4 > s.size()) Fail("invalid \\u escape");
          const unsigned long cp = std::strtoul(s.substr(pos, 4).c_str(), nullptr, 16);
          pos += 4;
          // Characters of the basic plane as UTF-8 (surrogate pairs are not needed here).
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          Fail(std::string("invalid escape \\") + e);
      }
    }
  }

  const std::string& s;
  size_t pos = 0;
  int line = 1;
};

}  // namespace

// A linear scan, so with duplicate keys the first one in the file wins.
const JsonValue* JsonValue::Find(const std::string& key) const {
  for (const auto& [name, value] : fields) {
    if (name == key) return &value;
  }
  return nullptr;
}

JsonValue ParseJson(const std::string& text) { return Reader(text).Document(); }

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  // Gives ten significant digits with trailing zeros dropped: 0.1 gives "0.1", 123456789012 gives
  // "1.23456789e+11".
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

}  // namespace ovra::render
