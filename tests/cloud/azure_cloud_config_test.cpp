/*
 * Tests for how Azure_Cloud reads its endpoint configuration when it is built. Each case writes a
 * config file through the fixture and constructs an object. It then checks which endpoint sets
 * count as loaded, the two validity parameters posted to the web service, the logged text and the
 * chosen device id. Provisioning answers are set per scope to show the order in which a device id
 * is sought, a missing file is shown to fall back to the platform constants, and failed parameter
 * writes are shown to end only in log lines.
 */
#include <syslog.h>

#include "tests/cloud/cloud_fixture.h"

using nlohmann::json;

namespace {

// One row of the endpoint table: the config to write, whether each endpoint set should come out
// valid, and a log text to look for.
struct Config_Case {
    const char* name;
    json config;           // null: no file at all
    bool primaryValid;
    bool secondaryValid;
    const char* logged;    // one text the loading must log, "" for none
};

} // namespace

TEST_F(Cloud_Test, EndpointSetsDecideTheValidParametersAndWhetherSwitchingIsPossible)
{
    json primaryStageNull = completeConfig();
    primaryStageNull["stage_name_primary"] = nullptr;
    json onlySecondary = completeConfig();
    // Erasing the key, rather than nulling a field, gives a different log line that reports a
    // result for each field.
    onlySecondary.erase("iothub_endpoint_primary");
    json emptyScope = completeConfig();
    // An empty scope string invalidates the secondary set just as a null stage invalidates the
    // primary.
    emptyScope["id_scope_secondary"] = "";

    const Config_Case cases[] = {
        {"complete", completeConfig(), true, true, ""},
        {"primary stage null", primaryStageNull, false, true, "Primary endpoint params not populated in NeloConfig."},
        {"primary endpoint missing", onlySecondary, false, true,
         "Failed to get primary endpoint params from from NeloConfig. (Endpoint <-1>, Id Scope <0>, Stage <0>)"},
        {"secondary scope empty", emptyScope, true, false, "Secondary endpoint params not populated in NeloConfig."},
    };
    for (const Config_Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.config);
        // A fresh service per case keeps earlier cases' posts out of service.posts().
        Fake_Web_Service service;
        Cloud_Dependencies deps = dependencies();
        deps.webService.port = service.port();
        // Cleared before construction so the log check sees only this case's loading.
        capture.clear();
        Azure_Cloud object(&state, deps);

        // endpointsLoaded is true only when both sets are valid.
        EXPECT_EQ(object.endpointsLoaded(), c.primaryValid && c.secondaryValid);
        // Always exactly two posts, primary first, each carrying "true" or "false" as a string
        // rather than a JSON boolean.
        ASSERT_EQ(service.posts().size(), 2u);
        EXPECT_EQ(service.posts()[0].path, "/parameters/Telemetry/PrimaryEndpointValid/update");
        EXPECT_EQ(json::parse(service.posts()[0].body)["value"], c.primaryValid ? "true" : "false");
        EXPECT_EQ(service.posts()[1].path, "/parameters/Telemetry/SecondaryEndpointValid/update");
        EXPECT_EQ(json::parse(service.posts()[1].body)["value"], c.secondaryValid ? "true" : "false");
        if (*c.logged != '\0') {
            EXPECT_TRUE(capture.contains(c.logged)) << c.logged;
        }
        // Every variation touches only endpoint keys, so the device id still comes from the file.
        EXPECT_EQ(object.deviceId(), "dev-1");
    }
}

