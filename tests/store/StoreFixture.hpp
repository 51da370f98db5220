// Every store test gets a data folder of its own.
#pragma once

#include "store/Store.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace cloakbox::store {

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        oldDataHome_ = old ? old : "";
        setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
    }
    void TearDown() override { setenv("XDG_DATA_HOME", oldDataHome_.c_str(), 1); }

    testing::TempDir home;
    testing::TempDir work;

private:
    std::string oldDataHome_;
};

}  // namespace cloakbox::store
