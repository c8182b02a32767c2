/*
 * Turns typed text such as "7,8,12-15" into the device numbers it names. The text is cut at
 * commas, an item with a dash is read as a range, and both forms go through the same digit and
 * limit checks. The first bad item throws std::invalid_argument, so a caller gets the complete
 * list or none.
 */
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bus/bus_poller.h"

namespace veltor {
namespace {

std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// A device number: decimal digits only, 1 to 255.
std::int32_t ReadDeviceNumber(const std::string& text, const std::string& item) {
  const std::string digits = Trim(text);
  // Three digits at most, so std::stoi below cannot overflow; "007" reads as 7.
  if (digits.empty() || digits.size() > 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw std::invalid_argument("'" + item + "' is not a device number (1 to 255)");
  }
  const int value = std::stoi(digits);
  if (value < 1 || value > 255) {
    throw std::invalid_argument("'" + item + "' is outside the device numbers 1 to 255");
  }
  return value;
}

}  // namespace

// Never returns an empty list: empty text or a trailing comma leaves an empty item, which throws.
// Typed order is kept and repeats are dropped: "5,3-6" gives 5, 3, 4, 6.
std::vector<std::int32_t> ParseNumberList(const std::string& text) {
  std::vector<std::int32_t> numbers;
  auto add = [&numbers](std::int32_t n) {
    if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
  };
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Only the first dash splits, so "1-2-3" fails on its upper end "2-3".
    const std::size_t dash = item.find('-');
    if (dash == std::string::npos) {
      add(ReadDeviceNumber(item, Trim(item)));
    } else {
      const std::int32_t low = ReadDeviceNumber(item.substr(0, dash), Trim(item));
      const std::int32_t high = ReadDeviceNumber(item.substr(dash + 1), Trim(item));
      if (low > high) throw std::invalid_argument("'" + Trim(item) + "' runs from high to low");
      for (std::int32_t n = low; n <= high; ++n) add(n);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return numbers;
}

}  // namespace veltor
