/*
 * Turns one line of operator text into changes to the simulated units, their faults or the line
 * itself, and into a reply to show. RunControlCommand splits the line into words, answers help,
 * quit and status itself, passes plugging, flooding and echo to handlers for the whole line, and
 * gives the rest to UnitCommand for one unit or for each in turn. The state lives in the models
 * and settings that ControlContext refers to; nothing is kept here between calls. Handlers check
 * their arguments before they change anything and report mistakes as "error:" replies, while
 * exceptions from the context's callbacks pass on to the caller.
 */
#include "sim/control_commands.h"

#include "protocol/command_catalogue.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <optional>
#include <sstream>
#include <vector>


namespace veltor::sim {

namespace {

// The words are views into the line, not copies, so the text behind it must outlive the vector.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks at the end of the line lead here with i == start; the test keeps an empty word out of
    // the list.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The whole word has to be the number: from_chars stops at the first character it cannot use, so
// "12x" leaves end short of the word's end and is refused. An empty word, a leading "+" and a
// value too large for int fail as well.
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
  // The range is written as a negated "inside" test because from_chars also reads "nan", for which
  // both comparisons are false; testing value < 0 || value > 1 would let it through.
  if (error != std::errc{} || end != word.data() + word.size() || !(value >= 0 && value <= 1)) {
    return std::nullopt;
  }
  return value;
}

// Upper limits for a flood. Count and Seconds refuse more, and the usage text in FloodCommand
// prints these same constants, so a changed limit shows up there by itself.
constexpr std::uint64_t kMaxFloodBytes = 1'000'000'000;
constexpr std::uint64_t kMaxFloodFrames = 10'000'000;
constexpr int kMaxFloodSeconds = 3600;

// Parsing into an unsigned type makes from_chars refuse a minus sign, so "-1" is an error and does
// not wrap to a huge count.
std::optional<std::uint64_t> Count(std::string_view word, std::uint64_t high) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size() || value > high) return std::nullopt;
  return value;
}

// Fractions such as "0.5" and a plain 0 are taken; "inf" and "nan" parse but fail the range test.
std::optional<double> Seconds(std::string_view word) {
  double value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size() || !(value >= 0 && value <= kMaxFloodSeconds)) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> OnOff(std::string_view word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

// Puts the words back together with single spaces, so a confirmation shows the command without the
// operator's extra blanks. On a bus the unit number has already been taken out of the list.
std::string Join(const std::vector<std::string_view>& words) {
  std::string text;
  for (auto word : words) {
    if (!text.empty()) text.push_back(' ');
    text.append(word);
  }
  return text;
}

// Streams print up to six significant digits without trailing zeros: 0.2 gives "0.2" and 1.0 gives
// "1", where std::to_string would give "0.200000" and "1.000000".
std::string Fraction(double p) {
  std::ostringstream out;
  out << p;
  return out.str();
}

// The prefixes matter to the code as well as to the reader: RunControlCommand looks for "error" to
// stop before the remaining units, and ForUnits looks for "ok " to insert the unit's name.
ControlResult Error(const std::string& message) { return {"error: " + message, false}; }
ControlResult Ok(const std::string& message) { return {"ok " + message, false}; }

// Works on one unit's settings, with the unit number already removed. A value is parsed before it
// is stored, so a refused command leaves the settings as they were.
ControlResult FaultCommand(const std::vector<std::string_view>& w, FaultSettings& faults) {
  if (w.size() == 2 && w[1] == "off") {
    // Assigning a fresh object resets the late delay and the silent flag too, not just the
    // probabilities.
    faults = FaultSettings{};
    return Ok("faults off");
  }
  if (w.size() < 3) return Error("usage: fault drop|corrupt|split|garbage|echo P, fault late on|off [MS], fault off");
  if (w[1] == "late") {
    const auto on = OnOff(w[2]);
    if (!on || w.size() > 4) return Error("usage: fault late on|off [MS]");
    // Without MS the delay last set stays in force: after "fault late on 250" and "fault late
    // off", a plain "fault late on" delays by 250 ms again.
    if (w.size() == 4) {
      const auto ms = Integer(w[3], 0, 60000);
      if (!ms) return Error("late delay must be 0 to 60000 ms");
      faults.LateDelay = std::chrono::milliseconds{*ms};
    }
    faults.Late = *on;
    return Ok("fault late " + std::string(*on ? "on " : "off ") + std::to_string(faults.LateDelay.count()) + " ms");
  }
  // Reached when echo is asked of one unit of a bus, as in "fault 8 echo 0.5"; without a unit
  // number RunControlCommand sends echo to EchoCommand first.
  if (w[1] == "echo") return Error("the echo is the converter's, one for the line: fault echo P|on|off");
  // The four probabilities share one parse and one reply; the pointer picks the field to write,
  // and null after the comparisons means that the name is unknown.
  double* target = nullptr;
  if (w[1] == "drop") target = &faults.Drop;
  if (w[1] == "corrupt") target = &faults.Corrupt;
  if (w[1] == "split") target = &faults.Split;
  if (w[1] == "garbage") target = &faults.Garbage;
  if (target == nullptr) return Error("unknown fault '" + std::string(w[1]) + "'");
  // A wrong number of words becomes an empty value here, so it gets the same message as a bad
  // probability.
  const auto p = w.size() == 3 ? Probability(w[2]) : std::nullopt;
  if (!p) return Error("fault " + std::string(w[1]) + " takes a probability from 0 to 1");
  *target = *p;
  return Ok("fault " + std::string(w[1]) + " " + Fraction(*p));
}

}  // namespace

