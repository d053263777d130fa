#pragma once
// Transfer interfaces: plain GET/POST for the local web service, a raw upload,
// a whole-file upload and the cloud file-storage upload. Curl_Data_Transfer
// implements all four; the results are libcurl result codes (0 success).

#include <string>

class Data_Transfer {
public:
    virtual ~Data_Transfer() = default;
    // GET of url; the reply body is appended to response.
    virtual int get(const std::string& url, std::string& response) = 0;
    // POST of a JSON body; the reply body is appended to response.
    virtual int post(const std::string& url, std::string& response, const std::string& body) = 0;
    // The same, telling the HTTP status of the reply (0 when none came, or
    // when the transfer cannot tell).
    virtual int postWithStatus(const std::string& url, std::string& response, const std::string& body,
                               long& httpStatus)
    {
        httpStatus = 0;
        return post(url, response, body);
    }
};

class dW_Upload_Transfer {
public:
    virtual ~dW_Upload_Transfer() = default;
    // POST of an octet-stream body; the reply body is appended to response.
    virtual int upload(const std::string& url, std::string& response, const std::string& body) = 0;
};

class Upload_File {
public:
    virtual ~Upload_File() = default;
    // HTTP PUT of a whole file.
    virtual int uploadFile(const std::string& url, std::string& response, const std::string& filePath) = 0;
};

class Azure_File_Service {
public:
    virtual ~Azure_File_Service() = default;
    // Creates the file under a pre-signed share URL and writes it in ranges.
    virtual int uploadFileInRanges(std::string url, std::string& response, std::string filePath) = 0;
};
