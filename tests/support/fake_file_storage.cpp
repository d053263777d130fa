/*
 * A fake file share that accepts PUT requests only: a request without comp=range creates a
 * zero-filled file of the announced length, and one with comp=range writes bytes into an existing
 * file. Every request is recorded with its headers lowercased and the status it got, in one list
 * for creates and one for range writes. Range writes are numbered by their position in that list,
 * which is how scripted failures and redirects pick them. Requests can be held before they are
 * handled until released; the destructor frees any still held.
 */
#include "tests/support/fake_file_storage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <httplib.h>

namespace {

std::string lowerCase(std::string text)
{
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string header(const Fake_File_Storage::Request& request, const std::string& name)
{
    // A missing header reads as empty, which fails every check that uses it.
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
}

} // namespace

Fake_File_Storage::Fake_File_Storage()
    : server_([this](httplib::Server& server) {
          server.Put(".*", [this](const httplib::Request& request, httplib::Response& response) {
              Request record;
              record.target = request.target;
              record.body = request.body;
              for (const auto& entry : request.headers) {
                  // Lowercased so header() finds names whatever case the client sent.
                  record.headers[lowerCase(entry.first)] = entry.second;
              }
              const bool isRange = request.has_param("comp") && request.get_param_value("comp") == "range";
              // Waits before taking mutex_, since waitWhileHeld takes that lock itself.
              waitWhileHeld();
              std::lock_guard<std::mutex> lock(mutex_);
              record.status = isRange ? writeRange(request.path, record) : create(request.path, record);
              response.status = record.status;
              if (record.status == 307) {
                  // Points back at the same target, so a client that follows the redirect retries
                  // the same URL.
                  response.set_header("Location", request.target);
              }
              (isRange ? rangeWrites_ : creates_).push_back(record);
          });
      })
{
}

Fake_File_Storage::~Fake_File_Storage()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Releases handlers parked in waitWhileHeld so the server can stop.
        stopped_ = true;
    }
    released_.notify_all();
}

void Fake_File_Storage::waitWhileHeld()
{
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [this] { return !held_ || stopped_; });
}

void Fake_File_Storage::failCreates(int status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    createStatus_ = status;
}

void Fake_File_Storage::holdRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void Fake_File_Storage::releaseRequests()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

std::string Fake_File_Storage::url(const std::string& pathAndQuery) const
{
    return "http://" + server_.address() + pathAndQuery;
}

void Fake_File_Storage::failRangeWrites(int count, int from)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // count 2 from 1 marks indexes 1 and 2, the second and third range writes.
    for (int index = from; index < from + count; ++index) {
        failures_.insert(index);
    }
}

void Fake_File_Storage::redirectRangeWrites(int count, int from)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int index = from; index < from + count; ++index) {
        redirects_.insert(index);
    }
}

std::vector<Fake_File_Storage::Request> Fake_File_Storage::creates() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return creates_;
}

std::vector<Fake_File_Storage::Request> Fake_File_Storage::rangeWrites() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rangeWrites_;
}

std::optional<std::string> Fake_File_Storage::file(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = files_.find(path);
    if (found == files_.end()) {
        return std::nullopt;
    }
    return found->second;
}

int Fake_File_Storage::create(const std::string& path, Request& request)
{
    // A scripted status wins over validation, and no file is made.
    if (createStatus_ != 0) {
        return createStatus_;
    }
    long long size = -1;
    if (header(request, "x-ms-type") != "file" ||
        std::sscanf(header(request, "x-ms-content-length").c_str(), "%lld", &size) != 1 || size < 0 ||
        !request.body.empty()) {
        return 400;
    }
    // x-ms-content-length 1024 gives 1024 zero bytes, which range writes then fill.
    files_[path] = std::string(static_cast<size_t>(size), '\0');
    return 201;
}

int Fake_File_Storage::writeRange(const std::string& path, Request& request)
{
    // The size of the list before this request is pushed, so failed and redirected writes count
    // too.
    const int index = static_cast<int>(rangeWrites_.size());
    // Failure is checked before redirect, so an index marked for both answers 500.
    if (failures_.count(index) != 0) {
        return 500;
    }
    if (redirects_.count(index) != 0) {
        return 307;
    }
    const auto file = files_.find(path);
    if (file == files_.end()) {
        return 404;
    }
    long long first = 0;
    long long last = 0;
    char extra = 0;
    // The trailing %c makes sscanf return 3 when anything follows the range, so "bytes=0-99x" is
    // rejected and "bytes=0-99" gives 0 and 99.
    if (header(request, "x-ms-write") != "update" ||
        std::sscanf(header(request, "x-ms-range").c_str(), "bytes=%lld-%lld%c", &first, &last, &extra) != 2 ||
        first < 0 || last < first) {
        return 400;
    }
    // For a 1024-byte file, last 1023 is the end and last 1024 answers 416.
    if (last >= static_cast<long long>(file->second.size())) {
        return 416;
    }
    // A range must carry exactly its own bytes.
    if (static_cast<long long>(request.body.size()) != last - first + 1) {
        return 400;
    }
    file->second.replace(static_cast<size_t>(first), request.body.size(), request.body);
    return 201;
}
