// Entry point of the background service: process set-up, file logging, then the IPC server on
// the main thread for the rest of the process's life.
#include "service.hpp"

int main(int argc, char** argv) {
    tarnwick::prepare_process();
    tarnwick::start_logging(argc > 0 && argv[0] != nullptr ? argv[0] : "");
    return tarnwick::start_service();
}
