/*
 * Keeps the watering programs and the shared watering settings in memory and in one JSON file.
 * Load empties the book, then rebuilds it from the file by handing the watering object and each
 * program to the JSON readers; on any error the file is renamed aside and the book stays empty.
 * Add, Replace, Remove and SetWatering each build a changed copy, write it through Save and adopt
 * it in memory only after the write succeeded. nextId_ supplies the number of each new "p<N>" id
 * and is written to the file next to the programs.
 */
#include "programs/ProgramBook.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>

#include "base/DurableFile.h"
#include "process/Log.h"

namespace zn {

namespace {

// Routine name given to every log_.Trapped call in this file.
constexpr const char* kRoutine = "ProgramBook";

// Turns an object already parsed out of the file back into compact text, because ApplyWateringJson
// and ProgramFromJson read strings.
std::string Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

// Linear search by id. The pointer points into programs_, so any later Load, Add, Replace or
// Remove, which reassign that vector, leaves it dangling.
const Program* ProgramBook::Find(const std::string& id) const {
    const auto it =
        std::find_if(programs_.begin(), programs_.end(), [&](const Program& p) { return p.id == id; });
    return it == programs_.end() ? nullptr : &*it;
}

// Reset before anything is read, so an unreadable file leaves an empty book rather than the
// previous content.
bool ProgramBook::Load() {
    programs_.clear();
    watering_ = {};
    nextId_ = 1;
    std::error_code ec;
    // exists also returns false when it fails with ec set, so an inaccessible path is treated like
    // a missing one: an empty book and true.
    if (!std::filesystem::exists(file_, ec)) return true;
    std::string text;
    ReadWholeFile(file_, text);
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
    std::string why;
    // Everything is read into locals and adopted only at the end, once the whole file parsed.
    std::vector<Program> programs;
    WateringSettings watering;
    int nextId = 1;
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        why = "not JSON: " + parseError.errorString().toStdString();
    } else {
        const QJsonObject root = doc.object();
        // A missing or non-integer next_id gives 1 and anything below 1 is raised to 1; e.g.
        // next_id 0 becomes 1.
        nextId = std::max(1, root.value("next_id").toInt(1));
        // A missing watering object becomes {} and is applied to default settings, so absent
        // fields keep their defaults.
        if (!ApplyWateringJson(Compact(root.value("watering").toObject()), watering, why))
            why = "watering: " + why;
        for (const QJsonValue v : root.value("programs").toArray()) {
            // Stops at the first failure, including a failed watering object, so no program is
            // read after an error.
            if (!why.empty()) break;
            const QJsonObject o = v.toObject();
            // valves is null: stored programs are not checked against the valves in use, so a step
            // naming an unknown valve still loads.
            std::optional<Program> p = ProgramFromJson(Compact(o), nullptr, why);
            if (!p) {
                why.insert(0, "program " + o.value("id").toString().toStdString() + ": ");
                break;
            }
            // The API reader ignores "id", so it is taken from the stored object here; an id-less
            // program gets the next number, e.g. next_id 3 gives p3 and leaves nextId at 4.
            p->id = o.value("id").toString().toStdString();
            if (p->id.empty()) p->id = "p" + std::to_string(nextId++);
            programs.push_back(std::move(*p));
        }
    }
    if (!why.empty()) {
        // Kept aside for the user: the next save would overwrite it.
        std::filesystem::rename(file_, file_ + ".bad", ec);
        log_.Trapped(kRoutine, "The programs file " + file_ + " is unreadable (" + why +
                                   "); it was moved to " + file_ + ".bad and no program runs");
        // The book stays empty from the reset above.
        return false;
    }
    programs_ = std::move(programs);
    watering_ = watering;
    nextId_ = nextId;
    return true;
}

// Builds the file text by hand around the JSON writers, one program per line. Only the file is
// touched, never the members, so each caller decides whether to adopt the new state.
bool ProgramBook::Save(const std::vector<Program>& programs, const WateringSettings& watering, int nextId) {
    std::string text = "{\"version\":1,\"next_id\":" + std::to_string(nextId) +
                       ",\"watering\":" + WateringJson(watering) + ",\"programs\":[";
    for (std::size_t i = 0; i < programs.size(); ++i) {
        if (i) text += ",\n";
        text += StoredProgramJson(programs[i]);
    }
    text += "]}\n";
    std::string error;
    const std::string part = file_ + ".new";
    std::error_code ec;
    // Creates the data folder if absent; a failure here shows up as a write error below.
    std::filesystem::create_directories(std::filesystem::path(file_).parent_path(), ec);
    if (!WriteSynced(part, text, error) || !RenameSynced(part, file_, error)) {
        log_.Trapped(kRoutine, "The programs file " + file_ + " could not be written: " + error);
        return false;
    }
    return true;
}

// The new id comes from nextId_ and nextId_+1 is saved with it; e.g. nextId_ 5 gives p5 and
// next_id 6. The caller's program gets its id only after the write succeeded.
bool ProgramBook::Add(Program& program) {
    Program p = program;
    p.id = "p" + std::to_string(nextId_);
    std::vector<Program> programs = programs_;
    programs.push_back(p);
    if (!Save(programs, watering_, nextId_ + 1)) return false;
    programs_ = std::move(programs);
    ++nextId_;
    program.id = p.id;
    return true;
}

// False both for an unknown id and for a failed write.
bool ProgramBook::Replace(const Program& program) {
    std::vector<Program> programs = programs_;
    const auto it =
        std::find_if(programs.begin(), programs.end(), [&](const Program& p) { return p.id == program.id; });
    if (it == programs.end()) return false;
    *it = program;
    if (!Save(programs, watering_, nextId_)) return false;
    programs_ = std::move(programs);
    return true;
}

// nextId_ is not lowered, so the removed program's number is not handed out again by Add.
bool ProgramBook::Remove(const std::string& id) {
    std::vector<Program> programs = programs_;
    const auto it =
        std::find_if(programs.begin(), programs.end(), [&](const Program& p) { return p.id == id; });
    if (it == programs.end()) return false;
    programs.erase(it);
    if (!Save(programs, watering_, nextId_)) return false;
    programs_ = std::move(programs);
    return true;
}

// The settings are replaced whole; partial PUTs are merged by the caller through
// ApplyWateringJson.
bool ProgramBook::SetWatering(const WateringSettings& settings) {
    if (!Save(programs_, settings, nextId_)) return false;
    watering_ = settings;
    return true;
}

}  // namespace zn
