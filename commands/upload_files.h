#pragma once
// Files of the log and histogram uploads: the archive name, the temp file the
// data are gathered in, and the zip of that file.

#include <cstdint>
#include <string>

#include "commands/command_environment.h"

// tempDirectory + "/" + prefix + "_" + serial + "_" + local time + ".zip", the
// serial read at "/data/General/Serial" (after a failed read, the text the read
// left) with every character but ASCII letters and digits turned into "_", the
// time as "%b_%d_%Y_%H_%M_%S".
std::string buildUploadArchiveName(const std::string& prefix, const Command_Environment& environment);
// The log upload's archive name on the board: "/tmp/log_<serial>_<time>.zip".
std::string buildLogArchiveName();

// The last component of a path.
std::string fileNameOf(const std::string& path);

// A unique empty file made from a template ending in "XXXXXX".
struct Temp_File {
    std::string templatePath;  // as given, for messages
    std::string path;          // the file made; empty on failure
    int descriptor = -1;       // what mkstemp returned
    std::string errorText;     // the system's error text after the attempt

    // "File <template>, fd resp <descriptor>, <error text>": the extra text of a failed creation.
    std::string failureText() const;
};
Temp_File createTempFile(const std::string& templatePath);

// Zips source into archive as its one entry, then removes source whatever the
// outcome; a partial archive left by a failure is removed too. 0 or the zip's
// nonzero result.
int zipAndRemoveSource(const std::string& source, const std::string& archive);
