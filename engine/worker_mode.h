#pragma once

namespace orvelin {

// When the command line marks this process as a worker of the process pool,
// runs the worker start-up and serves tasks until the pool shuts down, then
// ends the process; otherwise returns at once. Every executable that can run a
// conversion calls this first thing in main.
void run_worker_if_requested(int argc, char** argv);

}  // namespace orvelin
