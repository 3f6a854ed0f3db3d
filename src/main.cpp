// Entry point of the background service: process set-up, the custom client configuration, file
// logging, then the IPC server on the main thread for the rest of the process's life.
#include "common/custom_client_config.hpp"
#include "common/launch.hpp"
#include "service.hpp"

int main(int argc, char** argv) {
    tarnwick::prepare_process();
    tarnwick::common::remember_process_args(argc, argv);
    // First, so that a new app name already names the log folder and the IPC folder.
    tarnwick::common::load_custom_client_config();
    tarnwick::start_logging(argc > 0 && argv[0] != nullptr ? argv[0] : "");
    return tarnwick::start_service();
}
