/*
 * Pins down how typed text is read as a number and how values are written as JSON and CSV. The
 * number tests walk tables of input and expected result, with SCOPED_TRACE naming the row that
 * fails. StrToInt reports bad input by throwing EConvertError, while IsDecimalNumber only answers
 * yes or no for a given separator and InvalidFloatText supplies the wording. The JSON test checks
 * the written text and then has Qt's parser read it back.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "toolkit/conversions.h"
#include "toolkit/errors.h"
#include "toolkit/text_formats.h"

namespace veltor {
namespace {

struct IntegerCase {
  const char* text;
  std::optional<std::int32_t> value;  // nullopt: the conversion fails
};

// Leading blanks pass, but a trailing blank or a leading tab fails. The sign comes before the hex
// prefix, and the range applies to the signed result: "-0x80000000" gives -2147483648, while
// "2147483648" fails. The lowest value is written as -2147483647 - 1 because the literal
// 2147483648 does not fit an int.
TEST(StrToInt, ReadsDecimalAndHexOrFailsWithTheText) {
  const IntegerCase cases[] = {
      {"0", 0},
      {"007", 7},
      {"255", 255},
      {"   42", 42},
      {"+17", 17},
      {"-17", -17},
      {"  -5", -5},
      {"$FF", 255},
      {"$ff", 255},
      {"xA", 10},
      {"X1f", 31},
      {"0x10", 16},
      {"0X10", 16},
      {"-$10", -16},
      {"+0x7FFFFFFF", 2147483647},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-0x80000000", -2147483647 - 1},
      {"00000000000000000012", 12},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"12 ", std::nullopt},   // trailing blank
      {"1 3", std::nullopt},   // blank between digits, as a half-filled number field reads
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"$G", std::nullopt},
      {"12a", std::nullopt},
      {"FF", std::nullopt},    // hex only after its prefix
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$100000000", std::nullopt},
      {"$FFFFFFFF", std::nullopt},  // 4294967295 is outside the signed range
      {"99999999999999999999", std::nullopt},
      {"\t1", std::nullopt},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    // Tests whether a result is expected, not whether it is nonzero: the row "0" takes this branch
    // as well.
    if (c.value) {
      EXPECT_EQ(StrToInt(text), *c.value);
      continue;
    }
    try {
      StrToInt(text);
      // Records the failure and lets the loop go on with the remaining rows.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& error) {
      // The message quotes the input unchanged, blanks included: "12 " must give "'12 ' is not a
      // valid integer value".
      EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
  }
}

// Both letters lie outside Latin-1, so the message survives only if what() carries UTF-8.
TEST(StrToInt, ErrorTextKeepsNonLatinText) {
  const QString text = QStringLiteral("\u0410\u0412");
  try {
    StrToInt(text);
    FAIL() << "no error";
  } catch (const EConvertError& error) {
    EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("'\u0410\u0412' is not a valid integer value"));
  }
}

// Unlike StrToInt, blanks are accepted at both ends. One side of the separator may lack digits
// ("+.5", "5."), but not both, and an exponent needs digits before and after the "e". There is no
// digit grouping, so "1,000.5" fails with either separator.
TEST(IsDecimalNumber, FollowsTheGivenSeparator) {
  struct Case {
    const char* text;
    bool withPoint;
    bool withComma;
  };
  const Case cases[] = {
      {"12", true, true},
      {" 12 ", true, true},
      {"-1.5", true, false},
      {"-1,5", false, true},
      {"+.5", true, false},
      {"5.", true, false},
      {"1.5e3", true, false},
      {"1E-3", true, true},
      {"2e+10", true, true},
      {"", false, false},
      {" ", false, false},
      {".", false, false},
      {"-", false, false},
      {"e5", false, false},
      {"1e", false, false},
      {"1e+", false, false},
      {"1.2.3", false, false},
      {"1 2", false, false},
      {"12a", false, false},
      {"0x10", false, false},
      {"1,000.5", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsDecimalNumber(QString::fromUtf8(c.text), QChar('.')), c.withPoint);
    EXPECT_EQ(IsDecimalNumber(QString::fromUtf8(c.text), QChar(',')), c.withComma);
  }
}

TEST(IsDecimalNumber, FailureText) {
  EXPECT_EQ(InvalidFloatText(QStringLiteral("1,5x")), QStringLiteral("'1,5x' is not a valid floating point value"));
}

// The one JSON writer: keys in the order given, and any text (control characters, quotes,
// bytes that are no UTF-8) written as valid JSON.
TEST(TextFormats, JsonKeepsTheKeyOrderAndEscapesEverythingThatIsNotPlainText) {
  EXPECT_EQ(JsonString("port_lost: gone"), "\"port_lost: gone\"");
  EXPECT_EQ(JsonString("say \"hi\" \\ now"), "\"say \\\"hi\\\" \\\\ now\"");
  // The length is given because the zero byte would otherwise end the string after "a\nb". The
  // last byte, 0xFF, never occurs in valid UTF-8.
  const std::string awkward("a\nb\0c\x7f\xff", 7);
  // An empty optional and a null QString must both come out as null, the same as an explicit
  // Null().
  const std::string line = JsonObject()
                               .Number("number", 7)
                               .Text("error", awkward)
                               .Bool("ok", false)
                               .Null("value")
                               .Number("reported", std::optional<std::int32_t>{})
                               .TextOrNull("serial", QString())
                               .Str();
  // A match at position 0 means the line starts with this text. It stops at "c", so the written
  // form of the last two bytes is not fixed here; the parser below judges whether it is valid.
  EXPECT_EQ(line.rfind("{\"number\":7,\"error\":\"a\\nb\\u0000c", 0), 0u) << line;
  EXPECT_NE(line.find("\",\"ok\":false,\"value\":null,\"reported\":null,\"serial\":null}"), std::string::npos) << line;
  QJsonParseError error{};
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
  // Compares the six characters that must survive; what stands in for the 0xFF byte is left open.
  EXPECT_EQ(o.value("error").toString().left(6), QString::fromUtf8("a\nb\0c\x7f", 6));
}

// A comma, a quote, a line feed or a carriage return forces quoting. Inner quotes are doubled, so
// the 8 characters of say "hi" become 12, while line breaks stay as they are.
TEST(TextFormats, CsvFieldsAreQuotedOnlyWhenTheyMustBe) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const auto& [text, field] : cases) {
    // The explicit argument types make each row run through both the std::string_view and the
    // QString overload.
    EXPECT_EQ(CsvField(std::string_view(text)), field) << text;
    EXPECT_EQ(CsvField(QString::fromUtf8(text)), QString::fromUtf8(field)) << text;
  }
}

}  // namespace
}  // namespace veltor
