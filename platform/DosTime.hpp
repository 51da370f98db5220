// SPDX-License-Identifier: GPL-3.0-or-later
// The packed 32-bit DOS date-time (the one ZIP archives carry): date in the
// high 16 bits, ((year-1980)<<9)|(month<<5)|day, time in the low 16 bits,
// (hour<<11)|(minute<<5)|(second/2); local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace cloakbox::platform {

// 0 when the year lies outside 1980..2099.
std::uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second);
// The local time a packed value stands for; nothing when it is not a valid
// date and time (0, a month 0, a day 0, hour 24, ...).
std::optional<std::time_t> DosDateTimeToTime(std::uint32_t packed);
// Local time of t, seconds rounded down to even; 0 outside 1980..2099.
std::uint32_t TimeToDosDateTime(std::time_t t);
// Sets the last-access and last-write time of an open file to the packed
// value (Linux cannot set the birth time). 0 on success, else an errno
// value (EINVAL for a packed value that is not a valid date-time).
int StampFileTimes(int fd, std::uint32_t packed);

}  // namespace cloakbox::platform
