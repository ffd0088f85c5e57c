/*
 * Cuts the log at newlines and tests the start of each line against a fixed date shape.
 */
#include "support/server_log.h"

namespace testing_support {

namespace {

constexpr std::string_view kDateShape = "0000/00/00 00:00:00 ";  // '0' for any digit

bool has_date_prefix(std::string_view line) {
  if (line.size() < kDateShape.size()) return false;
  for (size_t i = 0; i < kDateShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kDateShape[i] == '0' ? !digit : line[i] != kDateShape[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> dated_messages(std::string_view log) {
  std::vector<std::string> messages;
  while (!log.empty()) {
    const size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    // An unterminated last line takes all that is left; npos + 1 would wrap to 0 and the loop
    // would never end.
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    // "2024/05/01 13:02:03 ready" loses its first 20 characters and becomes "ready".
    if (has_date_prefix(line))
      messages.emplace_back(line.substr(kDateShape.size()));
    else
      messages.push_back("undated: " + std::string(line));
  }
  return messages;
}

}  // namespace testing_support
