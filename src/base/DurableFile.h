// DurableFile: writing files so that a crash or a power cut leaves either the old or the new content,
// never an empty or cut-short file: data reaches the disk (fsync) before a name points at it, and the
// folder is synced around every rename. Reading a file whole belongs here too.
#pragma once

#include <string>
#include <string_view>

namespace zn {

// Reads the whole file at path into out (replacing what it held) with as few reads as its size allows.
// False when it cannot be opened or read; out is then empty.
bool ReadWholeFile(const std::string& path, std::string& out);

// Creates or truncates path, writes data and syncs it to disk. False (with errno's text in error) on
// any failure.
bool WriteSynced(const std::string& path, std::string_view data, std::string& error);

// Syncs the folder that holds path, so a new or renamed entry in it is on disk.
bool SyncFolderOf(const std::string& path, std::string& error);

// Gives the file at from the name to (replacing what to names), with the folder synced before and after.
bool RenameSynced(const std::string& from, const std::string& to, std::string& error);

// A second name for the file at from, synced to disk first: a hard link, or a synced copy where the file
// system has no links. to must not exist.
bool LinkOrCopySynced(const std::string& from, const std::string& to, std::string& error);

}  // namespace zn
