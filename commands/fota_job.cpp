/*
 * Runs one firmware job from its JSON document and reports each step's status. Fota_Job::run holds
 * the handoff lock for the whole job, builds the stage and step context, and catches any
 * exception. execute then parses the document, checks its members, empties and remakes the stage,
 * downloads certificate and package, checks the signature, unpacks through Stage_Writer, verifies
 * each file's SHA-256 and informs the image modules. The order matters: each step relies on
 * members and files the steps before it proved. A failure reports FOTA_STATUS_FAILED with its
 * detail and removes the stage files made so far, through removeSetA before unpacking and
 * removeSetB after.
 */
#include "commands/fota_job.h"

#include <syslog.h>

#include "commands/fota_download.h"
#include "commands/fota_verify.h"
#include "commands/image_module_client.h"
#include "foundation/curl_data_transfer.h"
#include "foundation/inflate_archive.h"
#include "foundation/json_parse.h"
#include "foundation/linux_fs_file.h"
#include "foundation/logger.h"
#include "foundation/status_codes.h"
#include "foundation/un_zip.h"
#include "foundation/uncompress_request.h"
#include "foundation/ws_images.h"
#include "foundation/ws_parameters.h"

namespace {

// Releases the firmware lock when the job's body is left, however it is left.
class Lock_Release {
public:
    // A null lock is allowed and leaves nothing to unlock.
    explicit Lock_Release(Handoff_Lock* lock) : lock_(lock) {}
    ~Lock_Release()
    {
        if (lock_ != nullptr) {
            lock_->unlock();
        }
    }
    Lock_Release(const Lock_Release&) = delete;
    Lock_Release& operator=(const Lock_Release&) = delete;

private:
    Handoff_Lock* lock_;
};

// Writes the package's entries into the stage, through its descriptor, except
// one named like the package, which would overwrite the archive being read. A
// refused entry counts as not written.
class Stage_Writer : public FS_Writer_Iface {
public:
    Stage_Writer(const Fota_Stage& stage, std::string packageName)
        : stage_(stage), packageName_(std::move(packageName))
    {
    }
    int append(std::string name, std::string contents) override
    {
        // The descriptor from openToAppend goes to writeTo, which owns and closes it. A negative
        // descriptor counts as a failed write.
        return allowed(name) ? writeTo(stage_.openToAppend(name), contents) : -1;
    }
    int write(std::string name, std::string contents) override
    {
        return allowed(name) ? writeTo(stage_.create(name), contents) : -1;
    }
    int rename(std::string from, std::string to) override
    {
        // Both names are checked, so a rename can neither move the package away nor put another
        // file in its place.
        return allowed(from) && allowed(to) ? stage_.rename(from, to) : -1;
    }
    int remove(std::string name) override { return allowed(name) ? stage_.remove(name) : -1; }

private:
    bool allowed(const std::string& name) const
    {
        if (name == packageName_) {
            logMessage(LOG_ERR, "fota: Package entry <%s> would replace the package, not written", name.c_str());
            return false;
        }
        return true;
    }

    // Takes ownership of fd. Example: -1 from a failed open returns -1 without writing.
    static int writeTo(int fd, const std::string& contents)
    {
        const File_Descriptor file(fd);
        return file.get() >= 0 && writeAll(file.get(), contents.data(), contents.size()) ? 0 : -1;
    }

