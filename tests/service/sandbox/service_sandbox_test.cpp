// The shipped program, unchanged, in the sandbox with every peer simulated:
// started as the board starts it, then driven through its phases. The
// phases share one running service, in the order they are declared.

#include <gtest/gtest.h>

#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/service/sandbox/service_sandbox.h"
#include "tests/service/sandbox/syslog_collector.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/pty_modem.h"
#include "tests/support/swtpm_runner.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The peers of the board, in the order the pseudo-terminals must be made.
struct Peers {
    Peers()
        : syslog("/dev/log"), tpm(std::make_unique<Swtpm_Runner>()), modem(), webService(8888)
    {
        if (tpm->devicePath() != "/dev/pts/0" || modem.path() != "/dev/pts/1") {
            throw std::runtime_error("sandbox: the TPM and modem are not pts/0 and pts/1 but " +
                                     tpm->devicePath() + " and " + modem.path());
        }
        modem.answer("AT+GSN\r", "\r\n867698041234567\r\n\r\nOK\r\n");
        modem.answer("AT+QCCID\r", "\r\n+QCCID: 89014103211118510720\r\n\r\nOK\r\n");
        modem.answer("AT+CFUN?\r", "\r\n+CFUN: 1\r\n\r\nOK\r\n");
        modem.answer("AT+CFUN=1\r", "\r\nOK\r\n");
        modem.answer("AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
        modem.answer("AT+CSQ\r", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
        modem.answer("AT+QCSQ\r", "\r\n+QCSQ: \"CAT-M1\",-75,-102,80,-11\r\n\r\nOK\r\n");
        modem.answer("AT+QLTS=1\r", "\r\n+QLTS: \"2026/12/12,12:00:00+00,0\"\r\n\r\nOK\r\n");
        webService.setData("/parameters",
                           {{"Telemetry",
                             {{"Wifi", "false"},
                              {"CellEnable", "true"},
                              {"TPMRegistered", "false"},
                              {"NetworkTimeUpdateInterval", "21600"},
                              {"OperationalDataUploadIntervalSeconds", "21600"},
                              {"ShadowUploadIntervalSeconds", "21600"}}},
                            {"General", {{"Serial", "SN-1001"}, {"Model", "M-7"}}}});
    }

    Syslog_Collector syslog;
    std::unique_ptr<Swtpm_Runner> tpm;
    Pty_Modem modem;
    Fake_Web_Service webService;
};

class ServiceSandbox : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!Service_Sandbox::inside) {
            return;
        }
        try {
            static Service_Sandbox sandbox;
            peers = new Peers();
        } catch (const std::exception& error) {
            setUpError = error.what();
        }
    }

    static void TearDownTestSuite()
    {
        if (servicePid > 0) {
            Service_Sandbox::terminate(servicePid);
        }
        delete peers;
        peers = nullptr;
    }

    void SetUp() override
    {
        if (!Service_Sandbox::inside) {
            GTEST_SKIP() << Service_Sandbox::whyNot;
        }
        ASSERT_TRUE(setUpError.empty()) << setUpError;
    }

    // The running service, started by the first phase.
    void requireService()
    {
        ASSERT_GT(servicePid, 0) << "the service did not start";
        ASSERT_EQ(kill(servicePid, 0), 0) << "the service is gone\n" << peers->syslog.dump();
    }

    static Peers* peers;
    static std::string setUpError;
    static pid_t servicePid;
};

Peers* ServiceSandbox::peers = nullptr;
std::string ServiceSandbox::setUpError;
pid_t ServiceSandbox::servicePid = -1;

} // namespace

// Started as the board starts it: the starter exits 0 at once, the daemon
// holds the pid file and runs as the service user with CAP_SYS_TIME alone.
TEST_F(ServiceSandbox, StartsAsTheServiceUserWithTheClockCapabilityOnly)
{
    ASSERT_EQ(Service_Sandbox::startService(), 0);
    std::string raw;
    servicePid = Service_Sandbox::waitForPidFile(5s, raw);
    ASSERT_GT(servicePid, 1) << peers->syslog.dump();
    EXPECT_EQ(raw, std::to_string(servicePid) + std::string(1, '\0'));

    Syslog_Collector::Entry started;
    ASSERT_TRUE(peers->syslog.waitFor("started telemetry app, pid " + std::to_string(servicePid), started))
        << peers->syslog.dump();
    EXPECT_EQ(started.priority, LOG_INFO);

    const std::string uid = std::to_string(Service_Sandbox::kServiceUid);
    const std::string gid = std::to_string(Service_Sandbox::kServiceGid);
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "Groups"), std::to_string(Service_Sandbox::kI2cGid));
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "CapEff"), "0000000002000000");
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "CapPrm"), "0000000002000000");
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "CapInh"), "0000000000000000");
    // SIGUSR1 (bit 10) stays blocked for every thread, the signal thread included.
    const unsigned long long blocked =
        std::stoull(Service_Sandbox::processStatus(servicePid, "SigBlk"), nullptr, 16);
    EXPECT_NE(blocked & 0x200ULL, 0ULL);
}

// SIGUSR1 with a value, as the machine software sends it.
TEST_F(ServiceSandbox, SignalValuesReachTheDispatcher)
{
    requireService();
    struct Row {
        int value;
        int priority;
        std::string text;
    };
    const Row rows[] = {{1, LOG_DEBUG, "Signal rec'd parameter updated"},
                        {4, LOG_EMERG, "Power loss"},
                        {7, LOG_DEBUG, "Signal rec'd other updated: 7"}};
    for (const Row& row : rows) {
        ASSERT_EQ(Service_Sandbox::queueSignal(servicePid, row.value), 0);
        Syslog_Collector::Entry entry;
        ASSERT_TRUE(peers->syslog.waitFor(row.text, entry)) << peers->syslog.dump();
        EXPECT_EQ(entry.priority, row.priority);
        EXPECT_EQ(entry.facility, LOG_LOCAL0);
    }
    EXPECT_EQ(kill(servicePid, 0), 0);
}

// A second start: its starter exits 0, its daemon finds the pid file locked
// and exits 1; the first instance and its pid file are left alone.
TEST_F(ServiceSandbox, SecondInstanceIsRefused)
{
    requireService();
    const std::string before = Service_Sandbox::readFile("/run/telemetry_app.pid");
    ASSERT_EQ(Service_Sandbox::startService(), 0);
    int status = 0;
    const pid_t orphan = Service_Sandbox::reapOne(10s, status);
    ASSERT_GT(orphan, 0);
    EXPECT_NE(orphan, servicePid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    Syslog_Collector::Entry refused;
    ASSERT_TRUE(peers->syslog.waitFor("could not start telemetry app, another process is already running", refused));
    EXPECT_EQ(refused.priority, LOG_ERR);
    EXPECT_EQ(Service_Sandbox::readFile("/run/telemetry_app.pid"), before);
    EXPECT_EQ(kill(servicePid, 0), 0);
}
