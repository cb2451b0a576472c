#include "web/ApiTokens.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"

namespace zn {

namespace {

constexpr const char* kTokenHashName = "sha256";
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kTokenLength = 43;  // 32 bytes in base64url without padding
constexpr std::string_view kBearerScheme = "Bearer ";

QByteArray TokenHash(std::string_view text) {
    return QCryptographicHash::hash(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                    QCryptographicHash::Sha256);
}

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A stored line: "rw" or "ro", the hash's name and the hash in hex. Nothing for a line in any other form
// (one written by hand, say): such a line lets no request in.
struct TokenRecord {
    bool readOnly = false;
    QByteArray hash;
};

std::optional<TokenRecord> ParseTokenRecord(std::string_view value) {
    const std::vector<std::string> f = Split(Trim(value), ";");
    if (f.size() != 3 || f[1] != kTokenHashName || f[2].size() != 64) return std::nullopt;
    TokenRecord r;
    if (f[0] == "ro") {
        r.readOnly = true;
    } else if (f[0] != "rw") {
        return std::nullopt;
    }
    for (const char c : f[2])
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    r.hash = QByteArray::fromHex(QByteArray::fromStdString(f[2]));
    return r;
}

// The "name=value" entries of the section, in file order, those with an empty value left out.
std::vector<std::pair<std::string, std::string>> TokenEntries(IniCache& ini) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string section = ini.GetINISection(kApiTokensSection, kZonvelIni);
    if (section.empty()) return out;
    for (const std::string& line : Split(section, std::string_view("\0", 1))) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq + 1 == line.size()) continue;
        out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

}  // namespace

std::string ApiTokens::NameError(std::string_view name) {
    bool ok = !name.empty() && name.size() <= 64;
    for (const char c : name)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.');
    if (ok) return "";
    return "a token name is 1 to 64 letters, digits and - _ . (no blanks or other signs), not '" +
           std::string(name) + "'";
}

bool ApiTokens::Has(std::string_view name) {
    return NameError(name).empty() && !ini_.GetIniSetting(kApiTokensSection, name, "", kZonvelIni).empty();
}

std::string ApiTokens::Create(std::string_view name, bool readOnly, std::string& error) {
    error = NameError(name);
    if (!error.empty()) return "";
    std::array<quint32, kTokenBytes / sizeof(quint32)> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), kTokenBytes);
    std::string token =
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
    const std::string record = std::string(readOnly ? "ro" : "rw") + ";" + kTokenHashName + ";" +
                               TokenHash(token).toHex().toStdString();
    ini_.SaveIniSetting(kApiTokensSection, name, record, kZonvelIni);
    ini_.FlushIniCache();
    return token;
}

bool ApiTokens::Remove(std::string_view name) {
    if (!Has(name)) return false;
    // The cache has no removal of one key: the section is written again without it, so no empty line of
    // the name is left behind.
    const auto entries = TokenEntries(ini_);
    ini_.ClearINISection(kApiTokensSection, kZonvelIni);
    for (const auto& [key, value] : entries)
        if (!IEquals(key, name)) ini_.SaveIniSetting(kApiTokensSection, key, value, kZonvelIni);
    ini_.FlushIniCache();
    return true;
}

std::optional<ApiToken> ApiTokens::Check(std::string_view authorization) {
    if (authorization.size() != kBearerScheme.size() + kTokenLength ||
        !IStartsWith(authorization, kBearerScheme))
        return std::nullopt;
    const std::string_view token = authorization.substr(kBearerScheme.size());
    for (const char c : token)
        if (!IsTokenChar(c)) return std::nullopt;
    const QByteArray presented = TokenHash(token);
    // Every stored hash is compared to the end, whether or not an earlier one matched, so the time taken
    // says nothing about which bytes of which token were right.
    std::optional<ApiToken> found;
    for (const auto& [name, value] : TokenEntries(ini_)) {
        const auto record = ParseTokenRecord(value);
        if (!record) continue;
        unsigned char diff = 0;
        for (qsizetype i = 0; i < presented.size(); ++i)
            diff |= static_cast<unsigned char>(presented[i] ^ record->hash[i]);
        if (diff == 0 && !found) found = ApiToken{name, record->readOnly};
    }
    return found;
}

}  // namespace zn