// The pointer refers to a string literal and stays valid for the whole run. Limits such as 5 to
// 200 A are written out as text, so they have to be changed along with the checks that enforce
// them.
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
         "  fault echo P|on|off       probability that the converter sends a request back before the reply\n"
         "  fault off                 all faults off, silent and echo included\n"
         "  silent on|off             hear no request, answer nothing\n"
         "  alarm overcurrent on|off  force the over-current alarm (off: it follows the currents)\n"
         "  alarm asymmetry on|off    force the asymmetry alarm (off: it follows the currents)\n"
         "  flood BYTES FRAMES SECS   whatever is asked, BYTES of noise (never \"#\") with FRAMES reply\n"
         "                            frames of the unit (reading commands in turn) evenly through it,\n"
         "                            spread over SECS seconds; the line takes them as fast as it is read\n"
         "  flood off                 stop a flood under way\n"
         "  unplug                    pull the line out: the pseudo-terminal closes, its link goes\n"
         "  replug [as PATH]          put it back: a new pseudo-terminal behind the link, or behind PATH;\n"
         "                            answers \"ok replugged PTS [link PATH]\"\n"
         "  status                    state, faults and counters\n"
         "  help                      this list\n"
         "  quit                      end the simulator\n"
         "\n"
         "With several units (--number 7,8,12) a unit command takes the unit's number after the\n"
         "verb: fault 8 drop 0.2, load 12 60 60 61, silent 7 on, number 8 20, rate 12 19200,\n"
         "flood 8 1000000 10000 1. Without it the command applies to every unit (a flood: to the\n"
         "first); number always needs it. A unit hears only requests at its own rate.\n"
         "\n"
         "status answers with lines \"status SECTION key=value ...\": device and faults (on a bus\n"
         "one pair per unit, as device.7 and faults.7, with counters.7), line (plugged, path, link,\n"
         "flood, echo) and last counters, the line's (frames, replies, intact, dropped, echoes,\n"
         "flood-bytes, flood-frames, ...).";
}

