#pragma once
// The simulated protection unit: its state, and what it answers to one request payload.
// No I/O and no clock: the line layer decides when the answer goes out and applies the
// changes that take effect only once the reply has left.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/device_codec.h"
#include "sim/rng.h"

namespace veltor::sim {

enum class ControlMode { Local, Remote };

// Alarm source: automatic follows the currents, forced reports the alarm whatever they are.
enum class AlarmForce { Automatic, Forced };

// What the device makes of one request: its checks, the reply if any, and the changes that
// wait until the reply has gone.
struct RequestHandling {
  std::optional<RequestRejection> Rejection;  // the payload failed its checks
  RequestFields Request;                      // valid when not rejected
  bool ForUs = false;                         // addressed to this device's number
  std::optional<std::string> ReplyPayload;    // nothing: the device stays quiet
  std::string Command;                        // the command's name, for the traffic line
  std::string Note;                           // what the device said or did, or why not
  std::optional<int> NewNumber;               // set number, once the reply has gone
  std::optional<int> NewBaud;                 // set speed, once the reply has gone
};

class DeviceModel {
 public:
  static constexpr int kMinProtectionCurrent = 5;
  static constexpr int kMaxProtectionCurrent = 200;
  // Phases differ "too much" when max - min exceeds this share of the largest phase.
  static constexpr int kAsymmetryPercent = 20;

  DeviceModel(int number, int baud, std::uint64_t seed);

  // Reads one decoded request payload and works out the answer. Changes the state for the
  // commands that act at once (starter, protection current); number and speed changes come
  // back in the handling for ApplyAfterReply.
  RequestHandling Handle(std::string_view payload);
  void ApplyAfterReply(const RequestHandling& handling);

  int Number() const { return number_; }
  void SetNumber(int number) { number_ = number; }
  int Baud() const { return baud_; }
  void SetBaud(int baud) { baud_ = baud; }
  ControlMode Mode() const { return mode_; }
  void SetMode(ControlMode mode) { mode_ = mode; }
  bool StarterOn() const { return starterOn_; }
  void SetStarter(bool on) { starterOn_ = on; }
  int ProtectionCurrent() const { return protectionCurrent_; }
  void SetProtectionCurrent(int amperes) { protectionCurrent_ = amperes; }
  const std::array<int, 3>& Load() const { return load_; }
  void SetLoad(const std::array<int, 3>& amperes) { load_ = amperes; }
  void ForceOvercurrent(AlarmForce force) { overcurrentForce_ = force; }
  void ForceAsymmetry(AlarmForce force) { asymmetryForce_ = force; }
  AlarmForce OvercurrentForce() const { return overcurrentForce_; }
  AlarmForce AsymmetryForce() const { return asymmetryForce_; }

  // The currents the phases carry, without measurement noise: the load while the starter is
  // on, nothing while it is off. The alarms follow these, so they do not flicker with noise.
  std::array<int, 3> TrueCurrents() const;
  bool OvercurrentAlarm() const;
  bool AsymmetryAlarm() const;

 private:
  int MeasuredCurrent(int phase);
  std::string AlarmReportData(bool alarm);

  int number_;
  int baud_;
  ControlMode mode_ = ControlMode::Remote;
  bool starterOn_ = true;
  int protectionCurrent_ = 100;
  std::array<int, 3> load_{40, 42, 41};
  AlarmForce overcurrentForce_ = AlarmForce::Automatic;
  AlarmForce asymmetryForce_ = AlarmForce::Automatic;
  Rng noise_;
};

// Uppercase hex of `value` in `digits` digits (clipped to what fits).
std::string HexField(std::uint32_t value, int digits);

}  // namespace veltor::sim
