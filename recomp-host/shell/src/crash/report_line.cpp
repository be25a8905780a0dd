/*
 * Formats report text into ReportLine's fixed buffer without the C library. text copies bytes, the
 * numeric methods all go through digits, and format_crash_time builds its date with a ReportLine
 * and copies it out. Bytes past the buffer's end are dropped silently, so an overlong line is cut
 * short rather than failing.
 */
#include "report_line.h"

namespace vurk::crash {

ReportLine& ReportLine::text(const char* text) {
    while (*text != '\0' && size_ < sizeof buffer_) buffer_[size_++] = *text++;
    return *this;
}

// Writes digits least significant first, pads with '0' up to min_digits (at most 24), then copies
// them back reversed. For example, hex(0x2A, 8, true) gives "0000002A". The do-while makes a value
// of 0 still give "0".
ReportLine& ReportLine::digits(std::uint64_t value, unsigned base, int min_digits, bool upper) {
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[24];
    int count = 0;
    do {
        reversed[count++] = symbols[value % base];
        value /= base;
    } while (value != 0);
    while (count < min_digits && count < static_cast<int>(sizeof reversed)) reversed[count++] = '0';
    while (count > 0 && size_ < sizeof buffer_) buffer_[size_++] = reversed[--count];
    return *this;
}

ReportLine& ReportLine::decimal(std::uint64_t value, int min_digits) {
    return digits(value, 10, min_digits, false);
}

ReportLine& ReportLine::signed_decimal(std::int64_t value) {
    if (value >= 0) return digits(static_cast<std::uint64_t>(value), 10, 1, false);
    text("-");
    // Negating in unsigned arithmetic also handles the most negative value without signed
    // overflow.
    return digits(0 - static_cast<std::uint64_t>(value), 10, 1, false);
}

ReportLine& ReportLine::hex(std::uint64_t value, int min_digits, bool upper) {
    return digits(value, 16, min_digits, upper);
}

ReportLine& ReportLine::pointer(std::uintptr_t value) {
    if (value == 0) return text("(nil)");
    return text("0x").hex(value);
}

void format_crash_time(std::int64_t utc_seconds, std::int64_t utc_offset, char (&out)[20]) {
    const std::int64_t local = utc_seconds + utc_offset;
    // Division truncates toward zero, so negative times need a fix-up: local −1 gives days 0 and
    // second_of_day −1, corrected to 86399 on day −1, which is 23:59:59 of the day before.
    std::int64_t days = local / 86400;
    std::int64_t second_of_day = local % 86400;
    if (second_of_day < 0) {
        second_of_day += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar in 400-year eras).
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    ReportLine line;
    line.decimal(static_cast<std::uint64_t>(year), 4).text("-").decimal(month, 2).text("-").decimal(day, 2);
    line.text(" ").decimal(second_of_day / 3600, 2).text(":").decimal(second_of_day / 60 % 60, 2);
    line.text(":").decimal(second_of_day % 60, 2);
    std::size_t i = 0;
    // Copies at most 19 bytes, so the terminator always fits.
    for (; i < line.size() && i < sizeof out - 1; ++i) out[i] = line.data()[i];
    out[i] = '\0';
}

}  // namespace vurk::crash
