#pragma once
// A throw-away CA and a server certificate it signed for 127.0.0.1,
// "localhost" and any further host names (or IPv4 addresses) given, made with the openssl command
// line in a temp directory.

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

class Test_Certificates {
public:
    explicit Test_Certificates(const std::vector<std::string>& hostNames = {});

    std::string caFile() const { return dir_.file("ca.crt"); }
    std::string serverCertFile() const { return dir_.file("server.crt"); }
    std::string serverKeyFile() const { return dir_.file("server.key"); }

private:
    Temp_Dir dir_;
};