// Builds two lines joined by a newline, with none at the end, so that callers can add the line and
// counter sections after it. With section ".7" they begin "status device.7" and "status faults.7".
std::string DescribeState(const DeviceModel& model, const FaultSettings& faults, const std::string& section) {
  std::ostringstream out;
  const auto& load = model.Load();
  // The suffix tells an alarm that was switched on by command from one that follows from the
  // currents.
  auto alarm = [](bool active, AlarmForce force) {
    return std::string(active ? "on" : "off") + (force == AlarmForce::Forced ? " (forced)" : "");
  };
  out << "status device" << section << " number=" << model.Number() << " rate=" << model.Baud()
      << " mode=" << (model.Mode() == ControlMode::Remote ? "remote" : "local")
      << " starter=" << (model.StarterOn() ? "on" : "off") << " load=" << load[0] << "," << load[1] << ","
      << load[2] << " protection=" << model.ProtectionCurrent()
      << " overcurrent=" << alarm(model.OvercurrentAlarm(), model.OvercurrentForce())
      << " asymmetry=" << alarm(model.AsymmetryAlarm(), model.AsymmetryForce()) << "\n"
      << "status faults" << section << " drop=" << Fraction(faults.Drop) << " corrupt=" << Fraction(faults.Corrupt)
      << " split=" << Fraction(faults.Split) << " garbage=" << Fraction(faults.Garbage)
      << " late=" << (faults.Late ? "on" : "off") << "/" << faults.LateDelay.count() << "ms"
      << " silent=" << (faults.Silent ? "on" : "off");
  return out.str();
}

