#pragma once
// A firmware job against real parts: the package and the certificate on two
// download servers, the machine's web service, a stage in a temp directory, a
// recording sleeper, and a recording observer in the cloud object's place.
// The job runs on the test thread with the firmware lock held, as the twin hands it over.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/fota_job.h"
#include "foundation/handoff_lock.h"
#include "foundation/status_codes.h"
#include "tests/support/fake_download_server.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/firmware_package_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_observer.h"
#include "tests/support/recording_sleeper.h"
#include "tests/support/temp_dir.h"

using Fota_Pair = std::pair<int, int>;

class Fota_Job_Fixture : public ::testing::Test {
protected:
    static constexpr const char* kAllNull = R"({"Document":null,"Status":null,"StatusCode":null,"StatusDetail":null,)"
                                            R"("StatusDetailCode":null,"fotaLog":null,"images":null})";

    Fota_Job_Fixture()
    {
        cloud.answers = false;
        cloud.onUpdate = [this](Observable_Iface*, Observer_Argument*) { lockHeld.push_back(lock.isLocked()); };
        environment.stageDirectory = stage();
        environment.webService = {web.host(), web.port()};
        environment.sleeper = &sleeper;
        environment.status = &status;
        environment.limits.connectTimeout = std::chrono::milliseconds(1000);
        environment.limits.lowSpeedTime = std::chrono::seconds(1);
    }

    std::string stage() const { return dir.file("fotaStage"); }

    // Two files in folder and name order that differ from the records' name order.
    static Firmware_Package_Builder standardPackage()
    {
        Firmware_Package_Builder builder;
        builder.file("beta", "b.json", R"({"version":"1.2"})", "plc");
        builder.file("alpha", "fw/a.bin", std::string(70000, '\x5a') + "end", "hmi");
        return builder;
    }

    // Serves the package and the certificate and returns the job document.
    nlohmann::json publish(const Firmware_Package_Builder& builder, const std::string& cert = firmwareKeys().ecCertPem)
    {
        const std::string package = builder.package();
        packages.serve("/fw/package.zip", package);
        certs.serve("/fw/signing.crt", cert);
        return builder.document(packages.url("/fw/package.zip"), certs.url("/fw/signing.crt"));
    }

    // Runs action once, inside the first report with this detail: between two steps of the job.
    void atReport(int detail, std::function<void()> action)
    {
        auto pending = std::make_shared<bool>(true);
        cloud.onUpdate = [this, detail, action, pending](Observable_Iface*, Observer_Argument*) {
            lockHeld.push_back(lock.isLocked());
            const auto calls = cloud.calls();
            const nlohmann::json report = nlohmann::json::parse(calls.back().text, nullptr, false);
            if (*pending && report.is_object() && report.value("StatusDetailCode", nlohmann::json()) == detail) {
                *pending = false;
                action();
            }
        };
    }

    void runJob(const nlohmann::json& doc) { runJob(doc.dump()); }
    // Each run starts a new record: sent() and pairs() show only its reports.
    void runJob(const std::string& text)
    {
        firstCall = cloud.calls().size();
        lockHeld.clear();
        ASSERT_TRUE(lock.tryLock());
        Fota_Job(environment).run("72", text, &cloud, &lock);
    }

    // The documents sent, parsed; the first is the all-null one.
    std::vector<nlohmann::json> sent() const
    {
        std::vector<nlohmann::json> documents;
        const auto calls = cloud.calls();
        for (size_t i = firstCall; i < calls.size(); ++i) {
            documents.push_back(nlohmann::json::parse(calls[i].text));
        }
        return documents;
    }

    // (StatusCode, StatusDetailCode) of every report after the all-null document.
    std::vector<Fota_Pair> pairs() const
    {
        std::vector<Fota_Pair> result;
        const auto documents = sent();
        for (size_t i = 1; i < documents.size(); ++i) {
            result.emplace_back(documents[i]["StatusCode"].get<int>(), documents[i]["StatusDetailCode"].get<int>());
        }
        return result;
    }

    // The text that the first report with this detail carried (its log line without time and message).
    std::string textOf(int detail) const { return textOf(Fota_Pair(-99, detail)); }
    // The same for the first report of this (status, detail) pair; status -99 matches any.
    std::string textOf(Fota_Pair pair) const
    {
        const int detail = pair.second;
        const auto documents = sent();
        if (documents.size() < 2) {
            return "<no report>";
        }
        const nlohmann::json& log = documents.back()["fotaLog"];
        const auto all = pairs();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].second == detail && (pair.first == -99 || all[i].first == pair.first)) {
                const std::string line = log[std::to_string(i)].get<std::string>();
                return line.substr(line.find(' ') + 1 + fotaStatusDetailMessage(detail).size());
            }
        }
        return "<no report>";
    }

    size_t count(Fota_Pair pair) const
    {
        const auto all = pairs();
        return static_cast<size_t>(std::count(all.begin(), all.end(), pair));
    }

    // What every job shows: the all-null document, (CHECKING, CHECK_DOC) with the job id, one
    // end (FAILED detail, or SUCCESS), the lock held until that last report and free after it.
    void expectEnd(Fota_Pair end) const
    {
        const auto calls = cloud.calls();
        ASSERT_GE(calls.size(), firstCall + 3);
        EXPECT_EQ(calls[firstCall].text, kAllNull);
        const auto all = pairs();
        EXPECT_EQ(all.front(), Fota_Pair(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_CHECK_DOC));
        EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_CHECK_DOC), "jobId <72>");
        EXPECT_EQ(all.back(), end);
        const auto ends = std::count_if(all.begin(), all.end(), [](const Fota_Pair& pair) {
            return pair.first == FOTA_STATUS_FAILED || pair.first == FOTA_STATUS_SUCCESS;
        });
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(std::count(lockHeld.begin(), lockHeld.end(), false), 0) << "a report came after the unlock";
        EXPECT_FALSE(lock.isLocked());
    }
    void expectFailure(int detail) const { expectEnd({FOTA_STATUS_FAILED, detail}); }

    // The names in the stage.
    std::set<std::string> staged() const
    {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(stage(), error)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    Temp_Dir dir;
    Fake_Web_Service web;
    Fake_Download_Server packages;
    Fake_Download_Server certs;
    Recording_Sleeper sleeper;
    Recording_Observer cloud;
    Handoff_Lock lock;
    std::vector<bool> lockHeld;
    size_t firstCall = 0;
    Log_Capture log;
    Fota_Status_Report status{Web_Service_Address{web.host(), web.port()}};
    Fota_Environment environment;
};

inline Fota_Pair inProgress(int detail)
{
    return {FOTA_STATUS_IN_PROGRESS, detail};
}
