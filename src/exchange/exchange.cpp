#include "exchange/exchange.h"

#include <algorithm>
#include <exception>

#include "protocol/command_catalogue.h"
#include "protocol/device_codec.h"
#include "protocol/frame_codec.h"

namespace veltor {

namespace {

constexpr std::uint8_t kLastSearchAddress = 255;
// Bytes left unread before a start are read in pieces of this size, at most this many: more than
// the driver's queue holds.
constexpr int kDropChunk = 2048;
constexpr int kDropReads = 8;

// The text of the exception being handled.
std::string CurrentErrorText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace

const char* FrameKindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::Poll: return "poll";
    case FrameKind::Command: return "command";
    case FrameKind::SetNumber: return "set number";
    case FrameKind::SetSpeed: return "set speed";
    case FrameKind::Probe: return "probe";
  }
  return "unknown";
}

const char* FrameVerdictName(FrameVerdict verdict) {
  switch (verdict) {
    case FrameVerdict::Accepted: return "accepted";
    case FrameVerdict::ChecksumMismatch: return "checksum mismatch";
    case FrameVerdict::NoChecksumField: return "no checksum field";
    case FrameVerdict::Unreadable: return "unreadable";
    case FrameVerdict::OtherAddress: return "other address";
    case FrameVerdict::Echo: return "echo";
  }
  return "unknown";
}

Exchange::Exchange(ComPort& port, QObject* parent, const Clock& clock)
    : QObject(parent), Timer2(this, 220), Timer4(this, 90), BComPort1(port), clock_(clock) {
  Timer2.OnTimer = [this](QObject* sender) { RunHandler([&] { Timer2Timer(sender); }); };
  Timer4.OnTimer = [this](QObject* sender) { RunHandler([&] { Timer4Timer(sender); }); };
  BComPort1.OnRxChar = [this](QObject* /*Sender*/, int count) { ReceiveChars(count); };
}

Exchange::~Exchange() {
  BComPort1.OnRxChar = nullptr;
  Timer2.OnTimer = nullptr;
  Timer4.OnTimer = nullptr;
}

