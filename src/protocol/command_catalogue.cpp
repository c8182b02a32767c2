/*
 * Looks up commands and line rates in the catalogue's tables and builds requests from them.
 * BuildRequest checks its fields first and then makes body, payload and wire frame, each from the
 * one before, so a bad field throws before anything is encoded.
 */
#include "protocol/command_catalogue.h"

#include <stdexcept>

#include "protocol/frame_codec.h"

namespace veltor {

namespace {
bool AllHexDigits(std::string_view text) {
  for (char c : text) {
    if (HexDigitValue(c) < 0) return false;
  }
  return true;
}
}  // namespace

const CommandInfo* FindCommand(std::int32_t code) {
  for (const auto& info : kCommands) {
    if (info.Code == code) return &info;
  }
  return nullptr;
}

const SpeedCodeEntry* FindLineRate(std::int32_t baud) {
  for (const auto& entry : kSpeedCodes) {
    if (entry.Baud == baud) return &entry;
  }
  return nullptr;
}

std::string ByteHex(std::int32_t value) {
  // 300 is 0x12C and gives "2C"; -1 gives "FF".
  const auto b = static_cast<std::uint8_t>(value & 0xFF);
  return std::string{HexDigitChar(b >> 4), HexDigitChar(b)};
}

Request BuildRequest(std::string_view addressHex, std::uint16_t code, std::string_view data) {
  const CommandInfo* info = FindCommand(code);
  if (info == nullptr) throw std::invalid_argument("unknown command code");
  // Two hex digits per data byte: a one-byte command takes a text such as "32", a command without
  // data only an empty one.
  if (data.size() != static_cast<std::size_t>(2 * info->DataBytes)) {
    throw std::invalid_argument("request data does not match the command's length");
  }
  if (addressHex.size() != 2) throw std::invalid_argument("address field must be two hex digits");
  // The encoder would silently drop any other character and the checksum would count it as 0,
  // giving a frame of the wrong length that the device rejects.
  if (!AllHexDigits(addressHex) || !AllHexDigits(data)) {
    throw std::invalid_argument("request fields must be hex digits");
  }
  Request request;
  request.Body.reserve(8 + data.size());
  // Address "01", command 0x09 and data "32" give the body "0111000932".
  request.Body.append(addressHex).append(info->RequestHead).append(data);
  request.Payload = request.Body + ComputeCrc(request.Body);
  request.WireFrame = EncodeFrame(request.Payload);
  return request;
}

}  // namespace veltor
