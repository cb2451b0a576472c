/*
 * Turns the program's argument list into a CommandLine: a gateway run, a web-user or API-token
 * job, text to print, or a failure message. ParseCommandLine walks the arguments once. It returns
 * at once on --help, --version, an unknown option or a missing value, and otherwise collects the
 * options and the job's fields. After the loop it checks how the options combine and whether the
 * web address is valid, and only then picks the action. HelpText supplies the text that --help
 * returns.
 */
#include "program/CommandLine.h"

#include <QHostAddress>
#include <QString>

namespace zn {

std::string HelpText() {
    return "Usage: xaptvxZonvelNet [--app-dir DIR] [--web-address ADDR] [--headless] [--echo] [--version] "
           "[--help]\n"
           "       xaptvxZonvelNet [--app-dir DIR] --web-user NAME [--level N]\n"
           "       xaptvxZonvelNet [--app-dir DIR] --remove-web-user NAME\n"
           "       xaptvxZonvelNet [--app-dir DIR] --api-token NAME [--read-only]\n"
           "       xaptvxZonvelNet [--app-dir DIR] --remove-api-token NAME\n"
           "\n"
           "The gateway between an xAP home-automation network and a serial line of Zonvel\n"
           "sprinkler valve modules, with a web page on its HTTP port (default 8016).\n"
           "\n"
           "  --app-dir DIR  application folder holding Config, Data, Scripts and HTML\n"
           "                 (default: $ZONVELNET_APPDIR, else the executable's folder)\n"
           "  --web-address ADDR\n"
           "                 address the web server listens on (default 127.0.0.1, this machine only;\n"
           "                 0.0.0.0 serves every network the machine is on)\n"
           "  --headless     run without the tray icon and its windows (the default when there is\n"
           "                 no display, and when the display cannot be opened)\n"
           "  --echo         write the valve network's echo lines to standard error\n"
           "  --web-user NAME\n"
           "                 add a user of the web pages' Basic security, or change its password or level,\n"
           "                 and exit; the password is asked for (or read as one line from a pipe)\n"
           "  --level N      that user's security level, 0 to 10 (default 10, which may do everything)\n"
           "  --remove-web-user NAME\n"
           "                 remove a user of the web pages and exit\n"
           "  --api-token NAME\n"
           "                 make a bearer token for the JSON API (replacing the one NAME had) and exit;\n"
           "                 the token alone goes to standard output, shown this once (only its hash is\n"
           "                 stored); requests send it as the header 'Authorization: Bearer <token>'\n"
           "  --read-only    that token may only read (GET requests)\n"
           "  --remove-api-token NAME\n"
           "                 revoke the API token NAME and exit\n"
           "                 (these four change nothing while a gateway runs on the folder: stop it first)\n"
           "  --version      print the version and exit\n"
           "  --help         print this text and exit\n"
           "\n"
           "On a desktop the tray icon's menu opens the status page, the setup dialog, the echo\n"
           "window and the help; its Exit, SIGTERM or Ctrl-C saves the valves, the tags and the INI\n"
           "files and ends the program.\n"
           "Under systemd (Type=notify) it reports when it is ready and sends the watchdog's keep-alives.\n"
           "Only one gateway runs on an application folder (it holds the lock file xaptvxZonvelNet.lock).\n"
           "\n"
           "Exit status: 0 after an orderly end, 1 when the folder cannot be used, 2 for a wrong option,\n"
           "3 when another gateway is running on the folder (for --web-user, --remove-web-user, --api-token\n"
           "and --remove-api-token too).\n";
}

namespace {

// Added to each message about a misused option, pointing at the usage text.
constexpr const char* kTryHelp = "Try 'xaptvxZonvelNet --help'.\n";

// Every refusal passes through here, so each message starts with the program's name.
CommandLine Fail(std::string text) {
    CommandLine c;
    c.action = CommandLine::Action::Fail;
    c.text = "xaptvxZonvelNet: " + std::move(text);
    return c;
}

// What an option that takes a value wants, for the message when the value is missing.
const char* ValueWanted(const std::string& option) {
    // --web-user and --remove-web-user fall through to the last return.
    if (option == "--app-dir") return "a folder";
    if (option == "--web-address") return "an IP address, e.g. 0.0.0.0";
    if (option == "--level") return "a number from 0 to 10";
    if (option == "--api-token" || option == "--remove-api-token") return "a token name";
    return "a user name";
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, bool noDisplay) {
    CommandLine c;
    // The display default is set first, so --headless can only turn headless on. A job turns it on
    // later as well.
    c.options.headless = noDisplay;
    bool levelGiven = false;
    bool readOnlyGiven = false;
    std::string webUserOption, tokenOption;  // the last of each kind of job named, for a clash
    bool makeToken = false, removeToken = false;
    // Options are read left to right, and a later value of the same option replaces an earlier
    // one: '--app-dir a --app-dir b' keeps b.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // --help and --version win over anything after them, even an unknown option, but not over
        // a failure met before them: '--bogus --help' fails.
        if (arg == "--help" || arg == "-h") {
            CommandLine help;
            help.action = CommandLine::Action::Print;
            help.text = HelpText();
            return help;
        }
        if (arg == "--version") {
            CommandLine version;
            version.action = CommandLine::Action::Print;
            version.text = std::string("xaptvxZonvelNet ") + ZN_VERSION + "\n";
            return version;
        }
        if (arg == "--headless") {
            c.options.headless = true;
        } else if (arg == "--echo") {
            c.options.echo = true;
        } else if (arg == "--read-only") {
            readOnlyGiven = true;
        } else if (arg == "--app-dir" || arg == "--web-address" || arg == "--web-user" || arg == "--level" ||
                   arg == "--remove-web-user" || arg == "--api-token" || arg == "--remove-api-token") {
            // An empty next argument counts as missing, so an empty --app-dir value fails here
            // instead of leaving appDir empty, which would mean the default folder.
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Fail(arg + " needs a value (" + ValueWanted(arg) + ")\n" + kTryHelp);
            // Advancing i consumes the value, so it is never read as an option: '--web-user
            // --help' names the user '--help'.
            const std::string& value = args[++i];
            if (arg == "--app-dir") {
                c.options.appDir = value;
            } else if (arg == "--web-address") {
                c.options.webAddress = value;
            } else if (arg == "--level") {
                // Only digits pass, so '-1' or ' 5' fail on the sign or the space.
                if (value.find_first_not_of("0123456789") != std::string::npos)
                    return Fail("--level needs a whole number from 0 to 10, not '" + value + "'\n");
                // Three digits at most: a long number is out of range either way, and stoi cannot overflow.
                c.webUser.level = std::stoi(value.substr(0, 3));
                levelGiven = true;
            } else if (arg == "--api-token" || arg == "--remove-api-token") {
                // Both token options fill the one apiToken, so the last one named sets the name
                // and whether it removes. The two flags record that each kind was seen, for the
                // clash check after the loop.
                c.apiToken.name = value;
                c.apiToken.remove = arg == "--remove-api-token";
                (c.apiToken.remove ? removeToken : makeToken) = true;
                tokenOption = arg;
            } else {
                // Only --web-user and --remove-web-user reach this branch.
                c.webUser.name = value;
                c.webUser.remove = arg == "--remove-web-user";
                webUserOption = arg;
            }
        } else if (arg.rfind("--app-dir=", 0) == 0) {
            // The '=' form exists only for --app-dir. substr(10) skips the ten characters of
            // '--app-dir=', so '--app-dir=' alone leaves appDir empty, which means the default
            // folder.
            c.options.appDir = arg.substr(10);
        } else {
            // Anything else, a stray word or a lone '-' included, ends the parse.
            return Fail("unknown option '" + arg + "'\n" + kTryHelp);
        }
    }
    // Because these checks run after the loop, option order does not matter: '--level 5 --web-user
    // bob' passes.
    if (!webUserOption.empty() && !tokenOption.empty())
        return Fail(webUserOption + " and " + tokenOption + " are separate jobs: give one at a time\n" +
                    kTryHelp);
    // Naming the same kind of token job twice is no clash, since the last name wins. Only make and
    // remove together fail.
    if (makeToken && removeToken)
        return Fail(
            std::string("--api-token and --remove-api-token are separate jobs: give one at a time\n") +
            kTryHelp);
    // --level with no user, or with only --remove-web-user, is refused.
    if (levelGiven && (c.webUser.name.empty() || c.webUser.remove))
        return Fail(std::string("--level goes with --web-user NAME\n") + kTryHelp);
    if (readOnlyGiven && (c.apiToken.name.empty() || c.apiToken.remove))
        return Fail(std::string("--read-only goes with --api-token NAME\n") + kTryHelp);
    // Set only after the check, so readOnly can be true only for a token being made.
    c.apiToken.readOnly = readOnlyGiven;
    // This runs even when --web-address was not given, so the default address is checked too. Text
    // that QHostAddress cannot read as an IP address, a host name for example, gives a null
    // address.
    if (QHostAddress(QString::fromLatin1(c.options.webAddress.c_str())).isNull())
        return Fail("'" + c.options.webAddress +
                    "' is not an IP address for --web-address (for example 0.0.0.0)\n");
    if (!c.webUser.name.empty() || !c.apiToken.name.empty()) {
        // The clash check above leaves at most one of the two names set, so this test picks the
        // only job named.
        c.action = c.webUser.name.empty() ? CommandLine::Action::ApiToken : CommandLine::Action::WebUser;
        c.options.headless = true;  // a command-line job opens no window
    }
    return c;
}

}  // namespace zn
