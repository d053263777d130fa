#pragma once
// "UPLOAD_HISTOGRAMS": reads the machine's histograms from the local web
// service, zips them, uploads the archive to a pre-signed file-storage URL
// within the call, and after a successful upload tells the machine to reset
// them. Nothing is kept between calls.

#include <string>

#include "commands/command_environment.h"

std::string runUploadHistogramsCommand(const std::string& message, const Command_Environment& environment);
