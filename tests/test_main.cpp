#include <gmock/gmock.h>

#include "engine/worker_mode.h"

// Every test binary is also its own worker process: the process pool starts
// the running executable again in worker mode.
int main(int argc, char** argv) {
  orvelin::run_worker_if_requested(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
