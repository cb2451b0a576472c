// The command line: every option, what each wrong one says, and what a command-line job changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/CommandLine.h"

namespace zn::test {

using Action = CommandLine::Action;

// ParseCommandLine(args, noDisplay) gives Action::Run with defaults of no app folder and web
// address 127.0.0.1. headless is set when noDisplay is true or --headless is given. A value may be
// the next argument or follow '='.
TEST(CommandLine, OptionsBecomeTheGatewaysOptions) {
    struct Case {
        std::vector<std::string> args;
        bool noDisplay;
        std::string appDir, webAddress;
        bool headless, echo;
    };
    // The second case differs from the first only in noDisplay, which alone turns headless on.
    const Case cases[] = {
        {{}, false, "", "127.0.0.1", false, false},
        {{}, true, "", "127.0.0.1", true, false},  // no display: headless
        {{"--headless", "--echo"}, false, "", "127.0.0.1", true, true},
        {{"--app-dir", "/srv/zn", "--web-address", "0.0.0.0"}, false, "/srv/zn", "0.0.0.0", false, false},
        {{"--app-dir=/srv/zn", "--web-address", "::1"}, false, "/srv/zn", "::1", false, false},
        {{"--app-dir", "/a", "--app-dir", "/b"}, false, "/b", "127.0.0.1", false, false},  // the last one
                                                                                           // counts
    };
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args, c.noDisplay);
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(cl.action, Action::Run) << shown;
        EXPECT_EQ(cl.options.appDir, c.appDir) << shown;
        EXPECT_EQ(cl.options.webAddress, c.webAddress) << shown;
        EXPECT_EQ(cl.options.headless, c.headless) << shown;
        EXPECT_EQ(cl.options.echo, c.echo) << shown;
    }
}

// A wrong command line gives Action::Fail with the message in text. Unknown options, missing
// values and wrong pairings end with the --help hint; a value of the wrong form (level or address)
// ends with a plain line feed.
TEST(CommandLine, WrongOptionsSayWhatIsWrongAndWhereHelpIs) {
    const std::string tryHelp = "\nTry 'xaptvxZonvelNet --help'.\n";
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const Case cases[] = {
        {{"--bogus"}, "xaptvxZonvelNet: unknown option '--bogus'" + tryHelp},
        {{"-x", "--help"}, "xaptvxZonvelNet: unknown option '-x'" + tryHelp},  // read in order
        {{"--app-dir"}, "xaptvxZonvelNet: --app-dir needs a value (a folder)" + tryHelp},
        {{"--app-dir", ""}, "xaptvxZonvelNet: --app-dir needs a value (a folder)" + tryHelp},
        {{"--web-address"},
         "xaptvxZonvelNet: --web-address needs a value (an IP address, e.g. 0.0.0.0)" + tryHelp},
        {{"--level"}, "xaptvxZonvelNet: --level needs a value (a number from 0 to 10)" + tryHelp},
        {{"--web-user"}, "xaptvxZonvelNet: --web-user needs a value (a user name)" + tryHelp},
        {{"--remove-web-user"}, "xaptvxZonvelNet: --remove-web-user needs a value (a user name)" + tryHelp},
        {{"--web-user", "bob", "--level", "-1"},
         "xaptvxZonvelNet: --level needs a whole number from 0 to 10, not '-1'\n"},
        {{"--web-user", "bob", "--level", "5x"},
         "xaptvxZonvelNet: --level needs a whole number from 0 to 10, not '5x'\n"},
        {{"--level", "5"}, "xaptvxZonvelNet: --level goes with --web-user NAME" + tryHelp},
        {{"--remove-web-user", "bob", "--level", "5"},
         "xaptvxZonvelNet: --level goes with --web-user NAME" + tryHelp},
        {{"--web-address", "localhost"},
         "xaptvxZonvelNet: 'localhost' is not an IP address for --web-address (for example 0.0.0.0)\n"},
        {{"--web-address", "300.1.1.1"},
         "xaptvxZonvelNet: '300.1.1.1' is not an IP address for --web-address (for example 0.0.0.0)\n"},
    };
    for (const Case& c : cases) {
        // noDisplay is true in every case here; failure does not depend on it.
        const CommandLine cl = ParseCommandLine(c.args, true);
        EXPECT_EQ(cl.action, Action::Fail) << ::testing::PrintToString(c.args);
        EXPECT_EQ(cl.text, c.text) << ::testing::PrintToString(c.args);
    }
}

