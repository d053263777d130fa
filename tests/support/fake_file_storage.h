#pragma once
// Cloud file storage as the range upload sees it: a PUT with the "x-ms-"
// headers creates a file of the announced size, PUTs with "comp=range" in the
// query write byte ranges into it; faults on request.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/local_http_server.h"

class Fake_File_Storage {
public:
    struct Request {
        std::string target;                         // path and query as sent
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        int status = 0;                              // what the storage answered
    };

    Fake_File_Storage();
    // Lets requests held by holdRequests() go before the server stops.
    ~Fake_File_Storage();

    // "http://127.0.0.1:<port>" followed by pathAndQuery.
    std::string url(const std::string& pathAndQuery) const;

    // Range writes number from, from + 1, ... from + count - 1 (0 is the first range
    // write this storage receives) are answered 500, their bytes dropped.
    void failRangeWrites(int count, int from = 0);
    // Those range writes are answered 307 to the same URL, their bytes dropped.
    void redirectRangeWrites(int count, int from = 0);
    // Every following create (not range write) is answered with this status.
    void failCreates(int status);
    // Requests arriving from now on wait, unanswered, until releaseRequests().
    void holdRequests();
    void releaseRequests();

    std::vector<Request> creates() const;
    std::vector<Request> rangeWrites() const;
    // Content of the file created at path (the URL path without query); none if never created.
    std::optional<std::string> file(const std::string& path) const;

private:
    int create(const std::string& path, Request& request);
    int writeRange(const std::string& path, Request& request);

    void waitWhileHeld();

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool stopped_ = false;
    int createStatus_ = 0;  // 0: creates are judged on their headers
    std::map<std::string, std::string> files_;
    std::vector<Request> creates_;
    std::vector<Request> rangeWrites_;
    std::set<int> failures_;
    std::set<int> redirects_;
    Local_Http_Server server_;  // last: stops before the members above go away
};
