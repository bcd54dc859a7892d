// parlune-server: the signaling server and web endpoints of Parlune.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "server.h"
#include "server_config.h"

int main(int argc, char** argv) {
  using namespace parlune::server;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parseServerCommandLine(args, [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
  if (!parsed) {
    std::cerr << "parlune-server: " << parsed.error() << "\n\n" << serverUsage();
    return 2;
  }
  if (parsed->helpRequested) {
    std::cout << serverUsage();
    return 0;
  }
  // A peer that goes away mid-write must not end the process (Redis writes use plain send()).
  std::signal(SIGPIPE, SIG_IGN);
  Server server(std::move(parsed->config));
  if (auto status = server.open(); !status) {
    std::cerr << "parlune-server: " << status.error() << "\n";
    return 1;
  }
  server.run();
  return 0;
}
