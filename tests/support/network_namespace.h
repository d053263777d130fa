#pragma once
// Network namespaces of a test's own: one to come back to, and a private one
// for the calling thread. Moving a thread takes CAP_SYS_ADMIN.

#include <string>

// A network namespace to come back to: the one of the thread that made this.
class Network_Namespace {
public:
    Network_Namespace(); // throws std::runtime_error
    ~Network_Namespace();
    Network_Namespace(const Network_Namespace&) = delete;
    Network_Namespace& operator=(const Network_Namespace&) = delete;

    // Runs work with the calling thread in this namespace (it moves only when
    // it is elsewhere): the sockets, threads and child processes it makes
    // there belong to it.
    template <typename Work>
    auto run(Work work) -> decltype(work())
    {
        const Visit inside(fd_);
        return work();
    }

private:
    struct Visit {
        explicit Visit(int target);
        ~Visit();
        int home = -1;
    };
    int fd_;
};

// The calling thread in a network namespace of its own, with loopback up, until
// this goes away; threads and processes it starts meanwhile stay in it.
// whyNot() is empty where that can be done here (it takes CAP_SYS_ADMIN).
class Private_Network {
public:
    static std::string whyNot();

    Private_Network(); // throws std::runtime_error
    ~Private_Network();
    Private_Network(const Private_Network&) = delete;
    Private_Network& operator=(const Private_Network&) = delete;

private:
    int home_ = -1;
};

// An open descriptor of the calling thread's network namespace (not the
// process's); throws std::runtime_error.
int currentNetworkNamespace();
// Moves the calling thread into the namespace of fd; throws std::runtime_error.
void enterNetworkNamespace(int fd);
// Sets the interface of the calling thread's namespace up; throws std::runtime_error.
void interfaceUp(const std::string& name);
