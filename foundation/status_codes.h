/*
 * Each list is a function-like macro that takes another macro X and calls it once per entry, so
 * whoever passes X decides what an entry becomes: an enumerator here, an array element in
 * status_codes.cpp. Seven lists feed seven enumerations. Six are status or detail lists served by
 * name and message lookups, and the seventh, the response codes, is served by a message lookup
 * only. The lookups take a plain int, so any number can be asked for, and numbers outside a list
 * give fallback text instead of failing. A code changes by editing its X(...) line alone.
 */
#pragma once
// Status codes reported to the cloud: command, device-twin and firmware-job
// statuses with their details, each with a name and a message text, and the
// response codes with their message texts. Codes, names and texts are part of
// the cloud protocol and must stay exactly as they are.
//
// Each list below holds one line per code: X(enumerator, code, message). The
// enumerations and the lookup tables are both made from these lists, so a
// code's name is always its enumerator's spelling. The codes of one status or
// detail list are consecutive, lowest first.

#include <string>

// Runs from -1 to 2, so commandStatusName(-1) gives "COMMAND_STATUS_FAILURE" while
// commandStatusMessage(3) gives "Unknown Command Status Code". A new status can only take 3 at the
// end or -2 at the start. Any other number, or an entry out of order, stops the build at the
// consecutive check in status_codes.cpp.
#define COMMAND_STATUS_CODES(X) \
    X(COMMAND_STATUS_FAILURE, -1, "Command failed.") \
    X(COMMAND_STATUS_SUCCESS, 0, "Command completed successfully.") \
    X(COMMAND_STATUS_RECEIVED, 1, "Command received.") \
    X(COMMAND_STATUS_WAIT, 2, "Command working. Please wait.")

// Codes 0 through 30, 31 entries. With a lowest code of 0 the table position equals the code, so
// commandStatusDetailMessage(12) reads entry 12, "Bad return value from thread". 31 or any
// negative number gives the unknown text. Every line but the last ends in a backslash to keep the
// list one macro, so appending an entry means adding a backslash to the line that was last.
#define COMMAND_STATUS_DETAIL_CODES(X) \
    X(COMMAND_STATUS_DETAIL_NO_METHOD, 0, "No method output found.") \
    X(COMMAND_STATUS_DETAIL_NO_METADATA, 1, "Missing metadata object.") \
    X(COMMAND_STATUS_DETAIL_NO_UUID, 2, "Missing message_UUID.") \
    X(COMMAND_STATUS_DETAIL_NO_COMMAND, 3, "Missing message_command.") \
    X(COMMAND_STATUS_DETAIL_PARSE_FAIL, 4, "Failed to parse command payload.") \
    X(COMMAND_STATUS_DETAIL_NO_UPLOAD_DEST, 5, "Upload destination not found.") \
    X(COMMAND_STATUS_DETAIL_PARAM_START_FAIL_REGEX, 6, "Start parameter failed regex check.") \
    X(COMMAND_STATUS_DETAIL_PARAM_END_FAIL_REGEX, 7, "End parameter failed regex check.") \
    X(COMMAND_STATUS_DETAIL_TEMP_LOG_FAIL_CREATE, 8, "Failed to create temp log file.") \
    X(COMMAND_STATUS_DETAIL_COMPRESSION_FAILED, 9, "Payload failed to compress.") \
    X(COMMAND_STATUS_DETAIL_UPLOAD_FAILED, 10, "Payload failed to upload.") \
    X(COMMAND_STATUS_DETAIL_UPLOAD_SUCCEEDED, 11, "Payload data uploaded.") \
    X(COMMAND_STATUS_DETAIL_BAD_THREAD_RESP, 12, "Bad return value from thread") \
    X(COMMAND_STATUS_DETAIL_HELLO_WORLD, 13, "HELLO WORLD") \
    X(COMMAND_STATUS_DETAIL_ARGUMENT_FAILED, 14, "Failed to get argument from observer.") \
    X(COMMAND_STATUS_DETAIL_PAYLOAD_SENT, 15, "Published operational payload.") \
    X(COMMAND_STATUS_DETAIL_PAYLOAD_FAIL_SEND, 16, "Failed to publish payload.") \
    X(COMMAND_STATUS_DETAIL_NONE, 17, "NT") \
    X(COMMAND_STATUS_DETAIL_REBOOT_FAIL_NO_RESOURCES, 18, "Reboot command with no rebootResources") \
    X(COMMAND_STATUS_DETAIL_REBOOT_PARAM_NO_TIMEFRAME, 19, "Reboot start and end parameters missing.") \
    X(COMMAND_STATUS_DETAIL_REBOOT_FAIL_SEND, 20, "Reboot command(s) failed.") \
    X(COMMAND_STATUS_DETAIL_REBOOT_SENT, 21, "Reboot command(s) sent.") \
    X(COMMAND_STATUS_DETAIL_REBOOT_OUTSIDE_TIMEFRAME, 22, "Reboot command invalid time frame.") \
    X(COMMAND_STATUS_DETAIL_IMAGES_PARSE_FAIL, 23, "Ws images resource parse failed.") \
    X(COMMAND_STATUS_DETAIL_IMAGES_FAIL_RETRIEVE, 24, "Failed to get ws images resource.") \
    X(COMMAND_STATUS_DETAIL_IMAGES_MISSING_ARRAY, 25, "Images array not found in ws images.") \
    X(COMMAND_STATUS_DETAIL_IMAGES_FAIL_UPDATE, 26, "Failed to update images resource.") \
    X(COMMAND_STATUS_DETAIL_IMAGES_UPDATED, 27, "Sent commands to images resource.") \
    X(COMMAND_STATUS_DETAIL_HISTOGRAM_PARSE_FAIL, 28, "Ws histogram resource parse failed.") \
    X(COMMAND_STATUS_DETAIL_HISTOGRAM_FAIL_RETRIEVE, 29, "Failed to get ws histogram resource.") \
    X(COMMAND_STATUS_DETAIL_PARAM_COMPRESSION_FAIL_REGEX, 30, "Compression parameter failed regex check.")

