// SPDX-License-Identifier: GPL-3.0-or-later
// Every store test gets a data folder of its own.
#pragma once

#include "store/Store.hpp"
#include "store/StoreNames.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cloakbox::store {

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        oldDataHome_ = old ? old : "";
        setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
    }
    void TearDown() override { setenv("XDG_DATA_HOME", oldDataHome_.c_str(), 1); }

    // The store, which must open.
    std::unique_ptr<Store> OpenStore() {
        Store::Opened opened = Store::Open(true);
        EXPECT_TRUE(opened.store) << opened.message;
        return std::move(opened.store);
    }

    // Every file (not folder) in the store, its partial folder and claims;
    // the checksum records apart, and the store's layout mark left out.
    std::vector<std::string> StoreFiles() const { return FilesIn(StoreFolder(), SumsFolder()); }
    std::vector<std::string> Records() const { return FilesIn(SumsFolder(), ""); }
    static std::string SumsFolder() { return StoreFolder() + "/.cloakbox-sums"; }

    static std::vector<std::string> FilesIn(const std::string& folder, const std::string& except) {
        std::vector<std::string> found;
        if (!std::filesystem::exists(folder)) return found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (!e.is_directory() && (except.empty() || e.path().string().rfind(except + "/", 0) != 0) &&
                e.path() != std::filesystem::path(StoreFolder()) / kLayoutMark)
                found.push_back(e.path().filename().string());
        return found;
    }

    testing::TempDir home;
    testing::TempDir work;

private:
    std::string oldDataHome_;
};

// Records what a store operation reports and acts at chosen moments.
class RecordingObserver : public Observer {
public:
    std::vector<std::string> events;
    std::vector<std::string> asked;
    std::vector<bool> answers;                  // for Ask, in order; then No
    // Runs once, at the first progress report of that phase.
    std::function<void()> onStoring, onChecking, onWiping, onRestoring;
    Phase cancelIn = Phase::Storing;
    bool cancel = false;                        // Cancelled() in phase cancelIn
    Phase phase = Phase::Storing;

    void Progress(Phase p, std::int64_t, std::int64_t) override {
        phase = p;
        std::function<void()>* act = p == Phase::Storing    ? &onStoring
                                     : p == Phase::Checking ? &onChecking
                                     : p == Phase::Wiping   ? &onWiping
                                                            : &onRestoring;
        if (*act) {
            auto once = std::move(*act);
            *act = nullptr;
            once();
        }
    }
    void Listed(const std::string& name) override { events.push_back("listed " + name); }
    void Wiped(const std::string& name, std::int64_t passes) override {
        events.push_back("wiped " + name + " " + std::to_string(passes));
    }
    bool Ask(const std::string& question, const std::string&) override {
        asked.push_back(question);
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    bool Cancelled() override { return cancel && phase == cancelIn; }
};

}  // namespace cloakbox::store