namespace {

// One command for one unit; `w` holds the verb and its arguments, without a unit number.
ControlResult UnitCommand(const std::vector<std::string_view>& w, ControlUnit& unit, ControlContext& context) {
  DeviceModel& model = unit.Model;
  const std::string_view verb = w[0];
  if (verb == "load") {
    if (w.size() != 2 && w.size() != 4) return Error("usage: load A [B C]");
    std::array<int, 3> amperes{};
    for (std::size_t i = 0; i < 3; ++i) {
      // With one value each pass reads w[1], so "load 60" gives 60, 60, 60; with three, pass i
      // reads w[i + 1]. The upper limit is the largest current that fits the two bytes a reply has
      // for it.
      const auto value = Integer(w[w.size() == 2 ? 1 : i + 1], 0, 0xFFFF);
      if (!value) return Error("a load is a whole number of amperes, 0 to 65535");
      amperes[i] = *value;
    }
    // Set only after all three values have parsed, so a bad third value does not leave a
    // half-changed load.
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
    if (verb == "silent") unit.Faults.Silent = *on;
    return Ok(Join(w));
  }
  if (verb == "protection") {
    // The limits come from DeviceModel, the same ones that a set request over the line is checked
    // against, but the usage text below spells them out and must be kept in step.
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
    // Unit numbers must stay unique on the line, since commands find a unit by its number.
    // Comparing model addresses leaves the unit itself out, so giving it the number it already has
    // is accepted.
    for (const ControlUnit& other : context.Units) {
      if (&other.Model != &model && other.Model.Number() == *number) {
        return Error("unit " + std::to_string(*number) + " is already on the line");
      }
    }
    model.SetNumber(*number);
    return Ok(Join(w));
  }
  if (verb == "rate") {
    // The bounds only keep the number within reason; FindLineRate decides which rates exist.
    const auto baud = w.size() == 2 ? Integer(w[1], 0, 1'000'000) : std::nullopt;
    if (!baud || FindLineRate(*baud) == nullptr) {
      return Error("usage: rate 2400|4800|9600|19200");
    }
    model.SetBaud(*baud);
    // Called after SetBaud, so the callback finds the new rate already in the model. On a bus, a
    // rate command without a unit number calls it once per unit.
    if (context.RateChanged) context.RateChanged(*baud);
    return Ok(Join(w));
  }
  if (verb == "fault") return FaultCommand(w, unit.Faults);
  if (verb == "alarm") {
    const auto on = w.size() == 3 ? OnOff(w[2]) : std::nullopt;
    if (!on || (w[1] != "overcurrent" && w[1] != "asymmetry")) {
      return Error("usage: alarm overcurrent|asymmetry on|off");
    }
    // "off" means automatic, not cleared: with a phase above the protection setting, the
    // over-current alarm stays on after "alarm overcurrent off".
    const AlarmForce force = *on ? AlarmForce::Forced : AlarmForce::Automatic;
    if (w[1] == "overcurrent") model.ForceOvercurrent(force);
    if (w[1] == "asymmetry") model.ForceAsymmetry(force);
    return Ok(Join(w));
  }
  // The other verbs return inside their own branches, so what arrives here is a mode command with
  // a wrong argument. A verb added to IsUnitVerb without a branch above would get this message
  // too.
  return Error("usage: mode local|remote");
}

// Guards UnitCommand, whose last line takes for granted that the verb is one of these; the list
// and the branches there have to match.
bool IsUnitVerb(std::string_view verb) {
  for (const char* known : {"load", "mode", "starter", "silent", "protection", "number", "rate", "fault", "alarm"}) {
    if (verb == known) return true;
  }
  return false;
}

// Whether w[1] names a unit rather than being the command's own first argument. The verbs
// whose first argument is a word take a number there as the unit; the others tell by count.
bool NamesUnit(const std::vector<std::string_view>& w) {
  // The bound is far above 255 on purpose of the lookup: "silent 300 on" is still read as naming a
  // unit and gets the answer that there is no such unit.
  if (w.size() < 3 || !Integer(w[1], 0, 1'000'000)) return false;
  const std::string_view verb = w[0];
  // "load 12 60" is unit 12 with 60 A on all phases and "load 12 60 60 61" is unit 12 with three
  // currents, while the four words of "load 60 60 61" are three currents for every unit.
  if (verb == "load") return w.size() == 3 || w.size() == 5;
  if (verb == "protection" || verb == "number" || verb == "rate") return w.size() == 3;
  return true;
}

std::string UnitList(const ControlContext& context) {
  std::string list;
  for (const ControlUnit& unit : context.Units) {
    if (!list.empty()) list += ", ";
    list += std::to_string(unit.Model.Number());
  }
  return list;
}

ControlResult NoSuchUnit(std::string_view number, const ControlContext& context) {
  return Error("no unit " + std::string(number) + " on the line (units " + UnitList(context) + ")");
}

// "ok load 5 5 5 A" told for a unit of a bus: "ok unit 8: load 5 5 5 A".
ControlResult ForUnits(ControlResult result, const std::string& who) {
  // Errors pass through unchanged, so they still start with "error:".
  if (result.Reply.rfind("ok ", 0) == 0) result.Reply = "ok " + who + ": " + result.Reply.substr(3);
  return result;
}

// Echo belongs to the converter and not to a unit, so this runs before any unit is looked up and
// needs no unit number.
ControlResult EchoCommand(const std::vector<std::string_view>& w, ControlContext& context) {
  if (context.Converter == nullptr) return Error("no converter on this line");
  std::optional<double> p;
  // Only three words fill the value; any other count leaves it empty and ends in the usage
  // message. "on" is stored as 1, so the reply then reads "fault echo 1".
  if (w.size() == 3) p = w[2] == "on" ? 1.0 : w[2] == "off" ? 0.0 : Probability(w[2]);
  if (!p) return Error("usage: fault echo P|on|off, P from 0 to 1");
  context.Converter->Echo = *p;
  return Ok("fault echo " + Fraction(*p));
}

std::string LineStatus(const ControlContext& context) {
  std::string text = context.LineState ? context.LineState() : std::string();
  if (context.Converter != nullptr) {
    // Either part may be missing, so the space is added only when the line's own pairs come first.
    text += (text.empty() ? "echo=" : " echo=") + Fraction(context.Converter->Echo);
  }
  return text;
}

// flood [UNIT] BYTES FRAMES SECONDS, or flood off.
ControlResult FloodCommand(std::vector<std::string_view> w, ControlContext& context) {
  if (!context.Flood || !context.StopFlood) return Error("no flood on this line");
  if (w.size() == 2 && w[1] == "off") {
    context.StopFlood();
    return Ok("flood off");
  }
  std::size_t unit = 0;
  std::string whose;
  if (w.size() == 5) {
    const auto number = Integer(w[1], 1, 255);
    // The unit count serves as "not found", as no index can equal it. A word that is no number
    // from 1 to 255 skips the loop and gets the same answer as an absent unit.
    unit = context.Units.size();
    for (std::size_t i = 0; number && i < context.Units.size(); ++i) {
      if (context.Units[i].Model.Number() == *number) unit = i;
    }
    if (unit == context.Units.size()) return NoSuchUnit(w[1], context);
    whose = " of unit " + std::string(w[1]);
    // Removing the number turns the five-word form into the four-word one, so the arguments are
    // parsed in one place. The text for the reply is taken first, since w[1] is the byte count
    // afterwards: "flood 8 1000000 10000 1" becomes "flood 1000000 10000 1" with unit 8's index
    // kept.
    w.erase(w.begin() + 1);
  }
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> frames;
  std::optional<double> seconds;
  if (w.size() == 4) {
    bytes = Count(w[1], kMaxFloodBytes);
    frames = Count(w[2], kMaxFloodFrames);
    seconds = Seconds(w[3]);
  }
  if (!bytes || !frames || !seconds) {
    return Error("usage: flood [UNIT] BYTES FRAMES SECONDS (up to " + std::to_string(kMaxFloodBytes) + " bytes, " +
                 std::to_string(kMaxFloodFrames) + " frames, " + std::to_string(kMaxFloodSeconds) +
                 " s), or flood off");
  }
  context.Flood(unit, *bytes, *frames, *seconds);
  return Ok("flood " + std::to_string(*bytes) + " bytes " + std::to_string(*frames) + " frames" + whose + " over " +
            Fraction(*seconds) + " s");
}

ControlResult PlugCommand(const std::vector<std::string_view>& w, ControlContext& context) {
  if (!context.Unplug || !context.Replug) return Error("unplug and replug work on a --pty line");
  if (w[0] == "unplug") {
    if (w.size() != 1) return Error("usage: unplug");
    context.Unplug();
    return Ok("unplugged");
  }
  if (w.size() == 1) return Ok("replugged " + context.Replug({}));
  // PATH is one word, as the line is split at blanks; a path with a space makes more than three
  // words and ends in the usage message.
  if (w.size() == 3 && w[1] == "as") return Ok("replugged " + context.Replug(std::string(w[2])));
  return Error("usage: replug [as PATH]");
}

}  // namespace

