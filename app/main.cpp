#include <cstdio>

#include "engine/worker_mode.h"

int main(int argc, char** argv) {
  orvelin::run_worker_if_requested(argc, argv);
  std::puts("Orvelin has no window yet.");
  return 0;
}
