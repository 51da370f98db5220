// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Attributes.hpp"
#include "platform/Files.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace cloakbox::platform {
namespace {

using testing::TempDir;

class AttributesTest : public ::testing::Test {
protected:
    // Skips rather than fails where the file system refuses user extended attributes, so the xattr
    // tests below only run where stored bits can exist at all.
    void RequireXattrs() {
        if (!UserXattrsSupported(dir.Path()))
            GTEST_SKIP() << "the file system of " << dir.Path() << " stores no user extended attributes";
    }
    // Writes the raw bytes with their exact length, so a value carrying an embedded NUL reaches
    // the attribute unchanged; the assertion stops the test if the write is refused.
    void SetRaw(const std::string& path, const std::string& value) {
        ASSERT_EQ(setxattr(path.c_str(), kDosAttribXattr, value.data(), value.size(), 0), 0);
    }
    TempDir dir;
};

TEST_F(AttributesTest, ReadFromModeAndName) {
    testing::WriteAll(dir / "plain", "x");
    testing::WriteAll(dir / ".dot", "x");
    testing::WriteAll(dir / "ro", "x");
    // Mode 0444 drops every write bit, which alone is what makes the file read as faReadOnly.
    ASSERT_EQ(chmod((dir / "ro").c_str(), 0444), 0);
    ASSERT_TRUE(CreateFolder(dir / "sub"));
    EXPECT_EQ(GetAttributes(dir / "plain"), 0u);
    // A leading dot makes the name hidden without any stored attribute.
    EXPECT_EQ(GetAttributes(dir / ".dot"), faHidden);
    EXPECT_EQ(GetAttributes(dir / "ro"), faReadOnly);
    EXPECT_EQ(GetAttributes(dir / "sub"), faDirectory);
    // Neither a trailing slash nor a final ".." component is taken as a dot name; both read as a
    // plain directory.
    EXPECT_EQ(GetAttributes(dir / "sub/"), faDirectory);
    EXPECT_EQ(GetAttributes(dir / "sub/.."), faDirectory);
    // A path that does not exist gives no value rather than zero bits.
    EXPECT_EQ(GetAttributes(dir / "missing"), std::nullopt);
}

TEST_F(AttributesTest, StoredBitsAreParsedLeniently) {
    RequireXattrs();
    struct Case {
        std::string value;
        std::uint32_t expected;
    };
    const std::string path = dir / "f";
    testing::WriteAll(path, "x");
    // Trailing NULs are tolerated and the "0x" prefix may be upper case; an empty, partial or
    // otherwise invalid number reads as no bits, not as an error.
    for (const Case& c : {Case{"0x2", faHidden}, Case{"0x6", faHidden | faSysFile},
                          Case{std::string("0x22\0", 5), faHidden | faArchive}, Case{"0X4", faSysFile},
                          Case{"0x12", faHidden},  // the directory bit comes from the mode alone
                          Case{"garbage", 0}, Case{"0x", 0}, Case{"0x2g", 0}}) {
        SCOPED_TRACE(c.value);
        SetRaw(path, c.value);
        EXPECT_EQ(GetAttributes(path), c.expected);
    }
}

TEST_F(AttributesTest, SetAttributesRoundTrip) {
    RequireXattrs();
    const std::string path = dir / "f";
    testing::WriteAll(path, "x");
    // The directory bit is dropped on write, because only the mode can say a path is a folder.
    ASSERT_TRUE(SetAttributes(path, faHidden | faSysFile | faDirectory));
    EXPECT_EQ(GetAttributes(path), faHidden | faSysFile);
    char value[16] = {};
    // The stored text is "0x6", three bytes with no terminating NUL, so the zeroed buffer supplies
    // the end for STREQ.
    ASSERT_EQ(getxattr(path.c_str(), kDosAttribXattr, value, sizeof value), 3);
    EXPECT_STREQ(value, "0x6");

    // Hidden on a read-only file, which the kernel only lets a writer change.
    ASSERT_TRUE(SetAttributes(path, faReadOnly));
    EXPECT_EQ(GetAttributes(path), faReadOnly);
    ASSERT_TRUE(SetAttributes(path, faReadOnly | faHidden));
    EXPECT_EQ(GetAttributes(path), faReadOnly | faHidden);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Adding hidden must not leave the owner write bit switched back on.
    EXPECT_EQ(st.st_mode & S_IWUSR, 0u);

    ASSERT_TRUE(SetAttributes(path, 0));
    EXPECT_EQ(GetAttributes(path), 0u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Clearing every bit gives the owner write permission back.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);

    // Folders carry the hidden bit as well; listing reads the same bits.
    ASSERT_TRUE(CreateFolder(dir / "sub"));
    ASSERT_TRUE(SetAttributes(dir / "sub", faHidden));
    EXPECT_EQ(GetAttributes(dir / "sub"), faHidden | faDirectory);
    for (const auto& e : ListFolder(dir.Path())) {
        if (e.name == "sub") {
            EXPECT_EQ(e.attributes, faHidden | faDirectory);
        }
    }
    // A missing path reports failure instead of creating anything.
    EXPECT_FALSE(SetAttributes(dir / "missing", faHidden));
}

TEST_F(AttributesTest, ReadOnlyNeedsNoExtendedAttributes) {
    const std::string path = dir / "f";
    testing::WriteAll(path, "x");
    // Read-only is kept in the mode alone, so this works even without RequireXattrs.
    EXPECT_TRUE(SetAttributes(path, faReadOnly));
    EXPECT_EQ(GetAttributes(path), faReadOnly);
    char value[16];
    // A negative result shows no attribute was written for a read-only-only request.
    EXPECT_LT(getxattr(path.c_str(), kDosAttribXattr, value, sizeof value), 0);
}

}  // namespace
}  // namespace cloakbox::platform
