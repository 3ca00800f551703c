/*
 * Reads RFC 3339 dates, times and date-times byte by byte. Small readers each take a fixed shape
 * at a shared offset, move it past what they accept, and fail on the first mismatch.
 * parse_datetime chains them (date, separator, time, offset) and demands that the whole token be
 * used. A range check follows each shape check, so the errors tell a bad form from a bad value.
 */
#include "platform/toml/datetime.hpp"

namespace platform::toml::detail {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly `count` digits at `at`, moving past them.
bool read_digits(std::string_view s, std::size_t& at, std::size_t count, int& value) {
    // When too few bytes are left, this fails before reading any of them. On any failure `at` is
    // not moved, though `value` may hold some of the digits.
    if (at + count > s.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_digit(s[at + i])) return false;
        value = value * 10 + (s[at + i] - '0');
    }
    at += count;
    return true;
}

bool read_char(std::string_view s, std::size_t& at, char c) {
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
}

bool is_leap_year(int year) {
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Only months 1 to 12 reach this, since read_date checks the month first and short-circuit
    // evaluation stops there.
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::expected<LocalDate, std::string> read_date(std::string_view s, std::size_t& at) {
    LocalDate date;
    if (!read_digits(s, at, 4, date.year) || !read_char(s, at, '-') ||
        !read_digits(s, at, 2, date.month) || !read_char(s, at, '-') ||
        !read_digits(s, at, 2, date.day)) {
        return std::unexpected("invalid date");
    }
    if (date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > days_in_month(date.year, date.month)) {
        return std::unexpected("date out of range");
    }
    return date;
}

std::expected<LocalTime, std::string> read_time(std::string_view s, std::size_t& at) {
    LocalTime time;
    if (!read_digits(s, at, 2, time.hour) || !read_char(s, at, ':') ||
        !read_digits(s, at, 2, time.minute)) {
        return std::unexpected("invalid time");
    }
    time.has_seconds = read_char(s, at, ':');
    if (time.has_seconds) {
        if (!read_digits(s, at, 2, time.second)) return std::unexpected("invalid time");
        if (read_char(s, at, '.')) {
            std::size_t digits = 0;
            while (at < s.size() && is_digit(s[at])) {
                // Nanoseconds are kept; finer digits are cut off.
                if (digits < 9) time.nanosecond = time.nanosecond * 10 + (s[at] - '0');
                ++digits;
                ++at;
            }
            if (digits == 0) return std::unexpected("invalid time");
            // Scales up to nanoseconds: ".5" gives digits 1 and nanosecond 5, which is multiplied
            // by 10 eight times into 500000000.
            for (std::size_t i = digits; i < 9; ++i) time.nanosecond *= 10;
        }
    }
    // 60 seconds: a leap second, as RFC 3339 allows.
    if (time.hour > 23 || time.minute > 59 || time.second > 60) {
        return std::unexpected("time out of range");
    }
    return time;
}

std::expected<int, std::string> read_offset(std::string_view s, std::size_t& at) {
    if (read_char(s, at, 'Z') || read_char(s, at, 'z')) return 0;
    // The sign is looked at before read_char moves past it.
    const bool negative = at < s.size() && s[at] == '-';
    if (!read_char(s, at, '+') && !read_char(s, at, '-')) return std::unexpected("invalid offset");
    int hours = 0;
    int minutes = 0;
    if (!read_digits(s, at, 2, hours) || !read_char(s, at, ':') ||
        !read_digits(s, at, 2, minutes)) {
        return std::unexpected("invalid offset");
    }
    if (hours > 23 || minutes > 59) return std::unexpected("offset out of range");
    const int total = hours * 60 + minutes;
    // "-05:30" gives 5 * 60 + 30 = 330, negated to -330.
    return negative ? -total : total;
}

}  // namespace

bool looks_like_datetime(std::string_view token) {
    const auto digits = [&](std::size_t n) {
        // The size must exceed n so that token[n] below is in range; "2024" alone does not look
        // like a date.
        if (token.size() <= n) return false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!is_digit(token[i])) return false;
        }
        return true;
    };
    return (digits(4) && token[4] == '-') || (digits(2) && token[2] == ':');
}

std::expected<DateTime, std::string> parse_datetime(std::string_view token) {
    DateTime result;
    std::size_t at = 0;
    // A token with ':' as its third byte is a local time such as "07:32:00"; anything else must
    // start with a date.
    const bool time_only = token.size() > 2 && token[2] == ':';
    if (!time_only) {
        auto date = read_date(token, at);
        if (!date) return std::unexpected(date.error());
        result.date = *date;
        // A bare date is a local date.
        if (at == token.size()) return result;
        if (!read_char(token, at, 'T') && !read_char(token, at, 't') &&
            !read_char(token, at, ' ')) {
            return std::unexpected("invalid date-time");
        }
    }
    auto time = read_time(token, at);
    if (!time) return std::unexpected(time.error());
    result.time = *time;
    if (at == token.size()) return result;
    // An offset only follows a full date-time, so "07:32:00Z" is refused.
    if (time_only) return std::unexpected("invalid time");
    auto offset = read_offset(token, at);
    if (!offset) return std::unexpected(offset.error());
    // Trailing bytes after the offset make the whole token invalid.
    if (at != token.size()) return std::unexpected("invalid date-time");
    result.offset_minutes = *offset;
    return result;
}

}  // namespace platform::toml::detail