    const Fota_Stage& stage_;
    std::string packageName_;
};

// Keeps the part after the last '/' or '\\'. For example, "fw/app.bin" gives "app.bin", and a name
// with no separator comes back whole.
std::string baseName(const std::string& name)
{
    const size_t separator = name.find_last_of("/\\");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

// The "fileName" of a file record when it is a string.
const std::string* recordFileName(const nlohmann::json& record)
{
    return record.is_object() ? fotaStringAt(record, "fileName") : nullptr;
}

std::string stringOr(const std::string* text, const std::string& otherwise)
{
    return text != nullptr ? *text : otherwise;
}

} // namespace

Fota_Job::Fota_Job(Fota_Environment environment) : environment_(std::move(environment)) {}

void Fota_Job::run(const std::string& jobId, const std::string& jobDocument, Observer_Iface* reporter,
                   Handoff_Lock* lock)
{
    // Built before the try, so the lock is released after a caught exception too, when run
    // returns.
    const Lock_Release release(lock);
    try {
        // Each run gets its own stage and context over the job's fixed environment.
        Fota_Stage stage(environment_.stageDirectory);
        const Fota_Step_Context context(environment_, reporter, stage);
        execute(jobId, jobDocument, context);
    } catch (const std::exception& error) {
        logMessage(LOG_ERR, "fota: Job ended by an exception: %s", error.what());
    } catch (...) {
        logMessage(LOG_ERR, "fota: Job ended by an unknown exception");
    }
}

void Fota_Job::execute(const std::string& jobId, const std::string& jobDocument,
                       const Fota_Step_Context& context) const
{
    logMessage(LOG_INFO, "fota: Checking document for jobId <%s>, doc <%s>", jobId.c_str(), jobDocument.c_str());
    // Clears what the previous job left in the report before this job's first step is sent with
    // its document.
    context.reportDefault();
    context.reportWithDocument(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_CHECK_DOC, "jobId <" + jobId + ">",
                               jobDocument);
    nlohmann::json doc;
    Json_Parse_Failure failure;
    if (!parseJsonLogged(jobDocument, doc, "fota: Exception when trying to parse job document <" + jobDocument + ">.",
                         failure)) {
        fail(FOTA_STATUS_DETAIL_PARSE_FAIL,
             "Id: " + std::to_string(failure.id) + ", At byte: " + std::to_string(failure.byte) +
                 ", Message: " + failure.message,
             context);
        return;
    }
    if (!checkDocument(doc, context)) {
        return;
    }
    logMessage(LOG_INFO, "fota: Starting fota install.");
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_START_INSTALL);
    prepareStage(context);

    logMessage(LOG_DEBUG, "fota: Starting payload and cert downloads");
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_DOWNLOAD);
    // A stage the job could not make itself fails the first file the download creates.
    if (downloadCertificate(doc, context) != 0 || downloadPackage(doc, context) != 0) {
        logMessage(LOG_ERR, "fota: Failed to download FOTA package files.");
        fail(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED, "", context);
        removeSetA(doc, context);
        return;
    }
    // checkDocument proved these members are strings, so get and the dereference below cannot
    // fail.
    const std::string packageName = doc["packageName"].get<std::string>();
    const std::string certName = doc["certName"].get<std::string>();
    const std::string signature = *fotaStringAt(doc, "signature.presign.signature");
    if (verifyPackageSignature(packageName, certName, signature, context, jobId) != 0) {
        logMessage(LOG_ERR, "fota: Signature verification for FOTA package failed.");
        fail(FOTA_STATUS_DETAIL_PKG_SIGNATURE_FAILED, "", context);
        removeSetA(doc, context);
        return;
    }
    // Unpacking may have written some files, so a failure from here on uses removeSetB, which also
    // removes the files named in the records.
    if (unpackPackage(context, packageName) != 0) {
        logMessage(LOG_ERR, "fota: Uncompressing FOTA package failed.");
        fail(FOTA_STATUS_DETAIL_UNZIP_PKG_FAILED, "", context);
        removeSetB(doc, context);
        return;
    }
    // verifyFiles runs to the end before informImageModules starts, so no module hears of any file
    // until all hashes have matched.
    if (!verifyFiles(doc, context) || !informImageModules(doc, context, jobId)) {
        removeSetB(doc, context);
        return;
    }
    logMessage(LOG_DEBUG, "fota: Done with inform.");
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_COMPLETED_INFORM);
    logMessage(LOG_INFO, "fota: Complete.");
    context.report(FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE);
    // The certificate and the files stay for the image modules until the next job.
    context.stage().remove(packageName);
}

