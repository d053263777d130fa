#pragma once
// A mosquitto broker for one test: listens on 127.0.0.1 on a free port (and on
// a second, TLS port when certificates are given), config and log in a temp
// directory, stopped by its pid when the runner goes away.

#include <sys/types.h>

#include <optional>
#include <string>

#include "tests/support/network_namespace.h"
#include "tests/support/temp_dir.h"

struct Broker_Tls_Files {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    // The TLS listener's address and port (0: a free one); a fixed one only
    // inside a private network namespace.
    std::string bindAddress = "127.0.0.1";
    int port = 0;
};

// Connections to the TLS listener are checked as the hub checks them (see
// tests/support/mosquitto_auth): user name naming the device, client id the
// device id, password a token signed with the device's key from keysFile and
// not expired. The plain listener stays open to all (the hub harness).
struct Broker_Auth {
    std::string keysFile;
};

// The auth plugin's path; empty where it is not built (cross builds).
const std::string& sasAuthPluginPath();

class Broker_Runner {
public:
    // plainAddress: where the plain listener listens ("0.0.0.0" for every
    // address, as on the far side of a delay line).
    explicit Broker_Runner(std::optional<Broker_Tls_Files> tls = std::nullopt,
                           std::optional<Broker_Auth> auth = std::nullopt,
                           std::string plainAddress = "127.0.0.1");
    ~Broker_Runner();
    Broker_Runner(const Broker_Runner&) = delete;
    Broker_Runner& operator=(const Broker_Runner&) = delete;

    // Plain listener, and the TLS listener (0 without certificates).
    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    pid_t pid() const { return pid_; }

    // Stops the broker (SIGTERM, waited for) and starts it again on the same ports.
    void stop();
    void start();
    // Kills the broker at once, paused or not: what it had not handled yet is lost.
    void crash();
    // Freezes and thaws the broker: the connections stay open but nothing is answered.
    void pause();
    void resume();

    // The broker's log so far.
    std::string log() const;

private:
    bool launch();
    bool launchHere();
    bool waitUntilListening();
    void writeConfig();

    Temp_Dir dir_;
    // Where the broker runs: the network of the thread that made the runner
    // (the far side of a delay line too), whoever restarts it.
    Network_Namespace network_;
    std::optional<Broker_Tls_Files> tls_;
    std::optional<Broker_Auth> auth_;
    std::string plainAddress_;
    int port_ = 0;
    int tlsPort_ = 0;
    pid_t pid_ = -1;
    bool paused_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();