// --help or -h prints the help once it is read, so a later bad option or missing value is ignored.
// A bad option read earlier, as '-x' before '--help' above, still fails.
TEST(CommandLine, HelpAndVersionArePrintedWhateverFollows) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h", "--bogus"}, {"--headless", "--help", "--level"}}) {
        const CommandLine cl = ParseCommandLine(args, true);
        EXPECT_EQ(cl.action, Action::Print);
        EXPECT_EQ(cl.text, HelpText());
    }
    // The version text is the program name, a blank, ZN_VERSION and a line feed.
    const CommandLine version = ParseCommandLine({"--version"}, true);
    EXPECT_EQ(version.action, Action::Print);
    EXPECT_EQ(version.text, std::string("xaptvxZonvelNet ") + ZN_VERSION + "\n");
    // The help names every option and the exit codes.
    for (const char* option :
         {"--app-dir DIR", "--web-address ADDR", "--headless", "--echo", "--web-user NAME", "--level N",
          "--remove-web-user NAME", "--version", "--help", "Exit status: 0"})
        EXPECT_NE(HelpText().find(option), std::string::npos) << option;
}

// A --web-user NAME job gives Action::WebUser. The level defaults to 10, and --level may come
// before the name.
TEST(CommandLine, WebUserJobsRunHeadlessWithTheirLevel) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
        int level;
        bool remove;
    };
    // An overlong digit string gives level 999 instead of failing or wrapping around, while "-1"
    // fails in the test above.
    const Case cases[] = {
        {{"--web-user", "bob"}, "bob", 10, false},
        {{"--web-user", "bob", "--level", "0"}, "bob", 0, false},
        {{"--level", "7", "--web-user", "anna"}, "anna", 7, false},
        {{"--web-user", "bob", "--level", "99999999999999999999"},
         "bob",
         999,
         false},  // out of range, no overflow
        {{"--remove-web-user", "bob"}, "bob", 10, true},
        {{"--app-dir", "/srv/zn", "--web-user", "bob"}, "bob", 10, false},
    };
    // noDisplay is false, so headless must come from the job itself.
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args, false);
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(cl.action, Action::WebUser) << shown;
        EXPECT_EQ(cl.webUser.name, c.name) << shown;
        EXPECT_EQ(cl.webUser.level, c.level) << shown;
        EXPECT_EQ(cl.webUser.remove, c.remove) << shown;
        EXPECT_TRUE(cl.options.headless) << shown;  // a job opens no window, display or not
    }
}

// An --api-token NAME job gives Action::ApiToken. --read-only may come before or after it, and a
// repeated name keeps the last. The app folder is kept while webUser stays empty.
TEST(CommandLine, ApiTokenJobsRunHeadlessWithTheirNameAndAccess) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
        bool readOnly, remove;
        std::string appDir;
    };
    const Case cases[] = {
        {{"--api-token", "panel"}, "panel", false, false, ""},
        {{"--api-token", "grafana", "--read-only"}, "grafana", true, false, ""},
        {{"--read-only", "--api-token", "grafana"}, "grafana", true, false, ""},  // in any order
        {{"--app-dir", "/srv/zn", "--api-token", "panel"}, "panel", false, false, "/srv/zn"},
        {{"--api-token", "a", "--api-token", "b"}, "b", false, false, ""},  // the last one counts
        {{"--remove-api-token", "panel"}, "panel", false, true, ""},
        // The name is checked where the token is made, with the rule in full.
        {{"--api-token", "two words"}, "two words", false, false, ""},
    };
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args, false);
        const std::string shown = ::testing::PrintToString(c.args);
        // ASSERT ends this case's checks when the action is wrong and prints the parser's text to
        // show why.
        ASSERT_EQ(cl.action, Action::ApiToken) << shown << ": " << cl.text;
        EXPECT_EQ(cl.apiToken.name, c.name) << shown;
        EXPECT_EQ(cl.apiToken.readOnly, c.readOnly) << shown;
        EXPECT_EQ(cl.apiToken.remove, c.remove) << shown;
        EXPECT_EQ(cl.options.appDir, c.appDir) << shown;
        EXPECT_EQ(cl.webUser.name, "") << shown;
        EXPECT_TRUE(cl.options.headless) << shown;  // a job opens no window, display or not
    }
}