// The members in their fixed order; names that would leave the stage are refused with the missing ones.
bool Fota_Job::checkDocument(const nlohmann::json& doc, const Fota_Step_Context& context) const
{
    // Each member found sends its CHECKING detail in turn, and the first absent or invalid one
    // fails with its own detail, so the report shows how far the check got.
    const std::string* packageName = fotaStringAt(doc, "packageName");
    if (packageName == nullptr || !isStageFileName(*packageName)) {
        logMessage(LOG_ERR, "fota: Error, no package name");
        fail(FOTA_STATUS_DETAIL_NO_PACKAGENAME, "", context);
        return false;
    }
    logMessage(LOG_DEBUG, "fota: Found packageName <%s>", packageName->c_str());
    context.report(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_PACKAGENAME);

    const std::string* certName = fotaStringAt(doc, "certName");
    // A certificate named like the package would share its stage file, so the package download
    // would overwrite the certificate.
    if (certName == nullptr || !isStageFileName(*certName) || *certName == *packageName) {
        logMessage(LOG_ERR, "fota: Error, no signing cert name");
        fail(FOTA_STATUS_DETAIL_NO_CERTNAME, "", context);
        return false;
    }
    logMessage(LOG_DEBUG, "fota: Found certName <%s>", certName->c_str());
    context.report(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_CERTNAME);

    const auto files = doc.find("files");
    // "files" must be a non-empty JSON object; its values are the file records that later steps
    // iterate.
    if (files == doc.end() || !files->is_object() || files->empty()) {
        logMessage(LOG_ERR, "fota: Error, no files array");
        fail(FOTA_STATUS_DETAIL_NO_FILES, "", context);
        return false;
    }
    logMessage(LOG_DEBUG, "fota: Found files array object");
    context.report(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_FILES);

    // Only presence is checked here; "fileSource"."size" is judged in downloadPackage.
    if (doc.find("fileSource") == doc.end()) {
        logMessage(LOG_DEBUG, "fota: Failed to find fileSource");
        fail(FOTA_STATUS_DETAIL_NO_FILESSOURCE, "", context);
        return false;
    }
    logMessage(LOG_DEBUG, "fota: Found filesSource object");
    context.report(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_FILESSOURCE);

    const std::string* packageUrl = fotaStringAt(doc, "fileSource.presign");
    if (packageUrl == nullptr) {
        logMessage(LOG_DEBUG, "fota: Failed to find fileSource presigned");
        fail(FOTA_STATUS_DETAIL_NO_PRESIGNED, "", context);
        return false;
    }
    logMessage(LOG_DEBUG, "fota: Found presigned payload url <%s>", packageUrl->c_str());
    context.report(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_PRESIGNED);

    const std::string* signature = fotaStringAt(doc, "signature.presign.signature");
    if (signature == nullptr) {
        logMessage(LOG_DEBUG, "fota: Failed to find signature");
        fail(FOTA_STATUS_DETAIL_NO_SIGNATURE, "", context);
        return false;
    }
    logMessage(LOG_INFO, "fota: Found signature <%s>", signature->c_str());
    context.report(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_SIGNATURE);

    const std::string* certUrl = fotaStringAt(doc, "certSource.presign");
    if (certUrl == nullptr) {
        logMessage(LOG_DEBUG, "fota: Failed to find cert source url");
        fail(FOTA_STATUS_DETAIL_NO_CERTURL, "", context);
        return false;
    }
    logMessage(LOG_DEBUG, "fota: Found presigned cert url <%s>", certUrl->c_str());
    context.report(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_CERTURL);
    return true;
}

// Empties and remakes the stage. A stage that cannot be emptied or made is
// reported and the job goes on, but with no stage to create its files in.
void Fota_Job::prepareStage(const Fota_Step_Context& context) const
{
    Fota_Stage& stageDirectory = context.stage();
    const std::string& stage = stageDirectory.directory();
    // removeAll returns the count of removed entries, which is only reported.
    const std::uintmax_t count = stageDirectory.removeAll();
    logMessage(LOG_DEBUG, "fota: Removed <%llu> files from fota stage.", static_cast<unsigned long long>(count));
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_RM_STAGE, " " + std::to_string(count) + "files.");
    // If the stage survives removeAll, it is not remade. The job continues on whatever the
    // directory holds.
    if (stageDirectory.exists()) {
        logMessage(LOG_ERR, "fota: Fota stage <%s> exists but should have been removed!", stage.c_str());
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_STAGE_NOT_CLEAR, "<" + stage + ">");
        return;
    }
    // make's result is only reported. A failure shows up when the download first creates a file.
    if (stageDirectory.make()) {
        logMessage(LOG_DEBUG, "fota: Created fota staging directory <%s>.", stage.c_str());
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_MK_STAGE, "<" + stage + ">");
    } else {
        logMessage(LOG_ERR, "fota: Failed to created fota staging directory <%s>!", stage.c_str());
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_MK_STAGE_FAIL, "<" + stage + ">");
    }
}

