#pragma once
// The cloud object's surroundings for its unit tests: a configuration file in a
// temp directory, the machine's web service, the hub and provisioning fakes, a
// real application-state store and a sleeper that only pretends to wait long.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/azure_cloud.h"
#include "foundation/application_state_mgr.h"
#include "foundation/linux_fs_file.h"
#include "foundation/read_json_file.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_hub_client.h"
#include "tests/support/fake_provisioning.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

// Sleeps one millisecond per second asked for and records every request, so a
// worker thread runs its polls quickly but still yields. A request can be made
// to throw once instead.
class Scaled_Sleeper : public Sleeper_Iface {
public:
    void sleepFor(std::chrono::milliseconds duration) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(duration);
            if (failNext_ == duration) {
                failNext_.reset();
                throw std::runtime_error("sleep failed");
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(duration.count()));
    }
    // The next request for this duration throws.
    void failNext(std::chrono::milliseconds duration)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failNext_ = duration;
    }
    std::vector<std::chrono::milliseconds> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> requests_;
    std::optional<std::chrono::milliseconds> failNext_;
};

class Fixed_Timestamps : public Current_Time_Iface {
public:
    std::string getTimestamp() override { return "2026-01-02T03:04:05Z"; }
};

class Cloud_Test : public ::testing::Test {
protected:
    Cloud_Test()
    {
        writeConfig(completeConfig());
        web.setData("/parameters", {{"General", {{"Model", "X1"}, {"Serial", "42"}}}});
    }

    static nlohmann::json completeConfig()
    {
        return {{"iothub_endpoint_primary", "hub-primary.example.net"},
                {"id_scope_primary", "0ne0000000A"},
                {"stage_name_primary", "stage-a"},
                {"iothub_endpoint_secondary", "hub-secondary.example.net"},
                {"id_scope_secondary", "0ne0000000B"},
                {"stage_name_secondary", "stage-b"},
                {"device_id", "dev-1"}};
    }

    void writeConfig(const nlohmann::json& config) const { dir.write("NeloConfig.json", config.dump()); }

    Cloud_Dependencies dependencies()
    {
        Cloud_Dependencies deps;
        deps.hubs = &hub;
        deps.provisioning = &provisioning;
        deps.configPath = dir.file("NeloConfig.json");
        deps.webService.host = web.host();
        deps.webService.port = web.port();
        deps.sleeper = &sleeper;
        return deps;
    }

    Azure_Cloud& makeCloud()
    {
        cloud = std::make_unique<Azure_Cloud>(&state, dependencies());
        return *cloud;
    }

    // Parameter writes at the web service as (path, value), "/update" cut off.
    std::vector<std::pair<std::string, std::string>> parameterWrites() const
    {
        std::vector<std::pair<std::string, std::string>> writes;
        for (const auto& post : web.posts()) {
            std::string path = post.path;
            const std::string suffix = "/update";
            if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                path.erase(path.size() - suffix.size());
            }
            const auto body = nlohmann::json::parse(post.body, nullptr, false);
            writes.emplace_back(path, body.is_object() && body.contains("value") && body["value"].is_string()
                                          ? body["value"].get<std::string>()
                                          : post.body);
        }
        return writes;
    }

    std::string stateFile() const { return dir.read(Application_State_Mgr::kStateFileName); }

    Log_Capture capture;
    Temp_Dir dir;
    Fake_Web_Service web;
    Fake_Hub hub;
    Fake_Provisioning provisioning;
    Scaled_Sleeper sleeper;
    Read_Json_File stateReader{dir.file(Application_State_Mgr::kStateFileName), ""};
    Linux_FS_File stateWriter{dir.path()};
    Fixed_Timestamps timestamps;
    Application_State_Mgr state{&stateReader, &stateWriter, dir.path(), &timestamps};
    std::unique_ptr<Azure_Cloud> cloud; // last: goes first
};

using Parameter_Writes = std::vector<std::pair<std::string, std::string>>;
