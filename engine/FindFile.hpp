// SPDX-License-Identifier: GPL-3.0-or-later
// Searches a folder (optionally its whole tree) for entries whose names
// match a wildcard pattern and whose attributes fit a set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cloakbox {

enum TAttrOption : std::uint8_t { ffReadOnly, ffHidden, ffSysFile, ffVolumeID, ffDirectory };

// A set of TAttrOption, one bit per value (bit n for ordinal n).
struct TAttrOptions {
    std::uint8_t bits = 0;
    TAttrOptions() = default;
    TAttrOptions(std::initializer_list<TAttrOption> options);
    bool Has(TAttrOption o) const noexcept { return bits & (1u << o); }
    void Add(TAttrOption o) noexcept { bits |= static_cast<std::uint8_t>(1u << o); }
    void Remove(TAttrOption o) noexcept { bits &= static_cast<std::uint8_t>(~(1u << o)); }
};

class ThhFindFile;
using TNotifyEvent = std::function<void(ThhFindFile& Sender)>;
using TNewPathEvent = std::function<void(ThhFindFile& Sender, const std::string& NewPath, bool& Abort)>;

class ThhFindFile {
public:
    TAttrOptions Attributes{ffReadOnly, ffHidden, ffSysFile};
    std::string Directory;
    std::string Filter = "*.*";
    bool Recurse = false;
    bool Sorted = true;
    bool StrictRO = false;
    TNotifyEvent BeforeExecute;
    TNotifyEvent AfterExecute;
    TNewPathEvent OnNewPath;

    // Results of the last run. Paths are folder + "/" + name.
    std::vector<std::string> Files;
    std::int32_t FileCount = 0;
    std::int32_t DirCount = 0;
    std::int64_t TotalSize = 0;

    virtual ~ThhFindFile() = default;
    virtual void Execute();
};

}  // namespace cloakbox
