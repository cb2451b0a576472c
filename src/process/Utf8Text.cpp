/*
 * Validates UTF-8 byte by byte and converts text that fails into UTF-8 by reading it as
 * Windows-1252. ToUtf8 returns valid input unchanged.
 */
#include "process/Utf8Text.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

namespace zn {

bool IsUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A lead byte needs n further bytes at i+1..i+n, so i+n must be a valid index.
        if (i + n >= s.size()) return false;  // the sequence runs past the end
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string ToUtf8(std::string_view text) {
    if (IsUtf8(text)) return std::string(text);
    // One decoder serves every call; resetState clears any state a previous decode left.
    static QStringDecoder decoder("windows-1252");
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    // Without the Windows-1252 codec, Latin-1 is used, which differs only in the 0x80 to 0x9F
    // range.
    if (!decoder.isValid()) return QString::fromLatin1(bytes).toStdString();
    decoder.resetState();
    const QString s = decoder.decode(bytes);
    return s.toUtf8().toStdString();
}

}  // namespace zn
