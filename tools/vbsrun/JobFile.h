// JobFile: reads a Windows Script Host job file (.wsf) into the scripts it runs, in order: each
// <script src="..."/> element's file and each inline <script> element's text, with where they came from.
#pragma once

#include <string>
#include <vector>

namespace zn::vbs {

struct JobScript {
    std::string code;
    std::string file;   // the file errors name: the src file, or the job file for inline text
    int firstLine = 1;  // the line of the job file where inline text starts; 1 for src files
};

// The scripts of the first <job> (or of the whole text when it has none). A src path is read with "\" as
// "/", relative to the job file's folder, its file name matched ignoring case; a src that names no file
// there is looked for by its file name beside the job file (the gateway's jobs name their script one folder
// up). Only VBScript elements are taken. Returns false with error set when the job cannot run.
bool ReadJobFile(const std::string& jobPath, const std::string& text, std::vector<JobScript>& scripts,
                 std::string& error);

}  // namespace zn::vbs
