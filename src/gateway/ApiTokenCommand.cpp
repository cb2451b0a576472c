/*
 * Runs the API-token command while the gateway is not running: the configuration is opened only
 * when no gateway holds the folder, then the named token is either removed or created and printed.
 * Distinct exit codes let a script tell these outcomes apart.
 */
#include "gateway/ApiTokenCommand.h"

#include <cstdio>
#include <filesystem>

#include "gateway/OfflineCommand.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"
#include "web/ApiTokens.h"

namespace zn {

int RunApiTokenCommand(const std::string& appDir, const ApiTokenRequest& request) {
    const auto config = OpenOfflineConfig(appDir, request.remove ? "--remove-api-token" : "--api-token");
    if (!config) return kExitFolderBusy;
    ApiTokens tokens(*config->ini);
    const std::string& file = config->file;
    const char* name = request.name.c_str();

    if (request.remove) {
        if (!tokens.Remove(request.name)) {
            std::fprintf(stderr, "xaptvxZonvelNet: there is no API token '%s' in %s; nothing was changed\n",
                         name, file.c_str());
            return 1;
        }
        std::fprintf(stderr,
                     "Removed the API token %s from %s: the gateway refuses it from its next start.\n", name,
                     file.c_str());
        return 0;
    }

    // Checked before Create, which replaces a token of the same name, so the message can warn that
    // the earlier one stopped working.
    const bool replacing = tokens.Has(request.name);
    std::string error;
    const std::string token = tokens.Create(request.name, request.readOnly, error);
    // An empty token means Create refused; its error text is shown when it gave one.
    if (token.empty()) {
        std::fprintf(stderr, "xaptvxZonvelNet: %s; nothing was changed\n",
                     error.empty() ? "the token could not be made" : error.c_str());
        return 2;
    }
    // The token alone on standard output, so a script can take it: TOKEN=$(xaptvxZonvelNet --api-token x)
    std::printf("%s\n", token.c_str());
    // Flushed before the long standard-error text, so the token line is written out first even
    // when standard output is a buffered pipe.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Made the %s API token %s%s and stored it in %s (section %s).\n"
                 "It is shown this once: only its SHA-256 hash is stored, so it cannot be shown again.\n"
                 "Keep it like a password; a lost one is replaced by running --api-token %s again.\n"
                 "Send it with each request to the API as the header\n"
                 "  Authorization: Bearer <token>\n",
                 request.readOnly ? "read-only (GET requests only)" : "read-write", name,
                 replacing ? " (the earlier token of that name no longer works)" : "", file.c_str(),
                 kApiTokensSection, name);
    return 0;
}

}  // namespace zn
