/*
 * Sets up the bus object and its name on the caller's thread, then hands the connection to a loop
 * thread until destruction.
 */
#include "support/bus_service.h"

#include <gtest/gtest.h>

namespace parlune::testing {

BusService::BusService(const char* name, const char* path, const char* interface,
                       const sd_bus_vtable* vtable, void* userdata) {
  EXPECT_GE(sd_bus_open_user(&bus_), 0);
  EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, path, interface, vtable, userdata), 0);
  EXPECT_GE(sd_bus_request_name(bus_, name, 0), 0);
  loop_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (sd_bus_process(bus_, nullptr) > 0) continue;
      // The wait ends after at most 100 ms, which bounds how long the destructor's join takes.
      sd_bus_wait(bus_, 100 * 1000);
    }
  });
}

BusService::~BusService() {
  loop_.request_stop();
  loop_.join();
  sd_bus_flush_close_unref(bus_);
}

}  // namespace parlune::testing