// Runs from -2 to 1 with success as the lowest number, so the table position is the code plus 2:
// twinStatusName(0) reads position 2, "TWIN_STATUS_REJECTED". A bare 0 therefore means rejected
// here but success in the command and fota status lists, so a number must always go to the lookup
// of its own list.
#define TWIN_STATUS_CODES(X) \
    X(TWIN_STATUS_SUCCESS, -2, "Client processed the twin desired.") \
    X(TWIN_STATUS_FAIL, -1, "Client failed to process twin desired.") \
    X(TWIN_STATUS_REJECTED, 0, "Client rejected the twin update.") \
    X(TWIN_STATUS_PARTIAL, 1, "Client partially processed twin desired.")

// Codes 0 through 15. twinStatusDetailMessage(14) gives "Desired document empty." and 16 gives
// "Unknown Twin Status Detail Code". TWIN_STATUS_DETAIL_NONE holds 10 in the middle, yet a new
// detail still has to take 16 at the end, or -1 at the start, rather than follow it.
#define TWIN_STATUS_DETAIL_CODES(X) \
    X(TWIN_STATUS_DETAIL_NULL_VALUE, 0, "Null value- no action taken.") \
    X(TWIN_STATUS_DETAIL_WRITE_FAILED, 1, "Failed to write twin parameter.") \
    X(TWIN_STATUS_DETAIL_WRITE_SUCCESS, 2, "Write successful.") \
    X(TWIN_STATUS_DETAIL_NULL_OBJECT, 3, "Null object- no action taken.") \
    X(TWIN_STATUS_DETAIL_NO_VERSION, 4, "Invalid desired object- no version.") \
    X(TWIN_STATUS_DETAIL_INVALID, 5, "Invalid twin object.") \
    X(TWIN_STATUS_DETAIL_INFERIOR_VERSION, 6, "Desired document- inferior version.") \
    X(TWIN_STATUS_DETAIL_BAD_STATE, 7, "Bad twin state.") \
    X(TWIN_STATUS_DETAIL_PARSE_FAIL, 8, "Failed to parse desired document.") \
    X(TWIN_STATUS_DETAIL_NO_ITEMS, 9, "No items to process.") \
    X(TWIN_STATUS_DETAIL_NONE, 10, "NT") \
    X(TWIN_STATUS_DETAIL_ALL_FAIL, 11, "All items failed.") \
    X(TWIN_STATUS_DETAIL_ALL_SUCCESS, 12, "All items succeeded.") \
    X(TWIN_STATUS_DETAIL_SOME_ITEMS, 13, "Document partially processed.") \
    X(TWIN_STATUS_DETAIL_EMPTY_PAYLOAD, 14, "Desired document empty.") \
    X(TWIN_STATUS_DETAIL_FOTA_PARSE_FAIL, 15, "Failed to parse fota status object.")

