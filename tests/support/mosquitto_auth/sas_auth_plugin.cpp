// A mosquitto plugin that checks connections as the hub does: the user name is
// "{hub}/{device id}/?api-version=...", the client id is the device id, and the
// password is a shared-access token for "{hub}/devices/{device id}" that has
// not expired and is signed with the key issued to that device. The keys come
// from the file named by "plugin_opt_keys_file", one "{device id} {Base64 key}"
// line per device, read again at every connection.

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>

#include "foundation/base64.h"
#include "tests/support/sas_token_check.h"

namespace {

mosquitto_plugin_id_t* pluginId = nullptr;
std::string keysFile;

bool keyOf(const std::string& deviceId, std::string& key)
{
    std::ifstream in(keysFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id;
        std::string encoded;
        if (fields >> id >> encoded && id == deviceId) {
            return base64Decode(encoded, key);
        }
    }
    return false;
}

// Empty when the connection may go on; otherwise why not.
std::string refusal(const mosquitto_evt_basic_auth& event)
{
    if (event.username == nullptr || event.password == nullptr) {
        return "no user name or password";
    }
    const std::string user = event.username;
    const std::size_t slash = user.find('/');
    const std::size_t query = user.find("/?api-version=");
    if (slash == std::string::npos || query == std::string::npos || query <= slash + 1) {
        return "user name <" + user + "> names no hub and device";
    }
    const std::string hub = user.substr(0, slash);
    const std::string deviceId = user.substr(slash + 1, query - slash - 1);
    const char* clientId = mosquitto_client_id(event.client);
    if (clientId == nullptr || deviceId != clientId) {
        return "client id is not the device id <" + deviceId + ">";
    }
    std::string key;
    if (!keyOf(deviceId, key)) {
        return "no key for <" + deviceId + ">";
    }
    const std::string problem = sasTokenProblem(event.password, hub + "/devices/" + deviceId, key,
                                                static_cast<std::int64_t>(std::time(nullptr)));
    return problem.empty() ? problem : "<" + deviceId + ">: " + problem;
}

int onBasicAuth(int, void* eventData, void*)
{
    const auto* event = static_cast<const mosquitto_evt_basic_auth*>(eventData);
    const std::string why = refusal(*event);
    if (!why.empty()) {
        mosquitto_log_printf(MOSQ_LOG_NOTICE, "sas auth: refused: %s", why.c_str());
        return MOSQ_ERR_AUTH;
    }
    mosquitto_log_printf(MOSQ_LOG_NOTICE, "sas auth: accepted %s", event->username);
    return MOSQ_ERR_SUCCESS;
}

} // namespace

extern "C" {

int mosquitto_plugin_version(int count, const int* versions)
{
    for (int i = 0; i < count; ++i) {
        if (versions[i] == 5) return 5;
    }
    return -1;
}

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void**, mosquitto_opt* options,
                          int count)
{
    for (int i = 0; i < count; ++i) {
        if (std::string(options[i].key) == "keys_file") keysFile = options[i].value;
    }
    if (keysFile.empty()) {
        mosquitto_log_printf(MOSQ_LOG_ERR, "sas auth: plugin_opt_keys_file is not set");
        return MOSQ_ERR_INVAL;
    }
    pluginId = identifier;
    return mosquitto_callback_register(pluginId, MOSQ_EVT_BASIC_AUTH, onBasicAuth, nullptr,
                                       nullptr);
}

int mosquitto_plugin_cleanup(void*, mosquitto_opt*, int)
{
    return mosquitto_callback_unregister(pluginId, MOSQ_EVT_BASIC_AUTH, onBasicAuth, nullptr);
}

} // extern "C"
