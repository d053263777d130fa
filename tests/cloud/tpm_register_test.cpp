/*
 * Checks the TPM registrar's polling against a fake provisioning client and a sleeper that records
 * each pause instead of sleeping, then checks the interactor that chooses which ID scopes to
 * register. Every registrar case expects exactly one client creation and one security init and
 * deinit pair, whatever the outcome. The interactor is driven through fake settings readers and a
 * scripted registrar, so only its choice of scopes, its result code and its parameter write are
 * observed.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "cloud/azure_tpm_register.h"
#include "cloud/register_tpm_interactor.h"
#include "tests/support/fake_provisioning.h"
#include "tests/support/fake_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_sleeper.h"

TEST(Azure_TPM_Register, AnswerEndsThePollingAtOnce)
{
    // polls is the number of 1000 ms pauses expected; result is what registerDevice returns.
    struct Case {
        const char* name;
        Fake_Provisioning::Answer answer;
        int result;
        std::size_t polls;
        const char* logged;
    } cases[] = {
        {"registered", Fake_Provisioning::ok("dev-7", "hub.example.net"), 0, 1,
         "Registration Information received from service: hub.example.net, deviceId: dev-7"},
        {"refused", Fake_Provisioning::refuse(Prov_Result::DISABLED), -1, 1,
         "Failure registering device: PROV_DEVICE_RESULT_DISABLED"},
        {"no answer", Fake_Provisioning::never(), -1, 60, "No response from Prov Device Register, start over."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log_Capture capture;
        Fake_Provisioning provisioning;
        provisioning.setAnswer(c.answer);
        Recording_Sleeper sleeper;
        // This endpoint must reach the client's creation unchanged, as checked below together with
        // the HTTPS transport.
        Azure_TPM_Register registrar(&provisioning, sleeper, "global.example.net");

        EXPECT_EQ(registrar.registerDevice("0ne0000000A"), c.result);
        // A success or a refusal ends after a single pause, while no answer runs the full limit:
        // 60 pauses of 1000 ms each.
        EXPECT_EQ(sleeper.pauses(), std::vector<std::chrono::milliseconds>(c.polls, std::chrono::milliseconds(1000)));
        EXPECT_TRUE(capture.contains(c.logged)) << c.logged;
        EXPECT_TRUE(capture.has(LOG_DEBUG, "idscope: 0ne0000000A"));
        EXPECT_TRUE(capture.has(LOG_DEBUG, "Provisioning Status: <PROV_DEVICE_REG_STATUS_CONNECTED>"));
        // The device id is filled only when registration returned 0; a refusal or timeout leaves
        // it empty.
        EXPECT_EQ(registrar.getDeviceId(), c.result == 0 ? "dev-7" : "");
        ASSERT_EQ(provisioning.creations().size(), 1u);
        EXPECT_EQ(provisioning.creations()[0].globalEndpoint, "global.example.net");
        EXPECT_EQ(provisioning.creations()[0].transport, Provisioning_Transport::HTTPS);
        EXPECT_EQ(provisioning.securityInits(), 1);
        EXPECT_EQ(provisioning.securityDeinits(), 1);
    }
}

TEST(Azure_TPM_Register, NoClientFailsWithoutPolling)
{
    Log_Capture capture;
    Fake_Provisioning provisioning;
    // A failed creation must return -1 before any pause is taken.
    provisioning.failNextCreate();
    Recording_Sleeper sleeper;
    Azure_TPM_Register registrar(&provisioning, sleeper);
    EXPECT_EQ(registrar.registerDevice("s"), -1);
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed calling Prov_Device_Create."));
    EXPECT_TRUE(sleeper.pauses().empty());

    // A null client also fails with -1.
    Azure_TPM_Register unreachable(nullptr, sleeper);
    EXPECT_EQ(unreachable.registerDevice("s"), -1);
}

namespace {

// Registers the scopes it is told to, records every attempt.
class Scripted_Registrar : public Register_TPM_Iface {
public:
    // Returns 0 only for a scope listed in accepted; every call, repeated ones included, is
    // appended to attempts in order.
    int registerDevice(std::string idScope) override
    {
        attempts.push_back(idScope);
        for (const auto& scope : accepted) {
            if (scope == idScope) return 0;
        }
        return -1;
    }
    std::vector<std::string> accepted;
    std::vector<std::string> attempts;
};

} // namespace

TEST(Register_TPM_Interactor, RegistersTheConfiguredScopesSecondaryFirst)
{
    struct Case {
        const char* name;
        std::string registeredParameter;
        const char* primary; // null: read fails
        // The text "null" counts as absent, like the empty string: only the primary is then
        // attempted.
        const char* secondary;
        std::vector<std::string> accepted;
        // 0 when every present scope registered, 1 when only the primary did, 2 when only the
        // secondary did, -1 when none is present or all were refused.
        int result;
        std::vector<std::string> attempts;
        bool written;
    } cases[] = {
        {"already registered", "true", "P", "S", {}, 0, {}, false},
        {"both register", "false", "P", "S", {"P", "S"}, 0, {"S", "P"}, true},
        {"only primary present", "", "P", "null", {"P"}, 0, {"P"}, true},
        {"only secondary registers", "", "P", "S", {"S"}, 2, {"S", "P"}, false},
        {"only primary registers", "", "P", "S", {"P"}, 1, {"S", "P"}, false},
        {"neither present", "", "", nullptr, {}, -1, {}, false},
        {"present but refused", "", "P", "", {}, -1, {"P"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log_Capture capture;
        Fake_Settings_Reader parameters;
        // "true" makes ensureRegistered return 0 without any attempt or write.
        parameters.answer("/data/Telemetry/TPMRegistered", 0, c.registeredParameter);
        Fake_Settings_Writer writer;
        Fake_Settings_Reader config;
        // A null field leaves the path unanswered, so the fake read fails and the error below is
        // logged.
        if (c.primary != nullptr) config.answer("/id_scope_primary", 0, c.primary);
        if (c.secondary != nullptr) config.answer("/id_scope_secondary", 0, c.secondary);
        Scripted_Registrar registrar;
        registrar.accepted = c.accepted;
        Register_TPM_Interactor interactor(&parameters, &writer, &registrar, &config);

        EXPECT_EQ(interactor.ensureRegistered(), c.result);
        EXPECT_EQ(registrar.attempts, c.attempts);
        // The parameter is written only when every present scope registered.
        EXPECT_EQ(writer.writes.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(writer.writes[0], std::make_pair(std::string("/parameters/Telemetry/TPMRegistered"),
                                                       std::string("true")));
        }
        if (c.secondary == nullptr) {
            EXPECT_TRUE(capture.has(LOG_ERR, "Failed to read ID Scope secondary from NeloConfig"));
        }
        if (c.primary != nullptr && std::string(c.primary).empty()) {
            EXPECT_TRUE(capture.has(LOG_INFO, "ID Scope primary not present in NeloConfig"));
        }
    }
}

TEST(Register_TPM_Interactor, FailedParameterWriteIsLoggedAndStillRegistered)
{
    Log_Capture capture;
    Fake_Settings_Reader parameters;
    Fake_Settings_Writer writer;
    // The refusal text is expected inside the logged error, yet registration still counts as done
    // and returns 0.
    writer.refusals["/parameters/Telemetry/TPMRegistered"] = "busy";
    Fake_Settings_Reader config;
    config.answer("/id_scope_primary", 0, "P");
    config.answer("/id_scope_secondary", 0, "S");
    Scripted_Registrar registrar;
    registrar.accepted = {"P", "S"};
    Register_TPM_Interactor interactor(&parameters, &writer, &registrar, &config);
    EXPECT_EQ(interactor.ensureRegistered(), 0);
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to write TPMRegistered parameter <busy>."));
}