// Runs from -2 to 3, six entries, positioned at code plus 2. fotaStatusName(1) reads position 3,
// "FOTA_STATUS_ACCEPTED". fotaStatusName(4) reaches position 6, one past the end, and gives
// "Unknown Fota Status Code".
#define FOTA_STATUS_CODES(X) \
    X(FOTA_STATUS_REJECTED, -2, "Fota job was rejected.") \
    X(FOTA_STATUS_FAILED, -1, "Fota job failed.") \
    X(FOTA_STATUS_SUCCESS, 0, "Fota job completed successfully.") \
    X(FOTA_STATUS_ACCEPTED, 1, "Fota job accepted for processing.") \
    X(FOTA_STATUS_CHECKING, 2, "Fota checking job document.") \
    X(FOTA_STATUS_IN_PROGRESS, 3, "Fota job execution in progress.")

// Codes 0 through 78, 79 entries, with the position equal to the code. The lookups hand back each
// text exactly as written, with no formatting, so entry 55, "Uncompressing payload. Files
// written", comes back without any count. Changing a text here changes what every lookup of that
// code returns.
#define FOTA_STATUS_DETAIL_CODES(X) \
    X(FOTA_STATUS_DETAIL_CHECK_DOC, 0, "Checking job document.") \
    X(FOTA_STATUS_DETAIL_START_INSTALL, 1, "Starting job install.") \
    X(FOTA_STATUS_DETAIL_FOTA_COMPLETE, 2, "Complete.") \
    X(FOTA_STATUS_DETAIL_PARSE_FAIL, 3, "Exception when trying to parse job document.") \
    X(FOTA_STATUS_DETAIL_PACKAGENAME, 4, "Found packageName string property.") \
    X(FOTA_STATUS_DETAIL_NO_PACKAGENAME, 5, "Installed packages must have packageName string property.") \
    X(FOTA_STATUS_DETAIL_FILES, 6, "Found files array.") \
    X(FOTA_STATUS_DETAIL_NO_FILES, 7, "Files array missing or invalid") \
    X(FOTA_STATUS_DETAIL_FILESSOURCE, 8, "Found filesSource object.") \
    X(FOTA_STATUS_DETAIL_NO_FILESSOURCE, 9, "Files filesSource object missing.") \
    X(FOTA_STATUS_DETAIL_PRESIGNED, 10, "Found fileSource presigned.") \
    X(FOTA_STATUS_DETAIL_NO_PRESIGNED, 11, "Failed to find fileSource presigned.") \
    X(FOTA_STATUS_DETAIL_SIGNATURE, 12, "Found package signature.") \
    X(FOTA_STATUS_DETAIL_NO_SIGNATURE, 13, "Failed to find package signature.") \
    X(FOTA_STATUS_DETAIL_CERTURL, 14, "Found presigned cert url.") \
    X(FOTA_STATUS_DETAIL_NO_CERTURL, 15, "Failed to find presigned cert url.") \
    X(FOTA_STATUS_DETAIL_RM_STAGE, 16, "Removed files from stage.") \
    X(FOTA_STATUS_DETAIL_STAGE_NOT_CLEAR, 17, "Fota stage exists but should have been cleared!") \
    X(FOTA_STATUS_DETAIL_MK_STAGE, 18, "Created fota staging directory.") \
    X(FOTA_STATUS_DETAIL_MK_STAGE_FAIL, 19, "Failed to create fota staging directory.") \
    X(FOTA_STATUS_DETAIL_DOWNLOAD, 20, "Starting cert and package downloads.") \
    X(FOTA_STATUS_DETAIL_DOWNLOAD_CERT, 21, "Attempting to download signing cert.") \
    X(FOTA_STATUS_DETAIL_CERT_CURL_INIT_FAIL, 22, "Cert download failed to init curl.") \
    X(FOTA_STATUS_DETAIL_CERT_FILE_PTR, 23, "Cert download failed to create file pointer.") \
    X(FOTA_STATUS_DETAIL_CERT_CURL_PERFORM, 24, "Cert download failed. Curl easy perform error.") \
    X(FOTA_STATUS_DETAIL_CERT_URL, 25, "Cert download failed. No cert source.") \
    X(FOTA_STATUS_DETAIL_CERT_COMPLETE, 26, "Cert download completed.") \
    X(FOTA_STATUS_DETAIL_DOWNLOAD_PKG, 27, "Attempting to download Package.") \
    X(FOTA_STATUS_DETAIL_PKG_CURL_INIT_FAIL, 28, "Package download failed to init curl.") \
    X(FOTA_STATUS_DETAIL_PKG_FILE_PTR, 29, "Package download failed to create file pointer.") \
    X(FOTA_STATUS_DETAIL_PKG_CURL_PERFORM, 30, "Package download failed. Curl easy perform error.") \
    X(FOTA_STATUS_DETAIL_PKG_URL, 31, "Download package failed- no file source.") \
    X(FOTA_STATUS_DETAIL_PKG_RETRY, 32, "Retry download.") \
    X(FOTA_STATUS_DETAIL_PKG_RETRY_FAILED, 33, "Package download retries exhausted; curl error.") \
    X(FOTA_STATUS_DETAIL_PKG_DOWNLOADED, 34, "Package Downloaded.") \
    X(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED, 35, "Failed to download FOTA package files.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE, 36, "Verify signature operation.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_FAIL_OPEN, 37, "Verify signature- failed to open cert file.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_OPEN, 38, "Verify signature- opened cert file.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_DER, 39, "Verify signature- cert file DER formatted.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_INVALID, 40, "Verify signature- cert file invalid.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PEM, 41, "Verify signature- cert file PEM formatted.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PUB, 42, "Verify signature got pub key ok.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PUB_FAILED, 43, "Verify signature- failed to get pub key.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_ECDSA, 44, "Verify signature- Key is ECDSA.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_FUNCTION_INIT_FAIL, 45, "Verify signature- Error EVP_DigestVerifyInit") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_FUNCTION_UPDATE_FAIL, 46, "Verify signature- Error EVP_DigestVerifyUpdate") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_BASE64_DECODED, 47, "Verify signature- base64 decoded.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_BASE64_DECODE_FAILED, 48, "Verify signature- failed to convert base64 signature.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_FUNCTION_FAIL, 49, "Verify signature- Error EVP_DigestVerifyFinal failed.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_FAIL, 50, "Verify signature- Error EVP_DigestVerifyFinal: Signature could not be verified.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFIED, 51, "Signature verified Ok.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_NOT_ECDSA, 52, "Verify signature- Error ERR_KEY_INVALID: Not an ECDSA key.") \
    X(FOTA_STATUS_DETAIL_PKG_SIGNATURE_FAILED, 53, "Signature verification for FOTA package failed.") \
    X(FOTA_STATUS_DETAIL_UNZIP, 54, "Uncompressing payload.") \
    X(FOTA_STATUS_DETAIL_UNZIP_FILES_NUM, 55, "Uncompressing payload. Files written") \
    X(FOTA_STATUS_DETAIL_UNZIP_FILES_NAME, 56, "Uncompressing payload. File") \
    X(FOTA_STATUS_DETAIL_UNZIP_DONE, 57, "Uncompressing payload. Done.") \
    X(FOTA_STATUS_DETAIL_UNZIP_ERR_NUM_FILES, 58, "Uncompressing payload. Number of files written not equal to files in archive.") \
    X(FOTA_STATUS_DETAIL_UNZIP_PKG_FAILED, 59, "Uncompressing FOTA package failed.") \
    X(FOTA_STATUS_DETAIL_INVALID_FILES_ARRAY, 60, "Invalid Fota package files array.") \
    X(FOTA_STATUS_DETAIL_VERIFY_FILE_HASH, 61, "Verifying file hash.") \
    X(FOTA_STATUS_DETAIL_VERIFY_HASH_FILE_NOT_FOUND, 62, "Error file failed to open or file not found.") \
    X(FOTA_STATUS_DETAIL_VERIFY_HASH_SHA256_BYTES, 63, "Hash verify; sha256 bytes.") \
    X(FOTA_STATUS_DETAIL_VERIFY_HASH_HEX_BYTES, 64, "Hash verify; sha256 hex.") \
    X(FOTA_STATUS_DETAIL_VERIFY_HASH_SUCCESS, 65, "Hash verify success.") \
    X(FOTA_STATUS_DETAIL_VERIFY_HASH_FAILED, 66, "Inner hash verify failed.") \
    X(FOTA_STATUS_DETAIL_VERIFY_FILE_HASH_FAILED, 67, "Hash verification failed.") \
    X(FOTA_STATUS_DETAIL_IMAGE_NAME_MISSING, 68, "Target image name missing.") \
    X(FOTA_STATUS_DETAIL_START_INFORM, 69, "Inform step.") \
    X(FOTA_STATUS_DETAIL_INFORM_SEND, 70, "Informing image with file path.") \
    X(FOTA_STATUS_DETAIL_INFORM_FAILED, 71, "Inform image with file path failed.") \
    X(FOTA_STATUS_DETAIL_COMPLETED_INFORM, 72, "Inform complete.") \
    X(FOTA_STATUS_DETAIL_CERTNAME, 73, "Found certName string property.") \
    X(FOTA_STATUS_DETAIL_NO_CERTNAME, 74, "Fota packages must have certName string property.") \
    X(FOTA_STATUS_DETAIL_FOTA_LOCKED, 75, "Fota already locked.") \
    X(FOTA_STATUS_DETAIL_PKG_SIZE_MISMATCH, 76, "Package size mismatch.") \
    X(FOTA_STATUS_DETAIL_NO_PKG_SIZE, 77, "Download package failed- no package size.") \
    X(FOTA_STATUS_DETAIL_HTTP_CODE, 78, "Received non 2XX http code.")

