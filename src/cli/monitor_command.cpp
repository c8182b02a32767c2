// monitor: a survey of one device with every frame on the line printed as it passes.

#include "bus/record_format.h"
#include "cli/commands.h"
#include "cli/session.h"

namespace veltor::cli {
namespace {

std::string Hex4(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

// Control characters of the wire text made visible, so each frame stays on one line.
std::string Visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", c);
      out += text;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct FrameLine {
  std::int64_t WallMs = 0;
  const char* Direction = "";  // "tx", "rx", "noise"
  std::string Wire;
  std::string What;     // kind of a written frame, verdict of a received one
  std::string Code;     // command code, four hex digits, when known
  std::string Address;  // device number, when known
  std::string Data;
};

class Monitor : private ExchangeObserver {
 public:
  Monitor(Session& session, int frames) : session_(session), frames_(frames) {
    session_.Engine().AddObserver(this);
    if (session_.Options().Format == OutputFormat::Csv) session_.Out().Line("time,direction,wire,what,code,address,data");
  }
  ~Monitor() override { session_.Engine().RemoveObserver(this); }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

 private:
  void Print(const FrameLine& f) {
    if (session_.Finished()) return;
    const std::string time = UtcTimeText(f.WallMs);
    switch (session_.Options().Format) {
      case OutputFormat::Json:
        session_.Out().Line("{\"time\":\"" + time + "\",\"direction\":\"" + f.Direction + "\",\"wire\":\"" +
                            f.Wire + "\",\"what\":\"" + f.What + "\",\"code\":" +
                            (f.Code.empty() ? "null" : "\"" + f.Code + "\"") + ",\"address\":" +
                            (f.Address.empty() ? "null" : f.Address) + ",\"data\":\"" + f.Data + "\"}");
        break;
      case OutputFormat::Csv:
        session_.Out().Line(time + "," + f.Direction + "," + f.Wire + "," + f.What + "," + f.Code + "," + f.Address +
                            "," + f.Data);
        break;
      case OutputFormat::Table:
        session_.Out().Line(time + " " + f.Direction + (f.Direction[2] ? " " : "    ") + f.What +
                            (f.Code.empty() ? "" : " code " + f.Code) +
                            (f.Address.empty() ? "" : " device " + f.Address) +
                            (f.Data.empty() ? "" : " data " + f.Data) + "  " + f.Wire);
        break;
    }
    if (frames_ > 0 && ++printed_ >= frames_) session_.Finish(kExitDone);
  }

  void FrameSent(const FrameWritten& frame) override {
    Print({frame.WallMs, "tx", Visible(frame.Wire), FrameKindName(frame.Kind), Hex4(frame.Code),
           std::to_string(frame.Address), frame.Data});
  }

  void FrameReceivedEvent(const FrameReceived& frame) override {
    const bool read = frame.Verdict == FrameVerdict::Accepted || frame.Verdict == FrameVerdict::OtherAddress ||
                      frame.Verdict == FrameVerdict::Ignored;
    Print({frame.WallMs, "rx", Visible(frame.Raw), FrameVerdictName(frame.Verdict),
           read ? Hex4(static_cast<std::uint32_t>(frame.Fields.CommandCode)) : "",
           read ? std::to_string(frame.Fields.Address) : "", read ? frame.Fields.Data : ""});
  }

  void NoiseReceivedEvent(const NoiseReceived& noise) override {
    Print({noise.WallMs, "noise", Visible(noise.Bytes), "noise", "", "", ""});
  }

  void WriteFailed(FrameKind /*kind*/, const std::string& message) override {
    if (session_.Finished()) return;
    session_.Error("writing to the port failed: " + message);
    session_.Finish(kExitPort);
  }

  void LinkStateChanged(LinkState state) override {
    if (state != LinkState::PortLost || session_.Finished()) return;
    session_.Error("the port was lost");
    session_.Finish(kExitPort);
  }

  Session& session_;
  int frames_;
  int printed_ = 0;
};

}  // namespace

int RunMonitor(const CommonOptions& common, std::int32_t number, int frames, double durationSeconds) {
  Session session(common);
  if (const int status = session.Begin(common.Baud); status != kExitDone) return status;
  Monitor monitor(session, frames);
  if (durationSeconds > 0) {
    session.After(static_cast<int>(durationSeconds * 1000), [&session] { session.Finish(kExitDone); });
  }
  const std::string digits = std::to_string(number);
  session.Engine().StartSurvey(std::string(3 - digits.size(), '0') + digits);
  return session.Exec();
}

}  // namespace veltor::cli
