/*
 * Turns the JSON text of a viewer's input event into a RemoteInputMessage and back. Parsing has
 * two stages: the JSON library builds a document, then its members go one by one through a reader
 * for their value type, which writes straight into the message. The first failing reader ends the
 * parse, so a half-filled message is never returned.
 */
#include "session/remote_input_message.h"

#include <limits>

#include "core/go_format.h"

namespace parlune {
namespace {

const char* jsonTypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "null";
  }
}

// Invalid UTF-8 is replaced because a strict dump throws, and this runs outside the try block
// around the parse, where nothing would turn the exception into an Error.
std::string wrongType(const Json& value, std::string_view key, std::string_view wanted) {
  return goFormat("cannot read %s %s into field %q of type %s", jsonTypeName(value),
                  value.dump(-1, ' ', false, Json::error_handler_t::replace), key, wanted);
}

Status readString(const Json& value, std::string_view key, std::string& field) {
  if (value.is_null()) return Status::success();
  if (!value.is_string()) return Error(wrongType(value, key, "string"));
  field = value.get<std::string>();
  return Status::success();
}

Status readNumber(const Json& value, std::string_view key, double& field) {
  if (value.is_null()) return Status::success();
  if (!value.is_number()) return Error(wrongType(value, key, "number"));
  field = value.get<double>();  // the parser refuses literals beyond a double's range
  return Status::success();
}

Status readInteger(const Json& value, std::string_view key, std::int64_t& field) {
  if (value.is_null()) return Status::success();
  // The JSON library stores a literal without a minus sign as unsigned, so -1 takes this branch
  // and 1 the next, where the bound keeps the cast from wrapping: 9223372036854775807 passes,
  // 9223372036854775808 is refused. 1.0 is stored as floating point and refused too.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    field = value.get<std::int64_t>();
    return Status::success();
  }
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    field = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return Status::success();
  }
  return Error(wrongType(value, key, "integer"));
}

}  // namespace

Result<RemoteInputMessage> parseRemoteInputMessage(std::string_view json) {
  Json document;
  try {
    document = Json::parse(json);
  } catch (const Json::exception& e) {
    // Syntax errors and numbers too large for a double, such as 1e999, both arrive here.
    return Error(e.what());
  }
  if (!document.is_object()) {
    return Error(goFormat("cannot read %s into an input message object", jsonTypeName(document)));
  }
  RemoteInputMessage message;
  for (const auto& [key, value] : document.items()) {
    Status read;
    if (key == "type") {
      read = readString(value, key, message.Type);
    } else if (key == "x") {
      read = readNumber(value, key, message.X);
    } else if (key == "y") {
      read = readNumber(value, key, message.Y);
    } else if (key == "button") {
      read = readString(value, key, message.Button);
    } else if (key == "delta") {
      read = readInteger(value, key, message.Delta);
    } else if (key == "key") {
      read = readString(value, key, message.Key);
    } else if (key == "code") {
      read = readString(value, key, message.Code);
    } else if (key == "text") {
      read = readString(value, key, message.Text);
    }
    if (!read.ok()) return Error(read.error());
  }
  return message;
}

// Starting from an empty object makes an all-default message {} instead of null, which the parser
// above would refuse.
void to_json(Json& j, const RemoteInputMessage& m) {
  j = Json::object();
  if (!m.Type.empty()) j["type"] = m.Type;
  if (m.X != 0) j["x"] = m.X;
  if (m.Y != 0) j["y"] = m.Y;
  if (!m.Button.empty()) j["button"] = m.Button;
  if (m.Delta != 0) j["delta"] = m.Delta;
  if (!m.Key.empty()) j["key"] = m.Key;
  if (!m.Code.empty()) j["code"] = m.Code;
  if (!m.Text.empty()) j["text"] = m.Text;
}

}  // namespace parlune