// Unlike the lists above, these codes have gaps: -220 and -212 have no entry, and nothing lies
// between -200 and -100, -100 and 0, or 7 and 99. status_codes.cpp requires only that they rise
// strictly and builds no name table for them, so responseCodeMessage(-220) falls through to
// "Unknown Nelo_Response_Code: -220".
#define NELO_RESPONSE_CODES(X) \
    X(NELO_RESPONSE_JOB_DOC_MEMBERS_NOT_FOUND, -227, "Job doc members not found") \
    X(NELO_RESPONSE_FILE_OPEN_FOR_WRITE_FAILED, -226, "Unable to open file for writing") \
    X(NELO_RESPONSE_CURL_INIT_FAILED, -225, "Unable to initialize curl") \
    X(NELO_RESPONSE_JOB_DOC_PROCESS_FAILED, -224, "Unable to process job document") \
    X(NELO_RESPONSE_FILE_DOWNLOAD_ERROR, -223, "File download error") \
    X(NELO_RESPONSE_IMAGE_STATUS_TIMEOUT, -222, "Update failed - image status timeout.") \
    X(NELO_RESPONSE_IMAGE_STATUS_ERROR, -221, "Update failed - image status error.") \
    X(NELO_RESPONSE_NO_IMAGE_MODULE, -219, "Inform failed - no imageModule found.") \
    X(NELO_RESPONSE_INNER_HASH_VERIFY_FAILED, -218, "Inner hash verify failed.") \
    X(NELO_RESPONSE_INNER_FILE_NOT_FOUND, -217, "Failed to open inner file or file not found.") \
    X(NELO_RESPONSE_INVALID_FILES_ARRAY, -216, "Invalid files array") \
    X(NELO_RESPONSE_WRITTEN_FILES_MISMATCH, -215, "Number of written files doesn't match archive.") \
    X(NELO_RESPONSE_INVALID_KEY_TYPE, -214, "Invalid key type") \
    X(NELO_RESPONSE_VERIFY_FAILED, -213, "Verify failed") \
    X(NELO_RESPONSE_DIGEST_VERIFY_FINAL_FAILED, -211, "Digest verify final failed") \
    X(NELO_RESPONSE_DIGEST_VERIFY_BASE64_DECODE_FAILED, -210, "Digest verify base64 decode failed.") \
    X(NELO_RESPONSE_DIGEST_VERIFY_UPDATE_FAILED, -209, "Digest verify update failed") \
    X(NELO_RESPONSE_DIGEST_VERIFY_INIT_FAILED, -208, "Digest verify init failed") \
    X(NELO_RESPONSE_SIGNER_PUBLIC_KEY_FAILED, -207, "Failed to get public key from signer cert.") \
    X(NELO_RESPONSE_SIGNER_CERT_INVALID, -206, "Signer cert invalid.") \
    X(NELO_RESPONSE_NO_CERTIFICATE, -205, "Packages must have a certificate") \
    X(NELO_RESPONSE_NO_SIGNATURE, -204, "Packages must have a signature") \
    X(NELO_RESPONSE_NO_DOWNLOAD_URL, -203, "Packages must have a download url") \
    X(NELO_RESPONSE_UNHANDLED_PACKAGE_OPERATION, -202, "Unhandled package operation") \
    X(NELO_RESPONSE_FILES_PROPERTY_INVALID, -201, "Files property missing or invalid") \
    X(NELO_RESPONSE_NO_PACKAGE_NAME, -200, "Installed packages must have packageName string property") \
    X(NELO_RESPONSE_SHADOW_UPDATE_REJECTED, -100, "Client rejected the shadow update.") \
    X(NELO_RESPONSE_JOB_STATUS_NOT_SET, 0, "Job status not set") \
    X(NELO_RESPONSE_JOB_QUEUED, 1, "Job queued for execution") \
    X(NELO_RESPONSE_JOB_IN_PROGRESS, 2, "Job execution in progress") \
    X(NELO_RESPONSE_JOB_FAILED, 3, "Job failed") \
    X(NELO_RESPONSE_JOB_SUCCEEDED, 4, "Job completed sucessfully") \
    X(NELO_RESPONSE_JOB_CANCELED, 5, "Job was canceled") \
    X(NELO_RESPONSE_JOB_REJECTED, 6, "Job was rejected") \
    X(NELO_RESPONSE_JOB_ACCEPTED, 7, "Job was accepted") \
    X(NELO_RESPONSE_STATUS_NOT_SUPPORTED, 99, "Status not in the supported list of statuses")

