#pragma once
// A throw-away CA and a server certificate it signed for 127.0.0.1 and
// "localhost", made with the openssl command line in a temp directory.

#include <string>

#include "tests/support/temp_dir.h"

class Test_Certificates {
public:
    Test_Certificates();

    std::string caFile() const { return dir_.file("ca.crt"); }
    std::string serverCertFile() const { return dir_.file("server.crt"); }
    std::string serverKeyFile() const { return dir_.file("server.key"); }

private:
    Temp_Dir dir_;
};
