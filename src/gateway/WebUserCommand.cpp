/*
 * Adds, updates or removes a user of the web pages' Basic security in the Config INI file, from
 * the command line. RunWebUserCommand first opens the config through OpenOfflineConfig, whose lock
 * is held until the function returns, so a busy folder is refused before any password is typed. It
 * then either removes the user, or reads a password with ReadSecret and stores it through
 * WebUsers::SetUser. On a terminal the password is asked for twice with echo off; from a pipe one
 * line is read.
 */
#include "gateway/WebUserCommand.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "base/Text.h"
#include "gateway/OfflineCommand.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"
#include "web/PageFramework.h"
#include "web/WebUsers.h"

namespace zn {

namespace {

// One line from standard input; on a terminal the prompt is shown and the typing is not.
bool ReadSecret(const char* prompt, std::string& out) {
    const bool tty = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (tty) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only echo is turned off and canonical mode stays on, so getline still reads one whole
        // line ended by Enter.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, out));
    if (tty) {
        // The saved settings come back even when getline failed, and the newline that the hidden
        // typing did not show is written.
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    // Drops a trailing carriage return, so a password piped from a CRLF file does not end in \r.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return ok;
}

}  // namespace

int RunWebUserCommand(const std::string& appDir, const WebUserRequest& request) {
    // Before the password is asked for: a refusal should not come after it was typed twice.
    const auto config = OpenOfflineConfig(appDir, request.remove ? "--remove-web-user" : "--web-user");
    if (!config) return kExitFolderBusy;
    IniCache& ini = *config->ini;
    WebUsers users(ini);
    const std::string& file = config->file;

    if (request.remove) {
        if (!users.RemoveUser(request.name)) {
            std::fprintf(stderr, "xaptvxZonvelNet: there is no web user '%s' in %s\n", request.name.c_str(),
                         file.c_str());
            // Exit code 1 is for a user that does not exist; the input and validation failures
            // below use 2.
            return 1;
        }
        std::printf("Removed the web user %s from %s.\n", request.name.c_str(), file.c_str());
        return 0;
    }

    std::string password;
    if (!ReadSecret(("Password for " + request.name + ": ").c_str(), password)) {
        std::fprintf(stderr, "xaptvxZonvelNet: no password was given (type it, or pipe it in on one line)\n");
        return 2;
    }
    // Piped input is read only once; only a terminal gets the second prompt.
    if (isatty(STDIN_FILENO)) {
        std::string again;
        if (!ReadSecret("The same password again: ", again) || again != password) {
            std::fprintf(stderr, "xaptvxZonvelNet: the two passwords differ; nothing was changed\n");
            return 2;
        }
    }
    // An empty text means the user was stored; any other text is the reason it was not.
    const std::string error = users.SetUser(request.name, password, request.level);
    if (!error.empty()) {
        std::fprintf(stderr, "xaptvxZonvelNet: %s; nothing was changed\n", error.c_str());
        return 2;
    }
    std::printf("Saved the web user %s with level %d in %s (section %s, a salted PBKDF2 hash).\n",
                request.name.c_str(), request.level, file.c_str(), kWebUsersSection);
    // Quotes are removed and the text is upper-cased, so basic and "BASIC" both count as BASIC.
    const std::string mode =
        UCase(RemoveChar(ini.GetIniSetting(kWebSettingsSection, "usesecurity", "", kZonvelIni), '"'));
    if (mode != "BASIC")
        std::printf("The web pages ask for it once usesecurity=BASIC is set in section %s of that file.\n",
                    kWebSettingsSection);
    std::printf("Basic credentials cross the network in clear: use them on a network you trust.\n");
    return 0;
}

}  // namespace zn