// Turns an entry into an enumerator with its explicit value, leaving a trailing comma after the
// last one, which an enum body accepts. It is undefined right after the seven enumerations so the
// name cannot clash elsewhere.
#define STATUS_CODE_ENUMERATOR(name, code, message) name = (code),
// These enumerations are unscoped, so every enumerator of all seven lives in the same enclosing
// scope. Two lists may repeat a code but never a name, and a repeated name fails to compile. The
// list prefixes keep names apart, as with COMMAND_STATUS_DETAIL_PARSE_FAIL,
// TWIN_STATUS_DETAIL_PARSE_FAIL and FOTA_STATUS_DETAIL_PARSE_FAIL.
enum Command_Status : int { COMMAND_STATUS_CODES(STATUS_CODE_ENUMERATOR) };
enum Command_Status_Detail : int { COMMAND_STATUS_DETAIL_CODES(STATUS_CODE_ENUMERATOR) };
// Being unscoped, each enumerator converts to int implicitly, so Twin_Status values, negative ones
// included, pass straight to the int lookups below.
enum Twin_Status : int { TWIN_STATUS_CODES(STATUS_CODE_ENUMERATOR) };
enum Twin_Status_Detail : int { TWIN_STATUS_DETAIL_CODES(STATUS_CODE_ENUMERATOR) };
enum Fota_Status : int { FOTA_STATUS_CODES(STATUS_CODE_ENUMERATOR) };
enum Fota_Status_Detail : int { FOTA_STATUS_DETAIL_CODES(STATUS_CODE_ENUMERATOR) };
// responseCodeMessage is the one lookup declared here for these values, and it returns a message,
// never the enumerator's name.
enum Nelo_Response_Code : int { NELO_RESPONSE_CODES(STATUS_CODE_ENUMERATOR) };
#undef STATUS_CODE_ENUMERATOR