// --read-only needs --api-token, not --web-user or --remove-api-token, and --level needs
// --web-user. Two jobs given together fail, and the message names the pair in a fixed order
// whatever order they came in.
TEST(CommandLine, WrongApiTokenCombinationsAreUsageErrors) {
    const std::string tryHelp = "\nTry 'xaptvxZonvelNet --help'.\n";
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    // --read-only takes no value, so '--read-only=yes' is reported as an unknown option.
    const Case cases[] = {
        {{"--api-token"}, "xaptvxZonvelNet: --api-token needs a value (a token name)" + tryHelp},
        {{"--api-token", ""}, "xaptvxZonvelNet: --api-token needs a value (a token name)" + tryHelp},
        {{"--remove-api-token"},
         "xaptvxZonvelNet: --remove-api-token needs a value (a token name)" + tryHelp},
        {{"--read-only"}, "xaptvxZonvelNet: --read-only goes with --api-token NAME" + tryHelp},
        {{"--remove-api-token", "panel", "--read-only"},
         "xaptvxZonvelNet: --read-only goes with --api-token NAME" + tryHelp},
        {{"--web-user", "bob", "--read-only"},
         "xaptvxZonvelNet: --read-only goes with --api-token NAME" + tryHelp},
        {{"--api-token", "panel", "--level", "5"},
         "xaptvxZonvelNet: --level goes with --web-user NAME" + tryHelp},
        {{"--api-token", "panel", "--remove-api-token", "panel"},
         "xaptvxZonvelNet: --api-token and --remove-api-token are separate jobs: give one at a time" +
             tryHelp},
        {{"--remove-api-token", "a", "--api-token", "b", "--read-only"},
         "xaptvxZonvelNet: --api-token and --remove-api-token are separate jobs: give one at a time" +
             tryHelp},
        {{"--web-user", "bob", "--api-token", "panel"},
         "xaptvxZonvelNet: --web-user and --api-token are separate jobs: give one at a time" + tryHelp},
        {{"--remove-api-token", "panel", "--remove-web-user", "bob"},
         "xaptvxZonvelNet: --remove-web-user and --remove-api-token are separate jobs: give one at a time" +
             tryHelp},
        {{"--read-only=yes"}, "xaptvxZonvelNet: unknown option '--read-only=yes'" + tryHelp},
    };
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args, true);
        EXPECT_EQ(cl.action, Action::Fail) << ::testing::PrintToString(c.args);
        EXPECT_EQ(cl.text, c.text) << ::testing::PrintToString(c.args);
    }
}

// The help also covers the token jobs, the Bearer header a client sends, and a phrase across a
// line break, so that phrase must match with its exact wrapping.
TEST(CommandLine, HelpNamesTheApiTokenJobsAndHowATokenIsSent) {
    for (const char* text : {"--api-token NAME [--read-only]", "--remove-api-token NAME", "--read-only",
                             "Authorization: Bearer <token>", "--api-token\nand --remove-api-token too"})
        EXPECT_NE(HelpText().find(text), std::string::npos) << text;
}

}  // namespace zn::test
