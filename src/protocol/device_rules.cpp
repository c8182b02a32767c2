/*
 * Copies the line rates out of kSpeedCodes in table order, so a rate added there turns up in the
 * lists and the text made here.
 */
#include "protocol/device_rules.h"

#include "protocol/command_catalogue.h"

namespace veltor {

std::vector<int> LineRates() {
  std::vector<int> rates;
  for (const SpeedCodeEntry& entry : kSpeedCodes) rates.push_back(entry.Baud);
  return rates;
}

std::vector<std::string> LineRateTexts() {
  std::vector<std::string> rates;
  for (const SpeedCodeEntry& entry : kSpeedCodes) rates.emplace_back(entry.Rate);
  return rates;
}

std::string LineRatesText(const char* last) {
  std::string text;
  for (std::size_t i = 0; i < kSpeedCodes.size(); ++i) {
    // The last gap gets the joining word instead of a comma.
    if (i > 0) text += i + 1 == kSpeedCodes.size() ? std::string(" ") + last + " " : std::string(", ");
    text += kSpeedCodes[i].Rate;
  }
  return text;
}

}  // namespace veltor
