// Entry point of the background service: process set-up, the custom client configuration, file
// logging, the removal of stale temporary record files, then the IPC server on the main thread for
// the rest of the process's life.
#include "common/custom_client_config.hpp"
#include "common/launch.hpp"
#include "service.hpp"
#include "wmx_common/config/device_config.hpp"

int main(int argc, char** argv) {
    tarnwick::prepare_process();
    tarnwick::common::remember_process_args(argc, argv);
    // First, so that a new app name already names the log folder and the IPC folder.
    tarnwick::common::load_custom_client_config();
    tarnwick::start_logging(argc > 0 && argv[0] != nullptr ? argv[0] : "");
    // Copies of the records that writers killed mid-store left behind, before anything stores.
    wmx_common::config::Config::remove_stale_temporaries();
    return tarnwick::start_service();
}
