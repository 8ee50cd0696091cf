/*
 * Converts an RFC 3339 date-time to milliseconds since the Unix epoch. A Scanner consumes the text
 * field by field and keeps only its first failure, after which later calls do nothing and return
 * 0. The caller reads that failure once, then checks for trailing text and the field ranges, and
 * sums the fields into seconds using days_from_civil.
 */
#include "vek/timestamp.h"

#include <optional>

namespace vekagent::vek {
namespace {

constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Consumes the date-time from the front of the text, field by field; the first failure wins.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  std::string_view rest() const { return rest_; }
  const std::optional<std::string_view>& failure() const { return failure_; }

  // Between `min` and `max` digits.
  int64_t number(size_t min, size_t max) {
    if (failure_) return 0;
    if (rest_.size() < min) return fail(kTooShort);
    int64_t value = 0;
    size_t taken = 0;
    for (; taken < max && taken < rest_.size() && is_digit(rest_[taken]); ++taken) {
      value = value * 10 + (rest_[taken] - '0');
    }
    // A digit run shorter than `min` stopped at a non-digit, so it is an invalid character; for
    // example "2a" where two digits are needed.
    if (taken < min) return fail(kInvalid);
    rest_.remove_prefix(taken);
    return value;
  }

  void expect(char c) { expect_one_of(c, c); }

  void expect_one_of(char a, char b) {
    if (failure_) return;
    if (rest_.empty()) {
      fail(kTooShort);
    } else if (rest_.front() != a && rest_.front() != b) {
      fail(kInvalid);
    } else {
      rest_.remove_prefix(1);
    }
  }

  // "Z", or a sign, two-digit hours, ":" and two-digit minutes; in seconds east of UTC.
  int64_t offset() {
    if (failure_) return 0;
    if (rest_.empty()) return fail(kTooShort);
    if (rest_.front() == 'Z' || rest_.front() == 'z') {
      rest_.remove_prefix(1);
      return 0;
    }
    if (rest_.front() != '+' && rest_.front() != '-') return fail(kInvalid);
    const int64_t sign = rest_.front() == '-' ? -1 : 1;
    rest_.remove_prefix(1);
    if (rest_.size() < 2) return fail(kTooShort);
    if (!is_digit(rest_[0]) || !is_digit(rest_[1])) return fail(kInvalid);
    const int64_t hours = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    expect(':');
    if (failure_) return 0;
    if (rest_.size() < 2) return fail(kTooShort);
    if (!is_digit(rest_[0]) || !is_digit(rest_[1])) return fail(kInvalid);
    // Only the first minute digit is checked, which rejects 60 to 99; the hours are not limited
    // here, and the caller rejects any offset of a whole day or more.
    if (rest_[0] > '5') return fail(kOutOfRange);
    const int64_t minutes = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    return sign * (hours * 3600 + minutes * 60);
  }

  // Keeps the first message, so a cause found earlier is never replaced by a later one, including
  // the caller's own range checks.
  int64_t fail(std::string_view message) {
    if (!failure_) failure_ = message;
    return 0;
  }

 private:
  std::string_view rest_;
  std::optional<std::string_view> failure_;
};

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t days_in_month(int64_t year, int64_t month) {
  constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // Gives the day within a year that starts in March: month 3 maps to 0, so March 1 gives 0 and
  // January 1 (month index 10) gives (1530+2)/5 = 306.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // Subtracting 719468, the days from 0000-03-01 to 1970-01-01, makes the epoch day 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

Result<int64_t, std::string_view> unix_millis_from_rfc3339(std::string_view text) {
  Scanner scan(text);
  const int64_t year = scan.number(4, 4);
  scan.expect('-');
  const int64_t month = scan.number(2, 2);
  scan.expect('-');
  const int64_t day = scan.number(2, 2);
  scan.expect_one_of('T', 't');
  const int64_t hour = scan.number(2, 2);
  // The hours are range-checked here because number accepts any two digits; minutes and seconds
  // are checked only at the end.
  if (hour > 23) scan.fail(kOutOfRange);
  scan.expect(':');
  const int64_t minute = scan.number(2, 2);
  scan.expect(':');
  const int64_t second = scan.number(2, 2);
  int64_t nanosecond = 0;
  if (!scan.failure() && scan.rest().starts_with('.')) {
    scan.expect('.');
    const size_t digits_before = scan.rest().size();
    nanosecond = scan.number(1, 9);
    // Scales the fraction to nanoseconds by its digit count: ".5" takes one digit and becomes
    // 500000000.
    for (size_t taken = digits_before - scan.rest().size(); taken < 9; ++taken) nanosecond *= 10;
    while (!scan.rest().empty() && is_digit(scan.rest().front())) scan.expect(scan.rest().front());
  }
  const int64_t offset = scan.offset();
  if (scan.failure()) return unexpected(*scan.failure());
  if (!scan.rest().empty()) return unexpected(kTooLong);
  if (offset <= -86400 || offset >= 86400) return unexpected(kOutOfRange);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return unexpected(kOutOfRange);
  // Second 60 passes and adds one more second, which lands on second 0 of the next minute.
  if (minute > 59 || second > 60) return unexpected(kOutOfRange);

  const int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // The nanoseconds are never negative, so truncation always moves to the earlier instant:
  // 1969-12-31T23:59:59.9999Z gives -1000 + 999 = -1.
  return seconds * 1000 + nanosecond / 1'000'000;
}

}  // namespace vekagent::vek