// Name and message of a code; a code outside its enumeration gives the same
// "Unknown ... Code" text from both lookups of that enumeration.
std::string commandStatusName(int code);
// Both functions of a pair index the same table at the same position, so for a known code the name
// and message always belong to one entry.
std::string commandStatusMessage(int code);
// commandStatusDetailName(4) gives "COMMAND_STATUS_DETAIL_PARSE_FAIL" and
// commandStatusDetailMessage(4) gives "Failed to parse command payload."
std::string commandStatusDetailName(int code);
std::string commandStatusDetailMessage(int code);
// twinStatusName(-3) and twinStatusMessage(-3), one below the lowest code of -2, both give
// "Unknown Twin Status Code".
std::string twinStatusName(int code);
std::string twinStatusMessage(int code);
// twinStatusDetailName(10) gives "TWIN_STATUS_DETAIL_NONE". Its message is the two letters "NT",
// the same text as COMMAND_STATUS_DETAIL_NONE in its own list.
std::string twinStatusDetailName(int code);
std::string twinStatusDetailMessage(int code);
// A status number is looked up only in its own list: fotaStatusMessage(-2) gives "Fota job was
// rejected.", though -2 in the twin list is success.
std::string fotaStatusName(int code);
std::string fotaStatusMessage(int code);
// fotaStatusDetailName(-1) and fotaStatusDetailName(79) both give "Unknown Fota Status Detail
// Code". They are the two nearest numbers outside the 0 to 78 table.
std::string fotaStatusDetailName(int code);
std::string fotaStatusDetailMessage(int code);

// Message of a response code; "Unknown Nelo_Response_Code: <code>" for any other number.
std::string responseCodeMessage(int code);
