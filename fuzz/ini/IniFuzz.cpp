// Fuzz target: the INI parser on any file content. Loading never crashes; once the gateway has saved a
// file, loading and saving it again gives the same bytes (no drift over years of restarts); and settings
// the gateway writes into a damaged file read back unchanged after a save and a fresh load, whatever
// else the file held.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "ini/IniTool.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
    static const fs::path p = [] {
        const fs::path f = fs::temp_directory_path() / ("zn-fuzz-ini-" + std::to_string(::getpid()));
        fs::create_directories(f);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("zn-fuzz-ini-" + std::to_string(::getpid())), ec);
        });
        return f;
    }();
    return p;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A setting the gateway itself would write: a section and key of letters and digits, any value on one line.
struct Setting {
    std::string section, key, value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    const std::string file = (Folder() / "t.ini").string();
    std::error_code ec;
    fs::remove(file + "_bck", ec);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(size));

    zn::IniTool ini;
    ini.Load(file);
    // Settings made from the input's own letters, so they collide with what the file holds.
    Setting settings[3];
    const auto name = [&](std::size_t from, std::size_t len) {
        std::string n;
        for (std::size_t i = from; i < data.size() && n.size() < len; ++i)
            if ((data[i] >= 'a' && data[i] <= 'z') || (data[i] >= 'A' && data[i] <= 'Z') ||
                (data[i] >= '0' && data[i] <= '9'))
                n.push_back(data[i]);
        return n.empty() ? std::string("K") : n;
    };
    for (std::size_t i = 0; i < 3; ++i) {
        settings[i].section = i == 2 ? settings[0].section : name(i * 7, 1 + i);
        settings[i].key = name(i * 13 + 3, 2 + i);
        settings[i].value = "v" + std::to_string(i) + name(i * 5, 3) + " =;[x]";
        ini.WriteKey(settings[i].section, settings[i].key, settings[i].value);
    }
    if (!ini.Save()) std::abort();
    const std::string first = ReadAll(file);

    zn::IniTool again;
    again.Load(file);
    // The last write of a section and key wins, as it does in memory.
    for (std::size_t i = 0; i < 3; ++i) {
        std::string expected = settings[i].value;
        for (std::size_t j = i + 1; j < 3; ++j) {
            const auto same = [](const std::string& a, const std::string& b) {
                if (a.size() != b.size()) return false;
                for (std::size_t k = 0; k < a.size(); ++k)
                    if (std::tolower(static_cast<unsigned char>(a[k])) !=
                        std::tolower(static_cast<unsigned char>(b[k])))
                        return false;
                return true;
            };
            if (same(settings[i].section, settings[j].section) && same(settings[i].key, settings[j].key))
                expected = settings[j].value;
        }
        if (again.Read(settings[i].section, settings[i].key, "<missing>") != expected) std::abort();
    }
    if (!again.Save()) std::abort();
    if (ReadAll(file) != first) std::abort();
    return 0;
}
