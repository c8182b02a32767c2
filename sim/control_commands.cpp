#include "sim/control_commands.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <vector>


namespace veltor::sim {

namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::optional<int> Integer(std::string_view word, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> Probability(std::string_view word) {
  double value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size() || !(value >= 0 && value <= 1)) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> OnOff(std::string_view word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

std::string Join(const std::vector<std::string_view>& words) {
  std::string text;
  for (auto word : words) {
    if (!text.empty()) text.push_back(' ');
    text.append(word);
  }
  return text;
}

std::string Fraction(double p) {
  std::ostringstream out;
  out << p;
  return out.str();
}

ControlResult Error(const std::string& message) { return {"error: " + message, false}; }
ControlResult Ok(const std::string& message) { return {"ok " + message, false}; }

ControlResult FaultCommand(const std::vector<std::string_view>& w, FaultSettings& faults) {
  if (w.size() == 2 && w[1] == "off") {
    faults = FaultSettings{};
    return Ok("faults off");
  }
  if (w.size() < 3) return Error("usage: fault drop|corrupt|split|garbage P, fault late on|off [MS], fault off");
  if (w[1] == "late") {
    const auto on = OnOff(w[2]);
    if (!on || w.size() > 4) return Error("usage: fault late on|off [MS]");
    if (w.size() == 4) {
      const auto ms = Integer(w[3], 0, 60000);
      if (!ms) return Error("late delay must be 0 to 60000 ms");
      faults.LateDelay = std::chrono::milliseconds{*ms};
    }
    faults.Late = *on;
    return Ok("fault late " + std::string(*on ? "on " : "off ") + std::to_string(faults.LateDelay.count()) + " ms");
  }
  double* target = nullptr;
  if (w[1] == "drop") target = &faults.Drop;
  if (w[1] == "corrupt") target = &faults.Corrupt;
  if (w[1] == "split") target = &faults.Split;
  if (w[1] == "garbage") target = &faults.Garbage;
  if (target == nullptr) return Error("unknown fault '" + std::string(w[1]) + "'");
  const auto p = w.size() == 3 ? Probability(w[2]) : std::nullopt;
  if (!p) return Error("fault " + std::string(w[1]) + " takes a probability from 0 to 1");
  *target = *p;
  return Ok("fault " + std::string(w[1]) + " " + Fraction(*p));
}

}  // namespace

const char* ControlHelp() {
  return "commands:\n"
         "  load A [B C]              phase currents in amperes while the starter is on (one value: all three)\n"
         "  mode local|remote         control mode\n"
         "  starter on|off            starter state\n"
         "  protection A              protection current setting, 5 to 200 A\n"
         "  number N                  device number, 1 to 255\n"
         "  rate R                    device line rate: 2400, 4800, 9600 or 19200\n"
         "  fault drop P              probability (0 to 1) that a reply is lost\n"
         "  fault corrupt P           probability that one letter of a reply is changed\n"
         "  fault split P             probability of a 30 ms pause inside a reply\n"
         "  fault garbage P           probability of noise bytes before or after a reply\n"
         "  fault late on|off [MS]    every reply MS ms late (400 unless given)\n"
         "  fault off                 all faults off, silent included\n"
         "  silent on|off             hear no request, answer nothing\n"
         "  alarm overcurrent on|off  force the over-current alarm (off: it follows the currents)\n"
         "  alarm asymmetry on|off    force the asymmetry alarm (off: it follows the currents)\n"
         "  status                    state, faults and counters\n"
         "  help                      this list\n"
         "  quit                      end the simulator";
}

std::string DescribeState(const DeviceModel& model, const FaultSettings& faults) {
  std::ostringstream out;
  const auto& load = model.Load();
  auto alarm = [](bool active, AlarmForce force) {
    return std::string(active ? "on" : "off") + (force == AlarmForce::Forced ? " (forced)" : "");
  };
  out << "status device number=" << model.Number() << " rate=" << model.Baud()
      << " mode=" << (model.Mode() == ControlMode::Remote ? "remote" : "local")
      << " starter=" << (model.StarterOn() ? "on" : "off") << " load=" << load[0] << "," << load[1] << ","
      << load[2] << " protection=" << model.ProtectionCurrent()
      << " overcurrent=" << alarm(model.OvercurrentAlarm(), model.OvercurrentForce())
      << " asymmetry=" << alarm(model.AsymmetryAlarm(), model.AsymmetryForce()) << "\n"
      << "status faults drop=" << Fraction(faults.Drop) << " corrupt=" << Fraction(faults.Corrupt)
      << " split=" << Fraction(faults.Split) << " garbage=" << Fraction(faults.Garbage)
      << " late=" << (faults.Late ? "on" : "off") << "/" << faults.LateDelay.count() << "ms"
      << " silent=" << (faults.Silent ? "on" : "off");
  return out.str();
}

ControlResult RunControlCommand(std::string_view line, ControlContext& context) {
  const std::vector<std::string_view> w = Words(line);
  if (w.empty()) return {};
  DeviceModel& model = context.Model;
  const std::string_view verb = w[0];

  if (verb == "help") return {ControlHelp(), false};
  if (verb == "quit") return {"ok quit", true};
  if (verb == "status") {
    std::string text = DescribeState(model, context.Faults);
    if (context.Counters) text += "\nstatus counters " + context.Counters();
    return {text, false};
  }
  if (verb == "load") {
    if (w.size() != 2 && w.size() != 4) return Error("usage: load A [B C]");
    std::array<int, 3> amperes{};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto value = Integer(w[w.size() == 2 ? 1 : i + 1], 0, 0xFFFF);
      if (!value) return Error("a load is a whole number of amperes, 0 to 65535");
      amperes[i] = *value;
    }
    model.SetLoad(amperes);
    return Ok("load " + std::to_string(amperes[0]) + " " + std::to_string(amperes[1]) + " " +
              std::to_string(amperes[2]) + " A");
  }
  if (verb == "mode" && w.size() == 2 && (w[1] == "local" || w[1] == "remote")) {
    model.SetMode(w[1] == "local" ? ControlMode::Local : ControlMode::Remote);
    return Ok(Join(w));
  }
  if (verb == "starter" || verb == "silent") {
    const auto on = w.size() == 2 ? OnOff(w[1]) : std::nullopt;
    if (!on) return Error("usage: " + std::string(verb) + " on|off");
    if (verb == "starter") model.SetStarter(*on);
    if (verb == "silent") context.Faults.Silent = *on;
    return Ok(Join(w));
  }
  if (verb == "protection") {
    const auto amperes = w.size() == 2 ? Integer(w[1], DeviceModel::kMinProtectionCurrent,
                                                 DeviceModel::kMaxProtectionCurrent)
                                       : std::nullopt;
    if (!amperes) return Error("usage: protection A, 5 to 200");
    model.SetProtectionCurrent(*amperes);
    return Ok(Join(w));
  }
  if (verb == "number") {
    const auto number = w.size() == 2 ? Integer(w[1], 1, 255) : std::nullopt;
    if (!number) return Error("usage: number N, 1 to 255");
    model.SetNumber(*number);
    return Ok(Join(w));
  }
  if (verb == "rate") {
    const auto baud = w.size() == 2 ? Integer(w[1], 0, 1'000'000) : std::nullopt;
    if (!baud || (*baud != 2400 && *baud != 4800 && *baud != 9600 && *baud != 19200)) {
      return Error("usage: rate 2400|4800|9600|19200");
    }
    model.SetBaud(*baud);
    if (context.RateChanged) context.RateChanged(*baud);
    return Ok(Join(w));
  }
  if (verb == "fault") return FaultCommand(w, context.Faults);
  if (verb == "alarm") {
    const auto on = w.size() == 3 ? OnOff(w[2]) : std::nullopt;
    if (!on || (w[1] != "overcurrent" && w[1] != "asymmetry")) {
      return Error("usage: alarm overcurrent|asymmetry on|off");
    }
    const AlarmForce force = *on ? AlarmForce::Forced : AlarmForce::Automatic;
    if (w[1] == "overcurrent") model.ForceOvercurrent(force);
    if (w[1] == "asymmetry") model.ForceAsymmetry(force);
    return Ok(Join(w));
  }
  if (verb == "mode") return Error("usage: mode local|remote");
  return Error("unknown command '" + std::string(verb) + "' (help lists the commands)");
}

}  // namespace veltor::sim
