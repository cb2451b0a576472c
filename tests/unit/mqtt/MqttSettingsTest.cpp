/*
 * Checks how ReadMqttSettings builds MqttSettings from the [MQTT] section of the ini file, the
 * environment and an optional password file. Each test writes a section into the fixture's
 * directory and reads it through a MqttEnvironment whose variable lookup is the test's own map, so
 * each test sets its own environment values. A section without Host gives a bridge that is off and
 * logs nothing. A section the bridge cannot run with logs its reason once, plus one line saying
 * the bridge stays off.
 */
#include <map>

#include "MqttFixture.h"
#include "ini/Settings.h"
#include "mqtt/MqttSettings.h"

namespace zn::test {

class SettingsRead : public MqttFixture {
  protected:
    // Writes section MQTT of tvxXapZonvelNet.ini and reads it back.
    MqttSettings Read(const std::string& section) {
        // Each call overwrites the file, so every Read sees only the section it is given, under
        // its [MQTT] header.
        dir.Write("tvxXapZonvelNet.ini", "[MQTT]\r\n" + section);
        // The lookup returns null for a variable that is not in the map, which is how an unset
        // variable looks; the host name given here is what clientId defaults to, as
        // DefaultsAndEveryKey shows.
        MqttEnvironment env{dir.path(), "xaptvxZonvelNet-HOST", [this](const char* name) -> const char* {
                                const auto it = environment.find(name);
                                return it == environment.end() ? nullptr : it->second.c_str();
                            }};
        return ReadMqttSettings(ini, log, env);
    }
    // Variables the lookup in Read answers; tests set kMqttPasswordVariable here.
    std::map<std::string, std::string> environment;
};

TEST_F(SettingsRead, NoHostLeavesTheBridgeOff) {
    logLines.clear();
    EXPECT_FALSE(Read("").Enabled());
    EXPECT_FALSE(Read("Port=1883\r\nUser=u\r\n").Enabled());
    // A missing Host is not an error: nothing is logged, even when other keys are present.
    EXPECT_TRUE(logLines.empty());
}

TEST_F(SettingsRead, DefaultsAndEveryKey) {
    MqttSettings s = Read("Host=broker.lan\r\n");
    EXPECT_EQ(s.host, "broker.lan");
    EXPECT_EQ(s.port, 1883);
    EXPECT_EQ(s.clientId, "xaptvxZonvelNet-HOST");
    EXPECT_EQ(s.user, "");
    EXPECT_EQ(s.password, "");
    EXPECT_FALSE(s.tls);
    EXPECT_EQ(s.baseTopic, "zonvelnet");
    EXPECT_EQ(s.discoveryPrefix, "homeassistant");
    EXPECT_TRUE(s.retain);

    // Every key at once; TLS and the switches take True or False, and a trailing slash of a topic
    // is dropped.
    s = Read(
        "Host=10.0.0.5\r\nPort=11883\r\nClientId=garden\r\nUser=gw\r\nPassword=s3cret\r\nTLS=True\r\n"
        "CAFile=ca.crt\r\nBaseTopic=home/garden/\r\nDiscovery=False\r\nRetain=False\r\n");
    EXPECT_EQ(s.port, 11883);
    EXPECT_EQ(s.clientId, "garden");
    EXPECT_EQ(s.user, "gw");
    EXPECT_EQ(s.password, "s3cret");
    EXPECT_TRUE(s.tls);
    EXPECT_EQ(s.caFile, (dir.path() / "ca.crt").string());  // below Config
    EXPECT_EQ(s.baseTopic, "home/garden");
    EXPECT_EQ(s.discoveryPrefix, "");  // no discovery
    EXPECT_FALSE(s.retain);
    // With TLS on and no Port, the port defaults to 8883 instead of 1883; TLS also accepts 1.
    EXPECT_EQ(Read("Host=h\r\nTLS=1\r\n").port, 8883);
    // An absolute CAFile is kept as written, while a relative one is joined to the ini directory.
    EXPECT_EQ(Read("Host=h\r\nCAFile=/etc/ca.pem\r\n").caFile, "/etc/ca.pem");
    EXPECT_EQ(Read("Host=h\r\nDiscoveryPrefix=ha/\r\n").discoveryPrefix, "ha");
    // Nothing logged shows the password.
    for (const auto& l : logLines) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST_F(SettingsRead, ThePasswordComesFromTheEnvironmentThenAFileThenTheIniFile) {
    dir.Write("pw.txt", "from-file\r\nsecond line\r\n");
    const std::string all = "Host=h\r\nUser=u\r\nPassword=from-ini\r\nPasswordFile=pw.txt\r\n";
    // A PasswordFile beats Password from the ini file, and only the file's first line is used,
    // without its CRLF.
    EXPECT_EQ(Read(all).password, "from-file");
    EXPECT_EQ(Read("Host=h\r\nUser=u\r\nPassword=from-ini\r\n").password, "from-ini");
    // An absolute PasswordFile path is read as given.
    EXPECT_EQ(Read("Host=h\r\nUser=u\r\nPasswordFile=" + (dir.path() / "pw.txt").string() + "\r\n").password,
              "from-file");
    environment[kMqttPasswordVariable] = "from-env";
    EXPECT_EQ(Read(all).password, "from-env");
    environment[kMqttPasswordVariable] = "";  // set but empty: not a password
    // An empty variable falls back to the file instead of giving an empty password.
    EXPECT_EQ(Read(all).password, "from-file");
}

TEST_F(SettingsRead, SettingsTheBridgeCannotRunWithAreLoggedAndLeaveItOff) {
    const struct {
        const char* section;
        const char* logged;
    } cases[] = {
        {"Host=h\r\nPort=0\r\n", "Port 0 is not a port number"},
        {"Host=h\r\nPort=65536\r\n", "Port 65536 is not a port number"},
        {"Host=h\r\nPort=18x\r\n", "Port 18x is not a port number"},
        {"Host=h\r\nUser=u\r\nPasswordFile=missing.txt\r\n", "PasswordFile missing.txt cannot be read"},
        {"Host=h\r\nPassword=p\r\n", "has a password but no User"},
        {"Host=h\r\nBaseTopic=a/#\r\n", "BaseTopic \"a/#\" cannot be used"},
        {"Host=h\r\nBaseTopic=a/+/b\r\n", "BaseTopic \"a/+/b\" cannot be used"},
        {"Host=h\r\nBaseTopic=/a\r\n", "BaseTopic \"/a\" cannot be used"},
        {"Host=h\r\nBaseTopic=a//b\r\n", "BaseTopic \"a//b\" cannot be used"},
        {"Host=h\r\nBaseTopic=gr\xFCn\r\n", "cannot be used"},
        {"Host=h\r\nDiscoveryPrefix=ha/#\r\n", "DiscoveryPrefix \"ha/#\" cannot be used"},
    };
    // Each case clears the log first, so the counts of exactly one reason line and one stays-off
    // line belong to that section alone; topics with wildcards, a leading or doubled slash, or a
    // byte outside ASCII are refused.
    for (const auto& c : cases) {
        logLines.clear();
        EXPECT_FALSE(Read(c.section).Enabled()) << c.section;
        EXPECT_EQ(LogCount(c.logged), 1) << c.section;
        EXPECT_EQ(LogCount("the MQTT bridge stays off"), 1) << c.section;
    }
}

}  // namespace zn::test
