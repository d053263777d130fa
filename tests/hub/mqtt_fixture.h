#pragma once
// A broker, a harness playing the hub and a recorder of everything an MQTT hub
// client calls back, for the client's integration tests.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hub/mqtt_hub_client_factory.h"
#include "tests/support/broker_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/hub_harness.h"
#include "tests/support/plain_hub_settings.h"

constexpr const char* kHubHost = "hub.example.net";
constexpr const char* kDeviceId = "dev-1";

struct Callback_Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<Hub_Connection_Status, Hub_Connection_Reason>> statuses;
    std::vector<std::pair<Hub_Twin_Update_State, std::string>> twinGets; // getTwinAsync answers
    std::vector<std::pair<Hub_Twin_Update_State, std::string>> twinUpdates;
    std::vector<Hub_Message> messages;
    std::vector<std::pair<std::string, std::string>> methods; // name, payload
    std::vector<int> reportedStatuses;
    std::vector<std::pair<int, Hub_Confirmation>> confirmations; // tag, result
    bool closed = false;         // set once the client is destroyed
    int callbacksAfterClose = 0; // must stay 0

    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, predicate);
    }

    template <typename Record>
    void record(Record record)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed) ++callbacksAfterClose;
            record();
        }
        changed.notify_all();
    }

    Hub_Client_Iface::Confirmation_Callback confirmation(int tag)
    {
        return [this, tag](Hub_Confirmation result) {
            record([&] { confirmations.emplace_back(tag, result); });
        };
    }

    int count(Hub_Connection_Status status)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& s : statuses) n += s.first == status ? 1 : 0;
        return n;
    }
};

class Mqtt_Hub_Test : public ::testing::Test {
protected:
    Mqtt_Hub_Settings plainSettings() const { return plainHubSettings(broker.port()); }

    std::unique_ptr<Hub_Client_Iface> create(const Mqtt_Hub_Settings& settings)
    {
        Mqtt_Hub_Client_Factory factory(settings);
        return factory.createFromDeviceAuth(kHubHost, kDeviceId, Hub_Transport::MQTT);
    }

    // Records each answer of a getTwinAsync in recorder.twinGets.
    Hub_Client_Iface::Twin_Callback twinGetRecorder()
    {
        Callback_Recorder* r = &recorder;
        return [r](Hub_Twin_Update_State state, const std::string& payload) {
            r->record([&] { r->twinGets.emplace_back(state, payload); });
        };
    }

    // Registers every callback on the recorder (the message callback accepts,
    // the method callback answers "test" with 200) and asks for the twin once.
    void registerAll(Hub_Client_Iface& client)
    {
        Callback_Recorder* r = &recorder;
        ASSERT_EQ(client.setConnectionStatusCallback([r](Hub_Connection_Status s, Hub_Connection_Reason why) {
            r->record([&] { r->statuses.emplace_back(s, why); });
        }), Hub_Result::OK);
        ASSERT_EQ(client.setMethodCallback([r](const std::string& name, const std::string& payload, std::string& response) {
            r->record([&] { r->methods.emplace_back(name, payload); });
            if (name == "test") {
                response = "{ \"Response\": \"did test\" }";
                return 200;
            }
            response = "{ }";
            return -1;
        }), Hub_Result::OK);
        ASSERT_EQ(client.setMessageCallback([r](const Hub_Message& message) {
            r->record([&] { r->messages.push_back(message); });
            return Hub_Message_Disposition::ACCEPTED;
        }), Hub_Result::OK);
        ASSERT_EQ(client.setTwinCallback([r](Hub_Twin_Update_State state, const std::string& payload) {
            r->record([&] { r->twinUpdates.emplace_back(state, payload); });
        }), Hub_Result::OK);
        ASSERT_EQ(client.getTwinAsync(twinGetRecorder()), Hub_Result::OK);
    }

    bool waitAuthenticated(int times = 1)
    {
        return recorder.waitFor([&] {
            int n = 0;
            for (const auto& s : recorder.statuses) n += s.first == Hub_Connection_Status::AUTHENTICATED;
            return n >= times;
        });
    }

    // After the broker went away: waits until the client has seen the drop,
    // and a little more, so its first attempt (at once) finds no broker and the
    // next one waits the whole retry time.
    void waitForTheDrop()
    {
        EXPECT_TRUE(recorder.waitFor([&] {
            return !recorder.statuses.empty() &&
                   recorder.statuses.back().first == Hub_Connection_Status::UNAUTHENTICATED;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // A client with every callback registered, connected and holding its twin.
    std::unique_ptr<Hub_Client_Iface> connectClient(const Mqtt_Hub_Settings& settings)
    {
        auto client = create(settings);
        EXPECT_NE(client, nullptr);
        if (client == nullptr) return nullptr;
        registerAll(*client);
        EXPECT_TRUE(waitAuthenticated());
        EXPECT_TRUE(recorder.waitFor([&] { return !recorder.twinGets.empty(); }));
        return client;
    }

    void destroy(std::unique_ptr<Hub_Client_Iface>& client)
    {
        client.reset();
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.closed = true;
    }

    Broker_Runner broker;
    std::unique_ptr<Hub_Harness> harness = std::make_unique<Hub_Harness>(broker.port(), kDeviceId);
    Callback_Recorder recorder;
};
