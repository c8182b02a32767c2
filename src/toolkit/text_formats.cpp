/*
 * Builds JSON objects and CSV fields as strings. Every JsonObject value writer ends up in Key,
 * which places the comma and the name, then appends its value and returns the object for chaining.
 * JSON text is copied directly when Plain allows it and goes through QJsonDocument otherwise. The
 * two CsvField overloads apply one quoting rule to QString and to bytes.
 */
#include "toolkit/text_formats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace veltor {
namespace {

// Printable ASCII without a quote or backslash: Qt's writer would copy it as it is.
bool Plain(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

void AppendString(std::string& out, std::string_view utf8) {
  if (Plain(utf8)) {
    out += '"';
    out += utf8;
    out += '"';
    return;
  }
  // QJsonDocument holds an array or object at the top, not a bare string, hence the one-element
  // array. For a"b it gives ["a\"b"], 8 bytes; the middle 6 are the literal.
  const QByteArray array =
      QJsonDocument(QJsonArray{QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))})
          .toJson(QJsonDocument::Compact);
  out.append(array.constData() + 1, static_cast<std::size_t>(array.size() - 2));  // without [ ]
}

bool NeedsQuotes(std::string_view text) { return text.find_first_of(",\"\n\r") != std::string_view::npos; }

}  // namespace

void JsonObject::Key(std::string_view key) {
  // out_ starts as "{", so a size of 1 means no member has been written yet.
  if (out_.size() > 1) out_ += ',';
  out_ += '"';
  out_ += key;
  out_ += "\":";
}

JsonObject& JsonObject::Number(std::string_view key, std::int64_t value) {
  Key(key);
  out_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Number(std::string_view key, const std::optional<std::int32_t>& value) {
  return value ? Number(key, static_cast<std::int64_t>(*value)) : Null(key);
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Null(std::string_view key) {
  Key(key);
  out_ += "null";
  return *this;
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view utf8) {
  Key(key);
  AppendString(out_, utf8);
  return *this;
}

JsonObject& JsonObject::Text(std::string_view key, const QString& text) {
  // Held in a local because the view passed on points into its bytes.
  const QByteArray utf8 = text.toUtf8();
  return Text(key, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

JsonObject& JsonObject::TextOrNull(std::string_view key, const QString& text) {
  return text.isEmpty() ? Null(key) : Text(key, text);
}

std::string JsonString(std::string_view utf8) {
  std::string out;
  AppendString(out, utf8);
  return out;
}

QString CsvField(const QString& text) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
      !text.contains(QLatin1Char('\r'))) {
    return text;
  }
  QString quoted = text;
  // Doubled before the outer pair is added, so that pair stays single: a"b becomes "a""b".
  quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

std::string CsvField(std::string_view text) {
  if (!NeedsQuotes(text)) return std::string(text);
  std::string quoted = "\"";
  // Going byte by byte suits UTF-8, whose multi-byte characters never contain the quote's byte.
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace veltor
