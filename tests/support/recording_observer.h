#pragma once
// An observer that records what it is handed and answers as scripted: the
// reply text is written into the argument and `outcome` into the subject's
// result. onUpdate, when set before use, runs inside each update.

#include <any>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/observer.h"

class Recording_Observer : public Observer_Iface {
public:
    struct Call {
        bool hadArgument = false;
        std::string text;  // the argument's value as a string, or its JSON dump
        bool hadSubject = false;
    };

    void update(Observable_Iface* subject, Observer_Argument* argument) override
    {
        Call call;
        call.hadSubject = subject != nullptr;
        if (argument != nullptr) {
            call.hadArgument = true;
            call.text = textOf(*argument);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(call);
        }
        if (onUpdate) {
            onUpdate(subject, argument);
        }
        if (argument != nullptr && answers) {
            argument->set(std::any(reply));
        }
        if (subject != nullptr && answers) {
            subject->result = outcome;
        }
    }

    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    // What the observer writes back; answers = false leaves argument and subject alone.
    std::string reply;
    bool outcome = false;
    bool answers = true;
    std::function<void(Observable_Iface*, Observer_Argument*)> onUpdate;

private:
    static std::string textOf(const Observer_Argument& argument)
    {
        const std::any& value = argument.getValue();
        if (const auto* text = std::any_cast<std::string>(&value)) {
            return *text;
        }
        if (const auto* document = std::any_cast<nlohmann::json>(&value)) {
            return document->dump();
        }
        return std::string();
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};