ControlResult RunControlCommand(std::string_view line, ControlContext& context) {
  std::vector<std::string_view> w = Words(line);
  // A blank line is no error: the reply is empty and Quit stays false.
  if (w.empty()) return {};
  const std::string_view verb = w[0];

  if (verb == "help") return {ControlHelp(), false};
  if (verb == "quit") return {"ok quit", true};
  if (verb == "status") {
    // A lone unit is shown without a number in its section names and with the line's counters
    // only; on a bus each section carries the unit's number.
    if (context.Units.size() == 1) {
      const ControlUnit& unit = context.Units.front();
      std::string text = DescribeState(unit.Model, unit.Faults);
      if (context.LineState || context.Converter) text += "\nstatus line " + LineStatus(context);
      if (context.Counters) text += "\nstatus counters " + context.Counters();
      return {text, false};
    }
    std::string text;
    for (const ControlUnit& unit : context.Units) {
      const std::string section = "." + std::to_string(unit.Model.Number());
      text += DescribeState(unit.Model, unit.Faults, section) + "\n";
      if (unit.Counters) text += "status counters" + section + " " + unit.Counters() + "\n";
    }
    if (context.LineState || context.Converter) text += "status line " + LineStatus(context) + "\n";
    if (context.Counters) text += "status counters " + context.Counters();
    // The bus form ends its pieces with a newline, and which piece comes last depends on the
    // callbacks that are set, so the final newline is removed here to keep the reply free of one.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return {text, false};
  }
  if (verb == "unplug" || verb == "replug") return PlugCommand(w, context);
  if (verb == "flood") return FloodCommand(w, context);
  // Has to come before the unit handling, where FaultCommand refuses echo.
  if (verb == "fault" && w.size() >= 2 && w[1] == "echo") return EchoCommand(w, context);
  if (!IsUnitVerb(verb)) return Error("unknown command '" + std::string(verb) + "' (help lists the commands)");
  // "fault off" for the whole line ends the converter's echo too.
  if (verb == "fault" && w.size() == 2 && w[1] == "off" && context.Converter != nullptr) context.Converter->Echo = 0;
  // With a single unit the words are never searched for a unit number, so "number 8" renumbers it
  // directly and "load 12 60 60 61" is a usage error.
  if (context.Units.size() == 1) return UnitCommand(w, context.Units.front(), context);

  if (NamesUnit(w)) {
    // NamesUnit has parsed this word with the same bounds, so the result is known to hold a value.
    const int number = *Integer(w[1], 0, 1'000'000);
    w.erase(w.begin() + 1);
    for (ControlUnit& unit : context.Units) {
      if (unit.Model.Number() == number) {
        // The name uses the number as typed, so "number 8 20" answers "ok unit 8: number 20"
        // although the unit is now 20.
        return ForUnits(UnitCommand(w, unit, context), "unit " + std::to_string(number));
      }
    }
    return NoSuchUnit(std::to_string(number), context);
  }
  // One number for every unit would break their uniqueness, so this form is refused before the
  // loop over all units.
  if (verb == "number") return Error("usage on a bus: number UNIT N");
  // Every unit, the first one checking the arguments for all.
  ControlResult result = UnitCommand(w, context.Units.front(), context);
  // What UnitCommand refuses here depends on the words alone, as number is already excluded. An
  // error from the first unit therefore means that none has changed, and success means the others
  // accept the same words, so their results are dropped.
  if (result.Reply.rfind("error", 0) == 0) return result;
  for (std::size_t i = 1; i < context.Units.size(); ++i) UnitCommand(w, context.Units[i], context);
  return ForUnits(std::move(result), "all units");
}

