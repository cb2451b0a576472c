// CommandLine: the program's options read into what the run needs: the gateway's options, a command-line
// job (--web-user, --remove-web-user, --api-token, --remove-api-token), or the text to print and the exit
// code (--help, --version, a wrong option). It reads and checks only; main does what it says.
#pragma once

#include <string>
#include <vector>

#include "gateway/ApiTokenCommand.h"
#include "gateway/Gateway.h"
#include "gateway/WebUserCommand.h"

namespace zn {

inline constexpr int kExitWrongOption = 2;

struct CommandLine {
    enum class Action {
        Run,       // start the gateway
        WebUser,   // add, change or remove a user of the web pages, then exit
        ApiToken,  // make or revoke a token of the JSON API, then exit
        Print,     // print `text` on standard output and exit with 0 (--help, --version)
        Fail,      // print `text` on standard error and exit with kExitWrongOption
    };
    Action action = Action::Run;
    std::string text;
    GatewayOptions
        options;  // appDir empty: the caller chooses ($ZONVELNET_APPDIR, else the program's folder)
    WebUserRequest webUser;
    ApiTokenRequest apiToken;
};

// args are the arguments after the program's name. headless is the default when there is no display.
CommandLine ParseCommandLine(const std::vector<std::string>& args, bool noDisplay);

// What --help prints.
std::string HelpText();

}  // namespace zn
