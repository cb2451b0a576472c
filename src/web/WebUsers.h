// WebUsers: the users of the web pages' Basic security, each with a security level and a salted,
// slow password hash (PBKDF2-SHA256), kept in section "WebUsers" of tvxXapZonvelNet.ini; never a clear password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zn {

class IniCache;

inline constexpr const char* kWebUsersSection = "WebUsers";

struct WebUser {
    std::string name;  // as stored
    int level = 0;
};

// The user name and password of an "Authorization" header value ("Basic " + base64 of "name:password");
// nullopt for any other form.
std::optional<std::pair<std::string, std::string>> ParseBasicAuthorization(std::string_view header);

class WebUsers {
public:
    static constexpr int kIterations = 10000;

    explicit WebUsers(IniCache& ini) : ini_(ini) {}

    // The user that an "Authorization" header value names, when the password is right.
    // Results are remembered by a digest of the header, so a browser's repeated header costs one hash.
    std::optional<WebUser> Check(std::string_view authorization);

    // Adds a user or changes its password and level (0 to 10), and writes the file.
    // Returns "" or what is wrong with the name, password or level.
    std::string SetUser(std::string_view name, std::string_view password, int level);
    // Removes a user and writes the file; false when there is no such user.
    bool RemoveUser(std::string_view name);

    // "level;pbkdf2-sha256;iterations;salt;hash", salt and hash in hex.
    static std::string MakeRecord(std::string_view password, int level, int iterations, std::string_view salt);
    // Whether the password matches a record; the record's level through level.
    static bool Verify(std::string_view record, std::string_view password, int& level);

private:
    struct Remembered {
        std::string record;  // the stored record the answer was computed from
        std::optional<WebUser> user;
    };
    IniCache& ini_;
    std::unordered_map<std::string, Remembered> remembered_;
};

}  // namespace zn
