// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DosTime.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cloakbox::platform {
namespace {

// Breaks a time down in the local zone, the zone DOS times are packed in.
std::tm Local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

TEST(DosTimeTest, PacksAndUnpacksInLocalTime) {
    const std::uint32_t packed = PackDosDateTime(2002, 10, 18, 20, 26, 37);
    // Worked trace: the year is stored as 2002-1980=22 and the seconds as 37/2=18 in two-second
    // steps, with the date in the high 16 bits and the time in the low 16.
    EXPECT_EQ(packed, ((22u << 9 | 10u << 5 | 18u) << 16) | (20u << 11 | 26u << 5 | 18u));
    const auto t = DosDateTimeToTime(packed);
    ASSERT_TRUE(t);
    const std::tm tm = Local(*t);
    EXPECT_EQ(tm.tm_year, 102);
    EXPECT_EQ(tm.tm_mon, 9);
    EXPECT_EQ(tm.tm_mday, 18);
    EXPECT_EQ(tm.tm_hour, 20);
    EXPECT_EQ(tm.tm_min, 26);
    // 37 seconds come back as 36, because odd seconds are lost to the two-second field.
    EXPECT_EQ(tm.tm_sec, 36);
    // One second later still packs the same way, since the odd second rounds down.
    EXPECT_EQ(TimeToDosDateTime(*t + 1), packed);
    EXPECT_EQ(TimeToDosDateTime(*t), packed);

    EXPECT_NE(PackDosDateTime(1980, 1, 1, 0, 0, 0), 0u);
    EXPECT_NE(PackDosDateTime(2099, 12, 31, 23, 59, 59), 0u);
    // Dates outside 1980 to 2099 pack to 0, which serves as the "no date" value.
    EXPECT_EQ(PackDosDateTime(1979, 12, 31, 23, 59, 59), 0u);
    EXPECT_EQ(PackDosDateTime(2100, 1, 1, 0, 0, 0), 0u);
    std::tm old{};
    old.tm_year = 79, old.tm_mon = 5, old.tm_mday = 1, old.tm_hour = 12, old.tm_isdst = -1;
    // A time before 1980 converts to 0 as well; tm_isdst -1 lets mktime decide daylight saving.
    EXPECT_EQ(TimeToDosDateTime(std::mktime(&old)), 0u);
}

TEST(DosTimeTest, RejectsInvalidValues) {
    // Builds the raw bit fields with no checks, so invalid dates can be made; s2 is the seconds
    // divided by two.
    const auto pack = [](int y, int mo, int d, int h, int mi, int s2) {
        return static_cast<std::uint32_t>(((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | s2);
    };
    // Zero, and each field just past its range: month 0 and 13, day 0, 29 February in a non-leap
    // year, 31 April, hour 24, minute 60 and a seconds field of 30, which means 60 seconds.
    for (std::uint32_t bad : {0u, pack(2002, 0, 1, 0, 0, 0), pack(2002, 13, 1, 0, 0, 0), pack(2002, 1, 0, 0, 0, 0),
                              pack(2002, 2, 29, 0, 0, 0), pack(2002, 4, 31, 0, 0, 0), pack(2002, 1, 1, 24, 0, 0),
                              pack(2002, 1, 1, 0, 60, 0), pack(2002, 1, 1, 0, 0, 30)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DosDateTimeToTime(bad));
    }
    // 29 February of the leap year 2004 is valid, and so is a seconds field of 29, i.e. 58
    // seconds.
    EXPECT_TRUE(DosDateTimeToTime(pack(2004, 2, 29, 0, 0, 29)));
}

TEST(DosTimeTest, StampFileTimesSetsAccessAndWriteTime) {
    testing::TempDir dir;
    testing::WriteAll(dir / "f", "x");
    const int fd = open((dir / "f").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::uint32_t packed = PackDosDateTime(2002, 10, 18, 20, 26, 37);
    // Returns an errno value instead of throwing, 0 on success.
    EXPECT_EQ(StampFileTimes(fd, packed), 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mtime, *DosDateTimeToTime(packed));
    // Access time is set to the same moment as the write time.
    EXPECT_EQ(st.st_atime, st.st_mtime);

    // An unpackable date gives EINVAL and leaves the existing times untouched, as the next check
    // shows.
    EXPECT_EQ(StampFileTimes(fd, PackDosDateTime(1979, 1, 1, 0, 0, 0)), EINVAL);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mtime, *DosDateTimeToTime(packed));
    close(fd);
    // A closed descriptor gives EBADF.
    EXPECT_EQ(StampFileTimes(fd, packed), EBADF);
}

}  // namespace
}  // namespace cloakbox::platform
