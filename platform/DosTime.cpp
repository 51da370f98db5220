// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DosTime.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace cloakbox::platform {

namespace {

// Gregorian rule: 2000 is a leap year, 2100 is not.
bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already lie in 1..12, since it indexes the table directly; DosDateTimeToTime
    // checks the range before calling.
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980 || year > 2099) return 0;
    // Month and day are masked but not checked. For example, 2024-03-15 gives (44<<9)|(3<<5)|15 =
    // 0x586F.
    const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((month & 0x0F) << 5) | (day & 0x1F));
    // Odd seconds round down: 13:45:59 gives (13<<11)|(45<<5)|29 = 28093.
    const auto time = static_cast<std::uint32_t>(((hour & 0x1F) << 11) | ((minute & 0x3F) << 5) | ((second / 2) & 0x1F));
    return (date << 16) | time;
}

std::optional<std::time_t> DosDateTimeToTime(std::uint32_t packed) {
    // Seven year bits reach 2107, beyond the 2099 that PackDosDateTime accepts; such values are
    // still converted.
    const int year = 1980 + static_cast<int>((packed >> 25) & 0x7F);
    const int month = static_cast<int>((packed >> 21) & 0x0F);
    const int day = static_cast<int>((packed >> 16) & 0x1F);
    const int hour = static_cast<int>((packed >> 11) & 0x1F);
    const int minute = static_cast<int>((packed >> 5) & 0x3F);
    const int second = static_cast<int>(packed & 0x1F) * 2;
    // Month is tested before day, so DaysInMonth never sees a month outside 1..12; Feb 29 passes
    // only in leap years.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide from the date itself whether daylight saving applies.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // -1 is mktime's failure value, so a date whose local time cannot be represented gives
    // nothing.
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

std::uint32_t TimeToDosDateTime(std::time_t t) {
    std::tm tm{};
    // A t that localtime_r cannot convert gives 0, the same value as a year outside 1980..2099.
    if (!localtime_r(&t, &tm)) return 0;
    return PackDosDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int StampFileTimes(int fd, std::uint32_t packed) {
    const auto t = DosDateTimeToTime(packed);
    if (!t) return EINVAL;
    // Access and modification time get the same whole second, with the nanoseconds at zero.
    const timespec times[2] = {{*t, 0}, {*t, 0}};
    if (::futimens(fd, times) != 0) return errno;
    return 0;
}

}  // namespace cloakbox::platform