// Every record must be well formed and name a plain file other than the package
// and the certificate; then its file's SHA-256 must match.
bool Fota_Job::verifyFiles(const nlohmann::json& doc, const Fota_Step_Context& context) const
{
    const std::string& packageName = doc["packageName"].get_ref<const std::string&>();
    const std::string& certName = doc["certName"].get_ref<const std::string&>();
    // Records are visited in the sorted order of their keys, as nlohmann::json keeps object keys
    // in a std::map.
    for (const auto& record : doc["files"]) {
        const std::string* fileName = recordFileName(record);
        const std::string* value = record.is_object() ? fotaStringAt(record, "checksum.inline.value") : nullptr;
        // One bad record fails the whole set before any later hash is checked. A record naming the
        // package or certificate is refused even if its hash would match.
        if (fileName == nullptr || value == nullptr || !isStageFileName(*fileName) || *fileName == packageName ||
            *fileName == certName) {
            logMessage(LOG_ERR, "fota: Invalid Fota package files array");
            fail(FOTA_STATUS_DETAIL_INVALID_FILES_ARRAY, "", context);
            return false;
        }
        logMessage(LOG_DEBUG, "fota: Verifying hash for <%s>, hash <%s>", fileName->c_str(), value->c_str());
        // The first file whose checksum does not match ends the loop, and its name goes into the
        // failure text.
        if (verifyFileChecksum(*fileName, *value, context) != 0) {
            logMessage(LOG_ERR, "fota: Hash verification for <%s> failed.", fileName->c_str());
            fail(FOTA_STATUS_DETAIL_VERIFY_FILE_HASH_FAILED, "<" + *fileName + ">", context);
            return false;
        }
    }
    return true;
}

// Only once every file passed its hash does any image module hear of one.
bool Fota_Job::informImageModules(const nlohmann::json& doc, const Fota_Step_Context& context,
                                  const std::string& jobId) const
{
    for (const auto& record : doc["files"]) {
        // verifyFiles ran first in execute, so every record here is an object with a string
        // "fileName".
        const std::string fileName = stringOr(recordFileName(record), "");
        const std::string* module = fotaStringAt(record, "imageModule");
        if (module == nullptr) {
            logMessage(LOG_ERR, "fota: Image name not found for <%s>.", fileName.c_str());
            fail(FOTA_STATUS_DETAIL_IMAGE_NAME_MISSING, "<" + fileName + ">", context);
            return false;
        }
        logMessage(LOG_DEBUG, "fota: Inform step.");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_START_INFORM);
        // The module name is joined to "/images/" as it stands; informImageModule checks it names
        // one image.
        const std::string imagePath = "/images/" + *module;
        // The module is given the file's full stage path, not its bare name.
        if (informImageModule(imagePath, context.stagePath(fileName), context, jobId) != 0) {
            logMessage(LOG_ERR, "fota: Inform for image <%s> failed.", imagePath.c_str());
            fail(FOTA_STATUS_DETAIL_INFORM_FAILED, "<" + imagePath + ">", context);
            return false;
        }
    }
    return true;
}

// Every failure of a step goes through here as FOTA_STATUS_FAILED with its detail and text.
void Fota_Job::fail(int detail, const std::string& text, const Fota_Step_Context& context) const
{
    context.report(FOTA_STATUS_FAILED, detail, text);
}

// Removals ignore missing files and names that would leave the stage.
void Fota_Job::removeSetA(const nlohmann::json& doc, const Fota_Step_Context& context) const
{
    context.stage().remove(stringOr(fotaStringAt(doc, "packageName"), ""));
    context.stage().remove(stringOr(fotaStringAt(doc, "certName"), ""));
}

// Runs after unpacking, so besides the package and certificate it removes each record's file.
void Fota_Job::removeSetB(const nlohmann::json& doc, const Fota_Step_Context& context) const
{
    removeSetA(doc, context);
    for (const auto& record : doc["files"]) {
        context.stage().remove(stringOr(recordFileName(record), ""));
    }
}

