/*
 * Handles a worker request first, then runs start-up and the main window, turning an exception
 * from those two into exit status 1.
 */
#include <iostream>

#include "app/gore_app.h"
#include "core/startup.h"
#include "engine/worker_mode.h"

int main(int argc, char** argv) {
  orvelin::run_worker_if_requested(argc, argv);
  try {
    orvelin::tk::with_context("while starting up", [] { orvelin::run_common_startup(); });
    orvelin::GoreApp app;
    app.mainloop();
  } catch (const std::exception& e) {
    orvelin::report_start_failure(std::cerr, e);
    return 1;
  }
  return 0;
}
