#pragma once
// Settings fakes: a reader that answers per JSON pointer and
// a writer that records every write.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/settings.h"

class Fake_Settings_Reader : public Settings_Reader_Iface {
public:
    struct Answer {
        int result;
        std::string text;
    };

    // What read() gives while the pointer is `pointer`.
    void answer(const std::string& pointer, int result, const std::string& text)
    {
        answers_[pointer] = {result, text};
    }

    int read(std::string& value) override
    {
        ++reads;
        const auto found = answers_.find(pointer_);
        if (found == answers_.end()) {
            value = "JSON pointer path not found: " + pointer_;
            return -1;
        }
        value = found->second.text;
        return found->second.result;
    }

    void setPointer(const std::string& pointer) override { pointer_ = pointer; }

    std::string pointer_;
    int reads = 0;

private:
    std::map<std::string, Answer> answers_;
};

class Fake_Settings_Writer : public Settings_Writer_Iface {
public:
    int write(std::string& result, const std::string& path, const std::string& value) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writes.emplace_back(path, value);
        const auto refused = refusals.find(path);
        if (refused != refusals.end()) {
            result = refused->second;
            return -1;
        }
        return 0;
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> writes;
    // path -> the reply text of a refused write
    std::map<std::string, std::string> refusals;
};
