/*
 * Reads or stores the unattended password by one of two ways, chosen by the effective user. Root
 * goes straight to the password functions and needs no socket; another user sends a request to the
 * service, which may refuse it. serviceControlSocketFor finds the socket for that request, and an
 * empty one becomes the error that no service runs.
 */
#include "local/service_password_link.h"

#include <unistd.h>

#include <chrono>

#include "core/json.h"
#include "core/text.h"
#include "local/owner_link.h"
#include "local/runtime_records.h"
#include "service/service_password.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRoute = "/service/password";
constexpr auto kServiceAnswerTimeout = 5s;
constexpr const char* kNoService =
    "Arka plan servisi çalışmıyor; uzak erişim şifresi servis üzerinden yönetilir.";

bool mayUseThePasswordFile() {
  return ::geteuid() == 0;
}

}  // namespace

std::string serviceControlSocketFor(const std::string& handedOver) {
  if (!trimSpace(handedOver).empty()) return handedOver;
  const auto service = discoverServiceRuntime();
  return service ? service->controlSocket : std::string();
}

Result<std::string> servicePasswordForThisUser(const std::string& serviceSocket) {
  if (mayUseThePasswordFile()) return GetServicePassword();
  if (serviceSocket.empty()) return Error(kNoService);
  auto answer = ownerRequest(serviceSocket, "GET", kRoute, {}, kServiceAnswerTimeout);
  // A timeout or a refused connection reads the same to the user as no service at all.
  if (!answer.ok()) return Error(kNoService);
  if (answer->statusCode != 200) return Error(trimSpace(answer->body));
  try {
    const Json body = Json::parse(answer->body);
    // A missing member and one that is not text both throw here, so neither passes for an empty
    // password, which would mean that none is set.
    return body.at("password").get<std::string>();
  } catch (const Json::exception&) {
    return Error("servisin şifre yanıtı okunamadı");
  }
}

Status setServicePasswordForThisUser(const std::string& password,
                                     const std::string& serviceSocket) {
  if (mayUseThePasswordFile()) return setNewServicePassword(password);
  // Checked here too, so the user hears about a short password without a round trip.
  if (Status allowed = checkNewServicePassword(password); !allowed.ok()) return allowed;
  if (serviceSocket.empty()) return Error(kNoService);
  const std::string body = Json{{"password", password}}.dump();
  auto answer = ownerRequest(serviceSocket, "POST", kRoute, body, kServiceAnswerTimeout);
  if (!answer.ok()) return Error(kNoService);
  if (answer->statusCode >= 300) return Error(trimSpace(answer->body));
  return Status::success();
}

}  // namespace parlune
