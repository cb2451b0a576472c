// SharedCopy: fills a folder of the application folder (its HTML) from the copy an installation shares
// (share/xaptvxzonvelnet/html), without ever overwriting a file the user changed. A manifest records what
// was copied, so a later version's files replace only files still as shipped, and a file the user
// deleted stays deleted.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zn {

struct SharedCopyResult {
    int copied = 0;                   // new files
    int updated = 0;                  // files still as shipped, replaced by a newer shipped version
    int kept = 0;                     // files the user changed or deleted, left alone
    std::vector<std::string> errors;  // one text per file that could not be copied
};

// Copies every regular file below shared into target (same relative path) as described above; the
// manifest file lists "<sha-256> <relative path>" of the shipped content last placed in target.
SharedCopyResult FillFromSharedCopy(const std::filesystem::path& shared, const std::filesystem::path& target,
                                    const std::filesystem::path& manifest);

}  // namespace zn
