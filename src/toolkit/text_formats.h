#pragma once
// The one JSON writer and the one CSV field writer of every format we write (records, results,
// events, port lists, the recording and the journal).
//
// JSON: an object written key by key in the order given (readers of our lines rely on it); the
// text values are encoded by Qt's JSON writer.
//   JsonObject().Number("number", 7).Text("event", "alarm_raised").Str()
//     == R"({"number":7,"event":"alarm_raised"})"

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltor {

class JsonObject {
 public:
  // `key` is one of our own field names: letters, digits and underscores.
  JsonObject& Number(std::string_view key, std::int64_t value);
  JsonObject& Number(std::string_view key, const std::optional<std::int32_t>& value);  // null when empty
  JsonObject& Bool(std::string_view key, bool value);
  JsonObject& Null(std::string_view key);
  JsonObject& Text(std::string_view key, std::string_view utf8);
  JsonObject& Text(std::string_view key, const char* utf8) { return Text(key, std::string_view(utf8)); }
  JsonObject& Text(std::string_view key, const std::string& utf8) { return Text(key, std::string_view(utf8)); }
  JsonObject& Text(std::string_view key, const QString& text);
  // A text, or null when it is empty.
  JsonObject& TextOrNull(std::string_view key, const QString& text);

  // The object, one line.
  std::string Str() const { return out_ + '}'; }

 private:
  void Key(std::string_view key);
  std::string out_ = "{";
};

// `text` as one JSON string literal, quotes included.
std::string JsonString(std::string_view utf8);

// A field as CSV needs it: quoted, with quotes doubled, when it holds a comma, a quote or a
// line break; as it is otherwise.
QString CsvField(const QString& text);
std::string CsvField(std::string_view text);

}  // namespace veltor
