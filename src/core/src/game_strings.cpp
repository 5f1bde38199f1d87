/*
 * Fills numbered places such as "{0}" from a list and writes seconds as a clock text.
 */
#include "core/game_strings.hpp"

std::string GameStrings::FormatList(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size());
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] == '{') {
      std::size_t j = i + 1;
      std::size_t index = 0;
      bool digits = false;
      // Takes at most six digits, which keeps index from overflowing.
      while (j < format.size() && format[j] >= '0' && format[j] <= '9' && j - i <= 6) {
        index = index * 10 + static_cast<std::size_t>(format[j] - '0');
        digits = true;
        ++j;
      }
      if (digits && j < format.size() && format[j] == '}' && index < args.size()) {
        // Inserted text is not scanned again, so braces inside an argument stay as they are.
        out += args[index];
        i = j + 1;
        continue;
      }
    }
    // A place without a matching argument is copied unchanged.
    out += format[i];
    ++i;
  }
  return out;
}

std::string GameStrings::Clock(double seconds) {
  long whole = seconds > 0 ? static_cast<long>(seconds) : 0;
  // Part seconds round up: 59.2 shows "1:00", and "0:00" appears only at zero or below.
  if (seconds > static_cast<double>(whole)) ++whole;
  const long minutes = whole / 60;
  const long rest = whole % 60;
  return std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}
