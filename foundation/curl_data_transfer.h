#pragma once
// The system's HTTP client over libcurl. GETs reuse one kept curl handle, so
// the connection to the local web service stays open between them; a GET that
// finds it busy on another thread, and every other request, uses a handle of
// its own, so one instance may serve any number of threads. curl_global_init
// must have run (once, in main) before the first request.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/data_transfer.h"

// Time-outs of the requests to the local web service (get, post, upload), so a
// hung service cannot hang its caller; the connect time-out applies to every request.
// A file-storage request that moves less than 1 byte/s for the stall time fails.
struct Curl_Timeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds total{30000};
    std::chrono::seconds stall{30};
};

class Curl_Data_Transfer : public Data_Transfer,
                           public dW_Upload_Transfer,
                           public Upload_File,
                           public Azure_File_Service {
public:
    // Size of one range write to cloud file storage.
    static constexpr int kRangeSize = 65536;
    // Failed range writes allowed for a whole file.
    static constexpr int kRangeAttempts = 150;

    explicit Curl_Data_Transfer(Curl_Timeouts timeouts = Curl_Timeouts());

    int get(const std::string& url, std::string& response) override;
    int post(const std::string& url, std::string& response, const std::string& body) override;
    int postWithStatus(const std::string& url, std::string& response, const std::string& body,
                       long& httpStatus) override;
    int upload(const std::string& url, std::string& response, const std::string& body) override;
    int uploadFile(const std::string& url, std::string& response, const std::string& filePath) override;
    int uploadFileInRanges(std::string url, std::string& response, std::string filePath) override;

private:
    // httpStatus, when given, gets the reply's HTTP status (0 when none came).
    int sendBody(const std::string& url, std::string& response, const std::string& body,
                 const char* contentType, bool verbose, long* httpStatus = nullptr);
    int createRemoteFile(const std::string& url, std::string& response, int size);
    int uploadRemoteRanges(const std::string& url, std::string& response, int size, FILE* file);

    struct Handle_Cleanup {
        void operator()(void* handle) const;
    };

    const Curl_Timeouts timeouts_;
    std::mutex keptMutex_; // held while a GET uses the kept handle
    std::unique_ptr<void, Handle_Cleanup> kept_;
};

// libcurl write callback: appends size * count bytes to the std::string at data.
size_t curlWriteToString(char* contents, size_t size, size_t count, void* data);
// libcurl read callback of uploadFile: reads from the FILE at data.
size_t curlReadFromFile(char* buffer, size_t size, size_t count, void* data);