// Runs with a default Fota_Environment, that is, the board's stage, web service, sleeper, limits
// and report.
void runFotaJob(std::string jobId, std::string jobDocument, Observer_Iface* reporter, Handoff_Lock* lock)
{
    Fota_Job().run(jobId, jobDocument, reporter, lock);
}

int unpackPackage(const Fota_Step_Context& context, const std::string& packageName)
{
    const Fota_Stage& stage = context.stage();
    // The zip reader opens a path: it gets the package already opened through
    // the stage. An empty path fails to open as a missing package does.
    const File_Descriptor package(stage.openToRead(packageName));
    // /proc/self/fd/N is the Linux path of this process's open descriptor N, so the zip reader
    // opens the very file the stage opened.
    const std::string packageAtDescriptor =
        package.get() >= 0 ? "/proc/self/fd/" + std::to_string(package.get()) : std::string();
    // The writer refuses an entry named like the package, and that refusal makes written fall
    // short of inArchive.
    Stage_Writer writer(stage, packageName);
    un_zip reader;
    Inflate_Archive inflater(&writer, &reader);
    Uncompress_Request request(packageAtDescriptor, &inflater);
    request.execute();
    const int inArchive = request.filesInArchive();
    const int written = request.filesWritten();
    const std::vector<std::string> names = request.fileNames();

    logMessage(LOG_DEBUG, "fota: Uncompressing payload. Uncompressed <%d> files.", inArchive);
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_UNZIP_FILES_NUM,
                   "<" + std::to_string(inArchive) + "> files.");
    for (const std::string& name : names) {
        logMessage(LOG_DEBUG, "fota: Uncompressing payload. files: <%s>", name.c_str());
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_UNZIP_FILES_NAME, " " + name);
    }
    logMessage(LOG_DEBUG, "fota: Uncompressing payload. Done.");
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_UNZIP_DONE);
    // Success needs every archive entry written. Example: 4 entries with 1 refused gives 3 != 4,
    // and the step fails.
    if (written == inArchive) {
        return 0;
    }
    logMessage(LOG_ERR, "fota: Uncompressing payload. Error files written <%d> != files in archive <%d>.", written,
               inArchive);
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_UNZIP_ERR_NUM_FILES,
                   "<" + std::to_string(written) + "> != files in archive <" + std::to_string(inArchive) + ">.");
    // Cleanup removes the package and each entry by its base name, so "fw/app.bin" removes
    // "app.bin" from the stage.
    stage.remove(packageName);
    for (const std::string& name : names) {
        stage.remove(baseName(name));
    }
    return -1;
}

int informImageModule(const std::string& imagePath, const std::string& filePath, const Fota_Step_Context& context,
                      const std::string&)
{
    const Web_Service_Address& webService = context.environment().webService;
    Curl_Data_Transfer transfer;
    // The status reader and the image writer share one transfer object and the same host and port.
    WS_Parameters statusReader(webService.host, webService.port, &transfer, WS_RESOURCE_IMAGES, "/data/image");
    WS_Images writer(webService.host, webService.port, &transfer, "update");
    Image_Module_Client client(&statusReader, &writer);

    logMessage(LOG_DEBUG, "fota: Inform for <%s>, with file <%s>.", imagePath.c_str(), filePath.c_str());
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_INFORM_SEND,
                   "<" + imagePath + ">, with file <" + filePath + ">");
    // The module name comes from the cloud: it must name one image, not a path below another.
    const std::string prefix = "/images/";
    // The name after "/images/" must pass isStageFileName; a path that does not start with
    // "/images/" fails outright.
    const bool oneImage =
        imagePath.compare(0, prefix.size(), prefix) == 0 && isStageFileName(imagePath.substr(prefix.size()));
    // Short-circuit: writeImagePath is called only for a path that passed the check, and either
    // failure returns -1 after one report.
    if (!oneImage || client.writeImagePath(imagePath, filePath) != 0) {
        logMessage(LOG_DEBUG, "fota: Inform failed for <%s>.", filePath.c_str());
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_INFORM_FAILED, "For <" + filePath + ">");
        return -1;
    }
    return 0;
}
