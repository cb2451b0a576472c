// ScriptFixture: a temporary application folder with a Scripts folder, and a log whose entries tests read
// back as "Type|Data".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "base/Text.h"
#include "process/Log.h"
#include "vbs/ScriptControl.h"

namespace zn::test {

// Evaluates an expression in module "T" of a control, as a script there would; an error reads
// "error <number>".
inline std::string EvalIn(vbs::ScriptControl& c, const std::string& expression) {
    vbs::ScriptModule* m = c.Module("T");
    if (!m) m = c.AddModule("T");
    c.Error().Clear();
    const vbs::Value v = m->Eval(expression);
    if (c.Error().Number != 0) return "error " + std::to_string(c.Error().Number);
    return vbs::ToText(v);
}

// Runs statements in module "T" of a control; false on an error (the control's Error tells which).
inline bool RunIn(vbs::ScriptControl& c, const std::string& code) {
    vbs::ScriptModule* m = c.Module("T");
    if (!m) m = c.AddModule("T");
    return m->AddCode(code);
}

class ScriptFixture : public ::testing::Test {
  protected:
    ScriptFixture() {
        std::filesystem::create_directories(dir.path() / "Scripts");
        std::filesystem::create_directories(dir.path() / "Config");
        log.SetStderrCopy(false);
        log.SetXapSink([this](const std::string& items) {
            const std::size_t type = items.find("Type\x01");
            const std::size_t data = items.find("Data\x01");
            entries.push_back(items.substr(type + 5, items.find('\0', type) - type - 5) + "|" +
                              items.substr(data + 5));
        });
    }

    void WriteScript(const std::string& name, const std::string& text) const {
        dir.Write("Scripts/" + name, text);
    }

    // The entries whose text contains needle.
    std::vector<std::string> Logged(const std::string& needle) const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.find(needle) != std::string::npos) out.push_back(e);
        return out;
    }

    TempDir dir;
    Log log;
    std::vector<std::string> entries;
};

}  // namespace zn::test
