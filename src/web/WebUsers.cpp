/*
 * Checks Basic logins against salted PBKDF2-SHA256 records kept in an ini section, and adds or
 * removes those records. Check parses the header, derives a throttle key from the client address
 * and refuses locked-out addresses before any hashing. Otherwise it reads the user's record and
 * looks for a remembered login under a per-process HMAC of the credentials. Only on a miss does it
 * run the slow hash, then reports the outcome to the throttle. SetUser and RemoveUser write
 * through the IniCache and flush at once.
 */
#include "web/WebUsers.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"

namespace zn {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
// 32 bytes, the SHA-256 output length; Verify rejects any stored hash of another length.
constexpr int kKeyLength = 32;

QByteArray Bytes(std::string_view s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Cost grows linearly with iterations, which each record carries for itself.
QByteArray Derive(std::string_view password, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, Bytes(password), salt, iterations,
                                              kKeyLength);
}

// Compares without stopping at the first difference, so timing tells nothing about the hash.
bool SameBytes(const QByteArray& a, const QByteArray& b) {
    // Lengths differ only for malformed input, since Verify first requires exactly 32 bytes.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool ValidName(std::string_view name) {
    // The allowed characters exclude ':', so the first colon of "name:password" always ends the
    // name.
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-' || c == '@';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> ParseBasicAuthorization(std::string_view header) {
    const std::string h = Trim(header);
    // The scheme is matched case-insensitively, and the size test keeps substr(6) in range.
    if (h.size() < 6 || !IStartsWith(h, "basic ")) return std::nullopt;
    const QByteArray encoded = Bytes(Trim(std::string_view(h).substr(6)));
    // Any invalid base64 character fails the whole decode, giving nullopt.
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const std::string text = decoded.decoded.toStdString();
    // The first colon splits: "bob:se:cret" gives "bob" and "se:cret". An empty name is refused,
    // but an empty password passes through to fail in Verify.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return std::make_pair(text.substr(0, colon), text.substr(colon + 1));
}

std::string WebUsers::MakeRecord(std::string_view password, int level, int iterations,
                                 std::string_view salt) {
    const QByteArray saltBytes = Bytes(salt);
    // For example, level 3 with 10000 iterations and a 16-byte salt gives "3;pbkdf2-sha256;10000;"
    // followed by 32 hex digits of salt, ";" and 64 hex digits of hash.
    return std::to_string(level) + ";" + kScheme + ";" + std::to_string(iterations) + ";" +
           saltBytes.toHex().toStdString() + ";" +
           Derive(password, saltBytes, iterations).toHex().toStdString();
}

bool WebUsers::Verify(std::string_view record, std::string_view password, int& level) {
    // Double quotes are stripped first, so a quoted stored value splits like an unquoted one.
    const std::vector<std::string> f = Split(RemoveChar(record, '"'), ";");
    if (f.size() != 5 || f[1] != kScheme || !IsNumericText(f[0]) || !IsNumericText(f[2])) return false;
    // Iterations outside 1 to 10,000,000 or a level outside 0 to 10 fail the record, which bounds
    // the cost a stored record can demand.
    const auto iterations = WholeNumber(Val(f[2]), 1, 10'000'000, Rounding::TowardZero);
    const auto stored = WholeNumber(Val(f[0]), 0, 10, Rounding::TowardZero);
    if (!iterations || !stored) return false;
    const QByteArray salt = QByteArray::fromHex(Bytes(f[3]));
    const QByteArray hash = QByteArray::fromHex(Bytes(f[4]));
    if (salt.isEmpty() || hash.size() != kKeyLength) return false;
    if (!SameBytes(Derive(password, salt, *iterations), hash)) return false;
    // level is written only on a match and is left untouched otherwise.
    level = *stored;
    return true;
}

WebUsers::WebUsers(IniCache& ini, const LoginThrottle::Limits& throttle,
                   const VerifiedLogins::Limits& verified)
    : ini_(ini), throttle_(throttle), verified_(verified) {
    // Eight words give a 32-byte HMAC key, so remembered digests cannot be matched after a
    // restart.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    digestKey_.assign(reinterpret_cast<const char*>(words), sizeof words);
}

std::string WebUsers::ThrottleKey(std::string_view address) {
    const QHostAddress a(QString::fromLatin1(address.data(), static_cast<qsizetype>(address.size())));
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    if (mapped) return QHostAddress(v4).toString().toStdString();
    // Text that parses as no IPv6 address stays the key as given.
    if (a.protocol() != QAbstractSocket::IPv6Protocol) return std::string(address);
    Q_IPV6ADDR bytes = a.toIPv6Address();
    // Zeroing the low 8 bytes turns "2001:db8:1:2:3:4:5:6" into "2001:db8:1:2::/64".
    for (int i = 8; i < 16; ++i) bytes[i] = 0;
    return QHostAddress(bytes).toString().toStdString() + "/64";
}

LoginAnswer WebUsers::Check(std::string_view authorization, std::string_view address, Clock::time_point now) {
    LoginAnswer answer;
    const auto credentials = ParseBasicAuthorization(authorization);
    // A missing or non-Basic header returns before the throttle, so it never counts as a failure.
    if (!credentials) return answer;
    const std::string key = ThrottleKey(address);
    // The lock-out is tested before any hash, so a locked-out address costs nothing, even with a
    // right password.
    if (throttle_.LockedOut(key, now)) {
        answer.lockedOut = true;
        return answer;
    }
    const auto& [name, password] = *credentials;
    // An invalid name, like a missing or removed user, yields an empty record and ends as a
    // failure.
    const std::string record =
        ValidName(name) ? ini_.GetIniSetting(kWebUsersSection, name, "", kZonvelIni) : std::string();
    if (!record.empty()) {
        // The name holds no colon, so "name:password" names one pair of credentials.
        const std::string digest =
            QMessageAuthenticationCode::hash(Bytes(name + ":" + password), Bytes(digestKey_),
                                             QCryptographicHash::Sha256)
                .toStdString();
        // A changed password changes the record, so Find misses and drops the old entry.
        answer.user = verified_.Find(digest, record, now);
        if (!answer.user) {
            ++hashes_;
            int level = 0;
            if (Verify(record, password, level)) {
                answer.user = WebUser{name, level};
                // Only right logins are remembered; wrong ones are hashed again each time and are
                // held back by the throttle.
                verified_.Remember(digest, record, *answer.user, now);
            }
        }
    }
    if (answer.user) {
        throttle_.Succeeded(key);
    } else {
        // Failed reports whether this very failure started the lock-out.
        answer.lockOutBegan = throttle_.Failed(key, now);
    }
    return answer;
}

std::string WebUsers::SetUser(std::string_view name, std::string_view password, int level) {
    if (!ValidName(name))
        return "a user name is 1 to 64 letters, digits and . _ - @ (no blanks, colons or equals signs)";
    if (IEquals(name, "GUEST"))
        return "GUEST is the name of every visitor without a login; choose another name";
    if (password.empty()) return "the password is empty";
    if (password.find_first_of("\r\n") != std::string_view::npos) return "the password holds a line end";
    if (level < 0 || level > 10)
        return "the level must be a whole number from 0 to 10 (10 may do everything)";
    // Four words give a fresh 16-byte salt for each save.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const std::string salt(reinterpret_cast<const char*>(words), sizeof words);
    // New records use kIterations, while existing ones keep the count stored in them, since Verify
    // reads it from the record.
    ini_.SaveIniSetting(kWebUsersSection, name, MakeRecord(password, level, kIterations, salt), kZonvelIni);
    ini_.FlushIniCache();
    return "";
}

bool WebUsers::RemoveUser(std::string_view name) {
    // A missing user or one already removed reads as empty, so a second removal returns false.
    if (ini_.GetIniSetting(kWebUsersSection, name, "", kZonvelIni).empty()) return false;
    // An empty value reads as missing: the user can no longer log in.
    ini_.SaveIniSetting(kWebUsersSection, name, "", kZonvelIni);
    ini_.FlushIniCache();
    return true;
}

}  // namespace zn
