#pragma once
// A D-Bus service that a test plays on the session bus (the panel's tray host, the desktop's
// notification service): it owns a well-known name, serves one object's methods and
// answers calls on a task of its own until it goes.

#include <systemd/sd-bus.h>

#include <thread>

namespace parlune::testing {

class BusService {
 public:
  // Serves `vtable` (its methods get `userdata`) at `path` under `interface`, then takes
  // `name`. The object that `userdata` points to must outlive this one: declare the
  // BusService as its last member.
  BusService(const char* name, const char* path, const char* interface, const sd_bus_vtable* vtable,
             void* userdata);
  ~BusService();  // stops answering, then leaves the bus
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

 private:
  sd_bus* bus_ = nullptr;  // used by the loop task only, after construction
  std::jthread loop_;
};

}  // namespace parlune::testing
