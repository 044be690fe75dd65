#pragma once
// A small JSON reader for the render host's input files (automation
// keyframes) that remembers the line of every value, so a message can point
// at it, and the string escaping its JSON output needs.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovra::render {

// A syntax error; line is 1-based.
class JsonError : public std::runtime_error {
 public:
  JsonError(int line, const std::string& what) : std::runtime_error(what), line(line) {}
  int line;
};

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  int line = 1;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;                           // Array
  std::vector<std::pair<std::string, JsonValue>> fields;  // Object, in file order

  // The field of an object, or null when it has none.
  const JsonValue* Find(const std::string& key) const;
};

// Parses a whole document; throws JsonError.
JsonValue ParseJson(const std::string& text);

// `text` as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);

// A number for JSON output; NaN and infinities become null.
std::string JsonNumber(double value);

}  // namespace ovra::render
