// Conformance: each .vbs file under conformance/ runs in a fresh script control; what it prints with
// WScript.Echo must equal its lines starting with "'> ". An uncaught error prints one line
// "error NUMBER at LINE:COLUMN DESCRIPTION" and ends the script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "vbs/HostObject.h"
#include "vbs/ScriptControl.h"
#include "vbs/Value.h"

namespace zn::vbs {
namespace {

namespace fs = std::filesystem;

// Splits on '\n' and drops one trailing '\r' per line, so CRLF and LF files compare alike. A final
// newline adds no empty last line, because getline fails at end of input, but empty lines in the
// middle are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// A line whose first non-blank characters are "'>" yields whatever follows the single character
// after them. For example, "  '> 3" gives "3", and a bare "'>" gives an empty line.
std::vector<std::string> Expected(const std::string& source) {
    std::vector<std::string> out;
    for (const std::string& l : Lines(source)) {
        size_t p = l.find_first_not_of(" \t");
        if (p == std::string::npos || l.compare(p, 2, "'>") != 0) continue;
        std::string rest = l.substr(p + 2);
        out.push_back(rest.empty() ? rest : rest.substr(1));
    }
    return out;
}

// Each script gets a new control, so no state carries over between files. Echo joins its arguments
// with single spaces and prints objects as "[object]". Log text goes to the same stream with a
// "log: " prefix, so expected lines must include it.
std::string RunScript(const std::string& source) {
    std::ostringstream out;
    ScriptControl control;
    control.SetTimeout(20000);
    control.SetLog([&](const std::string& t) { out << "log: " << t << '\n'; });
    auto ws = std::make_shared<HostObject>("IHost");
    ws->addMethod("Echo", 0, -1, [&](const Args& a) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (i) out << ' ';
            const Value& v = a[i];
            out << (v.type == VType::Object ? std::string("[object]") : ToText(v));
        }
        out << '\n';
        return Value();
    });
    control.AddObject("WScript", ws, false);
    // A failed run still keeps everything printed before the error, and the error line comes last.
    if (!control.Global().AddCode(source)) {
        const ControlError& e = control.Error();
        out << "error " << e.Number << " at " << e.Line << ":" << e.Column << " " << e.Description << '\n';
    }
    return out.str();
}

std::vector<fs::path> Scripts() {
    std::vector<fs::path> files;
    for (auto& entry : fs::recursive_directory_iterator(ZN_VBS_CONFORMANCE_DIR))
        if (entry.path().extension() == ".vbs") files.push_back(entry.path());
    // Sorting keeps the order of the instantiated cases stable across directory listings.
    std::sort(files.begin(), files.end());
    return files;
}

class Conformance : public ::testing::TestWithParam<fs::path> {};

TEST_P(Conformance, PrintsWhatVBScriptPrints) {
    std::ifstream in(GetParam(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string source = ss.str();
    std::vector<std::string> want = Expected(source);
    // A file with no "'>" lines fails here instead of passing with empty output.
    ASSERT_FALSE(want.empty()) << "no expected output in " << GetParam();
    std::vector<std::string> got = Lines(RunScript(source));
    EXPECT_EQ(got, want) << GetParam();
}

// Test names are the path relative to the conformance folder without its extension, with every
// non-alphanumeric character turned into '_'. For example, "ops/mod-1.vbs" becomes "ops_mod_1".
std::string CaseName(const ::testing::TestParamInfo<fs::path>& info) {
    std::string rel = fs::relative(info.param, ZN_VBS_CONFORMANCE_DIR).replace_extension().string();
    for (char& c : rel)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return rel;
}

INSTANTIATE_TEST_SUITE_P(Scripts, Conformance, ::testing::ValuesIn(Scripts()), CaseName);

}  // namespace
}  // namespace zn::vbs
