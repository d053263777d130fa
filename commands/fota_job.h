#pragma once
// A firmware-over-the-air job: checks the job document, downloads the signing
// certificate and the package into the stage, verifies the package's signature,
// unpacks it, checks every file's SHA-256 and tells each file's image module
// where its new image lies. Every step goes to the status observer through the
// firmware status report.

#include <string>

#include <nlohmann/json.hpp>

#include "commands/fota_environment.h"
#include "foundation/handoff_lock.h"
#include "foundation/observer.h"

class Fota_Job {
public:
    explicit Fota_Job(Fota_Environment environment = Fota_Environment());

    // The job's thread body. lock is held by the caller; it is released when the
    // job ends, on every way out and only there, after the last report and the
    // removals. Never throws.
    void run(const std::string& jobId, const std::string& jobDocument, Observer_Iface* reporter, Handoff_Lock* lock);

private:
    void execute(const std::string& jobId, const std::string& jobDocument, const Fota_Step_Context& context) const;
    bool checkDocument(const nlohmann::json& doc, const Fota_Step_Context& context) const;
    void prepareStage(const Fota_Step_Context& context) const;
    bool verifyFiles(const nlohmann::json& doc, const Fota_Step_Context& context) const;
    bool informImageModules(const nlohmann::json& doc, const Fota_Step_Context& context,
                            const std::string& jobId) const;
    void fail(int detail, const std::string& text, const Fota_Step_Context& context) const;
    void removeSetA(const nlohmann::json& doc, const Fota_Step_Context& context) const;
    void removeSetB(const nlohmann::json& doc, const Fota_Step_Context& context) const;

    Fota_Environment environment_;
};

// The job with the board's environment: what start-up installs as the firmware job runner.
void runFotaJob(std::string jobId, std::string jobDocument, Observer_Iface* reporter, Handoff_Lock* lock);

// Unpacks the stage's package into the stage (entries under their base names).
int unpackPackage(const Fota_Step_Context& context, const std::string& packageName);

// Tells the image module at imagePath ("/images/<module>") that its file is filePath.
int informImageModule(const std::string& imagePath, const std::string& filePath, const Fota_Step_Context& context,
                      const std::string& jobId);
