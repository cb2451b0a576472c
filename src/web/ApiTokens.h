// ApiTokens: the bearer tokens of the JSON API, kept in section "ApiTokens" of tvxXapZonvelNet.ini by
// name, each as "rw" or "ro" (read-only: GET only) and the SHA-256 of the token in hex; never the token
// itself. A token is 32 random bytes, shown once when it is made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zn {

class IniCache;

inline constexpr const char* kApiTokensSection = "ApiTokens";

struct ApiToken {
    std::string name;
    bool readOnly = false;
};

class ApiTokens {
  public:
    explicit ApiTokens(IniCache& ini) : ini_(ini) {}

    // Makes a token for name (replacing the one it had) and writes the file. Returns the token text, or
    // "" with what is wrong with the name in error.
    std::string Create(std::string_view name, bool readOnly, std::string& error);
    // Removes the token of that name and writes the file; false when there is none.
    bool Remove(std::string_view name);
    // The token that an "Authorization" header value ("Bearer <token>") names; nullopt for a missing,
    // malformed or unknown one. Compared in constant time.
    std::optional<ApiToken> Check(std::string_view authorization);

    // Whether a token of that name is stored.
    bool Has(std::string_view name);
    // "" for a good token name (1 to 64 letters, digits, "-", "_", "."), else what is wrong with it.
    static std::string NameError(std::string_view name);

  private:
    IniCache& ini_;
};

}  // namespace zn
