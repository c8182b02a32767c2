#pragma once
// Prometheus's text exposition format (version 0.0.4): metric families with their HELP and
// TYPE lines, samples with escaped label values. Plain C++.
//
//   Exposition out;
//   out.Family("veltor_unit_up", "1 while the unit answers", "gauge");
//   out.Sample("veltor_unit_up", {{"bus", "line1"}, {"unit", "7"}}, 1);
//   out.Text() == "# HELP veltor_unit_up 1 while the unit answers\n# TYPE ...\nveltor_unit_up{bus=\"line1\",unit=\"7\"} 1\n"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltor::metrics {

using Labels = std::vector<std::pair<std::string, std::string>>;

// The exposition's content type.
inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

class Exposition {
 public:
  // Starts a family; its samples follow. `type`: counter, gauge, histogram, summary, untyped.
  void Family(std::string_view name, std::string_view help, std::string_view type);
  // One sample; `name` is the family's or, for a histogram, its _bucket, _sum or _count.
  void Sample(std::string_view name, const Labels& labels, double value);

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// A sample value as the format writes it: the shortest text that reads back the same,
// "+Inf", "-Inf" or "NaN".
std::string SampleValue(double value);
// A label value inside its quotes: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view value);

}  // namespace veltor::metrics
