/*
 * Copies the shipped files of a shared folder into a target folder while keeping user edits, using
 * a manifest of the SHA-256 of each file last placed. ReadManifest loads the previous state, each
 * shared file is compared with its target copy and manifest entry, Place copies through a
 * temporary file and rename, and the manifest is rewritten the same way only when an entry
 * changed. A missing manifest reads as empty, so only absent files are copied and differing ones
 * are kept.
 */
#include "process/SharedCopy.h"

#include <QCryptographicHash>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace zn {

namespace {

// The SHA-256 of a file in hex; "" when it cannot be read.
std::string FileHash(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) hash.addData(QByteArrayView(buf, in.gcount()));
    if (in.bad()) return {};
    return hash.result().toHex().toStdString();
}

std::map<std::string, std::string> ReadManifest(const fs::path& p) {
    std::map<std::string, std::string> m;
    std::ifstream in(p, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t sp = line.find(' ');
        // Only lines whose first space comes at column 64 count; the path is everything after it,
        // spaces included, and a repeated path keeps its last hash.
        if (sp == 64 && line.size() > 65) m[line.substr(65)] = line.substr(0, 64);
    }
    return m;
}

// Writes beside the destination and renames, so a crash never leaves half a file.
bool Place(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::create_directories(to.parent_path(), ec);
    if (ec) return false;
    const fs::path temp = to.string() + ".new";
    // A leftover ".new" from an earlier failure is overwritten.
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

}  // namespace

SharedCopyResult FillFromSharedCopy(const fs::path& shared, const fs::path& target,
                                    const fs::path& manifest) {
    SharedCopyResult result;
    std::error_code ec;
    if (!fs::is_directory(shared, ec)) return result;
    std::map<std::string, std::string> shipped = ReadManifest(manifest);
    bool changed = false;

    // The first iteration error ends the walk and is reported once after the loop.
    for (fs::recursive_directory_iterator it(shared, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string rel = it->path().lexically_relative(shared).generic_string();
        const fs::path to = target / rel;
        const std::string now = FileHash(it->path());
        if (now.empty()) {
            result.errors.push_back(rel + ": cannot read the shared copy");
            continue;
        }
        const auto before = shipped.find(rel);
        std::error_code fe;
        const bool exists = fs::exists(to, fe);
        const std::string there = exists ? FileHash(to) : std::string();
        // Cases: absent and never recorded gives a copy; absent but recorded was deleted by the
        // user and is kept; present with a hash equal to the recorded one is replaced; present and
        // different from both is kept.
        bool place = false;
        if (!exists) {
            place = before == shipped.end();  // never placed here; deleted by the user otherwise
        } else if (there == now) {
            if (before == shipped.end() || before->second != now) {
                shipped[rel] = now;
                changed = true;
            }
            continue;
        } else {
            place = before != shipped.end() && there == before->second;  // still as shipped
        }
        if (!place) {
            ++result.kept;
            continue;
        }
        if (!Place(it->path(), to, fe)) {
            result.errors.push_back(rel + ": " + fe.message());
            continue;
        }
        // Whether the target existed before decides which counter rises.
        ++(exists ? result.updated : result.copied);
        shipped[rel] = now;
        changed = true;
    }
    if (ec) result.errors.push_back(shared.string() + ": " + ec.message());

    if (changed) {
        std::ostringstream text;
        // The map is ordered, so the manifest is written sorted by path.
        for (const auto& [rel, hash] : shipped) text << hash << ' ' << rel << '\n';
        const fs::path temp = manifest.string() + ".new";
        std::error_code me;
        fs::create_directories(manifest.parent_path(), me);
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << text.str();
            if (!out.flush()) me = std::make_error_code(std::errc::io_error);
        }
        // The old manifest is replaced only after the new text was fully flushed.
        if (!me) fs::rename(temp, manifest, me);
        if (me) result.errors.push_back(manifest.string() + ": " + me.message());
    }
    return result;
}

}  // namespace zn