TEST_F(Cloud_Test, MissingConfigurationFallsBackToCompiledInEndpointsButMarksBothInvalid)
{
    Cloud_Dependencies deps = dependencies();
    // A file that is never written, so loading finds no configuration.
    deps.configPath = dir.file("absent.json");
    // Refusing every scope pushes the device id past provisioning.
    provisioning.setAnswer(Fake_Provisioning::refuse());
    cloud = std::make_unique<Azure_Cloud>(&state, deps);

    EXPECT_FALSE(cloud->endpointsLoaded());
    EXPECT_EQ(parameterWrites()[0], std::make_pair(std::string("/parameters/Telemetry/PrimaryEndpointValid"),
                                                   std::string("false")));
    EXPECT_EQ(parameterWrites()[1], std::make_pair(std::string("/parameters/Telemetry/SecondaryEndpointValid"),
                                                   std::string("false")));
    // The fallback scopes were tried for the device id, then the machine's model and serial.
    EXPECT_EQ(provisioning.registrations(),
              (std::vector<std::string>{platform::kFallbackPrimaryIdScope, platform::kFallbackSecondaryIdScope}));
    EXPECT_EQ(cloud->deviceId(), "X1-42");

    // With neither set loaded, connect uses the fallback primary host and stage.
    provisioning.setAnswer(Fake_Provisioning::ok("dev-9"));
    ASSERT_EQ(cloud->connect(0), 0);
    EXPECT_TRUE(capture.has(LOG_INFO, "Neither endpoint loaded from config, using fallback credentials."));
    ASSERT_EQ(hub.creations().size(), 1u);
    EXPECT_EQ(hub.creations()[0].hubHost, platform::kFallbackPrimaryEndpoint);
    ASSERT_EQ(cloud->publish("type=x", "{}", ""), 0);
    // publish attaches the stage as a message property, so this shows which stage connect chose.
    EXPECT_EQ(hub.events()[0].message.property("stage"), platform::kFallbackPrimaryStage);
}

TEST_F(Cloud_Test, DeviceIdComesFromTheFileThenProvisioningThenModelAndSerial)
{
    json noDeviceId = completeConfig();
    noDeviceId.erase("device_id");
    json nullDeviceId = completeConfig();
    nullDeviceId["device_id"] = nullptr;

    struct Case {
        const char* name;
        json config;
        Fake_Provisioning::Answer primary;
        Fake_Provisioning::Answer secondary;
        std::string expected;
    } cases[] = {
        {"from the file", completeConfig(), Fake_Provisioning::ok("tpm-1"), Fake_Provisioning::ok("tpm-2"), "dev-1"},
        {"primary scope registers", noDeviceId, Fake_Provisioning::ok("tpm-1"), Fake_Provisioning::ok("tpm-2"),
         "tpm-1"},
        {"secondary scope registers", noDeviceId, Fake_Provisioning::refuse(), Fake_Provisioning::ok("tpm-2"),
         "tpm-2"},
        {"null counts as absent", nullDeviceId, Fake_Provisioning::refuse(), Fake_Provisioning::refuse(), "X1-42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.config);
        // Answers are keyed by scope string; the first is used for the primary scope, the second
        // for the secondary.
        provisioning.setAnswerFor("0ne0000000A", c.primary);
        provisioning.setAnswerFor("0ne0000000B", c.secondary);
        capture.clear();
        Azure_Cloud object(&state, dependencies());
        EXPECT_EQ(object.deviceId(), c.expected);
        // The error is expected in every case whose file has no usable device_id, which is each
        // case but the first.
        EXPECT_EQ(capture.has(LOG_ERR, "Failed to read device_id from NeloConfig."), c.expected != "dev-1");
    }
}

TEST_F(Cloud_Test, DeviceIdStaysUnknownWhenTheWebServiceCannotTellModelAndSerial)
{
    json noDeviceId = completeConfig();
    noDeviceId.erase("device_id");
    writeConfig(noDeviceId);
    provisioning.setAnswer(Fake_Provisioning::refuse());
    // The web data has a model but no serial, so no id can be made from them and the default
    // stays.
    web.setData("/parameters", {{"General", {{"Model", "X1"}}}});
    EXPECT_EQ(makeCloud().deviceId(), "Unknown");
}

TEST_F(Cloud_Test, FailedParameterWritesAreOnlyLogged)
{
    // Every web-service write fails from here on, including the ones made during construction.
    web.replyWithError({{"message", "refused"}});
    json onlyPrimary = completeConfig();
    // The literal text "null", not JSON null, still leaves the secondary set invalid.
    onlyPrimary["stage_name_secondary"] = "null";
    writeConfig(onlyPrimary);
    // makeCloud leaves the object in cloud, which the call below uses.
    makeCloud();
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to write primary endpoint valid parameter"));
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to write secondary endpoint invalid parameter"));
    // Both parameter writes are attempted and each failure is logged on its own.
    cloud->writeConnectedParams("hub");
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to write EndpointConnected parameter"));
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to write StageConnected parameter"));
}
