// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DataFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace cloakbox::platform {
namespace {

// Sets an environment variable for the test's lifetime and puts the old value back.
class EnvOverride {
public:
    // The old value is saved before the change; a null value unsets the variable instead of
    // setting it.
    EnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it was unset before.
    ~EnvOverride() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable was unset, so an unset variable and an empty one are told apart on
    // restore.
    std::optional<std::string> old_;
};

TEST(DataFolderTest, FollowsXdgDataHomeElseHome) {
    EnvOverride home("HOME", "/home/someone/");
    // The trailing slash of HOME is trimmed.
    EXPECT_EQ(HomeFolder(), "/home/someone");
    {
        EnvOverride xdg("XDG_DATA_HOME", "/data/xdg/");
        EXPECT_EQ(DataFolder(), "/data/xdg/cloakbox");
    }
    // Unset, empty and relative values of XDG_DATA_HOME are all ignored and the folder falls back
    // to HOME plus .local/share.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/path"}) {
        SCOPED_TRACE(ignored ? ignored : "(unset)");
        EnvOverride xdg("XDG_DATA_HOME", ignored);
        EXPECT_EQ(DataFolder(), "/home/someone/.local/share/cloakbox");
    }
}

}  // namespace
}  // namespace cloakbox::platform
