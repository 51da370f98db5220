// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the store: the names it keeps for itself and small helpers that
// its parts share.
#pragma once

#include "platform/Files.hpp"
#include "store/Store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloakbox::store {

// Every name the store keeps for itself begins with this; no store file
// may (a file whose name ends in "-xobkaolc." is refused).
inline constexpr const char* kReservedPrefix = ".cloakbox-";
// The folder of temporary files and claimed entries.
inline constexpr const char* kPartialName = ".cloakbox-partial";
// A restore claims its entry by moving it into a folder of this prefix in
// the partial folder, which it holds under an exclusive flock.
inline constexpr const char* kClaimPrefix = "claim-";
// The folder of checksum records: one small file per store file, under the
// same name, so a store without user extended attributes still verifies.
inline constexpr const char* kSumsName = ".cloakbox-sums";
// A claimed entry's checksum record, beside it in its claim folder.
inline constexpr const char* kClaimedSum = ".cloakbox-sum";
// The folder of kind records: one small file per store file that holds a
// folder's tree, named by the store file's inode number (hexadecimal),
// giving its device, size, modification time and store name. Only the
// store writes them; a store file without a matching record is a file.
inline constexpr const char* kKindsName = ".cloakbox-kinds";
// While a folder entry is restored: where its tree is being built (the
// folder's path, a line break, the temporary folder's name), beside the
// claimed entry, so that a clean-up after a killed run can remove it.
inline constexpr const char* kClaimedTree = ".cloakbox-tree";
// A file in the store folder that says the store is in this version's
// layout: no checksum of plain bytes beside a strong locked entry, every
// record with its store file's times, no temporary file of a killed run in
// the folder of records. A store made by an earlier version lacks it and
// is tidied once, when it first opens; the mark is written (and flushed)
// only after everything the tidy changed is on the disk.
inline constexpr const char* kLayoutMark = ".cloakbox-layout-2";

// A checksum record: the crc32 of the plain bytes and the store file's
// size, which ties the record to the file it was written for.
std::string RecordText(std::uint32_t crc, std::int64_t storeSize);
// The crc32 of a record, when it parses and was written for a store file
// of `storeSize` bytes.
std::optional<std::uint32_t> ParseRecord(const std::string& text, std::int64_t storeSize);

// Whether a store name is not one a hidden file may have.
bool IsReservedStoreName(const std::string& storeName);

enum class EntryKind { RegularFiles, Folders, All };
// The names of the regular files (or folders, or every entry) in the
// folder open as folderFd; links are neither files nor folders. When
// `complete` is given, it is set false if the folder could not be read
// to its end.
std::vector<std::string> EntriesOf(int folderFd, EntryKind kind, bool* complete = nullptr);

// How the file open at its start was made (its first bytes); it is left
// at its start again.
StoredForm FormOfOpen(platform::File& file);

}  // namespace cloakbox::store
