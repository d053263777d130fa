/*
 * Builds the service's dotted version text from compile-time parts and answers the "-v" and "-h"
 * command-line words by writing to a stream the caller supplies.
 */
#include "app/version.h"

#include <cstring>

namespace {

constexpr int kMajor = 0;
constexpr int kMinor = 6;
constexpr int kPatch = 16;
constexpr const char* kBuild = "236";
constexpr const char* kBanner = "Machine telemetry service for the cloud IoT hub\n";

} // namespace

std::string versionText()
{
    return std::to_string(kMajor) + "." + std::to_string(kMinor) + "." + std::to_string(kPatch) +
           "." + kBuild;
}

bool answerCommandLine(int argc, const char* const* argv, std::ostream& out)
{
    // Scanning starts at index 0, so argv[0] is compared too; with argv {"app", "-x", "-h"} the
    // loop passes "-x" and answers on "-h".
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0) {
            out << versionText() << "\n" << kBanner;
            return true;
        }
        if (std::strcmp(argv[i], "-h") == 0) {
            out << "Telemetry app, version " << versionText() << "\n"
                << kBanner << "-v  Display version information\n"
                << "-h  Display this screen\n\n";
            return true;
        }
    }
    return false;
}
