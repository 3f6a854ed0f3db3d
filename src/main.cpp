// Entry point of the background service. The IPC server is not wired in yet: the executable
// prints its version and exits.
#include <cstdio>

#include "service_info.hpp"

int main() {
    std::puts(tarnwick::version_line().c_str());
    return 0;
}
