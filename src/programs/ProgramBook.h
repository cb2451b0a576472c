// ProgramBook: the programs and the watering settings, kept in Data/Programs.json. Every change is written
// at once, crash-safe (a new file synced, then renamed over the old one): a kill during a save leaves the
// old or the new content, never less.
#pragma once

#include <string>
#include <vector>

#include "programs/Program.h"

namespace zn {

class Log;

class ProgramBook {
  public:
    ProgramBook(std::string file, Log& log) : file_(std::move(file)), log_(log) {}

    // Reads the file; a missing file is an empty book; an unreadable one is logged, kept aside as
    // "<file>.bad" and the book starts empty. False when the file was unreadable.
    bool Load();

    const std::vector<Program>& Programs() const { return programs_; }
    const Program* Find(const std::string& id) const;
    const WateringSettings& Watering() const { return watering_; }

    // Each writes the file; false (logged) when it could not be written, with nothing changed in memory.
    // Add gives the program its id.
    bool Add(Program& program);
    bool Replace(const Program& program);
    bool Remove(const std::string& id);
    bool SetWatering(const WateringSettings& settings);

    const std::string& File() const { return file_; }

  private:
    bool Save(const std::vector<Program>& programs, const WateringSettings& watering, int nextId);

    std::string file_;
    Log& log_;
    std::vector<Program> programs_;
    WateringSettings watering_;
    int nextId_ = 1;
};

}  // namespace zn