void Exchange::AddObserver(ExchangeObserver* observer) {
  if (observer != nullptr && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void Exchange::RemoveObserver(ExchangeObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

template <typename F>
void Exchange::DeliverToAll(F& event) {
  // A copy, so an observer may remove itself (or another) from inside an event.
  const std::vector<ExchangeObserver*> observers = observers_;
  for (ExchangeObserver* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) event(*observer);
  }
}

template <typename F>
void Exchange::Notify(F&& event) {
  // Raised by an observer's reaction to the event on its way: every observer gets that one first.
  // Left over from a delivery an exception cut short: those go first.
  if (delivering_ || !queued_.empty()) {
    queued_.emplace_back(std::forward<F>(event));
    if (delivering_) return;
  }
  std::vector<std::function<void()>> after;
  {
    struct Delivering {
      bool& flag;
      explicit Delivering(bool& f) : flag(f) { flag = true; }
      ~Delivering() { flag = false; }
    } delivering{delivering_};
    if (queued_.empty()) DeliverToAll(event);
    while (!queued_.empty()) {
      Delivery next = std::move(queued_.front());
      queued_.pop_front();
      DeliverToAll(next);
    }
    after.swap(afterDelivery_);
  }
  // A box opened here runs its own event loop; the events it delivers collect their own actions.
  for (std::function<void()>& action : after) action();
}

void Exchange::AfterDelivery(std::function<void()> action) {
  if (!action) return;
  if (delivering_) {
    afterDelivery_.push_back(std::move(action));
  } else {
    action();
  }
}

template <typename F>
void Exchange::RunHandler(F&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    Notify([message = std::string(error.what())](ExchangeObserver& o) { o.HandlerFailed(message); });
  } catch (...) {
    Notify([](ExchangeObserver& o) { o.HandlerFailed("Unknown error"); });
  }
}

void Exchange::SetLink(LinkState state) {
  if (state == link_) return;
  link_ = state;
  Notify([state](ExchangeObserver& o) { o.LinkStateChanged(state); });
}

void Exchange::ShowCounters() {
  Notify([counters = Counters()](ExchangeObserver& o) { o.CountersChanged(counters); });
}

// --- survey --------------------------------------------------------------------------------

void Exchange::StartSurvey(const std::string& numberText) {
  DropUnreadInput();
  DeviceNumberText = numberText.substr(0, 3);
  DeviceAddressHex = ByteHex(ReadDecimalNumber(DeviceNumberText).value_or(0));
  SurveyActive = true;
  SearchActive = false;
  RequestCount = 0;
  ReplyCount = 0;
  ErrorCount = 0;
  // Still enabled after a stop moments ago: the running interval is kept.
  Timer2.SetEnabled(true);
  CommandFrame.clear();
  PollFrame.clear();
  AwaitingReply = false;
  MissedReplies = 0;
  rotationOpen_ = false;
  commandUnsent_ = false;
  tracker_.Reset();
  SetLink(LinkState::Ok);
  Notify([](ExchangeObserver& o) { o.SurveyStarted(); });
}

void Exchange::SwitchDevice(const std::string& numberText, std::int32_t missedReplies) {
  DeviceNumberText = numberText.substr(0, 3);
  DeviceAddressHex = ByteHex(ReadDecimalNumber(DeviceNumberText).value_or(0));
  MissedReplies = missedReplies;
  AwaitingReply = false;
  if (!PollFrame.empty()) {
    PollFrame = BuildRequest(DeviceAddressHex, kPollRotation.at(static_cast<std::size_t>(lastPollPosition_))).WireFrame;
  }
}

void Exchange::StopSurvey() {
  SurveyActive = false;
  SearchActive = false;
  rotationOpen_ = false;
  // A search ends here too, without a result; Timer2 is left alone.
  Timer4.SetEnabled(false);
  Notify([](ExchangeObserver& o) { o.SurveyStopped(); });
}

RequestMatch Exchange::CloseStaleRequest(std::int64_t ageUs) {
  RequestMatch closed = tracker_.CloseStale(NowMicros(), ageUs);
  if (!closed.Updates.empty()) Notify([closed](ExchangeObserver& o) { o.RequestsClosed(closed); });
  return closed;
}

void Exchange::Halt() {
  Timer2.SetEnabled(false);
  Timer4.SetEnabled(false);
}

bool Exchange::Sending() const { return SurveyActive && (Timer2.Enabled() || Timer4.Enabled()); }

void Exchange::Timer2Timer(QObject* /*Sender*/) {
  Timer2.SetEnabled(false);
  SendPoll();
}

void Exchange::SendPoll() {
  std::size_t position = static_cast<std::size_t>(PollIndex);
  // A rotation starts at position 0, or where its plan has no position left.
  const bool start = position == 0 || (rotationPlan_ >> position) == 0;
  const bool surveying = start && SurveyActive && !SearchActive && BComPort1.Connected();
  if (start) {
    // While the rotation's end is told, the poll going out now is its successor's first.
    PollIndex = 1;
    // The tick that starts a rotation closes the reply window of the one before.
    if (surveying && rotationOpen_) {
      RotationEnd end;
      end.Wait.Awaiting = AwaitingReply;
      end.Wait.MissedReplies = MissedReplies + (AwaitingReply ? 1 : 0);
      end.Wait.ConnectionLost = end.Wait.MissedReplies > kMissesBeforeNoConnection;
      Notify([end](ExchangeObserver& o) { o.RotationCompleted(end); });
    }
    rotationPlan_ = nextPlan_;
    position = 0;
  }
  while ((rotationPlan_ & (1u << position)) == 0) ++position;
  const Request request = BuildRequest(DeviceAddressHex, kPollRotation.at(position));
  PollIndex = static_cast<std::int32_t>((position + 1) % kPollRotation.size());
  PollFrame = request.WireFrame;
  lastPollPosition_ = static_cast<std::int32_t>(position);
  if (surveying) {
    rotationOpen_ = true;
    Notify([](ExchangeObserver& o) { o.RotationStarted(); });
  }
  TransmitNext();
}

void Exchange::RestartPollTimer(int ms) {
  if (!Timer2.Enabled()) return;
  Timer2.SetEnabled(false);
  Timer2.SetInterval(ms);
  Timer2.SetEnabled(true);
}

void Exchange::PollNow() {
  if (SurveyActive && !SearchActive) RestartPollTimer(0);
}

void Exchange::WriteFrame(const std::string& wire, FrameKind kind) {
  FrameWritten frame;
  frame.TimeUs = NowMicros();
  frame.WallMs = NowWallMs();
  BComPort1.WriteStr(wire);
  lastWire_ = wire;
  lastRequestRead_ = false;
  if (observers_.empty()) return;
  frame.Wire = wire;
  if (auto payload = DecodeRequestFrame(wire)) {
    frame.Payload = std::move(*payload);
    const RequestReading request = ReadRequest(frame.Payload);
    frame.Address = request.Fields.Address;
    frame.Code = request.Fields.CommandCode;
    frame.Data = request.Fields.Data;
    frame.Value = ReadRequestValue(frame.Code, frame.Data);
    lastRequest_ = ReplyFields{frame.Address, request.Fields.LengthDigit, frame.Data, frame.Code};
    lastRequestRead_ = true;
    lastRequestValue_ = frame.Value;
  }
  frame.Match = tracker_.Sent(frame);
  frame.Kind = kind;
  Notify([frame = std::move(frame)](ExchangeObserver& o) { o.FrameSent(frame); });
}

void Exchange::TransmitNext() {
  if (!SurveyActive || !BComPort1.Connected()) return;

  // A queued operator command goes out instead of this tick's poll; the poll is not kept.
  const bool command = !CommandFrame.empty();
  std::string& slot = command ? CommandFrame : PollFrame;
  SentFrame = slot;
  slot.clear();

  // At the line's pace the tick waits for the reply as long as it can take on the line; the
  // reply brings it forward.
  if (pace_.Line) {
    const std::optional<std::string> payload = DecodeRequestFrame(SentFrame);
    lineWaitCode_ = payload ? static_cast<std::uint16_t>(ReadRequest(*payload).Fields.CommandCode) : 0;
    lineWait_ = true;
    Timer2.SetInterval(ReplyTimeoutMs(pace_, BComPort1.BaudRate(), SentFrame.size(), lineWaitCode_));
  } else {
    Timer2.SetInterval(pace_.IntervalMs);
  }
  // Re-armed before the write so the write's own duration counts towards the interval.
  Timer2.SetEnabled(true);
  try {
    WriteFrame(SentFrame, command ? FrameKind::Command : FrameKind::Poll);
  } catch (...) {
    // The cycle stays stopped until the survey is started again.
    Timer2.SetEnabled(false);
    commandUnsent_ = command;
    // The state is the engine's before anyone hears of the failure, so whatever an observer sets
    // off meanwhile (the port released, even brought back) is never overwritten afterwards.
    const bool changed = link_ != LinkState::PortLost;
    link_ = LinkState::PortLost;
    Notify([kind = command ? FrameKind::Command : FrameKind::Poll, message = CurrentErrorText(),
            changed](ExchangeObserver& o) {
      o.WriteFailed(kind, message);
      if (changed) o.LinkStateChanged(LinkState::PortLost);
    });
    return;
  }

  if (AwaitingReply) {
    ++ErrorCount;
    ++MissedReplies;
  }
  if (MissedReplies > kMissesBeforeNoConnection) {
    SetLink(LinkState::NoConnection);
    Notify([](ExchangeObserver& o) { o.NoConnection(); });
  }

  // Operator commands are not answered in a way the survey waits for.
  if (CommandPending) {
    AwaitingReply = false;
    CommandPending = false;
  } else {
    AwaitingReply = true;
  }

  ++RequestCount;
  ShowCounters();
}

// --- commands -------------------------------------------------------------------------------

void Exchange::QueueStarterStart() {
  if (!SurveyActive || link_ == LinkState::PortLost) return;
  CommandFrame = BuildRequest(DeviceAddressHex, command::kStarterStart).WireFrame;
  CommandPending = true;
  ++ReplyCount;
}

void Exchange::QueueStarterStop() {
  if (!SurveyActive || link_ == LinkState::PortLost) return;
  CommandFrame = BuildRequest(DeviceAddressHex, command::kStarterStop).WireFrame;
  CommandPending = true;
  ++ReplyCount;
}

void Exchange::QueueProtectionCurrent(std::int32_t amps) {
  if (!SurveyActive || link_ == LinkState::PortLost) return;
  CommandFrame = BuildRequest(DeviceAddressHex, command::kSetProtectionCurrent, ByteHex(amps)).WireFrame;
  CommandPending = true;
  ++ReplyCount;
}

void Exchange::WriteSetNumber(std::int32_t currentNumber, std::int32_t newNumber) {
  WriteAtOnce(FrameKind::SetNumber, command::kSetNumber, currentNumber, ByteHex(newNumber));
}

void Exchange::WriteSetSpeed(std::int32_t currentNumber, const std::string& speedCode) {
  WriteAtOnce(FrameKind::SetSpeed, command::kSetSpeed, currentNumber, speedCode);
}

void Exchange::WriteAtOnce(FrameKind kind, std::uint16_t code, std::int32_t currentNumber, const std::string& data) {
  DeviceAddressHex = ByteHex(currentNumber);
  OutgoingText = BuildRequest(DeviceAddressHex, code, data).Payload;
  CommandFrame = EncodeFrame(OutgoingText);
  try {
    WriteFrame(CommandFrame, kind);
  } catch (const std::exception& error) {
    Notify([kind, message = std::string(error.what())](ExchangeObserver& o) { o.WriteFailed(kind, message); });
    throw;
  }
}

// --- a lost port -------------------------------------------------------------------------------

bool Exchange::EndForLostPort(const std::string& port) {
  const bool survey = SurveyActive && !SearchActive;
  Timer2.SetEnabled(false);
  Timer4.SetEnabled(false);
  const bool dropped = (!CommandFrame.empty() || commandUnsent_) && survey;
  commandUnsent_ = false;
  CommandFrame.clear();
  CommandPending = false;
  if (SearchActive) {
    SurveyActive = false;
    SearchActive = false;
  }
  rotationOpen_ = false;
  Assembler.Reset();
  SetLink(LinkState::PortLost);
  Notify([port, dropped](ExchangeObserver& o) { o.PortLost(port, dropped); });
  return survey;
}

void Exchange::PortReturned(const std::string& port, bool resumeSurvey) {
  const bool resumed = resumeSurvey && SurveyActive && !SearchActive;
  if (resumed) {
    // The poll that failed with the port is the first one asked again.
    PollIndex = lastPollPosition_;
    CommandFrame.clear();
    CommandPending = false;
    AwaitingReply = false;
    MissedReplies = 0;
    SetLink(LinkState::Ok);
    Timer2.SetEnabled(true);
  }
  Notify([port, resumed](ExchangeObserver& o) { o.PortBack(port, resumed); });
}

// --- number search ----------------------------------------------------------------------------

int Exchange::ProbeInterval(std::int32_t rate) {
  const SpeedCodeEntry* entry = FindLineRate(rate);
  return entry != nullptr ? entry->ProbeIntervalMs : 0;
}

void Exchange::StartSearch(std::int32_t rate) {
  SearchPlan plan;
  plan.Rate = rate;
  StartSearch(plan);
}

void Exchange::StartSearch(const SearchPlan& plan) {
  DropUnreadInput();
  plan_ = plan;
  plan_.From = std::clamp<std::int32_t>(plan.From, 1, kLastSearchAddress);
  plan_.To = std::clamp<std::int32_t>(plan.To, plan_.From, kLastSearchAddress);
  anyFound_ = false;
  const int interval = ProbeInterval(plan.Rate);
  if (interval > 0) Timer4.SetInterval(interval);
  Timer4.SetEnabled(true);
  // No poll may go out while probes do: on the half-duplex bus it would collide with a reply.
  Timer2.SetEnabled(false);

  SearchAddress = static_cast<std::uint8_t>(plan_.From - 1);
  NumberFound = false;
  SurveyActive = true;
  SearchActive = true;
  rotationOpen_ = false;
  RequestCount = 0;
  ReplyCount = 0;
  ErrorCount = 0;
  tracker_.Reset();
  Notify([](ExchangeObserver& o) { o.SearchStarted(); });
}

void Exchange::Timer4Timer(QObject* /*Sender*/) {
  Timer4.SetEnabled(false);
  if (NumberFound && plan_.StopAtFirst) {
    SurveyActive = false;
    SearchActive = false;
    Notify([](ExchangeObserver& o) { o.SearchEnded(true); });
    return;
  }
  // A scan goes on past a find: the reply window of the probe before this tick has closed.
  anyFound_ = anyFound_ || NumberFound;
  NumberFound = false;
  if (SearchAddress >= plan_.To) {
    SurveyActive = false;
    SearchActive = false;
    Notify([found = anyFound_](ExchangeObserver& o) { o.SearchEnded(found); });
    return;
  }

  ++SearchAddress;
  DeviceNumberText = std::to_string(SearchAddress);
  DeviceAddressHex = ByteHex(SearchAddress);
  OutgoingText = BuildRequest(DeviceAddressHex, command::kReadNumber).Payload;
  CommandFrame = EncodeFrame(OutgoingText);
  try {
    WriteFrame(CommandFrame, FrameKind::Probe);
  } catch (const std::exception& error) {
    // The search ends here: the timer stays off and the error box shows why.
    Notify([message = std::string(error.what())](ExchangeObserver& o) { o.WriteFailed(FrameKind::Probe, message); });
    return;
  }
  ++RequestCount;
  ShowCounters();
  Timer4.SetEnabled(true);
}

// --- reception ----------------------------------------------------------------------------------

// What arrived while nothing was read belongs to an exchange that is over (a reply to a new speed,
// the tail of a frame cut short by a stop): a start drops it rather than read it as its own.
void Exchange::DropUnreadInput() {
  Assembler.Reset();
  if (!BComPort1.Connected()) return;
  try {
    for (int i = 0; i < kDropReads && !BComPort1.ReadStr(kDropChunk).empty(); ++i) {
    }
  } catch (const std::exception&) {
    // A port that cannot be read now has nothing to drop; the survey finds out at its write.
  }
}

// Reads what is queued and hands every reply frame it completes on. Nothing here may end
// reception: a failed read or a frame that fails to process is dropped without a box, and the
// frames after it and later events are handled as before.
void Exchange::ReceiveChars(int Count) {
  if (!SurveyActive) return;  // the bytes stay queued and lead the next event's chunk
  std::string chunk;
  try {
    chunk = BComPort1.ReadStr(Count);
  } catch (const std::exception&) {
    return;
  }
  pieces_.clear();
  Assembler.Feed(chunk, pieces_);
  for (FrameAssembler::Piece& piece : pieces_) {
    try {
      ReportFrame(piece);
    } catch (const std::exception&) {
    }
  }
}

void Exchange::ReportFrame(FrameAssembler::Piece& piece) {
  const bool listening = !observers_.empty();
  if (!piece.IsFrame) {
    if (!listening) return;
    Notify([noise = NoiseReceived{NowMicros(), NowWallMs(), std::move(piece.Raw)}](ExchangeObserver& o) {
      o.NoiseReceivedEvent(noise);
    });
    return;
  }

  FrameReceived frame;
  frame.TimeUs = NowMicros();
  frame.WallMs = NowWallMs();
  frame.Raw = std::move(piece.Raw);
  frame.Payload = std::move(piece.Payload);
  Judge(frame);
  if (listening) {
    frame.Match = tracker_.Received(frame);
    Notify([frame](ExchangeObserver& o) { o.FrameReceivedEvent(frame); });
  }
  Dispatch(frame);
}

void Exchange::ProcessReply(const std::string& payload) {
  FrameReceived frame;
  frame.Payload = payload;
  Judge(frame);
  Dispatch(frame);
}

// The one reading of a received frame: its verdict, its fields and what its data say.
void Exchange::Judge(FrameReceived& frame) const {
  if (frame.Payload.empty()) {
    // A request echoed by the converter has no reply letters.
    if (frame.Raw != lastWire_) {
      frame.Verdict = FrameVerdict::Unreadable;
      return;
    }
    frame.Verdict = FrameVerdict::Echo;
    frame.Fields = lastRequest_;
    frame.FieldsRead = lastRequestRead_;
    frame.Value = lastRequestValue_;
    return;
  }
  const ReplyReading reading = ReadReply(frame.Payload);
  frame.Fields = reading.Fields;
  frame.FieldsRead = reading.FieldsRead;
  if (reading.FieldsRead) frame.Value = ReadReplyValue(reading.Fields.CommandCode, reading.Fields.Data);
  if (reading.Accepted()) {
    const auto deviceNumber = ReadDecimalNumber(DeviceNumberText);
    frame.Verdict = (deviceNumber && *deviceNumber == reading.Fields.Address) ? FrameVerdict::Accepted
                                                                               : FrameVerdict::OtherAddress;
    return;
  }
  switch (*reading.Rejection) {
    case ReplyRejection::NoChecksumField: frame.Verdict = FrameVerdict::NoChecksumField; break;
    case ReplyRejection::ChecksumMismatch: {
      frame.Verdict = FrameVerdict::ChecksumMismatch;
      const std::string_view payload = frame.Payload;
      frame.ReceivedChecksum = std::string(payload.substr(payload.size() - 4));
      frame.ExpectedChecksum = ComputeCrc(payload.substr(0, payload.size() - 4));
      break;
    }
    case ReplyRejection::Unreadable: frame.Verdict = FrameVerdict::Unreadable; break;
  }
}

// Only a reply accepted from the device being asked changes anything. A reply whose data cannot
// be read is still counted, and shows nothing.
void Exchange::Dispatch(const FrameReceived& frame) {
  if (frame.Verdict != FrameVerdict::Accepted) return;
  const ReplyFields& reply = frame.Fields;
  ReplyData = reply.Data;

  const bool awaited = AwaitingReply;
  AwaitingReply = false;
  MissedReplies = 0;
  const auto code = static_cast<std::uint16_t>(reply.CommandCode);
  if (!SearchActive) {
    if (pace_.Line && lineWait_ && code == lineWaitCode_) {
      // The reply is complete: the line is free once the guard time has passed.
      lineWait_ = false;
      RestartPollTimer(GuardTimeMs(pace_, BComPort1.BaudRate()));
    } else if (!pace_.Line && pace_.EndRotationAtLastReply && awaited && RotationDue()) {
      RestartPollTimer(0);
    }
  }
  Notify([code](ExchangeObserver& o) { o.ReplyAccepted(code); });
  SetLink(LinkState::Ok);
  ++ReplyCount;
  ShowCounters();

  // The reply's own command code says what its data mean, whatever was asked last.
  const FrameValue& value = frame.Value;
  switch (value.Kind) {
    case ValueKind::PhaseCurrent:
      Notify([phase = value.Phase, amps = value.Number](ExchangeObserver& o) { o.PhaseCurrent(phase, amps); });
      break;
    case ValueKind::StarterState: Notify([v = value.Number](ExchangeObserver& o) { o.StarterState(v); }); break;
    case ValueKind::ControlMode: Notify([v = value.Number](ExchangeObserver& o) { o.ControlMode(v); }); break;
    case ValueKind::AlarmReport: {
      const AlarmKind kind =
          reply.CommandCode == command::kAsymmetryReport ? AlarmKind::Asymmetry : AlarmKind::Overcurrent;
      Notify([kind, r = value.Alarm](ExchangeObserver& o) { o.AlarmReported(kind, r); });
      break;
    }
    case ValueKind::ProtectionCurrent:
      Notify([amps = value.Number](ExchangeObserver& o) { o.ProtectionCurrent(amps); });
      break;
    default: break;
  }
  if (reply.CommandCode == command::kReadNumber) {
    NumberFound = true;
    // A data field that is empty or no number reports no number; the search still ends.
    std::optional<std::int32_t> number;
    if (value.Kind == ValueKind::Number) number = value.Number;
    Notify([number](ExchangeObserver& o) { o.NumberFound(number); });
  }
}

}  // namespace veltor
