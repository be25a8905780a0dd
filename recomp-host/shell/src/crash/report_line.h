#pragma once
// Text formatting for the crash report, into a buffer on the stack: the C library's formatting
// may allocate or lock, which a signal handler must not.
#include <cstddef>
#include <cstdint>

namespace vurk::crash {

class ReportLine {
public:
    ReportLine& text(const char* text);
    ReportLine& decimal(std::uint64_t value, int min_digits = 1);
    ReportLine& signed_decimal(std::int64_t value);
    // Lower-case digits as "%llx" gives them, upper-case and zero-padded as "%08X" does.
    ReportLine& hex(std::uint64_t value, int min_digits = 1, bool upper = false);
    // As "%p" prints it here: "0x" and lower-case digits, "(nil)" for null.
    ReportLine& pointer(std::uintptr_t value);

    const char* data() const { return buffer_; }
    std::size_t size() const { return size_; }

private:
    ReportLine& digits(std::uint64_t value, unsigned base, int min_digits, bool upper);

    // The longest line holds the settings folder's path, up to 1199 bytes.
    char buffer_[1280];
    std::size_t size_ = 0;
};

// "YYYY-MM-DD HH:MM:SS" of `utc_seconds` moved by `utc_offset` seconds, computed without the
// C library's time zone code, which locks.
void format_crash_time(std::int64_t utc_seconds, std::int64_t utc_offset, char (&out)[20]);

}  // namespace vurk::crash