std::vector<int> ParseUnitNumbers(std::string_view text) {
  std::vector<int> numbers;
  std::size_t start = 0;
  // Running while start equals the size gives an empty text, or the end of "7,", one last empty
  // item. Integer refuses it, so a stray comma is reported and the result has at least one number.
  while (start <= text.size()) {
    // find returns npos after the last comma; min turns that into the end of the text, and start
    // then moves past it and ends the loop.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    const std::size_t dash = item.find('-');
    const auto low = Integer(item.substr(0, dash), 1, 255);
    // A plain number is a range of one. "12-15" gives low 12 and high 15; "-5" has nothing before
    // the dash and fails.
    const auto high = dash == std::string_view::npos ? low : Integer(item.substr(dash + 1), 1, 255);
    if (!low || !high) {
      throw std::invalid_argument("'" + std::string(item) +
                                  "' is not a unit number from 1 to 255 or a range such as 12-15");
    }
    if (*high < *low) throw std::invalid_argument("the range " + std::string(item) + " runs backwards");
    for (int n = *low; n <= *high; ++n) {
      // Ranges may overlap single numbers, so each number is checked: "7,5-8" adds 7, 5 and 6,
      // then throws at the second 7.
      if (std::find(numbers.begin(), numbers.end(), n) != numbers.end()) {
        throw std::invalid_argument("unit " + std::to_string(n) + " is named twice");
      }
      numbers.push_back(n);
    }
    start = comma + 1;
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace veltor::sim
