#pragma once
// The register map: which unit reading each coil, discrete input and register holds, as one
// table, and the answer to a parsed request against a unit's snapshot. Plain C++, no I/O.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/modbus_frame.h"
#include "modbus/unit_snapshot.h"

namespace veltor::modbus {

enum class Table { Coil, DiscreteInput, InputRegister, HoldingRegister };

// Bits of the validity register: set when the value was read in the newest rotation.
enum : std::uint16_t {
  kValidPhaseA = 1u << 0,
  kValidPhaseB = 1u << 1,
  kValidPhaseC = 1u << 2,
  kValidStarter = 1u << 3,
  kValidMode = 1u << 4,
  kValidAsymmetry = 1u << 5,
  kValidOvercurrent = 1u << 6,
  kValidProtection = 1u << 7,
};

// What a register holds when its value was not read in the newest rotation.
constexpr std::uint16_t kNotRead = 0xFFFF;

constexpr std::int32_t kMinProtectionAmps = 5;
constexpr std::int32_t kMaxProtectionAmps = 200;

struct MapEntry {
  Table Where;
  std::uint16_t Address;  // PDU address, from 0
  const char* Meaning;    // as the README's table says it
  // The value: a register, or 0/1 for a coil or discrete input.
  std::uint16_t (*Read)(const UnitSnapshot& unit);
};

// Every entry, each table's addresses from 0 without gaps.
const std::vector<MapEntry>& RegisterMap();

// The map as the rows of a Markdown table ("| FC | address | meaning |"), for the README.
std::string RegisterMapMarkdown();

// The whole answer to one request from `client` (its address, for the command sink).
// Writes reach `sink` only when `allowCommands`.
std::vector<std::uint8_t> Answer(const ParsedRequest& parsed, const UnitSource& units, CommandSink& sink,
                                 bool allowCommands, std::string_view client);

}  // namespace veltor::modbus
